// The coded frames of one media-source track: disjoint ranges, the append sequence that feeds
// them, memory-driven eviction, the read position the player pulls from and the decoder
// configurations the frames refer to.
#ifndef BRONTILE_MEDIA_SOURCE_TRACK_BUFFER_H_
#define BRONTILE_MEDIA_SOURCE_TRACK_BUFFER_H_

#include <cstdint>
#include <list>
#include <memory>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "media/base/audio_stream_config.h"
#include "media/base/media_log.h"
#include "media/base/media_time.h"
#include "media/base/parsed_buffer.h"
#include "media/base/video_stream_config.h"
#include "media/playback/time_range_list.h"
#include "media/source/track_buffer_range.h"

namespace media {

// Halves (moderate) or drops (critical) the eviction target under memory pressure.
inline constexpr base::Feature kMediaSourcePressureEvictionFeature{
    "MediaSourcePressureEviction", base::FEATURE_DISABLED_BY_DEFAULT};

enum class TrackBufferReadStatus : int32_t {
  kSuccess = 0,
  kNeedBuffer = 1,
  kConfigChange = 2,
  kEndOfStream = 3,
};

enum class MemoryPressureLevel : int32_t { kNone = 0, kModerate = 1, kCritical = 2 };

inline constexpr int32_t kTrackBufferWarningLimit = 20;

// The decoder configurations one track has seen, referred to by index (a track uses the audio or
// the video list only): the append index is the configuration of the frames being appended, the
// current index that of the frames handed to the decoder. A rejected codec change leaves it as it
// was.
class TrackConfigList {
 public:
  explicit TrackConfigList(MediaEventLog* log) : media_log(log) {}
  // Selects the first equal entry for appending, or adds `config` at the end; false (with a log
  // error) when the codec changes and that is not allowed.
  bool AddOrSelectAudioConfig(const AudioStreamConfig& config, bool codec_change_allowed);
  bool AddOrSelectVideoConfig(const VideoStreamConfig& config, bool codec_change_allowed);
  // The entry at the current index, which must lie within the list (a pending change is the track
  // buffer's to complete first).
  const AudioStreamConfig& CurrentAudioConfig() const;
  const VideoStreamConfig& CurrentVideoConfig() const;

  MediaEventLog* media_log;
  int32_t current_config_index = 0;
  int32_t append_config_index = 0;
  std::vector<AudioStreamConfig> audio_configs;
  std::vector<VideoStreamConfig> video_configs;
  // Set by the reading side when it reaches a frame of another configuration.
  bool config_change_pending = false;
};

class TrackBuffer {
 public:
  TrackBuffer(MediaEventLog* log, uint64_t memory_limit);
  TrackBuffer(const TrackBuffer&) = delete;
  TrackBuffer& operator=(const TrackBuffer&) = delete;
  ~TrackBuffer();

  // Configurations. The append config index is stamped on appended frames; false (with a log
  // error) when the codec changes and that is not allowed.
  bool AddOrSelectAudioConfig(const AudioStreamConfig& config, bool codec_change_allowed) {
    return configs_.AddOrSelectAudioConfig(config, codec_change_allowed);
  }
  bool AddOrSelectVideoConfig(const VideoStreamConfig& config, bool codec_change_allowed) {
    return configs_.AddOrSelectVideoConfig(config, codec_change_allowed);
  }
  // The configuration of the frames being read; completes a pending change first.
  const AudioStreamConfig& CurrentAudioConfig();
  const VideoStreamConfig& CurrentVideoConfig();
  const TrackConfigList& configs() const { return configs_; }
  const std::vector<AudioStreamConfig>& audio_configs() const { return configs_.audio_configs; }
  const std::vector<VideoStreamConfig>& video_configs() const { return configs_.video_configs; }
  int32_t append_config_index() const { return configs_.append_config_index; }
  int32_t current_config_index() const { return configs_.current_config_index; }
  bool is_audio() const { return !configs_.audio_configs.empty(); }

  // Appending and removal.
  void StartFrameGroup(MediaTime group_start);
  // False, with a log error and nothing changed, when the frames break the ordering a track needs
  // (missing or negative times, decode order going back, a group not starting with a key frame).
  bool Append(const ParsedBufferQueue& buffers);
  void RemoveInterval(MediaTime start, MediaTime end, bool exclusive_start,
                      ParsedBufferQueue& removed);
  // Removes [start, end) at the caller's request; frames about to be read are dropped with it.
  void Remove(MediaTime start, MediaTime end, MediaTime current_media_time);
  bool CollectGarbage(MediaTime media_time, uint64_t incoming_bytes);
  uint64_t GetSize() const;
  MediaTime GetMaxInterbufferDistance() const { return max_interbuffer_distance_; }
  void SetMemoryPressure(MemoryPressureLevel level) { memory_pressure_ = level; }
  void set_memory_limit(uint64_t limit) { memory_limit_ = limit; }
  uint64_t memory_limit() const { return memory_limit_; }

  // Reading and seeking.
  void Seek(MediaTime timestamp);
  bool IsSeekPending() const;
  TrackBufferReadStatus GetNextBuffer(ParsedBufferRef& out);
  bool NextHasNewConfig() const;
  TimeRangeList GetBufferedRanges() const;
  MediaTime GetHighestPresentationTimestamp() const;
  void MarkEndOfStream() { end_of_stream_ = true; }
  void UnmarkEndOfStream() { end_of_stream_ = false; }
  void ResetSeekState();

  size_t range_count() const { return ranges_.size(); }
  const TrackBufferRange* selected_range() const { return selected_range_; }

 private:
  using RangeList = std::list<std::unique_ptr<TrackBufferRange>>;
  using RangeIt = RangeList::iterator;

  std::string_view StreamKindName() const { return is_audio() ? "AUDIO" : "VIDEO"; }
  bool ValidateAppend(const ParsedBufferQueue& buffers);
  void ResetLastAppendState();
  void SetLastAppended(const ParsedMediaBuffer& last);
  bool ContinuesAppendSequence(RangeIt found) const;
  void UpdateMaxInterbufferDistance(const ParsedBufferQueue& buffers);
  void PrepareRangesForAppend(const ParsedBufferQueue& buffers, ParsedBufferQueue& removed);
  void TrimAudioSpliceOverlap(const ParsedBufferQueue& buffers);
  RangeIt FindRangeAccepting(MediaTime timestamp);
  RangeIt FindRangeSeekableTo(MediaTime timestamp);
  RangeIt InsertRange(std::unique_ptr<TrackBufferRange> range);
  RangeIt DeleteRange(RangeIt it);
  void MergeWithNextRange(RangeIt it);
  void SetSelectedRange(TrackBufferRange* range);
  void PruneFromKeyframeAfter(MediaTime timestamp);
  uint64_t FreeAfterLastAppended(uint64_t to_free, MediaTime media_time);
  uint64_t FreeFromFront(uint64_t to_free, MediaTime limit);
  uint64_t FreeFromBack(uint64_t to_free, MediaTime limit);

  void SelectRangeIfNeeded(MediaTime timestamp);
  void SeekInternal(MediaTime timestamp);
  TrackBufferReadStatus GetNextBufferInternal(ParsedBufferRef& out);
  void WarnIfReadSkipsForward(const ParsedBufferRef& buffer);
  bool EndOfStreamReached() const;
  MediaTime FindResumeTimestamp(MediaTime timestamp) const;
  void CompleteConfigChange();
  MediaTime NextReadTimestamp() const;

  MediaEventLog* log_;
  RangeList ranges_;
  TrackConfigList configs_;
  bool seek_pending_ = false;
  bool end_of_stream_ = false;
  MediaTime seek_timestamp_ = MediaTime::Zero();
  TrackBufferRange* selected_range_ = nullptr;
  ParsedBufferQueue pending_output_;
  bool pending_output_just_emptied_ = false;
  MediaTime group_start_timestamp_ = MediaTime::NoTime();
  RangeIt range_for_next_append_;
  bool new_coded_frame_group_ = false;
  MediaTime last_appended_timestamp_ = MediaTime::NoTime();
  MediaTime last_appended_duration_ = MediaTime::NoTime();
  bool last_appended_key_frame_ = false;
  MediaTime last_appended_decode_timestamp_ = MediaTime::NoTime();
  MediaTime highest_timestamp_in_append_sequence_ = MediaTime::NoTime();
  MediaTime highest_buffered_end_in_append_sequence_ = MediaTime::NoTime();
  MediaTime highest_output_timestamp_ = MediaTime::NoTime();
  MediaTime max_interbuffer_distance_ = MediaTime::Zero();
  MemoryPressureLevel memory_pressure_ = MemoryPressureLevel::kNone;
  uint64_t memory_limit_;
  ParsedBufferRef pending_buffer_;
  bool pending_buffer_preroll_given_ = false;
  int32_t splice_warnings_ = 0;
  int32_t gap_warnings_ = 0;
  int32_t gc_warnings_ = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_SOURCE_TRACK_BUFFER_H_
