/*
 * Turns requests to seek, suspend, resume or change tracks into pipeline calls, one in flight at a
 * time. A request is recorded in pending fields, then DispatchPipelineOperations starts at most
 * one operation if state_ allows it. The pipeline's completion sets the next state_ and dispatches
 * again, which picks up requests made meanwhile. A start makes no dispatch of its own; its
 * completion makes the first one.
 */
#include "media/playback/pipeline_operation_scheduler.h"

#include <utility>

namespace media {

using State = PipelineSchedulerState;

PipelineOperationScheduler::PipelineOperationScheduler(std::unique_ptr<PlaybackPipeline> pipeline,
                                                       SeekedCallback seeked, base::RepeatingClosure suspended,
                                                       base::RepeatingClosure before_resume,
                                                       base::RepeatingClosure resumed, ErrorCallback error)
    : pipeline_(std::move(pipeline)),
      seeked_(std::move(seeked)),
      suspended_(std::move(suspended)),
      before_resume_(std::move(before_resume)),
      resumed_(std::move(resumed)),
      error_(std::move(error)) {}

// Completions run while pipeline_ is being destroyed must not enter a half-destroyed scheduler, so
// the weak references go first.
PipelineOperationScheduler::~PipelineOperationScheduler() { weak_factory_.InvalidateWeakReferences(); }

PlaybackPipeline::Done PipelineOperationScheduler::Bind(State expected) {
  return base::BindOnce(&PipelineOperationScheduler::OnSchedulerPipelineStatus, weak_factory_.GetWeakReference(),
                        expected);
}

// A requested resume already makes this false while the pipeline is still suspended, and a
// requested suspend makes it true before the pipeline has begun.
bool PipelineOperationScheduler::IsSchedulerSuspended() const {
  return (pending_suspend_ || state_ == State::kSuspending || state_ == State::kSuspended) && !pending_resume_;
}

void PipelineOperationScheduler::StartPipelineScheduler(int32_t start_kind, MediaDemuxer* demuxer,
                                                        MediaPipelineClient* client, bool from_start,
                                                        bool second_flag) {
  pending_startup_ = true;
  // The start reports through seeked_ too, from step 7 of the dispatch.
  pending_seeked_callback_ = true;
  state_ = State::kStarting;
  demuxer_ = demuxer;
  from_start_ = from_start;
  second_flag_ = second_flag;
  pipeline_->StartPlaybackPipeline(start_kind, demuxer, client,
                                   Bind(start_kind == 0 ? State::kPlaying : State::kPlayingOrSuspended));
}

void PipelineOperationScheduler::StopPipelineScheduler() {
  if (state_ == State::kStopped) return;
  demuxer_ = nullptr;
  waiting_for_seek_ = false;
  pending_seeked_callback_ = false;
  pending_seek_other_than_start_ = false;
  pending_time_updated_ = false;
  state_ = State::kStopped;
  pending_seek_ = pending_suspend_ = pending_resume_ = false;
  pending_audio_track_change_ = pending_video_track_change_ = false;
  pipeline_->StopPlaybackPipeline();
}

// A later seek overwrites the time, but time_updated only accumulates: while playing, a seek to
// 5000000 with true, overtaken by one to 7000000 with false, ends in a single seeked_.Run(true).
void PipelineOperationScheduler::SeekPipelineScheduler(int64_t time_us, bool time_updated) {
  pending_seek_time_us_ = time_us;
  pending_seek_ = true;
  pending_seeked_callback_ = true;
  pending_seek_other_than_start_ = true;
  if (time_updated) pending_time_updated_ = true;
  DispatchPipelineOperations();
}

void PipelineOperationScheduler::SuspendPipelineScheduler() {
  pending_suspend_ = true;
  DispatchPipelineOperations();
}

void PipelineOperationScheduler::ResumePipelineScheduler() {
  pending_suspend_ = false;
  // A resume is recorded only if the pipeline is suspended or on its way there. When a suspend was
  // merely pending, clearing it above is enough.
  if (state_ == State::kSuspending || state_ == State::kSuspended ||
      (state_ == State::kSwitchingTracks && previous_state_ == State::kSuspended)) {
    pending_resume_ = true;
    DispatchPipelineOperations();
  }
}

void PipelineOperationScheduler::ChangeAudioTracks(std::vector<std::string> track_ids) {
  pending_audio_track_ids_ = std::move(track_ids);
  pending_audio_track_change_ = true;
  DispatchPipelineOperations();
}

void PipelineOperationScheduler::ChangeVideoTrack(std::optional<std::string> track_id) {
  pending_video_track_id_ = std::move(track_id);
  pending_video_track_change_ = true;
  DispatchPipelineOperations();
}

void PipelineOperationScheduler::OnSchedulerPipelineStatus(State expected, MediaStatus status) {
  if (!status.is_ok()) {
    MediaStatus copy;
    DeepCopyMediaStatus(copy, status);
    error_.Run(std::move(copy));
    return;
  }
  const State old = state_;
  state_ = expected;
  if (expected == State::kPlayingOrSuspended) {
    waiting_for_seek_ = false;
    state_ = pipeline_->IsPlaybackPipelineSuspended() ? State::kSuspended : State::kPlaying;
    // The start already did what a waiting suspend asked for; left set, the flag would suspend the
    // player again right after its next resume.
    if (state_ == State::kSuspended) pending_suspend_ = false;
  }
  if (state_ == State::kPlaying) {
    waiting_for_seek_ = false;
    // Seeks also complete with kPlaying, so the old state tells a finished resume from a finished
    // seek.
    if (old == State::kResuming) resumed_.Run();
  }
  if (state_ == State::kSuspended) suspended_.Run();
  DispatchPipelineOperations();
}

void PipelineOperationScheduler::OnTrackChangeDone(MediaStatus status) {
  if (!status.is_ok()) {
    MediaStatus copy;
    DeepCopyMediaStatus(copy, status);
    error_.Run(std::move(copy));
    return;
  }
  state_ = previous_state_;
  DispatchPipelineOperations();
}

void PipelineOperationScheduler::DispatchPipelineOperations() {
  // 1. A suspend while playing.
  if (pending_suspend_ && state_ == State::kPlaying) {
    pending_suspend_ = false;
    state_ = State::kSuspending;
    pipeline_->SuspendPlaybackPipeline(Bind(State::kSuspended));
    return;
  }
  // 2. A resume (or a seek during a suspended start, which becomes one) while suspended.
  if ((pending_resume_ || (pending_startup_ && pending_seek_)) && state_ == State::kSuspended) {
    int64_t time_us;
    // A waiting seek is merged here by resuming straight at its time; otherwise playback continues
    // from the pipeline's current time.
    if (pending_seek_) {
      time_us = pending_seek_time_us_;
      pending_seek_ = false;
    } else {
      time_us = pipeline_->ReadMonotonicMediaTime();
    }
    seek_time_us_ = time_us;
    // For example, a time of 5000000 becomes 0 for both the demuxer and the pipeline, and the
    // changed position is noted for the next seeked_ call.
    if (from_start_) {
      if (time_us != 0) {
        seek_time_us_ = 0;
        pending_time_updated_ = true;
      }
      time_us = 0;
    }
    waiting_for_seek_ = true;
    if (demuxer_) demuxer_->StartWaitingForSeek(time_us);
    pending_resume_ = false;
    state_ = State::kResuming;
    before_resume_.Run();
    pipeline_->ResumePlaybackPipeline(seek_time_us_, Bind(State::kPlaying));
    return;
  }
  // 3 and 4. The demuxer waits for a seek that will not come as it was asked for: a newer seek,
  // or a suspend or track change first (the seek in progress is then redone).
  if (waiting_for_seek_ &&
      (pending_seek_ || pending_suspend_ || pending_audio_track_change_ || pending_video_track_change_)) {
    // If a suspend arrives with a seek to 5000000 in flight, 5000000 is put back as the pending
    // seek. When the seek completes, the suspend runs first and the next resume picks up that
    // time.
    if (!pending_seek_) {
      pending_seek_time_us_ = seek_time_us_;
      pending_seek_ = true;
    }
    // Clearing this sends the cancel once; another seek before the completion only overwrites the
    // pending time.
    waiting_for_seek_ = false;
    if (demuxer_) demuxer_->CancelPendingSeek(pending_seek_time_us_);
    return;
  }
  // 5. A track change while playing or suspended.
  if ((pending_audio_track_change_ || pending_video_track_change_) &&
      (state_ == State::kPlaying || state_ == State::kSuspended)) {
    // OnTrackChangeDone returns to this state without running resumed_ or suspended_. With both
    // changes pending, audio goes first and video follows from the dispatch after it.
    previous_state_ = state_;
    state_ = State::kSwitchingTracks;
    auto done = base::BindOnce(&PipelineOperationScheduler::OnTrackChangeDone, weak_factory_.GetWeakReference());
    if (pending_audio_track_change_) {
      pending_audio_track_change_ = false;
      pipeline_->EnablePipelineAudioTracks(pending_audio_track_ids_, std::move(done));
    } else {
      pending_video_track_change_ = false;
      pipeline_->ChangePipelineVideoTrack(pending_video_track_id_, std::move(done));
    }
    return;
  }
  // 6. A seek while playing.
  if (pending_seek_ && state_ == State::kPlaying) {
    seek_time_us_ = pending_seek_time_us_;
    waiting_for_seek_ = true;
    if (demuxer_) demuxer_->StartWaitingForSeek(seek_time_us_);
    pending_seek_ = false;
    // Set before the pipeline call, so that a completion run inside that call would not have its
    // new state overwritten.
    state_ = State::kSeeking;
    pipeline_->SeekPlaybackPipeline(seek_time_us_, Bind(State::kPlaying));
    return;
  }
  // 7. Nothing to start: report a finished seek (or the start).
  if (pending_seeked_callback_ &&
      (state_ == State::kPlaying || (state_ == State::kSuspended && pending_startup_))) {
    // The flags are cleared before the callback so that a seek requested from inside seeked_ keeps
    // the ones it sets.
    pending_startup_ = false;
    pending_seeked_callback_ = false;
    pending_seek_other_than_start_ = false;
    const bool time_updated = pending_time_updated_;
    pending_time_updated_ = false;
    seeked_.Run(time_updated);
  }
}

}  // namespace media
