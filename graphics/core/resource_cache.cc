/*
 * Keeps records in two structures at once: a doubly linked list in order of use, which owns them,
 * and an open-addressed hash table that finds them by key. An add or a find first drains the purge
 * inbox, then probes the table; hits and new records go to the head, and purging walks from the
 * tail. Removal runs through RemoveCacheRecord, which keeps list, table and totals in step. The
 * process-wide functions wrap the same operations in one lock, which the per-cache ones never
 * take.
 */
#include "graphics/core/resource_cache.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "graphics/core/fatal_error.h"
#include "graphics/core/hash.h"
#include "graphics/core/semaphore_lock.h"

namespace graphics {
namespace {

// A stored hash of 0 marks an empty slot, so a key that hashes to 0 is filed under 1. Sharing 1
// does no harm, because CacheKeysEqual still confirms each hash match.
uint32_t SlotHash(uint32_t hash) { return hash ? hash : 1; }

// The slot holding `key`, or -1.
int32_t Probe(const CacheHashTable& table, const CacheKey& key) {
  if (table.capacity == 0) return -1;
  const uint32_t hash = SlotHash(key.hash);
  int32_t index = int32_t(hash & uint32_t(table.capacity - 1));
  for (int32_t step = 0; step < table.capacity; ++step) {
    const CacheHashTable::Slot& slot = table.slots[size_t(index)];
    // An empty slot ends the search, which is right only while no gap opens inside a probe
    // sequence; RemoveSlot closes such gaps.
    if (slot.hash == 0) return -1;
    if (slot.hash == hash && CacheKeysEqual(slot.record->key(), key)) return index;
    index = index == 0 ? table.capacity - 1 : index - 1;
  }
  return -1;
}

// Empties slot `hole`, moving later entries of the probe sequences into it (probing runs downward).
void RemoveSlot(CacheHashTable* table, int32_t hole) {
  const int32_t mask = table->capacity - 1;
  --table->count;
  int32_t index = hole;
  // With capacity 8 and the hole at 5, an entry at 4 whose home is 5 has to_entry 1 and to_hole 0,
  // so it moves into the hole; one whose home is 4 has 0 and 7 and stays. The loop needs an empty
  // slot to stop at, which the load limit in AddCacheRecord leaves.
  for (;;) {
    index = (index - 1) & mask;
    CacheHashTable::Slot& slot = table->slots[size_t(index)];
    if (slot.hash == 0) break;
    const int32_t home = int32_t(slot.hash & uint32_t(mask));
    // The entry stays when its probe path (downward from its home) reaches it before the hole.
    const int32_t to_entry = (home - index) & mask, to_hole = (home - hole) & mask;
    if (to_hole > to_entry) continue;
    table->slots[size_t(hole)] = slot;
    hole = index;
  }
  table->slots[size_t(hole)] = {};
  // Shrinks at a quarter full: 2 entries left in 8 slots go to 4. The new table is at most half
  // full, so the next add does not grow it at once.
  if (4 * table->count <= table->capacity && table->capacity > 4) ResizeCacheHashTable(table, table->capacity / 2);
}

// Never deleted, so the lock stays usable by code that runs during process exit.
SemaphoreLock& ProcessLock() {
  static SemaphoreLock* lock = new SemaphoreLock();
  return *lock;
}

GraphicsResourceCache* g_cache = nullptr;

}  // namespace

uint32_t InitCacheKey(CacheKey* key, const void* domain, uint64_t shared_id, size_t data_size) {
  if (data_size % 4 != 0) ReportGraphicsFatalError("cache key data must be a multiple of 4 bytes");
  key->length = int32_t(6 + data_size / 4);
  key->shared_id = shared_id;
  key->domain = domain;
  // Covers 16 bytes of shared id and domain plus the data; changing any of them later leaves the
  // hash stale and a cached record unfindable.
  key->hash = HashBytes32(&key->shared_id, 16 + data_size, 0);
  return key->hash;
}

// The length is compared first, so memcmp never reads past the shorter key.
bool CacheKeysEqual(const CacheKey& a, const CacheKey& b) {
  return a.length == b.length && std::memcmp(&a, &b, size_t(a.length) * 4) == 0;
}

// The capacity must be a power of two, since slots are picked by masking. Entries are inserted
// anew because their home depends on it: hash 13 belongs at 5 of 8 slots but at 13 of 16.
void ResizeCacheHashTable(CacheHashTable* table, int32_t capacity) {
  std::vector<CacheHashTable::Slot> old = std::move(table->slots);
  table->slots.assign(size_t(capacity), {});
  table->capacity = capacity;
  table->count = 0;
  for (const CacheHashTable::Slot& slot : old)
    if (slot.hash != 0) InsertCacheHashSlot(table, slot.record);
}

// Does not grow the table: a full one, or one of capacity 0, leaves the record out, so
// AddCacheRecord resizes first.
void InsertCacheHashSlot(CacheHashTable* table, CacheRecord* record) {
  if (table->capacity == 0) return;
  const CacheKey& key = record->key();
  const uint32_t hash = SlotHash(key.hash);
  int32_t index = int32_t(hash & uint32_t(table->capacity - 1));
  for (int32_t step = 0; step < table->capacity; ++step) {
    CacheHashTable::Slot& slot = table->slots[size_t(index)];
    if (slot.hash == 0) {
      slot = {hash, record};
      ++table->count;
      return;
    }
    if (slot.hash == hash && CacheKeysEqual(slot.record->key(), key)) {
      slot.record = record;
      return;
    }
    index = index == 0 ? table->capacity - 1 : index - 1;
  }
}

DiscardableMemory* DefaultDiscardableAllocator(size_t size) { return new HeapDiscardableMemory(size); }

GraphicsResourceCache::GraphicsResourceCache(DiscardableAllocator allocator) : allocator_(allocator) {}

GraphicsResourceCache::~GraphicsResourceCache() {
  for (CacheRecord* record = head_; record;) {
    CacheRecord* next = record->next_;
    delete record;
    record = next;
  }
}

// Deletes `record` whatever CanBePurged says, so callers check that where it matters. bytes_used
// must still give what it gave at the add, or the total drifts.
void RemoveCacheRecord(GraphicsResourceCache* cache, CacheRecord* record) {
  const uint64_t bytes = record->bytes_used();
  if (record->previous_)
    record->previous_->next_ = record->next_;
  else
    cache->head_ = record->next_;
  if (record->next_)
    record->next_->previous_ = record->previous_;
  else
    cache->tail_ = record->previous_;
  record->next_ = record->previous_ = nullptr;
  const int32_t slot = Probe(cache->table_, record->key());
  if (slot >= 0) RemoveSlot(&cache->table_, slot);
  cache->total_bytes_ -= bytes;
  --cache->count_;
  delete record;
}

void DrainPurgeMessages(GraphicsResourceCache* cache) {
  const std::vector<uint64_t> keys = cache->inbox_.TakeMessages();
  for (uint64_t key : keys) {
    // 0 is the shared id a key has by default, so a posted 0 would otherwise drop unrelated
    // records.
    if (key == 0) continue;
    for (CacheRecord* record = cache->tail_; record;) {
      CacheRecord* toward_head = record->previous_;
      if (record->key().shared_id == key && record->CanBePurged()) RemoveCacheRecord(cache, record);
      record = toward_head;
    }
  }
}

bool FindCacheRecord(GraphicsResourceCache* cache, const CacheKey& key,
                     bool (*visitor)(const CacheRecord& record, void* context), void* context) {
  DrainPurgeMessages(cache);
  const int32_t slot = Probe(cache->table_, key);
  if (slot < 0) return false;
  CacheRecord* record = cache->table_.slots[size_t(slot)].record;
  if (!visitor(*record, context)) {
    RemoveCacheRecord(cache, record);
    return false;
  }
  if (record != cache->head_) {
    // To the most recently used end.
    record->previous_->next_ = record->next_;
    if (record->next_)
      record->next_->previous_ = record->previous_;
    else
      cache->tail_ = record->previous_;
    record->previous_ = nullptr;
    record->next_ = cache->head_;
    cache->head_->previous_ = record;
    cache->head_ = record;
  }
  return true;
}

// Both totals must fall strictly below their budgets: with an allocator, 1024 records are one too
// many. Records in use are passed over, so the cache can stay above budget. Without an allocator,
// a byte limit of 0 removes every purgeable record.
void PurgeCacheToBudget(GraphicsResourceCache* cache) {
  const uint64_t byte_budget = cache->allocator_ ? kDiscardableCacheByteBudget : cache->byte_limit_;
  const int32_t record_budget = cache->allocator_ ? kDiscardableCacheRecordBudget : 0x7FFFFFFF;
  for (CacheRecord* record = cache->tail_; record;) {
    if (cache->total_bytes_ < byte_budget && cache->count_ < record_budget) break;
    CacheRecord* toward_head = record->previous_;
    if (record->CanBePurged()) RemoveCacheRecord(cache, record);
    record = toward_head;
  }
}

void AddCacheRecord(GraphicsResourceCache* cache, CacheRecord* record, void* payload) {
  DrainPurgeMessages(cache);
  const int32_t slot = Probe(cache->table_, record->key());
  if (slot >= 0) {
    CacheRecord* existing = cache->table_.slots[size_t(slot)].record;
    if (existing->CanBePurged()) {
      RemoveCacheRecord(cache, existing);
    } else {
      existing->PostAddNotification(payload);
      // The cache took ownership at the call, so the caller must not touch `record` afterwards.
      delete record;
      return;
    }
  }
  record->previous_ = nullptr;
  record->next_ = cache->head_;
  if (cache->head_) cache->head_->previous_ = record;
  cache->head_ = record;
  if (!cache->tail_) cache->tail_ = record;
  cache->total_bytes_ += record->bytes_used();
  ++cache->count_;
  CacheHashTable& table = cache->table_;
  // Grows at three quarters full, before the insert: 0 slots become 4, and 3 entries in 4 slots
  // give 8.
  if (4 * table.count >= 3 * table.capacity) ResizeCacheHashTable(&table, table.capacity ? 2 * table.capacity : 4);
  InsertCacheHashSlot(&table, record);
  // Comes before the purge, so a record that the notification puts in use is passed over.
  record->PostAddNotification(payload);
  PurgeCacheToBudget(cache);
}

SharedCacheBlock* NewCachedData(GraphicsResourceCache* cache, size_t size) {
  DrainPurgeMessages(cache);
  if (cache->allocator_) {
    DiscardableMemory* memory = cache->allocator_(size);
    if (!memory) return nullptr;
    return SharedCacheBlock::MakeDiscardable(size, std::unique_ptr<DiscardableMemory>(memory));
  }
  // malloc(0) may return null, which would look like a failure.
  void* data = std::malloc(size ? size : 1);
  if (!data) return nullptr;
  return SharedCacheBlock::MakeHeap(data, size);
}

uint64_t SetCacheByteLimit(GraphicsResourceCache* cache, uint64_t limit) {
  const uint64_t old = cache->byte_limit_;
  cache->byte_limit_ = limit;
  PurgeCacheToBudget(cache);
  return old;
}

GraphicsResourceCache* GetGraphicsCacheSingleton() {
  if (!g_cache) g_cache = new GraphicsResourceCache(DefaultDiscardableAllocator);
  return g_cache;
}

DiscardableAllocator GetCacheDiscardableAllocator() {
  SemaphoreLockHolder hold(ProcessLock());
  return GetGraphicsCacheSingleton()->allocator();
}

SharedCacheBlock* NewGraphicsCachedData(size_t size) {
  SemaphoreLockHolder hold(ProcessLock());
  return NewCachedData(GetGraphicsCacheSingleton(), size);
}

bool FindInGraphicsCache(const CacheKey& key, bool (*visitor)(const CacheRecord& record, void* context),
                         void* context) {
  SemaphoreLockHolder hold(ProcessLock());
  return FindCacheRecord(GetGraphicsCacheSingleton(), key, visitor, context);
}

void AddToGraphicsCache(CacheRecord* record, void* payload) {
  SemaphoreLockHolder hold(ProcessLock());
  AddCacheRecord(GetGraphicsCacheSingleton(), record, payload);
}

// The process-wide cache has an allocator, so purging there follows the fixed budgets; the value
// is stored and returned by the next call.
uint64_t SetResourceCacheByteLimit(uint64_t bytes) {
  SemaphoreLockHolder hold(ProcessLock());
  return SetCacheByteLimit(GetGraphicsCacheSingleton(), bytes);
}

// Only swaps the stored number; unlike SetCacheByteLimit it purges nothing.
uint64_t SetGraphicsCacheLimitLocked(uint64_t limit) {
  GraphicsResourceCache* cache = GetGraphicsCacheSingleton();
  const uint64_t old = cache->second_limit_;
  cache->second_limit_ = limit;
  return old;
}

uint64_t SetGraphicsCacheLimit(uint64_t limit) {
  SemaphoreLockHolder hold(ProcessLock());
  return SetGraphicsCacheLimitLocked(limit);
}

}  // namespace graphics
