// SharedCacheBlock: a lockable block of cached data (decoded pixels and the like) over heap or
// discardable memory, counted by uses. Its data stays locked while any use other than the cache's
// exists; when only the cache's use is left the data is unlocked, and the next use locks it again,
// possibly at a new address or not at all (discardable memory that was purged).
#ifndef BRONTILE_GRAPHICS_CORE_SHARED_CACHE_BLOCK_H_
#define BRONTILE_GRAPHICS_CORE_SHARED_CACHE_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "graphics/core/semaphore_lock.h"

namespace graphics {

// Memory that the system may take back while it is unlocked. Made locked.
class DiscardableMemory {
 public:
  virtual ~DiscardableMemory() = default;
  // Locks the memory again; false when its contents were purged (they are gone for good).
  virtual bool TryLock() = 0;
  // The address while locked.
  virtual void* Data() = 0;
  virtual void Unlock() = 0;
};

// Heap-backed discardable memory whose contents are dropped by Purge() while unlocked.
class HeapDiscardableMemory final : public DiscardableMemory {
 public:
  explicit HeapDiscardableMemory(size_t size);
  ~HeapDiscardableMemory() override;
  bool TryLock() override;
  void* Data() override;
  void Unlock() override;
  // Frees the contents when unlocked; returns whether it did.
  bool Purge();
  bool is_locked() const { return locked_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  bool locked_ = true;
};

inline constexpr int32_t kDiscardableCacheBlock = 0;
inline constexpr int32_t kHeapCacheBlock = 1;

class SharedCacheBlock {
 public:
  // Kind 1 over heap memory from malloc, which the block frees.
  static SharedCacheBlock* MakeHeap(void* data, size_t size);
  // Kind 0 over a locked discardable block, which the block owns.
  static SharedCacheBlock* MakeDiscardable(size_t size, std::unique_ptr<DiscardableMemory> memory);

  SharedCacheBlock(const SharedCacheBlock&) = delete;
  SharedCacheBlock& operator=(const SharedCacheBlock&) = delete;
  virtual ~SharedCacheBlock();

  // The exposed address: null while unlocked or lost. Read it after a retain.
  void* data() const { return data_; }
  size_t size() const { return size_; }
  int32_t kind() const { return kind_; }

  // Whether the only use left is a cache's (its record may then be purged).
  bool IsHeldOnlyByCache();

  // For tests and diagnostics; values read under the lock.
  int32_t UseCountForTesting();
  bool IsLockedForTesting();
  bool IsInCacheForTesting();

 protected:
  SharedCacheBlock(int32_t kind, void* owner, void* data, size_t size);
  // Called, with the lock held, whenever the exposed address changes.
  virtual void OnDataChanged(void* old_data, void* new_data) {}

 private:
  friend void RetainSharedCacheBlock(SharedCacheBlock* block, bool by_cache);
  friend void ReleaseSharedCacheBlock(SharedCacheBlock* block, bool by_cache);
  bool DropUse(bool by_cache);
  void ExposeData(void* new_data);

  SemaphoreLock lock_;
  void* owner_;  // heap memory (kind 1) or DiscardableMemory* (kind 0)
  void* data_;
  size_t size_;
  int32_t use_count_ = 1;
  int32_t kind_;
  bool in_cache_ = false;
  bool locked_ = true;
};

// Adds a use; `by_cache` is true only for the use a cache entry holds.
void RetainSharedCacheBlock(SharedCacheBlock* block, bool by_cache);
// Drops a use; the last one deletes the block (after its lock is released).
void ReleaseSharedCacheBlock(SharedCacheBlock* block, bool by_cache);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_SHARED_CACHE_BLOCK_H_
