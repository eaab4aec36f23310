// The registry of partitions that reclaiming purges, and the purge itself. A partition is
// registered when it is initialised from options; the registry keeps them in a list threaded
// through the partitions, so it never allocates.
#ifndef BRONTILE_BASE_ALLOCATOR_RECLAIM_H_
#define BRONTILE_BASE_ALLOCATOR_RECLAIM_H_

#include <cstdint>

#include "base/allocator/lock.h"

namespace base::allocator {

struct HeapPartition;
struct SlotSpanMetadata;

struct ReclaimRegistry {
  AllocatorLock lock;
  HeapPartition* head = nullptr;  // in registration order
  HeapPartition* tail = nullptr;
};

// Purge flags: 1 decommit empty spans, 2 discard unused system pages, 4 aggressive.
inline constexpr int kPurgeDecommitEmptySpans = 1;
inline constexpr int kPurgeDiscardUnusedPages = 2;
inline constexpr int kPurgeAggressive = 4;

// Statistics of one bucket's spans, as memory dumps report them.
struct BucketStats {
  uint32_t is_valid;
  uint32_t slot_size;
  uint32_t is_direct_map;
  uint32_t active_bytes;
  uint32_t active_objects;
  uint32_t resident_bytes;
  uint32_t decommittable_bytes;
  uint32_t discardable_bytes;
  uint32_t full_spans;
  uint32_t active_spans;
  uint32_t empty_spans;
  uint32_t decommitted_spans;
};

// Adds one span of a bucket to stats. The caller holds the partition lock.
void CollectSpanStats(BucketStats* stats, const HeapPartition* partition,
                      const SlotSpanMetadata* span);
// The statistics of every used bucket of partition (full spans, which are on no list, counted
// from the bucket's count of them), under its lock; visit is called per bucket with spans.
void CollectPartitionStats(HeapPartition* partition,
                           void (*visit)(const BucketStats& stats, void* context), void* context);

// The whole system pages of a span that hold nothing: inside its free slots (past the free-list
// word) and its unprovisioned tail. Discards them, or only counts their bytes.
size_t PurgeSpanPages(const SlotSpanMetadata* span, bool discard);

ReclaimRegistry* GetReclaimRegistry();
// Adds partition once; registering it again changes nothing.
void RegisterForReclaim(ReclaimRegistry* registry, HeapPartition* partition);
// Purges partition with flags: 1 decommits its empty spans (they come back on demand) and
// returns the freed direct mappings it keeps for reuse to the pool; 2 lets the system take the
// unused pages of its spans (and of the kept direct mappings, without flag 1).
void PurgePartition(HeapPartition* partition, int flags);
// Purges every registered partition: with flags 7 after purging every thread cache, or with
// flags 3, leaving the thread caches alone.
void ReclaimEverything();
void ReclaimNormally();
// Calls visit on every registered partition, under the registry lock.
void ForEachRegisteredPartition(void (*visit)(HeapPartition*));
// Around fork: takes the registry lock, every registered partition's lock and the pool locks,
// and releases them again (in the parent and in the child).
void LockAllPartitionsForFork();
void UnlockAllPartitionsAfterFork();

}  // namespace base::allocator

#endif  // BRONTILE_BASE_ALLOCATOR_RECLAIM_H_
