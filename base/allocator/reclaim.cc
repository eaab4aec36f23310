/*
 * Gives unused memory of heap partitions back to the system and measures how much of it there is.
 * A purge walks the registered partitions under the registry lock and takes one partition lock at
 * a time inside it. Within a partition, empty spans are decommitted first and the remaining active
 * ones then lose their unused pages; the statistics use the same page walk in counting mode. The
 * fork functions also lock the registry before the partitions.
 */
#include "base/allocator/reclaim.h"

#include "base/allocator/address_pool.h"
#include "base/allocator/page_mapping.h"
#include "base/allocator/partition.h"
#include "base/allocator/thread_cache.h"

namespace base::allocator {
namespace {

constinit ReclaimRegistry g_reclaim_registry;

void PurgeAll(int flags) {
  ReclaimRegistry* registry = GetReclaimRegistry();
  ScopedAllocatorLock hold(registry->lock);
  for (HeapPartition* p = registry->head; p; p = p->next_registered) PurgePartition(p, flags);
}

}  // namespace

ReclaimRegistry* GetReclaimRegistry() { return &g_reclaim_registry; }

void RegisterForReclaim(ReclaimRegistry* registry, HeapPartition* partition) {
  ScopedAllocatorLock hold(registry->lock);
  // Tested under the lock, so two threads can't both link the same partition; a second link would
  // reset next_registered and cut off the partitions after it.
  if (partition->registered) return;
  partition->registered = 1;
  partition->next_registered = nullptr;
  if (registry->tail) {
    registry->tail->next_registered = partition;
  } else {
    registry->head = partition;
  }
  registry->tail = partition;
}

size_t PurgeSpanPages(const SlotSpanMetadata* span, bool discard) {
  const PartitionBucket* bucket = span->bucket;
  const size_t slot_size = bucket->slot_size;
  const uintptr_t start = SpanStart(span);
  const size_t slots = bucket->span_bytes() / slot_size;
  const size_t provisioned = slots - span->unprovisioned();
  size_t bytes = 0;
  // Shrinks the range to whole system pages, begin rounded up and end down, so a page shared with
  // live data is left out. With 4096-byte pages, a page-aligned free slot of 12288 bytes yields
  // 8192, its first page staying for the free-list word.
  auto take = [&](uintptr_t begin, uintptr_t end) {
    begin = (begin + kSystemPageSize - 1) & ~(kSystemPageSize - 1);
    end &= ~(kSystemPageSize - 1);
    if (end <= begin) return;
    bytes += end - begin;
    if (discard) DiscardPageRange(begin, end - begin);
  };
  // A slot of one system page or less can't give up a whole page once its 8-byte free-list word is
  // kept, so the walk is skipped.
  if (slot_size > kSystemPageSize) {
    for (uintptr_t slot = span->freelist_head; slot;
         slot = DecodeFreeListWord(*reinterpret_cast<const uint64_t*>(slot))) {
      take(slot + sizeof(uint64_t), slot + slot_size);
    }
  }
  // This range includes any remainder too small for a slot. In a 16384-byte span of 1024-byte
  // slots with 5 provisioned, it begins at 5120, rounds up to 8192 and gives 8192 bytes.
  take(start + provisioned * slot_size, start + bucket->span_bytes());
  return bytes;
}

namespace {

// Decommits the spans of bucket with no allocated slot; they move to its decommitted list.
void DecommitEmptySpans(PartitionBucket* bucket) {
  // link addresses the pointer that leads to the current span, so unlinking works at the head too.
  // After an unlink it stays put, because it already leads to the next span.
  SlotSpanMetadata** link = &bucket->active_spans;
  while (SlotSpanMetadata* span = *link) {
    if (span->allocated() != 0) {
      link = &span->next;
      continue;
    }
    *link = span->next;
    DecommitPageRange(SpanStart(span), bucket->span_bytes());
    // The free-list words were in the pages just given up, so the list is dropped and every slot
    // becomes unprovisioned again. CollectSpanStats recognises a decommitted span by this zero
    // head together with no allocated slot.
    span->freelist_head = 0;
    span->bits = static_cast<uint32_t>(bucket->span_bytes() / bucket->slot_size)
                 << kSpanUnprovisionedShift;
    span->next = bucket->decommitted_spans;
    bucket->decommitted_spans = span;
  }
}

}  // namespace

void PurgePartition(HeapPartition* partition, int flags) {
  if (flags & (kPurgeDecommitEmptySpans | kPurgeDiscardUnusedPages)) {
    ScopedAllocatorLock hold(partition->lock);
    for (PartitionBucket& bucket : partition->buckets) {
      if (bucket.system_pages_per_span() == 0) continue;
      if (flags & kPurgeDecommitEmptySpans) DecommitEmptySpans(&bucket);
      if (flags & kPurgeDiscardUnusedPages) {
        for (SlotSpanMetadata* span = bucket.active_spans; span; span = span->next) {
          PurgeSpanPages(span, true);
        }
      }
    }
  }
  // Freed direct mappings kept for reuse go back, or only their pages.
  if (flags & kPurgeDecommitEmptySpans) {
    ReleaseDirectMapCache(partition);
  } else if (flags & kPurgeDiscardUnusedPages) {
    DiscardDirectMapCache(partition);
  }
}

void CollectSpanStats(BucketStats* stats, const HeapPartition* partition,
                      const SlotSpanMetadata* span) {
  (void)partition;
  const PartitionBucket* bucket = span->bucket;
  const uint32_t allocated = span->allocated();
  if (allocated == 0 && span->freelist_head == 0) {
    stats->decommitted_spans++;
    return;
  }
  const size_t slots = (bucket->system_pages_per_span() * kSystemPageSize * bucket->reciprocal) >>
                       kReciprocalShift;
  const size_t provisioned = slots - span->unprovisioned();
  stats->discardable_bytes += static_cast<uint32_t>(PurgeSpanPages(span, false));
  // With this bit set, the used bytes come from a size stored in the super page, not from the slot
  // size, which would count the whole slot.
  if (span->bits & kSpanRawSizeBit) {
    stats->active_bytes += static_cast<uint32_t>(
        *reinterpret_cast<const uint64_t*>(SuperPageOf(reinterpret_cast<uintptr_t>(span)) +
                                           kDirectMapRawSizeOffset));
  } else {
    stats->active_bytes += allocated * bucket->slot_size;
  }
  stats->active_objects += allocated;
  const uint32_t resident = static_cast<uint32_t>(
      (provisioned * bucket->slot_size + kSystemPageSize - 1) & ~(kSystemPageSize - 1));
  stats->resident_bytes += resident;
  if (allocated != 0) {
    if (allocated == slots) {
      stats->full_spans++;
    } else {
      stats->active_spans++;
    }
  } else {
    stats->empty_spans++;
    stats->decommittable_bytes += resident;
  }
}

void CollectPartitionStats(HeapPartition* partition,
                           void (*visit)(const BucketStats& stats, void* context), void* context) {
  ScopedAllocatorLock hold(partition->lock);
  for (size_t i = 0; i < kNumBuckets; ++i) {
    const PartitionBucket& bucket = partition->buckets[i];
    if (bucket.system_pages_per_span() == 0) continue;
    if (!bucket.active_spans && !bucket.decommitted_spans && bucket.full_spans() == 0) continue;
    // Zeroed because the counts below are added up. It lives for one bucket, so visit must copy
    // what it wants to keep.
    BucketStats stats{};
    stats.is_valid = 1;
    stats.slot_size = bucket.slot_size;
    for (const SlotSpanMetadata* span = bucket.active_spans; span; span = span->next) {
      CollectSpanStats(&stats, partition, span);
    }
    for (const SlotSpanMetadata* span = bucket.decommitted_spans; span; span = span->next) {
      CollectSpanStats(&stats, partition, span);
    }
    // Full spans are on no list: all their slots are allocated and provisioned.
    const uint32_t full = bucket.full_spans();
    // For example, 3 full spans of 16 slots of 1024 bytes add 48 objects and 49152 bytes, active
    // and resident alike.
    const uint32_t slots = static_cast<uint32_t>(bucket.span_bytes() / bucket.slot_size);
    stats.full_spans += full;
    stats.active_objects += full * slots;
    stats.active_bytes += full * slots * bucket.slot_size;
    stats.resident_bytes += full * static_cast<uint32_t>(bucket.span_bytes());
    visit(stats, context);
  }
}

void ReclaimEverything() {
  ReclaimRegistry* registry = GetReclaimRegistry();
  ScopedAllocatorLock hold(registry->lock);
  // Comes first so that slots released by the caches are already free when the loop looks for
  // empty spans.
  PurgeAllThreadCaches(GetThreadCacheList());
  for (HeapPartition* p = registry->head; p; p = p->next_registered) {
    PurgePartition(p, kPurgeDecommitEmptySpans | kPurgeDiscardUnusedPages | kPurgeAggressive);
  }
}

void ReclaimNormally() { PurgeAll(kPurgeDecommitEmptySpans | kPurgeDiscardUnusedPages); }

void ForEachRegisteredPartition(void (*visit)(HeapPartition*)) {
  ReclaimRegistry* registry = GetReclaimRegistry();
  ScopedAllocatorLock hold(registry->lock);
  for (HeapPartition* p = registry->head; p; p = p->next_registered) visit(p);
}

// A forked child has only the calling thread, so a lock held by another thread at that moment
// would stay locked there for good. The registry lock comes first and goes last, which keeps the
// partition list unchanged between the two walks.
void LockAllPartitionsForFork() {
  ReclaimRegistry* registry = GetReclaimRegistry();
  registry->lock.Acquire();
  GetThreadCacheList()->lock.Acquire();
  for (HeapPartition* p = registry->head; p; p = p->next_registered) p->lock.Acquire();
  AddressPool* pools = GetAddressPoolTable();
  for (int i = 0; i < 3; ++i) pools[i].lock.Acquire();
}

void UnlockAllPartitionsAfterFork() {
  ReclaimRegistry* registry = GetReclaimRegistry();
  AddressPool* pools = GetAddressPoolTable();
  for (int i = 3; i-- > 0;) pools[i].lock.Release();
  for (HeapPartition* p = registry->head; p; p = p->next_registered) p->lock.Release();
  GetThreadCacheList()->lock.Release();
  registry->lock.Release();
}

}  // namespace base::allocator
