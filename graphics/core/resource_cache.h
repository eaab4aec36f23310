// The graphics resource cache: derived data that is costly to make (decoded or scaled bitmaps and
// the like) under variable-length keys, least recently used first out, within a byte and a record
// budget. Sources post 64-bit purge keys on the purge message bus when they die; every cache
// operation first drains its inbox and drops the purgeable records answering to a posted key.
// One process-wide cache is made on first use; caches of one's own take the per-cache operations.
#ifndef BRONTILE_GRAPHICS_CORE_RESOURCE_CACHE_H_
#define BRONTILE_GRAPHICS_CORE_RESOURCE_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/core/purge_message_bus.h"
#include "graphics/core/shared_cache_block.h"

namespace graphics {

// A key: this header, then the caller's data (a multiple of 4 bytes), written before InitCacheKey.
struct CacheKey {
  int32_t length = 0;  // of the whole key in 32-bit words: 6 + data size / 4
  uint32_t hash = 0;   // over the shared id, the domain and the data
  uint64_t shared_id = 0;
  const void* domain = nullptr;

  const uint32_t* data() const { return reinterpret_cast<const uint32_t*>(this + 1); }
};
static_assert(sizeof(CacheKey) == 24);

// Fills the header for `data_size` bytes of data after it; returns the hash.
uint32_t InitCacheKey(CacheKey* key, const void* domain, uint64_t shared_id, size_t data_size);
bool CacheKeysEqual(const CacheKey& a, const CacheKey& b);

class GraphicsResourceCache;

class CacheRecord {
 public:
  virtual ~CacheRecord() = default;
  virtual const CacheKey& key() const = 0;
  virtual uint64_t bytes_used() const = 0;
  // True when nothing holds the record's data.
  virtual bool CanBePurged() const = 0;
  // After the record is added, or when a record of its key that is in use stays in its place.
  virtual void PostAddNotification(void* payload) {}

 private:
  friend class GraphicsResourceCache;
  friend bool FindCacheRecord(GraphicsResourceCache*, const CacheKey&, bool (*)(const CacheRecord&, void*), void*);
  friend void AddCacheRecord(GraphicsResourceCache*, CacheRecord*, void*);
  friend void RemoveCacheRecord(GraphicsResourceCache*, CacheRecord*);
  friend void PurgeCacheToBudget(GraphicsResourceCache*);
  friend void DrainPurgeMessages(GraphicsResourceCache*);
  CacheRecord* next_ = nullptr;      // toward the least recently used end
  CacheRecord* previous_ = nullptr;  // toward the most recently used end
};

struct CacheHashTable {
  struct Slot {
    uint32_t hash = 0;  // 0: empty
    CacheRecord* record = nullptr;
  };
  int32_t count = 0;
  int32_t capacity = 0;  // 0 or a power of two
  std::vector<Slot> slots;
};

void ResizeCacheHashTable(CacheHashTable* table, int32_t capacity);
void InsertCacheHashSlot(CacheHashTable* table, CacheRecord* record);

using DiscardableAllocator = DiscardableMemory* (*)(size_t size);
// Heap memory the system may take back while unlocked.
DiscardableMemory* DefaultDiscardableAllocator(size_t size);

class GraphicsResourceCache {
 public:
  explicit GraphicsResourceCache(DiscardableAllocator allocator = nullptr);
  GraphicsResourceCache(const GraphicsResourceCache&) = delete;
  GraphicsResourceCache& operator=(const GraphicsResourceCache&) = delete;
  ~GraphicsResourceCache();

  CacheRecord* head() const { return head_; }
  CacheRecord* tail() const { return tail_; }
  uint64_t total_bytes() const { return total_bytes_; }
  int32_t count() const { return count_; }
  const CacheHashTable& table() const { return table_; }
  DiscardableAllocator allocator() const { return allocator_; }
  uint64_t byte_limit() const { return byte_limit_; }

 private:
  friend void AddCacheRecord(GraphicsResourceCache*, CacheRecord*, void*);
  friend void RemoveCacheRecord(GraphicsResourceCache*, CacheRecord*);
  friend bool FindCacheRecord(GraphicsResourceCache*, const CacheKey&, bool (*)(const CacheRecord&, void*), void*);
  friend void PurgeCacheToBudget(GraphicsResourceCache*);
  friend void DrainPurgeMessages(GraphicsResourceCache*);
  friend uint64_t SetCacheByteLimit(GraphicsResourceCache*, uint64_t);
  friend uint64_t SetGraphicsCacheLimitLocked(uint64_t);
  friend SharedCacheBlock* NewCachedData(GraphicsResourceCache*, size_t);
  CacheRecord* head_ = nullptr;
  CacheRecord* tail_ = nullptr;
  CacheHashTable table_;
  DiscardableAllocator allocator_;
  uint64_t total_bytes_ = 0;
  uint64_t byte_limit_ = 0;    // the byte budget without an allocator
  uint64_t second_limit_ = 0;  // kept for SetGraphicsCacheLimit
  int32_t count_ = 0;
  PurgeMessageInbox inbox_{0};
};

// The record budget with and without a discardable allocator, and the byte budget with one.
inline constexpr int32_t kDiscardableCacheRecordBudget = 1024;
inline constexpr uint64_t kDiscardableCacheByteBudget = 0xFFFFFFFFu;

// Per-cache operations; the caller holds whatever protects the cache.
// The visitor answers whether the record is still good; a record it refuses is removed.
bool FindCacheRecord(GraphicsResourceCache* cache, const CacheKey& key,
                     bool (*visitor)(const CacheRecord& record, void* context), void* context);
// Takes `record`. A record of the same key that is in use stays (told `payload`) and the new one is
// deleted; a purgeable one is replaced.
void AddCacheRecord(GraphicsResourceCache* cache, CacheRecord* record, void* payload);
void RemoveCacheRecord(GraphicsResourceCache* cache, CacheRecord* record);
// Null when the allocator gives nothing.
SharedCacheBlock* NewCachedData(GraphicsResourceCache* cache, size_t size);
void DrainPurgeMessages(GraphicsResourceCache* cache);
// Removes purgeable records from the least recently used end until within budget.
void PurgeCacheToBudget(GraphicsResourceCache* cache);
// Sets the byte budget used without an allocator and purges to it; returns the old one.
uint64_t SetCacheByteLimit(GraphicsResourceCache* cache, uint64_t limit);

// Process-wide operations: each takes the process-wide lock and makes the cache when needed (with
// the default discardable allocator).
GraphicsResourceCache* GetGraphicsCacheSingleton();  // with the lock held
DiscardableAllocator GetCacheDiscardableAllocator();
SharedCacheBlock* NewGraphicsCachedData(size_t size);
bool FindInGraphicsCache(const CacheKey& key, bool (*visitor)(const CacheRecord& record, void* context),
                         void* context);
void AddToGraphicsCache(CacheRecord* record, void* payload);
// The process-wide cache's byte budget (used without an allocator); returns the old one.
uint64_t SetResourceCacheByteLimit(uint64_t bytes);
// The limit of the library's second cache: returns the value set before.
uint64_t SetGraphicsCacheLimitLocked(uint64_t limit);
uint64_t SetGraphicsCacheLimit(uint64_t limit);
// What the engine's graphics start-up gives SetGraphicsCacheLimit.
inline constexpr uint64_t kEngineGraphicsCacheLimit = 64ull << 20;

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_RESOURCE_CACHE_H_
