// A byte queue addressed by absolute stream offsets: what has been appended since the start of
// the stream, less what has been trimmed from the front.
#ifndef BRONTILE_MEDIA_PARSERS_MP4_OFFSET_BYTE_QUEUE_H_
#define BRONTILE_MEDIA_PARSERS_MP4_OFFSET_BYTE_QUEUE_H_

#include <cstddef>
#include <cstdint>

#include "media/base/byte_queue.h"

namespace media::mp4 {

class Mp4OffsetByteQueue {
 public:
  Mp4OffsetByteQueue() = default;
  Mp4OffsetByteQueue(const Mp4OffsetByteQueue&) = delete;
  Mp4OffsetByteQueue& operator=(const Mp4OffsetByteQueue&) = delete;

  // False (nothing queued) when the bytes cannot be kept.
  bool Push(const uint8_t* data, size_t size);
  // The queued bytes from the head.
  void Peek(const uint8_t** data, int* size) const;
  // The queued bytes from absolute `offset`: none when it lies before the head or at or past the
  // tail. `below_head` tells the first case apart (bytes already dropped).
  void PeekAt(int64_t offset, const uint8_t** data, int* size, bool* below_head = nullptr) const;
  // Drops the bytes before absolute `max_offset` (not past the tail); false when `max_offset`
  // lies before the head.
  bool Trim(int64_t max_offset);
  void Pop(int count);
  void Reset();

  int64_t head() const { return head_; }
  int64_t tail() const { return head_ + queue_.size(); }

 private:
  ByteQueue queue_;
  int64_t head_ = 0;
};

}  // namespace media::mp4

#endif  // BRONTILE_MEDIA_PARSERS_MP4_OFFSET_BYTE_QUEUE_H_
