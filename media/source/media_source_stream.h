// One audio or video stream of a media source as the player's decoders read it: answers pull
// requests from the stream's track buffer, holds a read while there is no data, and answers
// aborted reads, configuration changes and the end of the stream.
#ifndef BRONTILE_MEDIA_SOURCE_MEDIA_SOURCE_STREAM_H_
#define BRONTILE_MEDIA_SOURCE_MEDIA_SOURCE_STREAM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "media/playback/demuxed_stream.h"
#include "media/source/track_buffer.h"

namespace media {

enum class MediaSourceStreamState : int32_t {
  kUninitialized = 0,
  kReturningData = 1,
  kReturningAbort = 2,
  kShutdown = 3,
};

inline constexpr uint64_t kDefaultAudioMemoryLimit = 12 * 1024 * 1024;
inline constexpr uint64_t kDefaultVideoMemoryLimit = 150 * 1024 * 1024;

class MediaSourceStream : public DemuxedStream {
 public:
  using AppendObserver = std::function<void(const ParsedBufferQueue&)>;
  using FrameGroupObserver = std::function<void(MediaTime decode, MediaTime presentation)>;

  // `type` is audio or video.
  explicit MediaSourceStream(StreamType type);
  ~MediaSourceStream() override;

  // DemuxedStream.
  void Read(uint32_t count, DemuxedReadCallback done) override;
  AudioStreamConfig GetAudioStreamConfig() override;
  VideoStreamConfig GetVideoStreamConfig() override;
  StreamType GetStreamType() const override { return type_; }
  SourceLiveness GetLiveness() const override;
  void EnableBitstreamConversion() override {}

  void set_liveness(SourceLiveness liveness);
  const std::string& media_track_id() const { return media_track_id_; }
  void set_media_track_id(std::string id) { media_track_id_ = std::move(id); }

  // Read state.
  void StartReturningData();
  // Answers a pending read with ReadAborted and keeps answering so until data flows again.
  void AbortReads();
  // Answers a pending read with end of stream and every later one alike.
  void Shutdown();
  void MarkEndOfStream();
  void UnmarkEndOfStream();
  // Runs a pending read again, as after a seek completes.
  void CompletePendingReadIfPossible();

  // Track buffer.
  // Creates the track buffer on first use; false when the configuration is refused.
  bool UpdateAudioConfig(const AudioStreamConfig& config, bool allow_codec_change,
                         MediaEventLog* log);
  bool UpdateVideoConfig(const VideoStreamConfig& config, bool allow_codec_change,
                         MediaEventLog* log);
  void Seek(MediaTime time);
  bool IsSeekWaitingForData() const;
  // False for an empty list or frames the track buffer refuses.
  bool Append(const ParsedBufferQueue& buffers);
  void StartFrameGroup(MediaTime decode_timestamp, MediaTime presentation_timestamp);
  void Remove(MediaTime start, MediaTime end, MediaTime duration);
  // Drops what lies past a new, shorter duration.
  void OnSetDuration(MediaTime duration);
  bool EvictFrames(MediaTime media_time, uint64_t new_data_size);
  TimeRangeList GetBufferedRanges(MediaTime duration) const;
  MediaTime GetHighestPresentationTimestamp() const;
  uint64_t GetBufferedBytes() const;
  void SetEnabled(bool enabled, MediaTime time);
  bool enabled() const;
  void SetMemoryLimit(uint64_t limit);

  void set_append_observer(AppendObserver observer) { append_observer_ = std::move(observer); }
  void set_frame_group_observer(FrameGroupObserver observer) {
    frame_group_observer_ = std::move(observer);
  }

 private:
  void CompletePendingReadLocked();
  void AnswerLocked(DemuxedReadStatus status, std::vector<EncodedBufferRef> buffers);
  std::pair<TrackBufferReadStatus, std::vector<EncodedBufferRef>> GetPendingBuffersLocked();

  StreamType type_;
  SourceLiveness liveness_ = SourceLiveness::kUnknown;
  std::unique_ptr<TrackBuffer> track_buffer_;
  std::string media_track_id_;
  AppendObserver append_observer_;
  FrameGroupObserver frame_group_observer_;
  uint32_t requested_count_ = 0;
  mutable std::mutex lock_;
  MediaSourceStreamState state_ = MediaSourceStreamState::kUninitialized;
  DemuxedReadCallback read_callback_;
  bool enabled_ = true;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_SOURCE_MEDIA_SOURCE_STREAM_H_
