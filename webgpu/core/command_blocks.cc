/*
 * Writes commands into malloc'ed blocks and reads them back in order. Allocators fill blocks,
 * AcquireCommandBlocks moves the block pointers to a stream without copying their contents, and
 * the stream walks from marker to marker.
 */
#include "webgpu/core/command_blocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/logging.h"

namespace webgpu {
namespace {

uint8_t* AlignUp(uint8_t* p, size_t alignment) {
  auto value = reinterpret_cast<uintptr_t>(p);
  // Rounds up by mask, which needs a power of two: 0x1005 at alignment 8 gives 0x1008.
  return reinterpret_cast<uint8_t*>((value + alignment - 1) & ~(uintptr_t{alignment} - 1));
}
const uint8_t* AlignUp(const uint8_t* p, size_t alignment) { return AlignUp(const_cast<uint8_t*>(p), alignment); }

// Room for an id, its record and the end-of-block marker after it.
uint64_t Needed(size_t size, size_t alignment) { return 4 + (alignment - 1) + size + 4 + 3; }

}  // namespace

void FreeCommandBlocks(GpuCommandBlockList& blocks) {
  for (GpuCommandBlock& block : blocks) std::free(block.block);
  blocks.clear();
}

bool GetNewCommandBlock(GpuCommandAllocator& allocator, uint64_t minimum_size) {
  // Sizes double from 2048: 4096, 8192, then 16384 from there on. A request for 100000 bytes gets
  // exactly that, and the next block falls back to 16384.
  uint64_t size = std::max(minimum_size, std::min(2 * allocator.last_allocation_size, kMaxGrownBlockSize));
  allocator.last_allocation_size = size;
  auto* block = static_cast<uint8_t*>(std::malloc(size));
  if (!block) return false;
  allocator.blocks.push_back({size, block});
  allocator.write = AlignUp(block, 4);
  allocator.end = block + size;
  return true;
}

uint8_t* GpuCommandAllocator::AllocateCommand(uint32_t id, size_t size, size_t alignment) {
  CHECK(id != kEndOfBlockCommand);
  CHECK(alignment >= 1 && alignment <= 8 && (alignment & (alignment - 1)) == 0);
  // Needed counts the closing marker too, so the write of the marker on the next line has room.
  // For 16 bytes at alignment 4 it is 4 + 3 + 16 + 4 + 3 = 30.
  if (!write || static_cast<uint64_t>(end - write) < Needed(size, alignment)) {
    if (write) std::memcpy(write, &kEndOfBlockCommand, 4);
    if (!GetNewCommandBlock(*this, Needed(size, alignment))) return nullptr;
  }
  std::memcpy(write, &id, 4);
  uint8_t* record = AlignUp(write + 4, alignment);
  write = AlignUp(record + size, 4);
  return record;
}

GpuCommandStream::~GpuCommandStream() { FreeCommandBlocks(blocks); }

bool GpuCommandStream::NextCommandId(uint32_t* id) {
  if (!read) ResetCommandAllocator(*this);
  while (true) {
    read = AlignUp(read, 4);
    uint32_t value;
    std::memcpy(&value, read, 4);
    if (value != kEndOfBlockCommand) {
      read += 4;
      *id = value;
      return true;
    }
    // `read` stays on the last marker, so asking again returns false again.
    if (block_index + 1 >= blocks.size()) return false;
    ++block_index;
    read = AlignUp(blocks[block_index].block, 4);
  }
}

const uint8_t* GpuCommandStream::NextRecord(size_t size, size_t alignment) {
  const uint8_t* record = AlignUp(read, alignment);
  read = record + size;
  return record;
}

void AcquireCommandBlocks(GpuCommandStream& stream, std::vector<GpuCommandAllocator*> allocators) {
  FreeCommandBlocks(stream.blocks);
  for (GpuCommandAllocator* allocator : allocators) {
    if (allocator->write) std::memcpy(allocator->write, &kEndOfBlockCommand, 4);
    allocator->write = nullptr;
    allocator->end = nullptr;
    for (GpuCommandBlock& block : allocator->blocks) stream.blocks.push_back(block);
    allocator->blocks.clear();
  }
  ResetCommandAllocator(stream);
}

void ResetCommandAllocator(GpuCommandStream& stream) {
  stream.block_index = 0;
  if (stream.blocks.empty()) {
    // The stream reads its own member here, which stays valid because streams cannot be copied.
    stream.inline_end_marker = kEndOfBlockCommand;
    stream.read = reinterpret_cast<const uint8_t*>(&stream.inline_end_marker);
  } else {
    stream.read = AlignUp(stream.blocks[0].block, 4);
  }
}

}  // namespace webgpu
