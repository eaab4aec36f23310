// Decoded frames kept alive between a decoder and their consumer on another sequence, until the
// queue is shut down. Shared by reference; every operation may run on any thread.
#ifndef BRONTILE_MEDIA_FRAMES_DECODED_FRAME_QUEUE_H_
#define BRONTILE_MEDIA_FRAMES_DECODED_FRAME_QUEUE_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/memory/ref_counted.h"
#include "base/task/task_runner.h"
#include "media/frames/video_frame.h"

namespace media {

class DecodedFrameQueue final : public base::RefCountedThreadSafe<DecodedFrameQueue> {
 public:
  // An empty queue bound to the current sequence (none off a sequence).
  static base::RefPtr<DecodedFrameQueue> Create();

  // Queues `frame` under `key`; false (the frame not kept) once shut down.
  bool Push(uint64_t key, VideoFrameRef frame);
  // The oldest frame, which the queue no longer holds; none when empty or shut down.
  std::optional<std::pair<uint64_t, VideoFrameRef>> TakeFront();
  size_t size() const;
  bool is_shut_down() const;
  const std::shared_ptr<base::SequencedTaskRunner>& creating_sequence() const { return sequence_; }

 private:
  friend class base::RefCountedThreadSafe<DecodedFrameQueue>;
  friend void ShutDownDecodedFrameQueue(base::RefPtr<DecodedFrameQueue>& queue);
  DecodedFrameQueue() = default;
  ~DecodedFrameQueue() = default;

  struct Entry {
    uint64_t key;
    VideoFrameRef frame;
  };
  mutable std::mutex lock_;
  bool shut_down_ = false;
  std::deque<Entry> entries_;
  std::shared_ptr<base::SequencedTaskRunner> sequence_;
};

// Releases every queued frame, refuses frames from then on, and drops the caller's reference
// (the slot is left null).
void ShutDownDecodedFrameQueue(base::RefPtr<DecodedFrameQueue>& queue);

}  // namespace media

#endif  // BRONTILE_MEDIA_FRAMES_DECODED_FRAME_QUEUE_H_
