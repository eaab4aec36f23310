/*
 * Hands out short-lived upload memory from one shared buffer whose first bytes are kept for
 * results and whose remainder is a ring. A scoped span asks the staging buffer for bytes, which
 * first resizes the buffer if demand calls for it and then allocates from the ring. On release the
 * block is tagged with a command-stream token, and its bytes can be used again once that token has
 * passed. Blocks are reclaimed strictly oldest first, so one block still in use holds back all
 * those after it. A replaced ring is kept for its bookkeeping until its blocks have drained.
 */
#include "gpu/client/staging_buffer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include "base/logging.h"
#include "gpu/config/gpu_trace.h"

namespace gpu::client {
namespace {

uint32_t ClampToU32(uint64_t value) {
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

}  // namespace

// Rounds up to a power of two, capped at 2^31 so that the shift stays in range. For 5, `below` is
// 4 with 29 leading zeros, giving 1 << 3 = 8; 1 gives 1, and anything above 2^31 gives 2^31.
uint32_t PotSize(uint32_t x) {
  if (x == 0) return 0;
  const uint32_t below = x - 1;
  const int leading = below == 0 ? 32 : std::countl_zero(below);
  return 1u << std::min(32 - leading, 31);
}

StagingRingBuffer::StagingRingBuffer(uint32_t alignment, uint32_t base_offset, uint32_t size,
                                     CommandStreamHelper* helper, uint8_t* memory)
    : helper_(helper),
      base_offset_(base_offset),
      size_(size),
      alignment_(alignment == 0 ? 1 : alignment),
      base_address_(memory - base_offset) {}

uint8_t* StagingRingBuffer::Alloc(uint32_t size) {
  if (size > size_) return nullptr;
  // Rounding up can push a size that fitted past the end of the ring, hence the second check.
  size = AlignUp(size);
  if (size > size_) return nullptr;
  while (GetLargestFreeSizeNoWaiting() < size) {
    // A block still being written cannot be given away.
    if (!FreeOldestBlock()) return nullptr;
  }
  // A block must be contiguous, so a tail that is too short becomes a padding block and allocation
  // restarts at 0. In a ring of 1024 with the free offset at 896 and the oldest block at 512, a
  // request for 256 pads 128 bytes and is placed at 0.
  if (free_offset_ + size > size_) {
    blocks_.push_back(StagingBlock{free_offset_, size_ - free_offset_, 0, kStagingPadding});
    free_offset_ = 0;
  }
  blocks_.push_back(StagingBlock{free_offset_, size, 0, kStagingInUse});
  ++used_blocks_;
  const uint32_t offset = free_offset_;
  free_offset_ += size;
  if (free_offset_ == size_) free_offset_ = 0;
  return base_address_ + base_offset_ + offset;
}

bool StagingRingBuffer::FreeOldestBlock() {
  if (blocks_.empty()) return false;
  const StagingBlock block = blocks_.front();
  if (block.state == kStagingInUse) return false;
  // This can block until the service catches up. Padding carries no token and is freed without
  // waiting.
  if (block.state == kStagingFreePendingToken) helper_->WaitForToken(block.token);
  in_use_offset_ += block.size;
  if (in_use_offset_ == size_) in_use_offset_ = 0;
  blocks_.pop_front();
  // With no blocks left both offsets return to 0, so the whole ring is again one contiguous run.
  if (blocks_.empty()) {
    in_use_offset_ = 0;
    free_offset_ = 0;
  }
  return true;
}

uint32_t StagingRingBuffer::GetLargestFreeSizeNoWaiting() {
  while (!blocks_.empty()) {
    const StagingBlock& block = blocks_.front();
    if (block.state == kStagingInUse) break;
    // Tokens are tested before freeing, so the wait inside FreeOldestBlock has nothing to wait for
    // here.
    if (block.state == kStagingFreePendingToken && !helper_->HasTokenPassed(block.token)) break;
    FreeOldestBlock();
  }
  // Equal offsets mean either an empty or a full ring, and the block list tells which. Otherwise
  // the result is the largest single run, not the sum: in a ring of 1024 with blocks from 300 to
  // 800, the runs are 224 and 300, so it is 300.
  if (free_offset_ == in_use_offset_) return blocks_.empty() ? size_ : 0;
  if (free_offset_ > in_use_offset_) return std::max(size_ - free_offset_, in_use_offset_);
  return in_use_offset_ - free_offset_;
}

void StagingRingBuffer::FreePendingToken(const void* address, int32_t token) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  const uintptr_t start = reinterpret_cast<uintptr_t>(base_address_) + base_offset_;
  if (at >= start && at - start < size_) {
    const auto offset = static_cast<uint32_t>(at - start);
    // The address must be the exact start of a block in use. The search runs from the newest
    // block, and the state test skips blocks at the same offset that were already released.
    for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
      if (it->offset != offset || it->state != kStagingInUse) continue;
      it->token = token;
      it->state = kStagingFreePendingToken;
      --used_blocks_;
      return;
    }
  }
  base::ReportNotReached();
}

void StagingRingBuffer::ShrinkLastBlock(uint32_t new_size) {
  if (blocks_.empty()) return;
  new_size = AlignUp(new_size);
  StagingBlock& block = blocks_.back();
  if (block.state != kStagingInUse || new_size >= block.size) return;
  // Only the newest block can shrink, since its end is where the next one starts. This also undoes
  // a wrap: a block of 512 at 512 in a ring of 1024 left the free offset at 0, and shrinking it to
  // 128 sets it to 640.
  free_offset_ = block.offset + new_size;
  block.size = new_size;
}

uint32_t StagingRingBuffer::GetOffset(const void* address) const {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address) -
                               reinterpret_cast<uintptr_t>(base_address_));
}

StagingBuffer::StagingBuffer(CommandStreamHelper* helper) : helper_(helper) {}

StagingBuffer::~StagingBuffer() {
  Free();
  result_buffer_ = nullptr;
  buffer_.Reset();
  previous_rings_.clear();
  ring_.reset();
}

bool StagingBuffer::Initialize(uint32_t default_buffer_size, uint32_t result_size,
                               uint32_t min_buffer_size, uint32_t max_buffer_size,
                               uint32_t alignment) {
  if (alignment == 0 || !std::has_single_bit(alignment)) return false;
  auto align = [alignment](uint32_t size) {
    return ClampToU32((uint64_t{size} + alignment - 1) / alignment * alignment);
  };
  // The smallest buffer must leave room for a ring after the result area. These checks come before
  // Free, so a rejected call leaves the current buffer and settings as they were.
  if (align(min_buffer_size) <= result_size || align(min_buffer_size) > align(max_buffer_size)) {
    return false;
  }
  Free();
  result_size_ = result_size;
  alignment_ = alignment;
  default_buffer_size_ = align(default_buffer_size);
  min_buffer_size_ = align(min_buffer_size);
  max_buffer_size_ = align(max_buffer_size);
  usable_ = true;
  return true;
}

void StagingBuffer::AllocateRing(uint32_t size) {
  while (size >= min_buffer_size_ && size > result_size_) {
    int32_t id = -1;
    TransferBufferRef buffer = helper_->channel()->CreateTransferBuffer(size, &id, alignment_, 0);
    if (id < 0 || !buffer || buffer.size() <= result_size_) {
      // The limit drops along with the request, so later calls do not retry a size that failed. If
      // 1 MiB fails, the limit and the next attempt are both 512 KiB.
      max_buffer_size_ = ClampToU32((uint64_t{size / 2} + alignment_ - 1) / alignment_ * alignment_);
      size /= 2;
      continue;
    }
    last_allocated_size_ = size;
    buffer_ = std::move(buffer);
    ring_ = std::make_unique<StagingRingBuffer>(alignment_, result_size_,
                                                buffer_.size() - result_size_, helper_,
                                                buffer_.memory() + result_size_);
    buffer_id_ = id;
    result_buffer_ = buffer_.memory();
    result_offset_ = 0;
    bytes_since_last_shrink_ = 0;
    return;
  }
  // No size down to the minimum worked; Reallocate now does nothing until Initialize is called
  // again.
  usable_ = false;
}

void StagingBuffer::Free() {
  if (!buffer_) return;
  ScopedGpuTraceEvent trace("StagingBuffer::Free");
  // The barrier comes first, so that commands already written, which may refer to the buffer, are
  // ordered ahead of its destruction.
  helper_->OrderingBarrier();
  helper_->channel()->DestroyTransferBuffer(buffer_id_);
  buffer_id_ = -1;
  result_offset_ = 0;
  // Only the ring's block list is needed from here on, to count bytes whose tokens have not
  // passed.
  previous_rings_.push_back(std::move(ring_));
  last_allocated_size_ = 0;
  high_water_mark_ = PreviousRingsUsedBytes();
  bytes_since_last_shrink_ = 0;
  result_buffer_ = nullptr;
  buffer_.Reset();
}

uint32_t StagingBuffer::PreviousRingsUsedBytes() {
  while (!previous_rings_.empty() &&
         previous_rings_.front()->GetLargestFreeSizeNoWaiting() == previous_rings_.front()->size()) {
    previous_rings_.pop_front();
  }
  uint64_t used = 0;
  for (const auto& ring : previous_rings_) used += ring->size() - ring->GetLargestFreeSizeNoWaiting();
  return ClampToU32(used);
}

void StagingBuffer::Reallocate(uint32_t size, bool shrink) {
  uint32_t needed = std::max(PotSize(ClampToU32(std::min<uint64_t>(uint64_t{size} + result_size_,
                                                                   0x80000000ull))),
                             min_buffer_size_);
  // A first allocation starts at the default size or above, and the maximum overrides both. An
  // existing buffer is replaced by a smaller one only if `shrink` is set.
  if (!buffer_) needed = std::max(needed, default_buffer_size_);
  needed = std::min(needed, max_buffer_size_);
  const uint32_t current = buffer_.size();
  if (needed == current || !usable_ || !(shrink || needed > current)) return;
  if (buffer_) Free();
  AllocateRing(needed);
}

uint32_t StagingBuffer::Available() {
  return buffer_ && ring_ ? ring_->GetLargestFreeSizeNoWaiting() : 0;
}

void StagingBuffer::ShrinkOrExpand(uint32_t size) {
  // Callers still hold addresses into blocks in use, so the buffer is not replaced under them.
  if (ring_ && ring_->used_blocks() > 0) return;
  const uint32_t available = Available();
  const uint32_t previous = PreviousRingsUsedBytes();
  // Peak demand is the bytes taken now, plus this request, plus those still pending in older
  // rings. With 4096 allocated, 1024 available, a request of 2048 and no older rings, it is 5120.
  high_water_mark_ = std::max<uint32_t>(
      high_water_mark_,
      ClampToU32(uint64_t{last_allocated_size_} - available + size + previous));
  if (size > available) {
    Reallocate(high_water_mark_, false);
  } else if (bytes_since_last_shrink_ > uint64_t{high_water_mark_} * 120) {
    bytes_since_last_shrink_ = 0;
    // Shrinking waits until more than 120 times the peak has been handed out, so a brief lull does
    // not cause it. A peak of 1000 needs over 120000 bytes and then asks for 1250, before the peak
    // restarts from current demand.
    Reallocate(ClampToU32(uint64_t{high_water_mark_} + high_water_mark_ / 4), true);
    high_water_mark_ = ClampToU32(uint64_t{size} + PreviousRingsUsedBytes());
  }
}

uint8_t* StagingBuffer::AllocUpTo(uint32_t size, uint32_t* allocated) {
  *allocated = 0;
  ShrinkOrExpand(size);
  if (!buffer_) return nullptr;
  // The grant may be smaller than `size`, so callers must go by `*allocated`. Bytes pending a
  // token may be counted in, in which case Alloc waits for them.
  const uint32_t granted = std::min(size, ring_->GetLargestFreeOrPendingSize());
  uint8_t* address = ring_->Alloc(granted);
  if (address == nullptr) return nullptr;
  *allocated = granted;
  bytes_since_last_shrink_ = ClampToU32(uint64_t{bytes_since_last_shrink_} + granted);
  return address;
}

void StagingBuffer::FreePendingToken(const void* address, int32_t token) {
  if (!ring_) {
    base::ReportNotReached();
    return;
  }
  ring_->FreePendingToken(address, token);
}

void StagingBuffer::ShrinkLastBlock(uint32_t new_size) {
  if (ring_) ring_->ShrinkLastBlock(new_size);
}

uint8_t* StagingBuffer::GetResultBuffer() {
  // Creates the buffer on first use. The pointer goes stale when the buffer is replaced, so it
  // should be fetched again rather than kept.
  Reallocate(result_size_, false);
  return result_buffer_;
}

int32_t StagingBuffer::GetShmId() {
  Reallocate(result_size_, false);
  return buffer_id_;
}

uint32_t StagingBuffer::GetOffset(const void* address) const {
  return ring_ ? ring_->GetOffset(address) : 0;
}

uint32_t StagingBuffer::GetFreeSize() { return Available(); }

ScopedStagingSpan::ScopedStagingSpan(uint32_t size, CommandStreamHelper* helper,
                                     StagingBuffer* buffer)
    : helper_(helper), buffer_(buffer) {
  Reset(size);
}

ScopedStagingSpan::~ScopedStagingSpan() { Release(); }

void ScopedStagingSpan::Release() {
  if (address_ == nullptr) return;
  // The token is inserted here, so commands that read the span must be written before it is
  // released.
  buffer_->FreePendingToken(address_, helper_->InsertToken());
  address_ = nullptr;
  size_ = 0;
}

void ScopedStagingSpan::Reset(uint32_t new_size) {
  // The old span is released first because a block in use would keep the buffer from being resized
  // for the new request.
  Release();
  address_ = buffer_->AllocUpTo(new_size, &size_);
}

void ScopedStagingSpan::Shrink(uint32_t new_size) {
  if (!buffer_->HaveBuffer() || new_size >= size_) return;
  // The ring shrinks its newest block, so this span must be the latest allocation.
  buffer_->ShrinkLastBlock(new_size);
  size_ = new_size;
}

}  // namespace gpu::client
