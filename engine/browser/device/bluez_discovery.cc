/*
 * Scans for Bluetooth devices through the BlueZ service on the D-Bus system bus and feeds what it
 * finds to a chooser. The constructor starts a thread that runs RunScan: it checks the service and
 * adapter, collects the devices already known, starts discovery and handles signals until the time
 * is up or a stop is asked for. The thread does not touch the chooser; results go through
 * Shared::Post to the owner's sequence, where Deliver calls it. The destructor sets the stop flag,
 * wakes the thread and joins it.
 */
#include "engine/browser/device/bluez_discovery.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <tuple>
#include <vector>

#include "base/location.h"
#include "base/native_library.h"
#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "base/threading/signal_stack.h"

namespace engine {
namespace {

constexpr char kSystemdLibrary[] = "libsystemd.so.0";
constexpr char kService[] = "org.bluez";
constexpr char kAdapterInterface[] = "org.bluez.Adapter1";
constexpr char kDeviceInterface[] = "org.bluez.Device1";
constexpr char kObjectManagerInterface[] = "org.freedesktop.DBus.ObjectManager";
constexpr char kPropertiesInterface[] = "org.freedesktop.DBus.Properties";

// Taking the pointer types from the sd-bus header keeps calls through the table checked by the
// compiler, though the functions are looked up at run time.
struct SdBusFunctions {
  decltype(&::sd_bus_call_method) call_method;
  decltype(&::sd_bus_error_free) error_free;
  decltype(&::sd_bus_flush_close_unref) flush_close_unref;
  decltype(&::sd_bus_get_events) get_events;
  decltype(&::sd_bus_get_fd) get_fd;
  decltype(&::sd_bus_get_timeout) get_timeout;
  decltype(&::sd_bus_match_signal) match_signal;
  decltype(&::sd_bus_message_enter_container) enter_container;
  decltype(&::sd_bus_message_exit_container) exit_container;
  decltype(&::sd_bus_message_get_path) get_path;
  decltype(&::sd_bus_message_peek_type) peek_type;
  decltype(&::sd_bus_message_read) read;
  decltype(&::sd_bus_message_skip) skip;
  decltype(&::sd_bus_message_unref) message_unref;
  decltype(&::sd_bus_new) new_bus;
  decltype(&::sd_bus_open_system) open_system;
  decltype(&::sd_bus_process) process;
  decltype(&::sd_bus_set_address) set_address;
  decltype(&::sd_bus_set_bus_client) set_bus_client;
  decltype(&::sd_bus_start) start;
  decltype(&::sd_bus_slot_unref) slot_unref;
};

// The static is initialized once per process, so a load that failed is not tried again. Callers
// must handle null.
const SdBusFunctions* LoadSdBus() {
  static const SdBusFunctions* const functions = base::LoadNativeLibraryTable<SdBusFunctions>(
      kSystemdLibrary, "No wireless device discovery", [](SdBusFunctions& f, auto bind) {
        bind(f.call_method, "sd_bus_call_method");
        bind(f.error_free, "sd_bus_error_free");
        bind(f.flush_close_unref, "sd_bus_flush_close_unref");
        bind(f.get_events, "sd_bus_get_events");
        bind(f.get_fd, "sd_bus_get_fd");
        bind(f.get_timeout, "sd_bus_get_timeout");
        bind(f.match_signal, "sd_bus_match_signal");
        bind(f.enter_container, "sd_bus_message_enter_container");
        bind(f.exit_container, "sd_bus_message_exit_container");
        bind(f.get_path, "sd_bus_message_get_path");
        bind(f.peek_type, "sd_bus_message_peek_type");
        bind(f.read, "sd_bus_message_read");
        bind(f.skip, "sd_bus_message_skip");
        bind(f.message_unref, "sd_bus_message_unref");
        bind(f.new_bus, "sd_bus_new");
        bind(f.open_system, "sd_bus_open_system");
        bind(f.process, "sd_bus_process");
        bind(f.set_address, "sd_bus_set_address");
        bind(f.set_bus_client, "sd_bus_set_bus_client");
        bind(f.start, "sd_bus_start");
        bind(f.slot_unref, "sd_bus_slot_unref");
      });
  return functions;
}

// Monotonic, so a change of the wall clock neither shortens nor extends a scan. 5 s and 250000000
// ns give 5250.
int64_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The string and boolean properties of an a{sv} the scan reads.
struct Properties {
  std::map<std::string, std::string> strings;
  std::map<std::string, bool> booleans;
};

// Reads a whole a{sv} and leaves the message just after it, so the caller can go on with the next
// field. A negative result is an sd-bus error; `out` may then be partly filled and the message
// stands somewhere inside the array.
int ReadProperties(const SdBusFunctions& f, sd_bus_message* m, Properties* out) {
  int r = f.enter_container(m, 'a', "{sv}");
  if (r < 0) return r;
  // Entering gives a positive number for an entry, 0 at the end of the array and a negative number
  // on error, which is why r is tested again after the loop.
  while ((r = f.enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = f.read(m, "s", &key)) < 0) return r;
    char type = 0;
    const char* contents = nullptr;
    if ((r = f.peek_type(m, &type, &contents)) < 0) return r;
    // `contents` is the signature inside the variant. Values of other types still have to be
    // skipped, since a container can only be left once it is read to its end.
    if (contents && (std::string_view(contents) == "s" || std::string_view(contents) == "b")) {
      if ((r = f.enter_container(m, 'v', contents)) < 0) return r;
      if (contents[0] == 's') {
        const char* text = nullptr;
        if ((r = f.read(m, "s", &text)) < 0) return r;
        out->strings[key] = text ? text : "";
      } else {
        // sd-bus writes a boolean as an int, so reading straight into a bool would overrun it.
        int flag = 0;
        if ((r = f.read(m, "b", &flag)) < 0) return r;
        out->booleans[key] = flag != 0;
      }
      if ((r = f.exit_container(m)) < 0) return r;
    } else if ((r = f.skip(m, "v")) < 0) {
      return r;
    }
    if ((r = f.exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return f.exit_container(m);
}

// One object's interfaces (sa{sv} entries): the adapter's or device's properties.
int ReadInterfaces(const SdBusFunctions& f, sd_bus_message* m, Properties* adapter, Properties* device,
                   bool* is_adapter, bool* is_device) {
  // Follows the same pattern as ReadProperties, one level further out. Both flags can stay false
  // for an object with neither interface, and the caller must clear them beforehand.
  int r = f.enter_container(m, 'a', "{sa{sv}}");
  if (r < 0) return r;
  while ((r = f.enter_container(m, 'e', "sa{sv}")) > 0) {
    const char* name = nullptr;
    if ((r = f.read(m, "s", &name)) < 0) return r;
    if (std::string_view(name) == kAdapterInterface) {
      *is_adapter = true;
      r = ReadProperties(f, m, adapter);
    } else if (std::string_view(name) == kDeviceInterface) {
      *is_device = true;
      r = ReadProperties(f, m, device);
    } else {
      // Interfaces the scan has no use for are stepped over so that the entry can be left.
      r = f.skip(m, "a{sv}");
    }
    if (r < 0) return r;
    if ((r = f.exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  return f.exit_container(m);
}

// Prefers "Name" and falls back to "Alias"; with neither, the name is empty.
std::u16string DeviceName(const Properties& device) {
  auto name = device.strings.find("Name");
  if (name == device.strings.end()) name = device.strings.find("Alias");
  return name == device.strings.end() ? std::u16string() : base::Utf8ToUtf16(name->second);
}

}  // namespace

// What the bus thread and the owner share: the owner's sequence, a way back to it, and the stop
// request (with the descriptor that wakes the thread's poll).
struct BluezDiscovery::Shared {
  // Set on the owner's side and read by the scan thread, hence atomic.
  std::atomic<bool> stop{false};
  // An eventfd, or -1 if none could be made; poll ignores a negative descriptor.
  int wake_fd = -1;
  std::shared_ptr<base::SequencedTaskRunner> runner;
  base::WeakReference<BluezDiscovery> owner;
  // Device object paths to addresses, for renames.
  std::map<std::string, std::string> addresses;

  // kind 0: presence, 1: state, 2: device.
  void Post(int kind, int32_t value, std::string id = std::string(), std::u16string name = std::u16string()) {
    // Only spares useless tasks. For a task already queued when the owner goes, the weak reference
    // below decides.
    if (stop) return;
    runner->PostTask(base::SourceLocation::Current(),
                     base::BindOnce(
                         [](base::WeakReference<BluezDiscovery> owner, int kind, int32_t value, std::string id,
                            std::u16string name) {
                           // Resolved on the owner's sequence, where the owner is also destroyed,
                           // so it cannot vanish between this test and the call.
                           if (BluezDiscovery* alive = owner.get())
                             alive->Deliver(kind, value, std::move(id), std::move(name));
                         },
                         owner, kind, value, std::move(id), std::move(name)));
  }
};

namespace {

// Handed to the signal callbacks as their user data. It lives on RunScan's stack, so the match
// slots must be released before that function returns.
struct SignalContext {
  const SdBusFunctions* f;
  BluezDiscovery::Shared* shared;
};

}  // namespace

// Runs on the owner's sequence. The chooser is held by plain pointer and must outlive this object.
void BluezDiscovery::Deliver(int kind, int32_t value, std::string id, std::u16string name) {
  if (kind == 0) chooser_->SetAdapterPresence(value);
  if (kind == 1) chooser_->ShowDiscoveryState(value);
  if (kind == 2) chooser_->AddOrUpdateDevice(id, /*update_name=*/true, name);
}

namespace {

// Runs on the scan thread, from within sd_bus_process. Returns 0 even for a signal it cannot use,
// so one malformed message does not end the scan.
int OnInterfacesAdded(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* context = static_cast<SignalContext*>(data);
  const SdBusFunctions& f = *context->f;
  const char* path = nullptr;
  if (f.read(m, "o", &path) < 0) return 0;
  Properties adapter, device;
  bool is_adapter = false, is_device = false;
  // An added object that is not a device, such as an adapter, is ignored.
  if (ReadInterfaces(f, m, &adapter, &device, &is_adapter, &is_device) < 0 || !is_device) return 0;
  auto address = device.strings.find("Address");
  if (address == device.strings.end() || address->second.empty()) return 0;
  // Remembered because a later property change names only the object path, not the address.
  context->shared->addresses[path] = address->second;
  context->shared->Post(2, 0, address->second, DeviceName(device));
  return 0;
}

// Reports renames. The signal carries the interface, the changed properties and a list of
// invalidated names, which is left unread.
int OnPropertiesChanged(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* context = static_cast<SignalContext*>(data);
  const SdBusFunctions& f = *context->f;
  const char* interface = nullptr;
  if (f.read(m, "s", &interface) < 0 || std::string_view(interface) != kDeviceInterface) return 0;
  const char* path = f.get_path(m);
  // Devices not recorded in `addresses` are passed over: without an address the chooser could not
  // tell which one to update.
  auto known = path ? context->shared->addresses.find(path) : context->shared->addresses.end();
  if (known == context->shared->addresses.end()) return 0;
  Properties changed;
  if (ReadProperties(f, m, &changed) < 0) return 0;
  // Other properties change too; without this test such a change would replace the device's name
  // with an empty one.
  if (!changed.strings.count("Name") && !changed.strings.count("Alias")) return 0;
  context->shared->Post(2, 0, known->second, DeviceName(changed));
  return 0;
}

// Body of the scan thread. Each early exit posts one adapter state and closes the bus if it was
// opened. The stop flag is looked at only in the loop further down, so the calls before it run to
// their end first.
void RunScan(std::shared_ptr<BluezDiscovery::Shared> shared, DiscoveryOptions options) {
  base::EnsureSignalStack();
  const SdBusFunctions* loaded = LoadSdBus();
  if (!loaded) return shared->Post(0, kAdapterAbsent);
  const SdBusFunctions& f = *loaded;
  sd_bus* bus = nullptr;
  int r = 0;
  if (options.bus_address.empty()) {
    r = f.open_system(&bus);
  } else {
    // A bus given by address is set up by hand. The address and the client role have to be set
    // before the start, and the first failure skips the remaining steps.
    r = f.new_bus(&bus);
    if (r >= 0) r = f.set_address(bus, options.bus_address.c_str());
    if (r >= 0) r = f.set_bus_client(bus, 1);
    if (r >= 0) r = f.start(bus);
  }
  if (r < 0) {
    if (bus) f.flush_close_unref(bus);
    return shared->Post(0, kAdapterAbsent);
  }

  // Makes a blocking call with no argument or a single string one. Callers see only the sign of
  // the result; the error's details are freed here. A reply that was filled in belongs to the
  // caller, who must release it.
  auto call = [&](const char* destination, const char* path, const char* interface, const char* member,
                  sd_bus_message** reply, const char* types = nullptr, const char* argument = nullptr) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result = types ? f.call_method(bus, destination, path, interface, member, &error, reply, types, argument)
                       : f.call_method(bus, destination, path, interface, member, &error, reply, nullptr);
    f.error_free(&error);
    return result;
  };

  sd_bus_message* reply = nullptr;
  // Asked of the bus itself, which answers whether or not BlueZ is running. Stays 0 if the call
  // fails, which counts as no service.
  int has_owner = 0;
  if (call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner", &reply, "s",
           kService) >= 0)
    f.read(reply, "b", &has_owner);
  if (reply) reply = f.message_unref(reply);
  if (!has_owner) {
    f.flush_close_unref(bus);
    return shared->Post(0, kAdapterAbsent);
  }

  // The adapters and the devices the service already knows.
  std::string adapter_path;
  bool adapter_powered = false;
  std::vector<std::pair<std::string, std::u16string>> known;
  // Each object is a path with its interfaces. A malformed entry ends the reading, and what was
  // gathered before it is still used.
  if (call(kService, "/", kObjectManagerInterface, "GetManagedObjects", &reply) >= 0 &&
      f.enter_container(reply, 'a', "{oa{sa{sv}}}") >= 0) {
    while (f.enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
      const char* path = nullptr;
      if (f.read(reply, "o", &path) < 0) break;
      Properties adapter, device;
      bool is_adapter = false, is_device = false;
      if (ReadInterfaces(f, reply, &adapter, &device, &is_adapter, &is_device) < 0) break;
      // The first adapter in path order is the one scanned.
      if (is_adapter && (adapter_path.empty() || adapter_path > path)) {
        adapter_path = path;
        adapter_powered = adapter.booleans["Powered"];
      }
      // A device without an address is left out, as the address is the id the chooser gets.
      if (is_device && !device.strings["Address"].empty()) {
        shared->addresses[path] = device.strings["Address"];
        known.emplace_back(device.strings["Address"], DeviceName(device));
      }
      if (f.exit_container(reply) < 0) break;
    }
  }
  if (reply) reply = f.message_unref(reply);
  // No bus or service was reported above as absent; here the service runs but has no adapter, or
  // the chosen one is switched off. Another adapter that is powered is not tried.
  if (adapter_path.empty() || !adapter_powered) {
    f.flush_close_unref(bus);
    return shared->Post(0, adapter_path.empty() ? kAdapterMissing : kAdapterPoweredOff);
  }
  shared->Post(0, kAdapterReady);
  // The list is refreshed first: what the service knew is offered again once discovery runs.
  shared->Post(1, kDiscoveryScanning);

  SignalContext context{&f, shared.get()};
  sd_bus_slot* added_slot = nullptr;
  sd_bus_slot* changed_slot = nullptr;
  // Both matches are added before StartDiscovery, so the first devices it turns up are not missed.
  // Signals that arrive during a blocking call wait in the connection's queue until sd_bus_process
  // runs.
  f.match_signal(bus, &added_slot, kService, "/", kObjectManagerInterface, "InterfacesAdded", OnInterfacesAdded,
                 &context);
  f.match_signal(bus, &changed_slot, kService, nullptr, kPropertiesInterface, "PropertiesChanged",
                 OnPropertiesChanged, &context);
  // An empty filter: every kind of device (and no filter left from another program's scan).
  {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // The trailing 0 is the element count of the a{sv} array. The result is not checked, so
    // discovery is started even if the filter is refused.
    f.call_method(bus, kService, adapter_path.c_str(), kAdapterInterface, "SetDiscoveryFilter", &error, &reply,
                  "a{sv}", 0);
    f.error_free(&error);
    if (reply) reply = f.message_unref(reply);
  }
  if (call(kService, adapter_path.c_str(), kAdapterInterface, "StartDiscovery", &reply) < 0) {
    if (reply) f.message_unref(reply);
    shared->Post(1, kDiscoveryFailedToStart);
  } else {
    if (reply) reply = f.message_unref(reply);
    shared->Post(1, kDiscoveryScanning);
    // Sorted by address, then name, so known devices are offered in the same order whatever order
    // the service listed them in.
    std::sort(known.begin(), known.end());
    for (auto& [address, name] : known) shared->Post(2, 0, address, name);
    const int64_t deadline = NowMs() + options.scan_ms;
    while (!shared->stop) {
      const int64_t now = NowMs();
      if (now >= deadline) break;
      // Handles at most one message per call. A positive result means there may be more, so the
      // queue is emptied before polling: messages already read from the socket would not make it
      // readable again.
      r = f.process(bus, nullptr);
      if (r < 0) break;
      if (r > 0) continue;
      // The bus is polled for whatever events it currently wants, and the second descriptor lets
      // the destructor cut the wait short.
      pollfd fds[2] = {{f.get_fd(bus), static_cast<short>(f.get_events(bus)), 0}, {shared->wake_fd, POLLIN, 0}};
      int64_t wait = deadline - now;
      uint64_t bus_timeout = 0;
      // sd-bus gives an absolute monotonic time in microseconds, with UINT64_MAX for none, so it
      // is turned into a remaining time. A bus timeout of 10500000 at 10000000 gives 500 ms,
      // unless the scan's deadline is nearer; one already past gives 0.
      if (f.get_timeout(bus, &bus_timeout) > 0 && bus_timeout != UINT64_MAX) {
        timespec mono{};
        clock_gettime(CLOCK_MONOTONIC, &mono);
        const uint64_t now_us = static_cast<uint64_t>(mono.tv_sec) * 1000000 + mono.tv_nsec / 1000;
        wait = std::min<int64_t>(wait, bus_timeout > now_us ? static_cast<int64_t>((bus_timeout - now_us) / 1000) : 0);
      }
      poll(fds, 2, static_cast<int>(std::max<int64_t>(wait, 0)));
    }
    // Also sent after a stop or a bus error, so that discovery is not left running on purpose.
    call(kService, adapter_path.c_str(), kAdapterInterface, "StopDiscovery", &reply);
    if (reply) reply = f.message_unref(reply);
    if (!shared->stop) shared->Post(1, kDiscoveryFinished);
  }
  // The slots go before the bus and before `context`, which their callbacks point to.
  if (added_slot) f.slot_unref(added_slot);
  if (changed_slot) f.slot_unref(changed_slot);
  f.flush_close_unref(bus);
}

}  // namespace

// Must run on the sequence that is to receive the results. The thread starts last because it reads
// the descriptor, runner and weak reference without a lock.
BluezDiscovery::BluezDiscovery(ScanChooser* chooser, DiscoveryOptions options)
    : chooser_(chooser), shared_(std::make_shared<Shared>()) {
  shared_->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  shared_->runner = base::GetCurrentSequencedTaskRunner();
  shared_->owner = weak_factory_.GetWeakReference();
  thread_ = std::thread(RunScan, shared_, std::move(options));
}

// Blocks until the scan thread has ended, including any bus call it is in.
BluezDiscovery::~BluezDiscovery() {
  shared_->stop = true;
  if (shared_->wake_fd >= 0) {
    const uint64_t one = 1;
    // The flag is set before this write, so the woken thread sees it. Nobody reads the eventfd, so
    // it stays readable and a write made before the thread reaches poll is not lost.
    std::ignore = write(shared_->wake_fd, &one, sizeof(one));
  }
  if (thread_.joinable()) thread_.join();
  // Closed only after the join, since the thread may poll the descriptor until then.
  if (shared_->wake_fd >= 0) close(shared_->wake_fd);
}

}  // namespace engine
