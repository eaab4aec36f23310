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
// Requests (with the extras) above this size get a direct mapping of their own.
inline constexpr size_t kMaxBucketedSize = 960 * 1024;
// The largest size a reallocation accepts (2 GiB - 2 MiB).
inline constexpr size_t kMaxReallocSize = 0x7fe00000;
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

// The options record a partition is initialised from (24 bytes, fields at fixed offsets).
struct PartitionOptions {
  uint8_t aligned_alloc = 1;     // 0: the partition serves aligned allocations
  uint8_t reserved = 0;          // 1: must be 0
  uint8_t thread_cache = 0;      // 2: wants per-thread caches (kept for when they exist)
  uint8_t checked_pointers = 0;  // 3: slots carry reference counts; super pages from the guarded pool
  uint8_t dense_buckets = 0;     // 4: every bucket above 128 bytes is used, not every second one
  uint64_t setting_f = 0;        // 8: stored, read by nothing yet
  uint8_t scan_quarantine = 0;   // 16: quarantine for the pointer scanner (inert until it exists)
  uint32_t setting_c = 0;        // 20: stored, read by nothing yet
};
static_assert(sizeof(PartitionOptions) == 24 && offsetof(PartitionOptions, setting_f) == 8 &&
              offsetof(PartitionOptions, scan_quarantine) == 16 &&
              offsetof(PartitionOptions, setting_c) == 20);

// A freed direct mapping kept for reuse: its reservation, still reserved in the pool, with the
// first resident_size bytes from the slot start (kPartitionPageSize in) still committed.
struct DirectMapCacheEntry {
  uintptr_t first_super_page;
  uint64_t reservation_size;
  uint64_t resident_size;
};
// Freed direct mappings of at most kDirectMapCacheMaxResident resident bytes are kept, up to
// kDirectMapCacheEntries per partition (the oldest goes back first), until the reclaim pass.
inline constexpr size_t kDirectMapCacheEntries = 4;
inline constexpr size_t kDirectMapCacheMaxResident = size_t{4} << 20;
// A reallocation that moves an object into a direct mapping reserves room for it to grow in
// place to four times its size, by at most this much.
inline constexpr size_t kDirectMapMaxGrowthRoom = size_t{32} << 20;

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
  uint64_t direct_mapped_bytes = 0;  // committed bytes of the live direct mappings
  uint64_t direct_maps = 0;
  // Freed direct mappings kept for reuse, oldest first (under the lock).
  DirectMapCacheEntry direct_map_cache[kDirectMapCacheEntries] = {};
  uint32_t direct_map_cache_count = 0;
  std::atomic<int32_t> thread_caches_being_created{0};
  // Defaults set when the partition is constructed: the purge flags of a normal reclaim and the
  // alignment every object has.
  uint8_t default_purge_flags = 3;
  uint8_t min_alignment = 16;
  uint8_t aligned_alloc = 0;
  uint8_t thread_cache_wanted = 0;
  uint8_t scan_quarantine = 0;
  uint8_t registered = 0;  // in the reclaim registry
  uint32_t setting_c = 0;
  uint64_t setting_f = 0;
  HeapPartition* next_registered = nullptr;
};

// Sets up a zeroed partition (reserving the pools on first use). A second call ends the process.
void InitPartition(HeapPartition* partition, const PartitionOptions& options);
// InitPartition after checking the record (its second byte must be 0), then registers the
// partition for reclaiming.
void InitPartitionWithOptions(HeapPartition* partition, const PartitionOptions& options);
// Constructs a zeroed partition with its defaults in place; the second form also initialises it.
void ConstructPartition(HeapPartition* partition);
void ConstructPartition(HeapPartition* partition, const PartitionOptions& options);
// The partition of ordinary allocations, created on first use (see entry_points.h).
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

// Not passed to the slow path: the object is returned zero-filled.
inline constexpr uint32_t kAllocFlagZeroFill = 0x100;

// Returns an object of at least size bytes, 16-byte aligned, or null when memory runs out. Sizes
// above the largest bucket get a direct mapping. A size that overflows with the extras ends the
// process.
void* AllocFromPartition(HeapPartition* partition, size_t size, uint32_t flags,
                         const char* type_name);
// An object aligned to alignment (a power of two, any size up to the pool's): buckets of
// power-of-two slots up to 16 KiB, direct mappings above. Null when memory runs out or the
// request cannot be met.
void* AllocAlignedFromPartition(HeapPartition* partition, size_t alignment, size_t size,
                                uint32_t flags);
// Frees an object of partition; null is ignored. Double frees and foreign addresses end the
// process.
void FreeToPartition(HeapPartition* partition, void* object);
// Frees an object of whatever partition owns it; null is ignored.
void FreeObject(void* object);
// The partition owning object, or null for an address no partition handed out.
HeapPartition* PartitionOfObject(const void* object);
// The bytes the caller may use at object (the raw size minus the extras for a direct mapping,
// else the slot size minus the extras).
size_t UsableSizeOf(const void* object);

// Reallocation: null object allocates; size 0 frees and returns null; sizes above
// kMaxReallocSize return null and leave the object alone; otherwise the object is resized in
// place (within its slot or its direct mapping) or moved.
void* ReallocInPartition(HeapPartition* partition, void* object, size_t new_size,
                         const char* type_name);

// Sorts the free list of every span of the list that has allocated slots, into address order.
// The caller holds the partition lock.
void SortSpanFreeLists(SlotSpanMetadata* spans);
// SortSpanFreeLists on every active span list of partition, under its lock.
void SortPartitionFreeLists(HeapPartition* partition);

// Allocation hooks; null members are not called. The override hooks may serve a call themselves
// (returning true with the result in *out).
struct AllocationHooks {
  bool (*alloc_override)(void** out, uint32_t flags, size_t size, const char* type_name);
  bool (*realloc_override)(void** out, void* object, size_t new_size, const char* type_name);
  void (*alloc_observer)(void* object, size_t size, const char* type_name);
  void (*realloc_observer)(void* old_object, void* new_object, size_t new_size,
                           const char* type_name);
};
// Installs hooks (null: none). One flag test on the allocation paths when none are installed.
void SetAllocationHooks(const AllocationHooks* hooks);

// Direct mappings: the first super page's metadata holds, in entry 0, the extent record.
struct DirectMapExtent {
  HeapPartition* partition;
  uint64_t reservation_size;  // whole super pages, from the first super page
  uint64_t slot_offset;       // from the first super page to the slot start
  uint64_t map_size;          // committed bytes from the slot start
};
// Entry 1 is the slot span, entry 2's first word the raw size and its second the resident bytes
// from the slot start (at least map_size: kept pages past the slot's guard page, committed for
// growth or reuse), then the bucket.
inline constexpr uintptr_t kDirectMapSpanOffset = kMetadataOffset + 32;
inline constexpr uintptr_t kDirectMapRawSizeOffset = kMetadataOffset + 64;
inline constexpr uintptr_t kDirectMapResidentOffset = kMetadataOffset + 72;
inline constexpr uintptr_t kDirectMapBucketOffset = kMetadataOffset + 96;
// The first super page of the direct mapping holding address (an address of a pool whose super
// page is not one of ordinary buckets).
uintptr_t DirectMapFirstSuperPage(uintptr_t address);

// The reclaim pass over the direct-map cache: releases every kept mapping to the pool, or only
// lets the system take their pages (they stay reserved for reuse).
void ReleaseDirectMapCache(HeapPartition* partition);
void DiscardDirectMapCache(HeapPartition* partition);

// For the thread caches: takes up to count slots of a bucket under one lock (returns how many),
// and gives back count slots of an encoded free list (as spans hold them) under one lock.
size_t AllocSlotsForCache(HeapPartition* partition, size_t bucket_index, uintptr_t* slots,
                          size_t count);
void FreeSlotsFromCache(HeapPartition* partition, uintptr_t head, size_t count);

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
