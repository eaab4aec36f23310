// The renderer the media pipeline plays through: one audio and one video renderer (either may be
// absent) under one clock, the audio renderer's, or a wall-clock time source when there is no
// audio. It initialises both in a fixed order, starts playback at a media time, applies the
// playback rate, answers media-time and wall-clock queries, combines the two buffering states
// into one for its client (a short video underflow passes while audio still plays), and reports
// the end of playback once every renderer has ended.
//
// Everything runs on the renderer's task runner except GetMediaTimeUs and the wall-clock
// conversion, which other threads call (the video renderer's frame selection among them).
#ifndef BRONTILE_MEDIA_RENDERERS_MEDIA_RENDERER_H_
#define BRONTILE_MEDIA_RENDERERS_MEDIA_RENDERER_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/cancelable_callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/audio/wall_clock_time_source.h"
#include "media/playback/pipeline_interfaces.h"
#include "media/renderers/audio_renderer.h"
#include "media/renderers/renderer_report_sink.h"
#include "media/renderers/video_renderer.h"

namespace media {

// Carries the video underflow threshold: how long a video underflow may last while audio plays
// before the client hears of it (milliseconds, 1,000 to 8,000, default 3,000).
inline constexpr base::Feature kMediaRendererUnderflow{"MediaRendererUnderflow", base::FEATURE_ENABLED_BY_DEFAULT};
inline constexpr char kVideoUnderflowThresholdParam[] = "VideoUnderflowThresholdMillis";
inline constexpr int64_t kMinVideoUnderflowThresholdUs = 1000000;
inline constexpr int64_t kDefaultVideoUnderflowThresholdUs = 3000000;
inline constexpr int64_t kMaxVideoUnderflowThresholdUs = 8000000;

enum class MediaRendererState : int32_t {
  kUninitialized = 0,
  kInitializingWaitingForCdm = 1,
  kInitializing = 2,
  kFlushing = 3,
  kFlushed = 4,
  kPlaying = 5,
  kError = 6,
};

// The clock the sub-renderers follow.
class RendererTimeSource {
 public:
  virtual ~RendererTimeSource() = default;
  virtual void StartTicking() = 0;
  virtual void StopTicking() = 0;
  virtual void SetPlaybackRate(double rate) = 0;
  virtual void SetMediaTime(int64_t time_us) = 0;
  virtual int64_t CurrentMediaTime() = 0;
  // One wall-clock time per media timestamp; for an empty list, that of the current media time.
  virtual bool GetWallClockTimes(const std::vector<int64_t>& media_us, std::vector<int64_t>* wall_us) = 0;
};

class StandardMediaRenderer;

// The client given to one sub-renderer: routes its notices back with the stream type.
class SubRendererReportAdapter : public RendererReportSink {
 public:
  SubRendererReportAdapter(StreamType type, StandardMediaRenderer* renderer, MediaDemuxer* resource)
      : type_(type), renderer_(renderer), resource_(resource) {}

  void UpdatePlaybackStatistics(const PlaybackStatistics& delta) override;
  void OnBufferingStateChange(int32_t state, int32_t reason) override;
  void OnVideoNaturalSizeChange(const MediaSize& size) override;
  void OnVideoOpacityChange(bool opaque) override;
  void OnVideoFrameRateChange(std::optional<int32_t> frames_per_second) override;
  void OnWaiting(int32_t reason) override;
  void OnError(MediaStatus status) override;
  void OnEnded() override;
  void OnAudioConfigChange(const AudioStreamConfig& config) override;
  void OnVideoConfigChange(const VideoStreamConfig& config) override;
  bool IsVideoStreamAvailable() override;

 private:
  StreamType type_;
  StandardMediaRenderer* renderer_;
  MediaDemuxer* resource_;
};

class StandardMediaRenderer : public MediaRenderer {
 public:
  StandardMediaRenderer(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                        std::unique_ptr<AudioRenderer> audio_renderer, std::unique_ptr<VideoRenderer> video_renderer,
                        WallClockTimeSource::Clock wall_clock = nullptr);
  StandardMediaRenderer(const StandardMediaRenderer&) = delete;
  StandardMediaRenderer& operator=(const StandardMediaRenderer&) = delete;
  ~StandardMediaRenderer() override;

  // MediaRenderer
  void Initialize(MediaDemuxer* demuxer, MediaRendererClient* client, StatusCallback done) override;
  void AttachDecryptionModuleContext(DecryptionModuleContext* context, base::BoundCallback<void(bool)> done) override;
  // The latency hint, to both renderers.
  void SetTimeHint(std::optional<int64_t> hint_us) override;
  // Whether audio keeps its pitch at other rates.
  void SetRendererFlagA(bool flag) override;
  void SetRendererFlagB(bool flag) override;
  void StartPlayingFrom(int64_t time_us) override;
  // Pauses time, then flushes the audio renderer and then the video renderer.
  void Flush(base::OnceClosure done) override;
  void SetPlaybackRate(double rate) override;
  void SetVolume(float volume) override;
  int64_t GetMediaTimeUs() const override;

  // The wall-clock conversion handed to the video renderer.
  bool GetMediaRendererWallClockTimes(const std::vector<int64_t>& timestamps_us, std::vector<int64_t>* times_us);
  void OnMediaRendererError(MediaStatus status);

  // Buffering coordination and the end of playback (the adapters' notices).
  void OnMediaRendererBufferingChange(StreamType type, int32_t state, int32_t reason);
  void StartMediaRendererPlayback();
  void PauseMediaRendererPlayback();
  void OnSubRendererEnded(StreamType type);

  MediaRendererClient* client() const { return client_; }
  MediaRendererState state() const { return state_; }
  AudioRenderer* audio_renderer() const { return audio_renderer_.get(); }
  VideoRenderer* video_renderer() const { return video_renderer_.get(); }
  RendererTimeSource* time_source() const { return time_source_; }
  bool uses_wall_clock() const { return wall_clock_source_ != nullptr; }
  bool time_ticking() const { return time_ticking_; }
  int64_t video_underflow_threshold_us() const { return video_underflow_threshold_us_; }
  bool deferred_underflow_pending() const { return deferred_underflow_pending_; }
  void set_underflow_disabled_for_testing(bool disabled) { underflow_disabled_ = disabled; }
  void set_clockless_playback_for_testing(bool clockless) { clockless_playback_ = clockless; }
  // A track change in progress (the change itself is an operation of the player).
  void set_pending_track_change_for_testing(StreamType type, bool pending, int64_t restarting_time_us = 0);

 private:
  bool HasEncryptedStream() const;
  void InitializeAudioRenderer();
  void OnAudioRendererInitialized(MediaStatus status);
  void InitializeVideoRenderer();
  void OnVideoRendererInitialized(MediaStatus status);
  void FinishMediaRendererInit(MediaStatus status);
  bool WaitingForEnoughData() const;
  bool PlaybackHasEnded() const;
  void FlushVideoStage();
  void FinishMediaRendererFlush();

  MediaRendererState state_ = MediaRendererState::kUninitialized;
  std::shared_ptr<base::SequencedTaskRunner> task_runner_;
  MediaDemuxer* media_resource_ = nullptr;
  MediaRendererClient* client_ = nullptr;
  StatusCallback init_callback_;
  base::OnceClosure flush_callback_;
  std::unique_ptr<SubRendererReportAdapter> audio_client_adapter_;
  std::unique_ptr<SubRendererReportAdapter> video_client_adapter_;
  std::unique_ptr<AudioRenderer> audio_renderer_;
  std::unique_ptr<VideoRenderer> video_renderer_;
  DemuxedStream* current_audio_stream_ = nullptr;
  DemuxedStream* current_video_stream_ = nullptr;
  std::unique_ptr<RendererTimeSource> audio_time_source_;
  std::unique_ptr<RendererTimeSource> wall_clock_source_;
  WallClockTimeSource::Clock wall_clock_;
  bool time_ticking_ = false;
  double playback_rate_ = 0;
  int32_t audio_buffering_state_ = 0;
  int32_t video_buffering_state_ = 0;
  bool audio_ended_ = false;
  bool video_ended_ = false;
  bool audio_playing_ = false;
  bool video_playing_ = false;
  DecryptionModuleContext* cdm_context_ = nullptr;
  bool underflow_disabled_ = false;
  bool clockless_playback_ = false;
  base::CancelableClosure deferred_underflow_;
  bool deferred_underflow_pending_ = false;
  int64_t video_underflow_threshold_us_;
  bool pending_video_track_change_ = false;

  // Guards the pending audio track change, the restarting time and the clock pointer, which
  // other threads read.
  mutable std::mutex restarting_lock_;
  bool pending_audio_track_change_ = false;
  int64_t restarting_audio_time_us_ = kNoTimeUs;
  RendererTimeSource* time_source_ = nullptr;

  base::WeakReferenceFactory<StandardMediaRenderer> weak_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_RENDERERS_MEDIA_RENDERER_H_
