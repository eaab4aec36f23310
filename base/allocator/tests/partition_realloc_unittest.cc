// Reallocation, aligned allocation and direct mappings of a partition.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/allocator/entry_points.h"
#include "base/allocator/partition.h"
#include "base/allocator/reclaim.h"
#include "base/allocator/tests/maps_reader.h"
#include "base/allocator/tests/test_partition.h"

namespace base::allocator {
namespace {

uintptr_t Address(const void* object) { return reinterpret_cast<uintptr_t>(object); }

void Fill(void* object, size_t size, unsigned char seed) {
  auto* bytes = static_cast<unsigned char*>(object);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
}

bool Holds(const void* object, size_t size, unsigned char seed) {
  const auto* bytes = static_cast<const unsigned char*>(object);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != static_cast<unsigned char>(seed + i * 7)) return false;
  }
  return true;
}

class ReallocTest : public testing::TestWithParam<bool> {};

TEST_P(ReallocTest, InPlaceMovedOrRefused) {
  HeapPartition* partition = NewPartition(GetParam());
  void* object = ReallocInPartition(partition, nullptr, 100, "test");  // null allocates
  ASSERT_NE(object, nullptr);
  Fill(object, 100, 3);

  // Too large: null, and the object stays as it was.
  EXPECT_EQ(ReallocInPartition(partition, object, kMaxReallocSize + 1, "test"), nullptr);
  EXPECT_TRUE(Holds(object, 100, 3));

  // Shrinking within the slot keeps the address.
  EXPECT_EQ(ReallocInPartition(partition, object, 90, "test"), object);
  EXPECT_TRUE(Holds(object, 90, 3));

  // Growing past the bucket moves and keeps the contents.
  void* grown = ReallocInPartition(partition, object, 5000, "test");
  ASSERT_NE(grown, nullptr);
  EXPECT_NE(grown, object);
  EXPECT_TRUE(Holds(grown, 90, 3));
  EXPECT_GE(UsableSizeOf(grown), 5000u);

  // Into a direct mapping and back into a bucket.
  Fill(grown, 5000, 9);
  void* direct = ReallocInPartition(partition, grown, 3 << 20, "test");
  ASSERT_NE(direct, nullptr);
  EXPECT_NE(*SuperPageOffsetEntry(Address(direct)), kNormalBucketsSuperPage);
  EXPECT_TRUE(Holds(direct, 5000, 9));
  void* small = ReallocInPartition(partition, direct, 64, "test");
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(*SuperPageOffsetEntry(Address(small)), kNormalBucketsSuperPage);
  EXPECT_TRUE(Holds(small, 64, 9));

  // Size 0 frees.
  EXPECT_EQ(ReallocInPartition(partition, small, 0, "test"), nullptr);
  EXPECT_EQ(partition->total_allocated_slot_bytes, 0u);
  EXPECT_EQ(partition->direct_maps, 0u);
}

INSTANTIATE_TEST_SUITE_P(CheckedPointers, ReallocTest, testing::Bool());

TEST(DirectMapTest, LivesInThePoolResizesInPlaceAndGoesBackOnFree) {
  HeapPartition* partition = NewPartition(false);
  constexpr size_t kMiB = 1 << 20;
  auto* object = static_cast<unsigned char*>(AllocFromPartition(partition, 5 * kMiB, 0, "test"));
  ASSERT_NE(object, nullptr);
  uintptr_t address = Address(object);
  EXPECT_EQ(PoolOfAddress(address), kGeneralPool);
  EXPECT_EQ(address % kPartitionPageSize, 0u);
  // Fresh pages: already zero.
  EXPECT_EQ(object[0], 0);
  EXPECT_EQ(object[5 * kMiB - 1], 0);
  Fill(object, 5 * kMiB, 1);
  uintptr_t first = DirectMapFirstSuperPage(address + 4 * kMiB);
  EXPECT_EQ(first, SuperPageOf(address));
  EXPECT_EQ(PartitionOfObject(object + 12345), partition);
  EXPECT_EQ(UsableSizeOf(object), 5 * kMiB);
  EXPECT_EQ(partition->total_allocated_slot_bytes, 5 * kMiB);

  std::vector<MapsLine> maps = ReadMaps();
  EXPECT_EQ(PermissionsAt(maps, address), "rw-p");
  EXPECT_EQ(PermissionsAt(maps, address + 5 * kMiB - 1), "rw-p");
  EXPECT_TRUE(CoveredInaccessible(maps, address + 5 * kMiB, address + 5 * kMiB + kSystemPageSize));
  EXPECT_TRUE(CoveredInaccessible(maps, first, first + kMetadataOffset));  // the guard page

  // Shrinking stays in the mapping; the tail becomes inaccessible.
  EXPECT_EQ(ReallocInPartition(partition, object, 4 * kMiB, "test"), object);
  EXPECT_TRUE(Holds(object, 4 * kMiB, 1));
  EXPECT_EQ(partition->total_allocated_slot_bytes, 4 * kMiB);
  maps = ReadMaps();
  EXPECT_TRUE(CoveredInaccessible(maps, address + 4 * kMiB, address + 5 * kMiB));
  // Growing again, beyond the reservation when the pool has the super pages after it free.
  void* grown = ReallocInPartition(partition, object, 7 * kMiB, "test");
  ASSERT_NE(grown, nullptr);
  EXPECT_TRUE(Holds(grown, 4 * kMiB, 1));
  static_cast<unsigned char*>(grown)[7 * kMiB - 1] = 5;

  size_t reservation = reinterpret_cast<DirectMapExtent*>(
                           DirectMapFirstSuperPage(Address(grown)) + kMetadataOffset)
                           ->reservation_size;
  uintptr_t grown_first = DirectMapFirstSuperPage(Address(grown));
  FreeToPartition(partition, grown);
  EXPECT_EQ(partition->total_allocated_slot_bytes, 0u);
  EXPECT_EQ(partition->direct_mapped_bytes, 0u);
  const AddressPool* pool = &GetAddressPoolTable()[kGeneralPool - 1];
  for (size_t k = 0; k < reservation / kSuperPageSize; ++k) {
    EXPECT_FALSE(IsSuperPageReserved(pool, ((grown_first - PoolBase(kGeneralPool)) >> 21) + k));
  }
  EXPECT_TRUE(CoveredInaccessible(ReadMaps(), grown_first, grown_first + reservation));
  EXPECT_EQ(PartitionOfObject(grown), nullptr);
}

bool AllZero(const void* object, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(object);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

bool SuperPagesReserved(uintptr_t first, size_t bytes) {
  const AddressPool* pool = &GetAddressPoolTable()[kGeneralPool - 1];
  for (size_t k = 0; k < bytes / kSuperPageSize; ++k) {
    if (!IsSuperPageReserved(pool, ((first - PoolBase(kGeneralPool)) >> 21) + k)) return false;
  }
  return true;
}

TEST(DirectMapTest, FreedMappingsAreReusedBehindAGuardPageAndZeroedForCalloc) {
  HeapPartition* partition = NewPartition(false);
  constexpr size_t kMiB = 1 << 20;
  void* object = AllocFromPartition(partition, 3 * kMiB, 0, "test");
  ASSERT_NE(object, nullptr);
  Fill(object, 3 * kMiB, 4);
  FreeToPartition(partition, object);
  // Freed: no partition owns it any more, but the reservation is kept.
  EXPECT_EQ(PartitionOfObject(object), nullptr);
  EXPECT_EQ(partition->direct_maps, 0u);
  EXPECT_EQ(partition->total_allocated_slot_bytes, 0u);
  EXPECT_EQ(partition->direct_map_cache_count, 1u);

  // A smaller zero-filled request takes the kept mapping: old bytes gone, a guard page after it.
  auto* zeroed = static_cast<unsigned char*>(AllocFromPartition(partition, 2 * kMiB, kAllocFlagZeroFill, "test"));
  ASSERT_EQ(zeroed, object);
  EXPECT_TRUE(AllZero(zeroed, 2 * kMiB));
  EXPECT_EQ(UsableSizeOf(zeroed), 2 * kMiB);
  EXPECT_EQ(PartitionOfObject(zeroed + 2 * kMiB - 1), partition);
  EXPECT_EQ(PartitionOfObject(zeroed + 2 * kMiB), nullptr);
  EXPECT_TRUE(CoveredInaccessible(ReadMaps(), Address(zeroed) + 2 * kMiB, Address(zeroed) + 2 * kMiB + kSystemPageSize));

  // Growing over the kept pages stays in place, with the guard page moved along.
  Fill(zeroed, 2 * kMiB, 6);
  void* grown = ReallocInPartition(partition, zeroed, 3 * kMiB - 100, "test");
  ASSERT_EQ(grown, object);
  EXPECT_TRUE(Holds(grown, 2 * kMiB, 6));
  static_cast<unsigned char*>(grown)[3 * kMiB - 101] = 1;
  std::vector<MapsLine> maps = ReadMaps();
  EXPECT_EQ(PermissionsAt(maps, Address(grown) + 2 * kMiB), "rw-p");
  EXPECT_TRUE(CoveredInaccessible(maps, Address(grown) + 3 * kMiB, Address(grown) + 3 * kMiB + kSystemPageSize));
  EXPECT_EQ(partition->total_allocated_slot_bytes, 3 * kMiB);

  // The reclaim pass gives kept mappings back to the pool.
  uintptr_t first = DirectMapFirstSuperPage(Address(grown));
  size_t reservation = reinterpret_cast<DirectMapExtent*>(first + kMetadataOffset)->reservation_size;
  FreeToPartition(partition, grown);
  EXPECT_TRUE(SuperPagesReserved(first, reservation));
  PurgePartition(partition, kPurgeDecommitEmptySpans | kPurgeDiscardUnusedPages);
  EXPECT_EQ(partition->direct_map_cache_count, 0u);
  EXPECT_FALSE(SuperPagesReserved(first, kSuperPageSize));
  EXPECT_TRUE(CoveredInaccessible(ReadMaps(), first, first + reservation));
}

TEST(DirectMapTest, CallocAfterReallocGrowthThroughTheEntryPointsSeesZeros) {
  const AllocatorDispatch* dispatch = DefaultAllocatorDispatch();
  // Growth by doubling into direct mappings, written at every step, then freed; each round's
  // calloc of every size must read zeros where the previous round wrote.
  for (int round = 0; round < 3; ++round) {
    void* object = dispatch->realloc(dispatch, nullptr, 16, nullptr);
    ASSERT_NE(object, nullptr);
    for (size_t size = 32; size <= (size_t{4} << 20); size *= 2) {
      object = dispatch->realloc(dispatch, object, size, nullptr);
      ASSERT_NE(object, nullptr);
      memset(static_cast<char*>(object) + size / 2, 0x77, size / 2);
    }
    dispatch->free(dispatch, object, nullptr);
    for (size_t size : {size_t{1} << 20, (size_t{3} << 20) + 5, size_t{4} << 20}) {
      SCOPED_TRACE(size);
      void* zeroed = dispatch->alloc_zeroed(dispatch, 1, size, nullptr);
      ASSERT_NE(zeroed, nullptr);
      EXPECT_TRUE(AllZero(zeroed, size));
      memset(zeroed, 0x55, size);
      dispatch->free(dispatch, zeroed, nullptr);
    }
  }
}

TEST(DirectMapTest, TheCacheKeepsTheNewestFewAndOnlySmallOnes) {
  HeapPartition* partition = NewPartition(false);
  constexpr size_t kMiB = 1 << 20;
  std::vector<void*> objects;
  for (size_t i = 0; i < kDirectMapCacheEntries + 1; ++i) objects.push_back(AllocFromPartition(partition, kMiB, 0, "test"));
  void* large = AllocFromPartition(partition, kDirectMapCacheMaxResident + kSystemPageSize, 0, "test");
  ASSERT_NE(large, nullptr);
  for (void* object : objects) {
    ASSERT_NE(object, nullptr);
    FreeToPartition(partition, object);
  }
  uintptr_t large_first = DirectMapFirstSuperPage(Address(large));
  FreeToPartition(partition, large);
  EXPECT_FALSE(SuperPagesReserved(large_first, kSuperPageSize));
  EXPECT_EQ(partition->direct_map_cache_count, kDirectMapCacheEntries);
  EXPECT_FALSE(SuperPagesReserved(SuperPageOf(Address(objects[0])), kSuperPageSize));
  for (size_t i = 1; i < objects.size(); ++i) EXPECT_TRUE(SuperPagesReserved(SuperPageOf(Address(objects[i])), kSuperPageSize));
  // A freed and kept mapping is still no object: freeing it again ends the process.
  EXPECT_DEATH(FreeToPartition(partition, objects[1]), "does not own");
  ReleaseDirectMapCache(partition);
  EXPECT_EQ(partition->direct_map_cache_count, 0u);
}

TEST(DirectMapTest, CheckedPointersQuarantineADirectMapping) {
  HeapPartition* partition = NewPartition(true);
  void* object = AllocFromPartition(partition, 2 << 20, 0, "test");
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(PoolOfAddress(Address(object)), kGuardedPool);
  AcquireSlotReference(Address(object) + 1000000);
  FreeToPartition(partition, object);
  EXPECT_EQ(static_cast<unsigned char*>(object)[100], kQuarantineFillByte);
  EXPECT_EQ(partition->quarantine_count.load(), 1u);
  EXPECT_EQ(partition->direct_maps, 1u);
  ReleaseSlotReference(Address(object));
  EXPECT_EQ(partition->quarantine_count.load(), 0u);
  EXPECT_EQ(partition->direct_maps, 0u);
}

TEST(AlignedTest, EveryAlignmentFromBucketsOrDirectMappings) {
  HeapPartition* partition = NewPartition(false);
  for (size_t alignment = 16; alignment <= (size_t{8} << 20); alignment *= 2) {
    for (size_t size : {size_t{0}, size_t{1}, alignment - 1, alignment + 1, size_t{40000}}) {
      SCOPED_TRACE(testing::Message() << alignment << " " << size);
      void* object = AllocAlignedFromPartition(partition, alignment, size, 0);
      ASSERT_NE(object, nullptr);
      EXPECT_EQ(Address(object) % alignment, 0u);
      EXPECT_GE(UsableSizeOf(object), size);
      memset(object, 0x5a, size);
      FreeToPartition(partition, object);
    }
  }
  EXPECT_EQ(partition->total_allocated_slot_bytes, 0u);
  // An alignment the pool cannot hold fails as out of memory.
  EXPECT_EQ(AllocAlignedFromPartition(partition, kPoolSize, 16, 0), nullptr);
}

TEST(SortTest, FreeListsComeBackInAddressOrder) {
  HeapPartition* partition = NewPartition(false);
  std::vector<void*> objects;
  for (int i = 0; i < 200; ++i) objects.push_back(AllocFromPartition(partition, 48, 0, "test"));
  void* kept = objects[0];
  std::vector<void*> freed(objects.begin() + 1, objects.end());
  std::shuffle(freed.begin(), freed.end(), std::mt19937(4));
  for (void* object : freed) FreeToPartition(partition, object);
  SortPartitionFreeLists(partition);
  SlotSpanMetadata* span = SpanOfAddress(Address(kept));
  EXPECT_TRUE(span->bits & kSpanSortedBit);
  uintptr_t previous = 0;
  for (int i = 0; i < 100; ++i) {
    void* object = AllocFromPartition(partition, 48, 0, "test");
    if (SpanOfAddress(Address(object)) != span) break;
    EXPECT_GT(Address(object), previous);
    previous = Address(object);
  }
}

struct Observed {
  int allocs = 0;
  int reallocs = 0;
  void* last_new = nullptr;
};
Observed g_observed;

TEST(HooksTest, ObserversSeeAllocationsAndReallocations) {
  HeapPartition* partition = NewPartition(false);
  AllocationHooks hooks = {};
  hooks.alloc_observer = [](void*, size_t, const char*) { g_observed.allocs++; };
  hooks.realloc_observer = [](void*, void* object, size_t, const char*) {
    g_observed.reallocs++;
    g_observed.last_new = object;
  };
  SetAllocationHooks(&hooks);
  void* object = AllocFromPartition(partition, 10, 0, "test");
  void* moved = ReallocInPartition(partition, object, 1000, "test");
  SetAllocationHooks(nullptr);
  EXPECT_EQ(g_observed.allocs, 2);  // the object and its new place
  EXPECT_EQ(g_observed.reallocs, 1);
  EXPECT_EQ(g_observed.last_new, moved);
  FreeToPartition(partition, moved);
}

TEST(ReallocDeathTest, BadObjectsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HeapPartition* partition = NewPartition(false);
  EXPECT_DEATH(
      {
        char* object = static_cast<char*>(AllocFromPartition(partition, 64, 0, "test"));
        ReallocInPartition(partition, object + 16, 100, "test");
      },
      "no object start");
  EXPECT_DEATH(
      {
        static char not_ours[64];
        ReallocInPartition(partition, not_ours, 100, "test");
      },
      "no object start");
  EXPECT_DEATH(
      {
        char* object = static_cast<char*>(AllocFromPartition(partition, 3 << 20, 0, "test"));
        FreeToPartition(partition, object + 4096);
      },
      "no object start");
  EXPECT_DEATH(AllocAlignedFromPartition(partition, 48, 16, 0), "no power of two");
  EXPECT_DEATH(
      {
        PartitionOptions options;
        options.reserved = 1;
        static HeapPartition bad;
        InitPartitionWithOptions(&bad, options);
      },
      "second byte must be 0");
}

}  // namespace
}  // namespace base::allocator
