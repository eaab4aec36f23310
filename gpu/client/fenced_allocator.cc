/*
 * Sub-allocates shared memory whose freed ranges the service may still be reading, by tying each
 * such range to a command stream token. TokenFencedAllocator keeps one buffer as a list of
 * adjoining blocks sorted by offset, each in use, free, or free once its token passes.
 * SharedMemoryChunkManager spreads requests over several such buffers, preferring room that is
 * free now, then room worth waiting for, then a new buffer. PooledMapping owns one range and, on
 * release, inserts the token that fences it, so commands using the range must be written before
 * the release.
 */
#include "gpu/client/fenced_allocator.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>

#include "base/logging.h"
#include "gpu/config/gpu_trace.h"

namespace gpu::client {
namespace {

uint32_t RoundUp16(uint32_t size) { return (size + 15u) & ~15u; }

uint64_t NextChunkManagerTracingId() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace

// The size is rounded down to a multiple of 16 and starts as one free block. Every later split is
// also at a multiple of 16, so all offsets and block sizes stay aligned.
TokenFencedAllocator::TokenFencedAllocator(CommandStreamHelper* helper, uint32_t size)
    : helper_(helper), size_(size & ~15u) {
  blocks_.push_back(FencedBlock{kFencedFree, 0, size_, 0});
}

uint32_t TokenFencedAllocator::Alloc(uint32_t size) {
  // From 0xFFFFFFF1 up, adding 15 wraps past 32 bits and the rounded size would come out as 0.
  if (size == 0 || size >= 0xFFFFFFF1u) return kInvalidFencedOffset;
  size = RoundUp16(size);
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].state == kFencedFree && blocks_[i].size >= size) return AllocInBlock(i, size);
  }
  // Nothing free fits: wait for pending ranges in offset order until a merged block does.
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i].state != kFencedFreePendingToken) continue;
    // This blocks until the service passes the token. The freed block may merge with the one
    // before it, so `i` takes the merged block's index. With 16 free, 32 pending and 16 free in a
    // row, one wait yields a block of 64.
    i = WaitForTokenAndFreeBlock(i);
    if (blocks_[i].size >= size) return AllocInBlock(i, size);
  }
  return kInvalidFencedOffset;
}

void TokenFencedAllocator::Free(uint32_t offset) {
  const size_t index = FindBlock(offset);
  CHECK_LT(index, blocks_.size()) << "freeing offset " << offset << " that starts no block";
  FencedBlock& block = blocks_[index];
  // Blocks already pending were subtracted when they became so; subtracting again would take
  // bytes_in_use_ too low.
  if (block.state == kFencedInUse) bytes_in_use_ -= block.size;
  block.state = kFencedFree;
  CollapseFreeBlock(index);
}

// The block stays unmerged while pending, because its token applies to exactly this range. It
// leaves bytes_in_use_ now, although its room cannot be handed out yet.
void TokenFencedAllocator::FreePendingToken(uint32_t offset, int32_t token) {
  const size_t index = FindBlock(offset);
  CHECK_LT(index, blocks_.size()) << "freeing offset " << offset << " that starts no block";
  FencedBlock& block = blocks_[index];
  if (block.state == kFencedInUse) bytes_in_use_ -= block.size;
  block.state = kFencedFreePendingToken;
  block.token = token;
}

void TokenFencedAllocator::ShrinkBlock(uint32_t offset, uint32_t new_size) {
  const size_t index = FindBlock(offset);
  CHECK(index < blocks_.size() && blocks_[index].state == kFencedInUse)
      << "shrinking offset " << offset << " that starts no block in use";
  // Computed in 64 bits so that rounding up a large size cannot wrap. A size of 0 counts as 1 and
  // so keeps one 16-byte unit; shrinking a 64-byte block to 20 keeps 32 and frees 32.
  const uint64_t kept = (uint64_t{std::max(new_size, 1u)} + kFencedAlignment - 1) /
                        kFencedAlignment * kFencedAlignment;
  FencedBlock& block = blocks_[index];
  if (kept >= block.size) return;
  const FencedBlock rest{kFencedFree, block.offset + static_cast<uint32_t>(kept),
                         block.size - static_cast<uint32_t>(kept), 0};
  bytes_in_use_ -= rest.size;
  block.size = static_cast<uint32_t>(kept);
  // The insert may move the vector's storage, so `block` must be updated before it and not used
  // after it. The tail is free at once, without a token, and joins a free block that follows.
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(index) + 1, rest);
  CollapseFreeBlock(index + 1);
}

void TokenFencedAllocator::FreeUnused() {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    FencedBlock& block = blocks_[i];
    if (block.state == kFencedFreePendingToken && helper_->HasTokenPassed(block.token)) {
      block.state = kFencedFree;
      // Merging removes list entries, so the scan resumes from the merged block; keeping the old
      // index could skip a pending block.
      i = CollapseFreeBlock(i);
    }
  }
}

uint32_t TokenFencedAllocator::GetLargestFreeSize() {
  FreeUnused();
  uint32_t largest = 0;
  for (const FencedBlock& block : blocks_) {
    if (block.state == kFencedFree) largest = std::max(largest, block.size);
  }
  return largest;
}

// Measures the longest run of neighbouring blocks not in use, which is what Alloc could obtain by
// waiting. Free 16, pending 32, in use 16, free 16 gives 48. It neither waits nor changes the
// list.
uint32_t TokenFencedAllocator::GetLargestFreeOrPendingSize() const {
  uint32_t largest = 0;
  uint32_t run = 0;
  for (const FencedBlock& block : blocks_) {
    if (block.state == kFencedInUse) {
      run = 0;
      continue;
    }
    run += block.size;
    largest = std::max(largest, run);
  }
  return largest;
}

// Relies on free neighbours being merged: a wholly free buffer is then exactly one free block.
bool TokenFencedAllocator::InUseOrFreePending() const {
  return !(blocks_.size() == 1 && blocks_[0].state == kFencedFree);
}

bool TokenFencedAllocator::HasFreePending() const {
  return std::any_of(blocks_.begin(), blocks_.end(), [](const FencedBlock& block) {
    return block.state == kFencedFreePendingToken;
  });
}

bool TokenFencedAllocator::IsValidOffset(uint32_t offset) const {
  return FindBlock(offset) < blocks_.size();
}

// Binary search over the offset order. An offset that is not the start of a block, even one inside
// a block, gives blocks_.size(), which callers treat as not found.
size_t TokenFencedAllocator::FindBlock(uint32_t offset) const {
  auto it = std::lower_bound(blocks_.begin(), blocks_.end(), offset,
                             [](const FencedBlock& block, uint32_t value) {
                               return block.offset < value;
                             });
  if (it == blocks_.end() || it->offset != offset) return blocks_.size();
  return static_cast<size_t>(it - blocks_.begin());
}

// Merges a newly freed block with its free neighbours and returns where the result now sits. One
// step each way is enough, since no two free blocks touched before. The following block goes first
// because erasing it leaves `index` valid.
size_t TokenFencedAllocator::CollapseFreeBlock(size_t index) {
  if (index + 1 < blocks_.size() && blocks_[index + 1].state == kFencedFree) {
    blocks_[index].size += blocks_[index + 1].size;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index) + 1);
  }
  if (index > 0 && blocks_[index - 1].state == kFencedFree) {
    blocks_[index - 1].size += blocks_[index].size;
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(index));
    --index;
  }
  return index;
}

// The wait must come before the state change: until the token passes, the service may still read
// the old contents.
size_t TokenFencedAllocator::WaitForTokenAndFreeBlock(size_t index) {
  helper_->WaitForToken(blocks_[index].token);
  blocks_[index].state = kFencedFree;
  return CollapseFreeBlock(index);
}

// Needs a rounded `size` no larger than the block. An exact fit adds no entry; otherwise the front
// is used and the remainder becomes a free block right behind it.
uint32_t TokenFencedAllocator::AllocInBlock(size_t index, uint32_t size) {
  FencedBlock& block = blocks_[index];
  bytes_in_use_ += size;
  if (block.size == size) {
    block.state = kFencedInUse;
    return block.offset;
  }
  const FencedBlock rest{kFencedFree, block.offset + size, block.size - size, 0};
  block.size = size;
  block.state = kFencedInUse;
  // Copied out because the insert below may reallocate the vector and invalidate `block`.
  const uint32_t offset = block.offset;
  blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(index) + 1, rest);
  return offset;
}

// The allocator and base read the member `buffer`, not the parameter, which has been moved from.
SharedMemoryChunk::SharedMemoryChunk(int32_t id, TransferBufferRef transfer_buffer,
                                     CommandStreamHelper* helper)
    : buffer_id(id),
      buffer(std::move(transfer_buffer)),
      allocator(helper, buffer.size()),
      base(buffer.memory()) {}

bool SharedMemoryChunk::Contains(const void* address) const {
  const auto* byte = static_cast<const uint8_t*>(address);
  return byte >= base && byte < base + buffer.size();
}

SharedMemoryChunkManager::SharedMemoryChunkManager(CommandStreamHelper* helper,
                                                   uint64_t unused_memory_reclaim_limit)
    : helper_(helper),
      unused_memory_reclaim_limit_(unused_memory_reclaim_limit),
      tracing_id_(NextChunkManagerTracingId()) {}

SharedMemoryChunkManager::~SharedMemoryChunkManager() {
  // Places the barrier ahead of the destroy requests, so that commands already written which refer
  // to the chunks are ordered before them.
  helper_->OrderingBarrier();
  for (const auto& chunk : chunks_) helper_->channel()->DestroyTransferBuffer(chunk->buffer_id);
}

// On failure only the offset is written; the caller's buffer id keeps its value.
void* SharedMemoryChunkManager::AllocFromChunk(SharedMemoryChunk* chunk, uint32_t size,
                                               int32_t* buffer_id, uint32_t* offset) {
  const uint32_t at = chunk->allocator.Alloc(size);
  if (at == kInvalidFencedOffset) {
    *offset = kInvalidFencedOffset;
    return nullptr;
  }
  *buffer_id = chunk->buffer_id;
  *offset = at;
  return chunk->base + at;
}

void* SharedMemoryChunkManager::Alloc(uint32_t size, int32_t* buffer_id, uint32_t* offset,
                                      uint32_t option) {
  *offset = kInvalidFencedOffset;
  // The allocator refuses these; a chunk for them would be empty or overflow its size.
  if (size == 0 || size >= 0xFFFFFFF1u) return nullptr;
  uint64_t total_in_use = 0;
  if (size <= allocated_memory_) {
    for (const auto& chunk : chunks_) {
      chunk->allocator.FreeUnused();
      total_in_use += chunk->allocator.bytes_in_use();
      // Free sizes are multiples of 16, so a block that covers the raw size covers the rounded one
      // too: a request for 20 needs 32, and the smallest free size of at least 20 is 32.
      if (chunk->allocator.GetLargestFreeSize() >= size) {
        return AllocFromChunk(chunk.get(), size, buffer_id, offset);
      }
    }
  }
  // Once enough memory sits idle, waiting for tokens is preferred to growing. With 4 MiB
  // allocated, 1 MiB in use and a limit of 3 MiB, chunks with pending room are tried, and the
  // allocation may block. A limit of 0 turns this off.
  if (unused_memory_reclaim_limit_ != 0 &&
      allocated_memory_ - total_in_use >= unused_memory_reclaim_limit_) {
    ScopedGpuTraceEvent trace("SharedMemoryChunkManager::Alloc reclaim");
    for (const auto& chunk : chunks_) {
      if (chunk->allocator.GetLargestFreeOrPendingSize() >= size) {
        return AllocFromChunk(chunk.get(), size, buffer_id, offset);
      }
    }
  }
  if (max_allocated_bytes_ != 0 && allocated_memory_ + size > max_allocated_bytes_) return nullptr;
  const uint32_t chunk_size =
      (size + chunk_size_multiple_ - 1) / chunk_size_multiple_ * chunk_size_multiple_;
  int32_t id = -1;
  TransferBufferRef buffer = helper_->channel()->CreateTransferBuffer(chunk_size, &id, 0, option);
  if (id < 0 || !buffer) return nullptr;
  auto chunk = std::make_unique<SharedMemoryChunk>(id, std::move(buffer), helper_);
  allocated_memory_ += chunk->buffer.size();
  chunks_.push_back(std::move(chunk));
  return AllocFromChunk(chunks_.back().get(), size, buffer_id, offset);
}

SharedMemoryChunk* SharedMemoryChunkManager::ChunkOf(const void* address) const {
  for (const auto& chunk : chunks_) {
    if (chunk->Contains(address)) return chunk.get();
  }
  return nullptr;
}

// For ranges the service no longer reads: the room can be handed out again at once, without a
// token.
void SharedMemoryChunkManager::Free(void* address) {
  SharedMemoryChunk* chunk = ChunkOf(address);
  if (chunk == nullptr) {
    base::ReportNotReached();
    return;
  }
  chunk->allocator.Free(static_cast<uint32_t>(static_cast<uint8_t*>(address) - chunk->base));
}

void SharedMemoryChunkManager::FreePendingToken(void* address, int32_t token) {
  SharedMemoryChunk* chunk = ChunkOf(address);
  if (chunk == nullptr) {
    base::ReportNotReached();
    return;
  }
  chunk->allocator.FreePendingToken(
      static_cast<uint32_t>(static_cast<uint8_t*>(address) - chunk->base), token);
}

void SharedMemoryChunkManager::Shrink(void* address, uint32_t new_size) {
  SharedMemoryChunk* chunk = ChunkOf(address);
  if (chunk == nullptr) {
    base::ReportNotReached();
    return;
  }
  chunk->allocator.ShrinkBlock(
      static_cast<uint32_t>(static_cast<uint8_t*>(address) - chunk->base), new_size);
}

void SharedMemoryChunkManager::FreeUnused() {
  for (auto it = chunks_.begin(); it != chunks_.end();) {
    SharedMemoryChunk& chunk = **it;
    chunk.allocator.FreeUnused();
    if (chunk.allocator.bytes_in_use() != 0) {
      ++it;
      continue;
    }
    if (chunk.allocator.HasFreePending()) {
      // The service may still read these ranges: let it reach their tokens first.
      helper_->OrderingBarrier();
      ++it;
      continue;
    }
    // Reached only when nothing is in use or pending. The size must be subtracted before the
    // erase, which destroys the chunk that `chunk` refers to.
    helper_->channel()->DestroyTransferBuffer(chunk.buffer_id);
    allocated_memory_ -= chunk.buffer.size();
    it = chunks_.erase(it);
  }
}

bool SharedMemoryChunkManager::OnMemoryDump(tracing::memory::ProcessDumpRecord* dump,
                                            DumpDetail detail) const {
  const std::string name = "gpu/mapped_memory/manager_" + std::to_string(tracing_id_);
  // Background detail gets one record with the total; otherwise each chunk gets its own, with an
  // ownership edge to its shared memory's dump.
  if (detail == DumpDetail::kBackground) {
    dump->CreateAllocatorDump(name)->AddScalar(tracing::memory::kEntrySize,
                                               tracing::memory::kUnitsBytes, allocated_memory_);
    return true;
  }
  for (const auto& chunk : chunks_) {
    tracing::memory::AllocatorDumpRecord* record =
        dump->CreateAllocatorDump(name + "/chunk_" + std::to_string(chunk->buffer_id));
    record->AddScalar(tracing::memory::kEntrySize, tracing::memory::kUnitsBytes,
                      chunk->buffer.size());
    record->AddScalar("free_size", tracing::memory::kUnitsBytes, chunk->allocator.GetFreeSize());
    dump->AddOwnershipEdge(record->guid, TransferBufferDumpGuid(chunk->buffer, chunk->buffer_id), 2);
  }
  return true;
}

PooledMapping::PooledMapping(uint32_t size, CommandStreamHelper* helper,
                             SharedMemoryChunkManager* manager)
    : helper_(helper), manager_(manager) {
  Reacquire(size);
}

PooledMapping::~PooledMapping() { Release(); }

void PooledMapping::Release() {
  if (address_ == nullptr) return;
  // The token follows every command written so far, so once it passes the service has read those
  // that use this range. Taken any earlier, it could let the range be reused too soon.
  const int32_t token = helper_->InsertToken();
  manager_->FreePendingToken(address_, token);
  address_ = nullptr;
  size_ = 0;
  buffer_id_ = -1;
  offset_ = 0;
  if (flush_after_release_) helper_->Flush();
}

void PooledMapping::Shrink(uint32_t new_size) {
  // Growing, emptying and shrinking to the same size are ignored. size_ becomes the exact request,
  // while the block keeps its size rounded up to 16.
  if (address_ == nullptr || new_size == 0 || new_size >= size_) return;
  manager_->Shrink(address_, new_size);
  size_ = new_size;
}

// The old range is released before the new one is sought, so its contents are given up even if the
// allocation fails. A size of 0 therefore acts as a plain release.
void PooledMapping::Reacquire(uint32_t size) {
  Release();
  if (size == 0) return;
  address_ = manager_->Alloc(size, &buffer_id_, &offset_, 0);
  size_ = address_ != nullptr ? size : 0;
}

}  // namespace gpu::client
