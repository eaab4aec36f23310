/*
 * Loads libsystemd on first use into one table of function pointers and opens buses through it.
 * Both openers check the table, connect, and then make a blocking call to the bus itself, so a
 * caller gets either a connection that has answered or null. The caller owns the returned bus.
 */
#include "platform/notifications/sd_bus_library.h"

#include "base/native_library.h"

namespace platform {

const SdBusFunctions* LoadSdBus() {
  // Initialized once even when several threads call; a null result is kept as well, so a failed
  // load is not tried again.
  static const SdBusFunctions* const functions = base::LoadNativeLibraryTable<SdBusFunctions>(
      "libsystemd.so.0", "No session bus", [](SdBusFunctions& f, auto bind) {
        // A field added to SdBusFunctions needs its own line here; the symbol name is text, which
        // the compiler cannot check against the field.
        bind(f.add_object_vtable, "sd_bus_add_object_vtable");
        bind(f.call_async, "sd_bus_call_async");
        bind(f.call_method, "sd_bus_call_method");
        bind(f.call_method_async, "sd_bus_call_method_async");
        bind(f.emit_signal, "sd_bus_emit_signal");
        bind(f.error_free, "sd_bus_error_free");
        bind(f.flush, "sd_bus_flush");
        bind(f.flush_close_unref, "sd_bus_flush_close_unref");
        bind(f.get_events, "sd_bus_get_events");
        bind(f.get_fd, "sd_bus_get_fd");
        bind(f.get_timeout, "sd_bus_get_timeout");
        bind(f.match_signal, "sd_bus_match_signal");
        bind(f.message_append, "sd_bus_message_append");
        bind(f.message_append_array, "sd_bus_message_append_array");
        bind(f.message_close_container, "sd_bus_message_close_container");
        bind(f.message_enter_container, "sd_bus_message_enter_container");
        bind(f.message_exit_container, "sd_bus_message_exit_container");
        bind(f.message_get_error, "sd_bus_message_get_error");
        bind(f.message_get_member, "sd_bus_message_get_member");
        bind(f.message_get_path, "sd_bus_message_get_path");
        bind(f.message_is_method_error, "sd_bus_message_is_method_error");
        bind(f.message_new_method_call, "sd_bus_message_new_method_call");
        bind(f.message_new_method_return, "sd_bus_message_new_method_return");
        bind(f.message_open_container, "sd_bus_message_open_container");
        bind(f.message_peek_type, "sd_bus_message_peek_type");
        bind(f.message_read, "sd_bus_message_read");
        bind(f.message_read_array, "sd_bus_message_read_array");
        bind(f.message_skip, "sd_bus_message_skip");
        bind(f.message_unref, "sd_bus_message_unref");
        bind(f.open_system, "sd_bus_open_system");
        bind(f.open_user, "sd_bus_open_user");
        bind(f.process, "sd_bus_process");
        bind(f.reply_method_return, "sd_bus_reply_method_return");
        bind(f.send, "sd_bus_send");
        bind(f.set_method_call_timeout, "sd_bus_set_method_call_timeout");
        bind(f.slot_unref, "sd_bus_slot_unref");
      });
  return functions;
}

namespace {

sd_bus* OpenAnsweringBus(int (*open)(sd_bus**)) {
  if (!LoadSdBus()) return nullptr;
  sd_bus* bus = nullptr;
  if (open(&bus) < 0) return nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Opening can succeed before the connection is established, so a round trip is made. Only
  // whether it succeeded matters; the reply's contents are not read.
  const int r = SdBus().call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetId", &error, &reply, "");
  // Released before the result is looked at, on success and failure alike; sd-bus accepts both
  // when they are still empty.
  SdBus().error_free(&error);
  SdBus().message_unref(reply);
  if (r < 0) {
    SdBus().flush_close_unref(bus);
    return nullptr;
  }
  return bus;
}

}  // namespace

// The check comes first because SdBus() dereferences the table while the argument is evaluated,
// before OpenAnsweringBus can test it.
sd_bus* OpenSessionBus() { return LoadSdBus() ? OpenAnsweringBus(SdBus().open_user) : nullptr; }

sd_bus* OpenSystemBus() { return LoadSdBus() ? OpenAnsweringBus(SdBus().open_system) : nullptr; }

}  // namespace platform
