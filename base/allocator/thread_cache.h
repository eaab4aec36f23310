// Per-thread caches of small slots for the one partition of the process that enables them, so
// that most allocations and frees take no lock; the registry of all caches with its adaptive
// purge cycle.
//
// A thread gets its cache on its first allocation from the partition; at thread exit a pthread
// key destructor hands the cached slots back and frees the cache. While the destructor runs, and
// after it, the thread's cache pointer reads kCacheTornDown and the thread allocates through the
// central free lists.
#ifndef BRONTILE_BASE_ALLOCATOR_THREAD_CACHE_H_
#define BRONTILE_BASE_ALLOCATOR_THREAD_CACHE_H_

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/allocator/lock.h"

namespace base::allocator {

struct HeapPartition;

inline constexpr size_t kCacheBuckets = 72;
inline constexpr size_t kLastCacheBucket = kCacheBuckets - 1;  // slot size 32768
// The bytes a cache takes from its partition.
inline constexpr size_t kThreadCacheBlockSize = 1304;
inline constexpr uint64_t kThreadCacheMarker = 0x0e69e32f3ad9ea63;
// The thread's cache pointer while the thread is being torn down.
inline constexpr uintptr_t kCacheTornDown = 1;

struct CacheBucket {
  uintptr_t freelist_head;  // encoded like a span's free list
  uint8_t count;
  uint8_t limit;
  uint16_t slot_size;
};
static_assert(sizeof(CacheBucket) == 16);

// Counters of one cache, in order; the first nine are what SumThreadCacheStats adds up.
struct ThreadCacheCounters {
  uint64_t allocations;
  uint64_t alloc_hits;
  uint64_t alloc_misses;
  uint64_t alloc_miss_empty;
  uint64_t alloc_miss_too_large;
  uint64_t fills;  // frees offered to the cache
  uint64_t fill_hits;
  uint64_t fill_misses;
  uint64_t refills;  // slots moved in from the partition
  uint64_t trims;    // slots moved back to the partition
  uint64_t allocated_objects;
  uint64_t allocated_bytes;
  uint64_t freed_objects;
  uint64_t freed_bytes;
};

struct ThreadAllocCache {
  uint32_t cached_bytes;  // sum of the slot sizes held
  std::atomic<uint8_t> purge_request;
  ThreadCacheCounters counters;
  CacheBucket buckets[kCacheBuckets];
  ThreadAllocCache* next;  // in the registry
  ThreadAllocCache* previous;
  HeapPartition* partition;
  pthread_t thread;
};
static_assert(sizeof(ThreadAllocCache) <= kThreadCacheBlockSize);

// Summed statistics of the registered caches.
struct ThreadCacheStats {
  uint64_t counters[9];
  uint32_t cached_bytes;
  uint32_t overhead_bytes;  // kThreadCacheBlockSize per cache
  uint32_t caches;
};

struct ThreadAllocCacheList {
  AllocatorLock lock;
  ThreadAllocCache* head = nullptr;
  // Purge timing, in the caller's unit (the tests and the process use microseconds).
  int64_t min_interval = 0;
  int64_t max_interval = 0;
  int64_t default_interval = 0;
  uint64_t min_cached_bytes = 0;
  int64_t next_interval = 0;
  bool timing_set = false;
  bool purge_cycle_ran = false;
};

// Enables the caches for partition; a partition that has them already, or a second partition,
// ends the process.
void EnableThreadAllocCache(HeapPartition* partition);
// The thread-cache partition, or null.
HeapPartition* ThreadCachePartition();
// The calling thread's cache, made on first use; null while the thread is torn down, while
// another cache of the partition is being made, or when the partition has no caches.
ThreadAllocCache* GetOrCreateThreadAllocCache(HeapPartition* partition);
// The calling thread's cache without making one (null when it has none or is torn down).
ThreadAllocCache* CurrentThreadAllocCache();
// Marks the calling thread as torn down, as its exit does: from now on it allocates centrally.
void DetachThreadFromCache();

// Slots of up to this size (at most 32768) are cached; 512 by default.
void SetCacheableSizeLimit(size_t size);
size_t LargestCachedBucketIndex();
uint8_t CacheBucketLimit(size_t index);

// Empties the calling thread's cache into its partition.
void PurgeThisThreadCache();
// The registry of all caches.
ThreadAllocCacheList* GetThreadCacheList();
// PurgeThisThreadCache, and asks every other cache to empty itself at its next free.
void PurgeAllThreadCaches(ThreadAllocCacheList* list);
// minimum <= default <= maximum, else the process ends.
void SetCachePurgeTiming(ThreadAllocCacheList* list, int64_t minimum, int64_t maximum,
                         int64_t default_interval, uint64_t min_cached_bytes);
// One purge cycle: adapts the interval to the bytes cached and purges every cache. Returns the
// interval after which the caller runs the next cycle.
int64_t RunCachePurgeCycle(ThreadAllocCacheList* list);
// Adds up the counters of every cache, or of the calling thread's alone.
void SumThreadCacheStats(ThreadAllocCacheList* list, bool this_thread_only, ThreadCacheStats* out);

// Used by the partition's allocation and free paths (the caller checked that the partition uses
// the caches and that the bucket is cached). Allocation returns a slot start or 0; free returns
// false when the slot was not taken. The inline forms serve hits and call the others otherwise.
uintptr_t ThreadCacheAlloc(HeapPartition* partition, size_t bucket_index);
bool ThreadCacheFree(HeapPartition* partition, size_t bucket_index, uintptr_t slot_start);

// The largest cached bucket index, read on the hot paths.
extern std::atomic<uint8_t> g_largest_cached_bucket;
// The thread's cache: 0 none, kCacheTornDown while and after the thread is torn down.
extern __attribute__((tls_model("initial-exec"))) thread_local uintptr_t t_thread_cache;

inline uintptr_t ThreadCacheAllocInline(HeapPartition* partition, size_t bucket_index,
                                        uint32_t extras_size) {
  uintptr_t word = t_thread_cache;
  if (__builtin_expect(word > kCacheTornDown, 1)) {
    auto* cache = reinterpret_cast<ThreadAllocCache*>(word);
    CacheBucket* bucket = &cache->buckets[bucket_index];
    if (__builtin_expect(bucket->count != 0, 1)) {
      uintptr_t slot = bucket->freelist_head;
      bucket->freelist_head = __builtin_bswap64(*reinterpret_cast<uint64_t*>(slot));
      bucket->count--;
      cache->cached_bytes -= bucket->slot_size;
      cache->counters.allocations++;
      cache->counters.alloc_hits++;
      cache->counters.allocated_objects++;
      cache->counters.allocated_bytes += bucket->slot_size - extras_size;
      return slot;
    }
  }
  return ThreadCacheAlloc(partition, bucket_index);
}

inline bool ThreadCacheFreeInline(HeapPartition* partition, size_t bucket_index,
                                  uintptr_t slot_start, uint32_t extras_size) {
  uintptr_t word = t_thread_cache;
  if (__builtin_expect(word > kCacheTornDown, 1)) {
    auto* cache = reinterpret_cast<ThreadAllocCache*>(word);
    CacheBucket* bucket = &cache->buckets[bucket_index];
    if (__builtin_expect(bucket->count < bucket->limit && slot_start != bucket->freelist_head &&
                             cache->purge_request.load(std::memory_order_relaxed) == 0,
                         1)) {
      *reinterpret_cast<uint64_t*>(slot_start) = __builtin_bswap64(bucket->freelist_head);
      bucket->freelist_head = slot_start;
      bucket->count++;
      cache->cached_bytes += bucket->slot_size;
      cache->counters.fills++;
      cache->counters.fill_hits++;
      cache->counters.freed_objects++;
      cache->counters.freed_bytes += bucket->slot_size - extras_size;
      return true;
    }
  }
  return ThreadCacheFree(partition, bucket_index, slot_start);
}

}  // namespace base::allocator

#endif  // BRONTILE_BASE_ALLOCATOR_THREAD_CACHE_H_
