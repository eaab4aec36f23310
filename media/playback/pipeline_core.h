// The media-sequence half of the media pipeline: owns the renderer, runs the start series with a
// step runner, keeps the pipeline state, and hears the demuxer (as its host) and the renderer (as
// its client). The main sequence reads media time, loading progress and statistics synchronously
// from a small shared state under a lock; everything else stays on the media sequence, and results
// reach the front end as tasks posted through a weak reference to it.
#ifndef BRONTILE_MEDIA_PLAYBACK_PIPELINE_CORE_H_
#define BRONTILE_MEDIA_PLAYBACK_PIPELINE_CORE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"
#include "media/base/media_log.h"
#include "media/playback/pipeline_interfaces.h"
#include "media/playback/renderer_factory_registry.h"
#include "media/playback/step_runner.h"

namespace media {

class MediaPipeline;

enum class PipelineState : int32_t {
  kCreated = 0,
  kStarting = 1,
  kSeeking = 2,
  kPlaying = 3,
  kStopping = 4,
  kStopped = 5,
  kSuspending = 6,
  kSuspended = 7,
  kResuming = 8,
};
std::string_view PipelineStateName(PipelineState state);

enum class PipelineStartMode : int32_t {
  kNormal = 0,
  kSuspendWithoutVideo = 1,  // suspend after the metadata when there is no video
  kSuspendAlways = 2,        // suspend after the metadata; the front end makes no renderer
};

struct MediaStreamMetadata {
  bool has_audio = false;
  bool has_video = false;
  AudioStreamConfig audio_config;
  VideoStreamConfig video_config;
  MediaSize natural_size;
  int64_t timeline_offset = 0;
};

// Pipeline status codes the start series ends with.
inline constexpr uint16_t kPipelineErrorCouldNotRender = 6;
inline constexpr uint16_t kPipelineErrorNoStreams = 8;
inline constexpr uint16_t kPipelineErrorInvalidState = 9;

// Fixed texts of the pipeline's records.
inline constexpr std::string_view kNoRendererMessage = "The renderer could not be made.";
inline constexpr std::string_view kInvalidStateMessage = "The pipeline cannot do this in its present state.";
inline constexpr std::string_view kStartStatusHistogram = "Media.Pipeline.StartStatus";
inline constexpr std::string_view kDroppedFramesHistogram = "Media.Pipeline.DroppedFrames";
inline constexpr std::string_view kRendererInitTimeoutHistogram = "Media.Renderer.InitTimeoutEvent";
inline constexpr std::string_view kDurationChangedEvent = "duration changed";
inline constexpr std::string_view kDurationKey = "duration";
inline constexpr std::string_view kInfiniteDurationText = "infinite";
inline constexpr std::string_view kPipelineStateEvent = "pipeline state event";
inline constexpr std::string_view kPipelineStateKey = "pipeline state";
// Values of the renderer-initialisation timeout report.
inline constexpr int kRendererInitTimedOut = 0;
inline constexpr int kRendererInitDestroyed = 1;

inline constexpr base::TimeDelta kDefaultRendererInitTimeout = base::Seconds(10);

// With this feature on (and a decryption context that needs no renderer of its own), encrypted
// playback asks for the default renderer kind explicitly.
inline constexpr base::Feature kPlatformDecryptionRendererFeature{
    "PlatformDecryptionRenderer", base::FEATURE_DISABLED_BY_DEFAULT};

void AddDurationChangedEvent(MediaEventLog* log, int64_t duration_us);
void AddPipelineStateEvent(MediaEventLog* log, std::string_view state_name);

class MediaPipelineCore final : public MediaDemuxerHost, public MediaRendererClient {
 public:
  MediaPipelineCore(std::shared_ptr<base::SingleThreadTaskRunner> media_task_runner,
                    std::shared_ptr<base::SingleThreadTaskRunner> main_task_runner,
                    MediaEventLog* media_log,
                    base::TimeDelta renderer_init_timeout = kDefaultRendererInitTimeout);
  MediaPipelineCore(const MediaPipelineCore&) = delete;
  MediaPipelineCore& operator=(const MediaPipelineCore&) = delete;
  ~MediaPipelineCore() override;

  // From the front end, on the media sequence.
  void StartCore(PipelineStartMode mode, MediaDemuxer* demuxer,
                 std::unique_ptr<MediaRenderer> default_renderer,
                 base::WeakReference<MediaPipeline> front_end);
  void StopCore();
  void SetCorePlaybackRate(double rate);
  void SetCoreVolume(float volume);
  void SetCoreTimeHint(std::optional<int64_t> hint_us);
  void SetCoreRendererFlagA(bool flag);
  void SelectCoreVideoTrack(std::optional<std::string> track_id, base::OnceClosure done);
  void EnableCoreAudioTracks(std::vector<std::string> track_ids, base::OnceClosure done);
  // Each ends with the front end's seek-done notice (suspended flag set by a suspend) or, on a
  // failure, with its error notice. A seek or suspend needs Playing, a resume Suspended; in any
  // other state the operation fails with kPipelineErrorInvalidState.
  void SeekCore(int64_t time_us);
  void SuspendCore();
  void ResumeCore(int64_t time_us);
  // Hands a renderer made on the main sequence back to a parked creation step.
  void AcceptRenderer(StatusCallback done, std::unique_ptr<MediaRenderer> renderer);

  // From the main sequence, under the shared-state lock: the suspend timestamp when set, else the
  // renderer's media time, else 0.
  int64_t ReadCurrentMediaTimeUs() const;
  bool TakeLoadingProgress();
  PlaybackStatistics CopyPlaybackStatistics() const;
  std::vector<BufferedRange> CopyBufferedRanges() const;

  PipelineState state() const { return state_; }

  // MediaDemuxerHost
  void StoreBufferedRanges(const std::vector<BufferedRange>& ranges) override;
  void ReportDurationChange(int64_t duration_us) override;
  void OnDemuxerError(MediaStatus status) override;

  // MediaRendererClient
  void UpdatePlaybackStatistics(const PlaybackStatistics& delta) override;
  void OnBufferingStateChange(int32_t state, int32_t reason) override;
  void OnVideoNaturalSizeChange(const MediaSize& size) override;
  void OnVideoOpacityChange(bool opaque) override;
  void OnVideoFrameRateChange(std::optional<int32_t> frames_per_second) override;
  void OnWaiting(int32_t reason) override;
  // A renderer failure after initialisation goes to the front end like a demuxer failure; the
  // end of playback is written to the media log.
  void OnError(MediaStatus status) override;
  void OnEnded() override;

 private:
  void SetPipelineState(PipelineState state);
  void InitializeDemuxerStep(StatusCallback done);
  void ReportMetadataStep(PipelineStartMode mode);
  void CreateRendererStep(StatusCallback done);
  void InitializeRendererStep(StatusCallback done);
  void FinishStartOrSeek(int64_t seek_time_us, MediaStatus status);
  void FlushRendererStep(StatusCallback done);
  void SeekDemuxerStep(int64_t time_us, StatusCallback done);
  void OnPipelineError(MediaStatus status);
  std::unique_ptr<MediaRenderer> TakeRenderer();
  MediaRenderer* renderer_for_media_sequence() const { return renderer_.get(); }

  template <typename Method, typename... Args>
  void PostToFrontEnd(const base::SourceLocation& from, Method method, Args&&... args);

  std::shared_ptr<base::SingleThreadTaskRunner> media_task_runner_;
  std::shared_ptr<base::SingleThreadTaskRunner> main_task_runner_;
  MediaEventLog* media_log_;
  base::TimeDelta renderer_init_timeout_;
  base::WeakReference<MediaPipeline> front_end_;
  MediaDemuxer* demuxer_ = nullptr;
  std::unique_ptr<MediaRenderer> pending_default_renderer_;
  double playback_rate_ = 0;
  float volume_ = 1.0f;
  std::optional<int64_t> time_hint_us_;
  DecryptionModuleContext* decryption_context_ = nullptr;
  bool renderer_flag_a_ = true;
  bool renderer_flag_b_ = false;

  // Shared with the main sequence.
  mutable std::mutex lock_;
  std::unique_ptr<MediaRenderer> renderer_;
  bool loading_progress_ = false;
  std::vector<BufferedRange> buffered_ranges_;
  PlaybackStatistics statistics_ = InitMediaCounterRecord();
  std::optional<int64_t> suspend_timestamp_us_;

  PipelineState state_ = PipelineState::kCreated;
  MediaStatus status_;
  std::unique_ptr<StepSequenceRunner> pending_operation_;
  StatusCallback parked_renderer_creation_;
  base::RepeatingCallback<void(MediaStatus)> error_callback_;
  base::WeakReferenceFactory<MediaPipelineCore> weak_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_PIPELINE_CORE_H_
