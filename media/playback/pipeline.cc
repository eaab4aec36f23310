/*
 * Carries the player's commands from the main sequence to a core on the media sequence and brings
 * the core's notifications back. Commands travel as posted tasks holding a raw core pointer, which
 * stays valid because the core's deletion is queued behind them. Notifications travel through weak
 * references, so stopping cuts them off. A non-null client_ marks the pipeline as running, and
 * operation_done_ holds the completion of the start, seek, suspend or resume under way, which
 * OnSeekDone or OnError answers.
 */
#include "media/playback/pipeline.h"

#include "base/logging.h"

namespace media {

// Members initialise in declaration order, so media_task_runner_ copies the runner before the
// initialiser of core_ moves the parameter away.
MediaPipeline::MediaPipeline(std::shared_ptr<base::SingleThreadTaskRunner> media_task_runner,
                             std::shared_ptr<base::SingleThreadTaskRunner> main_task_runner,
                             CreateRendererCallback create_renderer, MediaEventLog* media_log,
                             base::TimeDelta renderer_init_timeout)
    : media_task_runner_(media_task_runner),
      create_renderer_(std::move(create_renderer)),
      media_log_(media_log),
      core_(std::make_unique<MediaPipelineCore>(std::move(media_task_runner), std::move(main_task_runner),
                                                media_log, renderer_init_timeout)) {}

MediaPipeline::~MediaPipeline() {
  // The core is used and destroyed on the media sequence only; tasks posted to it earlier still
  // find it there.
  media_task_runner_->DeleteSoon(base::SourceLocation::Current(), std::move(core_));
  // Notifications the core has already posted to the main sequence become no-ops.
  weak_factory_.InvalidateWeakReferences();
}

void MediaPipeline::StartPipeline(PipelineStartMode mode, MediaDemuxer* demuxer,
                                  MediaPipelineClient* client, StatusCallback seek_done) {
  CHECK(client);
  CHECK(!IsPipelineRunning()) << "the pipeline is already running";
  client_ = client;
  seek_done_ = std::move(seek_done);
  // A restart begins at zero: an old time left here would hold ReadMonotonicMediaTime up until the
  // new playback had passed it.
  last_media_time_us_ = 0;
  pending_seek_time_us_ = kNoTimeUs;
  second_flag_ = false;
  std::unique_ptr<MediaRenderer> default_renderer;
  // The factory runs here, on the main sequence. With kSuspendAlways the core suspends right after
  // the metadata, so no renderer is needed yet; a later resume asks for one.
  if (mode != PipelineStartMode::kSuspendAlways) default_renderer = create_renderer_.Run(std::nullopt);
  media_task_runner_->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(&MediaPipelineCore::StartCore, core_.get(), mode, demuxer,
                     std::move(default_renderer), weak_factory_.GetWeakReference()));
}

void MediaPipeline::StopPipeline() {
  if (!IsPipelineRunning()) return;
  // On the media sequence the core has stopped before this returns. Elsewhere the stop is only
  // queued, and the lines below cut the client off without waiting for it.
  if (media_task_runner_->BelongsToCurrentThread()) {
    core_->StopCore();
  } else {
    media_task_runner_->PostTask(base::SourceLocation::Current(),
                                 base::BindOnce(&MediaPipelineCore::StopCore, core_.get()));
  }
  // Completions still waiting are dropped here, not run.
  seek_done_ = StatusCallback();
  second_pending_ = StatusCallback();
  operation_done_ = StatusCallback();
  client_ = nullptr;
  // Whatever the core posted before it stopped is dropped from here on.
  weak_factory_.InvalidateWeakReferences();
}

// A negative rate is ignored and the old one stays; zero is accepted. The copy kept here lets the
// getter answer without asking the core.
void MediaPipeline::SetPipelinePlaybackRate(double rate) {
  if (rate < 0) return;
  playback_rate_ = rate;
  media_task_runner_->PostTask(base::SourceLocation::Current(),
                               base::BindOnce(&MediaPipelineCore::SetCorePlaybackRate, core_.get(), rate));
}

void MediaPipeline::SetPipelineVolume(float volume) {
  if (volume < 0) return;
  volume_ = volume;
  media_task_runner_->PostTask(base::SourceLocation::Current(),
                               base::BindOnce(&MediaPipelineCore::SetCoreVolume, core_.get(), volume));
}

void MediaPipeline::SetPipelineTimeHint(std::optional<int64_t> hint_us) {
  media_task_runner_->PostTask(base::SourceLocation::Current(),
                               base::BindOnce(&MediaPipelineCore::SetCoreTimeHint, core_.get(), hint_us));
}

void MediaPipeline::SetPipelineRendererFlagA(bool flag) {
  media_task_runner_->PostTask(base::SourceLocation::Current(),
                               base::BindOnce(&MediaPipelineCore::SetCoreRendererFlagA, core_.get(), flag));
}

// Holds the last value when the core's clock steps back: after 5000000 was returned, a reading of
// 4900000 still gives 5000000. A pending seek or resume overrides the clock with its target.
int64_t MediaPipeline::ReadMonotonicMediaTime() {
  if (pending_seek_time_us_ != kNoTimeUs) return pending_seek_time_us_;
  int64_t now = core_->ReadCurrentMediaTimeUs();
  if (now >= last_media_time_us_) last_media_time_us_ = now;
  return last_media_time_us_;
}

// This query and the ones for statistics and buffered ranges call the core directly from the main
// sequence, which works because the core's methods behind them take its lock_.
bool MediaPipeline::TakeLoadingProgress() { return core_->TakeLoadingProgress(); }

PlaybackStatistics MediaPipeline::CopyPlaybackStatistics() const { return core_->CopyPlaybackStatistics(); }

void MediaPipeline::SelectVideoTrack(std::optional<std::string> track_id, base::OnceClosure done) {
  // The completion comes back to this sequence.
  base::OnceClosure on_main =
      base::BindPostTaskToRunner(base::GetCurrentTaskRunner(), std::move(done));
  media_task_runner_->PostTask(base::SourceLocation::Current(),
                               base::BindOnce(&MediaPipelineCore::SelectCoreVideoTrack, core_.get(),
                                              std::move(track_id), std::move(on_main)));
}

// Kinds other than 1 and 2 start normally. The completion can be stored after StartPipeline
// because the core's answer comes as a task on this sequence, not before this method returns.
void MediaPipeline::StartPlaybackPipeline(int32_t start_kind, MediaDemuxer* demuxer, MediaPipelineClient* client,
                                          Done done) {
  PipelineStartMode mode = PipelineStartMode::kNormal;
  if (start_kind == 1) mode = PipelineStartMode::kSuspendWithoutVideo;
  if (start_kind == 2) mode = PipelineStartMode::kSuspendAlways;
  StartPipeline(mode, demuxer, client, StatusCallback());
  operation_done_ = std::move(done);
}

void MediaPipeline::SeekPlaybackPipeline(int64_t time_us, Done done) {
  CHECK(IsPipelineRunning()) << "a seek needs a running pipeline";
  CHECK(!operation_done_) << "one operation at a time";
  operation_done_ = std::move(done);
  // Until the seek answers, time queries return this target, since the core may still report the
  // old position.
  pending_seek_time_us_ = time_us;
  last_media_time_us_ = time_us;  // time may go back to the seek's target
  media_task_runner_->PostTask(base::SourceLocation::Current(),
                               base::BindOnce(&MediaPipelineCore::SeekCore, core_.get(), time_us));
}

// No pending time is set: the core records the position where it stops and reports that while
// suspended.
void MediaPipeline::SuspendPlaybackPipeline(Done done) {
  CHECK(IsPipelineRunning()) << "a suspend needs a running pipeline";
  CHECK(!operation_done_) << "one operation at a time";
  operation_done_ = std::move(done);
  media_task_runner_->PostTask(base::SourceLocation::Current(),
                               base::BindOnce(&MediaPipelineCore::SuspendCore, core_.get()));
}

void MediaPipeline::ResumePlaybackPipeline(int64_t time_us, Done done) {
  CHECK(IsPipelineRunning()) << "a resume needs a running pipeline";
  CHECK(!operation_done_) << "one operation at a time";
  operation_done_ = std::move(done);
  // Pins the reported time to the target until OnSeekDone, as a seek does.
  pending_seek_time_us_ = time_us;
  last_media_time_us_ = time_us;
  media_task_runner_->PostTask(base::SourceLocation::Current(),
                               base::BindOnce(&MediaPipelineCore::ResumeCore, core_.get(), time_us));
}

// The core answers with a bare closure, so the completion gets a default status. operation_done_
// is not used, so an error reported during the change does not reach `done`.
void MediaPipeline::EnablePipelineAudioTracks(std::vector<std::string> track_ids, Done done) {
  base::OnceClosure finished = base::BindOnce([](Done d) { std::move(d).Run(MediaStatus()); }, std::move(done));
  base::OnceClosure on_main = base::BindPostTaskToRunner(base::GetCurrentTaskRunner(), std::move(finished));
  media_task_runner_->PostTask(base::SourceLocation::Current(),
                               base::BindOnce(&MediaPipelineCore::EnableCoreAudioTracks, core_.get(),
                                              std::move(track_ids), std::move(on_main)));
}

void MediaPipeline::ChangePipelineVideoTrack(std::optional<std::string> track_id, Done done) {
  SelectVideoTrack(std::move(track_id),
                   base::BindOnce([](Done d) { std::move(d).Run(MediaStatus()); }, std::move(done)));
}

std::vector<BufferedRange> MediaPipeline::GetPipelineBufferedRanges() const { return core_->CopyBufferedRanges(); }

void MediaPipeline::OnMetadata(MediaStreamMetadata metadata) {
  if (client_) client_->OnMetadata(metadata);
}

// The common answer to start, seek, suspend and resume. The pending time is cleared first, so a
// completion that asks for the time gets the core's clock. seek_done_ runs only when no operation
// waits, as after a direct StartPipeline.
void MediaPipeline::OnSeekDone(bool suspended) {
  pending_seek_time_us_ = kNoTimeUs;
  suspended_ = suspended;
  if (operation_done_) {
    std::move(operation_done_).Run(MediaStatus());
    return;
  }
  if (seek_done_) std::move(seek_done_).Run(MediaStatus());
}

void MediaPipeline::OnDurationChange(int64_t duration_us) {
  duration_us_ = duration_us;
  if (client_) client_->OnDurationChange(duration_us);
}

void MediaPipeline::OnError(MediaStatus status) {
  // The operation under way answers the failure; its caller reports it.
  if (operation_done_) {
    // A failed seek or resume must stop pinning the time to its target.
    pending_seek_time_us_ = kNoTimeUs;
    std::move(operation_done_).Run(std::move(status));
    return;
  }
  if (client_) client_->OnError(status);
}

void MediaPipeline::OnAudioDecodePathChange(DecodePathInfo info) {
  if (client_) client_->OnAudioDecodePathChange(info);
}

void MediaPipeline::OnVideoDecodePathChange(DecodePathInfo info) {
  if (client_) client_->OnVideoDecodePathChange(info);
}

void MediaPipeline::OnVideoKeyframeDistanceAverageChange(int64_t average_us) {
  if (client_) client_->OnVideoKeyframeDistanceAverageChange(average_us);
}

void MediaPipeline::OnBufferingStateChange(int32_t state, int32_t reason) {
  if (client_) client_->OnBufferingStateChange(state, reason);
}

void MediaPipeline::OnVideoNaturalSizeChange(MediaSize size) {
  if (client_) client_->OnVideoNaturalSizeChange(size);
}

void MediaPipeline::OnVideoOpacityChange(bool opaque) {
  if (client_) client_->OnVideoOpacityChange(opaque);
}

void MediaPipeline::OnVideoFrameRateChange(std::optional<int32_t> frames_per_second) {
  if (client_) client_->OnVideoFrameRateChange(frames_per_second);
}

void MediaPipeline::OnWaiting(int32_t reason) {
  if (client_) client_->OnWaiting(reason);
}

// Runs the factory on the main sequence at the core's request. A null renderer is passed on as it
// is; the core turns it into an error.
void MediaPipeline::OnCreateRendererRequested(
    std::optional<RendererKind> kind, base::BoundCallback<void(std::unique_ptr<MediaRenderer>)> reply) {
  std::move(reply).Run(create_renderer_.Run(kind));
}

// A null log is accepted and nothing is recorded.
void AddPipelineEndedEvent(MediaEventLog* log) {
  if (log) log->AddEvent(kPipelineEndedEvent);
}

void WriteStatusText(std::ostream& out, const MediaStatus& status) { out << MediaStatusToString(status); }

}  // namespace media
