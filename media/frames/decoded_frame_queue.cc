/*
 * Passes frames from producer to consumer, first in, first out, under one mutex. Push and
 * TakeFront test the shutdown flag under that lock, so after ShutDownDecodedFrameQueue sets it no
 * frame enters or leaves. Nothing clears the flag again.
 */
#include "media/frames/decoded_frame_queue.h"

#include <utility>

namespace media {

base::RefPtr<DecodedFrameQueue> DecodedFrameQueue::Create() {
  base::RefPtr<DecodedFrameQueue> queue(new DecodedFrameQueue);
  queue->sequence_ = base::GetCurrentSequencedTaskRunner();
  return queue;
}

bool DecodedFrameQueue::Push(uint64_t key, VideoFrameRef frame) {
  std::lock_guard<std::mutex> hold(lock_);
  if (shut_down_) return false;
  entries_.push_back({key, std::move(frame)});
  return true;
}

std::optional<std::pair<uint64_t, VideoFrameRef>> DecodedFrameQueue::TakeFront() {
  std::lock_guard<std::mutex> hold(lock_);
  if (shut_down_ || entries_.empty()) return std::nullopt;
  Entry entry = std::move(entries_.front());
  entries_.pop_front();
  return std::make_pair(entry.key, std::move(entry.frame));
}

size_t DecodedFrameQueue::size() const {
  std::lock_guard<std::mutex> hold(lock_);
  return entries_.size();
}

bool DecodedFrameQueue::is_shut_down() const {
  std::lock_guard<std::mutex> hold(lock_);
  return shut_down_;
}

void ShutDownDecodedFrameQueue(base::RefPtr<DecodedFrameQueue>& queue) {
  if (!queue) return;
  std::deque<DecodedFrameQueue::Entry> released;
  {
    // The flag and the swap share one lock hold, so a racing Push either lands in `released` or is
    // refused.
    std::lock_guard<std::mutex> hold(queue->lock_);
    queue->shut_down_ = true;
    released.swap(queue->entries_);
  }
  // The frames go outside the lock: a frame's release may run arbitrary callbacks.
  released.clear();
  // This may destroy the queue, so the guard on its mutex must already be gone.
  queue = nullptr;
}

}  // namespace media
