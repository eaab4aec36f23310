// libsystemd's sd-bus, loaded by the first client that needs the session bus rather than at every
// process start (with the compression and crypto libraries it pulls in). The functions the
// platform's bus clients call, bound once.
#ifndef BRONTILE_PLATFORM_NOTIFICATIONS_SD_BUS_LIBRARY_H_
#define BRONTILE_PLATFORM_NOTIFICATIONS_SD_BUS_LIBRARY_H_

#include <systemd/sd-bus.h>

namespace platform {

struct SdBusFunctions {
  decltype(&::sd_bus_add_object_vtable) add_object_vtable;
  decltype(&::sd_bus_call_async) call_async;
  decltype(&::sd_bus_call_method) call_method;
  decltype(&::sd_bus_call_method_async) call_method_async;
  decltype(&::sd_bus_emit_signal) emit_signal;
  decltype(&::sd_bus_error_free) error_free;
  decltype(&::sd_bus_flush) flush;
  decltype(&::sd_bus_flush_close_unref) flush_close_unref;
  decltype(&::sd_bus_get_events) get_events;
  decltype(&::sd_bus_get_fd) get_fd;
  decltype(&::sd_bus_get_timeout) get_timeout;
  decltype(&::sd_bus_match_signal) match_signal;
  decltype(&::sd_bus_message_append) message_append;
  decltype(&::sd_bus_message_append_array) message_append_array;
  decltype(&::sd_bus_message_close_container) message_close_container;
  decltype(&::sd_bus_message_enter_container) message_enter_container;
  decltype(&::sd_bus_message_exit_container) message_exit_container;
  decltype(&::sd_bus_message_get_error) message_get_error;
  decltype(&::sd_bus_message_get_member) message_get_member;
  decltype(&::sd_bus_message_get_path) message_get_path;
  decltype(&::sd_bus_message_is_method_error) message_is_method_error;
  decltype(&::sd_bus_message_new_method_call) message_new_method_call;
  decltype(&::sd_bus_message_new_method_return) message_new_method_return;
  decltype(&::sd_bus_message_open_container) message_open_container;
  decltype(&::sd_bus_message_peek_type) message_peek_type;
  decltype(&::sd_bus_message_read) message_read;
  decltype(&::sd_bus_message_read_array) message_read_array;
  decltype(&::sd_bus_message_skip) message_skip;
  decltype(&::sd_bus_message_unref) message_unref;
  decltype(&::sd_bus_open_system) open_system;
  decltype(&::sd_bus_open_user) open_user;
  decltype(&::sd_bus_process) process;
  decltype(&::sd_bus_reply_method_return) reply_method_return;
  decltype(&::sd_bus_send) send;
  decltype(&::sd_bus_set_method_call_timeout) set_method_call_timeout;
  decltype(&::sd_bus_slot_unref) slot_unref;
};

// Null when the library cannot be loaded (with a warning, once).
const SdBusFunctions* LoadSdBus();
// Only once LoadSdBus() has answered: every bus is opened behind that check.
inline const SdBusFunctions& SdBus() { return *LoadSdBus(); }

// Appends one {key: variant} entry of an a{sv} dictionary; `append` writes the variant's contents.
// Answers the first failure.
template <typename Append>
int AppendVariantEntry(sd_bus_message* m, const char* key, const char* signature, Append&& append) {
  int r = SdBus().message_open_container(m, 'e', "sv");
  if (r >= 0) r = SdBus().message_append(m, "s", key);
  if (r >= 0) r = SdBus().message_open_container(m, 'v', signature);
  if (r >= 0) r = append();
  if (r >= 0) r = SdBus().message_close_container(m);
  if (r >= 0) r = SdBus().message_close_container(m);
  return r;
}

// The user's session bus (DBUS_SESSION_BUS_ADDRESS, else the user's bus), once it has answered a
// call: an address alone is not a bus. Null without the library or a bus.
sd_bus* OpenSessionBus();
// The system bus (DBUS_SYSTEM_BUS_ADDRESS, else the system's), the same way.
sd_bus* OpenSystemBus();

}  // namespace platform

#endif  // BRONTILE_PLATFORM_NOTIFICATIONS_SD_BUS_LIBRARY_H_
