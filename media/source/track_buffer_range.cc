/*
 * Keeps one run of coded frames in decode order and works out, from presentation times, where to
 * append, cut, evict, seek and read. Frames enter through PushBack, which updates the byte count,
 * the latest frame and the key-frame map together; EraseFrom takes all three back for cuts at the
 * end, while eviction at the front adjusts count and map itself. Time lookups use the key-frame
 * map to find a group of frames and then scan it. Map values carry a base offset and must pass
 * through QueueIndex before they index the queue. The read position is a queue index, -1 when
 * unset, which removals must shift, hand over, clear or respect.
 */
#include "media/source/track_buffer_range.h"

#include <algorithm>

#include "base/logging.h"

namespace media {

// `range_start` may lie before the first frame's timestamp, as it can when Split creates the
// range. The queue is still empty here, so this first append skips the continuity check.
TrackBufferRange::TrackBufferRange(RangeGapPolicy gap_policy, const ParsedBufferQueue& buffers,
                                   MediaTime range_start, InterbufferDistanceCallback distance)
    : gap_policy_(gap_policy), distance_(std::move(distance)), range_start_(range_start) {
  CHECK(!buffers.empty());
  AppendBuffers(buffers, MediaTime::NoTime());
}

MediaTime TrackBufferRange::Distance() const {
  // Copy the callable so that its bound state lives for the whole call.
  InterbufferDistanceCallback callback = distance_;
  return callback ? callback() : MediaTime::Zero();
}

// The later of two frames with one timestamp wins when it lasts at least as long.
static bool EndsLater(const ParsedBufferRef& buffer, const ParsedBufferRef& highest) {
  return !highest || buffer->timestamp() > highest->timestamp() ||
         (buffer->timestamp() == highest->timestamp() && buffer->duration() >= highest->duration());
}

void TrackBufferRange::PushBack(const ParsedBufferRef& buffer) {
  buffers_.push_back(buffer);
  if (EndsLater(buffer, highest_frame_)) highest_frame_ = buffer;
  byte_size_ += buffer->size();
  if (buffer->is_key_frame()) {
    // The stored value is the queue position plus the number of frames already evicted from the
    // front, so eviction need not rewrite the map. With 30 evicted and 5 queued, the fifth frame
    // gets 4 + 30 = 34, and QueueIndex turns that back into 4.
    keyframe_map_[buffer->timestamp()] =
        static_cast<int32_t>(buffers_.size()) - 1 + keyframe_index_base_;
  }
}

void TrackBufferRange::AppendBuffers(const ParsedBufferQueue& buffers, MediaTime group_start) {
  if (!buffers_.empty()) {
    CHECK(CanAppendBuffers(buffers, group_start));
    const ParsedBufferRef& last = buffers_.back();
    if (!buffers.empty() && buffers_.front()->stream_type() != StreamType::kAudio &&
        last->flag()) {
      // The distance to the next frame replaces the flagged frame's duration: 100 ms followed by
      // 133 ms gives 33 ms. This must come before the push, while `last` is still the final frame.
      // The buffer is shared, so highest_frame_ sees the new duration when it refers to the same
      // frame.
      MediaTime estimated = buffers.front()->timestamp() - last->timestamp();
      if (estimated != last->duration()) last->set_duration(estimated);
    }
  }
  for (const ParsedBufferRef& buffer : buffers) PushBack(buffer);
}

bool TrackBufferRange::CanAppendBuffers(const ParsedBufferQueue& buffers,
                                        MediaTime group_start) const {
  if (buffers.empty()) return false;
  const ParsedBufferRef& first = buffers.front();
  // Within a group, a key frame must follow the highest presentation time. Any other frame is
  // compared by decode time, because reordering lets its presentation time lie below that of a
  // frame already queued.
  if (group_start.is_no_time()) {
    return first->is_key_frame() ? IsNextInPresentationOrder(first->timestamp())
                                 : IsNextInDecodeOrder(first->decode_timestamp());
  }
  CHECK(first->is_key_frame());
  // The gap is measured from the group's start, not from its first frame, which may begin later.
  return IsNextInPresentationOrder(group_start);
}

static bool IsNextAfter(MediaTime end, MediaTime timestamp, RangeGapPolicy policy,
                        MediaTime distance) {
  if (timestamp == end) return true;
  if (timestamp < end) return false;
  if (policy == RangeGapPolicy::kAllowAnyGap) return true;
  // With an end of 100 ms and a distance of 33 ms, timestamps up to and including 166 ms continue
  // the range.
  return timestamp <= end + (distance + distance);
}

bool TrackBufferRange::IsNextInPresentationOrder(MediaTime timestamp) const {
  return IsNextAfter(EndTimestamp(), timestamp, gap_policy_, Distance());
}

bool TrackBufferRange::IsNextInDecodeOrder(MediaTime timestamp) const {
  return IsNextAfter(buffers_.back()->decode_timestamp(), timestamp, gap_policy_, Distance());
}

bool TrackBufferRange::AcceptsTimestamp(MediaTime timestamp) const {
  return IsNextInPresentationOrder(timestamp) ||
         (StartTimestamp() <= timestamp && timestamp <= EndTimestamp());
}

MediaTime TrackBufferRange::StartTimestamp() const {
  if (!range_start_.is_no_time()) return range_start_;
  return buffers_.empty() ? MediaTime::NoTime() : buffers_.front()->timestamp();
}

MediaTime TrackBufferRange::EndTimestamp() const {
  // This is where the last frame in presentation order begins; BufferedEnd adds its duration.
  return highest_frame_ ? highest_frame_->timestamp() : MediaTime::NoTime();
}

MediaTime TrackBufferRange::BufferedEnd() const {
  if (!highest_frame_) return MediaTime::NoTime();
  MediaTime duration = highest_frame_->duration();
  // Without a minimum length, a lone zero-duration frame would make the half-open check in
  // KeyframeTimestampAtOrBefore reject the frame's own timestamp.
  if (duration.is_zero()) duration = MediaTime::Microseconds(1);
  return highest_frame_->timestamp() + duration;
}

std::map<MediaTime, int32_t>::const_iterator TrackBufferRange::KeyframeEntryAtOrBefore(
    MediaTime timestamp) const {
  // With key frames at 0, 100 and 200, a time of 150 finds 200 and steps back to 100, 100 stays at
  // 100, and 250 steps back from the end to 200. A time before the first key frame yields that
  // first entry, and an empty map yields end(), so callers test for emptiness before
  // dereferencing.
  auto it = keyframe_map_.lower_bound(timestamp);
  if (it != keyframe_map_.begin() && (it == keyframe_map_.end() || it->first != timestamp)) --it;
  return it;
}

MediaTime TrackBufferRange::KeyframeTimestampAtOrBefore(MediaTime timestamp) const {
  if (keyframe_map_.empty() || timestamp < StartTimestamp() || timestamp >= BufferedEnd()) {
    return MediaTime::NoTime();
  }
  // The result can be later than `timestamp` when the range start precedes the first key frame:
  // start 90, key frame 100 and time 95 give 100.
  return KeyframeEntryAtOrBefore(timestamp)->first;
}

// Finds the first frame in decode order, within one group, whose time is past `timestamp` (or
// equal to it, unless `skip_equal`). For times 0, 100, 33, 66 and a timestamp of 50 the index is
// 1, so a cut there also drops 33, which is decoded after 100. If no frame in the group qualifies,
// the result is the start of the next group or the queue size.
int32_t TrackBufferRange::BufferIndexAt(MediaTime timestamp, bool skip_equal) const {
  if (keyframe_map_.empty()) return static_cast<int32_t>(buffers_.size());
  auto it = KeyframeEntryAtOrBefore(timestamp);
  int32_t index = QueueIndex(it->second);
  auto next = std::next(it);
  int32_t stop = next == keyframe_map_.end() ? static_cast<int32_t>(buffers_.size())
                                             : QueueIndex(next->second);
  for (; index < stop; ++index) {
    MediaTime t = buffers_[index]->timestamp();
    if (t > timestamp || (!skip_equal && t == timestamp)) break;
  }
  return index;
}

void TrackBufferRange::RecomputeHighestFrame() {
  highest_frame_.reset();
  if (buffers_.empty()) return;
  // Frames of earlier groups of pictures end before the last key frame in presentation order.
  size_t from = keyframe_map_.empty() ? 0 : static_cast<size_t>(QueueIndex(
                                                std::prev(keyframe_map_.end())->second));
  for (size_t i = from; i < buffers_.size(); ++i) {
    if (EndsLater(buffers_[i], highest_frame_)) highest_frame_ = buffers_[i];
  }
}

void TrackBufferRange::EraseFrom(int32_t index) {
  for (size_t i = static_cast<size_t>(index); i < buffers_.size(); ++i) {
    byte_size_ -= buffers_[i]->size();
  }
  buffers_.erase(buffers_.begin() + index, buffers_.end());
  for (auto it = keyframe_map_.begin(); it != keyframe_map_.end();) {
    it = QueueIndex(it->second) >= index ? keyframe_map_.erase(it) : std::next(it);
  }
  // The stale map entries must be gone by now, since the search starts at the last key frame in
  // the map.
  RecomputeHighestFrame();
}

bool TrackBufferRange::TruncateAtIndex(int32_t index, ParsedBufferQueue* out) {
  CHECK(index >= 0 && static_cast<size_t>(index) <= buffers_.size());
  if (static_cast<size_t>(index) == buffers_.size()) return buffers_.empty();
  // Unread frames must be copied out before they are erased. With 10 frames, a cut at 4 and the
  // read position at 7, `out` receives frames 7 to 9 and the position is cleared. With the
  // position at 2 it stays, and `out` is left untouched.
  if (HasNextPosition() && next_read_index_ >= index) {
    if (out && static_cast<size_t>(next_read_index_) < buffers_.size()) {
      out->assign(buffers_.begin() + next_read_index_, buffers_.end());
    }
    next_read_index_ = -1;
  }
  EraseFrom(index);
  return buffers_.empty();
}

bool TrackBufferRange::TruncateAt(MediaTime timestamp, ParsedBufferQueue* out, bool exclusive) {
  return TruncateAtIndex(BufferIndexAt(timestamp, exclusive), out);
}

std::unique_ptr<TrackBufferRange> TrackBufferRange::Split(MediaTime timestamp) {
  CHECK(!buffers_.empty());
  auto it = keyframe_map_.lower_bound(timestamp);
  if (it == keyframe_map_.end()) return nullptr;
  int32_t k = QueueIndex(it->second);
  CHECK(k >= 0 && static_cast<size_t>(k) < buffers_.size());
  ParsedBufferQueue moved(buffers_.begin() + k, buffers_.end());
  // Taken before EraseFrom, which may empty this range and leave it without a start. Splitting at
  // 150 with key frames at 100 and 200 gives a new range that starts at 150 although its first
  // frame is at 200.
  MediaTime new_start = std::max(timestamp, StartTimestamp());
  EraseFrom(k);
  auto split = std::make_unique<TrackBufferRange>(gap_policy_, moved, new_start, distance_);
  // This range now ends at `k`, so a position at or past it belongs to the new range: with k = 10,
  // position 12 becomes 2. A position just past the old last frame becomes the end of the new
  // range.
  if (HasNextPosition() && static_cast<size_t>(next_read_index_) >= buffers_.size()) {
    int32_t moved_position = next_read_index_ - k;
    CHECK(moved_position >= 0 && static_cast<size_t>(moved_position) <= split->buffers_.size());
    split->next_read_index_ = moved_position;
    next_read_index_ = -1;
  }
  return split;
}

uint64_t TrackBufferRange::DeleteGroupsFromFront(uint64_t bytes, MediaTime limit) {
  uint64_t freed = 0;
  // Whole groups go, so more than `bytes` may be freed, and the last group stays even when too
  // little was freed.
  while (freed < bytes && keyframe_map_.size() > 1) {
    auto second = std::next(keyframe_map_.begin());
    int32_t group_end = QueueIndex(second->second);
    if (HasNextPosition() && next_read_index_ < group_end) break;
    if (second->first > limit || buffers_[group_end - 1]->timestamp() >= limit) break;
    for (int32_t i = 0; i < group_end; ++i) {
      freed += buffers_.front()->size();
      byte_size_ -= buffers_.front()->size();
      buffers_.pop_front();
    }
    keyframe_map_.erase(keyframe_map_.begin());
    // With a first group of 30 frames and the read position at 45, the base grows by 30 and the
    // position becomes 15, while the next key frame's stored 30 now maps to index 0.
    keyframe_index_base_ += group_end;
    if (HasNextPosition()) next_read_index_ -= group_end;
    // The explicit start described the evicted front; clearing it makes the first remaining frame
    // define the start.
    range_start_ = MediaTime::NoTime();
  }
  return freed;
}

uint64_t TrackBufferRange::DeleteGroupsFromBack(uint64_t bytes, MediaTime limit) {
  uint64_t freed = 0;
  while (freed < bytes && keyframe_map_.size() > 1) {
    auto last = std::prev(keyframe_map_.end());
    if (last->first <= limit) break;
    int32_t group_start = QueueIndex(last->second);
    // A position at the end of the queue also counts as inside the last group, so a fully read
    // range frees nothing here.
    if (HasNextPosition() && next_read_index_ >= group_start) break;
    uint64_t before = byte_size_;
    EraseFrom(group_start);
    freed += before - byte_size_;
  }
  return freed;
}

bool TrackBufferRange::GetBuffersInInterval(MediaTime start, MediaTime end,
                                            ParsedBufferQueue& out) const {
  MediaTime keyframe = KeyframeTimestampAtOrBefore(start);
  if (keyframe.is_no_time()) return false;
  size_t before = out.size();
  for (size_t i = static_cast<size_t>(BufferIndexAt(keyframe, false)); i < buffers_.size(); ++i) {
    const ParsedBufferRef& buffer = buffers_[i];
    // `out` may already hold frames from this scan when false is returned.
    if (!buffer->duration().is_positive()) return false;
    if (buffer->timestamp() >= end) break;
    if (buffer->timestamp() + buffer->duration() <= start) continue;
    out.push_back(buffer);
  }
  return out.size() > before;
}

bool TrackBufferRange::CanAppendRange(const TrackBufferRange& next) const {
  return !next.buffers_.empty() && CanAppendBuffers(next.buffers_, next.StartTimestamp());
}

void TrackBufferRange::AppendRange(TrackBufferRange& next, bool transfer_read_position) {
  int32_t offset = static_cast<int32_t>(buffers_.size());
  AppendBuffers(next.buffers_, next.StartTimestamp());
  // The position moves by the number of frames already here: 10 frames plus position 3 gives 13.
  // Without the transfer, this range keeps its own position and that of `next` is dropped.
  if (transfer_read_position && next.HasNextPosition()) {
    next_read_index_ = offset + next.next_read_index_;
  }
  next.ResetReadPosition();
}

void TrackBufferRange::SeekToStart() {
  CHECK(!buffers_.empty());
  next_read_index_ = 0;
}

bool TrackBufferRange::CanSeekTo(MediaTime timestamp) const {
  // A time slightly before the range is accepted too, by at most one interbuffer distance: start
  // 100 and distance 33 accept 67 but not 66. Seek then lands on the first key frame.
  return !KeyframeTimestampAtOrBefore(timestamp).is_no_time() ||
         (!keyframe_map_.empty() && timestamp < StartTimestamp() &&
          timestamp >= StartTimestamp() - Distance());
}

void TrackBufferRange::Seek(MediaTime timestamp) {
  CHECK(CanSeekTo(timestamp));
  CHECK(!keyframe_map_.empty());
  next_read_index_ = QueueIndex(KeyframeEntryAtOrBefore(timestamp)->second);
}

bool TrackBufferRange::HasNextBuffer() const {
  return next_read_index_ >= 0 && static_cast<size_t>(next_read_index_) < buffers_.size();
}

bool TrackBufferRange::GetNextBuffer(ParsedBufferRef& out) {
  if (!HasNextBuffer()) return false;
  // After the last frame the position equals the queue size. It remains set, so reading resumes
  // with the next frame appended.
  out = buffers_[next_read_index_++];
  return true;
}

int32_t TrackBufferRange::NextConfigId() const {
  CHECK(HasNextBuffer());
  return buffers_[next_read_index_]->config_id();
}

MediaTime TrackBufferRange::NextTimestamp() const {
  CHECK(!buffers_.empty());
  CHECK(HasNextPosition());
  if (static_cast<size_t>(next_read_index_) >= buffers_.size()) return MediaTime::NoTime();
  return buffers_[next_read_index_]->timestamp();
}

int32_t TrackBufferRange::ConfigIdAt(MediaTime timestamp) const {
  CHECK(!buffers_.empty());
  int32_t index = BufferIndexAt(timestamp, false);
  // A time past the last frame takes the configuration of the last one.
  if (static_cast<size_t>(index) >= buffers_.size()) index = static_cast<int32_t>(buffers_.size()) - 1;
  return buffers_[index]->config_id();
}

bool TrackBufferRange::SameConfigThruRange(MediaTime start, MediaTime end) const {
  int32_t from = BufferIndexAt(start, false);
  if (static_cast<size_t>(from) >= buffers_.size()) return true;
  int32_t config = buffers_[from]->config_id();
  for (size_t i = static_cast<size_t>(from); i < buffers_.size(); ++i) {
    if (buffers_[i]->timestamp() > end) break;
    if (buffers_[i]->config_id() != config) return false;
  }
  return true;
}

MediaTime TrackBufferRange::HighestTimestampAtOrBefore(MediaTime timestamp) const {
  MediaTime highest = MediaTime::NoTime();
  if (buffers_.empty()) return highest;
  // Frames at or before `timestamp` lie in the group of the key frame at or before it, or in the
  // group before that one (reordered frames); later groups start after it.
  size_t from = 0, to = buffers_.size();
  if (!keyframe_map_.empty()) {
    auto it = KeyframeEntryAtOrBefore(timestamp);
    auto next = std::next(it);
    if (next != keyframe_map_.end()) to = static_cast<size_t>(QueueIndex(next->second));
    if (it != keyframe_map_.begin()) from = static_cast<size_t>(QueueIndex(std::prev(it)->second));
  }
  for (size_t i = from; i < to; ++i) {
    const ParsedBufferRef& buffer = buffers_[i];
    // Starting from none relies on none ordering below real timestamps; otherwise the first match
    // would not be taken.
    if (buffer->timestamp() <= timestamp && buffer->timestamp() > highest) {
      highest = buffer->timestamp();
    }
  }
  return highest;
}

MediaTime TrackBufferRange::NextKeyframeTimestamp(MediaTime timestamp) const {
  auto it = keyframe_map_.lower_bound(timestamp);
  return it == keyframe_map_.end() ? MediaTime::NoTime() : it->first;
}

}  // namespace media
