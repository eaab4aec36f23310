// The demuxer of a media source: the page adds source buffers by text id and appends byte-stream
// segments to them; each source's parser state turns them into coded frames in the source's
// streams, which the player's decoders read. Pipeline side: initialise, seek, end of stream,
// memory limits, video track selection and stop.
#ifndef BRONTILE_MEDIA_SOURCE_MEDIA_SOURCE_DEMUXER_H_
#define BRONTILE_MEDIA_SOURCE_MEDIA_SOURCE_DEMUXER_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/task/task_runner.h"
#include "media/base/media_log.h"
#include "media/playback/pipeline_interfaces.h"
#include "media/playback/time_range_list.h"
#include "media/source/media_source_stream.h"
#include "media/source/source_buffer_parser_state.h"

namespace media {

enum class MediaSourceDemuxerState : int32_t {
  kWaitingForInit = 0,
  kInitializing = 1,
  kInitialized = 2,
  kEnded = 3,
  kParseError = 4,
  kShutdown = 5,
};

enum class AddSourceStatus : int32_t { kOk = 0, kNotSupported = 1, kReachedIdLimit = 2 };

inline constexpr char kMediaSourceDemuxerName[] = "MediaSourceDemuxer";

class MediaSourceDemuxer : public MediaDemuxer {
 public:
  using OpenCallback = std::function<void()>;
  using ProgressCallback = std::function<void()>;

  MediaSourceDemuxer(OpenCallback open, ProgressCallback progress,
                     SourceBufferParserState::EncryptedInitDataCallback encrypted_init_data,
                     MediaEventLog* log);
  ~MediaSourceDemuxer() override;

  // MediaDemuxer. Initialize runs the open callback (posted): sources may be added from then on.
  void Initialize(MediaDemuxerHost* host, StatusCallback done) override;
  void Stop() override;
  int64_t GetStartTimeUs() const override { return 0; }
  int64_t GetTimelineOffset() const override;
  DemuxerKind GetKind() const override { return DemuxerKind::kStreams; }
  std::vector<DemuxerStreamInfo> GetStreams() const override;
  MediaAddressRecord GetMediaAddress() const override { return {}; }
  void SetPlaybackRate(double) override {}
  // Enables the video stream of the first listed media track id (none: every video stream off).
  void ChangeVideoTrack(const std::vector<std::string>& track_ids, int64_t current_time_us,
                        base::OnceClosure done) override;
  std::vector<DemuxedStream*> GetDemuxedStreams() const override;

  // Pipeline side.
  // Completes once no source waits for data at `time_us` (or at once after end of stream).
  void Seek(int64_t time_us, StatusCallback done) override;
  // The page is about to seek: pending reads are aborted until the seek.
  void StartWaitingForSeek(int64_t time_us) override;
  void CancelPendingSeek(int64_t time_us) override;
  MediaDemuxerType GetDemuxerType() const override { return MediaDemuxerType::kMediaSource; }
  // The page appends what it wants played: any buffered time can be sought.
  bool IsSeekable() const override { return true; }
  int64_t GetMemoryUsage() const override { return static_cast<int64_t>(GetDemuxerMemoryUsage()); }
  void MarkEndOfStream(MediaStatus status);
  void UnmarkEndOfStream();
  void SetMemoryLimits(StreamType type, uint64_t bytes);
  // Aborts an initialisation in progress with `status` and stops parsing.
  void ReportError(MediaStatus status);

  // Page side.
  AddSourceStatus AddSourceWithCodecs(const std::string& id, std::string_view content_type,
                                      std::string_view codecs);
  // Sources fed with encoded chunks of one configuration (AppendSourceChunks).
  AddSourceStatus AddSourceForAudioConfig(const std::string& id,
                                          std::unique_ptr<AudioStreamConfig> config);
  AddSourceStatus AddSourceForVideoConfig(const std::string& id,
                                          std::unique_ptr<VideoStreamConfig> config);
  void RemoveSource(const std::string& id);
  void SetSourceTracksWatcher(const std::string& id, SourceBufferParserState::TracksWatcher watcher);
  void SetSourceParseWarningCallback(const std::string& id,
                                     CodedFrameProcessor::ParseWarningCallback callback);
  std::vector<MediaSourceStream*> GetAllDemuxerStreams() const;
  uint64_t GetDemuxerMemoryUsage() const;

  bool AppendToSourceParseBuffer(const std::string& id, const uint8_t* data, size_t size);
  ParseStatus RunSourceSegmentParser(const std::string& id, MediaTime append_window_start,
                                     MediaTime append_window_end, MediaTime* timestamp_offset);
  // The chunks of a configuration-based source, processed like a parser run's frames.
  bool AppendSourceChunks(const std::string& id, std::unique_ptr<ParsedBufferQueue> chunks,
                          MediaTime append_window_start, MediaTime append_window_end,
                          MediaTime* timestamp_offset);
  bool EvictSourceFrames(const std::string& id, MediaTime media_time, uint64_t new_data_size);
  void RemoveSourceRange(const std::string& id, MediaTime start, MediaTime end);
  void ChangeSourceType(const std::string& id, std::string_view content_type,
                        std::string_view codecs);
  TimeRangeList GetSourceBufferedRanges(const std::string& id) const;
  MediaTime GetSourceHighestTimestamp(const std::string& id) const;
  double GetMediaSourceDuration() const;
  void SetMediaSourceDuration(double seconds);
  bool IsSourceParsingMediaSegment(const std::string& id) const;
  bool GetSourceGenerateTimestampsFlag(const std::string& id) const;
  void SetSourceSequenceMode(const std::string& id, bool sequence_mode);

  MediaSourceDemuxerState state() const;
  MediaTime duration() const;

 private:
  void AddSourceState(const std::string& id, std::unique_ptr<StreamParser> parser,
                      const std::string& expected_codecs);
  MediaSourceStream* CreateSourceStream(const std::string& id, StreamType type);
  void IncreaseDurationIfNeededLocked(MediaTime duration);
  void UpdateDurationLocked(MediaTime duration);
  void OnSourceInitDone(const std::string& id, const ParsedStreamInfo& info);
  void ReportErrorLocked(MediaStatus status);
  void RunInitCallbackLocked(MediaStatus status);
  void RunSeekCallbackLocked(MediaStatus status);
  bool IsAnySourceWaitingForSeekDataLocked() const;
  TimeRangeList GetDemuxerBufferedRangesLocked() const;
  double GetDurationLocked() const;
  SourceBufferParserState* SourceLocked(const std::string& id) const;
  std::vector<MediaSourceStream*> AllStreamsLocked() const;
  void StoreRangesLocked(const TimeRangeList& ranges);

  mutable std::mutex lock_;
  MediaSourceDemuxerState state_ = MediaSourceDemuxerState::kWaitingForInit;
  bool cancel_next_seek_ = false;
  MediaDemuxerHost* host_ = nullptr;
  std::shared_ptr<base::SequencedTaskRunner> media_runner_;
  OpenCallback open_;
  ProgressCallback progress_;
  SourceBufferParserState::EncryptedInitDataCallback encrypted_init_data_;
  MediaEventLog* media_log_;
  StatusCallback init_callback_;
  StatusCallback seek_callback_;
  std::vector<std::unique_ptr<MediaSourceStream>> audio_streams_;
  std::vector<std::unique_ptr<MediaSourceStream>> video_streams_;
  std::set<std::string> pending_source_ids_;
  MediaTime duration_ = MediaTime::NoTime();
  double user_specified_duration_ = -1.0;
  int64_t timeline_offset_ = 0;
  std::map<std::string, std::unique_ptr<SourceBufferParserState>> source_states_;
  std::map<std::string, std::vector<MediaSourceStream*>> streams_by_source_;
  std::vector<std::unique_ptr<MediaSourceStream>> removed_streams_;
  std::map<std::string, MediaSourceStream*> streams_by_track_id_;
};

// The codec list a source expects: the given text, or the codec a type implies without one.
std::string ExpectedCodecsFor(std::string_view content_type, std::string_view codecs);

}  // namespace media

#endif  // BRONTILE_MEDIA_SOURCE_MEDIA_SOURCE_DEMUXER_H_
