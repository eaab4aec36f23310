/*
 * Turns the allocator's counters into named dump records. DumpPartition hands DumpBucket to the
 * stats collector as a callback, which writes a record per reported bucket and adds to running
 * totals; DumpPartition then joins those totals with the direct-mapped allocations in the record
 * of the whole partition. AllocatorDumpProvider does this for the main partition and adds the
 * thread caches, all below "malloc", once RegisterAllocatorDumpProvider has put it in the provider
 * list.
 */
#include "tracing/memory/allocator_dumps.h"

#include "base/allocator/partition.h"
#include "base/allocator/reclaim.h"
#include "base/allocator/thread_cache.h"

namespace tracing::memory {
namespace {

// Travels through the collector's void pointer. Both pointers are borrowed from DumpPartition's
// arguments, so the struct must not outlive that call.
struct PartitionTotals {
  ProcessDumpRecord* dump;
  const std::string* prefix;
  uint64_t resident = 0;
  uint64_t active = 0;
  uint64_t objects = 0;
};

void DumpBucket(const base::allocator::BucketStats& stats, void* context) {
  auto* totals = static_cast<PartitionTotals*>(context);
  AllocatorDumpRecord* bucket = totals->dump->CreateAllocatorDump(
      *totals->prefix + "/buckets/bucket_" + std::to_string(stats.slot_size));
  bucket->AddScalar(kEntrySize, kUnitsBytes, stats.resident_bytes);
  bucket->AddScalar("allocated_objects_size", kUnitsBytes, stats.active_bytes);
  bucket->AddScalar(kEntryObjectCount, kUnitsObjects, stats.active_objects);
  bucket->AddScalar("slot_size", kUnitsBytes, stats.slot_size);
  bucket->AddScalar("decommittable_size", kUnitsBytes, stats.decommittable_bytes);
  bucket->AddScalar("discardable_size", kUnitsBytes, stats.discardable_bytes);
  bucket->AddScalar("full_spans", kUnitsObjects, stats.full_spans);
  bucket->AddScalar("active_spans", kUnitsObjects, stats.active_spans);
  bucket->AddScalar("empty_spans", kUnitsObjects, stats.empty_spans);
  bucket->AddScalar("decommitted_spans", kUnitsObjects, stats.decommitted_spans);
  totals->resident += stats.resident_bytes;
  totals->active += stats.active_bytes;
  totals->objects += stats.active_objects;
}

}  // namespace

void DumpPartition(base::allocator::HeapPartition* partition, const std::string& prefix,
                   ProcessDumpRecord* dump) {
  PartitionTotals totals{dump, &prefix};
  base::allocator::CollectPartitionStats(partition, DumpBucket, &totals);
  uint64_t direct_bytes, direct_maps;
  {
    // The lock spans the two reads, so that the byte count and the map count belong together. The
    // records are made after its release, since building their names can allocate.
    base::allocator::ScopedAllocatorLock hold(partition->lock);
    direct_bytes = partition->direct_mapped_bytes;
    direct_maps = partition->direct_maps;
  }
  if (direct_maps) {
    AllocatorDumpRecord* direct = dump->CreateAllocatorDump(prefix + "/direct_map");
    direct->AddScalar(kEntrySize, kUnitsBytes, direct_bytes);
    direct->AddScalar(kEntryObjectCount, kUnitsObjects, direct_maps);
  }
  AllocatorDumpRecord* whole = dump->CreateAllocatorDump(prefix);
  // Direct-mapped bytes count as resident and as allocated. Buckets with 8192 and 4096 resident
  // bytes and one direct map of 65536 give a size of 77824.
  whole->AddScalar(kEntrySize, kUnitsBytes, totals.resident + direct_bytes);
  whole->AddScalar("allocated_objects_size", kUnitsBytes, totals.active + direct_bytes);
  whole->AddScalar(kEntryObjectCount, kUnitsObjects, totals.objects + direct_maps);
}

bool AllocatorDumpProvider::OnMemoryDump(ProcessDumpRecord* dump) {
  base::allocator::HeapPartition* main = base::allocator::GetMainPartition();
  DumpPartition(main, "malloc/partitions/main", dump);
  if (base::allocator::ThreadCachePartition()) {
    base::allocator::ThreadCacheStats stats;
    base::allocator::SumThreadCacheStats(base::allocator::GetThreadCacheList(), false, &stats);
    AllocatorDumpRecord* caches = dump->CreateAllocatorDump("malloc/thread_caches");
    caches->AddScalar(kEntrySize, kUnitsBytes, stats.cached_bytes + stats.overhead_bytes);
    caches->AddScalar("cached_size", kUnitsBytes, stats.cached_bytes);
    caches->AddScalar(kEntryObjectCount, kUnitsObjects, stats.caches);
    caches->AddScalar("allocations", kUnitsObjects, stats.counters[0]);
    caches->AddScalar("allocation_hits", kUnitsObjects, stats.counters[1]);
  }
  // Gets no size entry here: ComputeNodeSize in the dump graph derives one from the partitions and
  // caches below it.
  dump->CreateAllocatorDump("malloc");
  return true;
}

void RegisterAllocatorDumpProvider() {
  // A function-local static, so the pointer given to the list stays valid after the return.
  static AllocatorDumpProvider provider;
  GetMemoryDumpProviders().Register("allocator", &provider);
}

}  // namespace tracing::memory
