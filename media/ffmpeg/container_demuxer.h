// The demuxer of whole media resources (files, progressive downloads): libavformat parses the
// container that the player's data source holds, and each accepted audio or video stream becomes
// an FfmpegDemuxedStream that the decoding side reads encoded buffers from.
//
// Every operation runs on the media sequence; opening, the stream-information search, packet reads
// and seeks run on a blocking pool sequence, their replies bound to weak references so that a
// stopped or destroyed demuxer never sees them. Reading is demand-driven: one packet read is in
// flight at most, only while some enabled stream holds less than two seconds of buffers, and the
// bytes queued over all streams are capped by the demuxer memory limit; reaching the cap ends
// every stream. A read error other than the end of the input reaches the host as a demuxer error.
#ifndef BRONTILE_MEDIA_FFMPEG_CONTAINER_DEMUXER_H_
#define BRONTILE_MEDIA_FFMPEG_CONTAINER_DEMUXER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/base/encoded_buffer.h"
#include "media/base/media_log.h"
#include "media/base/track_list.h"
#include "media/ffmpeg/annexb_converter.h"
#include "media/ffmpeg/ffmpeg_common.h"
#include "media/ffmpeg/io_context.h"
#include "media/ffmpeg/mp4_protection.h"
#include "media/playback/data_source.h"
#include "media/playback/demuxed_stream.h"
#include "media/playback/pipeline_interfaces.h"
#include "media/playback/time_range_list.h"

namespace media {

class FfmpegContainerDemuxer;

// Metadata keys of the container streams that the demuxer reads.
inline constexpr char kStreamLabelKey[] = "handler_name";
inline constexpr char kStreamLanguageKey[] = "language";
inline constexpr char kWebmStreamLabelKey[] = "title";
inline constexpr char kCreationTimeKey[] = "creation_time";

// A stream queues buffers until they span this much.
inline constexpr int64_t kStreamCapacityUs = 2000000;
// Invalid MP3 packets are reported this many times per stream, the last with a notice.
inline constexpr int kMaxDiscardedPacketMessages = 5;
inline constexpr char kDiscardedPacketLogLimitNotice[] =
    "(further invalid MP3 packets of this stream are not reported)";

// The audio configuration of an FFmpeg audio stream: codec, sample format, channel layout, rate,
// extra data, seek preroll, codec delay (Opus) and the encryption of a stream with a key id.
// False when the stream has no codec the media stack knows.
bool StreamToAudioConfig(const AVStream* stream, AudioStreamConfig* config);

// The decryption record of an ISO-BMFF sample from FFmpeg's encryption side data (CENC or CBCS,
// 16-byte key id); null when the record is malformed or of another scheme.
std::unique_ptr<SampleDecryptConfig> DecryptConfigFromEncryptionInfo(const uint8_t* side_data,
                                                                    size_t size);

// The bitrate of a resource in bits per second: the container's own (truncated to 32 bits), else the
// sum of its streams', else the file size over the duration when both are known; 0 otherwise.
int32_t ContainerBitrate(int64_t format_bit_rate, int32_t stream_bit_rates, MediaTime duration,
                         int64_t file_size);

class FfmpegDemuxedStream final : public DemuxedStream {
 public:
  // Nothing for a null demuxer or stream, and for an audio or video stream whose configuration
  // cannot be made or is not supported here. `protection` (of an MP4 track, or null) marks the
  // configuration encrypted and gives an encrypted track's audio parameters; a protected track
  // that cannot be played makes no stream.
  static std::unique_ptr<FfmpegDemuxedStream> Create(FfmpegContainerDemuxer* demuxer, AVStream* stream,
                                                     MediaEventLog* media_log,
                                                     const Mp4TrackProtection* protection = nullptr);

  FfmpegDemuxedStream(FfmpegContainerDemuxer* demuxer, AVStream* stream,
                      std::unique_ptr<AudioStreamConfig> audio_config,
                      std::unique_ptr<VideoStreamConfig> video_config, MediaEventLog* media_log);
  FfmpegDemuxedStream(const FfmpegDemuxedStream&) = delete;
  FfmpegDemuxedStream& operator=(const FfmpegDemuxedStream&) = delete;
  ~FfmpegDemuxedStream() override;

  // DemuxedStream. A read answers once, posted to the calling sequence.
  void Read(uint32_t count, DemuxedReadCallback done) override;
  AudioStreamConfig GetAudioStreamConfig() override;
  VideoStreamConfig GetVideoStreamConfig() override;
  StreamType GetStreamType() const override { return type_; }
  SourceLiveness GetLiveness() const override { return liveness_; }
  void EnableBitstreamConversion() override;

  void SetEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  // The metadata entry of `key`; empty when absent.
  std::string GetStreamMetadataText(const char* key) const;

  void EnqueuePacket(AvPacketPtr packet);
  void SatisfyPendingRead();
  // Ends the stream: the queue cleared, pending and later reads answered with end of stream.
  void Stop();
  // Answers a pending read with kReadAborted, and later reads too until Flush().
  void Abort();
  // Empties the queue and forgets the stream's position, as after a seek.
  void Flush();
  void SetEndOfStream();

  bool HasRoom() const;
  int64_t queued_bytes() const { return static_cast<int64_t>(queue_.data_size()); }
  size_t queued_count() const { return queue_.size(); }
  bool end_of_stream() const { return end_of_stream_; }
  bool waiting_for_key_frame() const { return waiting_for_key_frame_; }
  MediaTime duration() const { return duration_; }
  MediaTime start_time() const { return start_time_; }
  void set_start_time(MediaTime start) { start_time_ = start; }
  void set_liveness(SourceLiveness liveness) { liveness_ = liveness; }
  void set_negative_timestamp_fixup(bool fixup) { negative_timestamp_fixup_ = fixup; }
  void set_chained_ogg_fixup(bool fixup) { chained_ogg_fixup_ = fixup; }
  bool negative_timestamp_fixup() const { return negative_timestamp_fixup_; }
  bool chained_ogg_fixup() const { return chained_ogg_fixup_; }
  const TimeRangeList& buffered_ranges() const { return buffered_ranges_; }
  const std::string& encryption_key_id() const { return encryption_key_id_; }
  // An MP4 track protected by its sample entry: its samples carry their records as side data.
  void set_sample_entry_protection(bool protection) { sample_entry_protection_ = protection; }
  AVStream* av_stream() const { return stream_; }

 private:
  void AnswerRead(DemuxedReadStatus status, std::vector<EncodedBufferRef> buffers);
  void AnswerEndOfStream();

  FfmpegContainerDemuxer* demuxer_;
  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  AVStream* stream_;
  MediaTime start_time_ = MediaTime::NoTime();
  std::unique_ptr<AudioStreamConfig> audio_config_;
  std::unique_ptr<VideoStreamConfig> video_config_;
  MediaEventLog* media_log_;
  StreamType type_ = StreamType::kUnknown;
  SourceLiveness liveness_ = SourceLiveness::kUnknown;
  MediaTime duration_ = MediaTime::NoTime();
  bool end_of_stream_ = false;
  MediaTime last_packet_timestamp_ = MediaTime::NoTime();
  MediaTime last_packet_duration_ = MediaTime::NoTime();
  TimeRangeList buffered_ranges_;
  bool enabled_ = true;
  bool waiting_for_key_frame_ = false;
  bool aborted_ = false;
  EncodedBufferQueue queue_;
  DemuxedReadCallback read_callback_;
  std::unique_ptr<H264PacketConverter> packet_converter_;
  std::string encryption_key_id_;
  bool sample_entry_protection_ = false;
  bool negative_timestamp_fixup_ = false;
  bool chained_ogg_fixup_ = false;
  int discarded_packet_warnings_ = 0;
  std::optional<int64_t> last_packet_position_;
  std::optional<int64_t> last_packet_decode_timestamp_;
  uint32_t requested_count_ = 0;
};

class FfmpegContainerDemuxer final : public MediaDemuxer {
 public:
  // Encrypted-media initialisation data: type 1 (WebM) with the key id, or type 2 (CENC) with an
  // MP4's protection system boxes.
  using InitDataCallback = base::RepeatingCallback<void(int32_t, std::vector<uint8_t>)>;
  using MediaTracksCallback = base::RepeatingCallback<void(std::shared_ptr<MediaTrackList>)>;

  // Called on the media sequence. `data_source` must outlive the demuxer or be stopped through it.
  FfmpegContainerDemuxer(std::shared_ptr<base::SequencedTaskRunner> media_task_runner,
                         DataSource* data_source, InitDataCallback init_data_callback,
                         MediaTracksCallback media_tracks_callback, MediaEventLog* media_log,
                         bool local_source);
  FfmpegContainerDemuxer(const FfmpegContainerDemuxer&) = delete;
  FfmpegContainerDemuxer& operator=(const FfmpegContainerDemuxer&) = delete;
  ~FfmpegContainerDemuxer() override;

  // MediaDemuxer
  void Initialize(MediaDemuxerHost* host, StatusCallback done) override;
  void Stop() override;
  // The start time, 0 when it is negative.
  int64_t GetStartTimeUs() const override;
  int64_t GetTimelineOffset() const override { return timeline_offset_; }
  DemuxerKind GetKind() const override { return DemuxerKind::kStreams; }
  std::vector<DemuxerStreamInfo> GetStreams() const override;
  MediaAddressRecord GetMediaAddress() const override { return {}; }
  void SetPlaybackRate(double) override {}
  // Enables the video stream of the first listed track id and disables the other video streams;
  // an empty list disables them all.
  void ChangeVideoTrack(const std::vector<std::string>& track_ids, int64_t current_time_us,
                        base::OnceClosure done) override;
  // Enables the audio streams of the listed track ids, disables the rest.
  void ChangeAudioTracks(const std::vector<std::string>& track_ids);
  void EnableAudioTracks(const std::vector<std::string>& track_ids, int64_t current_time_us,
                         base::OnceClosure done) override;

  // Seeks to the last key packet at or before `time_us` (media time). Pending reads are answered
  // with kReadAborted; `done` runs once, with status 5 when the demuxer stops first.
  void Seek(int64_t time_us, StatusCallback done) override;

  // Enabled streams in container order, then the disabled ones.
  std::vector<FfmpegDemuxedStream*> GetContainerStreams() const;
  std::vector<DemuxedStream*> GetDemuxedStreams() const override;
  // The stream of a track id text ("1", "2", ...), or null.
  FfmpegDemuxedStream* GetStreamOfTrack(const std::string& track_id) const;
  MediaDemuxerType GetDemuxerType() const override { return MediaDemuxerType::kContainer; }
  // False over a streaming data source, which FFmpeg may not seek.
  bool IsSeekable() const override;
  int64_t GetMemoryUsage() const override;
  // The container sniffed or opened; empty before initialisation began.
  std::optional<int32_t> GetDetectedContainerCode() const override;
  std::optional<MediaContainerKind> GetDetectedContainer() const;
  // The unclamped start time (none before initialisation).
  MediaTime start_time() const { return start_time_; }
  MediaTime duration() const { return duration_; }
  bool duration_known() const { return duration_known_; }
  int32_t bitrate() const { return bitrate_; }
  std::string DisplayName() const { return "FfmpegContainerDemuxer"; }

  // The sequence of the blocking FFmpeg work: a reply to a task posted there comes after the
  // replies of the work before it.
  const std::shared_ptr<base::SequencedTaskRunner>& blocking_task_runner() const { return blocking_task_runner_; }

  // For the streams.
  void ReadFrameIfNeeded();
  void NotifyBufferingChanged();
  void NotifyDemuxerError(MediaStatus status);
  void OnEncryptedMediaInitData(int32_t type, const std::string& key_id);
  void PostSetDiscard(AVStream* stream, AVDiscard discard);
  MediaContainerKind container() const;
  MediaEventLog* media_log() const { return media_log_; }

 private:
  void HandleInputOpened(bool opened);
  // What the blocking sequence found before and by FFmpeg's stream-information search.
  struct StreamProbe {
    Mp4ProtectionRecord protection;
    int result = 0;
  };
  void HandleStreamInfoFound(StreamProbe probe);
  void HandlePacketRead(std::shared_ptr<AvPacketPtr> packet, int result);
  void OnSeekFrameDone(int result);
  void OnDataSourceError();
  void RunInitCallback(MediaStatus status);
  void RunSeekCallback(MediaStatus status);
  void EndAllStreams();
  void LogContainerMetadata(MediaTime max_duration);
  AVFormatContext* format_context() const { return io_context_ ? io_context_->format_context() : nullptr; }

  MediaDemuxerHost* host_ = nullptr;
  std::shared_ptr<base::SequencedTaskRunner> media_task_runner_;
  std::shared_ptr<base::SequencedTaskRunner> blocking_task_runner_;
  StatusCallback init_callback_;
  bool stopped_ = false;
  bool read_pending_ = false;
  StatusCallback pending_seek_callback_;
  std::vector<std::unique_ptr<FfmpegDemuxedStream>> streams_;
  DataSource* data_source_;
  MediaEventLog* media_log_;
  int32_t bitrate_ = 0;
  MediaTime start_time_ = MediaTime::NoTime();
  int64_t timeline_offset_ = 0;
  bool duration_known_ = false;
  MediaTime duration_ = MediaTime::Zero();
  std::unique_ptr<BlockingSourceReader> reader_;
  std::unique_ptr<FfmpegIoContext> io_context_;
  InitDataCallback init_data_callback_;
  MediaTracksCallback media_tracks_callback_;
  std::map<std::string, FfmpegDemuxedStream*> track_map_;
  bool local_source_;
  int64_t memory_limit_;  // the bytes all streams may queue together
  base::WeakReference<FfmpegContainerDemuxer> weak_self_;
  base::WeakReferenceFactory<FfmpegContainerDemuxer> weak_factory_{this};
  base::WeakReferenceFactory<FfmpegContainerDemuxer> reply_weak_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_FFMPEG_CONTAINER_DEMUXER_H_
