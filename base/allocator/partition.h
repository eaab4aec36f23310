// Partitions of the allocator: the super-page layout, slot spans, buckets and the partition
// object, with allocation and free through a partition and the slot reference counts that
// checked raw pointers keep on slots of the guarded pool.
//
// A super page (2 MiB, in a pool) is laid out as:
//   0x0000  4 KiB  guard page (inaccessible)
//   0x1000  4 KiB  metadata: 128 entries of 32 bytes, entry i for the i-th 16 KiB page; entry 0
//                  is the extent record, whose first word is the owning partition
//   0x2000  4 KiB  slot-reference table: the count of a slot that starts exactly at 4 KiB page k
//                  is in 8-byte cell k
//   0x4000         slot spans, up to the last 16 KiB page, which stays inaccessible
// Free slots hold the byte-swapped address of the next free slot of their span.
#ifndef BRONTILE_BASE_ALLOCATOR_PARTITION_H_
#define BRONTILE_BASE_ALLOCATOR_PARTITION_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/allocator/address_pool.h"
#include "base/allocator/lock.h"
#include "base/allocator/page_mapping.h"

namespace base::allocator {

inline constexpr size_t kPartitionPageSize = 0x4000;
inline constexpr size_t kPartitionPagesPerSuperPage = kSuperPageSize / kPartitionPageSize;
inline constexpr uintptr_t kSuperPageOffsetMask = kSuperPageSize - 1;
inline constexpr uintptr_t kSuperPageBaseMask = ~kSuperPageOffsetMask;
inline constexpr uintptr_t kMetadataOffset = 0x1000;
inline constexpr uintptr_t kSlotReferenceTableOffset = 0x2000;
inline constexpr size_t kNumBuckets = 129;
// Requests (with the extras) above this size need a direct mapping; until those exist they fail.
inline constexpr size_t kMaxBucketedSize = 960 * 1024;
inline constexpr size_t kMinSlotSize = 16;
inline constexpr uint32_t kMaxSlotsPerSpan = 0x1fff;
inline constexpr int kReciprocalShift = 42;

// Bits of SlotSpanMetadata::bits.
inline constexpr uint32_t kSpanFullBit = 1u << 0;
inline constexpr int kSpanAllocatedShift = 1;
inline constexpr uint32_t kSpanAllocatedMask = 0x1fffu << kSpanAllocatedShift;
inline constexpr int kSpanUnprovisionedShift = 14;
inline constexpr uint32_t kSpanUnprovisionedMask = 0x1fffu << kSpanUnprovisionedShift;
inline constexpr uint32_t kSpanRawSizeBit = 1u << 27;
inline constexpr uint32_t kSpanSortedBit = 1u << 28;

// Bits of a slot reference count.
inline constexpr uint32_t kSlotOwnedBit = 1u;
inline constexpr uint32_t kSlotReferenceMask = 0x7ffffffeu;
inline constexpr uint32_t kSlotReferenceOne = 2u;
inline constexpr uint32_t kSlotCountIgnoredBit = 0x80000000u;

inline constexpr uint8_t kQuarantineFillByte = 0xEF;

struct PartitionBucket;
struct HeapPartition;

struct SlotSpanMetadata {
  uintptr_t freelist_head;  // the first free slot, 0 when none
  SlotSpanMetadata* next;   // next span of the same bucket list
  PartitionBucket* bucket;
  uint32_t bits;  // full, allocated slots, unprovisioned slots, raw size, sorted
  uint8_t reserved0;
  uint8_t reserved1;
  uint8_t back_offset;  // bits 0-5: entries back to the span's first entry
  uint8_t reserved2;

  uint32_t allocated() const { return (bits & kSpanAllocatedMask) >> kSpanAllocatedShift; }
  uint32_t unprovisioned() const {
    return (bits & kSpanUnprovisionedMask) >> kSpanUnprovisionedShift;
  }
};
static_assert(sizeof(SlotSpanMetadata) == 32);

struct PartitionBucket {
  SlotSpanMetadata* active_spans;  // spans that may have a free or unprovisioned slot
  SlotSpanMetadata* empty_spans;
  SlotSpanMetadata* decommitted_spans;
  uint32_t slot_size;
  uint32_t pages_word;  // bits 0-7 system pages per span (0: direct mapped), 8-31 full spans
  uint64_t reciprocal;  // ((x * reciprocal) >> 42) == x / slot_size inside a span

  uint32_t system_pages_per_span() const { return pages_word & 0xff; }
  uint32_t full_spans() const { return pages_word >> 8; }
  size_t span_bytes() const { return size_t{system_pages_per_span()} * 0x1000; }
};
static_assert(sizeof(PartitionBucket) == 40);

struct PartitionOptions {
  bool checked_pointers = false;  // slots carry reference counts; super pages from the guarded pool
  bool dense_buckets = false;     // use every bucket above 128 bytes, not every second one
};

struct HeapPartition {
  uint8_t scan_mode = 0;  // 2: quarantine and pointer scanning (not available yet)
  uint8_t dense_buckets = 0;
  uint8_t uses_thread_cache = 0;
  uint8_t checked_pointers = 0;
  uint8_t initialized = 0;
  uint8_t pool = 0;  // the pool super pages come from
  uint32_t extras_size = 0;    // bytes added to every request
  uint32_t extras_offset = 0;  // from slot start to the object
  AllocatorLock lock;
  PartitionBucket buckets[kNumBuckets] = {};
  uint64_t total_allocated_slot_bytes = 0;
  uint64_t max_allocated_slot_bytes = 0;
  std::atomic<uint64_t> quarantine_bytes{0};
  std::atomic<uint64_t> quarantine_count{0};
  std::atomic<uint64_t> quarantine_bytes_total{0};
  std::atomic<uint64_t> quarantine_count_total{0};
  // Where the next slot span goes: the unused 16 KiB pages of the newest super page.
  uintptr_t next_partition_page = 0;
  uintptr_t next_partition_page_end = 0;
  uint64_t super_pages = 0;
  std::atomic<int32_t> thread_caches_being_created{0};
};

// Sets up a zeroed partition (reserving the pools on first use). A second call ends the process.
void InitPartition(HeapPartition* partition, const PartitionOptions& options);
// The partition of ordinary allocations, created on first use.
HeapPartition* GetMainPartition();

// Entry n * 8 + j: the bucket of a raw size with n significant bits whose three bits below the
// top one are j (j == 8 stands for the next power of two).
struct BucketIndexTable {
  uint16_t entries[65 * 8 + 1];
};
extern const BucketIndexTable kBucketIndexByBits;

// The bucket index of a raw (requested plus extras) size r > 0: by its bit length and the three
// bits below its top bit, rounded up when any lower bit is set. Without dense buckets, only
// every second bucket is used above 128 bytes.
inline size_t BucketIndexForSize(const HeapPartition* partition, size_t raw_size) {
  size_t n = 64 - static_cast<size_t>(__builtin_clzll(raw_size));
  size_t order_index = 0;
  size_t round_up = 0;
  if (n > 4) {
    order_index = (raw_size >> (n - 4)) & 7;
    round_up = (raw_size & ((size_t{1} << (n - 4)) - 1)) != 0;
  }
  size_t index = kBucketIndexByBits.entries[n * 8 + order_index + round_up];
  if (!partition->dense_buckets && raw_size > 128 && index < 110) index |= 1;
  return index;
}
// Slot sizes of the bucket array, and whether a bucket can be used at all.
uint32_t BucketSlotSize(size_t index);

// Allocation flags passed down to the slow path.
inline constexpr uint32_t kAllocFlagRealloc = 1;
inline constexpr uint32_t kAllocFlagThreadCacheBlock = 2;
inline constexpr uint32_t kAllocFlagAligned = 0x10;

// Returns an object of at least size bytes, 16-byte aligned, or null when memory runs out (or the
// size needs a direct mapping). A size that overflows with the extras ends the process.
void* AllocFromPartition(HeapPartition* partition, size_t size, uint32_t flags,
                         const char* type_name);
// Frees an object of partition; null is ignored. Double frees and foreign addresses end the
// process.
void FreeToPartition(HeapPartition* partition, void* object);

// Checked-pointer references on slots of the guarded pool.
void AcquireSlotReference(uintptr_t address);
void ReleaseSlotReference(uintptr_t address);

// Layout lookups, shared with the later allocator layers and the tests.
inline uintptr_t SuperPageOf(uintptr_t address) { return address & kSuperPageBaseMask; }
inline HeapPartition* PartitionOfSuperPage(uintptr_t super_page) {
  return *reinterpret_cast<HeapPartition**>(super_page + kMetadataOffset);
}
// The span holding an address of a super page of ordinary buckets.
inline SlotSpanMetadata* SpanOfAddress(uintptr_t address) {
  auto* entry = reinterpret_cast<SlotSpanMetadata*>(SuperPageOf(address) + kMetadataOffset +
                                                    ((address >> 14) & 0x7f) *
                                                        sizeof(SlotSpanMetadata));
  return entry - (entry->back_offset & 0x3f);
}
inline uintptr_t SpanStart(const SlotSpanMetadata* span) {
  uintptr_t entry = reinterpret_cast<uintptr_t>(span);
  uintptr_t super_page = SuperPageOf(entry);
  return super_page +
         (entry - super_page - kMetadataOffset) / sizeof(SlotSpanMetadata) * kPartitionPageSize;
}
inline uintptr_t SlotStartInSpan(const SlotSpanMetadata* span, uintptr_t address) {
  uintptr_t start = SpanStart(span);
  const PartitionBucket* bucket = span->bucket;
  return start +
         bucket->slot_size * (((address - start) * bucket->reciprocal) >> kReciprocalShift);
}
inline uintptr_t SlotStartOf(uintptr_t address) {
  return SlotStartInSpan(SpanOfAddress(address), address);
}
std::atomic<uint32_t>* SlotReferenceCountOf(uintptr_t slot_start);
inline uint64_t EncodeFreeListWord(uintptr_t next) { return __builtin_bswap64(next); }
inline uintptr_t DecodeFreeListWord(uint64_t word) { return __builtin_bswap64(word); }

}  // namespace base::allocator

#endif  // BRONTILE_BASE_ALLOCATOR_PARTITION_H_
