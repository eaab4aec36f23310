/*
 * Serves small allocations and frees from free lists that belong to the calling thread, moving
 * slots to and from the central partition in batches. ThreadCacheAlloc pops a slot or refills half
 * a bucket; ThreadCacheFree pushes one and trims an overfull bucket to half.
 * EnableThreadAllocCache has to run first, since it creates the exit key and fills in the limits
 * that a new cache copies. The free lists need no lock because the owning thread alone changes
 * them, so a purge of another thread's cache is a flag its owner acts on at a later free.
 */
#include "base/allocator/thread_cache.h"

#include <new>

#include "base/allocator/check.h"
#include "base/allocator/partition.h"

namespace base::allocator {

std::atomic<uint8_t> g_largest_cached_bucket{23};  // slot size 512
// With initial-exec the variable sits at a fixed offset from the thread pointer, so the hot paths
// read it without calling a TLS resolver.
__attribute__((tls_model("initial-exec"))) thread_local uintptr_t t_thread_cache = 0;

namespace {

constinit ThreadAllocCacheList g_cache_list;
std::atomic<HeapPartition*> g_cache_partition{nullptr};
// The largest cached bucket index (the hot paths read the one-byte copy above).
std::atomic<uint16_t> g_largest_cached_index{23};
// Filled once by InitThreadAllocCaches and copied into each cache when it is made. A limit of 0
// marks a bucket that is not cached.
uint8_t g_bucket_limits[kCacheBuckets] = {};
constinit uint64_t g_marker = kThreadCacheMarker;
constinit HeapPartition g_sizing_partition;  // no dense buckets

pthread_key_t g_exit_key;
// Non-null once the key exists, which is how CreateThreadExitKey detects a second creation.
void (*g_exit_destructor)(void*) = nullptr;
std::atomic<bool> g_exit_key_created{false};


// The bucket must not be empty: the head is dereferenced unchecked. The head is a plain slot
// address, while the link stored in the slot's first eight bytes is encoded. The inline forms in
// the header work on the same lists with a byte swap, so both encodings have to agree.
inline uintptr_t PopCached(CacheBucket* bucket) {
  uintptr_t slot = bucket->freelist_head;
  bucket->freelist_head = DecodeFreeListWord(*reinterpret_cast<uint64_t*>(slot));
  bucket->count--;
  return slot;
}

inline void PushCached(CacheBucket* bucket, uintptr_t slot) {
  *reinterpret_cast<uint64_t*>(slot) = EncodeFreeListWord(bucket->freelist_head);
  bucket->freelist_head = slot;
  bucket->count++;
}

// Leaves at most keep slots in the bucket; the others go back to the partition under one lock.
void TrimBucket(ThreadAllocCache* cache, CacheBucket* bucket, size_t keep) {
  if (bucket->count <= keep) return;
  uintptr_t last_kept = 0;
  uintptr_t rest = bucket->freelist_head;
  // Walks past the first keep slots, those pushed last, so that rest heads the chain to release.
  // With count 129 and keep 64, 64 slots stay and 65 leave.
  for (size_t i = 0; i < keep; ++i) {
    last_kept = rest;
    rest = DecodeFreeListWord(*reinterpret_cast<uint64_t*>(rest));
  }
  size_t released = bucket->count - keep;
  // Cuts the list behind the last kept slot. With keep 0 there is no such slot, and the head is
  // cleared instead.
  if (last_kept) {
    *reinterpret_cast<uint64_t*>(last_kept) = EncodeFreeListWord(0);
  } else {
    bucket->freelist_head = 0;
  }
  bucket->count = static_cast<uint8_t>(keep);
  cache->cached_bytes -= static_cast<uint32_t>(released * bucket->slot_size);
  cache->counters.trims += released;
  // The released slots are still linked to each other, so the head and the number describe the
  // whole batch.
  FreeSlotsFromCache(cache->partition, rest, released);
}

void EmptyCache(ThreadAllocCache* cache) {
  for (CacheBucket& bucket : cache->buckets) TrimBucket(cache, &bucket, 0);
}

void RegisterCache(ThreadAllocCache* cache) {
  ScopedAllocatorLock hold(g_cache_list.lock);
  cache->previous = nullptr;
  cache->next = g_cache_list.head;
  if (cache->next) cache->next->previous = cache;
  g_cache_list.head = cache;
}

void UnregisterCache(ThreadAllocCache* cache) {
  ScopedAllocatorLock hold(g_cache_list.lock);
  if (cache->previous) {
    cache->previous->next = cache->next;
  } else if (g_cache_list.head == cache) {
    g_cache_list.head = cache->next;
  }
  if (cache->next) cache->next->previous = cache->previous;
  cache->next = cache->previous = nullptr;
}

// The thread-exit key's destructor: the cached slots and the cache itself go back.
void DestroyThreadCache(void* value) {
  auto* cache = static_cast<ThreadAllocCache*>(value);
  // Comes first so that frees made by this thread from here on, including that of the cache's own
  // block below, bypass the cache being taken apart.
  t_thread_cache = kCacheTornDown;
  EmptyCache(cache);
  // Must precede freeing the block: other threads walk the registry under its lock and would
  // otherwise follow a pointer to freed memory.
  UnregisterCache(cache);
  // Read before the destructor ends the cache's lifetime; the block goes back to the partition it
  // came from.
  HeapPartition* partition = cache->partition;
  cache->~ThreadAllocCache();
  FreeToPartition(partition, cache);
}

bool CreateThreadExitKey(pthread_key_t* key, void (*destructor)(void*)) {
  ALLOC_CHECK(g_exit_destructor == nullptr, "the thread-exit key exists already");
  pthread_key_t created;
  if (pthread_key_create(&created, destructor) != 0) return false;
  *key = created;
  g_exit_destructor = destructor;
  return true;
}

void EnsureCacheThreadKey(ThreadAllocCacheList* list) {
  // Fast path without the lock. The acquire pairs with the release store below, so a thread that
  // sees true also sees the finished g_exit_key. The second load, under the lock, stops two
  // threads from both creating the key.
  if (g_exit_key_created.load(std::memory_order_acquire)) return;
  ScopedAllocatorLock hold(list->lock);
  if (g_exit_key_created.load(std::memory_order_relaxed)) return;
  ALLOC_CHECK(CreateThreadExitKey(&g_exit_key, DestroyThreadCache),
              "cannot create the thread cache's exit key");
  g_exit_key_created.store(true, std::memory_order_release);
}

void InitThreadAllocCaches(HeapPartition* partition) {
  ALLOC_CHECK(BucketSlotSize(kLastCacheBucket) == 32768, "the last cached bucket is not 32 KiB");
  // Holds for the default limit, so SetCacheableSizeLimit may choose a different bucket only after
  // the caches are enabled.
  ALLOC_CHECK(BucketSlotSize(g_largest_cached_index.load(std::memory_order_relaxed)) == 512,
              "the largest cached bucket is not 512 bytes");
  EnsureCacheThreadKey(&g_cache_list);
  HeapPartition* expected = nullptr;
  // The pointer is never reset, so the exchange succeeds for one partition in the life of the
  // process.
  ALLOC_CHECK(g_cache_partition.compare_exchange_strong(expected, partition),
              "a second partition with thread caches");
  for (size_t i = 0; i < kCacheBuckets; ++i) {
    uint32_t size = BucketSlotSize(i);
    uint8_t limit;
    // A bucket the partition never uses (every second one above 128 bytes without dense
    // buckets) is never cached.
    bool used = partition->dense_buckets || size <= 128 || (i & 1);
    if (!used) {
      limit = 0;
    } else if (size <= 128) {
      // The highest limit. A bucket briefly holds limit + 1 slots before it is trimmed, here 129,
      // which still fits the one-byte count; half of it, 64, is also the size of the refill array
      // in ThreadCacheAlloc.
      limit = 128;
    } else if (size <= 256) {
      limit = 64;
    } else if (size <= 512) {
      limit = 32;
    } else {
      limit = 16;
    }
    g_bucket_limits[i] = limit;
  }
}

ThreadAllocCache* CreateThreadAllocCache(HeapPartition* partition) {
  ALLOC_CHECK(partition != nullptr, "thread cache without a partition");
  ALLOC_CHECK(__atomic_load_n(&g_marker, __ATOMIC_RELAXED) == kThreadCacheMarker,
              "thread cache marker overwritten");
  void* block =
      AllocFromPartition(partition, kThreadCacheBlockSize, kAllocFlagThreadCacheBlock, nullptr);
  if (!block) return nullptr;
  // Value-initialization zeroes the counters, the counts and the list heads, so each bucket starts
  // empty.
  auto* cache = new (block) ThreadAllocCache{};
  cache->partition = partition;
  cache->thread = pthread_self();
  for (size_t i = 0; i < kCacheBuckets; ++i) {
    cache->buckets[i].limit = g_bucket_limits[i];
    // The largest slot size, 32768, fits in 16 bits.
    cache->buckets[i].slot_size = static_cast<uint16_t>(BucketSlotSize(i));
  }
  RegisterCache(cache);
  // Pthreads runs a key's destructor at thread exit only for a non-null value, so this is what
  // arranges the cleanup.
  pthread_setspecific(g_exit_key, cache);
  // Set last, once the buckets are filled in and the cache is registered, because from here on the
  // hot paths use it.
  t_thread_cache = reinterpret_cast<uintptr_t>(cache);
  return cache;
}

}  // namespace

void EnableThreadAllocCache(HeapPartition* partition) {
  // Held while EnsureCacheThreadKey takes the registry lock. Code that holds the registry lock
  // must therefore not take the partition's lock, or the two orders could deadlock.
  ScopedAllocatorLock hold(partition->lock);
  ALLOC_CHECK(!partition->uses_thread_cache, "thread caches enabled twice");
  // While the count is above zero, GetOrCreateThreadAllocCache turns threads away, so none copies
  // a half-filled limit table.
  ALLOC_CHECK(partition->thread_caches_being_created.fetch_add(1) == 0,
              "thread caches enabled while one is made");
  InitThreadAllocCaches(partition);
  partition->thread_caches_being_created.fetch_sub(1);
  partition->uses_thread_cache = 1;
}

HeapPartition* ThreadCachePartition() { return g_cache_partition.load(std::memory_order_acquire); }

ThreadAllocCache* CurrentThreadAllocCache() {
  // One comparison rules out both special values, 0 for no cache and 1 for torn down.
  return t_thread_cache > kCacheTornDown ? reinterpret_cast<ThreadAllocCache*>(t_thread_cache) : nullptr;
}

void DetachThreadFromCache() {
  ThreadAllocCache* cache = CurrentThreadAllocCache();
  if (cache) {
    // Clears the key's value first, so that the thread's exit does not run the destructor a second
    // time on a freed cache.
    pthread_setspecific(g_exit_key, nullptr);
    DestroyThreadCache(cache);
  }
  t_thread_cache = kCacheTornDown;
}

ThreadAllocCache* GetOrCreateThreadAllocCache(HeapPartition* partition) {
  if (t_thread_cache == kCacheTornDown) return nullptr;
  if (t_thread_cache) return reinterpret_cast<ThreadAllocCache*>(t_thread_cache);
  // Null sends this allocation to the partition. The thread's pointer stays 0, so a later
  // allocation tries again.
  if (partition->thread_caches_being_created.load(std::memory_order_acquire) != 0) return nullptr;
  int32_t before = partition->thread_caches_being_created.fetch_add(1, std::memory_order_acq_rel);
  ALLOC_CHECK(before + 1 != 0x7fffffff, "too many thread caches being made");
  ThreadAllocCache* cache = CreateThreadAllocCache(partition);
  partition->thread_caches_being_created.fetch_sub(1, std::memory_order_acq_rel);
  return cache;
}

void SetCacheableSizeLimit(size_t size) {
  size_t s = size < 32768 ? size : 32768;
  if (s == 0) s = 1;
  // Without dense buckets only every second bucket above 128 bytes is used.
  size_t index = BucketIndexForSize(&g_sizing_partition, s);
  // An even index above 128 bytes names an unused bucket; setting the low bit moves it up to the
  // used neighbour, for example 22 to 23.
  if (index < 110 && size > 128) index |= 1;
  ALLOC_CHECK(index <= kLastCacheBucket, "cacheable size limit beyond the cached buckets");
  // Moves no slots: a cache keeps what it holds in buckets above a lowered limit until they are
  // purged or the thread exits.
  g_largest_cached_index.store(static_cast<uint16_t>(index), std::memory_order_relaxed);
  g_largest_cached_bucket.store(static_cast<uint8_t>(index), std::memory_order_relaxed);
}

size_t LargestCachedBucketIndex() { return g_largest_cached_index.load(std::memory_order_relaxed); }

uint8_t CacheBucketLimit(size_t index) { return index < kCacheBuckets ? g_bucket_limits[index] : 0; }

uintptr_t ThreadCacheAlloc(HeapPartition* partition, size_t bucket_index) {
  ThreadAllocCache* cache;
  if (__builtin_expect(t_thread_cache > kCacheTornDown, 1)) {
    cache = reinterpret_cast<ThreadAllocCache*>(t_thread_cache);
  } else {
    cache = GetOrCreateThreadAllocCache(partition);
    if (!cache) return 0;
  }
  cache->counters.allocations++;
  CacheBucket* bucket = &cache->buckets[bucket_index];
  if (__builtin_expect(bucket->count != 0, 1)) {
    cache->counters.alloc_hits++;
    cache->counters.allocated_objects++;
    // Counts the bytes left to the caller, without the partition's extras, whereas cached_bytes
    // counts whole slots.
    cache->counters.allocated_bytes += bucket->slot_size - partition->extras_size;
    cache->cached_bytes -= bucket->slot_size;
    return PopCached(bucket);
  }
  cache->counters.alloc_misses++;
  if (bucket->limit == 0) {
    cache->counters.alloc_miss_too_large++;
    return 0;
  }
  cache->counters.alloc_miss_empty++;
  // Refill to half the limit; one of the slots is the allocation.
  uintptr_t slots[64];
  // For 512-byte slots the limit is 32, so 16 are requested. If all arrive, one is returned, 15
  // are cached and cached_bytes grows by 7680.
  size_t want = bucket->limit / 2;
  if (want == 0) want = 1;
  size_t got = AllocSlotsForCache(partition, bucket_index, slots, want);
  // The partition had no slot to give. The miss stays counted, but no allocated object is.
  if (got == 0) return 0;
  cache->counters.refills += got;
  for (size_t i = 1; i < got; ++i) PushCached(bucket, slots[i]);
  cache->cached_bytes += static_cast<uint32_t>((got - 1) * bucket->slot_size);
  cache->counters.allocated_objects++;
  cache->counters.allocated_bytes += bucket->slot_size - partition->extras_size;
  return slots[0];
}

bool ThreadCacheFree(HeapPartition* partition, size_t bucket_index, uintptr_t slot_start) {
  if (__builtin_expect(t_thread_cache <= kCacheTornDown, 0)) return false;
  auto* cache = reinterpret_cast<ThreadAllocCache*>(t_thread_cache);
  cache->counters.fills++;
  CacheBucket* bucket = &cache->buckets[bucket_index];
  if (__builtin_expect(bucket->limit == 0, 0)) {
    cache->counters.fill_misses++;
    return false;
  }
  // The head is the slot pushed last. Pushing it again would link it to itself, and later
  // allocations would hand out the same slot repeatedly, so the test has to come before the push.
  if (__builtin_expect(slot_start == bucket->freelist_head, 0)) {
    AllocatorCrashWithValue("double free of slot", slot_start);
  }
  cache->counters.fill_hits++;
  cache->counters.freed_objects++;
  cache->counters.freed_bytes += bucket->slot_size - partition->extras_size;
  PushCached(bucket, slot_start);
  cache->cached_bytes += bucket->slot_size;
  // Trimming to half leaves room for further frees before the next trip to the partition: at a
  // limit of 32 the 33rd slot triggers it, 16 stay and 17 go back.
  if (__builtin_expect(bucket->count > bucket->limit, 0)) TrimBucket(cache, bucket, bucket->limit / 2);
  if (__builtin_expect(cache->purge_request.load(std::memory_order_relaxed) != 0, 0)) {
    // Cleared before emptying, so that a request arriving meanwhile survives until the next free.
    cache->purge_request.store(0, std::memory_order_relaxed);
    EmptyCache(cache);
  }
  return true;
}

void PurgeThisThreadCache() {
  ThreadAllocCache* cache = CurrentThreadAllocCache();
  if (!cache) return;
  cache->purge_request.store(0, std::memory_order_relaxed);
  EmptyCache(cache);
}

ThreadAllocCacheList* GetThreadCacheList() { return &g_cache_list; }

namespace {

void RequestPurgeOfOthers(ThreadAllocCacheList* list) {
  ThreadAllocCache* self = CurrentThreadAllocCache();
  // Keeps the listed caches alive during the walk, since an exiting thread must take this lock to
  // unregister before it frees its cache.
  ScopedAllocatorLock hold(list->lock);
  for (ThreadAllocCache* cache = list->head; cache; cache = cache->next) {
    if (cache != self) cache->purge_request.store(1, std::memory_order_relaxed);
  }
}

}  // namespace

void PurgeAllThreadCaches(ThreadAllocCacheList* list) {
  // Runs without the registry lock, because emptying a cache calls into the partition.
  PurgeThisThreadCache();
  RequestPurgeOfOthers(list);
}

void SetCachePurgeTiming(ThreadAllocCacheList* list, int64_t minimum, int64_t maximum,
                         int64_t default_interval, uint64_t min_cached_bytes) {
  ALLOC_CHECK(minimum <= default_interval && default_interval <= maximum,
              "purge timing: minimum <= default <= maximum does not hold");
  ScopedAllocatorLock hold(list->lock);
  list->min_interval = minimum;
  list->max_interval = maximum;
  list->default_interval = default_interval;
  list->min_cached_bytes = min_cached_bytes;
  // Discards whatever interval earlier cycles had adapted to.
  list->next_interval = default_interval;
  list->timing_set = true;
}

int64_t RunCachePurgeCycle(ThreadAllocCacheList* list) {
  if (!list->purge_cycle_ran) {
    EnsureCacheThreadKey(list);
    list->purge_cycle_ran = true;
  }
  ALLOC_CHECK(list->timing_set, "purge cycle before the purge timing was set");
  {
    ScopedAllocatorLock hold(list->lock);
    // Without caches there is nothing to measure or purge, and the interval stays as it is.
    if (!list->head) return list->next_interval;
    uint64_t total = 0;
    for (ThreadAllocCache* cache = list->head; cache; cache = cache->next) {
      total += cache->cached_bytes;
    }
    const uint64_t m = list->min_cached_bytes;
    int64_t next = list->next_interval;
    // Takes the smaller of half the interval and the default. With minimum 1, default 2, maximum
    // 60 and an interval of 16, a total above 10m gives 2, one above 2m gives 8, one below m gives
    // 32, and anything between leaves 16.
    if (total > 10 * m) {
      next = next / 2 < list->default_interval ? next / 2 : list->default_interval;
    } else if (total > 2 * m) {
      next = next / 2 > list->min_interval ? next / 2 : list->min_interval;
    } else if (total < m) {
      // Saturates instead of doubling, as signed overflow is undefined.
      int64_t doubled = next > INT64_MAX / 2 ? INT64_MAX : next * 2;
      next = doubled < list->max_interval ? doubled : list->max_interval;
    }
    ALLOC_CHECK(list->min_interval <= list->max_interval, "purge timing: minimum above maximum");
    // Needed after the first branch, which ignores the minimum: in the example above an interval
    // of 1 halves to 0 and is raised back to 1.
    if (next < list->min_interval) next = list->min_interval;
    if (next > list->max_interval) next = list->max_interval;
    list->next_interval = next;
  }
  // Called after the block has released the registry lock, which RequestPurgeOfOthers takes
  // itself.
  PurgeAllThreadCaches(list);
  return list->next_interval;
}

void SumThreadCacheStats(ThreadAllocCacheList* list, bool this_thread_only, ThreadCacheStats* out) {
  EnsureCacheThreadKey(list);
  *out = ThreadCacheStats{};
  ScopedAllocatorLock hold(list->lock);
  auto add = [out](const ThreadAllocCache* cache) {
    const uint64_t* counters = &cache->counters.allocations;
    // Reads the counters as consecutive words, allocations through refills. Reordering
    // ThreadCacheCounters or inserting a member among the first nine changes what each sum means.
    for (int i = 0; i < 9; ++i) out->counters[i] += counters[i];
    out->cached_bytes += cache->cached_bytes;
    out->overhead_bytes += kThreadCacheBlockSize;
    out->caches++;
  };
  if (this_thread_only) {
    // A thread without a cache gets all zeros.
    if (ThreadAllocCache* cache = CurrentThreadAllocCache()) add(cache);
    return;
  }
  for (ThreadAllocCache* cache = list->head; cache; cache = cache->next) add(cache);
}

}  // namespace base::allocator
