#include "base/allocator/lock.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace base::allocator {
namespace {

void FutexWait(std::atomic<uint32_t>* word, uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, value, nullptr,
          nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr,
          0);
}

}  // namespace

void AllocatorLock::AcquireSlow() {
  // A short spin first: the allocator's critical sections are a few dozen instructions.
  for (int i = 0; i < 64; ++i) {
    if (word_.load(std::memory_order_relaxed) == kUnlocked && TryAcquire()) return;
#if defined(__x86_64__)
    __builtin_ia32_pause();
#endif
  }
  // Mark the word contended and sleep until it is handed back; whoever takes it from here keeps
  // the contended mark, so that its release wakes the next sleeper.
  while (word_.exchange(kLockedWithWaiters, std::memory_order_acquire) != kUnlocked) {
    FutexWait(&word_, kLockedWithWaiters);
  }
}

void AllocatorLock::Wake() { FutexWakeOne(&word_); }

}  // namespace base::allocator
