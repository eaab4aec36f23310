#include "base/threading/stack_room.h"

#include <pthread.h>

#include <cstdint>
#include <limits>

namespace base {
namespace {

// The lowest usable address of the calling thread's stack, found once per thread; 0 when unknown.
uintptr_t StackLowEnd() {
  thread_local uintptr_t low = [] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
    void* base = nullptr;
    size_t size = 0;
    size_t guard = 0;
    uintptr_t found = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0 && base) {
      pthread_attr_getguardsize(&attr, &guard);
      found = reinterpret_cast<uintptr_t>(base) + guard;
    }
    pthread_attr_destroy(&attr);
    return found;
  }();
  return low;
}

}  // namespace

size_t StackRoomLeft() {
  const uintptr_t low = StackLowEnd();
  // The frame's own address, not a local's: under AddressSanitizer's use-after-return detection
  // locals live on a separate stack of its own.
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (low == 0) return std::numeric_limits<size_t>::max();
  return here > low ? here - low : 0;
}

}  // namespace base
