/*
 * Checks a partition from its size classes up to its refusal to go on with damaged state. The
 * first tests compare bucket lookup and slot arithmetic with plain calculations; the next ones
 * allocate and free on fresh partitions and read the totals, span lists and super page records
 * after each step. With checked pointers on, they follow a slot's reference count through free,
 * quarantine and last release. Most expected numbers are exact because a test has its partition to
 * itself, on one thread and without a thread cache, so the order of calls within a test matters.
 * The death tests break one rule at a time and match the message.
 */
#include "base/allocator/partition.h"

#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "base/allocator/page_mapping.h"
#include "base/allocator/tests/test_partition.h"

namespace base::allocator {
namespace {

uintptr_t Address(void* object) { return reinterpret_cast<uintptr_t>(object); }

TEST(BucketTest, SizesMapToTheSmallestBucketThatHoldsThem) {
  // Neither partition is initialised; the lookup is tried with just the density flag set. Sparse
  // tables skip every second size between powers of two above 128, so 129 bytes take a 160-byte
  // slot there and a 144-byte one in a dense table.
  HeapPartition sparse, dense;
  sparse.dense_buckets = 0;
  dense.dense_buckets = 1;
  struct Case {
    size_t raw_size;
    uint32_t sparse_slot;
    uint32_t dense_slot;
  };
  const Case cases[] = {
      {1, 16, 16},          {16, 16, 16},         {17, 32, 32},         {100, 112, 112},
      {112, 112, 112},      {113, 128, 128},      {128, 128, 128},      {129, 160, 144},
      {144, 160, 144},      {161, 192, 176},      {256, 256, 256},      {257, 320, 288},
      {4096, 4096, 4096},   {4097, 5120, 4608},   {65536, 65536, 65536},
      {kMaxBucketedSize, kMaxBucketedSize, kMaxBucketedSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw_size);
    EXPECT_EQ(BucketSlotSize(BucketIndexForSize(&sparse, c.raw_size)), c.sparse_slot);
    EXPECT_EQ(BucketSlotSize(BucketIndexForSize(&dense, c.raw_size)), c.dense_slot);
  }
  // Every size gets a slot that holds it, and no bucket between them would.
  for (size_t r = 1; r <= kMaxBucketedSize; r += (r < 4096 ? 1 : 61)) {
    // Sizes below 4096 are tried one by one and larger ones in steps of 61.
    size_t index = BucketIndexForSize(&dense, r);
    ASSERT_GE(BucketSlotSize(index), r) << r;
    // The next smaller slot must be too small, which proves the choice is the tightest. That holds
    // for the dense table only: a sparse one sends 129 to 160 although a 144-byte size has an
    // index in between. Index 0 has no smaller neighbour.
    if (index > 0) {
      ASSERT_LT(BucketSlotSize(index - 1), r) << r;
    }
  }
}

// A slot's number is found by multiplying and shifting instead of dividing, and this compares the
// result with the true quotient.
TEST(BucketTest, ReciprocalFindsEverySlotOfEverySpan) {
  HeapPartition* partition = NewPartition(false);
  for (size_t i = 0; i < kNumBuckets; ++i) {
    const PartitionBucket& bucket = partition->buckets[i];
    // Indexes past the bucketed limit have no span, so there is no slot arithmetic to check.
    if (bucket.slot_size > kMaxBucketedSize) {
      EXPECT_EQ(bucket.system_pages_per_span(), 0u);
      continue;
    }
    // Slots are packed from the span's start, so a multiple of 16 here is what keeps each object
    // 16-byte aligned.
    ASSERT_EQ(bucket.slot_size % 16, 0u);
    // Whole division may leave a tail at the span's end. The check below allows it one
    // thirty-second of the span, which is 512 bytes for 16 KiB.
    size_t span = bucket.span_bytes();
    size_t slots = span / bucket.slot_size;
    ASSERT_GE(slots, 1u) << bucket.slot_size;
    ASSERT_LE(slots, kMaxSlotsPerSpan);
    EXPECT_EQ(span % kPartitionPageSize, 0u);
    // The tail no slot uses stays small.
    EXPECT_LE((span - slots * bucket.slot_size) * 32, span) << bucket.slot_size;
    for (size_t k = 0; k < slots; ++k) {
      // The first and last byte of a slot are enough, because the product grows with the offset:
      // whatever lies between them gives the same number. In a span of 48-byte slots, offsets 48
      // and 95 must both give 1.
      for (size_t x : {k * bucket.slot_size, (k + 1) * bucket.slot_size - 1}) {
        ASSERT_EQ((x * bucket.reciprocal) >> kReciprocalShift, k) << bucket.slot_size << " " << x;
      }
    }
  }
}

TEST(PartitionTest, AllocatesAlignedDistinctObjectsAndReusesFreedOnes) {
  HeapPartition* partition = NewPartition(false);
  std::vector<void*> objects;
  std::set<uintptr_t> seen;
  for (int i = 0; i < 3000; ++i) {
    void* object = AllocFromPartition(partition, 24, 0, "test");
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Address(object) % 16, 0u);
    EXPECT_TRUE(seen.insert(Address(object)).second);
    EXPECT_EQ(PoolOfAddress(Address(object)), kGeneralPool);
    memset(object, 0xab, 24);
    objects.push_back(object);
  }
  // The total counts whole slots, not requested bytes: 3000 requests of 24 bytes take 32 each,
  // 96000 together.
  EXPECT_EQ(partition->total_allocated_slot_bytes, 3000u * 32);
  PartitionBucket* bucket = &partition->buckets[BucketIndexForSize(partition, 24)];
  EXPECT_GE(bucket->full_spans(), 1u);  // 3000 32-byte slots fill a few 16 KiB spans

  // Freeing goes last in, first out within a span.
  void* last = objects.back();
  FreeToPartition(partition, last);
  // A request for 20 bytes uses the same 32-byte bucket, so it gets the slot just freed. The list
  // of objects is then accurate again, and the loop below frees that slot once.
  EXPECT_EQ(AllocFromPartition(partition, 20, 0, "test"), last);

  for (void* object : objects) FreeToPartition(partition, object);
  EXPECT_EQ(partition->total_allocated_slot_bytes, 0u);
  // The maximum keeps the peak after the frees. Swapping one object out and in did not raise it.
  EXPECT_EQ(partition->max_allocated_slot_bytes, 3000u * 32);
  EXPECT_EQ(bucket->full_spans(), 0u);
  // All spans are active again and serve the next allocations without new super pages.
  uint64_t super_pages = partition->super_pages;
  for (int i = 0; i < 3000; ++i) ASSERT_NE(AllocFromPartition(partition, 32, 0, "test"), nullptr);
  EXPECT_EQ(partition->super_pages, super_pages);

  // The super page's records: offset table, extent, span metadata.
  uintptr_t super_page = SuperPageOf(Address(objects[0]));
  EXPECT_EQ(*SuperPageOffsetEntry(super_page), kNormalBucketsSuperPage);
  EXPECT_EQ(PartitionOfSuperPage(super_page), partition);
  // An address 17 bytes into the object must lead to the same span and slot as its start.
  EXPECT_EQ(SpanOfAddress(Address(objects[0]) + 17)->bucket, bucket);
  EXPECT_EQ(SlotStartOf(Address(objects[0]) + 17), Address(objects[0]));
}

TEST(PartitionTest, LargeSpansAndTheBucketedLimit) {
  HeapPartition* partition = NewPartition(false);
  void* zero = AllocFromPartition(partition, 0, 0, "test");
  ASSERT_NE(zero, nullptr);
  // An empty request still gets a slot, from the smallest bucket, and has to be freed like others.
  EXPECT_EQ(SpanOfAddress(Address(zero))->bucket->slot_size, 16u);
  // A multi-page span: every address inside maps back to the one slot.
  void* big = AllocFromPartition(partition, 600 * 1024, 0, "test");
  ASSERT_NE(big, nullptr);
  memset(big, 1, 600 * 1024);
  EXPECT_EQ(SlotStartOf(Address(big) + 600 * 1024 - 1), Address(big));
  void* largest = AllocFromPartition(partition, kMaxBucketedSize, 0, "test");
  ASSERT_NE(largest, nullptr);
  memset(largest, 2, kMaxBucketedSize);
  // One byte more takes a direct mapping of its own.
  void* direct = AllocFromPartition(partition, kMaxBucketedSize + 1, 0, "test");
  ASSERT_NE(direct, nullptr);
  // A direct mapping has a different entry in the offset table from that of super pages cut into
  // spans.
  EXPECT_NE(*SuperPageOffsetEntry(Address(direct)), kNormalBucketsSuperPage);
  // The usable size is the requested one here, not rounded up to whole pages.
  EXPECT_EQ(UsableSizeOf(direct), kMaxBucketedSize + 1);
  FreeToPartition(partition, direct);
  FreeToPartition(partition, big);
  FreeToPartition(partition, largest);
  FreeToPartition(partition, zero);
  // Freeing null changes nothing, as the total below confirms.
  FreeToPartition(partition, nullptr);
  EXPECT_EQ(partition->total_allocated_slot_bytes, 0u);
}

TEST(PartitionTest, MainPartitionIsCreatedOnce) {
  HeapPartition* main = GetMainPartition();
  EXPECT_EQ(GetMainPartition(), main);
  EXPECT_TRUE(main->initialized);
  void* object = AllocFromPartition(main, 100, 0, "test");
  ASSERT_NE(object, nullptr);
  FreeToPartition(main, object);
}

TEST(CheckedPointerTest, FreeWhileReferencedQuarantinesUntilTheLastRelease) {
  HeapPartition* partition = NewPartition(true);
  // The four extra bytes make room for a reference count: 40 + 4 = 44 bytes go into a 48-byte
  // slot.
  EXPECT_EQ(partition->extras_size, 4u);
  // The second slot of a span of 48-byte slots does not start on a 4 KiB boundary.
  void* first = AllocFromPartition(partition, 40, 0, "test");
  void* object = AllocFromPartition(partition, 40, 0, "test");
  ASSERT_NE(object, nullptr);
  uintptr_t slot = Address(object);
  ASSERT_NE(slot % kSystemPageSize, 0u);
  EXPECT_EQ(PoolOfAddress(slot), kGuardedPool);
  std::atomic<uint32_t>* count = SlotReferenceCountOf(slot);
  // The count sits just before the slot, in the last four bytes of the slot in front. That is why
  // an object must leave the end of its own slot alone.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(count), slot - 4);
  // The lowest bit stands for the live object and each reference adds 2. Two references make 1 + 2
  // + 2 = 5, the free takes the 1 away and leaves 4, and two releases bring it to 0.
  EXPECT_EQ(count->load(), 1u);
  memset(object, 0x11, 40);

  AcquireSlotReference(slot + 8);  // any address inside the slot
  AcquireSlotReference(slot);
  EXPECT_EQ(count->load(), 5u);
  uint64_t slot_bytes = partition->total_allocated_slot_bytes;
  FreeToPartition(partition, object);
  const auto* bytes = static_cast<const unsigned char*>(object);
  // Freeing a referenced object overwrites it, so a late read sees 0xEF and not old data. The fill
  // stops at 44 of 48 bytes because the last four hold the next slot's count.
  for (size_t i = 0; i < 44; ++i) ASSERT_EQ(bytes[i], 0xEF) << i;
  EXPECT_EQ(count->load(), 4u);
  EXPECT_EQ(partition->quarantine_count.load(), 1u);
  EXPECT_EQ(partition->quarantine_bytes.load(), 48u);
  EXPECT_EQ(partition->total_allocated_slot_bytes, slot_bytes);  // not on any free list
  void* other = AllocFromPartition(partition, 40, 0, "test");
  EXPECT_NE(other, object);

  // One reference is left after this (4 - 2 = 2), so the slot stays in quarantine. The next
  // release reaches 0 and gives it back.
  ReleaseSlotReference(slot);
  EXPECT_EQ(partition->quarantine_count.load(), 1u);
  ReleaseSlotReference(slot + 8);
  EXPECT_EQ(partition->quarantine_count.load(), 0u);
  EXPECT_EQ(partition->quarantine_bytes.load(), 0u);
  // The two totals are cumulative and keep their values when the current figures drop to zero.
  EXPECT_EQ(partition->quarantine_count_total.load(), 1u);
  EXPECT_EQ(partition->quarantine_bytes_total.load(), 48u);
  EXPECT_EQ(partition->total_allocated_slot_bytes, slot_bytes);  // other in, object out
  EXPECT_EQ(AllocFromPartition(partition, 40, 0, "test"), object);  // back at the list's head
  (void)first;
}

TEST(CheckedPointerTest, SlotsOnA4KiBBoundaryKeepTheirCountInTheTable) {
  HeapPartition* partition = NewPartition(true);
  // 4096-byte requests take 5120-byte slots (with the extras); some of them start on a 4 KiB
  // boundary: the first of each span always does.
  for (int i = 0; i < 16; ++i) {
    void* object = AllocFromPartition(partition, 4096, 0, "test");
    uintptr_t slot = Address(object);
    std::atomic<uint32_t>* count = SlotReferenceCountOf(slot);
    if (slot % kSystemPageSize == 0) {
      uintptr_t super_page = SuperPageOf(slot);
      // The table starts 0x2000 into the super page with 8 bytes for each 4 KiB page: a slot at
      // offset 0x8000 is on page 8 and has its count at 0x2040. Four bytes before such a slot
      // would be on another page, which for a span's first slot lies outside the span.
      EXPECT_EQ(reinterpret_cast<uintptr_t>(count),
                super_page + 0x2000 + 8 * ((slot - super_page) / kSystemPageSize));
    } else {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(count), slot - 4);
    }
    EXPECT_EQ(count->load(), 1u);
    AcquireSlotReference(slot + 4000);
    EXPECT_EQ(count->load(), 3u);
    // The reference must go before the free, or the slot would enter quarantine instead of
    // returning to its list.
    ReleaseSlotReference(slot);
    memset(object, 0x22, 4096);  // the object never reaches the next slot's count
    FreeToPartition(partition, object);
  }
}

TEST(PartitionDeathTest, BrokenInvariantsEndTheProcess) {
  // This style runs the test program anew for each death, so the child does not inherit state or
  // threads from tests that ran before.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    bool checked_pointers;
    void (*run)(HeapPartition*);
    const char* message;
  };
  // The lambdas capture nothing, which lets them be stored as plain function pointers. In the
  // overflow case the size is 2^64 - 2; adding the 4 extra bytes would wrap it round to 2 and
  // yield a tiny slot.
  const Case cases[] = {
      {"double free", false,
       [](HeapPartition* p) {
         void* object = AllocFromPartition(p, 64, 0, "test");
         FreeToPartition(p, object);
         FreeToPartition(p, object);
       },
       "double free of slot"},
      {"double free, checked pointers", true,
       [](HeapPartition* p) {
         void* object = AllocFromPartition(p, 64, 0, "test");
         void* other = AllocFromPartition(p, 64, 0, "test");
         FreeToPartition(p, object);
         // This puts another slot in front, so comparing the freed address with the head of the
         // list would not notice the second free.
         FreeToPartition(p, other);  // object is no longer the list's head
         FreeToPartition(p, object);
       },
       "double free of slot"},
      {"free-list word into another super page", false,
       [](HeapPartition* p) {
         void* object = AllocFromPartition(p, 64, 0, "test");
         FreeToPartition(p, object);
         // The word is encoded properly, so the refusal has to come from where it points: a free
         // list must stay inside its super page. The damage shows at the next allocation, which
         // takes the slot and reads its link.
         uintptr_t elsewhere = SuperPageOf(Address(object)) + kSuperPageSize + 0x8000;
         *static_cast<uint64_t*>(object) = EncodeFreeListWord(elsewhere);
         AllocFromPartition(p, 64, 0, "test");
       },
       "corrupted free list"},
      {"free-list word into the first 16 KiB", false,
       [](HeapPartition* p) {
         void* object = AllocFromPartition(p, 64, 0, "test");
         FreeToPartition(p, object);
         *static_cast<uint64_t*>(object) = EncodeFreeListWord(SuperPageOf(Address(object)) + 0x100);
         AllocFromPartition(p, 64, 0, "test");
       },
       "corrupted free list"},
      {"size overflow", true,
       [](HeapPartition* p) { AllocFromPartition(p, ~size_t{0} - 1, 0, "test"); },
       "allocation size overflows"},
      {"foreign address", false,
       [](HeapPartition* p) {
         static char not_ours[64];
         FreeToPartition(p, not_ours);
       },
       "does not own"},
      {"interior pointer", false,
       [](HeapPartition* p) {
         // The pointer is 16-byte aligned and inside a live slot, yet it is not the slot's start.
         char* object = static_cast<char*>(AllocFromPartition(p, 64, 0, "test"));
         FreeToPartition(p, object + 16);
       },
       "no object start"},
      {"reference overflow", true,
       [](HeapPartition* p) {
         uintptr_t slot = Address(AllocFromPartition(p, 64, 0, "test"));
         // With the count at 0x7fffffff, another 2 would run into the top bit.
         SlotReferenceCountOf(slot)->store(0x7fffffff);
         AcquireSlotReference(slot);
       },
       "slot reference count overflows"},
      {"release without reference", true,
       [](HeapPartition* p) { ReleaseSlotReference(Address(AllocFromPartition(p, 64, 0, "t"))); },
       "released more often than taken"},
      {"partition initialised twice", false,
       [](HeapPartition* p) { InitPartition(p, PartitionOptions{}); }, "initialised twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The partition is created inside the statement, so that happens in the child alone and uses
    // up none of the parent's supply.
    EXPECT_DEATH(c.run(NewPartition(c.checked_pointers)), c.message);
  }
}

}  // namespace
}  // namespace base::allocator
