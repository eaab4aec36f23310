// SemaphoreLock: the graphics library's lock. An atomic count starts at 1 (free); acquiring
// decrements it and waits on an operating-system semaphore when the value before was below 1;
// releasing increments it and signals the semaphore once when the value before was negative. The
// semaphore is made on first contention, so an uncontended lock never touches the system.
#ifndef BRONTILE_GRAPHICS_CORE_SEMAPHORE_LOCK_H_
#define BRONTILE_GRAPHICS_CORE_SEMAPHORE_LOCK_H_

#include <atomic>
#include <cstdint>
#include <semaphore>

namespace graphics {

class SemaphoreLock {
 public:
  SemaphoreLock() = default;
  SemaphoreLock(const SemaphoreLock&) = delete;
  SemaphoreLock& operator=(const SemaphoreLock&) = delete;
  ~SemaphoreLock();

  void Acquire() {
    if (count_.fetch_sub(1, std::memory_order_acquire) < 1) Wait();
  }
  void Release() {
    if (count_.fetch_add(1, std::memory_order_release) < 0) Signal();
  }

 private:
  using OsSemaphore = std::counting_semaphore<INT32_MAX>;
  OsSemaphore* GetOsSemaphore();
  void Wait();
  void Signal();

  std::atomic<int32_t> count_{1};
  std::atomic<OsSemaphore*> os_semaphore_{nullptr};
};

class SemaphoreLockHolder {
 public:
  explicit SemaphoreLockHolder(SemaphoreLock& lock) : lock_(lock) { lock_.Acquire(); }
  SemaphoreLockHolder(const SemaphoreLockHolder&) = delete;
  SemaphoreLockHolder& operator=(const SemaphoreLockHolder&) = delete;
  ~SemaphoreLockHolder() { lock_.Release(); }

 private:
  SemaphoreLock& lock_;
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_SEMAPHORE_LOCK_H_
