#include "base/allocator/reclaim.h"

#include "base/allocator/address_pool.h"
#include "base/allocator/partition.h"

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

void PurgePartition(HeapPartition* partition, int flags) {
  // Empty spans stay committed; freed direct mappings kept for reuse go back.
  if (flags & kPurgeDecommitEmptySpans) {
    ReleaseDirectMapCache(partition);
  } else if (flags & kPurgeDiscardUnusedPages) {
    DiscardDirectMapCache(partition);
  }
}

void ReclaimEverything() { PurgeAll(kPurgeDecommitEmptySpans | kPurgeDiscardUnusedPages | kPurgeAggressive); }

void ReclaimNormally() { PurgeAll(kPurgeDecommitEmptySpans | kPurgeDiscardUnusedPages); }

void ForEachRegisteredPartition(void (*visit)(HeapPartition*)) {
  ReclaimRegistry* registry = GetReclaimRegistry();
  ScopedAllocatorLock hold(registry->lock);
  for (HeapPartition* p = registry->head; p; p = p->next_registered) visit(p);
}

void LockAllPartitionsForFork() {
  ReclaimRegistry* registry = GetReclaimRegistry();
  registry->lock.Acquire();
  for (HeapPartition* p = registry->head; p; p = p->next_registered) p->lock.Acquire();
  AddressPool* pools = GetAddressPoolTable();
  for (int i = 0; i < 3; ++i) pools[i].lock.Acquire();
}

void UnlockAllPartitionsAfterFork() {
  ReclaimRegistry* registry = GetReclaimRegistry();
  AddressPool* pools = GetAddressPoolTable();
  for (int i = 3; i-- > 0;) pools[i].lock.Release();
  for (HeapPartition* p = registry->head; p; p = p->next_registered) p->lock.Release();
  registry->lock.Release();
}

}  // namespace base::allocator
