// A synchronous caller waiting in a nested RunLoop for something from outside (another program's
// answer) while the loop's other tasks go on, held for the wait on the loop's thread. Work that
// must not run inside such a caller, such as a script runtime's own loop turn (it would run the
// script's callbacks in the middle of the script's synchronous call), asks InNestedWait() and
// defers itself with RunAfterNestedWait(). Waits nest.
//
//   base::RunLoop run_loop;
//   StartAsking(run_loop.QuitClosure());
//   base::ScopedNestedWait wait;
//   run_loop.Run();
#ifndef BRONTILE_BASE_TASK_NESTED_WAIT_H_
#define BRONTILE_BASE_TASK_NESTED_WAIT_H_

#include "base/functional/callback.h"

namespace base {

class ScopedNestedWait {
 public:
  ScopedNestedWait();
  ScopedNestedWait(const ScopedNestedWait&) = delete;
  ScopedNestedWait& operator=(const ScopedNestedWait&) = delete;
  ~ScopedNestedWait();
};

// Whether a ScopedNestedWait is held on this thread.
bool InNestedWait();
// Posts `task` to this thread's current runner when the outermost nested wait ends (at once when
// none is held).
void RunAfterNestedWait(OnceClosure task);

}  // namespace base

#endif  // BRONTILE_BASE_TASK_NESTED_WAIT_H_
