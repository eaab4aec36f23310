// An alternate signal stack for the calling thread.
//
// A fatal-signal handler installed with SA_ONSTACK runs on it, so that a thread that ran off the
// end of its own stack still gets its crash handled instead of faulting again in the handler.
//
//   base::EnsureSignalStack();  // at the top of a thread's body
//
// The stack is the thread's until it ends, then freed. A thread that already has one (a
// sanitizer's runtime gives every thread its own) keeps it.
#ifndef BRONTILE_BASE_THREADING_SIGNAL_STACK_H_
#define BRONTILE_BASE_THREADING_SIGNAL_STACK_H_

#include <cstddef>

namespace base {

// Gives the calling thread an alternate signal stack unless it has one; true when it has one
// afterwards.
bool EnsureSignalStack();

// The usable size of the stacks EnsureSignalStack makes.
size_t SignalStackSize();

}  // namespace base

#endif  // BRONTILE_BASE_THREADING_SIGNAL_STACK_H_
