// How much of the calling thread's stack is left below the caller's frame.
//
// Code that recurses on data it is given (nested values copied between script worlds, say) checks
// this beside its own depth bound, so that a thread with a small stack, a caller already deep in
// its stack, or a build whose frames are larger (the sanitizers') fails the operation cleanly
// instead of running off the stack.

#ifndef BASE_THREADING_STACK_ROOM_H_
#define BASE_THREADING_STACK_ROOM_H_

#include <cstddef>

namespace base {

// Bytes between the caller's frame and the lowest address of the calling thread's stack; a large
// number when the thread's stack cannot be found.
size_t StackRoomLeft();

}  // namespace base

#endif  // BASE_THREADING_STACK_ROOM_H_
