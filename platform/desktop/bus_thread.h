// A bus connection served on a thread of its own, for the desktop's services that report through
// signals: signal handlers and requests run on that thread, and what they find is posted to the
// thread that started it (the main thread), only while the object lives. libsystemd is loaded on
// first use.
#ifndef BRONTILE_PLATFORM_DESKTOP_BUS_THREAD_H_
#define BRONTILE_PLATFORM_DESKTOP_BUS_THREAD_H_

#include <functional>
#include <memory>
#include <string>

struct sd_bus;
struct sd_bus_message;

namespace platform {

enum class BusKind { kSession, kSystem };

class BusThread {
 public:
  using SignalHandler = std::function<void(sd_bus_message*)>;

  // Null when the bus cannot be reached. Nothing runs on the thread before Run().
  static std::unique_ptr<BusThread> Open(BusKind kind);
  // Stops the thread; nothing posted to the main thread runs afterwards.
  ~BusThread();
  BusThread(const BusThread&) = delete;
  BusThread& operator=(const BusThread&) = delete;

  // Before Run(), on the calling thread: the bus for calls that set up what the thread serves.
  sd_bus* bus() const;
  // Before Run(): matches the signal (null fields match anything) and calls `handler` on the bus
  // thread for each one. The match is in place when this returns. False when the bus refused it.
  bool MatchSignal(const char* sender, const char* path, const char* interface, const char* member,
                   SignalHandler handler);
  // Starts serving the bus.
  void Run();

  // Any thread: `work` runs on the main thread unless this object has gone by then.
  void PostToMain(std::function<void()> work);
  // Any thread: `request` runs on the bus thread with the bus.
  void PostToBus(std::function<void(sd_bus*)> request);

 private:
  struct State;
  explicit BusThread(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// One property of an object (org.freedesktop.DBus.Properties.Get) on `bus`, read by `read` from
// the variant's contents; false when the call or the read failed. Any thread that owns `bus`.
bool ReadBusProperty(sd_bus* bus, const char* destination, const char* path, const char* interface,
                     const char* property, const std::function<bool(sd_bus_message*)>& read);
bool ReadBoolProperty(sd_bus* bus, const char* destination, const char* path, const char* interface,
                      const char* property, bool* out);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_DESKTOP_BUS_THREAD_H_
