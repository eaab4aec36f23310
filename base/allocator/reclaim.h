// The registry of partitions that reclaiming purges, and the purge itself. A partition is
// registered when it is initialised from options; the registry keeps them in a list threaded
// through the partitions, so it never allocates.
#ifndef BRONTILE_BASE_ALLOCATOR_RECLAIM_H_
#define BRONTILE_BASE_ALLOCATOR_RECLAIM_H_

#include <cstdint>

#include "base/allocator/lock.h"

namespace base::allocator {

struct HeapPartition;

struct ReclaimRegistry {
  AllocatorLock lock;
  HeapPartition* head = nullptr;  // in registration order
  HeapPartition* tail = nullptr;
};

// Purge flags: 1 decommit empty spans, 2 discard unused system pages, 4 aggressive.
inline constexpr int kPurgeDecommitEmptySpans = 1;
inline constexpr int kPurgeDiscardUnusedPages = 2;
inline constexpr int kPurgeAggressive = 4;

ReclaimRegistry* GetReclaimRegistry();
// Adds partition once; registering it again changes nothing.
void RegisterForReclaim(ReclaimRegistry* registry, HeapPartition* partition);
// Purges partition with flags: empty spans stay committed; the freed direct mappings the
// partition keeps for reuse go back to the pool (decommit), or only their pages (discard alone).
void PurgePartition(HeapPartition* partition, int flags);
// Purges every registered partition, with flags 7 and 3.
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
