// The coded frame processing of one source buffer: applies the timestamp offset to the frames an
// append produced, detects decode discontinuities, keeps frames inside the append window (cutting
// audio frames that straddle its edges and keeping the last audio frame before it as preroll),
// waits for random access points, decides where coded frame groups start and hands the surviving
// frames to each track's stream.
#ifndef BRONTILE_MEDIA_SOURCE_CODED_FRAME_PROCESSOR_H_
#define BRONTILE_MEDIA_SOURCE_CODED_FRAME_PROCESSOR_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "media/base/audio_stream_config.h"
#include "media/base/media_log.h"
#include "media/base/media_time.h"
#include "media/base/parsed_buffer.h"

namespace media {

class MediaSourceStream;

enum class ParseWarningKind : int32_t {
  // A non-key frame is presented before the last key frame of its track.
  kKeyframeTimeGreaterThanDependant = 0,
  // Sequence mode is used with more than one track.
  kMuxedSequenceMode = 1,
  // The group end at the end of an append is below a value it reached during that append.
  kGroupEndTimestampDecreaseWithinMediaSegment = 2,
};

// One track of a source buffer as the processor sees it.
struct CodedFrameProcessorTrack {
  CodedFrameProcessorTrack(MediaSourceStream* stream, MediaEventLog* log,
                           std::function<void(ParseWarningKind)> warning);

  MediaTime last_decode_timestamp = MediaTime::NoTime();
  MediaTime last_processed_decode_timestamp = MediaTime::Zero();
  MediaTime pending_group_start_pts = MediaTime::NoTime();
  MediaTime last_keyframe_pts = MediaTime::NoTime();
  MediaTime group_start_pts = MediaTime::NoTime();
  bool flushed = false;
  MediaTime last_frame_duration = MediaTime::NoTime();
  MediaTime highest_end_timestamp = MediaTime::NoTime();
  bool needs_random_access_point = true;
  MediaSourceStream* stream;
  std::deque<ParsedBufferRef> processed_frames;
  MediaEventLog* media_log;
  std::function<void(ParseWarningKind)> parse_warning;
  int32_t keyframe_order_messages = 0;
};

class CodedFrameProcessor {
 public:
  using UpdateDurationCallback = std::function<void(MediaTime group_end)>;
  using ParseWarningCallback = std::function<void(ParseWarningKind)>;

  CodedFrameProcessor(UpdateDurationCallback update_duration, MediaEventLog* media_log);
  ~CodedFrameProcessor();
  CodedFrameProcessor(const CodedFrameProcessor&) = delete;
  CodedFrameProcessor& operator=(const CodedFrameProcessor&) = delete;

  // Tracks added later copy the callback.
  void SetParseWarningCallback(ParseWarningCallback callback);
  void SetSequenceMode(bool sequence_mode);
  bool sequence_mode() const { return sequence_mode_; }

  // False, with a message, when the id already has a track. The stream must outlive the track.
  bool AddTrack(int32_t track_id, MediaSourceStream* stream);
  // Renames tracks old id -> new id; on failure the tracks keep their ids.
  bool UpdateTrackIds(const std::map<int32_t, int32_t>& old_to_new);
  void RequireRandomAccessPointAllTracks();
  // Drops the audio preroll and takes the sample duration and frame dependency of the config.
  void UpdateAudioConfig(const AudioStreamConfig& config);

  // One append's frames. `timestamp_offset` is read and, in sequence mode, rewritten.
  bool ProcessParsedFrames(const BufferQueueMap& queues, MediaTime append_window_start,
                           MediaTime append_window_end, MediaTime* timestamp_offset);
  // Hands every track's processed frames to its stream; false when any append failed.
  bool FlushAllProcessedFrames();
  // Every track forgets its decode position and waits for a key frame; in sequence mode the next
  // group starts at the current group end.
  void Reset();

  MediaTime group_start_timestamp() const { return group_start_timestamp_; }
  MediaTime group_end_timestamp() const { return group_end_timestamp_; }
  const CodedFrameProcessorTrack* FindTrack(int32_t track_id) const;
  const ParsedBufferRef& audio_preroll() const { return audio_preroll_; }
  MediaTime sample_duration() const { return sample_duration_; }

  // Cuts an audio frame to the append window and attaches or keeps the preroll; true when the
  // frame changed.
  bool TrimToAppendWindow(MediaTime append_window_start, MediaTime append_window_end,
                          ParsedBufferRef frame);

 private:
  bool ProcessCodedFrame(const ParsedBufferRef& frame, MediaTime append_window_start,
                         MediaTime append_window_end, MediaTime* timestamp_offset);
  bool QueueProcessedFrame(CodedFrameProcessorTrack* track, const ParsedBufferRef& frame);
  bool FlushTrackProcessedFrames(CodedFrameProcessorTrack* track);

  std::map<int32_t, std::unique_ptr<CodedFrameProcessorTrack>> tracks_;
  ParsedBufferRef audio_preroll_;
  AudioStreamConfig current_audio_config_;
  bool dependent_audio_frames_ = false;
  MediaTime sample_duration_ = MediaTime::Zero();
  MediaTime last_audio_timestamp_ = MediaTime::NoTime();
  bool sequence_mode_ = false;
  bool pending_group_start_ = true;
  MediaTime group_start_timestamp_ = MediaTime::NoTime();
  MediaTime group_end_timestamp_ = MediaTime::Zero();
  UpdateDurationCallback update_duration_;
  MediaEventLog* media_log_;
  ParseWarningCallback parse_warning_;
  int32_t audio_non_keyframe_messages_ = 0;
  int32_t muxed_sequence_mode_messages_ = 0;
  int32_t empty_frame_messages_ = 0;
  int32_t dropped_frame_messages_ = 0;
  int32_t partial_trim_messages_ = 0;
  int32_t preroll_gap_messages_ = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_SOURCE_CODED_FRAME_PROCESSOR_H_
