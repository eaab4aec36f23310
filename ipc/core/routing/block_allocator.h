// Fixed-size block areas inside shared buffers, and the pool of one link's buffers.
#ifndef BRONTILE_IPC_CORE_ROUTING_BLOCK_ALLOCATOR_H_
#define BRONTILE_IPC_CORE_ROUTING_BLOCK_ALLOCATOR_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ipc/core/routing/driver.h"

namespace ipc::routing {

// One area of equal blocks. The last block is the area's header: its first 32-bit word holds the
// free-list head (low 16 bits, a block index) and a change tag (high 16 bits). Every free block's
// first word holds the distance to the next free block minus one, so a zeroed area is one free
// list 0, 1, 2, ... ending at the header block. Both nodes of a link allocate from the same area
// with compare-and-swap; every index read from the shared words is checked before use, since the
// peer can write them.
class FixedBlockAllocator {
 public:
  FixedBlockAllocator() = default;
  FixedBlockAllocator(uint8_t* base, uint64_t size, uint32_t block_size);

  uint8_t* base() const { return base_; }
  uint64_t size() const { return size_; }
  uint32_t block_size() const { return block_size_; }
  uint16_t num_blocks() const { return num_blocks_; }
  bool is_valid() const { return base_ != nullptr; }

  // Zeroes the area and writes the negated block count into the high half of the header word.
  void InitializeRegion() const;

  // A free block, or null when the area is exhausted.
  uint8_t* Allocate() const;
  // Returns a block that Allocate gave out. False for an address that is not a block start.
  bool Free(uint8_t* block) const;
  bool Contains(const uint8_t* address) const {
    return address >= base_ && address < base_ + size_;
  }

 private:
  std::atomic<uint32_t>& Word(uint32_t index) const;

  uint8_t* base_ = nullptr;
  uint64_t size_ = 0;
  uint32_t block_size_ = 0;
  uint16_t num_blocks_ = 0;
};

struct BufferSpan {
  uint8_t* address = nullptr;
  uint64_t size = 0;
};

// Every area of one block size, across the buffers of a pool.
class FixedBlockAllocatorSet {
 public:
  struct Entry {
    uint64_t buffer_id;
    BufferSpan buffer;
    FixedBlockAllocator allocator;
    std::atomic<Entry*> next{nullptr};
  };

  bool Add(uint64_t buffer_id, BufferSpan buffer, const FixedBlockAllocator& allocator);
  // A block from the first area that has one: {entry, block address}.
  std::pair<const Entry*, uint8_t*> Allocate() const;
  const Entry* Find(uint64_t buffer_id) const;
  uint64_t capacity() const;

 private:
  mutable std::mutex lock_;
  std::list<Entry> entries_;
  std::unordered_map<uint64_t, Entry*> by_buffer_;
  uint64_t capacity_ = 0;
  std::atomic<Entry*> first_{nullptr};
};

class SharedBufferPool {
 public:
  SharedBufferPool();
  ~SharedBufferPool();

  bool AddBuffer(uint64_t buffer_id, RegionMapping mapping,
                 const std::vector<FixedBlockAllocator>& allocators);
  void WaitForBuffer(uint64_t buffer_id, std::function<void()> callback);
  // Destroys every waiting callback without running it.
  void DropWaiters();

  struct Block {
    uint64_t buffer_id = 0;
    uint32_t offset = 0;
    uint8_t* address = nullptr;
  };
  // A block of exactly `block_size` bytes, or an empty Block.
  Block AllocateBlock(uint32_t block_size);
  // Frees the block at `offset` of `buffer_id` if it is the start of a block of some area.
  bool FreeBlock(uint64_t buffer_id, uint32_t offset);
  // The mapped bytes of a buffer, or an empty span when it is not present.
  BufferSpan GetBuffer(uint64_t buffer_id);
  uint64_t GetCapacity(uint32_t block_size);

 private:
  std::mutex lock_;
  std::unordered_map<uint64_t, RegionMapping> buffers_;
  std::map<uint32_t, std::unique_ptr<FixedBlockAllocatorSet>> allocators_;
  std::unordered_map<uint64_t, std::vector<std::function<void()>>> waiters_;
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_BLOCK_ALLOCATOR_H_
