// Reallocation, aligned allocation and direct mappings of a partition.
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "base/allocator/partition.h"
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
