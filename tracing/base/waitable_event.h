// An event that a task runner can watch: an eventfd that is readable while the event is signalled.
#ifndef BRONTILE_TRACING_BASE_WAITABLE_EVENT_H_
#define BRONTILE_TRACING_BASE_WAITABLE_EVENT_H_

#include "tracing/base/scoped_handle.h"

namespace tracing {

class WaitableEvent {
 public:
  WaitableEvent();  // a failure to create the eventfd ends the process
  WaitableEvent(const WaitableEvent&) = delete;
  WaitableEvent& operator=(const WaitableEvent&) = delete;

  // Safe from any thread. Signalling an already signalled event changes nothing visible.
  void Notify();
  // Returns the event to the unsignalled state.
  void Clear();
  // Waits up to `timeout_ms` (-1: for ever) for the event; true when it is signalled.
  bool Wait(int timeout_ms = -1) const;

  PlatformHandle handle() const { return fd_.get(); }

 private:
  ScopedPlatformHandle fd_;
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_BASE_WAITABLE_EVENT_H_
