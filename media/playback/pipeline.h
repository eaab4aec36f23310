// The media player's pipeline object, on the player's main sequence. It owns the pipeline core
// (which lives on the media sequence and is deleted there), forwards every command to it, answers
// the player's synchronous queries, and hands every notification of the core to the player's
// client. Once StopPipeline has returned nothing reaches the client.
#ifndef BRONTILE_MEDIA_PLAYBACK_PIPELINE_H_
#define BRONTILE_MEDIA_PLAYBACK_PIPELINE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "media/playback/pipeline_core.h"
#include "media/playback/pipeline_operation_scheduler.h"

namespace media {

// The player's side of the pipeline: every notification, on the main sequence.
class MediaPipelineClient {
 public:
  virtual void OnMetadata(const MediaStreamMetadata& metadata) = 0;
  virtual void OnDurationChange(int64_t duration_us) = 0;
  virtual void OnError(const MediaStatus& status) = 0;
  virtual void OnAudioDecodePathChange(const DecodePathInfo& info) = 0;
  virtual void OnVideoDecodePathChange(const DecodePathInfo& info) = 0;
  virtual void OnVideoKeyframeDistanceAverageChange(int64_t average_us) = 0;
  virtual void OnBufferingStateChange(int32_t state, int32_t reason) = 0;
  virtual void OnVideoNaturalSizeChange(const MediaSize& size) = 0;
  virtual void OnVideoOpacityChange(bool opaque) = 0;
  virtual void OnVideoFrameRateChange(std::optional<int32_t> frames_per_second) = 0;
  virtual void OnWaiting(int32_t reason) = 0;

 protected:
  virtual ~MediaPipelineClient() = default;
};

// Seek, suspend, resume and the track changes run one at a time (the operation scheduler sees to
// it); each answers its completion exactly once, with the failure when it fails (dropped once the
// pipeline stops). A failure while no operation waits goes to the client.
class MediaPipeline : public PlaybackPipeline {
 public:
  using CreateRendererCallback =
      base::RepeatingCallback<std::unique_ptr<MediaRenderer>(std::optional<RendererKind>)>;

  MediaPipeline(std::shared_ptr<base::SingleThreadTaskRunner> media_task_runner,
                std::shared_ptr<base::SingleThreadTaskRunner> main_task_runner,
                CreateRendererCallback create_renderer, MediaEventLog* media_log,
                base::TimeDelta renderer_init_timeout = kDefaultRendererInitTimeout);
  MediaPipeline(const MediaPipeline&) = delete;
  MediaPipeline& operator=(const MediaPipeline&) = delete;
  ~MediaPipeline() override;

  void StartPipeline(PipelineStartMode mode, MediaDemuxer* demuxer, MediaPipelineClient* client,
                     StatusCallback seek_done);
  void StopPipeline();
  bool IsPipelineRunning() const { return client_ != nullptr; }

  double GetPipelinePlaybackRate() const override { return playback_rate_; }
  void SetPipelinePlaybackRate(double rate) override;
  void SetPipelineVolume(float volume) override;
  void SetPipelineTimeHint(std::optional<int64_t> hint_us);
  void SetPipelineRendererFlagA(bool flag);

  // Never goes backwards, except to a pending seek's target.
  int64_t ReadMonotonicMediaTime() override;
  int64_t GetPipelineDuration() const { return duration_us_; }
  bool TakeLoadingProgress();
  PlaybackStatistics CopyPlaybackStatistics() const;
  void SelectVideoTrack(std::optional<std::string> track_id, base::OnceClosure done);

  bool is_suspended() const { return suspended_; }

  // PlaybackPipeline
  void StartPlaybackPipeline(int32_t start_kind, MediaDemuxer* demuxer, MediaPipelineClient* client,
                             Done done) override;
  void StopPlaybackPipeline() override { StopPipeline(); }
  bool IsPlaybackPipelineRunning() const override { return IsPipelineRunning(); }
  bool IsPlaybackPipelineSuspended() const override { return suspended_; }
  void SuspendPlaybackPipeline(Done done) override;
  void ResumePlaybackPipeline(int64_t time_us, Done done) override;
  void SeekPlaybackPipeline(int64_t time_us, Done done) override;
  void EnablePipelineAudioTracks(std::vector<std::string> track_ids, Done done) override;
  void ChangePipelineVideoTrack(std::optional<std::string> track_id, Done done) override;
  void SetPipelineLatencyHint(std::optional<int64_t> hint_us) override { SetPipelineTimeHint(hint_us); }
  std::vector<BufferedRange> GetPipelineBufferedRanges() const override;
  bool TakePipelineLoadingProgress() override { return TakeLoadingProgress(); }
  PlaybackStatistics GetPipelineStatistics() const override { return CopyPlaybackStatistics(); }

  // A seek in flight (the seek operation sets it; the seek-done handler clears it).
  void set_pending_seek_time_for_testing(int64_t time_us) { pending_seek_time_us_ = time_us; }
  const MediaPipelineCore* core_for_testing() const { return core_.get(); }

  // Handlers of what the core posts; run on the main sequence, dropped once this object is gone
  // or stopped.
  void OnMetadata(MediaStreamMetadata metadata);
  void OnSeekDone(bool suspended);
  void OnDurationChange(int64_t duration_us);
  void OnError(MediaStatus status);
  void OnAudioDecodePathChange(DecodePathInfo info);
  void OnVideoDecodePathChange(DecodePathInfo info);
  void OnVideoKeyframeDistanceAverageChange(int64_t average_us);
  void OnBufferingStateChange(int32_t state, int32_t reason);
  void OnVideoNaturalSizeChange(MediaSize size);
  void OnVideoOpacityChange(bool opaque);
  void OnVideoFrameRateChange(std::optional<int32_t> frames_per_second);
  void OnWaiting(int32_t reason);
  // The core asks for a renderer of `kind` (or of our choice); `reply` takes it back.
  void OnCreateRendererRequested(std::optional<RendererKind> kind,
                                 base::BoundCallback<void(std::unique_ptr<MediaRenderer>)> reply);

 private:
  std::shared_ptr<base::SingleThreadTaskRunner> media_task_runner_;
  CreateRendererCallback create_renderer_;
  MediaEventLog* media_log_;
  MediaPipelineClient* client_ = nullptr;
  std::unique_ptr<MediaPipelineCore> core_;
  StatusCallback seek_done_;
  StatusCallback second_pending_;
  // The completion of the start, seek, suspend or resume under way (through PlaybackPipeline).
  StatusCallback operation_done_;
  double playback_rate_ = 0;
  float volume_ = 1.0f;
  int64_t duration_us_ = 0;
  int64_t last_media_time_us_ = 0;
  int64_t pending_seek_time_us_ = kNoTimeUs;
  bool suspended_ = false;
  bool second_flag_ = false;
  base::WeakReferenceFactory<MediaPipeline> weak_factory_{this};
};

// The pipeline-ended event: "ended", no parameters.
void AddPipelineEndedEvent(MediaEventLog* log);
inline constexpr std::string_view kPipelineEndedEvent = "ended";
// The status's text form.
void WriteStatusText(std::ostream& out, const MediaStatus& status);

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_PIPELINE_H_
