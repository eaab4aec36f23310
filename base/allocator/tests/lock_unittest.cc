#include "base/allocator/lock.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace base::allocator {
namespace {

TEST(AllocatorLockTest, ContendedThreadsTakeTurns) {
  AllocatorLock lock;
  uint64_t counter = 0;  // guarded by lock, deliberately not atomic
  constexpr int kThreads = 6;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        ScopedAllocatorLock hold(lock);
        counter = counter + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, uint64_t{kThreads} * kRounds);
  EXPECT_TRUE(lock.TryAcquire());
  EXPECT_FALSE(lock.TryAcquire());
  lock.Release();
}

}  // namespace
}  // namespace base::allocator
