/*
 * Stores coded audio or video frames in a list of ranges ordered by start time and hands them to a
 * reader one at a time. Append checks a batch, clears the interval it covers, adds it to a range
 * and joins neighbours that now touch; StartFrameGroup comes first when a new group begins. Unread
 * frames cut out by an overlap move to pending_output_, which is drained before selected_range_ is
 * read on. A read that meets another configuration reports it without consuming the frame, and the
 * caller must fetch the current configuration before reading again. Removal, splits, merges and
 * eviction all have to keep selected_range_ and range_for_next_append_ pointing at live ranges.
 */
#include "media/source/track_buffer.h"

#include <algorithm>
#include <limits>
#include <string>

#include "base/logging.h"
#include "media/base/media_features.h"
#include "media/base/media_trace.h"

namespace media {
namespace {

constexpr MediaTime kOneUs = MediaTime::Microseconds(1);

// Gives the exclusive end of a frame in presentation time. A frame without a positive duration, or
// with flag() set, still counts as 1us long, so the interval cleared for it is not empty:
// timestamp 5000 with duration 0 ends at 5001, with duration 20000 at 25000.
MediaTime EndOf(const ParsedBufferRef& buffer) {
  if (!buffer->duration().is_positive() || buffer->flag()) return buffer->timestamp() + kOneUs;
  return buffer->timestamp() + buffer->duration();
}

// Decides whether a configuration is reused or stored anew. A difference missed here would label
// frames with the index of a configuration that does not fit them.
bool SameAudioConfig(const AudioStreamConfig& a, const AudioStreamConfig& b) {
  return a.Describe() == b.Describe() && a.extra_data() == b.extra_data() &&
         a.seek_preroll() == b.seek_preroll() && a.codec_delay() == b.codec_delay() &&
         a.profile() == b.profile();
}

bool SameVideoConfig(const VideoStreamConfig& a, const VideoStreamConfig& b) {
  return a.Describe() == b.Describe() && a.extra_data() == b.extra_data();
}

bool ValidTime(MediaTime t) { return !t.is_infinite(); }

}  // namespace

// ranges_.end() stands for "no range to append to". It is taken here, so ranges_ must be declared
// before range_for_next_append_ in the class.
TrackBuffer::TrackBuffer(MediaEventLog* log, uint64_t memory_limit)
    : log_(log), configs_(log), range_for_next_append_(ranges_.end()), memory_limit_(memory_limit) {}

TrackBuffer::~TrackBuffer() = default;

// --- Configurations -------------------------------------------------------------------------

bool TrackConfigList::AddOrSelectAudioConfig(const AudioStreamConfig& config, bool codec_change_allowed) {
  // The codec is compared with the configuration last selected for appending, and the first one is
  // accepted whatever its codec. A refusal leaves append_config_index as it was.
  if (!codec_change_allowed && !audio_configs.empty() &&
      audio_configs[append_config_index].codec() != config.codec()) {
    MEDIA_LOG(kError, media_log) << "Audio codec changes are not allowed here; the new configuration "
                                    "is refused.";
    return false;
  }
  // A known configuration gets its old index back, so switching to it adds no entry. With A and B
  // stored, adding A again selects index 0.
  for (size_t i = 0; i < audio_configs.size(); ++i) {
    if (SameAudioConfig(audio_configs[i], config)) {
      append_config_index = static_cast<int32_t>(i);
      return true;
    }
  }
  // The size before push_back is the index of the new entry. Frames carry this index as their
  // config id, so stored entries must keep their positions.
  append_config_index = static_cast<int32_t>(audio_configs.size());
  audio_configs.push_back(config);
  return true;
}

bool TrackConfigList::AddOrSelectVideoConfig(const VideoStreamConfig& config, bool codec_change_allowed) {
  // Same rule as for audio: the selected configuration sets the codec, and a refusal changes
  // nothing.
  if (!codec_change_allowed && !video_configs.empty() &&
      video_configs[append_config_index].codec() != config.codec()) {
    MEDIA_LOG(kError, media_log) << "Video codec changes are not allowed here; the new configuration "
                                    "is refused.";
    return false;
  }
  for (size_t i = 0; i < video_configs.size(); ++i) {
    if (SameVideoConfig(video_configs[i], config)) {
      append_config_index = static_cast<int32_t>(i);
      return true;
    }
  }
  append_config_index = static_cast<int32_t>(video_configs.size());
  video_configs.push_back(config);
  return true;
}

const AudioStreamConfig& TrackConfigList::CurrentAudioConfig() const {
  // current_config_index belongs to the reading side and can differ from append_config_index,
  // which labels incoming frames. Nothing may be asked for before a valid index has been set.
  CHECK(current_config_index >= 0 && static_cast<size_t>(current_config_index) < audio_configs.size());
  return audio_configs[current_config_index];
}

const VideoStreamConfig& TrackConfigList::CurrentVideoConfig() const {
  CHECK(current_config_index >= 0 && static_cast<size_t>(current_config_index) < video_configs.size());
  return video_configs[current_config_index];
}

const AudioStreamConfig& TrackBuffer::CurrentAudioConfig() {
  // Fetching the configuration is how the reader acknowledges kConfigChange; until then the CHECK
  // in GetNextBufferInternal stops further reads.
  if (configs_.config_change_pending) CompleteConfigChange();
  return configs_.CurrentAudioConfig();
}

const VideoStreamConfig& TrackBuffer::CurrentVideoConfig() {
  if (configs_.config_change_pending) CompleteConfigChange();
  return configs_.CurrentVideoConfig();
}

// Moves the current index to that of the next frame to be read. The queue is looked at before the
// range because reads use the same order; with neither available the index stays.
void TrackBuffer::CompleteConfigChange() {
  configs_.config_change_pending = false;
  if (!pending_output_.empty()) {
    configs_.current_config_index = pending_output_.front()->config_id();
  } else if (selected_range_ && selected_range_->HasNextBuffer()) {
    configs_.current_config_index = selected_range_->NextConfigId();
  }
}

// --- Appending ------------------------------------------------------------------------------

void TrackBuffer::ResetLastAppendState() {
  // NoTime in these fields means there is no sequence to continue: the next batch is not compared
  // with an earlier decode timestamp, and no gap before it is cleared.
  last_appended_timestamp_ = MediaTime::NoTime();
  last_appended_duration_ = MediaTime::NoTime();
  last_appended_decode_timestamp_ = MediaTime::NoTime();
  last_appended_key_frame_ = false;
  highest_timestamp_in_append_sequence_ = MediaTime::NoTime();
  highest_buffered_end_in_append_sequence_ = MediaTime::NoTime();
}

TrackBuffer::RangeIt TrackBuffer::FindRangeAccepting(MediaTime timestamp) {
  for (auto it = ranges_.begin(); it != ranges_.end(); ++it) {
    if ((*it)->AcceptsTimestamp(timestamp)) return it;
  }
  return ranges_.end();
}

// Dereferences found, so the caller has to rule out ranges_.end() first. It also reads
// group_start_timestamp_, which must already hold the new group's start.
bool TrackBuffer::ContinuesAppendSequence(RangeIt found) const {
  // The same range keeps receiving frames that follow the last append without a gap.
  return found == range_for_next_append_ && !last_appended_timestamp_.is_no_time() &&
         !last_appended_decode_timestamp_.is_no_time() &&
         (*found)->IsNextInPresentationOrder(group_start_timestamp_);
}

// Announces a new coded frame group and picks the range it will go to. The state of the last
// append survives when the group follows on directly in the same range; otherwise it is reset.
void TrackBuffer::StartFrameGroup(MediaTime group_start) {
  group_start_timestamp_ = group_start;
  new_coded_frame_group_ = true;
  RangeIt found = FindRangeAccepting(group_start);
  // Must be worked out before range_for_next_append_ is overwritten below, since it compares the
  // found range with the previous one.
  bool continues = found != ranges_.end() && ContinuesAppendSequence(found);
  range_for_next_append_ = found;
  if (continues) return;
  ResetLastAppendState();
  if (found != ranges_.end()) {
    // Pulls the group start back to just after the frame before it, so that the range has no hole
    // there and stale frames in between get cleared. With a frame at 40000us and a group start of
    // 50000us, the start becomes 40001us.
    MediaTime highest = (*found)->HighestTimestampAtOrBefore(group_start);
    if (!highest.is_no_time() && highest < group_start) group_start_timestamp_ = highest + kOneUs;
  }
}

// Looks at the whole batch before Append changes anything, so a refused batch leaves the ranges
// untouched. The first problem found is the one reported.
bool TrackBuffer::ValidateAppend(const ParsedBufferQueue& buffers) {
  const char* problem = nullptr;
  if (new_coded_frame_group_ && !buffers.front()->is_key_frame()) {
    problem = "a coded frame group does not start with a key frame";
  }
  // Inside a group the first frame is checked against the last one appended; a new group starts
  // without a predecessor. Equal decode timestamps pass: after 60, another 60 is accepted and 59
  // is refused.
  MediaTime previous_dts = new_coded_frame_group_ ? MediaTime::NoTime()
                                                  : last_appended_decode_timestamp_;
  for (const ParsedBufferRef& buffer : buffers) {
    if (problem) break;
    if (!ValidTime(buffer->timestamp()) || !ValidTime(buffer->decode_timestamp())) {
      problem = "a frame has no valid timestamp";
    } else if (buffer->duration().is_no_time() || buffer->duration().is_negative() ||
               buffer->duration().is_positive_infinite()) {
      problem = "a frame has no valid duration";
    } else if (!previous_dts.is_no_time() && buffer->decode_timestamp() < previous_dts) {
      problem = "decode timestamps go back inside a coded frame group";
    }
    previous_dts = buffer->decode_timestamp();
  }
  if (!problem) return true;
  MEDIA_LOG(kError, log_) << "Append of " << buffers.size() << " " << StreamKindName()
                          << " frames refused: " << problem << ".";
  return false;
}

// Raises the largest known step between frames, taken from durations and decode timestamp
// differences; it does not shrink here. With durations of 20 and decode timestamps 0, 20 and 60,
// the result is 40. It needs the previous append's last decode timestamp, so it runs before
// SetLastAppended.
void TrackBuffer::UpdateMaxInterbufferDistance(const ParsedBufferQueue& buffers) {
  MediaTime previous = last_appended_decode_timestamp_;
  MediaTime before = max_interbuffer_distance_;
  for (const ParsedBufferRef& buffer : buffers) {
    MediaTime distance = buffer->duration();
    if (!previous.is_no_time()) {
      distance = std::max(distance, buffer->decode_timestamp() - previous);
    }
    max_interbuffer_distance_ = std::max(max_interbuffer_distance_, distance);
    previous = buffer->decode_timestamp();
  }
  if (max_interbuffer_distance_ == before) return;
  // A larger distance can make ranges adjacent that were apart before, so all neighbours are tried
  // again. After a merge the iterator stays put, because the grown range may now reach the one
  // after it too.
  for (auto it = ranges_.begin(); it != ranges_.end();) {
    auto next = std::next(it);
    if (next != ranges_.end() && (*it)->CanAppendRange(**next)) {
      MergeWithNextRange(it);
    } else {
      it = next;
    }
  }
}

bool TrackBuffer::Append(const ParsedBufferQueue& buffers) {
  CHECK(!buffers.empty());
  std::string count = std::to_string(buffers.size());
  EmitMediaTraceEvent({MediaTracePhase::kBegin, "TrackBuffer::Append", 0, "type", StreamKindName(),
                       "buffers", count});
  // The destructor emits the closing trace event on every return path below.
  struct TraceEnd {
    ~TraceEnd() { EmitMediaTraceEvent({MediaTracePhase::kEnd, "TrackBuffer::Append", 0, {}, {}}); }
  } trace_end;

  if (!ValidateAppend(buffers)) return false;
  UpdateMaxInterbufferDistance(buffers);
  for (const ParsedBufferRef& buffer : buffers) buffer->SetConfigId(configs_.append_config_index);
  // Noted before any frame is removed, since the removal can deselect the range being read and
  // lose the position.
  MediaTime next_read = NextReadTimestamp();

  ParsedBufferQueue removed;
  PrepareRangesForAppend(buffers, removed);

  const ParsedBufferRef& last = buffers.back();
  MediaTime group_start = new_coded_frame_group_ ? group_start_timestamp_ : MediaTime::NoTime();
  // A range that cannot take the batch is given up as the append target, and the batch goes to a
  // range of its own below.
  if (range_for_next_append_ != ranges_.end() &&
      !(*range_for_next_append_)->CanAppendBuffers(buffers, group_start)) {
    // Frames that do not continue the range start one of their own.
    MEDIA_LOG(kError, log_) << StreamKindName() << " frames at "
                            << buffers.front()->timestamp().InMicroseconds()
                            << "us do not continue the range they were meant for.";
    range_for_next_append_ = ranges_.end();
    ResetLastAppendState();
  }
  if (range_for_next_append_ == ranges_.end()) {
    // A new range begins at the group start even if the first frame comes later: with a group
    // start of 0 and a first frame at 10000us it starts at 0.
    MediaTime new_start = std::min(group_start_timestamp_, buffers.front()->timestamp());
    ParsedBufferQueue placed = buffers;
    // In the middle of a group with no range left, the frames before the next key frame depend on
    // data that is gone. They are dropped and the range starts at the key frame.
    if (!new_coded_frame_group_) {
      auto key = std::find_if(placed.begin(), placed.end(),
                              [](const ParsedBufferRef& b) { return b.get() && b->is_key_frame(); });
      if (key == placed.end()) {
        // Without a key frame nothing is stored, yet the call succeeds. The last frame is still
        // recorded, so the next batch is checked against its decode timestamp.
        SetLastAppended(*last);
        return true;
      }
      placed.erase(placed.begin(), key);
      new_start = placed.front()->timestamp();
    }
    // The callback captures this, so it must not be called after this object is gone.
    range_for_next_append_ = InsertRange(std::make_unique<TrackBufferRange>(
        RangeGapPolicy::kAllowOnlyAdjacent, placed, new_start,
        [this] { return GetMaxInterbufferDistance(); }));
  } else {
    (*range_for_next_append_)->AppendBuffers(buffers, group_start);
  }

  SetLastAppended(*last);
  // Both ends are read before the merges below. If the append ends at 100 and a following range
  // ends at 500, reading them afterwards would give 500 and make the later frames look like part
  // of this sequence.
  highest_timestamp_in_append_sequence_ = (*range_for_next_append_)->EndTimestamp();
  highest_buffered_end_in_append_sequence_ = (*range_for_next_append_)->BufferedEnd();
  new_coded_frame_group_ = false;

  // The batch may have closed the gap on either side, so up to three ranges become one here.
  // MergeWithNextRange does nothing when the two do not fit.
  MergeWithNextRange(range_for_next_append_);
  if (range_for_next_append_ != ranges_.begin()) {
    RangeIt before = std::prev(range_for_next_append_);
    RangeIt appended = range_for_next_append_;
    MergeWithNextRange(before);
    if (range_for_next_append_ != appended) range_for_next_append_ = before;
  }

  // A seek that found no data stays pending and is tried again after each stored batch.
  if (seek_pending_) SeekInternal(seek_timestamp_);
  // The reader goes on with the old frames until it can switch to the new ones at a key frame. The
  // queue is filled before it is pruned, and SelectRangeIfNeeded comes last because it does
  // nothing while frames are queued.
  for (const ParsedBufferRef& buffer : removed) pending_output_.push_back(buffer);
  if (!pending_output_.empty()) PruneFromKeyframeAfter(pending_output_.front()->timestamp());
  SelectRangeIfNeeded(next_read);
  return true;
}

void TrackBuffer::SetLastAppended(const ParsedMediaBuffer& last) {
  last_appended_timestamp_ = last.timestamp();
  last_appended_duration_ = last.duration();
  last_appended_key_frame_ = last.is_key_frame();
  last_appended_decode_timestamp_ = last.decode_timestamp();
}

// Follows the order of reading, queue first and then the selected range; NoTime means there is no
// read position.
MediaTime TrackBuffer::NextReadTimestamp() const {
  if (!pending_output_.empty()) return pending_output_.front()->timestamp();
  if (selected_range_ && selected_range_->HasNextPosition()) {
    return selected_range_->NextTimestamp();
  }
  return MediaTime::NoTime();
}

void TrackBuffer::PruneFromKeyframeAfter(MediaTime timestamp) {
  // Frames from the next buffered key frame on are read again from the ranges.
  MediaTime keyframe = MediaTime::NoTime();
  for (const auto& range : ranges_) {
    // The search starts 1us later so that the first queued frame stays in the queue. With 100,
    // 120, 140 and 160 queued and a key frame buffered at 140, the frames at 100 and 120 remain.
    // Without such a key frame the whole queue is kept.
    MediaTime candidate = range->NextKeyframeTimestamp(timestamp + kOneUs);
    if (!candidate.is_no_time()) {
      keyframe = candidate;
      break;
    }
  }
  if (keyframe.is_no_time()) return;
  auto cut = std::find_if(pending_output_.begin(), pending_output_.end(),
                          [&](const ParsedBufferRef& b) { return b->timestamp() >= keyframe; });
  pending_output_.erase(cut, pending_output_.end());
}

// Clears the presentation interval that the batch will occupy and leaves the append range ending
// where the batch has to go.
void TrackBuffer::PrepareRangesForAppend(const ParsedBufferQueue& buffers,
                                         ParsedBufferQueue& removed) {
  // Has to run before the removal below, while the old frame that the new audio cuts into is still
  // buffered.
  if (is_audio()) TrimAudioSpliceOverlap(buffers);
  MediaTime start = MediaTime::Infinite();
  MediaTime end = MediaTime::NoTime();
  // Frames come in decode order, so the first and last need not be the earliest and latest shown.
  // Timestamps 0, 60, 20, 40 with a duration of 20 cover 0 to 80.
  for (const ParsedBufferRef& buffer : buffers) {
    start = std::min(start, buffer->timestamp());
    end = std::max(end, EndOf(buffer));
  }
  if (!highest_timestamp_in_append_sequence_.is_no_time()) {
    // Old frames between the last append and this batch would end up inside the continuous
    // sequence, so they go. The exclusive start keeps the frame at the highest timestamp itself.
    if (highest_timestamp_in_append_sequence_ < start) {
      RemoveInterval(highest_timestamp_in_append_sequence_, start, true, removed);
    } else if (highest_timestamp_in_append_sequence_ > start) {
      // The batch reaches back behind frames of its own sequence, as reordered video does. With a
      // highest frame at 60 ending at 80 and a batch covering 40 to 100, just 80 to 100 is
      // cleared, which spares the frames appended before.
      start = highest_buffered_end_in_append_sequence_;
    }
  }
  // A group can be announced earlier than its first frame; the stretch between is cleared too.
  if (new_coded_frame_group_ && group_start_timestamp_ <= start) start = group_start_timestamp_;
  if (start < end) {
    // When the batch begins at the timestamp of the last frame, an exclusive start keeps that
    // frame. For audio this holds just when the last duration was zero.
    bool exclusive = buffers.front()->timestamp() == highest_timestamp_in_append_sequence_ &&
                     (!is_audio() || last_appended_duration_.is_zero());
    RemoveInterval(start, end, exclusive, removed);
    return;
  }
  // Nothing needs removing, for example when start moved to 80 and the batch ends at 60. The
  // append range may still hold later frames, so it is split to put the append point at its end;
  // Append joins the parts again if they fit.
  if (range_for_next_append_ == ranges_.end()) return;
  std::unique_ptr<TrackBufferRange> split = (*range_for_next_append_)->Split(start);
  if (!split) return;
  // The read position can lie in the part split off, and selected_range_ must then follow it.
  bool read_moved = split->HasNextPosition();
  TrackBufferRange* raw = split.get();
  ranges_.insert(std::next(range_for_next_append_), std::move(split));
  if (read_moved) selected_range_ = raw;
}

// Removes the frames from start up to end from all ranges and repairs the append and read
// positions. Unread frames handed back by the truncation go to removed, for the caller to queue or
// drop.
void TrackBuffer::RemoveInterval(MediaTime start, MediaTime end, bool exclusive_start,
                                 ParsedBufferQueue& removed) {
  if (!new_coded_frame_group_ && range_for_next_append_ != ranges_.end()) {
    if (last_appended_timestamp_.is_no_time()) {
      MEDIA_LOG(kError, log_) << "Internal error: a " << StreamKindName()
                              << " removal inside a coded frame group without a last append.";
    } else {
      MediaTime e = highest_timestamp_in_append_sequence_;
      MediaTime k = (*range_for_next_append_)->KeyframeTimestampAtOrBefore(e);
      // Checks whether the removal hits the frames that the next append depends on, from key frame
      // k to the last frame e. With k = 0 and e = 60, removing 20 to 40 ends the sequence and
      // Append then waits for a key frame; removing 80 to 100 does not.
      if (((start == e && !exclusive_start) || start < e) && k < end) {
        range_for_next_append_ = ranges_.end();
        ResetLastAppendState();
      }
    }
  }
  // Where the next append is expected. It is worked out after the reset above, so a sequence
  // broken in mid-group gives NoTime and ends up with no append range.
  MediaTime next_append = !highest_timestamp_in_append_sequence_.is_no_time()
                              ? highest_timestamp_in_append_sequence_
                          : new_coded_frame_group_ ? group_start_timestamp_
                                                   : MediaTime::NoTime();
  for (auto it = ranges_.begin(); it != ranges_.end() && (*it)->StartTimestamp() < end;) {
    TrackBufferRange* range = it->get();
    // What lies from end on is split off first, because TruncateAt takes no end and would drop it
    // as well.
    std::unique_ptr<TrackBufferRange> split = range->Split(end);
    if (split) {
      bool read_moved = split->HasNextPosition();
      TrackBufferRange* raw = split.get();
      RangeIt inserted = ranges_.insert(std::next(it), std::move(split));
      // The append position goes with the part that accepts the next timestamp, as the read
      // position does just below.
      if (it == range_for_next_append_ && !next_append.is_no_time() &&
          raw->AcceptsTimestamp(next_append)) {
        range_for_next_append_ = inserted;
      }
      if (read_moved) selected_range_ = raw;
    }
    ParsedBufferQueue saved;
    bool empty = range->TruncateAt(start, &saved, exclusive_start);
    if (!saved.empty()) removed.swap(saved);
    // The read position was cut away. Append and Remove choose a new range afterwards through
    // SelectRangeIfNeeded.
    if (range == selected_range_ && !range->HasNextPosition()) selected_range_ = nullptr;
    if (empty) {
      it = DeleteRange(it);
      continue;
    }
    // The shortened range may no longer take the next append, so another one that does is looked
    // for.
    if (it == range_for_next_append_ &&
        (next_append.is_no_time() || !range->AcceptsTimestamp(next_append))) {
      range_for_next_append_ =
          next_append.is_no_time() ? ranges_.end() : FindRangeAccepting(next_append);
    }
    ++it;
  }
}

// Unlike Append, this drops the removed frames instead of queueing them for the reader.
void TrackBuffer::Remove(MediaTime start, MediaTime end, MediaTime current_media_time) {
  ParsedBufferQueue removed;
  MediaTime next_read = NextReadTimestamp();
  RemoveInterval(start, end, false, removed);
  // Frames the player was about to read are gone; it resumes at the next buffered key frame.
  if (!selected_range_ && pending_output_.empty() && !next_read.is_no_time()) {
    // Reading does not resume behind playback: with a next read at 40 and playback at 55, the
    // search starts at 55.
    SelectRangeIfNeeded(std::max(next_read, current_media_time));
  }
}

// Shortens a buffered audio frame that the new audio starts inside of, so that the two do not play
// over each other. If the old frame covers 0 to 20000us and the new one starts at 15000us, the old
// duration becomes 15000us and 5000us is added to its back discard padding.
void TrackBuffer::TrimAudioSpliceOverlap(const ParsedBufferQueue& buffers) {
  const ParsedBufferRef& first = buffers.front();
  if (!first->is_key_frame()) return;
  MediaTime t = first->timestamp();
  RangeIt range = FindRangeAccepting(t);
  if (range == ranges_.end()) return;
  ParsedBufferQueue overlapped;
  // An interval of 1us picks the frames that cover t. With more than one there is no single frame
  // to trim.
  if (!(*range)->GetBuffersInInterval(t, t + kOneUs, overlapped)) return;
  if (overlapped.size() > 1) {
    MEDIA_LOG(kWarning, log_) << "Audio splice at " << t.InMicroseconds() << "us overlaps "
                              << overlapped.size() << " buffered frames; none is trimmed.";
    return;
  }
  const ParsedBufferRef& old = overlapped.front();
  // An old frame starting at the same time is replaced rather than trimmed. Flagged frames are
  // left alone; EndOf disregards their duration as well.
  if (old->timestamp() == t || old->flag()) return;
  MediaTime overlap = old->timestamp() + old->duration() - t;
  // Overlaps under 1000us stay as they are: 900us is kept, 1000us is trimmed.
  if (overlap < MediaTime::Microseconds(1000)) {
    if (splice_warnings_ < kTrackBufferWarningLimit) {
      ++splice_warnings_;
      MEDIA_LOG(kDebug, log_) << "Audio splice at " << t.InMicroseconds() << "us: overlap of "
                              << overlap.InMicroseconds() << "us is too short to trim.";
    }
    return;
  }
  DiscardPadding discard = old->discard_padding();
  discard.back = discard.back + overlap;
  old->set_discard_padding(discard);
  old->set_duration(old->duration() - overlap);
  // The counter is shared with the message above and limits the logging, not the trimming.
  if (splice_warnings_ < kTrackBufferWarningLimit) {
    ++splice_warnings_;
    MEDIA_LOG(kDebug, log_) << "Audio splice at " << t.InMicroseconds() << "us: trimmed "
                            << overlap.InMicroseconds() << "us from the frame at "
                            << old->timestamp().InMicroseconds() << "us.";
  }
}

// Keeps ranges_ ordered by start time, which the early loop exits, the eviction from either end
// and the uses of ranges_.back() rely on.
TrackBuffer::RangeIt TrackBuffer::InsertRange(std::unique_ptr<TrackBufferRange> range) {
  MediaTime start = range->StartTimestamp();
  auto it = std::find_if(ranges_.begin(), ranges_.end(),
                         [&](const auto& r) { return r->StartTimestamp() > start; });
  return ranges_.insert(it, std::move(range));
}

// Clears both references to the range before erasing it, as they would dangle otherwise. Returns
// the following range so that loops can go on.
TrackBuffer::RangeIt TrackBuffer::DeleteRange(RangeIt it) {
  if (it->get() == selected_range_) selected_range_ = nullptr;
  if (it == range_for_next_append_) range_for_next_append_ = ranges_.end();
  return ranges_.erase(it);
}

// The earlier range absorbs the later one, and the iterator passed in stays usable. References to
// the later range are moved over before it is erased.
void TrackBuffer::MergeWithNextRange(RangeIt it) {
  if (it == ranges_.end()) return;
  RangeIt next = std::next(it);
  if (next == ranges_.end() || !(*it)->CanAppendRange(**next)) return;
  bool was_selected = next->get() == selected_range_;
  (*it)->AppendRange(**next, was_selected);
  if (was_selected) selected_range_ = it->get();
  if (next == range_for_next_append_) range_for_next_append_ = it;
  ranges_.erase(next);
}

void TrackBuffer::SetSelectedRange(TrackBufferRange* range) {
  // Just one range may hold a read position, because a split finds out where reading continues by
  // asking for it.
  if (selected_range_ && selected_range_ != range) selected_range_->ResetReadPosition();
  selected_range_ = range;
}

// --- Eviction -------------------------------------------------------------------------------

uint64_t TrackBuffer::GetSize() const {
  // Frames in pending_output_ and pending_buffer_ are not counted, so CollectGarbage neither sees
  // nor frees them.
  uint64_t size = 0;
  for (const auto& range : ranges_) size += range->size_in_bytes();
  return size;
}

// Makes room for an append of incoming_bytes and tells whether it fits the memory limit. Data far
// from playback and from the append point goes first.
bool TrackBuffer::CollectGarbage(MediaTime media_time, uint64_t incoming_bytes) {
  uint64_t size = GetSize();
  // An append larger than the whole limit cannot fit, whatever is freed. The second test keeps the
  // sum below from wrapping around.
  if (incoming_bytes > memory_limit_ ||
      size > std::numeric_limits<uint64_t>::max() - incoming_bytes) {
    if (gc_warnings_ < kTrackBufferWarningLimit) {
      ++gc_warnings_;
      MEDIA_LOG(kDebug, log_) << StreamKindName() << " append of " << incoming_bytes
                              << " bytes refused: the memory limit is " << memory_limit_
                              << " bytes with " << size << " bytes buffered.";
    }
    return false;
  }
  uint64_t effective_limit = memory_limit_;
  if (IsMediaFeatureEnabled(kMediaSourcePressureEvictionFeature)) {
    if (memory_pressure_ == MemoryPressureLevel::kModerate) effective_limit = memory_limit_ / 2;
    if (memory_pressure_ == MemoryPressureLevel::kCritical) effective_limit = 0;
  }
  uint64_t total = size + incoming_bytes;
  if (total <= effective_limit) return true;
  // Memory pressure raises the amount to free but not the amount needed for success. With a limit
  // of 100, 80 buffered, 30 incoming and moderate pressure, 60 should be freed, yet 10 is enough
  // to return true.
  uint64_t over_hard_limit = total >= memory_limit_ ? total - memory_limit_ : 0;
  uint64_t to_free = total - effective_limit;
  uint64_t freed = 0;

  // Playback time can run past the data being read; clamping it ties the limits below to the
  // selected range.
  if (selected_range_ && !seek_pending_ && media_time > selected_range_->BufferedEnd()) {
    media_time = selected_range_->BufferedEnd();
  }
  // Appending happens behind the playback position, for instance after a jump back. Ranges between
  // the two go first.
  if (!last_appended_timestamp_.is_no_time() && !last_appended_duration_.is_no_time() &&
      !highest_buffered_end_in_append_sequence_.is_no_time() &&
      highest_buffered_end_in_append_sequence_ < media_time) {
    freed += FreeAfterLastAppended(to_free, media_time);
    if (range_for_next_append_ != ranges_.end()) {
      // Lowers the limit to the start of the append range, since the frames just added there would
      // otherwise pass for already played.
      media_time = (*range_for_next_append_)->StartTimestamp();
    }
  }
  // The seek waits for data that may need the room, so the last step here drops the seek position
  // as a limit and frees from the front up to the end of the last range.
  if (freed < to_free && seek_pending_) {
    freed += FreeFromFront(to_free - freed, media_time);
    if (freed < to_free) freed += FreeFromBack(to_free - freed, media_time);
    if (freed < to_free && !ranges_.empty()) {
      freed += FreeFromFront(to_free - freed, ranges_.back()->EndTimestamp());
    }
  }
  if (freed < to_free) freed += FreeFromFront(to_free - freed, media_time);
  if (freed < to_free) freed += FreeFromBack(to_free - freed, media_time);
  return freed >= over_hard_limit;
}

uint64_t TrackBuffer::FreeAfterLastAppended(uint64_t to_free, MediaTime media_time) {
  // Groups buffered after the append point and before the playback position are played already
  // or skipped; the newest of them go first.
  uint64_t freed = 0;
  if (range_for_next_append_ == ranges_.end()) return 0;
  for (auto it = std::prev(ranges_.end()); freed < to_free && it != range_for_next_append_;) {
    // Taken before DeleteRange invalidates it. The walk back ends at the append range, which is in
    // the list, so it does not run past the beginning.
    RangeIt previous = std::prev(it);
    TrackBufferRange* range = it->get();
    if (range != selected_range_ && range->BufferedEnd() <= media_time) {
      freed += range->size_in_bytes();
      DeleteRange(it);
    }
    it = previous;
  }
  return freed;
}

// Deletes whole ranges that end by the limit, then takes groups from the first range that has to
// stay, and stops. Whole ranges can overshoot: asked for 50, ranges of 30 and 40 give 70.
uint64_t TrackBuffer::FreeFromFront(uint64_t to_free, MediaTime limit) {
  uint64_t freed = 0;
  for (auto it = ranges_.begin(); freed < to_free && it != ranges_.end();) {
    TrackBufferRange* range = it->get();
    if (range != selected_range_ && it != range_for_next_append_ &&
        range->BufferedEnd() <= limit) {
      freed += range->size_in_bytes();
      it = DeleteRange(it);
      continue;
    }
    freed += range->DeleteGroupsFromFront(to_free - freed, limit);
    break;
  }
  return freed;
}

// Mirrors FreeFromFront from the newest end, with limit as the time up to which data is kept by
// the whole-range step.
uint64_t TrackBuffer::FreeFromBack(uint64_t to_free, MediaTime limit) {
  uint64_t freed = 0;
  while (freed < to_free && !ranges_.empty()) {
    RangeIt it = std::prev(ranges_.end());
    TrackBufferRange* range = it->get();
    // The range being appended to keeps its end: the next append continues there.
    if (it == range_for_next_append_) break;
    if (range != selected_range_ && range->StartTimestamp() > limit) {
      freed += range->size_in_bytes();
      DeleteRange(it);
      continue;
    }
    freed += range->DeleteGroupsFromBack(to_free - freed, limit);
    break;
  }
  return freed;
}

// --- Reading and seeking --------------------------------------------------------------------

void TrackBuffer::ResetSeekState() {
  if (selected_range_) selected_range_->ResetReadPosition();
  selected_range_ = nullptr;
  pending_output_.clear();
  // A configuration change not yet acknowledged belongs to the old position; left set, it would
  // trip the CHECK on the next read.
  configs_.config_change_pending = false;
  highest_output_timestamp_ = MediaTime::NoTime();
  pending_output_just_emptied_ = false;
  // Also drops a frame whose preroll was handed out but which was not itself delivered.
  pending_buffer_.reset();
  pending_buffer_preroll_given_ = false;
}

TrackBuffer::RangeIt TrackBuffer::FindRangeSeekableTo(MediaTime timestamp) {
  for (auto it = ranges_.begin(); it != ranges_.end(); ++it) {
    if ((*it)->CanSeekTo(timestamp)) return it;
  }
  return ranges_.end();
}

// If no range can serve the timestamp yet, the seek stays pending and Append retries it with the
// stored time.
void TrackBuffer::Seek(MediaTime timestamp) {
  ResetSeekState();
  seek_timestamp_ = timestamp;
  seek_pending_ = true;
  SeekInternal(timestamp);
}

void TrackBuffer::SeekInternal(MediaTime timestamp) {
  if (!ranges_.empty()) {
    TrackBufferRange* first = ranges_.front().get();
    // A stream often starts slightly after zero, so a seek to or before the first range starts at
    // its beginning if that lies below one second. A seek to 0 works with data from 40000us on,
    // but waits if data starts at 1000000us.
    if (timestamp <= first->StartTimestamp() &&
        first->StartTimestamp() <= MediaTime::Microseconds(999'999)) {
      first->SeekToStart();
      SetSelectedRange(first);
      seek_pending_ = false;
      return;
    }
  }
  RangeIt it = FindRangeSeekableTo(timestamp);
  if (it == ranges_.end()) return;
  TrackBufferRange* range = it->get();
  if (is_audio()) {
    const AudioStreamConfig& config = configs_.audio_configs[range->ConfigIdAt(timestamp)];
    // An Opus decoder needs some audio before the target to settle, so reading starts earlier by
    // the seek preroll, but not before the range. For a target of 500000us and a preroll of
    // 80000us it starts at 420000us. A configuration change in between rules this out.
    if (config.codec() == AudioCodec::kOpus && range->StartTimestamp() < timestamp) {
      MediaTime preroll_start =
          std::max(range->StartTimestamp(), timestamp - config.seek_preroll());
      if (range->CanSeekTo(preroll_start) &&
          range->SameConfigThruRange(preroll_start, timestamp)) {
        timestamp = preroll_start;
      }
    }
  }
  range->Seek(timestamp);
  SetSelectedRange(range);
  seek_pending_ = false;
}

bool TrackBuffer::IsSeekPending() const {
  if (!seek_pending_) return false;
  // After the end of the stream, a seek at or beyond the last buffered end has nothing to wait for
  // and no longer counts as pending.
  if (end_of_stream_ && pending_output_.empty()) {
    return !ranges_.empty() && seek_timestamp_ < ranges_.back()->BufferedEnd();
  }
  return true;
}

// A frame with a preroll takes two calls: the first returns the preroll, the second the frame
// itself, held in pending_buffer_ in between.
TrackBufferReadStatus TrackBuffer::GetNextBuffer(ParsedBufferRef& out) {
  if (!pending_buffer_) {
    TrackBufferReadStatus status = GetNextBufferInternal(out);
    if (status != TrackBufferReadStatus::kSuccess || !out->preroll()) return status;
    pending_buffer_ = std::move(out);
    out.reset();
    pending_buffer_preroll_given_ = false;
  }
  if (!pending_buffer_preroll_given_) {
    out = pending_buffer_->preroll();
    pending_buffer_preroll_given_ = true;
    return TrackBufferReadStatus::kSuccess;
  }
  out = std::move(pending_buffer_);
  pending_buffer_.reset();
  pending_buffer_preroll_given_ = false;
  return TrackBufferReadStatus::kSuccess;
}

TrackBufferReadStatus TrackBuffer::GetNextBufferInternal(ParsedBufferRef& out) {
  // After kConfigChange the caller must get the current audio or video configuration before it
  // reads on.
  CHECK(!configs_.config_change_pending);
  if (!pending_output_.empty()) {
    // The frame stays in the queue, so the read after the acknowledgement returns it.
    if (pending_output_.front()->config_id() != configs_.current_config_index) {
      configs_.config_change_pending = true;
      return TrackBufferReadStatus::kConfigChange;
    }
    out = pending_output_.front();
    pending_output_.pop_front();
    WarnIfReadSkipsForward(out);
    highest_output_timestamp_ = std::max(highest_output_timestamp_, out->timestamp());
    if (pending_output_.empty()) {
      pending_output_just_emptied_ = true;
      // The queue has run dry, so reading moves to a range, at a key frame from the highest
      // timestamp delivered so far.
      SelectRangeIfNeeded(highest_output_timestamp_);
    }
    return TrackBufferReadStatus::kSuccess;
  }
  if (!selected_range_ || !selected_range_->HasNextBuffer()) {
    return EndOfStreamReached() ? TrackBufferReadStatus::kEndOfStream
                                : TrackBufferReadStatus::kNeedBuffer;
  }
  if (selected_range_->NextConfigId() != configs_.current_config_index) {
    configs_.config_change_pending = true;
    return TrackBufferReadStatus::kConfigChange;
  }
  // The read itself happens inside CHECK, so this must not become a macro that some builds leave
  // out, such as DCHECK.
  CHECK(selected_range_->GetNextBuffer(out));
  WarnIfReadSkipsForward(out);
  // Frames leave in decode order and timestamps can step back, hence the maximum.
  highest_output_timestamp_ = std::max(highest_output_timestamp_, out->timestamp());
  return TrackBufferReadStatus::kSuccess;
}

// Checks just the first frame after the queue has emptied. It has to run before
// highest_output_timestamp_ is updated, or the gap would vanish. With 100ms as the highest output,
// a frame at 180ms and a distance of 20ms, it logs a skip of 80ms.
void TrackBuffer::WarnIfReadSkipsForward(const ParsedBufferRef& buffer) {
  if (!pending_output_just_emptied_) return;
  pending_output_just_emptied_ = false;
  MediaTime gap = buffer->timestamp() - highest_output_timestamp_;
  if (gap <= max_interbuffer_distance_ || gap_warnings_ >= kTrackBufferWarningLimit) return;
  ++gap_warnings_;
  int64_t ms = gap.is_positive_infinite() ? std::numeric_limits<int64_t>::max()
                                          : gap.InMicroseconds() / 1000;
  MEDIA_LOG(kDebug, log_) << "Reading " << StreamKindName() << " skips forward by " << ms
                          << "ms after frames removed by an overlapping append.";
}

bool TrackBuffer::EndOfStreamReached() const {
  if (!end_of_stream_) return false;
  if (ranges_.empty()) return true;
  if (!selected_range_) {
    // Nothing selected: the end is reached once reading passed the last buffered frame.
    return !highest_output_timestamp_.is_no_time() &&
           highest_output_timestamp_ >= ranges_.back()->EndTimestamp();
  }
  // A selected range other than the last one means there is more data further on, even if this
  // range has run out.
  return selected_range_ == ranges_.back().get() && !selected_range_->HasNextBuffer();
}

// Makes the same comparison as the read path without marking a change as pending.
bool TrackBuffer::NextHasNewConfig() const {
  if (!pending_output_.empty()) return pending_output_.front()->config_id() != configs_.current_config_index;
  if (!selected_range_ || !selected_range_->HasNextBuffer()) return false;
  return selected_range_->NextConfigId() != configs_.current_config_index;
}

// Finds the key frame at which reading can go on, in the first range that ends after timestamp and
// has one. If the range does not accept timestamp, a gap of up to twice the frame distance is
// tolerated: with 100 and a distance of 20, a key frame at 130 is taken and one at 150 gives
// NoTime.
MediaTime TrackBuffer::FindResumeTimestamp(MediaTime timestamp) const {
  for (const auto& range : ranges_) {
    if (range->BufferedEnd() <= timestamp) continue;
    MediaTime keyframe = range->NextKeyframeTimestamp(timestamp);
    if (keyframe.is_no_time()) continue;
    // Resume only without a gap: the key frame continues what was read.
    if (range->AcceptsTimestamp(timestamp) ||
        keyframe - timestamp <= max_interbuffer_distance_ + max_interbuffer_distance_) {
      return keyframe;
    }
    return MediaTime::NoTime();
  }
  return MediaTime::NoTime();
}

// Picks a range for reading when there is none and no frames are queued; in other cases it leaves
// the state alone.
void TrackBuffer::SelectRangeIfNeeded(MediaTime timestamp) {
  if (selected_range_ || !pending_output_.empty()) return;
  // Without a given time the search starts 1us after the highest output. If nothing has been read
  // either, there is no position to resume and a seek has to set one.
  if (timestamp.is_no_time()) {
    if (highest_output_timestamp_.is_no_time()) return;
    timestamp = highest_output_timestamp_.is_positive_infinite()
                    ? highest_output_timestamp_
                    : highest_output_timestamp_ + kOneUs;
  }
  MediaTime resume = FindResumeTimestamp(timestamp);
  if (resume.is_no_time()) return;
  RangeIt it = FindRangeAccepting(resume);
  if (it == ranges_.end() || !(*it)->CanSeekTo(resume)) return;
  (*it)->Seek(resume);
  SetSelectedRange(it->get());
}

TimeRangeList TrackBuffer::GetBufferedRanges() const {
  TimeRangeList list;
  for (const auto& range : ranges_) {
    AddTimeRange(list, range->StartTimestamp().InMicroseconds(),
                 range->BufferedEnd().InMicroseconds());
  }
  return list;
}

// Returns zero when nothing is buffered. It uses EndTimestamp, while GetBufferedRanges reports
// BufferedEnd, so the two can differ.
MediaTime TrackBuffer::GetHighestPresentationTimestamp() const {
  return ranges_.empty() ? MediaTime::Zero() : ranges_.back()->EndTimestamp();
}

}  // namespace media
