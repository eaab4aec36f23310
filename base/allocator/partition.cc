#include "base/allocator/partition.h"

#include <cstring>

#include "base/allocator/check.h"
#include "base/allocator/page_mapping.h"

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
  *SuperPageOffsetEntry(super_page) = kNormalBucketsSuperPage;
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
  SlotSpanMetadata* span = NewSlotSpan(partition, bucket);
  if (!span) return 0;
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

HeapPartition* PartitionOfSlot(uintptr_t slot_start) {
  return PartitionOfSuperPage(SuperPageOf(slot_start));
}

// Steps of a free after the checked-pointer quarantine: the slot goes back on its span's list.
inline void FreeSlot(HeapPartition* partition, uintptr_t slot_start, SlotSpanMetadata* span) {
  PartitionBucket* bucket = span->bucket;
  *reinterpret_cast<uint64_t*>(slot_start) = 0;
  ScopedAllocatorLock hold(partition->lock);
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

constinit HeapPartition g_main_partition;
std::atomic<bool> g_main_partition_ready{false};
constinit AllocatorLock g_main_partition_lock;

}  // namespace

alignas(64) constinit const BucketIndexTable kBucketIndexByBits = CopyIndexTable();

uint32_t BucketSlotSize(size_t index) {
  return index < kNumBuckets ? kBuckets.slot_sizes[index] : 0;
}

void InitPartition(HeapPartition* partition, const PartitionOptions& options) {
  ALLOC_CHECK(!partition->initialized, "partition initialised twice");
  ReservePools();
  partition->checked_pointers = options.checked_pointers;
  partition->dense_buckets = options.dense_buckets;
  partition->scan_mode = 0;
  partition->uses_thread_cache = 0;
  partition->pool = options.checked_pointers ? kGuardedPool : kGeneralPool;
  // A counted slot keeps the count of the slot after it in its last four bytes.
  partition->extras_size = options.checked_pointers ? sizeof(uint32_t) : 0;
  partition->extras_offset = 0;
  for (size_t i = 0; i < kNumBuckets; ++i) InitBucket(&partition->buckets[i], kBuckets.slot_sizes[i]);
  partition->initialized = 1;
}

HeapPartition* GetMainPartition() {
  if (__builtin_expect(g_main_partition_ready.load(std::memory_order_acquire), 1)) {
    return &g_main_partition;
  }
  ScopedAllocatorLock hold(g_main_partition_lock);
  if (!g_main_partition_ready.load(std::memory_order_relaxed)) {
    InitPartition(&g_main_partition, PartitionOptions{});
    g_main_partition_ready.store(true, std::memory_order_release);
  }
  return &g_main_partition;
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
  (void)type_name;
  size_t raw_size;
  if (__builtin_add_overflow(size, partition->extras_size, &raw_size)) {
    AllocatorCrashWithValue("allocation size overflows:", size);
  }
  if (size == 0) raw_size += 1;
  if (raw_size > kMaxBucketedSize) return nullptr;
  PartitionBucket* bucket = &partition->buckets[BucketIndexForSize(partition, raw_size)];

  uintptr_t slot;
  partition->lock.Acquire();
  SlotSpanMetadata* span = bucket->active_spans;
  if (__builtin_expect(span != nullptr && span->freelist_head != 0, 1)) {
    slot = PopFreeSlot(span);
  } else {
    bool is_already_zeroed;
    slot = AllocSlowPath(bucket, partition, flags, raw_size, kPartitionPageSize,
                         &is_already_zeroed);
    if (!slot) {
      partition->lock.Release();
      return nullptr;
    }
  }
  partition->total_allocated_slot_bytes += bucket->slot_size;
  if (partition->total_allocated_slot_bytes > partition->max_allocated_slot_bytes) {
    partition->max_allocated_slot_bytes = partition->total_allocated_slot_bytes;
  }
  partition->lock.Release();

  if (partition->checked_pointers) {
    SlotReferenceCountOf(slot)->store(kSlotOwnedBit, std::memory_order_release);
  }
  return reinterpret_cast<void*>(slot + partition->extras_offset);
}

void FreeToPartition(HeapPartition* partition, void* object) {
  if (!object) return;
  uintptr_t slot_start = reinterpret_cast<uintptr_t>(object) - partition->extras_offset;
  int pool = PoolOfAddress(slot_start);
  if (pool == kNoPool ||
      SuperPageOffsetTable(pool)[(slot_start - PoolBase(pool)) >> 21] != kNormalBucketsSuperPage) {
    AllocatorCrashWithValue("free of an address the allocator does not own", slot_start);
  }
  if (PartitionOfSlot(slot_start) != partition) {
    AllocatorCrashWithValue("free through a partition that does not own the object", slot_start);
  }
  SlotSpanMetadata* span = SpanOfAddress(slot_start);
  if (!span->bucket || SlotStartInSpan(span, slot_start) != slot_start) {
    AllocatorCrashWithValue("free of an address that is no object start", slot_start);
  }
  if (partition->checked_pointers) {
    uint32_t slot_size = span->bucket->slot_size;
    std::atomic<uint32_t>* count = SlotReferenceCountOf(slot_start);
    uint32_t old = count->load(std::memory_order_relaxed);
    if ((old & ~kSlotCountIgnoredBit) != kSlotOwnedBit) {
      // Checked pointers still point here: what they read from now on is plainly dead.
      memset(object, kQuarantineFillByte, slot_size - partition->extras_size);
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
  FreeSlot(partition, slot_start, span);
}

namespace {

// The slot start of an address in the guarded pool, with the checks a checked pointer relies on.
uintptr_t GuardedSlotStart(uintptr_t address) {
  if (!IsInGuardedPool(address) || *SuperPageOffsetEntry(address) != kNormalBucketsSuperPage) {
    AllocatorCrashWithValue("slot reference to an address outside the guarded pool's buckets",
                            address);
  }
  return SlotStartOf(address);
}

}  // namespace

void AcquireSlotReference(uintptr_t address) {
  uintptr_t slot_start = GuardedSlotStart(address);
  uint32_t old = SlotReferenceCountOf(slot_start)->fetch_add(kSlotReferenceOne,
                                                              std::memory_order_relaxed);
  if ((old & kSlotReferenceMask) == kSlotReferenceMask) {
    AllocatorCrashWithValue("slot reference count overflows", slot_start);
  }
}

void ReleaseSlotReference(uintptr_t address) {
  uintptr_t slot_start = GuardedSlotStart(address);
  uint32_t old = SlotReferenceCountOf(slot_start)->fetch_sub(kSlotReferenceOne,
                                                              std::memory_order_acq_rel);
  if ((old & kSlotReferenceMask) == 0) {
    AllocatorCrashWithValue("slot reference released more often than taken", slot_start);
  }
  if ((old & ~kSlotCountIgnoredBit) != kSlotReferenceOne) return;
  // The owner freed the slot already and this was the last reference: finish the free.
  HeapPartition* partition = PartitionOfSlot(slot_start);
  SlotSpanMetadata* span = SpanOfAddress(slot_start);
  partition->quarantine_bytes.fetch_sub(span->bucket->slot_size, std::memory_order_relaxed);
  partition->quarantine_count.fetch_sub(1, std::memory_order_relaxed);
  FreeSlot(partition, slot_start, span);
}

}  // namespace base::allocator
