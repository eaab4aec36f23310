// The allocator's lock: one 32-bit word taken by compare-and-swap, with a futex wait when it is
// contended. It never allocates, so it may guard the allocator's own state.
#ifndef BRONTILE_BASE_ALLOCATOR_LOCK_H_
#define BRONTILE_BASE_ALLOCATOR_LOCK_H_

#include <atomic>
#include <cstdint>

namespace base::allocator {

// The word is 0 when free, 1 when held and 2 when held with possible sleepers, and only the last
// makes Release pay for a wake-up call. The lock is not recursive: a thread that acquires it twice
// waits for itself forever.
class AllocatorLock {
 public:
  constexpr AllocatorLock() = default;
  AllocatorLock(const AllocatorLock&) = delete;
  AllocatorLock& operator=(const AllocatorLock&) = delete;

  void Acquire() {
    uint32_t expected = kUnlocked;
    if (__builtin_expect(
            word_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                          std::memory_order_relaxed),
            1)) {
      return;
    }
    AcquireSlow();
  }
  bool TryAcquire() {
    uint32_t expected = kUnlocked;
    return word_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }
  void Release() {
    // The exchange frees the word and returns its old value in one step, so a waiter that marks it
    // 2 at the last moment is still noticed.
    if (__builtin_expect(word_.exchange(kUnlocked, std::memory_order_release) != kLocked, 0)) {
      Wake();
    }
  }

 private:
  static constexpr uint32_t kUnlocked = 0;
  static constexpr uint32_t kLocked = 1;
  static constexpr uint32_t kLockedWithWaiters = 2;

  void AcquireSlow();
  void Wake();

  std::atomic<uint32_t> word_{kUnlocked};
};

// Releases the lock on each way out of a scope. It keeps a reference, so the lock must outlive it.
class ScopedAllocatorLock {
 public:
  explicit ScopedAllocatorLock(AllocatorLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~ScopedAllocatorLock() { lock_.Release(); }
  ScopedAllocatorLock(const ScopedAllocatorLock&) = delete;
  ScopedAllocatorLock& operator=(const ScopedAllocatorLock&) = delete;

 private:
  AllocatorLock& lock_;
};

}  // namespace base::allocator

#endif  // BRONTILE_BASE_ALLOCATOR_LOCK_H_
