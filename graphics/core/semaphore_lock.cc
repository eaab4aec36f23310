/*
 * Holds the lock's slow path: whichever thread first waits or signals creates the semaphore, and
 * the destructor deletes it.
 */
#include "graphics/core/semaphore_lock.h"

namespace graphics {

SemaphoreLock::~SemaphoreLock() { delete os_semaphore_.load(std::memory_order_acquire); }

SemaphoreLock::OsSemaphore* SemaphoreLock::GetOsSemaphore() {
  OsSemaphore* semaphore = os_semaphore_.load(std::memory_order_acquire);
  if (semaphore) return semaphore;
  auto* made = new OsSemaphore(0);
  if (os_semaphore_.compare_exchange_strong(semaphore, made, std::memory_order_acq_rel))
    return made;
  delete made;  // Another thread installed its semaphore first.
  // The failed exchange loaded the winner's pointer into semaphore, so all threads share one.
  return semaphore;
}

void SemaphoreLock::Wait() { GetOsSemaphore()->acquire(); }

void SemaphoreLock::Signal() { GetOsSemaphore()->release(); }

}  // namespace graphics
