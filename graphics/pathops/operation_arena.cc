/*
 * Hands out zeroed bytes by moving a cursor through the current block, and mallocs a new block
 * when a request does not fit. Heap blocks are chained for the destructor; caller storage is not
 * in that chain.
 */
#include "graphics/pathops/operation_arena.h"

#include <cstdlib>

#include "base/logging.h"

namespace graphics::pathops {

OperationArena::~OperationArena() {
  while (blocks_) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
}

void* OperationArena::Allocate(size_t size, size_t align) {
  constexpr size_t kHeader = 16;
  char* at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(cursor_) + align - 1) & ~(align - 1));
  if (!cursor_ || at + size > end_) {
    // The 16-byte header counts too: 4080 bytes still fit an ordinary 4096-byte block, while 4081
    // get their own.
    const size_t block = size + kHeader > kBlockSize ? size + kHeader : kBlockSize;
    auto* b = static_cast<Block*>(std::malloc(block));
    CHECK(b != nullptr);
    b->next = blocks_;
    blocks_ = b;
    ++block_count_;
    at = reinterpret_cast<char*>(b) + kHeader;
    // A block of its own for a large request keeps the current block's room.
    if (block > kBlockSize) {
      std::memset(at, 0, size);
      return at;
    }
    end_ = reinterpret_cast<char*>(b) + block;
  }
  cursor_ = at + size;
  std::memset(at, 0, size);
  return at;
}

}  // namespace graphics::pathops
