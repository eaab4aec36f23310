// The process's allocation entry points: the main and aligned partitions, the allocation
// dispatch table that the C and C++ allocation functions run through, aligned and zero-filling
// reallocation, the new mode with its new-handler retry, and the one-time configuration that
// replaces the main partition.
#ifndef BRONTILE_BASE_ALLOCATOR_ENTRY_POINTS_H_
#define BRONTILE_BASE_ALLOCATOR_ENTRY_POINTS_H_

#include <cstddef>
#include <cstdint>

#include "base/allocator/partition.h"

namespace base::allocator {

// Every function receives the table itself first and a context argument (0) last.
struct AllocatorDispatch {
  void* (*alloc)(const AllocatorDispatch* self, size_t size, void* context);            // 0
  void* (*alloc_unchecked)(const AllocatorDispatch* self, size_t size, void* context);  // 1
  void* (*alloc_zeroed)(const AllocatorDispatch* self, size_t count, size_t size,
                        void* context);                                                   // 2
  void* (*alloc_aligned)(const AllocatorDispatch* self, size_t alignment, size_t size,
                         void* context);                                                  // 3
  void* (*realloc)(const AllocatorDispatch* self, void* object, size_t size,
                   void* context);                                                        // 4
  void (*free)(const AllocatorDispatch* self, void* object, void* context);              // 5
  size_t (*size_estimate)(const AllocatorDispatch* self, void* object, void* context);   // 6
};

// The table in use (the main partition's unless one was installed) and the main partition's.
const AllocatorDispatch* GetAllocatorDispatch();
const AllocatorDispatch* DefaultAllocatorDispatch();
// Installs table (null: the default) and returns the one it replaces.
const AllocatorDispatch* SetAllocatorDispatch(const AllocatorDispatch* table);

// The largest object the entry points try to allocate; larger requests fail as out of memory.
inline constexpr size_t kMaxDispatchSize = kPoolSize / 2;

// The partition of aligned allocations above 16 bytes: the main partition unless configured.
HeapPartition* GetAlignedPartition();
HeapPartition* GetPreviousMainPartition();

// Aligned allocation: an alignment that is no power of two, or above 1 MiB, ends the process.
void* AllocAligned(size_t alignment, size_t size);
// Any power-of-two alignment; null when memory runs out (the C library's aligned entry points).
void* AllocAlignedUnchecked(size_t alignment, size_t size);
void* ReallocAligned(void* object, size_t new_size, size_t alignment);
// Reallocates object to count * size bytes (an overflowing product ends the process), retrying
// through the new handler as the new mode says, and zeroes the bytes past the old size.
void* ReallocZeroed(void* object, size_t count, size_t size);
// Allocation through slot 0, retried after the new handler while the new mode asks for it.
void* AllocWithNewHandler(size_t size);
void* AllocViaDispatchUnchecked(size_t size);
void FreeViaDispatch(void* object);

// Stores the new mode and returns the previous one; mode != 0 turns the new-handler retry on.
int SetNewMode(int mode);
// Calls the C++ new handler; false when there is none.
bool CallNewHandler(size_t size);

// One-time configuration of the process's partitions:
//   checked_pointers (A) and scan_quarantine (B) for the new main partition, setting_c (C),
//   new_main_partition (D), separate_aligned_partition (E), setting_f (F),
//   dense_buckets (G: every bucket above 128 bytes is used).
// A or E without D, or a second call, ends the process.
void ConfigureProcessPartitions(bool checked_pointers, bool scan_quarantine, uint32_t setting_c,
                                bool new_main_partition, bool separate_aligned_partition,
                                uint64_t setting_f, bool dense_buckets);

void RegisterMainPartitionForReclaim();
uint32_t GetMainPartitionExtras();

}  // namespace base::allocator

#endif  // BRONTILE_BASE_ALLOCATOR_ENTRY_POINTS_H_
