// The allocator's memory dumps: a partition's buckets (from their span statistics) and the
// thread caches, below "malloc" for the partition of ordinary allocations.
#ifndef BRONTILE_TRACING_MEMORY_ALLOCATOR_DUMPS_H_
#define BRONTILE_TRACING_MEMORY_ALLOCATOR_DUMPS_H_

#include <string>

#include "tracing/memory/dump_providers.h"

namespace base::allocator {
struct HeapPartition;
}

namespace tracing::memory {

// Adds "<prefix>" with the partition's totals and "<prefix>/buckets/bucket_<slot size>" per used
// bucket: size (resident bytes), allocated_objects_size, object_count, decommittable_size,
// discardable_size and the span counts.
void DumpPartition(base::allocator::HeapPartition* partition, const std::string& prefix,
                   ProcessDumpRecord* dump);

// The main partition under "malloc/partitions/main" and the thread caches under
// "malloc/thread_caches", so that "malloc" adds them up.
class AllocatorDumpProvider final : public MemoryDumpProvider {
 public:
  bool OnMemoryDump(ProcessDumpRecord* dump) override;
};

// Registers an AllocatorDumpProvider under "allocator" in the process's list, once.
void RegisterAllocatorDumpProvider();

}  // namespace tracing::memory

#endif  // BRONTILE_TRACING_MEMORY_ALLOCATOR_DUMPS_H_
