/*
 * Appends bytes to storage inside the object until they no longer fit, then moves them to a heap
 * block at least twice as large.
 */
#include "tracing/proto/inline_buffer.h"

#include <cstring>
#include <limits>

#include "tracing/base/fatal.h"

namespace tracing::proto {

InlineBuffer::~InlineBuffer() { delete[] heap_block_; }

void InlineBuffer::Reset() {
  delete[] heap_block_;
  heap_block_ = nullptr;
  begin_ = storage_;
  cursor_ = storage_;
  end_ = reinterpret_cast<uint8_t*>(this) + kRecordSize;
}

void InlineBuffer::Append(const void* data, size_t size) {
  if (size == 0)
    return;
  if (size > static_cast<size_t>(end_ - cursor_))
    Grow(size);
  std::memcpy(cursor_, data, size);
  cursor_ += size;
}

void InlineBuffer::Grow(size_t needed) {
  size_t used = size();
  TRACING_CHECK(needed <= std::numeric_limits<size_t>::max() / 2 - used) << "buffer of " << used
                                                                         << " + " << needed << " bytes";
  size_t capacity = this->capacity() * 2;
  // With 8000 bytes used inline and 10000 more, 16320 is too small for 18000, so the block gets
  // 32640. The check above keeps the doubling from overflowing.
  while (capacity < used + needed)
    capacity *= 2;
  uint8_t* block = new uint8_t[capacity];
  std::memcpy(block, begin_, used);
  // Freed only after the copy, as begin_ may point into it.
  delete[] heap_block_;
  heap_block_ = block;
  begin_ = block;
  cursor_ = block + used;
  end_ = block + capacity;
}

}  // namespace tracing::proto
