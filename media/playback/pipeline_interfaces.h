// What the media pipeline drives: the demuxer that reads a container and exposes its streams, the
// renderer that decodes and presents them, the decryption-module context of encrypted media, and
// the records that pass between them and the pipeline.
#ifndef BRONTILE_MEDIA_PLAYBACK_PIPELINE_INTERFACES_H_
#define BRONTILE_MEDIA_PLAYBACK_PIPELINE_INTERFACES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "media/base/audio_stream_config.h"
#include "media/base/media_helpers.h"
#include "media/base/media_status.h"
#include "media/base/video_stream_config.h"
#include "media/playback/demuxed_stream.h"
#include "media/playback/media_decryptor.h"
#include "media/playback/step_runner.h"

namespace media {

inline constexpr int64_t kNoTimeUs = INT64_MIN;  // 0x8000000000000000: no value

struct BufferedRange {
  int64_t start_us = 0;
  int64_t end_us = 0;
  bool operator==(const BufferedRange&) const = default;
};

// Which decoder path a stream took (filled by renderers).
struct DecodePathInfo {
  uint8_t is_platform_decoder = 0;
  uint8_t has_decrypting_stream = 0;
  int32_t decoder_type = 0;  // 0: not reported
  int32_t encryption_kind = 0;
  bool operator==(const DecodePathInfo&) const = default;
};

// Totals the renderers report as deltas.
struct PlaybackStatistics {
  uint64_t audio_bytes_decoded = 0;
  uint64_t video_bytes_decoded = 0;
  uint32_t video_frames_decoded = 0;
  uint32_t video_frames_dropped = 0;
  uint32_t video_frames_decoded_power_efficient = 0;
  int64_t audio_memory_usage = 0;
  int64_t video_memory_usage = 0;
  int64_t video_keyframe_distance_average_us = kNoTimeUs;
  int64_t video_frame_duration_average_us = kNoTimeUs;
  DecodePathInfo audio_decode_path;
  DecodePathInfo video_decode_path;
  bool operator==(const PlaybackStatistics&) const = default;
};
// Every counter 0, both averages none.
PlaybackStatistics InitMediaCounterRecord();

// One stream the demuxer exposes.
struct DemuxerStreamInfo {
  StreamType type = StreamType::kUnknown;
  AudioStreamConfig audio_config;
  VideoStreamConfig video_config;
};

// A demuxer that plays a media address itself (kind 1) answers with this record.
struct MediaAddressRecord {
  std::string address;
  bool valid = false;
};

enum class DemuxerKind : int32_t { kStreams = 0, kMediaAddress = 1 };

// What a demuxer is, for the object that owns it: where its statistic is read and where it goes.
enum class MediaDemuxerType : int32_t {
  kOther = 0,          // an embedder's or a test's
  kContainer = 1,      // the FFmpeg container demuxer over a data source
  kMediaSource = 2,    // the media-source demuxer: its statistic is read on the player's sequence
  kPlaylist = 3,       // a playlist demuxer (none is built here): read like the media-source one
  kMediaSequenceBound = 6,  // lives on the media sequence only and must be deleted there
};

class MediaDemuxerHost {
 public:
  virtual void StoreBufferedRanges(const std::vector<BufferedRange>& ranges) = 0;
  virtual void ReportDurationChange(int64_t duration_us) = 0;
  // A failure of the demuxer after its initialisation (unreadable input, a malformed packet).
  virtual void OnDemuxerError(MediaStatus status) = 0;

 protected:
  virtual ~MediaDemuxerHost() = default;
};

// Called only on the media sequence.
class MediaDemuxer {
 public:
  virtual ~MediaDemuxer() = default;
  virtual void Initialize(MediaDemuxerHost* host, StatusCallback done) = 0;
  virtual void Stop() = 0;
  virtual int64_t GetStartTimeUs() const = 0;
  virtual int64_t GetTimelineOffset() const = 0;  // wall-clock time, 0 = none
  virtual DemuxerKind GetKind() const = 0;
  virtual std::vector<DemuxerStreamInfo> GetStreams() const = 0;
  virtual MediaAddressRecord GetMediaAddress() const = 0;
  virtual void SetPlaybackRate(double rate) = 0;
  virtual void ChangeVideoTrack(const std::vector<std::string>& track_ids, int64_t current_time_us,
                                base::OnceClosure done) = 0;
  // The streams that decoders read, enabled ones first; none for a demuxer that hands out no
  // streams of its own.
  virtual std::vector<DemuxedStream*> GetDemuxedStreams() const { return {}; }
  // Moves every stream to `time_us`; reads outstanding are aborted. A demuxer that hands out no
  // streams of its own has nothing to move.
  virtual void Seek(int64_t time_us, StatusCallback done) {
    (void)time_us;
    std::move(done).Run(MediaStatus());
  }
  // Enables the audio tracks named (none: no audio plays); a demuxer with one fixed audio stream
  // has nothing to change.
  virtual void EnableAudioTracks(const std::vector<std::string>& track_ids, int64_t current_time_us,
                                 base::OnceClosure done) {
    (void)track_ids;
    (void)current_time_us;
    std::move(done).Run();
  }
  // A seek to `time_us` is coming (reads may stop waiting for data before it), or will not come.
  // Only demuxers that hold reads back for data use them.
  virtual void StartWaitingForSeek(int64_t time_us) { (void)time_us; }
  virtual void CancelPendingSeek(int64_t time_us) { (void)time_us; }

  // What its owner asks; each may be asked from the player's sequence.
  virtual MediaDemuxerType GetDemuxerType() const { return MediaDemuxerType::kOther; }
  // Whether the media can be seeked at all (a streaming source cannot be).
  virtual bool IsSeekable() const { return true; }
  // The bytes the demuxer holds queued, read on the media sequence except for the media-source
  // and playlist demuxers.
  virtual int64_t GetMemoryUsage() const { return 0; }
  // The container format it found (a value of the container demuxer's container kinds), for the
  // player's metrics; empty for a demuxer that reads no container or before it looked.
  virtual std::optional<int32_t> GetDetectedContainerCode() const { return std::nullopt; }
};

// The renderer calls these on the media sequence.
class MediaRendererClient {
 public:
  virtual void UpdatePlaybackStatistics(const PlaybackStatistics& delta) = 0;
  virtual void OnBufferingStateChange(int32_t state, int32_t reason) = 0;
  virtual void OnVideoNaturalSizeChange(const MediaSize& size) = 0;
  virtual void OnVideoOpacityChange(bool opaque) = 0;
  virtual void OnVideoFrameRateChange(std::optional<int32_t> frames_per_second) = 0;
  // 0: waiting for a decryption key.
  virtual void OnWaiting(int32_t reason) = 0;
  // A failure after initialisation; reported once.
  virtual void OnError(MediaStatus status) = 0;
  // Every stream has played to its end.
  virtual void OnEnded() = 0;

 protected:
  virtual ~MediaRendererClient() = default;
};

// The first stream of `type` that `demuxer` hands out, or null.
inline DemuxedStream* FindStreamByType(const MediaDemuxer& demuxer, StreamType type) {
  for (DemuxedStream* stream : demuxer.GetDemuxedStreams()) {
    if (stream && stream->GetStreamType() == type) return stream;
  }
  return nullptr;
}

class DecryptionModuleContext {
 public:
  virtual ~DecryptionModuleContext() = default;
  // True when the context needs a renderer kind of its own.
  virtual bool RequiresOwnRenderer() const = 0;
  // Events reach `callback` until the registration goes; null when the context raises none.
  virtual std::unique_ptr<DecryptionEventRegistration> RegisterEventCallback(
      DecryptionEventCallback callback) {
    (void)callback;
    return nullptr;
  }
  // The decryptor of the context; may be null.
  virtual MediaDecryptor* GetDecryptor() { return nullptr; }
};

// Owned by the pipeline core; used on the media sequence, except GetMediaTimeUs, which the main
// sequence reads under the core's lock and must therefore be safe from any thread.
class MediaRenderer {
 public:
  virtual ~MediaRenderer() = default;
  virtual void Initialize(MediaDemuxer* demuxer, MediaRendererClient* client, StatusCallback done) = 0;
  virtual void AttachDecryptionModuleContext(DecryptionModuleContext* context,
                                             base::BoundCallback<void(bool)> done) = 0;
  virtual void SetTimeHint(std::optional<int64_t> hint_us) = 0;
  virtual void SetRendererFlagA(bool flag) = 0;
  virtual void SetRendererFlagB(bool flag) = 0;
  virtual void StartPlayingFrom(int64_t time_us) = 0;
  // Stops playback and drops everything decoded; StartPlayingFrom may follow once `done` runs.
  virtual void Flush(base::OnceClosure done) = 0;
  virtual void SetPlaybackRate(double rate) = 0;
  virtual void SetVolume(float volume) = 0;
  virtual int64_t GetMediaTimeUs() const = 0;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_PIPELINE_INTERFACES_H_
