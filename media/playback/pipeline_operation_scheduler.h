// Sequences a player's seeks, suspends, resumes and track changes onto a pipeline that runs one
// operation at a time: requests are kept as pending flags and started one by one in a fixed order
// of priority, a seek is merged into a resume where that is safe, and the demuxer is told when to
// expect or abandon a seek. Queries and settings pass straight through.
#ifndef BRONTILE_MEDIA_PLAYBACK_PIPELINE_OPERATION_SCHEDULER_H_
#define BRONTILE_MEDIA_PLAYBACK_PIPELINE_OPERATION_SCHEDULER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "media/base/media_status.h"
#include "media/playback/pipeline_interfaces.h"

namespace media {

class MediaPipelineClient;

// The pipeline the scheduler drives. Every operation with a completion answers it exactly once.
class PlaybackPipeline {
 public:
  using Done = base::BoundCallback<void(MediaStatus)>;
  virtual ~PlaybackPipeline() = default;
  // `start_kind` 0 starts playing; other kinds may leave the pipeline suspended after the start.
  virtual void StartPlaybackPipeline(int32_t start_kind, MediaDemuxer* demuxer, MediaPipelineClient* client,
                                     Done done) = 0;
  virtual void StopPlaybackPipeline() = 0;
  virtual bool IsPlaybackPipelineRunning() const = 0;
  virtual bool IsPlaybackPipelineSuspended() const = 0;
  virtual void SuspendPlaybackPipeline(Done done) = 0;
  virtual void ResumePlaybackPipeline(int64_t time_us, Done done) = 0;
  virtual void SeekPlaybackPipeline(int64_t time_us, Done done) = 0;
  virtual void EnablePipelineAudioTracks(std::vector<std::string> track_ids, Done done) = 0;
  virtual void ChangePipelineVideoTrack(std::optional<std::string> track_id, Done done) = 0;
  virtual double GetPipelinePlaybackRate() const = 0;
  virtual void SetPipelinePlaybackRate(double rate) = 0;
  virtual void SetPipelineVolume(float volume) = 0;
  virtual void SetPipelineLatencyHint(std::optional<int64_t> hint_us) = 0;
  virtual int64_t ReadMonotonicMediaTime() = 0;
  virtual std::vector<BufferedRange> GetPipelineBufferedRanges() const = 0;
  virtual bool TakePipelineLoadingProgress() = 0;
  virtual PlaybackStatistics GetPipelineStatistics() const = 0;
};

enum class PipelineSchedulerState : int32_t {
  kStopped = 0,
  kStarting = 1,
  kPlaying = 2,
  kPlayingOrSuspended = 3,  // the start completed and the pipeline says which
  kSeeking = 4,
  kSwitchingTracks = 5,
  kSuspending = 6,
  kSuspended = 7,
  kResuming = 8,
};

class PipelineOperationScheduler {
 public:
  using SeekedCallback = base::RepeatingCallback<void(bool time_updated)>;
  using ErrorCallback = base::RepeatingCallback<void(MediaStatus)>;

  PipelineOperationScheduler(std::unique_ptr<PlaybackPipeline> pipeline, SeekedCallback seeked,
                             base::RepeatingClosure suspended, base::RepeatingClosure before_resume,
                             base::RepeatingClosure resumed, ErrorCallback error);
  PipelineOperationScheduler(const PipelineOperationScheduler&) = delete;
  PipelineOperationScheduler& operator=(const PipelineOperationScheduler&) = delete;
  ~PipelineOperationScheduler();

  // With `from_start`, every resume restarts at time 0.
  void StartPipelineScheduler(int32_t start_kind, MediaDemuxer* demuxer, MediaPipelineClient* client,
                              bool from_start, bool second_flag);
  void StopPipelineScheduler();
  void SeekPipelineScheduler(int64_t time_us, bool time_updated);
  void SuspendPipelineScheduler();
  void ResumePipelineScheduler();
  void ChangeAudioTracks(std::vector<std::string> track_ids);
  void ChangeVideoTrack(std::optional<std::string> track_id);

  bool IsSchedulerSeekPending() const { return pending_seek_other_than_start_; }
  bool IsSchedulerSuspended() const;
  PipelineSchedulerState state() const { return state_; }

  // Pass-through.
  bool IsPlaybackPipelineRunning() const { return pipeline_->IsPlaybackPipelineRunning(); }
  double GetPipelinePlaybackRate() const { return pipeline_->GetPipelinePlaybackRate(); }
  void SetPipelinePlaybackRate(double rate) { pipeline_->SetPipelinePlaybackRate(rate); }
  void SetPipelineVolume(float volume) { pipeline_->SetPipelineVolume(volume); }
  void SetPipelineLatencyHint(std::optional<int64_t> hint_us) { pipeline_->SetPipelineLatencyHint(hint_us); }
  int64_t ReadMonotonicMediaTime() { return pipeline_->ReadMonotonicMediaTime(); }
  std::vector<BufferedRange> GetPipelineBufferedRanges() const { return pipeline_->GetPipelineBufferedRanges(); }
  bool TakePipelineLoadingProgress() { return pipeline_->TakePipelineLoadingProgress(); }
  PlaybackStatistics GetPipelineStatistics() const { return pipeline_->GetPipelineStatistics(); }

 private:
  PlaybackPipeline::Done Bind(PipelineSchedulerState expected);
  void OnSchedulerPipelineStatus(PipelineSchedulerState expected, MediaStatus status);
  void OnTrackChangeDone(MediaStatus status);
  void DispatchPipelineOperations();

  std::unique_ptr<PlaybackPipeline> pipeline_;
  SeekedCallback seeked_;
  base::RepeatingClosure suspended_;
  base::RepeatingClosure before_resume_;
  base::RepeatingClosure resumed_;
  ErrorCallback error_;
  MediaDemuxer* demuxer_ = nullptr;
  bool waiting_for_seek_ = false;
  bool from_start_ = false;
  bool second_flag_ = true;
  PipelineSchedulerState state_ = PipelineSchedulerState::kStopped;
  PipelineSchedulerState previous_state_ = PipelineSchedulerState::kStopped;
  bool pending_seeked_callback_ = false;
  bool pending_seek_other_than_start_ = false;
  bool pending_time_updated_ = false;
  int64_t seek_time_us_ = 0;
  bool pending_seek_ = false;
  bool pending_suspend_ = false;
  bool pending_resume_ = false;
  bool pending_audio_track_change_ = false;
  bool pending_video_track_change_ = false;
  int64_t pending_seek_time_us_ = 0;
  std::vector<std::string> pending_audio_track_ids_;
  std::optional<std::string> pending_video_track_id_;
  bool pending_startup_ = false;
  base::WeakReferenceFactory<PipelineOperationScheduler> weak_factory_{this};
};

}  // namespace media

#endif  // BRONTILE_MEDIA_PLAYBACK_PIPELINE_OPERATION_SCHEDULER_H_
