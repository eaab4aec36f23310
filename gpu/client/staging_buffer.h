// One shared transfer buffer for uploads: a fixed result area at its start, the rest managed as
// a ring of blocks released pending command-stream tokens. The buffer grows in powers of two when
// uploads do not fit and shrinks when it stays much larger than recent use; rings of earlier
// buffers are kept until their blocks are released. ScopedStagingSpan is a scoped handle on one
// allocation.
//
// Single-threaded, on the sequence of the command stream helper.
#ifndef BRONTILE_GPU_CLIENT_STAGING_BUFFER_H_
#define BRONTILE_GPU_CLIENT_STAGING_BUFFER_H_

#include <cstdint>
#include <deque>
#include <memory>

#include "gpu/client/command_stream_helper.h"
#include "gpu/client/transfer_buffer.h"

namespace gpu::client {

// 0 for 0, else the smallest power of two at least x, at most 2^31.
uint32_t PotSize(uint32_t x);

enum StagingBlockState : int32_t {
  kStagingInUse = 0,
  kStagingPadding = 1,
  kStagingFreePendingToken = 2,
};

struct StagingBlock {
  uint32_t offset = 0;
  uint32_t size = 0;
  int32_t token = 0;
  int32_t state = kStagingInUse;
};

class StagingRingBuffer {
 public:
  // `memory` is the ring's first byte, `base_offset` its offset in the shared buffer.
  StagingRingBuffer(uint32_t alignment, uint32_t base_offset, uint32_t size,
                    CommandStreamHelper* helper, uint8_t* memory);

  // `size` bytes rounded up to the alignment, freeing the oldest blocks (waiting for their
  // tokens) until they fit. Null when a block still in use stands in the way or the size exceeds
  // the ring.
  uint8_t* Alloc(uint32_t size);
  // An address of no block in use is reported and changes nothing.
  void FreePendingToken(const void* address, int32_t token);
  void ShrinkLastBlock(uint32_t new_size);
  // Frees the oldest blocks whose tokens have passed, then the largest contiguous free size.
  uint32_t GetLargestFreeSizeNoWaiting();
  // What a caller that may wait can get: the ring rounded down to the alignment.
  uint32_t GetLargestFreeOrPendingSize() const { return size_ / alignment_ * alignment_; }
  // Offset of `address` from the start of the shared buffer.
  uint32_t GetOffset(const void* address) const;

  uint32_t size() const { return size_; }
  uint32_t base_offset() const { return base_offset_; }
  int32_t used_blocks() const { return used_blocks_; }
  uint32_t free_offset() const { return free_offset_; }
  const std::deque<StagingBlock>& blocks() const { return blocks_; }

 private:
  // False when the oldest block is still in use.
  bool FreeOldestBlock();
  uint32_t AlignUp(uint32_t size) const { return (size + alignment_ - 1) / alignment_ * alignment_; }

  CommandStreamHelper* helper_;
  std::deque<StagingBlock> blocks_;
  uint32_t base_offset_;
  uint32_t size_;
  uint32_t free_offset_ = 0;
  uint32_t in_use_offset_ = 0;
  uint32_t alignment_;
  int32_t used_blocks_ = 0;
  uint8_t* base_address_;
};

class StagingBuffer {
 public:
  explicit StagingBuffer(CommandStreamHelper* helper);
  ~StagingBuffer();
  StagingBuffer(const StagingBuffer&) = delete;
  StagingBuffer& operator=(const StagingBuffer&) = delete;

  // Sets the sizes (rounded up to `alignment`, a power of two) without allocating: the first
  // allocation or result request makes the buffer. False (and nothing set) when the minimum
  // does not exceed the result size or the sizes are out of order.
  bool Initialize(uint32_t default_buffer_size, uint32_t result_size, uint32_t min_buffer_size,
                  uint32_t max_buffer_size, uint32_t alignment);

  // Up to `size` bytes (the ring's size at most) in *allocated; null without a buffer.
  uint8_t* AllocUpTo(uint32_t size, uint32_t* allocated);
  void FreePendingToken(const void* address, int32_t token);
  void ShrinkLastBlock(uint32_t new_size);
  void Free();

  uint8_t* GetResultBuffer();
  int32_t GetShmId();
  uint32_t GetResultOffset() const { return result_offset_; }
  uint32_t GetOffset(const void* address) const;
  uint32_t GetFreeSize();
  uint32_t GetMaxSize() const { return max_buffer_size_ - result_size_; }

  bool HaveBuffer() const { return static_cast<bool>(buffer_); }
  bool usable() const { return usable_; }
  uint32_t buffer_size() const { return buffer_.size(); }
  uint32_t max_buffer_size() const { return max_buffer_size_; }
  uint32_t high_water_mark() const { return high_water_mark_; }
  uint32_t bytes_since_last_shrink() const { return bytes_since_last_shrink_; }
  uint32_t last_allocated_size() const { return last_allocated_size_; }
  size_t previous_ring_count() const { return previous_rings_.size(); }
  const StagingRingBuffer* ring() const { return ring_.get(); }
  int32_t buffer_id() const { return buffer_id_; }

 private:
  void AllocateRing(uint32_t size);
  void Reallocate(uint32_t size, bool shrink);
  void ShrinkOrExpand(uint32_t size);
  uint32_t PreviousRingsUsedBytes();
  uint32_t Available();

  CommandStreamHelper* helper_;
  std::unique_ptr<StagingRingBuffer> ring_;
  std::deque<std::unique_ptr<StagingRingBuffer>> previous_rings_;
  uint32_t result_size_ = 0;
  uint32_t default_buffer_size_ = 0;
  uint32_t min_buffer_size_ = 0;
  uint32_t max_buffer_size_ = 0;
  uint32_t last_allocated_size_ = 0;
  uint32_t high_water_mark_ = 0;
  uint32_t alignment_ = 16;
  uint32_t bytes_since_last_shrink_ = 0;
  TransferBufferRef buffer_;
  int32_t buffer_id_ = -1;
  uint8_t* result_buffer_ = nullptr;
  uint32_t result_offset_ = 0;
  bool usable_ = true;
};

// One allocation of a staging buffer, released pending the helper's next token when dropped.
class ScopedStagingSpan {
 public:
  ScopedStagingSpan(uint32_t size, CommandStreamHelper* helper, StagingBuffer* buffer);
  ~ScopedStagingSpan();
  ScopedStagingSpan(const ScopedStagingSpan&) = delete;
  ScopedStagingSpan& operator=(const ScopedStagingSpan&) = delete;

  void Release();
  void Reset(uint32_t new_size);
  // Gives back the end of the allocation: only to a smaller size, with a buffer.
  void Shrink(uint32_t new_size);

  bool valid() const { return address_ != nullptr; }
  uint8_t* address() const { return address_; }
  uint32_t size() const { return size_; }
  uint32_t offset() const { return buffer_->GetOffset(address_); }
  int32_t shm_id() const { return buffer_->GetShmId(); }

 private:
  uint8_t* address_ = nullptr;
  uint32_t size_ = 0;
  CommandStreamHelper* helper_;
  StagingBuffer* buffer_;
};

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_STAGING_BUFFER_H_
