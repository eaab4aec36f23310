// Block storage of recorded commands. An encoder's allocator writes commands into blocks (each a
// 32-bit id at a 4-byte boundary, then its record); the id 0xFFFFFFFF ends a block. A command
// stream takes the blocks of its encoders over and reads them back in order.
#ifndef BRONTILE_WEBGPU_CORE_COMMAND_BLOCKS_H_
#define BRONTILE_WEBGPU_CORE_COMMAND_BLOCKS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webgpu {

inline constexpr uint32_t kEndOfBlockCommand = 0xFFFFFFFFu;
inline constexpr uint64_t kMaxGrownBlockSize = 0x4000;
inline constexpr uint64_t kInitialBlockAllocationSize = 2048;

struct GpuCommandBlock {
  uint64_t size;
  uint8_t* block;  // malloc'ed; freed by the list's owner
};
using GpuCommandBlockList = std::vector<GpuCommandBlock>;
void FreeCommandBlocks(GpuCommandBlockList& blocks);

class GpuCommandAllocator {
 public:
  GpuCommandAllocator() = default;
  GpuCommandAllocator(const GpuCommandAllocator&) = delete;
  GpuCommandAllocator& operator=(const GpuCommandAllocator&) = delete;
  ~GpuCommandAllocator() { FreeCommandBlocks(blocks); }

  // Writes a command id and reserves its record (`size` bytes at `alignment`, at most 8); null when
  // no block could be had.
  uint8_t* AllocateCommand(uint32_t id, size_t size, size_t alignment);

  GpuCommandBlockList blocks;
  uint64_t last_allocation_size = kInitialBlockAllocationSize;
  uint8_t* write = nullptr;
  uint8_t* end = nullptr;
};

// A new block of at least `minimum_size` bytes: the larger of that and twice the last allocation
// size capped at 16384. False (nothing changed but the last allocation size) when allocation fails.
bool GetNewCommandBlock(GpuCommandAllocator& allocator, uint64_t minimum_size);

class GpuCommandStream {
 public:
  GpuCommandStream() = default;
  GpuCommandStream(const GpuCommandStream&) = delete;
  GpuCommandStream& operator=(const GpuCommandStream&) = delete;
  ~GpuCommandStream();

  // The next command id, moving on to the next block at an end-of-block marker; false at the end.
  bool NextCommandId(uint32_t* id);
  // The record of the current command.
  const uint8_t* NextRecord(size_t size, size_t alignment);

  GpuCommandBlockList blocks;
  const uint8_t* read = nullptr;
  size_t block_index = 0;
  // Read when the stream has no blocks of its own.
  uint32_t inline_end_marker = kEndOfBlockCommand;
};

// Ends each allocator's last block, moves its blocks (in order) onto the stream and rewinds it.
void AcquireCommandBlocks(GpuCommandStream& stream, std::vector<GpuCommandAllocator*> allocators);
// Rewinds the stream to its first command.
void ResetCommandAllocator(GpuCommandStream& stream);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_COMMAND_BLOCKS_H_
