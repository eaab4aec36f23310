// Short-lived ranges of shared memory for uploads the service reads asynchronously.
// TokenFencedAllocator hands out 16-byte-aligned ranges of one buffer; a range freed pending a
// token becomes reusable once the command stream has passed that token. SharedMemoryChunkManager
// keeps a list of such buffers (chunks), makes new ones on demand and gives back unused ones.
// PooledMapping is a scoped handle on one range.
//
// Single-threaded, on the sequence of the command stream helper.
#ifndef BRONTILE_GPU_CLIENT_FENCED_ALLOCATOR_H_
#define BRONTILE_GPU_CLIENT_FENCED_ALLOCATOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "gpu/client/command_stream_helper.h"
#include "gpu/client/transfer_buffer.h"
#include "tracing/memory/process_dump.h"

namespace gpu::client {

inline constexpr uint32_t kFencedAlignment = 16;
inline constexpr uint32_t kInvalidFencedOffset = 0xFFFFFFFFu;

enum FencedBlockState : int32_t { kFencedInUse = 0, kFencedFree = 1, kFencedFreePendingToken = 2 };

struct FencedBlock {
  int32_t state = kFencedFree;
  uint32_t offset = 0;
  uint32_t size = 0;
  int32_t token = 0;
};
static_assert(sizeof(FencedBlock) == 16);

class TokenFencedAllocator {
 public:
  // Covers `size` bytes rounded down to a multiple of 16.
  TokenFencedAllocator(CommandStreamHelper* helper, uint32_t size);

  // The offset of a range of at least `size` bytes (rounded up to 16), waiting for pending
  // tokens when no free block fits; kInvalidFencedOffset for 0, sizes above 0xFFFFFFF0 or no room.
  uint32_t Alloc(uint32_t size);
  // An offset that starts no block ends the process.
  void Free(uint32_t offset);
  void FreePendingToken(uint32_t offset, int32_t token);
  // Gives back the end of the block in use at `offset` beyond `new_size` (rounded up to 16);
  // nothing for a size that is not smaller. An offset that starts no block in use ends the process.
  void ShrinkBlock(uint32_t offset, uint32_t new_size);
  // Frees the blocks whose tokens have passed.
  void FreeUnused();
  // The largest free block without waiting (after FreeUnused).
  uint32_t GetLargestFreeSize();
  // The largest run of blocks that are free or pending a token: what Alloc can get by waiting.
  uint32_t GetLargestFreeOrPendingSize() const;
  // Bytes not in use (free or pending).
  uint32_t GetFreeSize() const { return size_ - bytes_in_use_; }
  bool InUseOrFreePending() const;
  bool HasFreePending() const;
  bool IsValidOffset(uint32_t offset) const;

  uint32_t size() const { return size_; }
  uint32_t bytes_in_use() const { return bytes_in_use_; }
  const std::vector<FencedBlock>& blocks() const { return blocks_; }

 private:
  size_t FindBlock(uint32_t offset) const;
  // Merges the free block at `index` with free neighbours; returns its new index.
  size_t CollapseFreeBlock(size_t index);
  size_t WaitForTokenAndFreeBlock(size_t index);
  uint32_t AllocInBlock(size_t index, uint32_t size);

  CommandStreamHelper* helper_;
  std::vector<FencedBlock> blocks_;
  uint32_t bytes_in_use_ = 0;
  uint32_t size_;
};

struct SharedMemoryChunk {
  SharedMemoryChunk(int32_t id, TransferBufferRef buffer, CommandStreamHelper* helper);

  bool Contains(const void* address) const;
  uint32_t size() const { return allocator.size(); }

  int32_t buffer_id;
  TransferBufferRef buffer;
  TokenFencedAllocator allocator;
  uint8_t* base;
};

class SharedMemoryChunkManager {
 public:
  static constexpr uint32_t kChunkSizeMultiple = 16;

  // `unused_memory_reclaim_limit` (0 = none): once this many allocated bytes are not in use,
  // an allocation waits for pending tokens before it makes a new chunk.
  SharedMemoryChunkManager(CommandStreamHelper* helper, uint64_t unused_memory_reclaim_limit);
  ~SharedMemoryChunkManager();
  SharedMemoryChunkManager(const SharedMemoryChunkManager&) = delete;
  SharedMemoryChunkManager& operator=(const SharedMemoryChunkManager&) = delete;

  // The address of `size` bytes with the chunk's transfer-buffer id and the offset in it; null
  // (offset kInvalidFencedOffset) when there is no room and no chunk may or can be made.
  void* Alloc(uint32_t size, int32_t* buffer_id, uint32_t* offset, uint32_t option = 0);
  // An address no chunk holds is reported and ignored.
  void Free(void* address);
  void FreePendingToken(void* address, int32_t token);
  // Keeps the first `new_size` bytes of the range at `address` (at least one 16-byte unit).
  void Shrink(void* address, uint32_t new_size);
  // Gives back every chunk with nothing in use or pending once passed tokens are reclaimed; a
  // chunk whose ranges are only pending gets an ordering barrier, so that the service reaches
  // their tokens, and stays until a later call finds them passed.
  void FreeUnused();

  // Background detail: "gpu/mapped_memory/manager_<id>" with the allocated bytes. Otherwise
  // ".../chunk_<buffer id>" per chunk with its size and free size, owned (2) by its shared memory.
  bool OnMemoryDump(tracing::memory::ProcessDumpRecord* dump, DumpDetail detail) const;

  void set_max_allocated_bytes(uint64_t bytes) { max_allocated_bytes_ = bytes; }
  uint64_t max_allocated_bytes() const { return max_allocated_bytes_; }
  uint64_t allocated_memory() const { return allocated_memory_; }
  size_t chunk_count() const { return chunks_.size(); }
  const SharedMemoryChunk& chunk(size_t index) const { return *chunks_[index]; }
  uint64_t tracing_id() const { return tracing_id_; }

 private:
  SharedMemoryChunk* ChunkOf(const void* address) const;
  void* AllocFromChunk(SharedMemoryChunk* chunk, uint32_t size, int32_t* buffer_id,
                       uint32_t* offset);

  const uint32_t chunk_size_multiple_ = kChunkSizeMultiple;
  CommandStreamHelper* helper_;
  std::vector<std::unique_ptr<SharedMemoryChunk>> chunks_;
  uint64_t unused_memory_reclaim_limit_;
  uint64_t allocated_memory_ = 0;
  uint64_t max_allocated_bytes_ = 0;
  uint64_t tracing_id_;
};

// One range of a chunk manager, released pending the helper's next token when dropped.
class PooledMapping {
 public:
  PooledMapping(uint32_t size, CommandStreamHelper* helper, SharedMemoryChunkManager* manager);
  ~PooledMapping();
  PooledMapping(const PooledMapping&) = delete;
  PooledMapping& operator=(const PooledMapping&) = delete;

  void Release();
  // Releases, then takes a range of `size` bytes (none for 0).
  void Reacquire(uint32_t size);
  // Keeps only the first `new_size` bytes (not 0) of a held range; the rest is free at once.
  void Shrink(uint32_t new_size);

  bool valid() const { return address_ != nullptr; }
  void* address() const { return address_; }
  uint32_t size() const { return size_; }
  int32_t buffer_id() const { return buffer_id_; }
  uint32_t offset() const { return offset_; }
  void set_flush_after_release(bool flush) { flush_after_release_ = flush; }

 private:
  void* address_ = nullptr;
  uint32_t size_ = 0;
  int32_t buffer_id_ = -1;
  uint32_t offset_ = 0;
  bool flush_after_release_ = false;
  CommandStreamHelper* helper_;
  SharedMemoryChunkManager* manager_;
};

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_FENCED_ALLOCATOR_H_
