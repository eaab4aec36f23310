/*
 * Runs playback as a state machine on the media sequence. Start, seek and resume each queue
 * asynchronous steps, keep the running sequence in pending_operation_ and end in
 * FinishStartOrSeek; suspend and stop finish within one call. The demuxer and renderer report back
 * into the same object, which posts their news to the front end through a weak reference. The main
 * sequence also reads time, statistics and buffered ranges directly, so these, and changes of
 * renderer_, are guarded by lock_.
 */
#include "media/playback/pipeline_core.h"

#include <algorithm>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "media/playback/pipeline.h"

namespace media {
namespace {

// The renderer's initialisation answer, watched by a delayed timeout report. The report runs at
// most once: with kRendererInitTimedOut when the delay passes first, with kRendererInitDestroyed
// when the completion is dropped unrun while the report is still pending.
class RendererInitWatch {
 public:
  explicit RendererInitWatch(StatusCallback completion) : completion_(std::move(completion)) {}
  // A completion still held here means that no answer ever came.
  ~RendererInitWatch() {
    if (completion_ && report_pending_) Report(kRendererInitDestroyed);
  }

  // An answer after the timeout still completes the step: the timeout only records a value and
  // cancels nothing.
  void OnAnswer(MediaStatus status) {
    report_pending_ = false;  // the report goes first
    std::move(completion_).Run(MediaStatus(status));
  }
  void OnTimeout() {
    if (report_pending_) Report(kRendererInitTimedOut);
  }
  // Given to the delayed timeout task, which then does nothing if the watch is gone before the
  // delay ends.
  base::WeakReference<RendererInitWatch> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  // Clearing the flag first keeps one watch from recording twice, for example a timeout followed
  // by a destruction.
  void Report(int value) {
    report_pending_ = false;
    base::RecordHistogramEnumeration(kRendererInitTimeoutHistogram, value, 2);
  }

  StatusCallback completion_;
  bool report_pending_ = true;
  // Declared last so that it is destroyed first, ending the weak references before the fields
  // above go away.
  base::WeakReferenceFactory<RendererInitWatch> weak_factory_{this};
};

// Looks only at the configuration that matches the stream's type; an empty list counts as not
// encrypted.
bool HasEncryptedStream(const std::vector<DemuxerStreamInfo>& streams) {
  for (const DemuxerStreamInfo& stream : streams) {
    if (stream.type == StreamType::kAudio && stream.audio_config.is_encrypted()) return true;
    if (stream.type == StreamType::kVideo && stream.video_config.is_encrypted()) return true;
  }
  return false;
}

// A delta with decoder_type 0 never counts as a change, so an update without a decode path leaves
// the stored one alone.
bool DecodePathChanged(const DecodePathInfo& delta, const DecodePathInfo& stored) {
  return delta.decoder_type != 0 && delta != stored;
}

}  // namespace

// There is no default label, so a compiler can warn when a new state lacks a name; a value outside
// the enumeration falls through to "invalid".
std::string_view PipelineStateName(PipelineState state) {
  switch (state) {
    case PipelineState::kCreated: return "created";
    case PipelineState::kStarting: return "starting";
    case PipelineState::kSeeking: return "seeking";
    case PipelineState::kPlaying: return "playing";
    case PipelineState::kStopping: return "stopping";
    case PipelineState::kStopped: return "stopped";
    case PipelineState::kSuspending: return "suspending";
    case PipelineState::kSuspended: return "suspended";
    case PipelineState::kResuming: return "resuming";
  }
  return "invalid";
}

PlaybackStatistics InitMediaCounterRecord() { return PlaybackStatistics(); }

// The duration is logged in seconds, so 2500000 becomes 2.5. The two extreme values stand for an
// unbounded duration and are logged as text instead of a huge number.
void AddDurationChangedEvent(MediaEventLog* log, int64_t duration_us) {
  if (!log) return;
  MediaValue::Dict params;
  if (duration_us == INT64_MAX || duration_us == INT64_MIN) {
    params.insert_or_assign(std::string(kDurationKey), MediaValue(std::string(kInfiniteDurationText)));
  } else {
    params.insert_or_assign(std::string(kDurationKey), MediaValue(static_cast<double>(duration_us) / 1e6));
  }
  log->AddEvent(kDurationChangedEvent, std::move(params));
}

void AddPipelineStateEvent(MediaEventLog* log, std::string_view state_name) {
  if (!log) return;
  MediaValue::Dict params;
  // A name that is not valid UTF-8 is replaced by an empty one; the event is still logged.
  std::string value = IsValidUtf8(state_name) ? std::string(state_name) : std::string();
  params.insert_or_assign(std::string(kPipelineStateKey), MediaValue(std::move(value)));
  log->AddEvent(kPipelineStateEvent, std::move(params));
}

MediaPipelineCore::MediaPipelineCore(std::shared_ptr<base::SingleThreadTaskRunner> media_task_runner,
                                     std::shared_ptr<base::SingleThreadTaskRunner> main_task_runner,
                                     MediaEventLog* media_log, base::TimeDelta renderer_init_timeout)
    : media_task_runner_(std::move(media_task_runner)),
      main_task_runner_(std::move(main_task_runner)),
      media_log_(media_log),
      renderer_init_timeout_(renderer_init_timeout) {}

// The operation and the weak references end first, so no step or late answer can run during the
// teardown. The renderer is destroyed at the end of the body, outside the lock and while the
// members it may call back into still exist.
MediaPipelineCore::~MediaPipelineCore() {
  pending_operation_.reset();
  weak_factory_.InvalidateWeakReferences();
  std::unique_ptr<MediaRenderer> renderer = TakeRenderer();
}

// The weak front end is bound as the receiver, so a notification that arrives after the front end
// has stopped or gone is dropped on the main sequence.
template <typename Method, typename... Args>
void MediaPipelineCore::PostToFrontEnd(const base::SourceLocation& from, Method method, Args&&... args) {
  main_task_runner_->PostTask(from, base::BindOnce(method, front_end_, std::forward<Args>(args)...));
}

// Hands the renderer out so that the caller destroys it after the lock is released. Destroying it
// under lock_ could deadlock if it called back into a method that takes the same lock, such as
// UpdatePlaybackStatistics.
std::unique_ptr<MediaRenderer> MediaPipelineCore::TakeRenderer() {
  std::lock_guard<std::mutex> lock(lock_);
  return std::move(renderer_);
}

// Every change of state_ should go through here, since this is also what writes it to the media
// log. A value outside 0 to 8 stops at the CHECK.
void MediaPipelineCore::SetPipelineState(PipelineState state) {
  CHECK(static_cast<int32_t>(state) >= 0 && static_cast<int32_t>(state) <= 8);
  state_ = state;
  AddPipelineStateEvent(media_log_, PipelineStateName(state));
}

// Queues four steps: initialise the demuxer, report the metadata, create a renderer, initialise
// it. The order matters, as each step uses what the one before set up: the metadata comes from the
// demuxer's streams, and the last step expects a renderer to be in place.
void MediaPipelineCore::StartCore(PipelineStartMode mode, MediaDemuxer* demuxer,
                                  std::unique_ptr<MediaRenderer> default_renderer,
                                  base::WeakReference<MediaPipeline> front_end) {
  CHECK(media_task_runner_->BelongsToCurrentThread());
  SetPipelineState(PipelineState::kStarting);
  demuxer_ = demuxer;
  pending_default_renderer_ = std::move(default_renderer);
  front_end_ = std::move(front_end);
  error_callback_ = base::BindRepeating(&MediaPipelineCore::OnPipelineError, weak_factory_.GetWeakReference());

  // The steps hold weak references, so an answer that arrives after StopCore finds no core and
  // ends there.
  auto self = weak_factory_.GetWeakReference();
  StepQueue steps;
  PushStep(steps, base::BindOnce(&MediaPipelineCore::InitializeDemuxerStep, self));
  PushClosureStep(steps, base::BindOnce(&MediaPipelineCore::ReportMetadataStep, self, mode));
  PushStep(steps, base::BindOnce(&MediaPipelineCore::CreateRendererStep, self));
  PushStep(steps, base::BindOnce(&MediaPipelineCore::InitializeRendererStep, self));
  // Destroys the old operation before the new one is set up; the assignment alone would build the
  // new one first and drop the old one afterwards.
  pending_operation_.reset();
  pending_operation_ = RunStepSequence(
      std::move(steps), base::BindOnce(&MediaPipelineCore::FinishStartOrSeek, self, int64_t{0}));
}

void MediaPipelineCore::InitializeDemuxerStep(StatusCallback done) {
  demuxer_->Initialize(this, std::move(done));
}

// Tells the front end what the media holds, then decides whether the start ends here in the
// suspended state. The first video and the first audio stream describe the media; later ones of
// the same type are passed over.
void MediaPipelineCore::ReportMetadataStep(PipelineStartMode mode) {
  MediaStreamMetadata metadata;
  // For a media address no stream list is read, so both kinds are assumed present.
  if (demuxer_->GetKind() == DemuxerKind::kMediaAddress) {
    metadata.has_audio = true;
    metadata.has_video = true;
  } else {
    metadata.timeline_offset = demuxer_->GetTimelineOffset();
    for (const DemuxerStreamInfo& stream : demuxer_->GetStreams()) {
      if (stream.type == StreamType::kVideo && !metadata.has_video) {
        metadata.has_video = true;
        metadata.video_config = stream.video_config;
        MediaSize size = stream.video_config.natural_size();
        int32_t rotation = stream.video_config.transformation().rotation;
        // A quarter turn swaps the sides: 1920x1080 at 90 degrees is reported as 1080x1920.
        // Negative sides are then raised to 0.
        if (rotation == 90 || rotation == 270) std::swap(size.width, size.height);
        metadata.natural_size = {std::max(size.width, 0), std::max(size.height, 0)};
      } else if (stream.type == StreamType::kAudio && !metadata.has_audio) {
        metadata.has_audio = true;
        metadata.audio_config = stream.audio_config;
      }
    }
  }
  // Read before the metadata is moved into the posted task.
  const bool has_video = metadata.has_video;
  PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnMetadata, std::move(metadata));

  if (mode == PipelineStartMode::kNormal) return;
  // kSuspendWithoutVideo goes on with the start when there is video. A media address always counts
  // as having video, so only kSuspendAlways suspends it.
  if (mode != PipelineStartMode::kSuspendAlways && has_video) return;
  // Suspend right after the metadata: the remaining steps are cancelled with the runner. This
  // step's own completion then goes nowhere, which is what ends the series.
  pending_operation_.reset();
  std::unique_ptr<MediaRenderer> renderer = TakeRenderer();
  {
    std::lock_guard<std::mutex> lock(lock_);
    // With no renderer to ask, this is the time reported until a resume.
    suspend_timestamp_us_ = std::max<int64_t>(demuxer_->GetStartTimeUs(), 0);
  }
  renderer.reset();
  SetPipelineState(PipelineState::kSuspended);
  // Suspending counts as a successful end of the start. A default renderer handed to StartCore
  // stays in pending_default_renderer_ for the resume.
  PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnSeekDone, true);
}

// Ends in one of three ways: it parks `done` until a decryption context exists, takes the default
// renderer at once, or asks the front end for one. While parked, the operation stays open and the
// state does not change.
void MediaPipelineCore::CreateRendererStep(StatusCallback done) {
  if (demuxer_->GetKind() == DemuxerKind::kStreams && HasEncryptedStream(demuxer_->GetStreams()) &&
      !decryption_context_) {
    // Waits for a decryption-module context; the operation that sets one resumes this step.
    parked_renderer_creation_ = std::move(done);
    OnWaiting(0);
    return;
  }
  // Left empty when any renderer will do. A context that needs its own renderer wins over the
  // feature check, and without a context the feature is not consulted.
  std::optional<RendererKind> required;
  if (decryption_context_) {
    if (decryption_context_->RequiresOwnRenderer()) {
      required = RendererKind::kProtectedMedia;
    } else if (base::FeatureList::IsEnabled(kPlatformDecryptionRendererFeature)) {
      required = RendererKind::kDefault;
    }
  }
  // The default renderer was made without a required kind, so it serves only when none is
  // required. The move empties the field, and the next creation, after a suspend, asks the front
  // end for a fresh one.
  if (!required && pending_default_renderer_) {
    AcceptRenderer(std::move(done), std::move(pending_default_renderer_));
    return;
  }
  // The reply runs on the main sequence and only posts back, so the weak core reference is used on
  // the media sequence alone. If the core has stopped by then, the renderer is not accepted.
  auto reply = base::BindOnce(
      [](std::shared_ptr<base::SingleThreadTaskRunner> media, base::WeakReference<MediaPipelineCore> core,
         StatusCallback step_done, std::unique_ptr<MediaRenderer> renderer) {
        media->PostTask(base::SourceLocation::Current(),
                        base::BindOnce(&MediaPipelineCore::AcceptRenderer, std::move(core),
                                       std::move(step_done), std::move(renderer)));
      },
      media_task_runner_, weak_factory_.GetWeakReference(), std::move(done));
  PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnCreateRendererRequested, required,
                 std::move(reply));
}

// A null renderer fails the step. Otherwise it is stored under the lock, because the main sequence
// may be reading the time through renderer_; the lock is released before `done`, whose later steps
// may take it again.
void MediaPipelineCore::AcceptRenderer(StatusCallback done, std::unique_ptr<MediaRenderer> renderer) {
  if (!renderer) {
    std::move(done).Run(MakePipelineStatus(kPipelineErrorCouldNotRender, std::string(kNoRendererMessage)));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    renderer_ = std::move(renderer);
  }
  std::move(done).Run(MediaStatus());
}

// Fails early when there is nothing to play, that is, an empty stream list or an invalid address,
// depending on the demuxer's kind. CreateRendererStep must have stored a renderer before this
// runs.
void MediaPipelineCore::InitializeRendererStep(StatusCallback done) {
  const bool no_streams = demuxer_->GetKind() == DemuxerKind::kStreams && demuxer_->GetStreams().empty();
  const bool bad_address =
      demuxer_->GetKind() == DemuxerKind::kMediaAddress && !demuxer_->GetMediaAddress().valid;
  if (no_streams || bad_address) {
    std::move(done).Run(MakePipelineStatus(kPipelineErrorNoStreams));
    return;
  }
  MediaRenderer* renderer = renderer_for_media_sequence();
  // Settings that arrived while no renderer existed were only stored, so they are all applied
  // here, before Initialize. The answer to the attachment is ignored.
  if (decryption_context_) renderer->AttachDecryptionModuleContext(decryption_context_, base::BindOnce([](bool) {}));
  if (time_hint_us_) renderer->SetTimeHint(time_hint_us_);
  renderer->SetRendererFlagA(renderer_flag_a_);
  renderer->SetVolume(volume_);
  renderer->SetRendererFlagB(renderer_flag_b_);

  // The wrapped completion owns the watch and the delayed task holds only a weak reference. An
  // answer, or dropping the completion, therefore destroys the watch and disarms the timeout.
  auto watch = std::make_unique<RendererInitWatch>(std::move(done));
  media_task_runner_->PostDelayedTask(
      base::SourceLocation::Current(), base::BindOnce(&RendererInitWatch::OnTimeout, watch->GetWeakReference()),
      renderer_init_timeout_);
  StatusCallback wrapped = base::BindOnce(
      [](std::unique_ptr<RendererInitWatch> w, MediaStatus status) { w->OnAnswer(std::move(status)); },
      std::move(watch));
  renderer->Initialize(demuxer_, this, std::move(wrapped));
}

// The common end of start, seek and resume. A failure is reported but leaves the state as it was,
// for example kSeeking, so later seeks and suspends are refused because they need kPlaying.
void MediaPipelineCore::FinishStartOrSeek(int64_t seek_time_us, MediaStatus status) {
  // Only a start is counted; seeks and resumes come here in other states.
  if (state_ == PipelineState::kStarting) {
    base::RecordHistogramEnumeration(kStartStatusHistogram, status.code(), 25);
  }
  pending_operation_.reset();
  if (IsFailureStatus(status)) {
    error_callback_.Run(MediaStatus(status));
    return;
  }
  MediaRenderer* renderer = renderer_for_media_sequence();
  // Playback never starts before the demuxer's first time: a start at 0 with a start time of
  // 1500000 plays from 1500000.
  renderer->StartPlayingFrom(std::max(seek_time_us, demuxer_->GetStartTimeUs()));
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Cleared only after StartPlayingFrom. Any earlier, the main sequence could read the clock of
    // a renderer that had not yet been told where to start.
    suspend_timestamp_us_.reset();
  }
  // SetCorePlaybackRate passes a rate to the renderer only while playing, so a change made during
  // the operation takes effect here.
  renderer->SetPlaybackRate(playback_rate_);
  SetPipelineState(PipelineState::kPlaying);
  PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnSeekDone, false);
}

// Having no renderer counts as flushed. Flush reports no status, so its closure is turned into a
// success for the step sequence.
void MediaPipelineCore::FlushRendererStep(StatusCallback done) {
  MediaRenderer* renderer = renderer_for_media_sequence();
  if (!renderer) {
    std::move(done).Run(MediaStatus());
    return;
  }
  renderer->Flush(base::BindOnce([](StatusCallback finished) { std::move(finished).Run(MediaStatus()); },
                                 std::move(done)));
}

void MediaPipelineCore::SeekDemuxerStep(int64_t time_us, StatusCallback done) {
  demuxer_->Seek(time_us, std::move(done));
}

// Accepted only while playing; in other states it reports an error and leaves the operation under
// way alone. The flush comes first, so that the renderer lets go of the old position before the
// demuxer moves.
void MediaPipelineCore::SeekCore(int64_t time_us) {
  CHECK(media_task_runner_->BelongsToCurrentThread());
  if (state_ != PipelineState::kPlaying || !demuxer_) {
    OnPipelineError(MakePipelineStatus(kPipelineErrorInvalidState, std::string(kInvalidStateMessage)));
    return;
  }
  SetPipelineState(PipelineState::kSeeking);
  auto self = weak_factory_.GetWeakReference();
  StepQueue steps;
  PushStep(steps, base::BindOnce(&MediaPipelineCore::FlushRendererStep, self));
  PushStep(steps, base::BindOnce(&MediaPipelineCore::SeekDemuxerStep, self, time_us));
  pending_operation_.reset();
  pending_operation_ =
      RunStepSequence(std::move(steps), base::BindOnce(&MediaPipelineCore::FinishStartOrSeek, self, time_us));
}

// Needs no steps: the position is saved, the renderer destroyed and the front end told within this
// call. The demuxer is kept for the resume.
void MediaPipelineCore::SuspendCore() {
  CHECK(media_task_runner_->BelongsToCurrentThread());
  if (state_ != PipelineState::kPlaying) {
    OnPipelineError(MakePipelineStatus(kPipelineErrorInvalidState, std::string(kInvalidStateMessage)));
    return;
  }
  SetPipelineState(PipelineState::kSuspending);
  pending_operation_.reset();
  // The time read while suspended is where playback stopped; a resume normally restarts there.
  std::unique_ptr<MediaRenderer> renderer;
  {
    // Saving the time and removing the renderer under one lock means a reader on the main sequence
    // finds one or the other. Between two separate locks it could find neither and read 0.
    std::lock_guard<std::mutex> lock(lock_);
    suspend_timestamp_us_ = std::max<int64_t>(renderer_ ? renderer_->GetMediaTimeUs() : 0, 0);
    renderer = std::move(renderer_);
  }
  if (renderer) renderer->SetPlaybackRate(0);
  renderer.reset();
  SetPipelineState(PipelineState::kSuspended);
  PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnSeekDone, true);
}

// Needs the suspended state. The demuxer is moved first, so that the new renderer is initialised
// on streams already at the target. Creation can park here for a decryption context, as in a
// start.
void MediaPipelineCore::ResumeCore(int64_t time_us) {
  CHECK(media_task_runner_->BelongsToCurrentThread());
  if (state_ != PipelineState::kSuspended || !demuxer_) {
    OnPipelineError(MakePipelineStatus(kPipelineErrorInvalidState, std::string(kInvalidStateMessage)));
    return;
  }
  SetPipelineState(PipelineState::kResuming);
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Time queries give the target, not the old stopping point, until the new renderer plays; a
    // negative target reads as 0.
    suspend_timestamp_us_ = std::max<int64_t>(time_us, 0);
  }
  // A fresh renderer over streams moved to the resume time.
  auto self = weak_factory_.GetWeakReference();
  StepQueue steps;
  PushStep(steps, base::BindOnce(&MediaPipelineCore::SeekDemuxerStep, self, time_us));
  PushStep(steps, base::BindOnce(&MediaPipelineCore::CreateRendererStep, self));
  PushStep(steps, base::BindOnce(&MediaPipelineCore::InitializeRendererStep, self));
  pending_operation_.reset();
  pending_operation_ =
      RunStepSequence(std::move(steps), base::BindOnce(&MediaPipelineCore::FinishStartOrSeek, self, time_us));
}

// Before a start or after a stop there is nothing to change, so `done` runs at once.
void MediaPipelineCore::EnableCoreAudioTracks(std::vector<std::string> track_ids, base::OnceClosure done) {
  if (state_ == PipelineState::kCreated || state_ == PipelineState::kStopping ||
      state_ == PipelineState::kStopped || !demuxer_) {
    std::move(done).Run();
    return;
  }
  // The renderer's clock is used only while playing; in every other state the change is made at
  // the demuxer's start time.
  int64_t now = state_ == PipelineState::kPlaying && renderer_ ? renderer_->GetMediaTimeUs()
                                                                : demuxer_->GetStartTimeUs();
  demuxer_->EnableAudioTracks(
      track_ids, now,
      base::BindOnce([](base::WeakReference<MediaPipelineCore> core, base::OnceClosure finished) {
        // If the core stops before the demuxer answers, the completion is dropped.
        if (core) std::move(finished).Run();
      }, weak_factory_.GetWeakReference(), std::move(done)));
}

// Renderer errors, demuxer errors and refused commands meet here. The status is copied into
// status_ before the original is moved into the post. The state is not changed; what follows a
// failure is left to the front end.
void MediaPipelineCore::OnPipelineError(MediaStatus status) {
  status_ = MediaStatus(status);
  PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnError, std::move(status));
}

void MediaPipelineCore::StopCore() {
  CHECK(media_task_runner_->BelongsToCurrentThread());
  SetPipelineState(PipelineState::kStopping);
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Recorded only if video was decoded. The count is clamped to at least 1, so a run with no
    // dropped frames is recorded as 1.
    if (statistics_.video_frames_decoded != 0) {
      base::RecordHistogramSample(kDroppedFramesHistogram,
                                  std::clamp<int64_t>(statistics_.video_frames_dropped, 1, 1000000));
    }
  }
  // Everything that could call back is cut off before the renderer and demuxer are torn down, so
  // their late answers cannot restart a step.
  pending_operation_.reset();
  parked_renderer_creation_ = StatusCallback();
  weak_factory_.InvalidateWeakReferences();
  // The renderer goes before the demuxer stops, because it was given the demuxer to read from.
  std::unique_ptr<MediaRenderer> renderer = TakeRenderer();
  renderer.reset();
  if (demuxer_) demuxer_->Stop();
  demuxer_ = nullptr;
  SetPipelineState(PipelineState::kStopped);
  status_ = MediaStatus();
}

// The rate is stored in any state. The renderer gets it only while playing, as FinishStartOrSeek
// applies it otherwise; the demuxer gets it in every state between start and stop.
void MediaPipelineCore::SetCorePlaybackRate(double rate) {
  playback_rate_ = rate;
  if (state_ == PipelineState::kPlaying && renderer_) renderer_->SetPlaybackRate(rate);
  if (state_ != PipelineState::kCreated && state_ != PipelineState::kStopping &&
      state_ != PipelineState::kStopped && demuxer_) {
    demuxer_->SetPlaybackRate(rate);
  }
}

// Unlike the rate, the volume reaches an existing renderer in any state; a later renderer gets the
// stored value in InitializeRendererStep.
void MediaPipelineCore::SetCoreVolume(float volume) {
  volume_ = volume;
  if (renderer_) renderer_->SetVolume(volume);
}

void MediaPipelineCore::SetCoreTimeHint(std::optional<int64_t> hint_us) {
  // An unchanged hint is not sent again. Clearing a hint is a change and is passed on.
  if (hint_us == time_hint_us_) return;
  time_hint_us_ = hint_us;
  if (renderer_) renderer_->SetTimeHint(hint_us);
}

void MediaPipelineCore::SetCoreRendererFlagA(bool flag) {
  if (flag == renderer_flag_a_) return;
  renderer_flag_a_ = flag;
  if (renderer_) renderer_->SetRendererFlagA(flag);
}

void MediaPipelineCore::SelectCoreVideoTrack(std::optional<std::string> track_id, base::OnceClosure done) {
  if (state_ == PipelineState::kCreated || state_ == PipelineState::kStopping ||
      state_ == PipelineState::kStopped || !demuxer_) {
    std::move(done).Run();
    return;
  }
  // With no track id the list stays empty, which asks for no video track.
  std::vector<std::string> tracks;
  if (track_id) tracks.push_back(std::move(*track_id));
  int64_t now = state_ == PipelineState::kPlaying && renderer_ ? renderer_->GetMediaTimeUs()
                                                                : demuxer_->GetStartTimeUs();
  // The change comes back here (weakly) before the caller's completion runs.
  demuxer_->ChangeVideoTrack(
      tracks, now,
      base::BindOnce([](base::WeakReference<MediaPipelineCore> core,
                        base::OnceClosure finished) {
        if (core) std::move(finished).Run();
      }, weak_factory_.GetWeakReference(), std::move(done)));
}

// The saved time wins over the renderer, so a resume to 3000000 reads 3000000 while its new
// renderer is being prepared. With neither, the time is 0. The lock also keeps the renderer from
// being removed during the call.
int64_t MediaPipelineCore::ReadCurrentMediaTimeUs() const {
  std::lock_guard<std::mutex> lock(lock_);
  if (suspend_timestamp_us_) return *suspend_timestamp_us_;
  return renderer_ ? renderer_->GetMediaTimeUs() : 0;
}

// Reads and clears in one step: of two calls with no new ranges between them, the second returns
// false.
bool MediaPipelineCore::TakeLoadingProgress() {
  std::lock_guard<std::mutex> lock(lock_);
  return std::exchange(loading_progress_, false);
}

PlaybackStatistics MediaPipelineCore::CopyPlaybackStatistics() const {
  std::lock_guard<std::mutex> lock(lock_);
  return statistics_;
}

std::vector<BufferedRange> MediaPipelineCore::CopyBufferedRanges() const {
  std::lock_guard<std::mutex> lock(lock_);
  return buffered_ranges_;
}

void MediaPipelineCore::StoreBufferedRanges(const std::vector<BufferedRange>& ranges) {
  std::lock_guard<std::mutex> lock(lock_);
  // Each report counts as progress, even when the ranges are the same as before.
  loading_progress_ = true;
  if (&ranges != &buffered_ranges_) buffered_ranges_ = ranges;
}

void MediaPipelineCore::ReportDurationChange(int64_t duration_us) {
  AddDurationChangedEvent(media_log_, duration_us);
  PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnDurationChange, duration_us);
}

void MediaPipelineCore::OnDemuxerError(MediaStatus status) {
  CHECK(media_task_runner_->BelongsToCurrentThread());
  OnPipelineError(std::move(status));
}

// Counters and memory figures in the delta are added up, so 30 and then 25 decoded frames give 55.
// Decode paths and averages replace the stored value instead.
void MediaPipelineCore::UpdatePlaybackStatistics(const PlaybackStatistics& delta) {
  std::lock_guard<std::mutex> lock(lock_);
  statistics_.audio_bytes_decoded += delta.audio_bytes_decoded;
  statistics_.video_bytes_decoded += delta.video_bytes_decoded;
  statistics_.video_frames_decoded += delta.video_frames_decoded;
  statistics_.video_frames_dropped += delta.video_frames_dropped;
  statistics_.video_frames_decoded_power_efficient += delta.video_frames_decoded_power_efficient;
  statistics_.audio_memory_usage += delta.audio_memory_usage;
  statistics_.video_memory_usage += delta.video_memory_usage;
  // Posted only on a real change, so the client is not told again with every statistics update.
  if (DecodePathChanged(delta.audio_decode_path, statistics_.audio_decode_path)) {
    statistics_.audio_decode_path = delta.audio_decode_path;
    PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnAudioDecodePathChange,
                   delta.audio_decode_path);
  }
  if (DecodePathChanged(delta.video_decode_path, statistics_.video_decode_path)) {
    statistics_.video_decode_path = delta.video_decode_path;
    PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnVideoDecodePathChange,
                   delta.video_decode_path);
  }
  // kNoTimeUs marks an average the update does not carry; the stored one then stays.
  if (delta.video_frame_duration_average_us != kNoTimeUs) {
    statistics_.video_frame_duration_average_us = delta.video_frame_duration_average_us;
  }
  if (delta.video_keyframe_distance_average_us != kNoTimeUs &&
      delta.video_keyframe_distance_average_us != statistics_.video_keyframe_distance_average_us) {
    statistics_.video_keyframe_distance_average_us = delta.video_keyframe_distance_average_us;
    PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnVideoKeyframeDistanceAverageChange,
                   delta.video_keyframe_distance_average_us);
  }
}

// Like the notifications below, it goes on unchanged, leaving state_ as it is.
void MediaPipelineCore::OnBufferingStateChange(int32_t state, int32_t reason) {
  PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnBufferingStateChange, state, reason);
}

void MediaPipelineCore::OnVideoNaturalSizeChange(const MediaSize& size) {
  PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnVideoNaturalSizeChange, size);
}

void MediaPipelineCore::OnVideoOpacityChange(bool opaque) {
  PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnVideoOpacityChange, opaque);
}

void MediaPipelineCore::OnVideoFrameRateChange(std::optional<int32_t> frames_per_second) {
  PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnVideoFrameRateChange, frames_per_second);
}

void MediaPipelineCore::OnWaiting(int32_t reason) {
  PostToFrontEnd(base::SourceLocation::Current(), &MediaPipeline::OnWaiting, reason);
}

void MediaPipelineCore::OnError(MediaStatus status) {
  CHECK(media_task_runner_->BelongsToCurrentThread());
  OnPipelineError(std::move(status));
}

// The state stays kPlaying at the end, so a seek back is still accepted.
void MediaPipelineCore::OnEnded() { AddPipelineEndedEvent(media_log_); }

}  // namespace media
