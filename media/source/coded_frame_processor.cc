/*
 * Carries the parsed frames of an append from the per-track queues to the streams.
 * ProcessParsedFrames merges the queues into one decode-ordered list and sends the non-empty
 * frames through ProcessCodedFrame, which shifts, checks, trims or drops them and queues the
 * survivors on their track. Queued frames reach a stream at a flush: before a group start, when a
 * dependent frame is presented too early for the batch, and at the end of the append. Decode
 * positions, the group end and the audio preroll outlive an append, so the next one continues from
 * them.
 */
#include "media/source/coded_frame_processor.h"

#include <cmath>
#include <sstream>
#include <string>
#include <utility>

#include "base/logging.h"
#include "media/playback/decoding_stream_policy.h"
#include "media/source/media_source_stream.h"

namespace media {
namespace {

constexpr int32_t kMaxAudioNonKeyframeMessages = 10;
constexpr int32_t kMaxMuxedSequenceModeMessages = 1;
constexpr int32_t kMaxEmptyFrameMessages = 5;
constexpr int32_t kMaxDroppedFrameMessages = 10;
constexpr int32_t kMaxKeyframeOrderMessages = 1;
constexpr int32_t kMaxPartialTrimMessages = 5;
constexpr int32_t kMaxPrerollGapMessages = 10;

constexpr char kSuppressedNotice[] =
    "(further messages of this kind are suppressed for this source buffer) ";

// Writes the message while the counter is below the limit; the last one allowed says so first.
void LimitedMessage(MediaEventLog* log, MediaLogLevel level, int32_t* counter, int32_t limit,
                    const std::string& text) {
  if (!log || *counter >= limit) return;
  // Raised before the comparison so that the last permitted message carries the notice: with a
  // limit of 5, messages one to four are plain and the fifth has it.
  ++*counter;
  log->AddMessage(level, *counter == limit ? kSuppressedNotice + text : text);
}

void Error(MediaEventLog* log, const std::string& text) {
  if (log) log->AddMessage(MediaLogLevel::kError, text);
}

int64_t Us(MediaTime time) { return time.InMicroseconds(); }

}  // namespace

CodedFrameProcessorTrack::CodedFrameProcessorTrack(MediaSourceStream* stream, MediaEventLog* log,
                                                   std::function<void(ParseWarningKind)> warning)
    : stream(stream), media_log(log), parse_warning(std::move(warning)) {}

CodedFrameProcessor::CodedFrameProcessor(UpdateDurationCallback update_duration,
                                         MediaEventLog* media_log)
    : update_duration_(std::move(update_duration)), media_log_(media_log) {}

CodedFrameProcessor::~CodedFrameProcessor() = default;

void CodedFrameProcessor::SetParseWarningCallback(ParseWarningCallback callback) {
  parse_warning_ = std::move(callback);
}

// Turning sequence mode on makes the next frame start at the current group end, since
// ProcessCodedFrame uses up group_start_timestamp_ when it is set. Leaving the mode opens a new
// group on all tracks with the next accepted frame. Passing false when the mode is already off
// changes nothing.
void CodedFrameProcessor::SetSequenceMode(bool sequence_mode) {
  if (sequence_mode) {
    group_start_timestamp_ = group_end_timestamp_;
  } else if (sequence_mode_) {
    pending_group_start_ = true;
  }
  sequence_mode_ = sequence_mode;
}

bool CodedFrameProcessor::AddTrack(int32_t track_id, MediaSourceStream* stream) {
  CHECK(stream);
  if (tracks_.contains(track_id)) {
    Error(media_log_, "Failure adding track with duplicate ID " + std::to_string(track_id));
    return false;
  }
  tracks_[track_id] =
      std::make_unique<CodedFrameProcessorTrack>(stream, media_log_, parse_warning_);
  return true;
}

// Taking tracks out before the clash check lets ids be swapped: with 1 to 2 and 2 to 1, both have
// left tracks_ by then and neither blocks the other. Renaming 1 to 2 while track 2 stays does
// clash, and undo() puts track 1 back.
bool CodedFrameProcessor::UpdateTrackIds(const std::map<int32_t, int32_t>& old_to_new) {
  // Work on the entries themselves so that a failure puts every track back under its old id.
  std::map<int32_t, std::unique_ptr<CodedFrameProcessorTrack>> renamed;
  std::map<int32_t, int32_t> moved;  // new id -> old id, to undo
  auto undo = [&] {
    for (auto& [new_id, old_id] : moved) tracks_[old_id] = std::move(renamed[new_id]);
  };
  for (const auto& [old_id, new_id] : old_to_new) {
    auto it = tracks_.find(old_id);
    if (it == tracks_.end() || !it->second || renamed.contains(new_id)) {
      undo();
      Error(media_log_, "Failure updating track id from " + std::to_string(old_id) + " to " +
                            std::to_string(new_id));
      return false;
    }
    renamed[new_id] = std::move(it->second);
    moved[new_id] = old_id;
    tracks_.erase(it);
  }
  for (auto& [id, track] : tracks_) {
    if (renamed.contains(id)) {
      int32_t clash = id;
      undo();
      Error(media_log_, "Duplicate track ID " + std::to_string(clash) + " after track id update");
      return false;
    }
  }
  for (auto& [id, track] : tracks_) renamed[id] = std::move(track);
  tracks_ = std::move(renamed);
  return true;
}

void CodedFrameProcessor::RequireRandomAccessPointAllTracks() {
  for (auto& [id, track] : tracks_) track->needs_random_access_point = true;
}

const CodedFrameProcessorTrack* CodedFrameProcessor::FindTrack(int32_t track_id) const {
  auto it = tracks_.find(track_id);
  return it == tracks_.end() ? nullptr : it->second.get();
}

void CodedFrameProcessor::UpdateAudioConfig(const AudioStreamConfig& config) {
  // Dropped before the comparison, so even an unchanged config discards a kept preroll.
  audio_preroll_.reset();
  if (AudioStreamConfigsMatch(config, current_audio_config_) &&
      config.profile() == current_audio_config_.profile()) {
    return;
  }
  current_audio_config_ = config;
  // A rate of 8000 Hz gives 125us. A rate of zero gives a zero duration, and TrimToAppendWindow
  // then rejects a kept preroll whatever its gap, because no magnitude is below zero.
  double sample_us = config.sample_rate() > 0 ? 1e6 / config.sample_rate() : 0.0;
  sample_duration_ = MediaTime::Microseconds(SaturatedDoubleToInt64(sample_us));
  dependent_audio_frames_ = config.profile() == AudioCodecProfile::kXheAac;
  last_audio_timestamp_ = MediaTime::NoTime();
}

void CodedFrameProcessor::Reset() {
  for (auto& [id, track] : tracks_) {
    track->last_decode_timestamp = MediaTime::NoTime();
    track->last_frame_duration = MediaTime::NoTime();
    track->highest_end_timestamp = MediaTime::NoTime();
    track->needs_random_access_point = true;
  }
  if (sequence_mode_) group_start_timestamp_ = group_end_timestamp_;
}

bool CodedFrameProcessor::ProcessParsedFrames(const BufferQueueMap& queues,
                                              MediaTime append_window_start,
                                              MediaTime append_window_end,
                                              MediaTime* timestamp_offset) {
  CHECK(timestamp_offset);
  ParsedBufferQueue frames;
  if (!MergeBufferQueues(queues, frames)) {
    Error(media_log_, "Parsed buffers not in DTS sequence");
    return false;
  }
  if (sequence_mode_ && tracks_.size() > 1) {
    if (muxed_sequence_mode_messages_ == 0 && parse_warning_) {
      parse_warning_(ParseWarningKind::kMuxedSequenceMode);
    }
    LimitedMessage(media_log_, MediaLogLevel::kDebug, &muxed_sequence_mode_messages_,
                   kMaxMuxedSequenceModeMessages,
                   "Warning: using sequence mode with more than one track; timestamps of the "
                   "tracks may be shifted against each other");
  }
  MediaTime max_seen = MediaTime::NoTime();
  for (const ParsedBufferRef& frame : frames) {
    if (frame->size() == 0) {
      std::ostringstream text;
      text << "Discarding empty frame with PTS " << Us(frame->timestamp()) << "us and DTS "
           << Us(frame->decode_timestamp()) << "us";
      LimitedMessage(media_log_, MediaLogLevel::kDebug, &empty_frame_messages_,
                     kMaxEmptyFrameMessages, text.str());
      continue;
    }
    if (!ProcessCodedFrame(frame, append_window_start, append_window_end, timestamp_offset)) {
      // Frames accepted before the bad one still go to their streams. The result is ignored
      // because the append fails either way.
      FlushAllProcessedFrames();
      return false;
    }
    max_seen = std::max(max_seen, group_end_timestamp_);
  }
  if (!FlushAllProcessedFrames()) return false;
  // Outside sequence mode a decode discontinuity can pull the group end back. If it had reached
  // 500000us and a key frame of 20000us then jumps back to PTS 100000us, it ends at 120000us and
  // the warning fires.
  if (group_end_timestamp_ < max_seen && parse_warning_) {
    parse_warning_(ParseWarningKind::kGroupEndTimestampDecreaseWithinMediaSegment);
  }
  UpdateDurationCallback update = update_duration_;
  if (update) update(group_end_timestamp_);
  return true;
}

// True covers both a queued and a dropped frame; false fails the whole append. The loop can run a
// second time after a decode discontinuity but not a third, as Reset() clears the timestamp which
// that test needs.
bool CodedFrameProcessor::ProcessCodedFrame(const ParsedBufferRef& frame,
                                            MediaTime append_window_start,
                                            MediaTime append_window_end,
                                            MediaTime* timestamp_offset) {
  const std::string type_name(StreamTypeName(frame->stream_type()));
  const bool is_audio = frame->stream_type() == StreamType::kAudio;
  // Without dependent frames an audio frame decodes by itself. Left unflagged, it would be dropped
  // while its track waits for a key frame.
  if (is_audio && !dependent_audio_frames_ && !frame->is_key_frame()) {
    std::ostringstream text;
    text << "Audio frame with PTS " << Us(frame->timestamp()) << "us and DTS "
         << Us(frame->decode_timestamp()) << "us is not marked as a key frame; treating it as one";
    LimitedMessage(media_log_, MediaLogLevel::kDebug, &audio_non_keyframe_messages_,
                   kMaxAudioNonKeyframeMessages, text.str());
    frame->set_is_key_frame(true);
  }
  while (true) {
    // Read afresh on each pass. At a rewind the frame still holds its parsed times, so the offset,
    // which sequence mode may have changed, is applied to those and not on top of an earlier
    // shift.
    MediaTime pts = frame->timestamp();
    MediaTime dts = frame->decode_timestamp();
    const MediaTime duration = frame->duration();

    if (pts.is_no_time()) {
      Error(media_log_, "Unknown PTS for " + type_name + " frame");
      return false;
    }
    if (pts.is_infinite()) {
      Error(media_log_, "Infinite PTS for " + type_name + " frame");
      return false;
    }
    if (dts.is_infinite()) {
      Error(media_log_, "Unknown or infinite DTS for " + type_name + " frame");
      return false;
    }
    if (duration.is_no_time()) {
      Error(media_log_, "Unknown duration for " + type_name + " frame at PTS " +
                            std::to_string(Us(pts)));
      return false;
    }
    // The parsers never give these; a frame with one would corrupt the buffered ranges.
    if (duration.is_negative() || duration.is_infinite()) {
      Error(media_log_, "Invalid duration " + std::to_string(Us(duration)) + "us for " +
                            type_name + " frame at PTS " + std::to_string(Us(pts)));
      return false;
    }

    // The offset is chosen so that this frame lands on the group start: a start of 3000000us and a
    // PTS of 500000us give 2500000us. Clearing the start afterwards keeps that offset for the
    // frames that follow.
    if (sequence_mode_ && !group_start_timestamp_.is_no_time()) {
      if (group_start_timestamp_.is_infinite()) {
        Error(media_log_, "Infinite coded frame group start timestamp in sequence mode");
        return false;
      }
      *timestamp_offset = group_start_timestamp_ - pts;
      if (timestamp_offset->is_infinite()) {
        Error(media_log_, "Sequence mode timestamp offset would be infinite");
        return false;
      }
      group_end_timestamp_ = group_start_timestamp_;
      RequireRandomAccessPointAllTracks();
      pending_group_start_ = true;
      group_start_timestamp_ = MediaTime::NoTime();
    }

    if (!timestamp_offset->is_zero()) {
      if (timestamp_offset->is_infinite()) {
        Error(media_log_, "Infinite timestamp offset");
        return false;
      }
      pts += *timestamp_offset;
      if (pts.is_infinite()) {
        Error(media_log_, "Timestamp offset makes the PTS of a " + type_name + " frame infinite");
        return false;
      }
      dts += *timestamp_offset;
      if (dts.is_infinite()) {
        Error(media_log_, "Timestamp offset makes the DTS of a " + type_name + " frame infinite");
        return false;
      }
    }

    auto it = tracks_.find(frame->track_id());
    if (it == tracks_.end() || !it->second) {
      std::string id = std::to_string(frame->track_id());
      Error(media_log_, "Unknown track with type " + type_name + ", frame track id " + id +
                            ", stream track id " + id);
      return false;
    }
    CodedFrameProcessorTrack* track = it->second.get();
    if (track->stream->GetStreamType() != frame->stream_type()) {
      Error(media_log_, "Frame type " + type_name + " does not match the stream kind " +
                            std::to_string(static_cast<int32_t>(track->stream->GetStreamType())));
      return false;
    }

    // A step back in decode time, or forward by more than twice the last duration, is a
    // discontinuity. After a DTS of 100000us with a duration of 20000us, 140000us still continues
    // and 140001us does not.
    if (!track->last_decode_timestamp.is_no_time() &&
        (dts < track->last_decode_timestamp ||
         dts - track->last_decode_timestamp > track->last_frame_duration.MultiplyBy(2))) {
      // In sequence mode the group end is left alone, since Reset() takes it as the start of the
      // next group.
      if (!sequence_mode_) group_end_timestamp_ = pts;
      Reset();
      continue;
    }

    MediaTime frame_end = pts + duration;
    // Written back after the last point that can rewind; a second pass over shifted times would
    // add the offset twice.
    frame->SetTimestamp(pts);
    frame->SetDecodeTimestamp(dts);

    // Dependent audio frames may not go back in presentation time; equal timestamps pass. A
    // non-key frame that arrives while the track waits for a key frame is dropped further down, so
    // it clears the reference instead of setting it.
    if (dependent_audio_frames_ && is_audio) {
      if (frame->is_key_frame()) {
        last_audio_timestamp_ = pts;
      } else if (track->needs_random_access_point) {
        last_audio_timestamp_ = MediaTime::NoTime();
      } else if (last_audio_timestamp_.is_no_time() || pts >= last_audio_timestamp_) {
        last_audio_timestamp_ = pts;
      } else {
        last_audio_timestamp_ = MediaTime::NoTime();
        Error(media_log_, "Dependent audio frame with a decreasing presentation timestamp " +
                              std::to_string(Us(pts)) + "us");
        return false;
      }
    }

    // A dependent frame without its key frame cannot be decoded, so it is neither trimmed nor kept
    // as preroll. The local times are read again because the window test and the group bookkeeping
    // below use them.
    if (is_audio && (frame->is_key_frame() || !track->needs_random_access_point)) {
      if (TrimToAppendWindow(append_window_start, append_window_end, frame)) {
        dts = frame->decode_timestamp();
        pts = frame->timestamp();
        frame_end = pts + frame->duration();
      }
    }

    if (frame_end.is_infinite()) {
      Error(media_log_, "Infinite end timestamp for " + type_name + " frame");
      return false;
    }

    // The whole frame must lie inside the window. Video is not cut: with a window end of
    // 10000000us, a video frame from 9990000us lasting 33333us is dropped, and frames that depend
    // on it must wait for a key frame. An audio frame just kept as preroll also leaves here.
    if (pts < append_window_start || frame_end > append_window_end) {
      track->needs_random_access_point = true;
      std::ostringstream text;
      text << "Dropped " << type_name << " frame (DTS " << Us(dts) << "us, PTS " << Us(pts)
           << "us, frame end " << Us(frame_end) << "us) outside the append window ["
           << Us(append_window_start) << "us, " << Us(append_window_end) << "us)";
      LimitedMessage(media_log_, MediaLogLevel::kInfo, &dropped_frame_messages_,
                     kMaxDroppedFrameMessages, text.str());
      return true;
    }

    if (track->needs_random_access_point) {
      if (!frame->is_key_frame()) return true;
      track->needs_random_access_point = false;
    }

    // pending_group_start_pts is a start already announced for a group that has no frame of this
    // track yet. If video opened the group at 100000us and the first audio frame has a PTS of
    // 80000us, audio needs an earlier start.
    bool signal = pending_group_start_ || dts < track->last_processed_decode_timestamp ||
                  (!track->pending_group_start_pts.is_no_time() &&
                   pts < track->pending_group_start_pts);
    // A key frame before the track's highest end overlaps what the track covers, so that end is
    // forgotten and builds up anew. One too far ahead leaves a gap: with an end of 1000000us and a
    // duration of 33000us, a PTS of 1033000us continues and 1040000us starts a group.
    if (frame->is_key_frame() && !track->highest_end_timestamp.is_no_time()) {
      if (pts < track->highest_end_timestamp) {
        signal = true;
        track->highest_end_timestamp = MediaTime::NoTime();
      } else if (track->highest_end_timestamp + frame->duration() < pts) {
        signal = true;
      }
    }

    if (signal) {
      // Queued frames belong to the old group and must reach the streams before StartFrameGroup is
      // called.
      if (!FlushAllProcessedFrames()) return false;
      if (pending_group_start_) {
        for (auto& [id, t] : tracks_) {
          t->last_keyframe_pts = MediaTime::NoTime();
          t->last_processed_decode_timestamp = dts;
          t->pending_group_start_pts = pts;
          t->flushed = false;
          t->group_start_pts = pts;
          t->stream->StartFrameGroup(dts, pts);
        }
        pending_group_start_ = false;
      } else {
        // Restarts this track alone. The start reaches back to a pending start or to the track's
        // highest end: for an end of 1000000us and a key frame at 1040000us the group starts at
        // 1000000us. It is clamped so as not to be later than the frame.
        MediaTime start_dts = std::min(dts, track->last_processed_decode_timestamp);
        MediaTime start_pts = track->pending_group_start_pts;
        if (start_pts.is_no_time() && !track->highest_end_timestamp.is_no_time() &&
            track->highest_end_timestamp < pts) {
          start_pts = track->highest_end_timestamp;
        }
        if (start_pts.is_no_time() || start_pts > pts) start_pts = pts;
        track->last_keyframe_pts = MediaTime::NoTime();
        track->last_processed_decode_timestamp = start_dts;
        track->pending_group_start_pts = start_pts;
        track->flushed = false;
        track->group_start_pts = start_pts;
        track->stream->StartFrameGroup(start_dts, start_pts);
      }
    }

    if (!QueueProcessedFrame(track, frame)) return false;
    track->last_decode_timestamp = dts;
    // The untrimmed duration is kept for the discontinuity test. A 20000us frame cut at its end to
    // 5000us would otherwise make a successor 20000us later look like a jump, as that exceeds
    // twice 5000us.
    track->last_frame_duration = duration;
    if (track->highest_end_timestamp.is_no_time() || track->highest_end_timestamp < frame_end) {
      track->highest_end_timestamp = frame_end;
    }
    if (group_end_timestamp_ < frame_end) group_end_timestamp_ = frame_end;
    return true;
  }
}

bool CodedFrameProcessor::QueueProcessedFrame(CodedFrameProcessorTrack* track,
                                              const ParsedBufferRef& frame) {
  if (frame->is_key_frame()) {
    track->last_keyframe_pts = frame->timestamp();
  } else if (!track->last_keyframe_pts.is_no_time() &&
             frame->timestamp() < track->last_keyframe_pts) {
    if (track->keyframe_order_messages == 0 && track->parse_warning) {
      track->parse_warning(ParseWarningKind::kKeyframeTimeGreaterThanDependant);
    }
    std::ostringstream text;
    text << "Key frame with PTS " << Us(track->last_keyframe_pts)
         << "us is presented after the dependent frame with PTS " << Us(frame->timestamp())
         << "us";
    LimitedMessage(track->media_log, MediaLogLevel::kDebug, &track->keyframe_order_messages,
                   kMaxKeyframeOrderMessages, text.str());
    // The batch is flushed before a dependent frame that is presented earlier than the batch's
    // reference, which puts that frame in a later Append. Until the group's first flush the
    // reference is the group start, afterwards the first queued frame.
    if (!track->processed_frames.empty()) {
      MediaTime reference = track->flushed ? track->processed_frames.front()->timestamp()
                                           : track->group_start_pts;
      if (frame->timestamp() < reference && !FlushTrackProcessedFrames(track)) return false;
    }
  }
  track->pending_group_start_pts = MediaTime::NoTime();
  track->last_processed_decode_timestamp = frame->decode_timestamp();
  track->processed_frames.push_back(frame);
  return true;
}

bool CodedFrameProcessor::FlushTrackProcessedFrames(CodedFrameProcessorTrack* track) {
  if (track->processed_frames.empty()) return true;
  ParsedBufferQueue frames;
  // The swap empties the queue before Append, so a batch that fails is not sent again by the next
  // flush.
  frames.swap(track->processed_frames);
  bool ok = track->stream->Append(frames);
  track->flushed = true;
  return ok;
}

bool CodedFrameProcessor::FlushAllProcessedFrames() {
  bool ok = true;
  for (auto& [id, track] : tracks_) {
    if (!FlushTrackProcessedFrames(track.get())) ok = false;
  }
  return ok;
}

bool CodedFrameProcessor::TrimToAppendWindow(MediaTime append_window_start,
                                             MediaTime append_window_end,
                                             ParsedBufferRef frame) {
  const MediaTime pts = frame->timestamp();
  const MediaTime duration = frame->duration();
  const MediaTime frame_end = pts + duration;

  // A frame ending exactly at the window start counts as before it. The latest such frame replaces
  // an older preroll; a dependent frame clears it instead, since it could not be decoded alone.
  // The frame itself is unchanged, hence false, and the caller drops it.
  if (pts < append_window_start && frame_end <= append_window_start) {
    if (!dependent_audio_frames_ || frame->is_key_frame()) {
      audio_preroll_ = std::move(frame);
    } else {
      audio_preroll_.reset();
    }
    return false;
  }
  if (pts >= append_window_end) return false;

  bool changed = false;
  if (audio_preroll_) {
    // A positive gap is an overlap, a negative one a hole. With a sample duration of 125us and a
    // preroll ending at 20000us, a frame at 20100us takes the preroll (gap -100us) while one at
    // 20125us does not.
    MediaTime gap = audio_preroll_->timestamp() + audio_preroll_->duration() - pts;
    MediaTime magnitude = gap.is_negative() ? -gap : gap;
    if (magnitude >= sample_duration_ || pts < audio_preroll_->timestamp()) {
      std::ostringstream text;
      text << "Dropping audio preroll with PTS " << Us(audio_preroll_->timestamp())
           << "us: its gap of " << Us(gap) << "us to the frame at PTS " << Us(pts)
           << "us is not below one sample";
      LimitedMessage(media_log_, MediaLogLevel::kDebug, &preroll_gap_messages_,
                     kMaxPrerollGapMessages, text.str());
      audio_preroll_.reset();
    } else {
      frame->set_preroll(std::move(audio_preroll_));
      audio_preroll_.reset();
      changed = true;
    }
  }

  DiscardPadding discard = frame->discard_padding();
  if (pts < append_window_start) {
    std::ostringstream text;
    text << "Trimming the start of an audio frame [" << Us(pts) << "us, " << Us(frame_end)
         << "us) to the append window start " << Us(append_window_start) << "us";
    LimitedMessage(media_log_, MediaLogLevel::kInfo, &partial_trim_messages_,
                   kMaxPartialTrimMessages, text.str());
    // For a frame from 990000us to 1010000us and a window start of 1000000us, 10000us are
    // discarded in front, both timestamps move up by 10000us and the duration becomes 10000us.
    discard.front = append_window_start - pts;
    discard.back = MediaTime::Zero();
    frame->set_discard_padding(discard);
    frame->SetTimestamp(append_window_start);
    frame->SetDecodeTimestamp(frame->decode_timestamp() + discard.front);
    frame->set_duration(frame_end - append_window_start);
    changed = true;
  }
  if (frame_end > append_window_end) {
    std::ostringstream text;
    text << "Trimming the end of an audio frame [" << Us(frame->timestamp()) << "us, "
         << Us(frame_end) << "us) to the append window end " << Us(append_window_end) << "us";
    if (frame->flag()) text << "; the frame's duration is an estimate, so the cut may be off";
    LimitedMessage(media_log_, MediaLogLevel::kInfo, &partial_trim_messages_,
                   kMaxPartialTrimMessages, text.str());
    // Both cuts can hit one frame. If the window in the example above ended at 1005000us, the
    // front discard of 10000us stays, 5000us are discarded at the back and the duration is 5000us,
    // because frame_end still is the original end.
    discard.back = frame_end - append_window_end;
    frame->set_discard_padding(discard);
    frame->set_duration(append_window_end - frame->timestamp());
    changed = true;
  }
  return changed;
}

}  // namespace media
