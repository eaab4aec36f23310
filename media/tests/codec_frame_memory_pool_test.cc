/*
 * Tests a pool that lends out codec frame buffers, pinning down which entry an acquisition picks
 * and what the memory dump reports. An entry can be reused once its borrower has released it and
 * no library hold remains; the tests drive these two conditions separately through release, hold
 * and drop. Entry pointers are compared across calls to tell reuse from a new entry, and the entry
 * count confirms it. The last test follows the pool's provider registration from the first
 * acquisition to the pool's destruction.
 */
#include "media/filters/codec_frame_memory_pool.h"

#include <gtest/gtest.h>

#include "tracing/memory/process_dump.h"

namespace media {
namespace {

using tracing::memory::GetMemoryDumpProviders;
using tracing::memory::ProcessDumpRecord;

// Returns the size of the first pool dump of the wanted kind; a suffix other than "/in_use"
// selects the total. Finding none records a test failure as well as returning 0, so a missing dump
// can't pass for an empty one.
uint64_t DumpSize(ProcessDumpRecord& dump, const std::string& suffix) {
  for (auto& [name, record] : dump.allocator_dumps) {
    if (name.rfind("codec_frame_pool/", 0) != 0) continue;
    const bool is_in_use = name.size() > 7 && name.compare(name.size() - 7, 7, "/in_use") == 0;
    if (is_in_use != (suffix == "/in_use")) continue;
    for (const auto& entry : record.entries) {
      if (entry.name == tracing::memory::kEntrySize) return entry.number;
    }
  }
  ADD_FAILURE() << "no pool dump" << suffix;
  return 0;
}

TEST(CodecFrameMemoryPoolTest, FreeEntriesAreReusedAndTheFirstFreeOneGrows) {
  CodecFrameMemoryPool pool;
  PoolBufferEntry* small = nullptr;
  PoolBufferEntry* big = nullptr;
  uint8_t* small_data = pool.AcquirePoolBuffer(100, &small);
  ASSERT_NE(small_data, nullptr);
  ASSERT_NE(pool.AcquirePoolBuffer(1000, &big), nullptr);
  EXPECT_NE(small, big);
  pool.ReleasePoolBuffer(small);
  pool.ReleasePoolBuffer(big);

  // The first free entry is taken even though a later one is already large enough.
  PoolBufferEntry* again = nullptr;
  uint8_t* data = pool.AcquirePoolBuffer(50, &again);
  EXPECT_EQ(again, small);
  EXPECT_EQ(data, small_data);  // large enough: not reallocated
  EXPECT_EQ(again->size, 100u);
  EXPECT_TRUE(again->in_use);
  pool.ReleasePoolBuffer(again);

  // 500 exceeds the first entry's 100 bytes, so that entry grows although the second already has
  // 1000; the count stays at 2.
  ASSERT_NE(pool.AcquirePoolBuffer(500, &again), nullptr);
  EXPECT_EQ(again, small);
  EXPECT_EQ(again->size, 500u);
  EXPECT_EQ(pool.entry_count(), 2u);
}

TEST(CodecFrameMemoryPoolTest, AnEntryInUseOrHeldByTheLibraryIsNeverHandedOut) {
  CodecFrameMemoryPool pool;
  PoolBufferEntry* in_use = nullptr;
  PoolBufferEntry* held = nullptr;
  ASSERT_NE(pool.AcquirePoolBuffer(64, &in_use), nullptr);
  ASSERT_NE(pool.AcquirePoolBuffer(64, &held), nullptr);
  pool.HoldPoolBuffer(held);
  pool.ReleasePoolBuffer(held);  // the library still holds it

  PoolBufferEntry* fresh = nullptr;
  ASSERT_NE(pool.AcquirePoolBuffer(64, &fresh), nullptr);
  EXPECT_NE(fresh, in_use);
  EXPECT_NE(fresh, held);
  EXPECT_EQ(pool.entry_count(), 3u);

  // Once the library lets go the entry is free again.
  pool.DropPoolBufferHold(held);
  PoolBufferEntry* reused = nullptr;
  ASSERT_NE(pool.AcquirePoolBuffer(64, &reused), nullptr);
  EXPECT_EQ(reused, held);
}

TEST(CodecFrameMemoryPoolTest, FailedGrowthDropsTheEntry) {
  CodecFrameMemoryPool pool;
  PoolBufferEntry* first = nullptr;
  ASSERT_NE(pool.AcquirePoolBuffer(16, &first), nullptr);
  pool.ReleasePoolBuffer(first);
  pool.set_fail_growth(true);

  // Fits the free entry: no growth needed, still handed out.
  PoolBufferEntry* fits = nullptr;
  EXPECT_NE(pool.AcquirePoolBuffer(16, &fits), nullptr);
  EXPECT_EQ(fits, first);
  pool.ReleasePoolBuffer(fits);

  // A marker address that is never dereferenced: finding it unchanged shows that a failed
  // acquisition leaves the output pointer alone.
  PoolBufferEntry* untouched = reinterpret_cast<PoolBufferEntry*>(0x1);
  // One byte more than the 16 the free entry holds forces a growth, which fails and takes the
  // pool's only entry with it.
  EXPECT_EQ(pool.AcquirePoolBuffer(17, &untouched), nullptr);
  EXPECT_EQ(untouched, reinterpret_cast<PoolBufferEntry*>(0x1));
  EXPECT_EQ(pool.entry_count(), 0u);
}

TEST(CodecFrameMemoryPoolTest, AZeroingPoolHandsOutZeroedBlocks) {
  CodecFrameMemoryPool pool(/*zero_initialize=*/true);
  PoolBufferEntry* entry = nullptr;
  uint8_t* zeroed = pool.AcquirePoolBuffer(32, &entry);
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(zeroed[i], 0) << i;
}

TEST(CodecFrameMemoryPoolTest, TheDumpCountsLibraryHeldEntriesAsInUse) {
  // Held by pointer so that the pool can be destroyed inside the test, before the last check.
  auto pool = std::make_unique<CodecFrameMemoryPool>();
  PoolBufferEntry* a = nullptr;
  PoolBufferEntry* b = nullptr;
  PoolBufferEntry* c = nullptr;
  ASSERT_NE(pool->AcquirePoolBuffer(100, &a), nullptr);
  ASSERT_NE(pool->AcquirePoolBuffer(200, &b), nullptr);
  ASSERT_NE(pool->AcquirePoolBuffer(400, &c), nullptr);
  pool->ReleasePoolBuffer(b);
  pool->HoldPoolBuffer(b);  // held, not in use
  pool->ReleasePoolBuffer(c);  // free

  // The first acquisition registered the pool with the process's providers.
  EXPECT_TRUE(GetMemoryDumpProviders().IsRegistered(CodecFrameMemoryPool::kDumpProviderName));
  ProcessDumpRecord dump = GetMemoryDumpProviders().CreateProcessDump();
  EXPECT_EQ(DumpSize(dump, ""), 700u);
  // Entry a counts 100 because it is in use and b 200 because it is held; c's 400 appears only in
  // the total of 700.
  EXPECT_EQ(DumpSize(dump, "/in_use"), 300u);
  EXPECT_EQ(dump.ownership.size(), 1u);

  pool.reset();  // unregisters
  EXPECT_FALSE(GetMemoryDumpProviders().IsRegistered(CodecFrameMemoryPool::kDumpProviderName));
}

}  // namespace
}  // namespace media
