// The thread side of an sd-bus client: requests posted from any thread, and the loop that serves
// the bus and runs them on the bus thread. The sd-bus calls come from the library the caller has
// loaded (libsystemd is loaded on first use, never linked).
#ifndef BRONTILE_PLATFORM_NOTIFICATIONS_BUS_LOOP_H_
#define BRONTILE_PLATFORM_NOTIFICATIONS_BUS_LOOP_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

struct sd_bus;
struct sd_bus_message;

namespace platform {

struct BusLoopCalls {
  int (*process)(sd_bus*, sd_bus_message**);
  int (*get_fd)(sd_bus*);
  int (*get_events)(sd_bus*);
  int (*get_timeout)(sd_bus*, uint64_t*);
};

class BusRequests {
 public:
  BusRequests();
  ~BusRequests();
  BusRequests(const BusRequests&) = delete;
  BusRequests& operator=(const BusRequests&) = delete;

  // Any thread; run on the bus thread in order.
  void Post(std::function<void()> request);
  // Any thread: the loop returns once the requests before this one have run.
  void PostStop();
  // Serves `bus` on the calling thread: processes what it has, waits for it or for a request,
  // runs the requests. True once stopped; false when the bus failed.
  bool Run(sd_bus* bus, const BusLoopCalls& calls);

 private:
  int wake_fd_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> requests_;
  bool stopping_ = false;  // bus thread
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_NOTIFICATIONS_BUS_LOOP_H_
