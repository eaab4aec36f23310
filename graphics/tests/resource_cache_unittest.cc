/*
 * Exercises the resource cache with small test records: purging by message, eviction by byte
 * budget, handling of equal keys, and the hash table under random load. Lookups are not passive,
 * since each applies pending purges, can refresh a record's place in the eviction order, and
 * removes the record when the visitor refuses it. The order of calls within a test therefore
 * matters. The last test works on the process-wide cache and puts the limits it changes back.
 */
#include "graphics/core/resource_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace graphics {
namespace {

// Only the address counts, as the domain that keeps these keys apart from those of other users.
const char kDomain = 0;

// A record of one data word, a size and a purgeable switch.
class TestRecord final : public CacheRecord {
 public:
  // The word is stored before the key is initialised, because the key covers the data behind its
  // header. The cache deletes the record, so a deletion counter must outlive it.
  TestRecord(uint64_t shared_id, uint32_t word, uint64_t bytes, bool purgeable = true, int* deletions = nullptr)
      : bytes_(bytes), purgeable_(purgeable), deletions_(deletions) {
    key_.word = word;
    InitCacheKey(&key_.header, &kDomain, shared_id, sizeof(uint32_t));
  }
  ~TestRecord() override {
    if (deletions_) ++*deletions_;
  }
  const CacheKey& key() const override { return key_.header; }
  uint64_t bytes_used() const override { return bytes_; }
  bool CanBePurged() const override { return purgeable_; }
  void PostAddNotification(void* payload) override { ++notifications; last_payload = payload; }
  void set_purgeable(bool purgeable) { purgeable_ = purgeable; }
  int notifications = 0;
  void* last_payload = nullptr;

 private:
  // The word has to follow the header directly: keys are passed and compared by header alone, and
  // the data is read from behind it.
  struct {
    CacheKey header;
    uint32_t word;
  } key_;
  uint64_t bytes_;
  bool purgeable_;
  int* deletions_;
};

struct Key {
  CacheKey header;
  uint32_t word;
  Key(uint64_t shared_id, uint32_t w) : word(w) { InitCacheKey(&header, &kDomain, shared_id, sizeof(uint32_t)); }
};

// The visitor's answer decides the record's fate: true keeps it and counts as found, false makes
// the cache drop it.
bool Accept(const CacheRecord&, void*) { return true; }
bool Refuse(const CacheRecord&, void*) { return false; }

// Also counts as a use, so asking for a record protects it from eviction for longer.
bool Has(GraphicsResourceCache* cache, uint64_t id, uint32_t word) {
  return FindCacheRecord(cache, Key(id, word).header, Accept, nullptr);
}

TEST(ResourceCacheTest, PurgeKeysRemoveOnlyPurgeableRecordsAtTheNextOperation) {
  GraphicsResourceCache cache;
  SetCacheByteLimit(&cache, 1 << 20);
  const uint64_t key = MakePurgeKey(kBitmapPurgeTag, 77);
  // The purge key doubles as the record's shared id, which is how a posted message finds its
  // records.
  AddCacheRecord(&cache, new TestRecord(key, 1, 10), nullptr);
  AddCacheRecord(&cache, new TestRecord(key, 2, 10, false), nullptr);
  AddCacheRecord(&cache, new TestRecord(MakePurgeKey(kBitmapPurgeTag, 78), 3, 10), nullptr);
  PostPurgeMessage(key);
  EXPECT_EQ(cache.count(), 3);  // nothing happens until the cache is used
  EXPECT_FALSE(Has(&cache, key, 1));
  EXPECT_EQ(cache.count(), 2);
  // The record marked as not purgeable outlives the message, and the one under key 78 was never
  // addressed. Two records of 10 bytes remain.
  EXPECT_TRUE(Has(&cache, key, 2));
  EXPECT_TRUE(Has(&cache, MakePurgeKey(kBitmapPurgeTag, 78), 3));
  EXPECT_EQ(cache.total_bytes(), 20u);
}

TEST(ResourceCacheTest, TheByteLimitEvictsTheLeastRecentlyUsedFirst) {
  GraphicsResourceCache cache;
  SetCacheByteLimit(&cache, 300);
  AddCacheRecord(&cache, new TestRecord(1, 1, 100), nullptr);
  AddCacheRecord(&cache, new TestRecord(1, 2, 100), nullptr);
  ASSERT_TRUE(Has(&cache, 1, 1));  // 1 is now the most recently used
  AddCacheRecord(&cache, new TestRecord(1, 3, 100), nullptr);
  // The third record brings the total to 300, and reaching the limit is enough to evict. Record 2
  // goes because record 1 was looked up after it was added.
  EXPECT_FALSE(Has(&cache, 1, 2));
  EXPECT_TRUE(Has(&cache, 1, 1));
  EXPECT_TRUE(Has(&cache, 1, 3));
  // A record in use stays over budget; lowering the limit takes the rest.
  auto* held = new TestRecord(1, 4, 500, false);
  AddCacheRecord(&cache, held, nullptr);
  // Adding 500 bytes pushes out both purgeable records, but the held one cannot go, so the total
  // stays above the limit of 300.
  EXPECT_EQ(cache.count(), 1);
  EXPECT_EQ(cache.total_bytes(), 500u);
  held->set_purgeable(true);
  // The setter returns the previous limit. At 1000 the 500 bytes fit, so the record stays although
  // it is now purgeable; a limit of 0 then removes it.
  EXPECT_EQ(SetCacheByteLimit(&cache, 1000), 300u);
  EXPECT_EQ(cache.count(), 1);
  SetCacheByteLimit(&cache, 0);
  EXPECT_EQ(cache.count(), 0);
  EXPECT_EQ(cache.head(), nullptr);
  EXPECT_EQ(cache.tail(), nullptr);
}

TEST(ResourceCacheTest, VisitorsAndEqualKeys) {
  GraphicsResourceCache cache;
  SetCacheByteLimit(&cache, 1 << 20);
  int deletions = 0;
  auto* first = new TestRecord(5, 1, 10, false, &deletions);
  int payload = 0;
  AddCacheRecord(&cache, first, &payload);
  EXPECT_EQ(first->notifications, 1);
  // A record of the same key while the first is in use: the first stays and is told.
  AddCacheRecord(&cache, new TestRecord(5, 1, 99, true, &deletions), &payload);
  // The one deletion is the newcomer. Adding hands over ownership even when the record is not
  // kept, so the caller must not touch it afterwards.
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(first->notifications, 2);
  EXPECT_EQ(first->last_payload, &payload);
  EXPECT_EQ(cache.total_bytes(), 10u);
  // Once purgeable it is replaced.
  first->set_purgeable(true);
  AddCacheRecord(&cache, new TestRecord(5, 1, 20, true, &deletions), nullptr);
  // Now the old record is deleted and the new one takes its place, so the total is 20 and not 30.
  EXPECT_EQ(deletions, 2);
  EXPECT_EQ(cache.total_bytes(), 20u);
  // A refused visit removes the record.
  EXPECT_FALSE(FindCacheRecord(&cache, Key(5, 1).header, Refuse, nullptr));
  EXPECT_EQ(deletions, 3);
  EXPECT_EQ(cache.count(), 0);
  // Keys differ by domain, shared id and data.
  EXPECT_FALSE(CacheKeysEqual(Key(5, 1).header, Key(6, 1).header));
  EXPECT_FALSE(CacheKeysEqual(Key(5, 1).header, Key(5, 2).header));
  EXPECT_TRUE(CacheKeysEqual(Key(5, 1).header, Key(5, 1).header));
  EXPECT_EQ(Key(5, 1).header.length, 7);
}

// Random adds and refused visits against a model: every record stays findable through the table's
// growth, shrinking and backward-shift removals.
TEST(ResourceCacheTest, TheTableFollowsAModel) {
  GraphicsResourceCache cache;
  // The largest possible limit rules out eviction by size, so records leave only through refused
  // visits or replacement and the model stays exact.
  SetCacheByteLimit(&cache, ~uint64_t{0});
  std::map<uint32_t, bool> model;
  std::mt19937 random(7);
  for (int step = 0; step < 4000; ++step) {
    // With 600 words over 4000 steps most adds and removals hit words seen before, which mixes
    // replacement, removal and lookups of absent keys.
    const uint32_t word = random() % 600;
    if (random() % 3 == 0) {
      const bool found = FindCacheRecord(&cache, Key(1, word).header, Refuse, nullptr);
      // False comes back both for a missing key and for a refused record, so either way the word
      // is gone from cache and model.
      EXPECT_FALSE(found);
      model.erase(word);
    } else {
      AddCacheRecord(&cache, new TestRecord(1, word, 1), nullptr);
      model[word] = true;
    }
    ASSERT_EQ(cache.count(), int32_t(model.size())) << step;
    ASSERT_EQ(cache.table().count, int32_t(model.size())) << step;
  }
  for (uint32_t word = 0; word < 600; ++word) EXPECT_EQ(Has(&cache, 1, word), model.count(word) == 1) << word;
  EXPECT_GE(cache.table().capacity, 4);
  // The table is at most three quarters full; a capacity of 4 holds up to 3 records.
  EXPECT_LE(4 * cache.table().count, 3 * cache.table().capacity);
}

TEST(ResourceCacheTest, ProcessWideCache) {
  const uint64_t before = SetGraphicsCacheLimit(kEngineGraphicsCacheLimit);
  // Each setter returns the value it replaces, so this call checks the new limit and restores the
  // old one at once. Later tests in the process share this state.
  EXPECT_EQ(SetGraphicsCacheLimit(before), kEngineGraphicsCacheLimit);
  EXPECT_EQ(GetCacheDiscardableAllocator(), DefaultDiscardableAllocator);
  SharedCacheBlock* block = NewGraphicsCachedData(64);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->kind(), kDiscardableCacheBlock);
  ReleaseSharedCacheBlock(block, false);
  // With an allocator the budget is 1024 records.
  for (uint32_t i = 0; i < 1100; ++i) AddToGraphicsCache(new TestRecord(9, i, 1), nullptr);
  // After 1100 adds against a budget of 1024 records the oldest must be gone, while the newest is
  // still there.
  EXPECT_FALSE(FindInGraphicsCache(Key(9, 0).header, Accept, nullptr));
  EXPECT_TRUE(FindInGraphicsCache(Key(9, 1099).header, Accept, nullptr));
  // A plain shared id works as a purge key too, and it clears every record of this test that can
  // be purged at the next lookup.
  PostPurgeMessage(9);
  EXPECT_FALSE(FindInGraphicsCache(Key(9, 1099).header, Accept, nullptr));
  const uint64_t old = SetResourceCacheByteLimit(123);
  EXPECT_EQ(SetResourceCacheByteLimit(old), 123u);
  // Without an allocator a cache's own heap blocks.
  GraphicsResourceCache own;
  SharedCacheBlock* heap = NewCachedData(&own, 16);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(heap->kind(), kHeapCacheBlock);
  ReleaseSharedCacheBlock(heap, false);
}

}  // namespace
}  // namespace graphics
