// Per-thread caches over a partition of this test program, the purge cycle's interval, and the
// purge flags that give empty spans and unused pages back.
#include "base/allocator/thread_cache.h"

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/allocator/partition.h"
#include "base/allocator/reclaim.h"
#include "base/allocator/tests/maps_reader.h"
#include "base/allocator/tests/test_partition.h"

namespace base::allocator {
namespace {

// Index of the bucket with 512-byte slots; a test below confirms the size through the cache.
constexpr size_t k512Bucket = 23;

// The one partition of this program with thread caches.
HeapPartition* CachedPartition() {
  // Enabling caches twice, or on a second partition, ends the process. The tests that need caches
  // therefore share this partition, and the static initialiser enables them once.
  static HeapPartition* partition = [] {
    HeapPartition* p = NewPartition(false);
    EnableThreadAllocCache(p);
    return p;
  }();
  return partition;
}

// Runs body on a thread of its own, which gets a cache of its own and loses it at exit.
template <typename Body>
void OnNewThread(Body body) {
  // Joining waits until the thread's exit handlers have run, so the cache is already gone on
  // return. It also lets a body refer to the caller's locals.
  std::thread thread(body);
  thread.join();
}

bool Registered(const ThreadAllocCache* wanted) {
  ThreadAllocCacheList* list = GetThreadCacheList();
  // The lock keeps caches from being linked or unlinked during the walk. The wanted pointer is
  // compared but not followed, so it may belong to a cache that no longer exists.
  ScopedAllocatorLock hold(list->lock);
  for (ThreadAllocCache* cache = list->head; cache; cache = cache->next) {
    if (cache == wanted) return true;
  }
  return false;
}

TEST(ThreadCacheTest, LimitsFollowTheSlotSizeAndUnusedBucketsAreNotCached) {
  // Caches must be enabled before the limits are read. The limits shrink as slots grow: 128 up to
  // 128 bytes, 64 up to 256, 32 up to 512 and 16 above. Index 8 has 144-byte slots, a size this
  // sparse partition does not hand out, so its limit is 0.
  CachedPartition();
  struct Case {
    size_t index;
    uint8_t limit;
  } cases[] = {{0, 128}, {6, 128}, {7, 128}, {8, 0}, {9, 64}, {15, 64}, {17, 32}, {23, 32},
               {25, 16}, {71, 16}};
  for (const Case& c : cases) EXPECT_EQ(CacheBucketLimit(c.index), c.limit) << c.index;
  EXPECT_EQ(ThreadCachePartition(), CachedPartition());
}

TEST(ThreadCacheTest, AFreeIntoAFullBucketLeavesHalfItsLimit) {
  HeapPartition* partition = CachedPartition();
  OnNewThread([partition] {
    std::vector<void*> objects;
    // Forty objects are taken first so that there are enough to overfill the bucket, whose limit
    // is 32.
    for (int i = 0; i < 40; ++i) objects.push_back(AllocFromPartition(partition, 500, 0, nullptr));
    ThreadAllocCache* cache = CurrentThreadAllocCache();
    ASSERT_NE(cache, nullptr);
    CacheBucket& bucket = cache->buckets[k512Bucket];
    EXPECT_EQ(bucket.limit, 32);
    EXPECT_EQ(bucket.slot_size, 512);
    // The allocations above left unused slots from refills in the cache. Emptying it makes the
    // counts below start at zero.
    PurgeThisThreadCache();
    EXPECT_EQ(bucket.count, 0);
    EXPECT_EQ(cache->cached_bytes, 0u);
    for (int i = 0; i < 32; ++i) FreeToPartition(partition, objects[i]);
    EXPECT_EQ(bucket.count, 32);
    EXPECT_EQ(cache->cached_bytes, 32u * 512);
    // The bucket holds 32 when the 33rd free arrives. It drops to half its limit, so 17 of the 33
    // slots go back to the partition and 16 stay. The seven frees that follow find room and make
    // it 23.
    FreeToPartition(partition, objects[32]);
    EXPECT_EQ(bucket.count, 16);
    EXPECT_EQ(cache->cached_bytes, 16u * 512);
    for (int i = 33; i < 40; ++i) FreeToPartition(partition, objects[i]);
    EXPECT_EQ(bucket.count, 23);
  });
}

TEST(ThreadCacheTest, AMissRefillsHalfTheLimitAndHitsTakeNoSlotFromThePartition) {
  HeapPartition* partition = CachedPartition();
  OnNewThread([partition] {
    void* first = AllocFromPartition(partition, 100, 0, nullptr);  // 112-byte bucket, limit 128
    ThreadAllocCache* cache = CurrentThreadAllocCache();
    ASSERT_NE(cache, nullptr);
    // The miss fetched 64 slots, half of the limit of 128, and handed one of them out.
    EXPECT_EQ(cache->buckets[6].count, 63);
    uint64_t allocated = partition->total_allocated_slot_bytes;
    void* second = AllocFromPartition(partition, 100, 0, nullptr);
    // Slots waiting in a cache already count as allocated in the partition, so a hit leaves the
    // total alone.
    EXPECT_EQ(partition->total_allocated_slot_bytes, allocated);
    EXPECT_EQ(cache->counters.alloc_hits, 1u);
    EXPECT_EQ(cache->counters.alloc_miss_empty, 1u);
    FreeToPartition(partition, second);
    FreeToPartition(partition, first);
    // The hit took the count from 63 to 62, and the two frees bring it to 64.
    EXPECT_EQ(cache->buckets[6].count, 64);
    // Larger objects than the cacheable limit go to the partition.
    void* large = AllocFromPartition(partition, 4000, 0, nullptr);
    FreeToPartition(partition, large);
    // Two fills come from the two small objects; the 4000-byte one bypassed the cache and adds
    // none.
    EXPECT_EQ(cache->counters.fills, 2u);
  });
}

TEST(ThreadCacheTest, ThreadExitGivesTheCacheAndItsSlotsBack) {
  HeapPartition* partition = CachedPartition();
  // Taken before the thread exists, so that slots left behind in its cache would show up as a
  // difference at the end.
  uint64_t before = partition->total_allocated_slot_bytes;
  ThreadAllocCache* seen = nullptr;
  OnNewThread([&] {
    for (int round = 0; round < 3; ++round) {
      std::vector<void*> objects;
      // Thirty-two sizes up to 512 leave slots in many buckets, so giving back the cache has to
      // empty more than one list.
      for (size_t size = 16; size <= 512; size += 16) {
        objects.push_back(AllocFromPartition(partition, size, 0, nullptr));
      }
      for (void* object : objects) FreeToPartition(partition, object);
    }
    // Kept as a bare address for the comparison after the thread has ended; it must not be
    // dereferenced then.
    seen = CurrentThreadAllocCache();
    EXPECT_TRUE(Registered(seen));
    EXPECT_GT(seen->cached_bytes, 0u);
  });
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(Registered(seen));
  EXPECT_EQ(partition->total_allocated_slot_bytes, before);
}

TEST(ThreadCacheTest, ATornDownThreadAllocatesThroughTheCentralLists) {
  HeapPartition* partition = CachedPartition();
  OnNewThread([partition] {
    void* object = AllocFromPartition(partition, 64, 0, nullptr);
    ASSERT_NE(CurrentThreadAllocCache(), nullptr);
    // Detaching is final for the thread: asking for a cache afterwards gives null instead of
    // making a new one, and allocation has to work without it.
    DetachThreadFromCache();
    EXPECT_EQ(CurrentThreadAllocCache(), nullptr);
    EXPECT_EQ(GetOrCreateThreadAllocCache(partition), nullptr);
    // Read after the detach, when the cache's own slots have gone back but the first object is
    // still out.
    uint64_t allocated = partition->total_allocated_slot_bytes;
    void* central = AllocFromPartition(partition, 64, 0, nullptr);
    ASSERT_NE(central, nullptr);
    EXPECT_EQ(partition->total_allocated_slot_bytes, allocated + 64);
    FreeToPartition(partition, central);
    FreeToPartition(partition, object);
    // Without a cache each free reaches the total at once. Both objects are gone now, and the
    // first was included in the earlier reading, hence 64 less than then.
    EXPECT_EQ(partition->total_allocated_slot_bytes, allocated - 64);
  });
}

TEST(ThreadCacheTest, ThreadsFreeEachOthersObjectsAndKeepTheirContents) {
  HeapPartition* partition = CachedPartition();
  constexpr int kThreads = 8;
  constexpr int kObjects = 3000;
  std::vector<std::vector<unsigned char*>> made(kThreads);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. Each thread
    // touches its own inner vector alone, so the vectors need no lock.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kObjects; ++i) {
        // Sizes run from 16 to 615, which straddles the 512-byte bucket, so both cached and
        // uncached objects occur.
        size_t size = 16 + (i * 37 + t * 11) % 600;
        auto* object = static_cast<unsigned char*>(AllocFromPartition(partition, size, 0, nullptr));
        memset(object, t + 1, size);
        // The first two bytes store the size, low byte first, and the rest hold the maker's
        // number. Any thread can then check an object without further records: 600 is stored as 88
        // and 2, and 88 + 2 * 256 = 600.
        object[0] = static_cast<unsigned char>(size & 0xff);
        object[1] = static_cast<unsigned char>(size >> 8);
        made[t].push_back(object);
        if (i % 3 == 0) {
          // Every third round checks and frees the object in the middle, with the last one moved
          // into its place. Allocations and frees are thereby mixed while other threads do the
          // same.
          unsigned char* old = made[t][made[t].size() / 2];
          made[t][made[t].size() / 2] = made[t].back();
          made[t].pop_back();
          size_t old_size = old[0] | (old[1] << 8);
          for (size_t k = 2; k < old_size; ++k) {
            if (old[k] != t + 1) failures++;
          }
          FreeToPartition(partition, old);
        }
      }
    });
  }
  // The second phase reads what the first wrote, so the makers must have finished. Joining also
  // makes their writes visible.
  for (std::thread& thread : threads) thread.join();
  threads.clear();
  // Each thread frees what the next one made.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The last thread wraps round to the first, so each list is freed exactly once, by a thread
      // other than its maker.
      int owner = (t + 1) % kThreads;
      for (unsigned char* object : made[owner]) {
        size_t size = object[0] | (object[1] << 8);
        for (size_t k = 2; k < size; ++k) {
          if (object[k] != owner + 1) failures++;
        }
        FreeToPartition(partition, object);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(ThreadCacheTest, StatisticsAddUpTheCaches) {
  HeapPartition* partition = CachedPartition();
  OnNewThread([partition] {
    void* object = AllocFromPartition(partition, 32, 0, nullptr);
    // The first allocation missed and refilled the bucket, so this one is the hit, and its free is
    // the single fill. The counters below follow from that.
    FreeToPartition(partition, AllocFromPartition(partition, 32, 0, nullptr));
    ThreadCacheStats own;
    // With true, just the calling thread's cache is summed, which makes exact numbers possible
    // even if other threads have caches.
    SumThreadCacheStats(GetThreadCacheList(), true, &own);
    EXPECT_EQ(own.caches, 1u);
    EXPECT_EQ(own.counters[0], 2u);  // allocations
    EXPECT_EQ(own.counters[1], 1u);  // hits
    EXPECT_EQ(own.counters[5], 1u);  // fills
    EXPECT_EQ(own.overhead_bytes, kThreadCacheBlockSize);
    EXPECT_EQ(own.cached_bytes, CurrentThreadAllocCache()->cached_bytes);
    ThreadCacheStats all;
    SumThreadCacheStats(GetThreadCacheList(), false, &all);
    EXPECT_GE(all.caches, 1u);
    // Other caches can only add to the sums, so lower bounds are all that can be asked here.
    EXPECT_GE(all.counters[0], own.counters[0]);
    FreeToPartition(partition, object);
  });
}

TEST(ThreadCacheTest, PurgeRequestsAreHonouredAtTheOwnersNextFree) {
  HeapPartition* partition = CachedPartition();
  std::atomic<int> stage{0};
  std::thread other([&] {
    FreeToPartition(partition, AllocFromPartition(partition, 48, 0, nullptr));
    EXPECT_GT(CurrentThreadAllocCache()->cached_bytes, 0u);
    // The stage orders the two threads: the cache holds slots before the purge is requested, and
    // the request is in place before this thread allocates again.
    stage = 1;
    while (stage.load() != 2) std::this_thread::yield();
    void* object = AllocFromPartition(partition, 48, 0, nullptr);
    FreeToPartition(partition, object);
    // The free carried out the request, and the object just freed did not stay in the cache
    // either.
    EXPECT_EQ(CurrentThreadAllocCache()->cached_bytes, 0u);
  });
  while (stage.load() != 1) std::this_thread::yield();
  // Another thread's cache is not emptied from here; its owner does that, because it uses the
  // cache without waiting for others.
  PurgeAllThreadCaches(GetThreadCacheList());
  stage = 2;
  other.join();
}

TEST(ThreadCacheTest, CacheableSizeLimit) {
  struct Case {
    size_t limit;
    size_t index;
  } cases[] = {{100000, 71}, {32768, 71}, {512, k512Bucket}, {200, 13}, {129, 9}, {100, 6}};
  for (const Case& c : cases) {
    // The limit is rounded up to a bucket this partition uses and capped at 32768 bytes. 200 gives
    // index 13 with 224-byte slots, and 100000 ends at index 71 like 32768 itself.
    SetCacheableSizeLimit(c.limit);
    EXPECT_EQ(LargestCachedBucketIndex(), c.index) << c.limit;
    EXPECT_LE(BucketSlotSize(c.index), 32768u);
  }
  // The setting outlives this test, so it goes back to 512. Other tests count on 500-byte objects
  // being cached and 4000-byte ones not.
  SetCacheableSizeLimit(512);
}

TEST(ThreadCachePurgeTest, TheIntervalFollowsTheCachedBytes) {
  // Minimum 1, default 2, maximum 4, minimum cached bytes 1000.
  struct Case {
    uint32_t cached;
    int64_t next_before;
    int64_t next_after;
  } cases[] = {
      {20000, 4, 2},  // halved, capped by the default
      {20000, 2, 1},
      {3000, 4, 2},   // halved
      {3000, 1, 1},   // not below the minimum
      {500, 2, 4},    // doubled
      {500, 4, 4},    // not above the maximum
      {1500, 2, 2},   // left as it is
      {1000, 4, 4},
  };
  for (const Case& c : cases) {
    // A list of its own for each case keeps the process's real caches out of the cycle.
    ThreadAllocCacheList list;
    SetCachePurgeTiming(&list, 1, 4, 2, 1000);
    EXPECT_EQ(list.next_interval, 2);
    // A zeroed cache with nothing but a byte count stands in for a thread's cache. Its next
    // pointer is null, so the walk ends after it.
    ThreadAllocCache fake{};
    fake.cached_bytes = c.cached;
    list.head = &fake;
    list.next_interval = c.next_before;
    EXPECT_EQ(RunCachePurgeCycle(&list), c.next_after) << c.cached << " " << c.next_before;
    // Whatever happens to the interval, the cycle asks the cache to purge.
    EXPECT_EQ(fake.purge_request.load(), 1);
  }
  // With no cache registered nothing changes.
  ThreadAllocCacheList empty;
  SetCachePurgeTiming(&empty, 1, 4, 2, 1000);
  // Set to a value other than the default of 2, so that a reset to the default would be noticed.
  empty.next_interval = 3;
  EXPECT_EQ(RunCachePurgeCycle(&empty), 3);
}

TEST(ThreadCacheDeathTest, BrokenRulesEndTheProcess) {
  // The child starts the program afresh, so the shared cached partition has not been enabled
  // there. Otherwise the first enabling below would already die, with the message about a second
  // partition.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        HeapPartition* p = NewPartition(false);
        EnableThreadAllocCache(p);
        EnableThreadAllocCache(p);
      },
      "thread caches enabled twice");
  EXPECT_DEATH(
      {
        EnableThreadAllocCache(NewPartition(false));
        EnableThreadAllocCache(NewPartition(false));
      },
      "a second partition with thread caches");
  // The default of 5 lies above the maximum of 4.
  EXPECT_DEATH(
      {
        ThreadAllocCacheList list;
        SetCachePurgeTiming(&list, 1, 4, 5, 1000);
      },
      "minimum <= default <= maximum");
  EXPECT_DEATH(
      {
        ThreadAllocCacheList list;
        RunCachePurgeCycle(&list);
      },
      "before the purge timing was set");
}

// The purge flags, on a partition without caches.

struct Totals {
  // Carries the wanted slot size into the statistics callback and the matching entry out of it.
  BucketStats stats;
  uint32_t slot_size;
};

BucketStats StatsOf(HeapPartition* partition, uint32_t slot_size) {
  Totals totals{{}, slot_size};
  // The callback is a plain function pointer without captures, so the result travels through the
  // context argument. If no bucket of that size is reported, the statistics stay zero.
  CollectPartitionStats(
      partition,
      [](const BucketStats& stats, void* context) {
        auto* totals = static_cast<Totals*>(context);
        if (stats.slot_size == totals->slot_size) totals->stats = stats;
      },
      &totals);
  return totals.stats;
}

TEST(PurgeTest, SpanStatisticsAndDecommittingEmptySpans) {
  HeapPartition* partition = NewPartition(false);
  const uint32_t slot_size = 4096;
  size_t index = BucketIndexForSize(partition, slot_size);
  ASSERT_EQ(BucketSlotSize(index), slot_size);
  const size_t per_span = partition->buckets[index].span_bytes() / slot_size;
  std::vector<void*> objects;
  // One object more than a span holds fills the first span and opens a second one with a single
  // slot in use.
  for (size_t i = 0; i < per_span + 1; ++i) {
    objects.push_back(AllocFromPartition(partition, slot_size, 0, nullptr));
    memset(objects.back(), 0x5a, slot_size);
  }
  BucketStats stats = StatsOf(partition, slot_size);
  EXPECT_EQ(stats.full_spans, 1u);
  EXPECT_EQ(stats.active_spans, 1u);
  EXPECT_EQ(stats.active_objects, per_span + 1);
  EXPECT_EQ(stats.active_bytes, (per_span + 1) * slot_size);
  // Memory counts as resident for the slots handed out so far, not for the whole second span.
  EXPECT_EQ(stats.resident_bytes, (per_span + 1) * slot_size);

  // The second span empties: its resident bytes become decommittable.
  FreeToPartition(partition, objects.back());
  objects.pop_back();
  stats = StatsOf(partition, slot_size);
  EXPECT_EQ(stats.empty_spans, 1u);
  EXPECT_EQ(stats.decommittable_bytes, slot_size);

  // Flag 1 decommits it: the pages become inaccessible and the span counts as decommitted.
  for (void* object : objects) FreeToPartition(partition, object);
  // Read before the purge, because decommitting takes the spans off the active list.
  uintptr_t span_start = SpanStart(partition->buckets[index].active_spans);
  PurgePartition(partition, kPurgeDecommitEmptySpans);
  stats = StatsOf(partition, slot_size);
  EXPECT_EQ(stats.decommitted_spans, 2u);
  EXPECT_EQ(stats.resident_bytes, 0u);
  EXPECT_EQ(stats.active_objects, 0u);
  EXPECT_TRUE(CoveredInaccessible(ReadMaps(), span_start, span_start + per_span * slot_size));

  // The span comes back on demand, its pages zero.
  auto* again = static_cast<unsigned char*>(AllocFromPartition(partition, slot_size, 0, nullptr));
  ASSERT_NE(again, nullptr);
  // The objects were filled with 0x5a, so zeroes show that the pages are new. The first eight
  // bytes are left out because a free slot keeps its free-list word there.
  for (size_t k = 8; k < slot_size; ++k) ASSERT_EQ(again[k], 0) << k;
  stats = StatsOf(partition, slot_size);
  EXPECT_EQ(stats.active_spans, 1u);
  EXPECT_EQ(stats.decommitted_spans, 1u);
  FreeToPartition(partition, again);
}

TEST(PurgeTest, DiscardingCountsTheWholePagesOfFreeSlots) {
  HeapPartition* partition = NewPartition(false);
  const uint32_t slot_size = 16384;
  // Stays allocated during the purge so that the span is not empty and the discard has to work
  // around a live slot.
  void* kept = AllocFromPartition(partition, slot_size, 0, nullptr);
  void* freed = AllocFromPartition(partition, slot_size, 0, nullptr);
  // Writing to the slot makes its four pages resident, so that there is something to discard.
  memset(freed, 1, slot_size);
  BucketStats before = StatsOf(partition, slot_size);
  FreeToPartition(partition, freed);
  BucketStats after = StatsOf(partition, slot_size);
  // The freed slot's three pages past its first one can go.
  EXPECT_EQ(after.discardable_bytes - before.discardable_bytes, 3u * 4096);
  PurgePartition(partition, kPurgeDiscardUnusedPages);
  // The free list survives: both slots are handed out again.
  void* a = AllocFromPartition(partition, slot_size, 0, nullptr);
  EXPECT_EQ(a, freed);
  FreeToPartition(partition, a);
  FreeToPartition(partition, kept);
}

TEST(PurgeTest, ReclaimEverythingEmptiesThisThreadsCache) {
  HeapPartition* partition = CachedPartition();
  OnNewThread([partition] {
    FreeToPartition(partition, AllocFromPartition(partition, 80, 0, nullptr));
    ASSERT_GT(CurrentThreadAllocCache()->cached_bytes, 0u);
    // The normal level leaves this thread's cache as it is; emptying it takes the stronger call
    // below.
    ReclaimNormally();
    EXPECT_GT(CurrentThreadAllocCache()->cached_bytes, 0u);
    ReclaimEverything();
    EXPECT_EQ(CurrentThreadAllocCache()->cached_bytes, 0u);
  });
}

}  // namespace
}  // namespace base::allocator
