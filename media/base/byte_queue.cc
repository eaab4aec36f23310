/*
 * Keeps unread bytes as one contiguous run of used_ bytes starting at offset_ in a heap buffer.
 * Pop() only advances the offset, and Push() reclaims that space by sliding the run to the front
 * or copying it into a larger buffer. A pointer obtained from Peek() is therefore stale after a
 * Push().
 */
#include "media/base/byte_queue.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "base/logging.h"

namespace media {

ByteQueue::ByteQueue() : buffer_(new uint8_t[kInitialCapacity]) {}

bool ByteQueue::Push(const uint8_t* data, size_t size) {
  if (size == 0) return true;
  CHECK(data);
  // The held count is an int; a push that would overflow it is refused like a failed allocation.
  if (size > static_cast<size_t>(std::numeric_limits<int>::max() - used_)) return false;
  const size_t needed = static_cast<size_t>(used_) + size;
  if (needed > capacity_) {
    CHECK_LE(capacity_, std::numeric_limits<size_t>::max() - capacity_ / 4);
    // Grows by at least a quarter to keep reallocations rare: 1000 held plus 100 pushed at
    // capacity 1024 gives max(1100, 1280) = 1280.
    const size_t new_capacity = std::max(needed, capacity_ + capacity_ / 4);
    std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[new_capacity]);
    if (!grown) return false;
    if (used_ > 0) std::memcpy(grown.get(), buffer_.get() + offset_, used_);
    buffer_ = std::move(grown);
    capacity_ = new_capacity;
    offset_ = 0;
  } else if (offset_ + used_ + size > capacity_) {
    // The total fits but the tail has no room. Source and destination may overlap, hence memmove.
    std::memmove(buffer_.get(), buffer_.get() + offset_, used_);
    offset_ = 0;
  }
  std::memcpy(buffer_.get() + offset_ + used_, data, size);
  used_ += static_cast<int>(size);
  return true;
}

void ByteQueue::Peek(const uint8_t** data, int* size) const {
  *data = buffer_.get() + offset_;
  *size = used_;
}

void ByteQueue::Pop(int count) {
  CHECK_GE(count, 0);
  CHECK_LE(count, used_);
  offset_ += count;
  used_ -= count;
  // The offset can reach the capacity only when the queue is empty, so no bytes need moving.
  if (offset_ == capacity_) offset_ = 0;
}

// Keeps the grown buffer for reuse.
void ByteQueue::Reset() {
  offset_ = 0;
  used_ = 0;
}

}  // namespace media
