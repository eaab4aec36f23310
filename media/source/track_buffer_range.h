// One run of coded frames of a media-source track that plays without a gap: it starts with a key
// frame, is kept in decode order and knows its key frames, byte size, latest-ending frame and read
// position.
#ifndef BRONTILE_MEDIA_SOURCE_TRACK_BUFFER_RANGE_H_
#define BRONTILE_MEDIA_SOURCE_TRACK_BUFFER_RANGE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "media/base/media_time.h"
#include "media/base/parsed_buffer.h"

namespace media {

enum class RangeGapPolicy : int32_t {
  kAllowOnlyAdjacent = 0,  // only timestamps within twice the interbuffer distance continue it
  kAllowAnyGap = 1,        // any later timestamp continues it
};

// Returns the owning track buffer's maximum interbuffer distance.
using InterbufferDistanceCallback = std::function<MediaTime()>;

class TrackBufferRange {
 public:
  // `buffers` must not be empty.
  TrackBufferRange(RangeGapPolicy gap_policy, const ParsedBufferQueue& buffers,
                   MediaTime range_start, InterbufferDistanceCallback distance);
  TrackBufferRange(const TrackBufferRange&) = delete;
  TrackBufferRange& operator=(const TrackBufferRange&) = delete;

  // Appending. `group_start` is none unless the buffers begin a coded frame group.
  void AppendBuffers(const ParsedBufferQueue& buffers, MediaTime group_start);
  bool CanAppendBuffers(const ParsedBufferQueue& buffers, MediaTime group_start) const;
  bool IsNextInPresentationOrder(MediaTime timestamp) const;
  bool IsNextInDecodeOrder(MediaTime timestamp) const;
  bool AcceptsTimestamp(MediaTime timestamp) const;

  MediaTime StartTimestamp() const;
  MediaTime EndTimestamp() const;
  // End of the latest-ending frame; a zero duration counts as 1 us.
  MediaTime BufferedEnd() const;
  MediaTime KeyframeTimestampAtOrBefore(MediaTime timestamp) const;
  int32_t BufferIndexAt(MediaTime timestamp, bool skip_equal) const;

  // Removal. Each returns whether the range is now empty; unread buffers at or after the cut go to
  // `out` (when given) and the read position is cleared.
  bool TruncateAtIndex(int32_t index, ParsedBufferQueue* out);
  bool TruncateAt(MediaTime timestamp, ParsedBufferQueue* out, bool exclusive);
  // Moves the buffers from the first key frame at or after `timestamp` into a new range; null when
  // there is no such key frame.
  std::unique_ptr<TrackBufferRange> Split(MediaTime timestamp);
  // Removes whole groups from the front (or the back) until at least `bytes` are gone, never
  // removing the group holding the read position or any buffer at or after `limit` (front) or at or
  // before `limit` (back). Returns the bytes freed.
  uint64_t DeleteGroupsFromFront(uint64_t bytes, MediaTime limit);
  uint64_t DeleteGroupsFromBack(uint64_t bytes, MediaTime limit);

  // The buffers overlapping [start, end), scanned from the key frame at or before `start`. False
  // when none was found or a scanned buffer has no positive duration.
  bool GetBuffersInInterval(MediaTime start, MediaTime end, ParsedBufferQueue& out) const;

  // Merging.
  bool CanAppendRange(const TrackBufferRange& next) const;
  // Moves `next`'s buffers here; with `transfer_read_position` its read position comes along.
  void AppendRange(TrackBufferRange& next, bool transfer_read_position);

  // Reading.
  void SeekToStart();
  bool CanSeekTo(MediaTime timestamp) const;
  void Seek(MediaTime timestamp);
  void ResetReadPosition() { next_read_index_ = -1; }
  bool HasNextPosition() const { return next_read_index_ >= 0; }
  bool HasNextBuffer() const;
  bool GetNextBuffer(ParsedBufferRef& out);
  int32_t NextConfigId() const;
  MediaTime NextTimestamp() const;
  int32_t ConfigIdAt(MediaTime timestamp) const;
  bool SameConfigThruRange(MediaTime start, MediaTime end) const;
  // Highest presentation timestamp buffered at or before `timestamp`; none when nothing is.
  MediaTime HighestTimestampAtOrBefore(MediaTime timestamp) const;
  // The first key frame at or after `timestamp`, none when there is none.
  MediaTime NextKeyframeTimestamp(MediaTime timestamp) const;

  uint64_t size_in_bytes() const { return byte_size_; }
  size_t buffer_count() const { return buffers_.size(); }
  const ParsedBufferQueue& buffers() const { return buffers_; }
  int32_t next_read_index() const { return next_read_index_; }
  const ParsedBufferRef& highest_frame() const { return highest_frame_; }

 private:
  MediaTime Distance() const;
  void PushBack(const ParsedBufferRef& buffer);
  // Removes buffers [index, end) with their bytes and key-frame entries, and recomputes the
  // highest frame.
  void EraseFrom(int32_t index);
  void RecomputeHighestFrame();
  std::map<MediaTime, int32_t>::const_iterator KeyframeEntryAtOrBefore(MediaTime timestamp) const;
  int32_t QueueIndex(int32_t map_value) const { return map_value - keyframe_index_base_; }

  RangeGapPolicy gap_policy_;
  ParsedBufferQueue buffers_;
  int32_t next_read_index_ = -1;
  ParsedBufferRef highest_frame_;
  InterbufferDistanceCallback distance_;
  uint64_t byte_size_ = 0;
  MediaTime range_start_;
  int32_t keyframe_index_base_ = 0;
  std::map<MediaTime, int32_t> keyframe_map_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_SOURCE_TRACK_BUFFER_RANGE_H_
