/*
 * Counts the uses of a block of cached memory and ties the visibility of its address to that
 * count. Retain and release take the block's lock, then change the count, the cache flag and the
 * locked state together. Address changes after construction go through ExposeData, so the subclass
 * hook sees them under that same lock. A caller retains first and reads data() afterwards, and the
 * result is null if the memory was purged.
 */
#include "graphics/core/shared_cache_block.h"

#include <cstdlib>

namespace graphics {

// Size 0 still allocates one zeroed byte, so a null data_ can only mean that Purge() ran.
HeapDiscardableMemory::HeapDiscardableMemory(size_t size) : data_(new uint8_t[size ? size : 1]()) {}

HeapDiscardableMemory::~HeapDiscardableMemory() = default;

bool HeapDiscardableMemory::TryLock() {
  if (!data_) return false;
  locked_ = true;
  return true;
}

void* HeapDiscardableMemory::Data() { return locked_ ? data_.get() : nullptr; }

void HeapDiscardableMemory::Unlock() { locked_ = false; }

bool HeapDiscardableMemory::Purge() {
  if (locked_ || !data_) return false;
  data_.reset();
  return true;
}

SharedCacheBlock::SharedCacheBlock(int32_t kind, void* owner, void* data, size_t size)
    : owner_(owner), data_(data), size_(size), kind_(kind) {}

SharedCacheBlock* SharedCacheBlock::MakeHeap(void* data, size_t size) {
  return new SharedCacheBlock(kHeapCacheBlock, data, data, size);
}

SharedCacheBlock* SharedCacheBlock::MakeDiscardable(size_t size,
                                                    std::unique_ptr<DiscardableMemory> memory) {
  DiscardableMemory* raw = memory.release();
  return new SharedCacheBlock(kDiscardableCacheBlock, raw, raw ? raw->Data() : nullptr, size);
}

SharedCacheBlock::~SharedCacheBlock() {
  if (kind_ == kHeapCacheBlock)
    std::free(owner_);
  else
    delete static_cast<DiscardableMemory*>(owner_);
}

void SharedCacheBlock::ExposeData(void* new_data) {
  void* old_data = data_;
  data_ = new_data;
  OnDataChanged(old_data, new_data);
}

void RetainSharedCacheBlock(SharedCacheBlock* block, bool by_cache) {
  SemaphoreLockHolder hold(block->lock_);
  if (block->use_count_ == 1 && block->in_cache_) {
    // Only the cache held a use, so the data may have been unlocked: lock it again.
    block->locked_ = true;
    if (block->kind_ == kDiscardableCacheBlock) {
      auto* memory = static_cast<DiscardableMemory*>(block->owner_);
      if (memory && memory->TryLock()) {
        void* address = memory->Data();
        if (address != block->data_) block->ExposeData(address);
      } else if (block->data_) {
        // The purged block still gains a use below: the caller learns of the loss from a null
        // data() and must release as usual.
        block->ExposeData(nullptr);
      }
    } else if (block->owner_ != block->data_) {
      block->ExposeData(block->owner_);
    }
  }
  ++block->use_count_;
  if (by_cache) block->in_cache_ = true;
}

bool SharedCacheBlock::DropUse(bool by_cache) {
  const int32_t before = use_count_--;
  // With the cache and one user the count is 2. The user leaving unlocks the data; the cache
  // leaving first keeps it locked for that user, whose own drop from 1 then unlocks it.
  const bool unlock = (before == 2 && in_cache_ && !by_cache) || (before == 1 && locked_);
  if (unlock) {
    locked_ = false;
    if (data_) {
      if (kind_ == kDiscardableCacheBlock && owner_)
        static_cast<DiscardableMemory*>(owner_)->Unlock();
      ExposeData(nullptr);
    }
  }
  if (by_cache) in_cache_ = false;
  return use_count_ == 0;
}

void ReleaseSharedCacheBlock(SharedCacheBlock* block, bool by_cache) {
  bool last;
  {
    SemaphoreLockHolder hold(block->lock_);
    last = block->DropUse(by_cache);
  }
  // The lock is a member of the block, so deleting inside the scope above would make the holder
  // unlock freed memory.
  if (last) delete block;
}

bool SharedCacheBlock::IsHeldOnlyByCache() {
  SemaphoreLockHolder hold(lock_);
  return use_count_ == 1 && in_cache_;
}

int32_t SharedCacheBlock::UseCountForTesting() {
  SemaphoreLockHolder hold(lock_);
  return use_count_;
}

bool SharedCacheBlock::IsLockedForTesting() {
  SemaphoreLockHolder hold(lock_);
  return locked_;
}

bool SharedCacheBlock::IsInCacheForTesting() {
  SemaphoreLockHolder hold(lock_);
  return in_cache_;
}

}  // namespace graphics
