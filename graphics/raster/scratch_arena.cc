/*
 * Serves requests by bumping a cursor through the current block, and starts a heap block when the
 * rest of it is too small. Bumping goes on in the newest block alone, so the tail of the one
 * before stays unused until Reset. Destructor records lie in the arena's own memory, so Reset runs
 * them before it frees any block.
 */
#include "graphics/raster/scratch_arena.h"

#include <algorithm>
#include <cstdlib>

#include "graphics/core/fatal_error.h"

namespace graphics {

namespace {
constexpr size_t kMinimumHeapBlock = 4096;
}  // namespace

ScratchArena::~ScratchArena() { Reset(); }

void ScratchArena::RegisterDestructor(void (*destroy)(void*), void* object) {
  auto* record = static_cast<Destructor*>(Allocate(sizeof(Destructor), alignof(Destructor)));
  record->previous = destructors_;
  record->destroy = destroy;
  record->object = object;
  destructors_ = record;
}

void ScratchArena::Reset() {
  // A destructor may itself register further ones (or allocate): take the list each round.
  while (destructors_) {
    Destructor* record = destructors_;
    destructors_ = record->previous;
    record->destroy(record->object);
  }
  while (heap_) {
    HeapBlock* previous = heap_->previous;
    std::free(heap_);
    heap_ = previous;
  }
  heap_bytes_ = 0;
  cursor_ = first_;
  end_ = first_end_;
}

void* ScratchArena::Allocate(size_t size, size_t alignment) {
  auto aligned = [alignment](uint8_t* p) {
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + alignment - 1) & ~(alignment - 1));
  };
  if (cursor_) {
    uint8_t* start = aligned(cursor_);
    // Aligning can carry start past end_; testing that first keeps the difference from going
    // negative and turning into a huge size_t.
    if (start <= end_ && static_cast<size_t>(end_ - start) >= size) {
      cursor_ = start + size;
      return start;
    }
  }
  // A new heap block: its header, room to align, the request, and space for what follows.
  const size_t header = sizeof(HeapBlock);
  if (size > SIZE_MAX / 2 - header - alignment) ReportGraphicsFatalError("scratch arena request too large");
  // Adding heap_bytes_ at least doubles the heap total with each new block, so the number of
  // mallocs grows slowly. With an 8-byte header, a first request of 3000 bytes aligned to 8 takes
  // 8 + 8 + 3000 + 3000 = 6016 bytes.
  const size_t block = std::max(kMinimumHeapBlock, header + alignment + size + std::max(size, heap_bytes_));
  auto* heap = static_cast<HeapBlock*>(std::malloc(block));
  if (!heap) ReportGraphicsFatalError("scratch arena out of memory");
  heap->previous = heap_;
  heap_ = heap;
  heap_bytes_ += block;
  uint8_t* start = aligned(reinterpret_cast<uint8_t*>(heap) + header);
  cursor_ = start + size;
  end_ = reinterpret_cast<uint8_t*>(heap) + block;
  return start;
}

}  // namespace graphics
