/*
 * Drives cache blocks through retain and release calls made for the cache and for ordinary users,
 * and checks when their data is locked, exposed, purged and freed. A block starts with one use,
 * its creator's, which the tests drop after adding the cache's or another user's. A recording
 * subclass writes data changes and its own destruction into variables of the test, which outlive
 * the block. The last test has four threads share one semaphore lock.
 */
#include "graphics/core/shared_cache_block.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace graphics {
namespace {

struct HookCall {
  void* old_data;
  void* new_data;
  bool operator==(const HookCall&) const = default;
};

class RecordingBlock : public SharedCacheBlock {
 public:
  RecordingBlock(int32_t kind, void* owner, void* data, size_t size, std::vector<HookCall>* calls,
                 bool* deleted)
      : SharedCacheBlock(kind, owner, data, size), calls_(calls), deleted_(deleted) {}
  // Reports through a pointer to the test's flag, because the block itself can't be asked once it
  // is deleted.
  ~RecordingBlock() override { *deleted_ = true; }

 protected:
  void OnDataChanged(void* old_data, void* new_data) override { calls_->push_back({old_data, new_data}); }

 private:
  std::vector<HookCall>* calls_;
  bool* deleted_;
};

TEST(SharedCacheBlockTest, DataStaysLockedUntilTheLastUserOtherThanTheCacheLeaves) {
  std::vector<HookCall> calls;
  bool deleted = false;
  void* memory = std::malloc(16);
  auto* block = new RecordingBlock(kHeapCacheBlock, memory, memory, 16, &calls, &deleted);
  // The cache's use has to be added before the creator's goes; otherwise the count would reach
  // zero and the block would be deleted here.
  RetainSharedCacheBlock(block, /*by_cache=*/true);
  ReleaseSharedCacheBlock(block, false);  // the creator's use goes; the cache's stays
  EXPECT_FALSE(block->IsLockedForTesting());
  EXPECT_EQ(block->data(), nullptr);
  EXPECT_EQ(calls, (std::vector<HookCall>{{memory, nullptr}}));

  // Two users come back through the cache: the first locks the data again.
  RetainSharedCacheBlock(block, false);
  RetainSharedCacheBlock(block, false);
  EXPECT_EQ(block->data(), memory);
  EXPECT_EQ(calls.back(), (HookCall{nullptr, memory}));
  // Uses fall from three to two, the cache and one user, so the data stays locked. The next
  // release leaves just the cache and unlocks it.
  ReleaseSharedCacheBlock(block, false);
  EXPECT_TRUE(block->IsLockedForTesting());
  EXPECT_EQ(block->data(), memory);
  ReleaseSharedCacheBlock(block, false);
  EXPECT_FALSE(block->IsLockedForTesting());
  EXPECT_EQ(block->data(), nullptr);
  EXPECT_FALSE(deleted);

  ReleaseSharedCacheBlock(block, /*by_cache=*/true);
  EXPECT_TRUE(deleted);
}

TEST(SharedCacheBlockTest, PurgedDiscardableMemoryExposesNull) {
  std::vector<HookCall> calls;
  bool deleted = false;
  auto* memory = new HeapDiscardableMemory(32);
  // Read while the block is still locked, since data() answers null after the unlock.
  void* address = memory->Data();
  auto* block = new RecordingBlock(kDiscardableCacheBlock, memory, address, 32, &calls, &deleted);
  RetainSharedCacheBlock(block, true);
  ReleaseSharedCacheBlock(block, false);
  EXPECT_FALSE(memory->is_locked());
  ASSERT_TRUE(memory->Purge());

  RetainSharedCacheBlock(block, false);
  // Holding a use does not guarantee data: after a purge the block is alive but null, so users
  // have to check data() after retaining.
  EXPECT_EQ(block->data(), nullptr);
  // Unlocking exposed null once; the failed relock has nothing more to report.
  EXPECT_EQ(calls, (std::vector<HookCall>{{address, nullptr}}));
  ReleaseSharedCacheBlock(block, false);
  ReleaseSharedCacheBlock(block, true);
  EXPECT_TRUE(deleted);
}

TEST(SharedCacheBlockTest, DiscardableRelockSurvivesWhenNotPurged) {
  auto memory = std::make_unique<HeapDiscardableMemory>(8);
  HeapDiscardableMemory* raw = memory.get();
  SharedCacheBlock* block = SharedCacheBlock::MakeDiscardable(8, std::move(memory));
  void* address = block->data();
  ASSERT_NE(address, nullptr);
  RetainSharedCacheBlock(block, true);
  ReleaseSharedCacheBlock(block, false);
  EXPECT_FALSE(raw->is_locked());
  RetainSharedCacheBlock(block, false);
  EXPECT_TRUE(raw->is_locked());
  EXPECT_EQ(block->data(), address);
  // One use for the cache and one for the returning user.
  EXPECT_EQ(block->UseCountForTesting(), 2);
  ReleaseSharedCacheBlock(block, false);
  ReleaseSharedCacheBlock(block, true);
}

TEST(SharedCacheBlockTest, TheLastUseUnlocksAndDeletes) {
  std::vector<HookCall> calls;
  bool deleted = false;
  void* memory = std::malloc(4);
  auto* block = new RecordingBlock(kHeapCacheBlock, memory, memory, 4, &calls, &deleted);
  RetainSharedCacheBlock(block, false);
  ReleaseSharedCacheBlock(block, false);
  // One use is left here too, but it is not the cache's, so there is no unlock. Who holds the last
  // use matters, not just the count.
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(block->IsLockedForTesting());
  ReleaseSharedCacheBlock(block, false);
  // The hook has run by way of the override, so the unlock comes before destruction: a virtual
  // call made from the base destructor would not reach the subclass.
  EXPECT_EQ(calls, (std::vector<HookCall>{{memory, nullptr}}));
  EXPECT_TRUE(deleted);
}

}  // namespace
}  // namespace graphics

namespace graphics {
namespace {

TEST(SemaphoreLockTest, ContendedLockKeepsUpdatesExclusive) {
  SemaphoreLock lock;
  int64_t counter = 0;  // deliberately not atomic: only the lock protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        SemaphoreLockHolder hold(lock);
        // A separate read and write, so two threads inside together would lose an increment and
        // leave the total below 4 * 20000 = 80000.
        counter = counter + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
}  // namespace graphics
