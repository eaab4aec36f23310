/*
 * Maps absolute stream offsets onto a plain byte queue: head_ moves forward by the bytes each Pop
 * drops, so an offset less head_ indexes the queued data.
 */
#include "media/parsers/mp4/offset_byte_queue.h"

#include <algorithm>

#include "base/logging.h"

namespace media::mp4 {

bool Mp4OffsetByteQueue::Push(const uint8_t* data, size_t size) { return queue_.Push(data, size); }

void Mp4OffsetByteQueue::Peek(const uint8_t** data, int* size) const { queue_.Peek(data, size); }

void Mp4OffsetByteQueue::PeekAt(int64_t offset, const uint8_t** data, int* size,
                                bool* below_head) const {
  if (below_head) *below_head = offset < head_;
  if (offset < head_ || offset >= tail()) {
    *data = nullptr;
    *size = 0;
    return;
  }
  const uint8_t* start = nullptr;
  int available = 0;
  queue_.Peek(&start, &available);
  *data = start + (offset - head_);
  *size = available - static_cast<int>(offset - head_);
}

bool Mp4OffsetByteQueue::Trim(int64_t max_offset) {
  if (max_offset < head_) return false;
  // With head 100 and tail 150, Trim(170) pops 50 bytes, while Trim(90) has already returned
  // false.
  const int64_t end = std::min(max_offset, tail());
  Pop(static_cast<int>(end - head_));
  return true;
}

void Mp4OffsetByteQueue::Pop(int count) {
  CHECK_GE(count, 0);
  queue_.Pop(count);
  head_ += count;
}

void Mp4OffsetByteQueue::Reset() {
  queue_.Reset();
  // Offsets restart at zero, so positions saved by callers no longer hold.
  head_ = 0;
}

}  // namespace media::mp4
