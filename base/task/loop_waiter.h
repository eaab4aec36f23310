// A wait of a message loop's thread in place of its queue's own: while the thread has nothing to
// run, the waiter may serve what else it watches (descriptors whose work is this thread's).
#ifndef BRONTILE_BASE_TASK_LOOP_WAITER_H_
#define BRONTILE_BASE_TASK_LOOP_WAITER_H_

#include <memory>
#include <optional>

#include "base/time/time.h"

namespace base {

class LoopWaiter {
 public:
  virtual ~LoopWaiter() = default;
  // On the loop's thread: blocks until Wake() or until `timeout` has passed (none: no limit).
  virtual void Wait(std::optional<TimeDelta> timeout) = 0;
  // Any thread. A Wake() while nothing waits makes the next Wait() return at once.
  virtual void Wake() = 0;
};

// The current thread's message loop waits for its tasks in `waiter` from now on (null: in the
// queue's own wait again). False when the thread has no message loop.
bool SetCurrentLoopWaiter(std::shared_ptr<LoopWaiter> waiter);
// Whether the current thread has a message loop that waits in a waiter.
bool CurrentLoopHasWaiter();
// The waiter the current thread's loop waits in (null: none, or no loop).
std::shared_ptr<LoopWaiter> GetCurrentLoopWaiter();

}  // namespace base

#endif  // BRONTILE_BASE_TASK_LOOP_WAITER_H_
