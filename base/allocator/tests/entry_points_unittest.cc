// The process entry points: aligned and zeroed reallocation, the new-handler retry, the dispatch
// table and the one-time configuration of the process's partitions (run in child processes, as
// it happens once per process).
#include "base/allocator/entry_points.h"

#include <cstring>
#include <new>

#include <gtest/gtest.h>

#include "base/allocator/reclaim.h"

namespace base::allocator {
namespace {

uintptr_t Address(const void* object) { return reinterpret_cast<uintptr_t>(object); }

size_t SlotSizeOf(const void* object) {
  return SpanOfAddress(Address(object))->bucket->slot_size;
}

TEST(AlignedEntryTest, AlignedAllocationAndReallocation) {
  void* object = AllocAligned(64, 16);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(Address(object) % 64, 0u);
  size_t slot = SlotSizeOf(object);
  EXPECT_GE(slot, 64u);
  EXPECT_EQ(slot & (slot - 1), 0u);
  memset(object, 0x33, 16);

  void* moved = ReallocAligned(object, 300, 256);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(Address(moved) % 256, 0u);
  for (int i = 0; i < 16; ++i) ASSERT_EQ(static_cast<unsigned char*>(moved)[i], 0x33);
  void* wide = ReallocAligned(moved, 100, 1 << 20);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(Address(wide) % (1 << 20), 0u);
  EXPECT_EQ(static_cast<unsigned char*>(wide)[15], 0x33);
  EXPECT_EQ(ReallocAligned(wide, 0, 64), nullptr);  // frees
  void* fresh = ReallocAligned(nullptr, 10, 32);
  EXPECT_EQ(Address(fresh) % 32, 0u);
  FreeViaDispatch(fresh);

  // Small alignments come from the main partition; any power of two through the unchecked form.
  EXPECT_EQ(PartitionOfObject(AllocAligned(8, 8)), GetMainPartition());
  void* huge = AllocAlignedUnchecked(size_t{4} << 20, 10);
  ASSERT_NE(huge, nullptr);
  EXPECT_EQ(Address(huge) % (size_t{4} << 20), 0u);
  FreeViaDispatch(huge);
  EXPECT_EQ(AllocAlignedUnchecked(24, 10), nullptr);
  EXPECT_EQ(AllocAlignedUnchecked(64, kMaxDispatchSize + 1), nullptr);
}

TEST(AlignedEntryTest, ZeroSizeIsServedAsOneByte) {
  void* zero = AllocWithNewHandler(0);
  void* one = AllocWithNewHandler(1);
  ASSERT_NE(zero, nullptr);
  ASSERT_NE(one, nullptr);
  EXPECT_NE(zero, one);
  EXPECT_EQ(SpanOfAddress(Address(zero))->bucket, SpanOfAddress(Address(one))->bucket);
  FreeViaDispatch(zero);
  FreeViaDispatch(one);
}

TEST(ZeroedEntryTest, GrowthZeroesThePastTheOldSize) {
  // Leave garbage in the slots the objects can land in.
  for (size_t size : {8, 32}) {
    void* junk[8];
    for (void*& object : junk) memset(object = AllocWithNewHandler(size), 0xff, size);
    for (void* object : junk) FreeViaDispatch(object);
  }
  auto* object = static_cast<unsigned char*>(ReallocZeroed(nullptr, 1, 8));
  ASSERT_NE(object, nullptr);
  memset(object, 0xab, 8);
  auto* grown = static_cast<unsigned char*>(ReallocZeroed(object, 4, 8));
  ASSERT_NE(grown, nullptr);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(grown[i], 0xab) << i;
  for (int i = 8; i < 32; ++i) EXPECT_EQ(grown[i], 0) << i;
  auto* from_null = static_cast<unsigned char*>(ReallocZeroed(nullptr, 5, 7));
  for (int i = 0; i < 35; ++i) EXPECT_EQ(from_null[i], 0);
  EXPECT_EQ(ReallocZeroed(from_null, 0, 7), nullptr);
  FreeViaDispatch(grown);
}

// A dispatch table whose allocations fail a given number of times.
int g_failures_left = 0;
int g_handler_calls = 0;

void* FailingAlloc(const AllocatorDispatch*, size_t size, void*) {
  if (g_failures_left > 0) {
    --g_failures_left;
    return nullptr;
  }
  return DefaultAllocatorDispatch()->alloc(DefaultAllocatorDispatch(), size, nullptr);
}

void* FailingRealloc(const AllocatorDispatch*, void* object, size_t size, void*) {
  if (g_failures_left > 0) {
    --g_failures_left;
    return nullptr;
  }
  return DefaultAllocatorDispatch()->realloc(DefaultAllocatorDispatch(), object, size, nullptr);
}

TEST(NewModeTest, RetriesThroughTheNewHandlerOnlyInModeOne) {
  AllocatorDispatch failing = *DefaultAllocatorDispatch();
  failing.alloc = FailingAlloc;
  failing.realloc = FailingRealloc;
  const AllocatorDispatch* previous_table = SetAllocatorDispatch(&failing);
  std::new_handler previous_handler = std::set_new_handler([] { ++g_handler_calls; });

  int previous_mode = SetNewMode(0);
  g_failures_left = 2;
  EXPECT_EQ(AllocWithNewHandler(64), nullptr);
  EXPECT_EQ(g_handler_calls, 0);
  EXPECT_EQ(g_failures_left, 1);

  EXPECT_EQ(SetNewMode(1), 0);
  g_failures_left = 3;
  void* object = AllocWithNewHandler(64);
  EXPECT_NE(object, nullptr);
  EXPECT_EQ(g_handler_calls, 3);  // once before each retry
  g_failures_left = 2;
  object = ReallocZeroed(object, 2, 64);
  EXPECT_NE(object, nullptr);
  EXPECT_EQ(g_handler_calls, 5);

  // Without a new handler the retry stops at the first failure.
  std::set_new_handler(nullptr);
  g_failures_left = 2;
  EXPECT_EQ(AllocWithNewHandler(64), nullptr);
  EXPECT_EQ(g_failures_left, 1);
  g_failures_left = 0;

  SetNewMode(previous_mode);
  std::set_new_handler(previous_handler);
  SetAllocatorDispatch(previous_table);
  FreeViaDispatch(object);
}

TEST(DispatchTest, DefaultTableServesTheMainPartition) {
  const AllocatorDispatch* table = GetAllocatorDispatch();
  void* object = AllocViaDispatchUnchecked(100);
  EXPECT_EQ(PartitionOfObject(object), GetMainPartition());
  EXPECT_EQ(table->size_estimate(table, object, nullptr), 112u);
  auto* zeroed = static_cast<unsigned char*>(table->alloc_zeroed(table, 10, 10, nullptr));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(zeroed[i], 0);
  EXPECT_EQ(table->alloc_zeroed(table, ~size_t{0}, 2, nullptr), nullptr);
  EXPECT_EQ(table->alloc(table, ~size_t{0}, nullptr), nullptr);
  EXPECT_EQ(table->realloc(table, object, 0, nullptr), nullptr);  // frees
  table->free(table, zeroed, nullptr);
  table->free(table, nullptr, nullptr);
  EXPECT_EQ(GetMainPartitionExtras(), 0u);
  RegisterMainPartitionForReclaim();
  EXPECT_TRUE(GetMainPartition()->registered);
}

TEST(EntryPointsDeathTest, BrokenInvariantsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(AllocAligned(24, 16), "no power of two");
  EXPECT_DEATH(AllocAligned(size_t{2} << 20, 16), "no power of two up to 1 MiB");
  EXPECT_DEATH(AllocAligned(0, 16), "no power of two");
  EXPECT_DEATH(AllocAligned(64, ~size_t{0} - 2), "excessive");
  EXPECT_DEATH(ReallocZeroed(nullptr, ~size_t{0}, 2), "overflows");
  EXPECT_DEATH(ConfigureProcessPartitions(true, false, 0, false, false, 0, false),
               "checked pointers need a new main partition");
  EXPECT_DEATH(ConfigureProcessPartitions(false, false, 0, false, true, 0, false),
               "separate aligned partition needs a new main partition");
  EXPECT_DEATH(
      {
        ConfigureProcessPartitions(false, false, 0, true, false, 0, false);
        ConfigureProcessPartitions(false, false, 0, true, false, 0, false);
      },
      "configured twice");
}

// Runs body in a child process that exits with 0 when every check held.
#define EXPECT_IN_CHILD(body) \
  EXPECT_EXIT({ body; _exit(testing::Test::HasFailure() ? 1 : 0); }, testing::ExitedWithCode(0), "")

TEST(ConfigureTest, NewMainPartitionWithCheckedPointersAndDenseBuckets) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_IN_CHILD({
    HeapPartition* old_main = GetMainPartition();
    void* old_object = AllocWithNewHandler(100);
    ConfigureProcessPartitions(true, true, 7, true, false, 9, true);
    HeapPartition* main = GetMainPartition();
    EXPECT_NE(main, old_main);
    EXPECT_EQ(GetPreviousMainPartition(), old_main);
    EXPECT_EQ(GetAlignedPartition(), main);
    EXPECT_TRUE(main->checked_pointers);
    EXPECT_TRUE(main->dense_buckets);
    EXPECT_FALSE(old_main->dense_buckets);
    EXPECT_TRUE(main->scan_quarantine);
    EXPECT_EQ(main->scan_mode, 0);  // inert until pointers are scanned
    EXPECT_EQ(main->setting_c, 7u);
    EXPECT_EQ(main->setting_f, 9u);
    EXPECT_TRUE(main->registered);
    EXPECT_EQ(GetMainPartitionExtras(), 4u);
    void* object = AllocWithNewHandler(100);
    EXPECT_EQ(PoolOfAddress(Address(object)), kGuardedPool);
    // An object of the old partition still frees and reallocates through the entry points.
    void* moved = GetAllocatorDispatch()->realloc(GetAllocatorDispatch(), old_object, 5000,
                                                  nullptr);
    EXPECT_EQ(PartitionOfObject(moved), main);
    FreeViaDispatch(moved);
    FreeViaDispatch(object);
  });
}

TEST(ConfigureTest, SeparateAlignedPartition) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_IN_CHILD({
    ConfigureProcessPartitions(false, false, 0, true, true, 0, true);
    HeapPartition* main = GetMainPartition();
    HeapPartition* aligned = GetAlignedPartition();
    EXPECT_NE(main, aligned);
    EXPECT_FALSE(main->aligned_alloc);
    EXPECT_TRUE(aligned->aligned_alloc);
    EXPECT_TRUE(main->dense_buckets);
    EXPECT_TRUE(aligned->dense_buckets);
    EXPECT_EQ(PartitionOfObject(AllocAligned(128, 10)), aligned);
    EXPECT_EQ(PartitionOfObject(AllocAligned(16, 10)), main);
  });
}

TEST(ConfigureTest, DenseBucketsWithoutANewPartition) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_IN_CHILD({
    HeapPartition* main = GetMainPartition();
    ConfigureProcessPartitions(false, false, 0, false, false, 0, true);
    EXPECT_EQ(GetMainPartition(), main);
    EXPECT_TRUE(main->dense_buckets);
  });
}

}  // namespace
}  // namespace base::allocator
