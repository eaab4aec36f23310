#include "base/allocator/partition.h"

#include <cstring>

#include "base/allocator/check.h"
#include "base/allocator/page_mapping.h"
#include "base/allocator/reclaim.h"
#include "base/allocator/thread_cache.h"

#include <new>

namespace base::allocator {
namespace {

constexpr size_t kFirstSpanPage = 1;
constexpr size_t kLastSpanPage = kPartitionPagesPerSuperPage - 2;  // the last page is a guard
constexpr size_t kMaxPartitionPagesPerSpan = 63;  // 252 system pages, within bits 0-7
constexpr uint32_t kInvalidBucket = 0xffff;

// Eight buckets per power of two: from 2^o, steps of 2^(o-3). Below 128 bytes only the multiples
// of 16 are buckets (16 to 112); from 128 on, every step is one.
struct BucketTables {
  uint32_t slot_sizes[kNumBuckets];
  // Entry n * 8 + j: the bucket of a size with n significant bits whose three bits below the top
  // one are j (j == 8 is the next power of two).
  uint16_t by_bits[65 * 8 + 1];
};

constexpr BucketTables MakeBucketTables() {
  BucketTables tables{};
  size_t index = 0;
  for (uint32_t size = 16; size < 128; size += 16) tables.slot_sizes[index++] = size;
  for (int order = 7; index < kNumBuckets; ++order) {
    for (uint64_t step = 0; step < 8 && index < kNumBuckets; ++step) {
      tables.slot_sizes[index++] =
          static_cast<uint32_t>((uint64_t{1} << order) + step * (uint64_t{1} << (order - 3)));
    }
  }
  for (size_t n = 0; n <= 64; ++n) {
    for (size_t j = 0; j < 8; ++j) {
      // The smallest size the entry stands for rounded up: 2^(n-1) + j * 2^(n-4).
      uint64_t value;
      if (n <= 4) {
        value = 16;
      } else if (n == 64 && j > 0) {
        value = ~uint64_t{0};
      } else {
        value = (uint64_t{1} << (n - 1)) + j * (uint64_t{1} << (n - 4));
      }
      uint16_t bucket = kInvalidBucket;
      for (size_t b = 0; b < kNumBuckets; ++b) {
        if (tables.slot_sizes[b] >= value) {
          bucket = static_cast<uint16_t>(b);
          break;
        }
      }
      tables.by_bits[n * 8 + j] = bucket;
    }
  }
  tables.by_bits[65 * 8] = kInvalidBucket;
  return tables;
}

constexpr BucketTables kBuckets = MakeBucketTables();

constexpr BucketIndexTable CopyIndexTable() {
  BucketIndexTable table{};
  for (size_t i = 0; i < 65 * 8 + 1; ++i) table.entries[i] = kBuckets.by_bits[i];
  return table;
}
static_assert(kBuckets.slot_sizes[0] == 16 && kBuckets.slot_sizes[7] == 128 &&
              kBuckets.slot_sizes[110] == kMaxBucketedSize);

// The span size of a slot size, in 16 KiB pages: the fewest pages whose unused tail is at most
// 1/64 of the span, else the pages with the smallest tail.
uint32_t PartitionPagesPerSpan(uint32_t slot_size) {
  size_t first = (slot_size + kPartitionPageSize - 1) / kPartitionPageSize;
  size_t best = first;
  size_t best_waste_ratio = ~size_t{0};
  for (size_t pages = first; pages <= kMaxPartitionPagesPerSpan; ++pages) {
    size_t bytes = pages * kPartitionPageSize;
    size_t slots = bytes / slot_size;
    if (slots > kMaxSlotsPerSpan) break;
    size_t waste = bytes - slots * slot_size;
    if (waste * 64 <= bytes) return static_cast<uint32_t>(pages);
    size_t ratio = waste * 1024 / bytes;
    if (ratio < best_waste_ratio) {
      best_waste_ratio = ratio;
      best = pages;
    }
  }
  return static_cast<uint32_t>(best);
}

void InitBucket(PartitionBucket* bucket, uint32_t slot_size) {
  *bucket = PartitionBucket{};
  bucket->slot_size = slot_size;
  if (slot_size > kMaxBucketedSize) return;  // never used
  bucket->pages_word = PartitionPagesPerSpan(slot_size) * (kPartitionPageSize / kSystemPageSize);
  bucket->reciprocal = ((uint64_t{1} << kReciprocalShift) + slot_size - 1) / slot_size;
}

SlotSpanMetadata* MetadataEntry(uintptr_t super_page, size_t page) {
  return reinterpret_cast<SlotSpanMetadata*>(super_page + kMetadataOffset +
                                             page * sizeof(SlotSpanMetadata));
}

size_t SlotsPerSpan(const PartitionBucket* bucket) {
  return bucket->span_bytes() / bucket->slot_size;
}

// Takes the head of a span's free list, checking the next word it holds.
uintptr_t PopFreeSlot(SlotSpanMetadata* span) {
  uintptr_t slot = span->freelist_head;
  uint64_t word = *reinterpret_cast<uint64_t*>(slot);
  uintptr_t next = DecodeFreeListWord(word);
  if (next != 0 && (SuperPageOf(next) != SuperPageOf(slot) || (next & 0x1fc000) == 0)) {
    AllocatorCrashWithValue("corrupted free list, encoded next slot", word);
  }
  span->freelist_head = next;
  span->bits += 1u << kSpanAllocatedShift;
  return slot;
}

// Puts up to a system page's worth of the span's unprovisioned slots (at least one) on its free
// list, in address order.
void ProvisionSlots(SlotSpanMetadata* span) {
  PartitionBucket* bucket = span->bucket;
  size_t total = SlotsPerSpan(bucket);
  size_t unprovisioned = span->unprovisioned();
  size_t batch = kSystemPageSize / bucket->slot_size;
  if (batch == 0) batch = 1;
  if (batch > unprovisioned) batch = unprovisioned;
  uintptr_t first = SpanStart(span) + (total - unprovisioned) * bucket->slot_size;
  uintptr_t next = span->freelist_head;
  for (size_t i = batch; i-- > 0;) {
    uintptr_t slot = first + i * bucket->slot_size;
    *reinterpret_cast<uint64_t*>(slot) = EncodeFreeListWord(next);
    next = slot;
  }
  span->freelist_head = next;
  span->bits -= static_cast<uint32_t>(batch) << kSpanUnprovisionedShift;
}

// A fresh super page for partition, or false when its pool is full or memory runs out.
bool AddSuperPage(HeapPartition* partition) {
  AddressPool* table = GetAddressPoolTable();
  uintptr_t super_page = ReservePoolRange(table, partition->pool, 0, kSuperPageSize);
  if (!super_page) return false;
  // The metadata and slot-reference table become accessible; the guard page stays as it is.
  if (!MapWithCommitRetry(super_page + kMetadataOffset, 2 * kSystemPageSize, kAllocCommit,
                          PageProtection::kReadWrite)) {
    ReleasePoolRange(table, partition->pool, super_page, kSuperPageSize);
    return false;
  }
  __atomic_store_n(SuperPageOffsetEntry(super_page), kNormalBucketsSuperPage, __ATOMIC_RELEASE);
  *reinterpret_cast<HeapPartition**>(super_page + kMetadataOffset) = partition;
  partition->next_partition_page = super_page + kFirstSpanPage * kPartitionPageSize;
  partition->next_partition_page_end = super_page + (kLastSpanPage + 1) * kPartitionPageSize;
  partition->super_pages++;
  return true;
}

// A new span of bucket, with its pages committed and its first slots provisioned.
SlotSpanMetadata* NewSlotSpan(HeapPartition* partition, PartitionBucket* bucket) {
  size_t pages = bucket->span_bytes() / kPartitionPageSize;
  size_t bytes = pages * kPartitionPageSize;
  if (partition->next_partition_page_end - partition->next_partition_page < bytes) {
    if (!AddSuperPage(partition)) return nullptr;
  }
  uintptr_t start = partition->next_partition_page;
  if (!MapWithCommitRetry(start, bytes, kAllocCommit, PageProtection::kReadWrite)) {
    return nullptr;
  }
  partition->next_partition_page += bytes;
  uintptr_t super_page = SuperPageOf(start);
  size_t first_page = (start - super_page) / kPartitionPageSize;
  for (size_t i = 0; i < pages; ++i) {
    SlotSpanMetadata* entry = MetadataEntry(super_page, first_page + i);
    *entry = SlotSpanMetadata{};
    entry->bucket = bucket;
    entry->back_offset = static_cast<uint8_t>(i);
  }
  SlotSpanMetadata* span = MetadataEntry(super_page, first_page);
  span->bits = static_cast<uint32_t>(SlotsPerSpan(bucket)) << kSpanUnprovisionedShift;
  span->next = bucket->active_spans;
  bucket->active_spans = span;
  return span;
}

// The slow path of allocation, under the partition lock: finds a span of the bucket with a free
// or unprovisioned slot (moving full spans off the active list on the way), or makes one.
uintptr_t AllocSlowPath(PartitionBucket* bucket, HeapPartition* partition, uint32_t flags,
                        size_t raw_size, size_t span_alignment, bool* is_already_zeroed) {
  (void)flags;
  (void)raw_size;
  (void)span_alignment;
  *is_already_zeroed = false;
  while (SlotSpanMetadata* span = bucket->active_spans) {
    if (span->freelist_head) return PopFreeSlot(span);
    if (span->unprovisioned()) {
      ProvisionSlots(span);
      return PopFreeSlot(span);
    }
    bucket->active_spans = span->next;
    span->next = nullptr;
    span->bits |= kSpanFullBit;
    bucket->pages_word += 1u << 8;
  }
  SlotSpanMetadata* span = bucket->decommitted_spans;
  if (span) {
    // A span the purge decommitted: its pages come back, all its slots unprovisioned.
    if (!MapWithCommitRetry(SpanStart(span), bucket->span_bytes(), kAllocCommit,
                            PageProtection::kReadWrite)) {
      return 0;
    }
    bucket->decommitted_spans = span->next;
    span->next = bucket->active_spans;
    bucket->active_spans = span;
  } else {
    span = NewSlotSpan(partition, bucket);
    if (!span) return 0;
  }
  ProvisionSlots(span);
  return PopFreeSlot(span);
}

// The slow path of free, under the partition lock: a span that was full goes back on the active
// list. An empty span stays where it is until it is purged.
void FreeSlowPath(SlotSpanMetadata* span) {
  if (span->bits & kSpanFullBit) {
    span->bits &= ~kSpanFullBit;
    span->bucket->pages_word -= 1u << 8;
    span->next = span->bucket->active_spans;
    span->bucket->active_spans = span;
  }
}


// Where a slot lives: its partition, its span and its start. Direct mappings keep their span in
// the metadata of their first super page.
struct SlotLocation {
  HeapPartition* partition;
  SlotSpanMetadata* span;
  uintptr_t slot_start;
  bool direct;
};

DirectMapExtent* ExtentOf(uintptr_t first_super_page) {
  return reinterpret_cast<DirectMapExtent*>(first_super_page + kMetadataOffset);
}
SlotSpanMetadata* DirectMapSpan(uintptr_t first_super_page) {
  return reinterpret_cast<SlotSpanMetadata*>(first_super_page + kDirectMapSpanOffset);
}
uint64_t* DirectMapRawSize(uintptr_t first_super_page) {
  return reinterpret_cast<uint64_t*>(first_super_page + kDirectMapRawSizeOffset);
}
PartitionBucket* DirectMapBucket(uintptr_t first_super_page) {
  return reinterpret_cast<PartitionBucket*>(first_super_page + kDirectMapBucketOffset);
}

// Finds the slot holding address; false when no partition holds the address.
__attribute__((always_inline)) inline bool LocateSlot(uintptr_t address, SlotLocation* out) {
  int pool = PoolOfAddress(address);
  if (pool == kNoPool) return false;
  size_t index = (address - PoolBase(pool)) >> 21;
  if (index >= kMaxSuperPagesInPool) return false;
  uint16_t entry = __atomic_load_n(&SuperPageOffsetTable(pool)[index], __ATOMIC_ACQUIRE);
  if (entry == kNormalBucketsSuperPage) {
    SlotSpanMetadata* span = SpanOfAddress(address);
    if (!span->bucket) return false;  // a page no span uses
    *out = {PartitionOfSuperPage(SuperPageOf(address)), span, SlotStartInSpan(span, address),
            false};
    return true;
  }
  if (entry > index || !IsSuperPageReserved(&GetAddressPoolTable()[pool - 1], index - entry)) {
    return false;
  }
  uintptr_t first = SuperPageOf(address) - size_t{entry} * kSuperPageSize;
  const DirectMapExtent* extent = ExtentOf(first);
  uintptr_t slot = first + extent->slot_offset;
  if (!extent->partition || address < slot || address - slot >= extent->map_size) return false;
  *out = {extent->partition, DirectMapSpan(first), slot, true};
  return true;
}

size_t RoundUpTo(size_t value, size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

void SetOffsetEntries(int pool, uintptr_t first, size_t begin, size_t end, bool clear) {
  uint16_t* table = SuperPageOffsetTable(pool);
  size_t index = (first - PoolBase(pool)) >> 21;
  for (size_t k = begin; k < end; ++k) {
    __atomic_store_n(&table[index + k], clear ? uint16_t{0} : static_cast<uint16_t>(k),
                     __ATOMIC_RELEASE);
  }
}

uint64_t* DirectMapResident(uintptr_t first_super_page) {
  return reinterpret_cast<uint64_t*>(first_super_page + kDirectMapResidentOffset);
}

// Makes [address, address + length) inaccessible, keeping its pages and their contents.
bool ProtectKeepingPages(uintptr_t address, size_t length) {
  return length == 0 || CurrentPageSystem().Allocate(address, length, kAllocCommit, PageProtection::kNone) == address;
}

// Takes the cached mapping whose reservation is the smallest that holds `reservation` bytes and at
// most twice that; false when none does. The caller holds the partition lock.
bool TakeCachedDirectMap(HeapPartition* partition, size_t reservation, DirectMapCacheEntry* out) {
  uint32_t best = kDirectMapCacheEntries;
  for (uint32_t i = 0; i < partition->direct_map_cache_count; ++i) {
    const DirectMapCacheEntry& entry = partition->direct_map_cache[i];
    if (entry.reservation_size < reservation || entry.reservation_size / 2 > reservation) continue;
    if (best == kDirectMapCacheEntries ||
        entry.reservation_size < partition->direct_map_cache[best].reservation_size) {
      best = i;
    }
  }
  if (best == kDirectMapCacheEntries) return false;
  *out = partition->direct_map_cache[best];
  for (uint32_t i = best + 1; i < partition->direct_map_cache_count; ++i) {
    partition->direct_map_cache[i - 1] = partition->direct_map_cache[i];
  }
  partition->direct_map_cache_count--;
  return true;
}

// A direct mapping of one slot of raw_size bytes aligned to alignment (a power of two), in
// whole super pages of the partition's pool: the first one's metadata and slot-reference table,
// the slot, room for the slot to grow by growth_room bytes in place, and at least one
// inaccessible page after it. A mapping of the default alignment may be one freed before, whose
// pages keep old contents: *zeroed says whether the slot is known to be zero. Returns the slot
// start or 0.
uintptr_t AllocDirectMap(HeapPartition* partition, size_t raw_size, size_t alignment, size_t growth_room,
                         bool* zeroed) {
  *zeroed = true;
  if (raw_size > kPoolSize || alignment > kPoolSize / 2 || growth_room > kPoolSize) return 0;
  size_t map_size = RoundUpTo(raw_size, kSystemPageSize);
  size_t lead = alignment > kPartitionPageSize ? alignment : kPartitionPageSize;
  size_t reservation = RoundUpTo(lead + map_size + RoundUpTo(growth_room, kSystemPageSize) + kSystemPageSize,
                                 kSuperPageSize);
  if (reservation > kPoolSize) return 0;
  AddressPool* table = GetAddressPoolTable();
  DirectMapCacheEntry cached{};
  bool reused = false;
  if (lead == kPartitionPageSize) {
    ScopedAllocatorLock hold(partition->lock);
    reused = TakeCachedDirectMap(partition, reservation, &cached);
  }
  uintptr_t first;
  uint64_t resident;
  if (reused) {
    first = cached.first_super_page;
    reservation = cached.reservation_size;
    resident = cached.resident_size;
    *zeroed = false;
  } else {
    first = ReservePoolRange(table, partition->pool, 0, reservation);
    if (!first) return 0;
    resident = 0;
  }
  uintptr_t slot = alignment <= kSuperPageSize ? first + lead
                                               : RoundUpTo(first + kPartitionPageSize, alignment);
  // Kept pages are mostly accessible still: only the former guard page changes, and no page
  // faults back in. A new guard page follows the slot where kept pages go on after it.
  bool committed =
      (reused || MapWithCommitRetry(first + kMetadataOffset, 2 * kSystemPageSize, kAllocCommit,
                                    PageProtection::kReadWrite)) &&
      MapWithCommitRetry(slot, map_size, kAllocCommit, PageProtection::kReadWrite) &&
      (resident <= map_size || ProtectKeepingPages(slot + map_size, kSystemPageSize));
  // A counted slot on a later super page keeps its count in that super page's table.
  if (committed && partition->checked_pointers && SuperPageOf(slot) != first) {
    committed = MapWithCommitRetry(SuperPageOf(slot) + kMetadataOffset, 2 * kSystemPageSize,
                                   kAllocCommit, PageProtection::kReadWrite);
  }
  if (!committed) {
    SetOffsetEntries(partition->pool, first, 0, reservation / kSuperPageSize, true);
    ReleasePoolRange(table, partition->pool, first, reservation);
    return 0;
  }
  *ExtentOf(first) = {partition, reservation, slot - first, map_size};
  PartitionBucket* bucket = DirectMapBucket(first);
  *bucket = PartitionBucket{};
  bucket->slot_size = map_size > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(map_size);
  SlotSpanMetadata* span = DirectMapSpan(first);
  *span = SlotSpanMetadata{};
  span->bucket = bucket;
  span->bits = (1u << kSpanAllocatedShift) | kSpanRawSizeBit;
  *DirectMapRawSize(first) = raw_size;
  *DirectMapResident(first) = resident > map_size ? resident : map_size;
  SetOffsetEntries(partition->pool, first, 0, reservation / kSuperPageSize, false);
  ScopedAllocatorLock hold(partition->lock);
  partition->total_allocated_slot_bytes += map_size;
  if (partition->total_allocated_slot_bytes > partition->max_allocated_slot_bytes) {
    partition->max_allocated_slot_bytes = partition->total_allocated_slot_bytes;
  }
  partition->direct_mapped_bytes += map_size;
  partition->direct_maps++;
  return slot;
}

void ReleaseCachedDirectMap(HeapPartition* partition, const DirectMapCacheEntry& entry) {
  SetOffsetEntries(partition->pool, entry.first_super_page, 0, entry.reservation_size / kSuperPageSize, true);
  ReleasePoolRange(GetAddressPoolTable(), partition->pool, entry.first_super_page, entry.reservation_size);
}

// A freed mapping of the default alignment and few enough resident bytes stays reserved and
// committed in the partition's cache (no partition owns it: its addresses are freed no more);
// others go back to the pool.
void FreeDirectMap(HeapPartition* partition, uintptr_t slot_start) {
  uintptr_t first = DirectMapFirstSuperPage(slot_start);
  DirectMapExtent extent = *ExtentOf(first);
  const uint64_t resident = *DirectMapResident(first);
  ExtentOf(first)->partition = nullptr;
  const bool keep = extent.slot_offset == kPartitionPageSize && resident <= kDirectMapCacheMaxResident;
  DirectMapCacheEntry evicted{};
  bool evict = false;
  {
    ScopedAllocatorLock hold(partition->lock);
    partition->total_allocated_slot_bytes -= extent.map_size;
    partition->direct_mapped_bytes -= extent.map_size;
    partition->direct_maps--;
    if (keep) {
      if (partition->direct_map_cache_count == kDirectMapCacheEntries) {
        evicted = partition->direct_map_cache[0];
        evict = true;
        for (uint32_t i = 1; i < kDirectMapCacheEntries; ++i) {
          partition->direct_map_cache[i - 1] = partition->direct_map_cache[i];
        }
        partition->direct_map_cache_count--;
      }
      partition->direct_map_cache[partition->direct_map_cache_count++] = {first, extent.reservation_size, resident};
    }
  }
  if (evict) ReleaseCachedDirectMap(partition, evicted);
  if (keep) return;
  SetOffsetEntries(partition->pool, first, 0, extent.reservation_size / kSuperPageSize, true);
  ReleasePoolRange(GetAddressPoolTable(), partition->pool, first, extent.reservation_size);
}

// Resizes a direct mapping in place to new_raw bytes (under the partition lock): makes its tail
// accessible (kept pages need no faulting in, a guard page follows) or decommits it, taking the following super pages
// of the pool when they are free.
bool TryResizeDirectMap(HeapPartition* partition, uintptr_t slot_start, size_t new_raw) {
  if (new_raw <= kMaxBucketedSize || new_raw > kPoolSize) return false;
  uintptr_t first = DirectMapFirstSuperPage(slot_start);
  DirectMapExtent* extent = ExtentOf(first);
  size_t new_map = RoundUpTo(new_raw, kSystemPageSize);
  size_t needed = extent->slot_offset + new_map + kSystemPageSize;
  if (needed > extent->reservation_size) {
    size_t extra = RoundUpTo(needed - extent->reservation_size, kSuperPageSize);
    if (extent->reservation_size + extra > kPoolSize) return false;
    AddressPool* pool = &GetAddressPoolTable()[partition->pool - 1];
    if (!TryReservePoolRangeAt(pool, first + extent->reservation_size, extra)) return false;
    size_t old_pages = extent->reservation_size / kSuperPageSize;
    extent->reservation_size += extra;
    SetOffsetEntries(partition->pool, first, old_pages, extent->reservation_size / kSuperPageSize,
                     false);
  }
  size_t old_map = extent->map_size;
  uint64_t* resident = DirectMapResident(first);
  if (new_map > old_map) {
    if (!MapWithCommitRetry(slot_start + old_map, new_map - old_map, kAllocCommit,
                            PageProtection::kReadWrite)) {
      return false;
    }
    if (*resident < new_map) *resident = new_map;
    if (*resident > new_map && !ProtectKeepingPages(slot_start + new_map, kSystemPageSize)) return false;
    partition->total_allocated_slot_bytes += new_map - old_map;
    partition->direct_mapped_bytes += new_map - old_map;
    if (partition->total_allocated_slot_bytes > partition->max_allocated_slot_bytes) {
      partition->max_allocated_slot_bytes = partition->total_allocated_slot_bytes;
    }
  } else if (new_map < old_map) {
    DecommitPageRange(slot_start + new_map, *resident - new_map);
    *resident = new_map;
    partition->total_allocated_slot_bytes -= old_map - new_map;
    partition->direct_mapped_bytes -= old_map - new_map;
  }
  extent->map_size = new_map;
  DirectMapBucket(first)->slot_size =
      new_map > 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(new_map);
  *DirectMapRawSize(first) = new_raw;
  return true;
}

size_t SlotBytes(const SlotLocation& location) {
  return location.direct ? ExtentOf(DirectMapFirstSuperPage(location.slot_start))->map_size
                         : location.span->bucket->slot_size;
}

// Puts a slot back on its span's list; the caller holds the partition lock.
inline void FreeSlotLocked(HeapPartition* partition, SlotSpanMetadata* span, uintptr_t slot_start) {
  PartitionBucket* bucket = span->bucket;
  partition->total_allocated_slot_bytes -= bucket->slot_size;
  if (slot_start == span->freelist_head) {
    AllocatorCrashWithValue("double free of slot", slot_start);
  }
  *reinterpret_cast<uint64_t*>(slot_start) = EncodeFreeListWord(span->freelist_head);
  span->freelist_head = slot_start;
  span->bits &= ~kSpanSortedBit;
  uint32_t allocated = span->allocated();
  if (allocated == 0) AllocatorCrashWithValue("free into a span with no allocated slot", slot_start);
  span->bits -= 1u << kSpanAllocatedShift;
  if ((span->bits & kSpanFullBit) || allocated == 1) FreeSlowPath(span);
}

// Steps of a free after the checked-pointer quarantine: the slot goes back on its span's list,
// or the direct mapping back to the pool.
inline void FreeSlot(HeapPartition* partition, const SlotLocation& location) {
  if (location.direct) {
    FreeDirectMap(partition, location.slot_start);
    return;
  }
  *reinterpret_cast<uint64_t*>(location.slot_start) = 0;
  ScopedAllocatorLock hold(partition->lock);
  FreeSlotLocked(partition, location.span, location.slot_start);
}

constinit AllocationHooks g_hooks = {};
std::atomic<bool> g_hooks_enabled{false};

inline bool HooksEnabled() { return g_hooks_enabled.load(std::memory_order_relaxed); }

// The steps every allocation ends with: the slot's reference count, the zero fill, the observer.
inline void* FinishAllocation(HeapPartition* partition, uintptr_t slot, size_t size,
                              uint32_t flags, const char* type_name, bool zeroed) {
  if (partition->checked_pointers) {
    SlotReferenceCountOf(slot)->store(kSlotOwnedBit, std::memory_order_release);
  }
  void* object = reinterpret_cast<void*>(slot + partition->extras_offset);
  if ((flags & kAllocFlagZeroFill) && !zeroed) memset(object, 0, size);
  if (__builtin_expect(HooksEnabled(), 0) && g_hooks.alloc_observer) {
    g_hooks.alloc_observer(object, size, type_name);
  }
  return object;
}

// Allocation from a bucket: the active span's free list, else the slow path.
inline uintptr_t AllocFromBucket(HeapPartition* partition, PartitionBucket* bucket, uint32_t flags,
                                 size_t raw_size, bool* zeroed) {
  uintptr_t slot;
  *zeroed = false;
  partition->lock.Acquire();
  SlotSpanMetadata* span = bucket->active_spans;
  if (__builtin_expect(span != nullptr && span->freelist_head != 0, 1)) {
    slot = PopFreeSlot(span);
  } else {
    slot = AllocSlowPath(bucket, partition, flags, raw_size, kPartitionPageSize, zeroed);
    if (!slot) {
      partition->lock.Release();
      return 0;
    }
  }
  partition->total_allocated_slot_bytes += bucket->slot_size;
  if (partition->total_allocated_slot_bytes > partition->max_allocated_slot_bytes) {
    partition->max_allocated_slot_bytes = partition->total_allocated_slot_bytes;
  }
  partition->lock.Release();
  return slot;
}

bool TryAllocOverride(void** out, uint32_t flags, size_t size, const char* type_name) {
  return HooksEnabled() && g_hooks.alloc_override &&
         g_hooks.alloc_override(out, flags, size, type_name);
}

}  // namespace

void SetAllocationHooks(const AllocationHooks* hooks) {
  g_hooks_enabled.store(false, std::memory_order_relaxed);
  g_hooks = hooks ? *hooks : AllocationHooks{};
  if (hooks) g_hooks_enabled.store(true, std::memory_order_release);
}

uintptr_t DirectMapFirstSuperPage(uintptr_t address) {
  uint16_t entry = __atomic_load_n(SuperPageOffsetEntry(address), __ATOMIC_ACQUIRE);
  return SuperPageOf(address) - size_t{entry} * kSuperPageSize;
}

alignas(64) constinit const BucketIndexTable kBucketIndexByBits = CopyIndexTable();

uint32_t BucketSlotSize(size_t index) {
  return index < kNumBuckets ? kBuckets.slot_sizes[index] : 0;
}

void InitPartition(HeapPartition* partition, const PartitionOptions& options) {
  ALLOC_CHECK(!partition->initialized, "partition initialised twice");
  ReservePools();
  partition->checked_pointers = options.checked_pointers != 0;
  partition->dense_buckets = options.dense_buckets != 0;
  partition->aligned_alloc = options.aligned_alloc != 0;
  partition->thread_cache_wanted = options.thread_cache != 0;
  partition->scan_quarantine = options.scan_quarantine != 0;
  partition->setting_c = options.setting_c;
  partition->setting_f = options.setting_f;
  partition->scan_mode = 0;  // the quarantine stays inert until pointers are scanned
  partition->uses_thread_cache = 0;
  partition->pool = options.checked_pointers ? kGuardedPool : kGeneralPool;
  // A counted slot keeps the count of the slot after it in its last four bytes.
  partition->extras_size = options.checked_pointers ? sizeof(uint32_t) : 0;
  partition->extras_offset = 0;
  for (size_t i = 0; i < kNumBuckets; ++i) InitBucket(&partition->buckets[i], kBuckets.slot_sizes[i]);
  partition->initialized = 1;
}

void InitPartitionWithOptions(HeapPartition* partition, const PartitionOptions& options) {
  ALLOC_CHECK(options.reserved == 0, "partition options: the second byte must be 0");
  InitPartition(partition, options);
  RegisterForReclaim(GetReclaimRegistry(), partition);
}

void ConstructPartition(HeapPartition* partition) {
  memset(static_cast<void*>(partition), 0, sizeof(HeapPartition));
  new (partition) HeapPartition();
  partition->default_purge_flags = 3;
  partition->min_alignment = 16;
}

void ConstructPartition(HeapPartition* partition, const PartitionOptions& options) {
  ConstructPartition(partition);
  InitPartitionWithOptions(partition, options);
}

std::atomic<uint32_t>* SlotReferenceCountOf(uintptr_t slot_start) {
  if ((slot_start & (kSystemPageSize - 1)) == 0) {
    return reinterpret_cast<std::atomic<uint32_t>*>(SuperPageOf(slot_start) +
                                                    kSlotReferenceTableOffset +
                                                    8 * ((slot_start >> 12) & 0x1ff));
  }
  return reinterpret_cast<std::atomic<uint32_t>*>(slot_start - sizeof(uint32_t));
}

void* AllocFromPartition(HeapPartition* partition, size_t size, uint32_t flags,
                         const char* type_name) {
  size_t raw_size;
  if (__builtin_add_overflow(size, partition->extras_size, &raw_size)) {
    AllocatorCrashWithValue("allocation size overflows:", size);
  }
  if (size == 0) raw_size += 1;
  bool zeroed;
  uintptr_t slot;
  if (__builtin_expect(raw_size <= kMaxBucketedSize, 1)) {
    size_t index = BucketIndexForSize(partition, raw_size);
    if (partition->uses_thread_cache &&
        index <= g_largest_cached_bucket.load(std::memory_order_relaxed) &&
        !(flags & kAllocFlagThreadCacheBlock)) {
      slot = ThreadCacheAllocInline(partition, index, partition->extras_size);
      if (__builtin_expect(slot != 0, 1)) {
        return FinishAllocation(partition, slot, size, flags, type_name, false);
      }
    }
    slot = AllocFromBucket(partition, &partition->buckets[index], flags, raw_size, &zeroed);
  } else {
    slot = AllocDirectMap(partition, raw_size, kPartitionPageSize, 0, &zeroed);
  }
  if (!slot) return nullptr;
  return FinishAllocation(partition, slot, size, flags, type_name, zeroed);
}

void* AllocAlignedFromPartition(HeapPartition* partition, size_t alignment, size_t size,
                                uint32_t flags) {
  ALLOC_CHECK(alignment && (alignment & (alignment - 1)) == 0, "alignment is no power of two");
  if (alignment <= partition->min_alignment) {
    return AllocFromPartition(partition, size, flags | kAllocFlagAligned, nullptr);
  }
  size_t raw_size;
  if (size > kPoolSize) return nullptr;
  raw_size = size + partition->extras_size + (size == 0 ? 1 : 0);
  bool zeroed = true;
  uintptr_t slot;
  if (alignment <= kPartitionPageSize) {
    // A power-of-two slot is aligned to its size within a span (spans start on 16 KiB).
    raw_size = raw_size < alignment ? alignment : size_t{1} << (64 - __builtin_clzll(raw_size - 1));
    if (raw_size <= kMaxBucketedSize) {
      PartitionBucket* bucket = &partition->buckets[BucketIndexForSize(partition, raw_size)];
      slot = AllocFromBucket(partition, bucket, flags | kAllocFlagAligned, raw_size, &zeroed);
    } else {
      slot = AllocDirectMap(partition, raw_size, alignment, 0, &zeroed);
    }
  } else {
    slot = AllocDirectMap(partition, raw_size, alignment, 0, &zeroed);
  }
  if (!slot) return nullptr;
  return FinishAllocation(partition, slot, size, flags | kAllocFlagAligned, nullptr, zeroed);
}

namespace {

// A free once the slot is located: the checks, the checked-pointer quarantine, then the thread
// cache or the span's list.
__attribute__((always_inline)) inline void FreeLocated(HeapPartition* partition,
                                                      const SlotLocation& location,
                                                      uintptr_t slot_start) {
  if (location.slot_start != slot_start) {
    AllocatorCrashWithValue("free of an address that is no object start", slot_start);
  }
  if (partition->checked_pointers) {
    size_t slot_size = SlotBytes(location);
    std::atomic<uint32_t>* count = SlotReferenceCountOf(slot_start);
    uint32_t old = count->load(std::memory_order_relaxed);
    if ((old & ~kSlotCountIgnoredBit) != kSlotOwnedBit) {
      // Checked pointers still point here: what they read from now on is plainly dead.
      memset(reinterpret_cast<void*>(slot_start + partition->extras_offset), kQuarantineFillByte, slot_size - partition->extras_size);
    }
    uint32_t desired;
    do {
      if (!(old & kSlotOwnedBit)) AllocatorCrashWithValue("double free of slot", slot_start);
      desired = old & ~kSlotOwnedBit;
    } while (!count->compare_exchange_weak(old, desired, std::memory_order_acq_rel,
                                           std::memory_order_relaxed));
    if (old & kSlotReferenceMask) {
      partition->quarantine_bytes.fetch_add(slot_size, std::memory_order_relaxed);
      partition->quarantine_count.fetch_add(1, std::memory_order_relaxed);
      partition->quarantine_bytes_total.fetch_add(slot_size, std::memory_order_relaxed);
      partition->quarantine_count_total.fetch_add(1, std::memory_order_relaxed);
      return;
    }
  }
  if (partition->uses_thread_cache && !location.direct) {
    size_t index = static_cast<size_t>(location.span->bucket - partition->buckets);
    if (index <= g_largest_cached_bucket.load(std::memory_order_relaxed) &&
        ThreadCacheFreeInline(partition, index, slot_start, partition->extras_size)) {
      return;
    }
  }
  FreeSlot(partition, location);
}

}  // namespace

void FreeToPartition(HeapPartition* partition, void* object) {
  if (!object) return;
  uintptr_t slot_start = reinterpret_cast<uintptr_t>(object) - partition->extras_offset;
  SlotLocation location;
  if (!LocateSlot(slot_start, &location)) {
    AllocatorCrashWithValue("free of an address the allocator does not own", slot_start);
  }
  if (location.partition != partition) {
    AllocatorCrashWithValue("free through a partition that does not own the object", slot_start);
  }
  FreeLocated(partition, location, slot_start);
}

HeapPartition* PartitionOfObject(const void* object) {
  SlotLocation location;
  if (!object || !LocateSlot(reinterpret_cast<uintptr_t>(object), &location)) return nullptr;
  return location.partition;
}

void FreeObject(void* object) {
  if (!object) return;
  uintptr_t address = reinterpret_cast<uintptr_t>(object);
  SlotLocation location;
  if (!LocateSlot(address, &location)) {
    AllocatorCrashWithValue("free of an address the allocator does not own", address);
  }
  HeapPartition* partition = location.partition;
  uintptr_t slot_start = address - partition->extras_offset;
  if (partition->extras_offset != 0 && !LocateSlot(slot_start, &location)) {
    AllocatorCrashWithValue("free of an address the allocator does not own", slot_start);
  }
  FreeLocated(partition, location, slot_start);
}

size_t AllocSlotsForCache(HeapPartition* partition, size_t bucket_index, uintptr_t* slots,
                          size_t count) {
  PartitionBucket* bucket = &partition->buckets[bucket_index];
  ScopedAllocatorLock hold(partition->lock);
  size_t n = 0;
  for (; n < count; ++n) {
    SlotSpanMetadata* span = bucket->active_spans;
    if (span && span->freelist_head) {
      slots[n] = PopFreeSlot(span);
      continue;
    }
    bool zeroed;
    slots[n] = AllocSlowPath(bucket, partition, 0, bucket->slot_size, kPartitionPageSize, &zeroed);
    if (!slots[n]) break;
  }
  partition->total_allocated_slot_bytes += uint64_t{n} * bucket->slot_size;
  if (partition->total_allocated_slot_bytes > partition->max_allocated_slot_bytes) {
    partition->max_allocated_slot_bytes = partition->total_allocated_slot_bytes;
  }
  return n;
}

void FreeSlotsFromCache(HeapPartition* partition, uintptr_t head, size_t count) {
  ScopedAllocatorLock hold(partition->lock);
  for (; head && count > 0; --count) {
    uintptr_t next = DecodeFreeListWord(*reinterpret_cast<uint64_t*>(head));
    FreeSlotLocked(partition, SpanOfAddress(head), head);
    head = next;
  }
}

size_t UsableSizeOf(const void* object) {
  SlotLocation location;
  if (!object || !LocateSlot(reinterpret_cast<uintptr_t>(object), &location)) return 0;
  size_t bytes = location.direct ? *DirectMapRawSize(DirectMapFirstSuperPage(location.slot_start))
                                 : location.span->bucket->slot_size;
  return bytes - location.partition->extras_size -
         (reinterpret_cast<uintptr_t>(object) - location.slot_start);
}

void* ReallocInPartition(HeapPartition* partition, void* object, size_t new_size,
                         const char* type_name) {
  if (!object) {
    void* result;
    if (TryAllocOverride(&result, kAllocFlagRealloc, new_size, type_name)) {
      if (result && g_hooks.alloc_observer) g_hooks.alloc_observer(result, new_size, type_name);
      return result;
    }
    return AllocFromPartition(partition, new_size, kAllocFlagRealloc, type_name);
  }
  if (new_size == 0) {
    FreeObject(object);
    return nullptr;
  }
  if (new_size > kMaxReallocSize) return nullptr;
  if (__builtin_expect(HooksEnabled(), 0) && g_hooks.realloc_override) {
    void* result;
    if (g_hooks.realloc_override(&result, object, new_size, type_name)) return result;
  }
  uintptr_t address = reinterpret_cast<uintptr_t>(object);
  SlotLocation location;
  if (!LocateSlot(address, &location) ||
      address != location.slot_start + location.partition->extras_offset) {
    AllocatorCrashWithValue("reallocation of an address that is no object start", address);
  }
  HeapPartition* owner = location.partition;
  size_t new_raw = new_size + owner->extras_size;
  size_t old_usable;
  bool resized = false;
  owner->lock.Acquire();
  if (location.direct) {
    old_usable = *DirectMapRawSize(DirectMapFirstSuperPage(location.slot_start)) -
                 owner->extras_size;
    resized = TryResizeDirectMap(owner, location.slot_start, new_raw);
    owner->lock.Release();
  } else {
    uint32_t slot_size = location.span->bucket->slot_size;
    old_usable = slot_size - owner->extras_size;
    owner->lock.Release();
    // Within the slot while the new size still uses at least half of it.
    resized = new_raw <= slot_size && (new_raw * 2 >= slot_size || slot_size <= kMinSlotSize);
  }
  if (resized) {
    if (HooksEnabled() && g_hooks.realloc_observer) {
      g_hooks.realloc_observer(object, object, new_size, type_name);
    }
    return object;
  }
  void* moved;
  if (new_raw > kMaxBucketedSize && new_size > old_usable) {
    // Growing into a direct mapping: with room to go on growing in place.
    size_t room = new_raw * 3 < kDirectMapMaxGrowthRoom ? new_raw * 3 : kDirectMapMaxGrowthRoom;
    bool zeroed;
    uintptr_t slot = AllocDirectMap(partition, new_raw, kPartitionPageSize, room, &zeroed);
    moved = slot ? FinishAllocation(partition, slot, new_size, kAllocFlagRealloc, type_name, zeroed) : nullptr;
  } else {
    moved = AllocFromPartition(partition, new_size, kAllocFlagRealloc, type_name);
  }
  if (!moved) return nullptr;
  memcpy(moved, object, old_usable < new_size ? old_usable : new_size);
  FreeObject(object);
  if (HooksEnabled() && g_hooks.realloc_observer) {
    g_hooks.realloc_observer(object, moved, new_size, type_name);
  }
  return moved;
}

void ReleaseDirectMapCache(HeapPartition* partition) {
  DirectMapCacheEntry entries[kDirectMapCacheEntries];
  uint32_t count;
  {
    ScopedAllocatorLock hold(partition->lock);
    count = partition->direct_map_cache_count;
    for (uint32_t i = 0; i < count; ++i) entries[i] = partition->direct_map_cache[i];
    partition->direct_map_cache_count = 0;
  }
  for (uint32_t i = 0; i < count; ++i) ReleaseCachedDirectMap(partition, entries[i]);
}

void DiscardDirectMapCache(HeapPartition* partition) {
  ScopedAllocatorLock hold(partition->lock);
  for (uint32_t i = 0; i < partition->direct_map_cache_count; ++i) {
    const DirectMapCacheEntry& entry = partition->direct_map_cache[i];
    DiscardPageRange(entry.first_super_page + kPartitionPageSize, entry.resident_size);
  }
}

void SortSpanFreeLists(SlotSpanMetadata* spans) {
  for (SlotSpanMetadata* span = spans; span; span = span->next) {
    if (span->allocated() == 0 || (span->bits & kSpanSortedBit) || !span->freelist_head) continue;
    PartitionBucket* bucket = span->bucket;
    uintptr_t start = SpanStart(span);
    // One bit per slot of the span, then the list rebuilt in address order.
    uint64_t free_bits[(kMaxSlotsPerSpan + 64) / 64] = {};
    for (uintptr_t slot = span->freelist_head; slot;
         slot = DecodeFreeListWord(*reinterpret_cast<uint64_t*>(slot))) {
      size_t index = ((slot - start) * bucket->reciprocal) >> kReciprocalShift;
      free_bits[index / 64] |= uint64_t{1} << (index % 64);
    }
    uintptr_t head = 0;
    for (size_t word = sizeof(free_bits) / sizeof(free_bits[0]); word-- > 0;) {
      for (uint64_t bits = free_bits[word]; bits;) {
        int top = 63 - __builtin_clzll(bits);
        bits &= ~(uint64_t{1} << top);
        uintptr_t slot = start + (word * 64 + top) * bucket->slot_size;
        *reinterpret_cast<uint64_t*>(slot) = EncodeFreeListWord(head);
        head = slot;
      }
    }
    span->freelist_head = head;
    span->bits |= kSpanSortedBit;
  }
}

void SortPartitionFreeLists(HeapPartition* partition) {
  ScopedAllocatorLock hold(partition->lock);
  for (PartitionBucket& bucket : partition->buckets) SortSpanFreeLists(bucket.active_spans);
}

namespace {

// The slot of an address in the guarded pool, with the checks a checked pointer relies on.
SlotLocation GuardedSlot(uintptr_t address) {
  SlotLocation location;
  if (!IsInGuardedPool(address) || !LocateSlot(address, &location)) {
    AllocatorCrashWithValue("slot reference to an address outside the guarded pool's buckets",
                            address);
  }
  return location;
}

}  // namespace

void AcquireSlotReference(uintptr_t address) {
  uintptr_t slot_start = GuardedSlot(address).slot_start;
  uint32_t old = SlotReferenceCountOf(slot_start)->fetch_add(kSlotReferenceOne,
                                                              std::memory_order_relaxed);
  if ((old & kSlotReferenceMask) == kSlotReferenceMask) {
    AllocatorCrashWithValue("slot reference count overflows", slot_start);
  }
}

void ReleaseSlotReference(uintptr_t address) {
  SlotLocation location = GuardedSlot(address);
  uintptr_t slot_start = location.slot_start;
  uint32_t old = SlotReferenceCountOf(slot_start)->fetch_sub(kSlotReferenceOne,
                                                              std::memory_order_acq_rel);
  if ((old & kSlotReferenceMask) == 0) {
    AllocatorCrashWithValue("slot reference released more often than taken", slot_start);
  }
  if ((old & ~kSlotCountIgnoredBit) != kSlotReferenceOne) return;
  // The owner freed the slot already and this was the last reference: finish the free.
  HeapPartition* partition = location.partition;
  size_t slot_size = SlotBytes(location);
  partition->quarantine_bytes.fetch_sub(slot_size, std::memory_order_relaxed);
  partition->quarantine_count.fetch_sub(1, std::memory_order_relaxed);
  FreeSlot(partition, location);
}

}  // namespace base::allocator
