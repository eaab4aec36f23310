/*
 * Drives an audio and a video renderer as one, on a shared clock: the audio playout clock when
 * there is audio, otherwise a wall clock. Initialization goes through audio, then video, and ends
 * in the flushed state. StartPlayingFrom sets the time and starts the renderers, but the clock
 * ticks only once each has reported enough data. Reports come in through one adapter per stream,
 * which sends buffering, end and error to the renderer and passes other events to the client.
 * Flushing runs audio first, then video, and returns to the flushed state, ready for another
 * start.
 */
#include "media/renderers/media_renderer.h"

#include <string>

#include "base/logging.h"
#include "media/base/media_trace.h"
#include "media/renderers/buffering_state.h"

namespace media {
namespace {

// The audio renderer's playout clock as the renderers' time source.
class AudioRendererTimeSource : public RendererTimeSource {
 public:
  explicit AudioRendererTimeSource(AudioRenderer* renderer) : renderer_(renderer) {}
  void StartTicking() override { renderer_->StartAudioClock(); }
  void StopTicking() override { renderer_->StopAudioClock(); }
  void SetPlaybackRate(double rate) override { renderer_->SetAudioPlaybackRate(rate); }
  void SetMediaTime(int64_t time_us) override { renderer_->SetAudioMediaTime(MediaTime::Microseconds(time_us)); }
  int64_t CurrentMediaTime() override { return renderer_->CurrentAudioMediaTime().InMicroseconds(); }
  // Converts the microsecond values to the audio renderer's time types and its ticks back again.
  // The output is rebuilt from what the renderer returns, so its length is the renderer's choice,
  // also for an empty request.
  bool GetWallClockTimes(const std::vector<int64_t>& media_us, std::vector<int64_t>* wall_us) override {
    std::vector<MediaTime> times;
    times.reserve(media_us.size());
    for (int64_t t : media_us) times.push_back(MediaTime::Microseconds(t));
    std::vector<base::TimeTicks> ticks;
    const bool moving = renderer_->AudioMediaToWallClock(times, &ticks);
    wall_us->clear();
    for (base::TimeTicks t : ticks) wall_us->push_back(t.ToInternalValue());
    return moving;
  }

 private:
  AudioRenderer* renderer_;
};

// The monotonic clock at the playback rate, for media without audio.
class WallClockRendererTimeSource : public RendererTimeSource {
 public:
  explicit WallClockRendererTimeSource(WallClockTimeSource::Clock clock) : source_(std::move(clock)) {}
  void StartTicking() override { source_.StartTicking(); }
  void StopTicking() override { source_.StopTicking(); }
  void SetPlaybackRate(double rate) override { source_.SetPlaybackRate(rate); }
  void SetMediaTime(int64_t time_us) override { source_.SetMediaTime(time_us); }
  int64_t CurrentMediaTime() override { return source_.CurrentMediaTime(); }
  bool GetWallClockTimes(const std::vector<int64_t>& media_us, std::vector<int64_t>* wall_us) override {
    wall_us->clear();
    // The source answers an empty list with its reference instant; the renderers ask for the
    // wall-clock time of the media time now.
    if (media_us.empty()) return source_.GetWallClockTimes({source_.CurrentMediaTime()}, wall_us);
    return source_.GetWallClockTimes(media_us, wall_us);
  }

 private:
  WallClockTimeSource source_;
};

// Callers that build an argument text check the category first themselves, so that formatting
// costs nothing while tracing is off; the check here covers the plain calls.
void Trace(std::string_view name, std::string_view arg_name = {}, std::string_view arg_value = {}) {
  if (!IsMediaTraceCategoryOn()) return;
  EmitMediaTraceEvent({MediaTracePhase::kComplete, name, 0, arg_name, arg_value});
}

std::string_view StreamTypeText(StreamType type) {
  switch (type) {
    case StreamType::kAudio: return "audio";
    case StreamType::kVideo: return "video";
    default: return "unknown";
  }
}

}  // namespace

void SubRendererReportAdapter::UpdatePlaybackStatistics(const PlaybackStatistics& delta) {
  if (renderer_->client()) renderer_->client()->UpdatePlaybackStatistics(delta);
}
// Buffering goes through the renderer with the stream's type instead of straight to the client:
// one stream's state says nothing until it is combined with the other's.
void SubRendererReportAdapter::OnBufferingStateChange(int32_t state, int32_t reason) {
  renderer_->OnMediaRendererBufferingChange(type_, state, reason);
}
void SubRendererReportAdapter::OnVideoNaturalSizeChange(const MediaSize& size) {
  if (renderer_->client()) renderer_->client()->OnVideoNaturalSizeChange(size);
}
void SubRendererReportAdapter::OnVideoOpacityChange(bool opaque) {
  if (renderer_->client()) renderer_->client()->OnVideoOpacityChange(opaque);
}
void SubRendererReportAdapter::OnVideoFrameRateChange(std::optional<int32_t> frames_per_second) {
  if (renderer_->client()) renderer_->client()->OnVideoFrameRateChange(frames_per_second);
}
void SubRendererReportAdapter::OnWaiting(int32_t reason) {
  if (renderer_->client()) renderer_->client()->OnWaiting(reason);
}
void SubRendererReportAdapter::OnError(MediaStatus status) { renderer_->OnMediaRendererError(std::move(status)); }
void SubRendererReportAdapter::OnEnded() { renderer_->OnSubRendererEnded(type_); }
void SubRendererReportAdapter::OnAudioConfigChange(const AudioStreamConfig&) {}
void SubRendererReportAdapter::OnVideoConfigChange(const VideoStreamConfig&) {}
bool SubRendererReportAdapter::IsVideoStreamAvailable() {
  // The resource is searched at each call, so the answer follows the streams present now; without
  // a resource it is false.
  return resource_ && FindStreamByType(*resource_, StreamType::kVideo) != nullptr;
}

StandardMediaRenderer::StandardMediaRenderer(std::shared_ptr<base::SequencedTaskRunner> task_runner,
                                             std::unique_ptr<AudioRenderer> audio_renderer,
                                             std::unique_ptr<VideoRenderer> video_renderer,
                                             WallClockTimeSource::Clock wall_clock)
    : task_runner_(std::move(task_runner)),
      audio_renderer_(std::move(audio_renderer)),
      video_renderer_(std::move(video_renderer)),
      wall_clock_(std::move(wall_clock)),
      video_underflow_threshold_us_(base::ClampedFeatureParamMs(
          kMediaRendererUnderflow, kVideoUnderflowThresholdParam, kMinVideoUnderflowThresholdUs,
          kDefaultVideoUnderflowThresholdUs, kMaxVideoUnderflowThresholdUs)) {}

StandardMediaRenderer::~StandardMediaRenderer() {
  // Initialization and flush steps still queued on the task runner are bound weakly and become
  // no-ops from here.
  weak_factory_.InvalidateWeakReferences();
  deferred_underflow_.Cancel();
  {
    std::lock_guard<std::mutex> hold(restarting_lock_);
    // Cleared under the lock that guards the readers: while the video renderer is being torn down
    // it may still ask for wall-clock times, and then gets zeros and false instead of a dying
    // clock.
    time_source_ = nullptr;
  }
  // The sub-renderers go before the adapters and the clock they use.
  video_renderer_.reset();
  // The audio time source holds a plain pointer to the audio renderer, so it has to go first.
  audio_time_source_.reset();
  audio_renderer_.reset();
}

void StandardMediaRenderer::set_pending_track_change_for_testing(StreamType type, bool pending,
                                                                 int64_t restarting_time_us) {
  if (type == StreamType::kAudio) {
    // The audio pair is written under the lock because GetMediaTimeUs reads both values together;
    // the video flag is not part of that answer.
    std::lock_guard<std::mutex> hold(restarting_lock_);
    pending_audio_track_change_ = pending;
    restarting_audio_time_us_ = restarting_time_us;
  } else {
    pending_video_track_change_ = pending;
  }
}

void StandardMediaRenderer::Initialize(MediaDemuxer* demuxer, MediaRendererClient* client, StatusCallback done) {
  if (IsMediaTraceCategoryOn()) {
    EmitMediaTraceEvent({MediaTracePhase::kNestableAsyncBegin, "MediaRenderer::Initialize",
                         reinterpret_cast<uintptr_t>(this), {}, {}});
  }
  client_ = client;
  media_resource_ = demuxer;
  init_callback_ = std::move(done);
  // An encrypted stream without a decryption context stops initialization here, with the callback
  // kept. AttachDecryptionModuleContext picks it up again; until then the client has only heard
  // OnWaiting.
  if (HasEncryptedStream() && !cdm_context_) {
    state_ = MediaRendererState::kInitializingWaitingForCdm;
    client_->OnWaiting(0);
    return;
  }
  state_ = MediaRendererState::kInitializing;
  InitializeAudioRenderer();
}

void StandardMediaRenderer::AttachDecryptionModuleContext(DecryptionModuleContext* context,
                                                          base::BoundCallback<void(bool)> done) {
  // A context can be set once: a second one, or a null one, is answered with false and changes
  // nothing.
  if (cdm_context_ || !context) {
    std::move(done).Run(false);
    return;
  }
  cdm_context_ = context;
  if (state_ == MediaRendererState::kInitializingWaitingForCdm) {
    state_ = MediaRendererState::kInitializing;
    InitializeAudioRenderer();
  }
  // True means that the context was accepted, not that the renderers are ready; their result comes
  // through the initialization callback.
  std::move(done).Run(true);
}

bool StandardMediaRenderer::HasEncryptedStream() const {
  for (DemuxedStream* stream : media_resource_->GetDemuxedStreams()) {
    if (!stream) continue;
    if (stream->GetStreamType() == StreamType::kAudio && stream->GetAudioStreamConfig().is_encrypted()) return true;
    if (stream->GetStreamType() == StreamType::kVideo && stream->GetVideoStreamConfig().is_encrypted()) return true;
  }
  return false;
}

void StandardMediaRenderer::InitializeAudioRenderer() {
  // With no audio stream or no audio renderer the step counts as done with an OK status. It is
  // posted, not called, so the initialization callback never runs inside Initialize. Dropping the
  // renderer matters too: later code takes a null audio_renderer_ to mean that there is no audio
  // to wait for.
  current_audio_stream_ = FindStreamByType(*media_resource_, StreamType::kAudio);
  if (!current_audio_stream_ || !audio_renderer_) {
    audio_renderer_.reset();
    task_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(&StandardMediaRenderer::OnAudioRendererInitialized,
                                          weak_factory_.GetWeakReference(), MediaStatus()));
    return;
  }
  audio_client_adapter_ = std::make_unique<SubRendererReportAdapter>(StreamType::kAudio, this, media_resource_);
  audio_renderer_->StartAudioRendererInit(
      current_audio_stream_, cdm_context_, audio_client_adapter_.get(),
      base::BindPostTaskToRunner(task_runner_, base::BindOnce(&StandardMediaRenderer::OnAudioRendererInitialized,
                                                             weak_factory_.GetWeakReference())));
}

void StandardMediaRenderer::OnAudioRendererInitialized(MediaStatus status) {
  // An error reported during initialization has already moved the state on and answered the
  // callback, so this late result only drops the renderer.
  if (state_ != MediaRendererState::kInitializing) {
    audio_renderer_.reset();
    return;
  }
  if (status.code() != 0) {
    FinishMediaRendererInit(std::move(status));
    return;
  }
  InitializeVideoRenderer();
}

void StandardMediaRenderer::InitializeVideoRenderer() {
  current_video_stream_ = FindStreamByType(*media_resource_, StreamType::kVideo);
  if (!current_video_stream_ || !video_renderer_) {
    video_renderer_.reset();
    if (audio_renderer_) {
      task_runner_->PostTask(base::SourceLocation::Current(),
                             base::BindOnce(&StandardMediaRenderer::OnVideoRendererInitialized,
                                            weak_factory_.GetWeakReference(), MediaStatus()));
    } else {
      // Neither stream can be rendered, so initialization fails with code 8. A direct call is
      // enough here, since this step itself runs from a posted task.
      FinishMediaRendererInit(MakePipelineStatus(8));
    }
    return;
  }
  video_client_adapter_ = std::make_unique<SubRendererReportAdapter>(StreamType::kVideo, this, media_resource_);
  video_renderer_->StartVideoRendererInit(
      current_video_stream_, cdm_context_, video_client_adapter_.get(),
      // The video renderer goes before this object, so the conversion may hold it plainly.
      base::BindRepeating(&StandardMediaRenderer::GetMediaRendererWallClockTimes, this),
      base::BindPostTaskToRunner(task_runner_, base::BindOnce(&StandardMediaRenderer::OnVideoRendererInitialized,
                                                             weak_factory_.GetWeakReference())));
}

void StandardMediaRenderer::OnVideoRendererInitialized(MediaStatus status) {
  if (state_ != MediaRendererState::kInitializing) {
    audio_renderer_.reset();
    video_renderer_.reset();
    return;
  }
  if (status.code() != 0) {
    FinishMediaRendererInit(std::move(status));
    return;
  }
  {
    std::lock_guard<std::mutex> hold(restarting_lock_);
    if (audio_renderer_) {
      // Audio, when present, is the master clock and video follows it. Without audio a wall clock
      // is created once and kept. The choice is made before the state becomes kFlushed, which is
      // why StartPlayingFrom and SetPlaybackRate may use time_source_ without a null check.
      if (!audio_time_source_) audio_time_source_ = std::make_unique<AudioRendererTimeSource>(audio_renderer_.get());
      time_source_ = audio_time_source_.get();
    } else if (!time_source_) {
      wall_clock_source_ = std::make_unique<WallClockRendererTimeSource>(wall_clock_);
      time_source_ = wall_clock_source_.get();
    }
  }
  // Set before the callback runs, so that the callback may call StartPlayingFrom at once; in any
  // other state that call would be ignored.
  state_ = MediaRendererState::kFlushed;
  FinishMediaRendererInit(MediaStatus());
}

void StandardMediaRenderer::FinishMediaRendererInit(MediaStatus status) {
  if (IsMediaTraceCategoryOn()) {
    const std::string text = MediaStatusToString(status);
    EmitMediaTraceEvent({MediaTracePhase::kNestableAsyncEnd, "MediaRenderer::Initialize",
                         reinterpret_cast<uintptr_t>(this), "status", text});
  }
  // The member is emptied before the call. OnMediaRendererError tests it to decide whether an
  // error still belongs to initialization, so errors after this point go to the client.
  StatusCallback done = std::move(init_callback_);
  if (done) std::move(done).Run(std::move(status));
}

void StandardMediaRenderer::StartPlayingFrom(int64_t time_us) {
  if (IsMediaTraceCategoryOn()) Trace("MediaRenderer::StartPlayingFrom", "time_us", std::to_string(time_us));
  if (state_ != MediaRendererState::kFlushed) return;
  time_source_->SetMediaTime(time_us);
  // The state changes before the renderers start, because a buffering report counts towards the
  // waiting check only while playing. The clock is not started here: both buffering states are
  // still 0, and the change to enough data starts it.
  state_ = MediaRendererState::kPlaying;
  if (audio_renderer_) {
    audio_playing_ = true;
    audio_renderer_->BeginAudioPlayback();
  }
  if (video_renderer_) {
    video_playing_ = true;
    video_renderer_->StartVideoPlayingFrom(time_us);
  }
}

void StandardMediaRenderer::Flush(base::OnceClosure done) {
  Trace("MediaRenderer::Flush");
  if (state_ == MediaRendererState::kFlushed || state_ == MediaRendererState::kError) {
    // Nothing plays: there is nothing to drop.
    std::move(done).Run();
    return;
  }
  CHECK(state_ == MediaRendererState::kPlaying) << "a flush follows playback";
  flush_callback_ = std::move(done);
  // Once flushing, WaitingForEnoughData answers false, so buffering reports that still arrive
  // neither start nor pause the clock, and end reports are ignored. A second flush before this one
  // finishes would hit the CHECK above.
  state_ = MediaRendererState::kFlushing;
  if (time_ticking_) PauseMediaRendererPlayback();
  // A video underflow still waiting for its delay belongs to the playback being dropped and must
  // not fire into the next one.
  deferred_underflow_.Cancel();
  deferred_underflow_pending_ = false;
  if (audio_renderer_ && audio_renderer_->state() == AudioRendererState::kPlaying) {
    audio_renderer_->FlushAudioRenderer(
        base::BindOnce(&StandardMediaRenderer::FlushVideoStage, weak_factory_.GetWeakReference()));
    return;
  }
  FlushVideoStage();
}

void StandardMediaRenderer::FlushVideoStage() {
  // A video renderer that is not playing has nothing to flush and would leave the chain waiting,
  // so the flush then finishes directly.
  if (video_renderer_ && video_renderer_->state() == VideoRendererState::kPlaying) {
    video_renderer_->FlushVideoRenderer(
        base::BindOnce(&StandardMediaRenderer::FinishMediaRendererFlush, weak_factory_.GetWeakReference()));
    return;
  }
  FinishMediaRendererFlush();
}

void StandardMediaRenderer::FinishMediaRendererFlush() {
  // Zeroed buffering states make the next playback wait for fresh data from each renderer, and
  // cleared end flags let it report its end again.
  audio_buffering_state_ = 0;
  video_buffering_state_ = 0;
  audio_ended_ = false;
  video_ended_ = false;
  audio_playing_ = false;
  video_playing_ = false;
  state_ = MediaRendererState::kFlushed;
  if (flush_callback_) std::move(flush_callback_).Run();
}

void StandardMediaRenderer::SetPlaybackRate(double rate) {
  if (IsMediaTraceCategoryOn()) Trace("MediaRenderer::SetPlaybackRate", "rate", std::to_string(rate));
  if (state_ != MediaRendererState::kFlushed && state_ != MediaRendererState::kPlaying) return;
  time_source_->SetPlaybackRate(rate);
  const double old_rate = playback_rate_;
  playback_rate_ = rate;
  // While the clock stands still the video renderer is told nothing; StartMediaRendererPlayback
  // reads the stored rate when it starts. While it ticks, only changes between zero and a positive
  // rate matter: 1 to 2 sends no call, 1 to 0 sends OnVideoTimeStopped.
  if (!time_ticking_ || !video_renderer_) return;
  if (old_rate == 0 && rate > 0) {
    video_playing_ = true;
    video_renderer_->OnVideoTimeProgressing();
  } else if (old_rate > 0 && rate == 0) {
    video_playing_ = false;
    video_renderer_->OnVideoTimeStopped();
  }
}

// The audio renderer takes a MediaTime and the video renderer plain microseconds; an empty hint is
// passed to both as empty.
void StandardMediaRenderer::SetTimeHint(std::optional<int64_t> hint_us) {
  if (audio_renderer_) {
    audio_renderer_->SetAudioLatencyHint(hint_us ? std::optional<MediaTime>(MediaTime::Microseconds(*hint_us))
                                                 : std::nullopt);
  }
  if (video_renderer_) video_renderer_->SetVideoLatencyHint(hint_us);
}

void StandardMediaRenderer::SetRendererFlagA(bool flag) {
  if (audio_renderer_) audio_renderer_->SetAudioPreservesPitch(flag);
}

void StandardMediaRenderer::SetRendererFlagB(bool) {}

void StandardMediaRenderer::SetVolume(float volume) {
  if (audio_renderer_) audio_renderer_->SetAudioVolume(volume);
}

int64_t StandardMediaRenderer::GetMediaTimeUs() const {
  RendererTimeSource* source;
  {
    // The lock covers only the choice of the answer, and the clock is asked after it is released.
    // During an audio track change the stored restart time stands in for the clock.
    std::lock_guard<std::mutex> hold(restarting_lock_);
    if (pending_audio_track_change_) return restarting_audio_time_us_;
    source = time_source_;
  }
  return source ? source->CurrentMediaTime() : 0;
}

bool StandardMediaRenderer::GetMediaRendererWallClockTimes(const std::vector<int64_t>& timestamps_us,
                                                           std::vector<int64_t>* times_us) {
  times_us->clear();
  // Clockless playback does not map times: an empty request gets the present instant, and
  // otherwise the timestamps come back unchanged, so 40000 is answered with 40000.
  if (clockless_playback_) {
    if (timestamps_us.empty()) {
      times_us->push_back(wall_clock_ ? wall_clock_() : base::TimeTicks::Now().ToInternalValue());
    } else {
      times_us->assign(timestamps_us.begin(), timestamps_us.end());
    }
    return true;
  }
  RendererTimeSource* source;
  {
    std::lock_guard<std::mutex> hold(restarting_lock_);
    source = time_source_;
  }
  if (!source) {
    // Without a clock the caller still gets as many entries as it would expect, one for an empty
    // request, but all zero; false tells it not to use them as moving time.
    times_us->assign(timestamps_us.empty() ? 1 : timestamps_us.size(), 0);
    return false;
  }
  return source->GetWallClockTimes(timestamps_us, times_us);
}

void StandardMediaRenderer::OnMediaRendererError(MediaStatus status) {
  if (IsMediaTraceCategoryOn()) Trace("MediaRenderer::OnError", "status", MediaStatusToString(status));
  // Only the first error is passed on. During initialization it goes to the initialization
  // callback, afterwards to the client's OnError, so the client hears of it by one way only.
  if (state_ == MediaRendererState::kError) return;
  state_ = MediaRendererState::kError;
  if (init_callback_) {
    FinishMediaRendererInit(std::move(status));
    return;
  }
  if (client_) client_->OnError(std::move(status));
}

bool StandardMediaRenderer::WaitingForEnoughData() const {
  if (state_ != MediaRendererState::kPlaying) return false;
  // State 1 means enough data and anything else means waiting. With audio at 1 and video at 0
  // playback waits; without a video renderer audio at 1 is enough.
  return (audio_renderer_ && audio_buffering_state_ != 1) || (video_renderer_ && video_buffering_state_ != 1);
}

bool StandardMediaRenderer::PlaybackHasEnded() const {
  // A renderer that is absent counts as ended, so media with sound only ends with its audio.
  return (!audio_renderer_ || audio_ended_) && (!video_renderer_ || video_ended_);
}

void StandardMediaRenderer::OnMediaRendererBufferingChange(StreamType type, int32_t state, int32_t reason) {
  if (IsMediaTraceCategoryOn()) {
    const std::string text = BufferingStateText(state, reason);
    EmitMediaTraceEvent({MediaTracePhase::kComplete, "MediaRenderer::OnBufferingStateChange", 0, "type",
                         StreamTypeText(type), "state", text});
  }
  // Taken before any buffering state is changed below; the comparison with the later value is what
  // triggers a pause or a start.
  const bool was_waiting = WaitingForEnoughData();

  // During a track change the stream is expected to run dry. The state is recorded, but the clock
  // keeps going and the client hears nothing.
  if (state == 0 && ((type == StreamType::kAudio && pending_audio_track_change_) ||
                     (type == StreamType::kVideo && pending_video_track_change_))) {
    (type == StreamType::kAudio ? audio_buffering_state_ : video_buffering_state_) = 0;
    return;
  }

  if (audio_renderer_ && type == StreamType::kVideo) {
    if (state_ == MediaRendererState::kPlaying) {
      // Video running dry while audio still plays is held back for the threshold time, with
      // video_buffering_state_ left at 1. If video reports 1 again in time, the task is cancelled
      // and nobody notices. Otherwise the task calls this method again, and as the pending flag is
      // then set, the underflow is carried through.
      if (video_buffering_state_ == 1 && audio_buffering_state_ == 1 && state == 0 &&
          !deferred_underflow_pending_) {
        deferred_underflow_.Reset(base::BindRepeating(&StandardMediaRenderer::OnMediaRendererBufferingChange,
                                                      weak_factory_.GetWeakReference(), StreamType::kVideo, 0,
                                                      reason));
        deferred_underflow_pending_ = true;
        task_runner_->PostDelayedTask(base::SourceLocation::Current(), base::BindOnce(deferred_underflow_.callback()),
                                      base::Microseconds(video_underflow_threshold_us_));
        return;
      }
      deferred_underflow_.Cancel();
      deferred_underflow_pending_ = false;
    }
  } else if (state == 0 && deferred_underflow_pending_ && type == StreamType::kAudio) {
    // Audio has run dry as well, so waiting out the video delay is pointless. The held-back video
    // underflow is recorded now, and playback resumes only when both streams have enough data.
    deferred_underflow_.Cancel();
    deferred_underflow_pending_ = false;
    video_buffering_state_ = 0;
  }

  (type == StreamType::kAudio ? audio_buffering_state_ : video_buffering_state_) = state;

  // With underflow handling disabled the new state is still stored, but a ticking clock is not
  // stopped. The first start is not affected, since the clock does not tick yet.
  if (state_ == MediaRendererState::kPlaying && underflow_disabled_ && time_ticking_) return;

  const bool waiting = WaitingForEnoughData();
  if (!was_waiting && waiting) {
    PauseMediaRendererPlayback();
    if (client_) client_->OnBufferingStateChange(0, reason);
    return;
  }
  if (was_waiting && !waiting) {
    // Starting the clock now could collide with the renderer being restarted for the new track, so
    // the start is left out while a change is pending.
    if (pending_audio_track_change_ || pending_video_track_change_) return;
    StartMediaRendererPlayback();
    if (client_) client_->OnBufferingStateChange(1, reason);
  }
}

void StandardMediaRenderer::StartMediaRendererPlayback() {
  Trace("MediaRenderer::StartPlayback");
  if (!time_ticking_) {
    time_ticking_ = true;
    audio_playing_ = true;
    time_source_->StartTicking();
  }
  // At rate 0 the clock is started but media time does not advance, so the video renderer is not
  // told that it does; SetPlaybackRate does that when the rate becomes positive.
  if (playback_rate_ > 0 && video_renderer_) {
    video_playing_ = true;
    video_renderer_->OnVideoTimeProgressing();
  }
}

void StandardMediaRenderer::PauseMediaRendererPlayback() {
  Trace("MediaRenderer::PausePlayback");
  if (time_ticking_) {
    time_ticking_ = false;
    audio_playing_ = false;
    time_source_->StopTicking();
  }
  // Checked apart from time_ticking_, because video_playing_ is also set by StartPlayingFrom and
  // by rate changes. Clearing it keeps a second pause from stopping video twice.
  if (video_playing_ && video_renderer_) {
    video_playing_ = false;
    video_renderer_->OnVideoTimeStopped();
  }
}

void StandardMediaRenderer::OnSubRendererEnded(StreamType type) {
  if (IsMediaTraceCategoryOn()) Trace("MediaRenderer::OnRendererEnded", "type", StreamTypeText(type));
  // Ends reported during a flush, after an error or after the end was already announced are
  // dropped, so OnEnded reaches the client once per playback.
  if (state_ != MediaRendererState::kPlaying || PlaybackHasEnded()) return;
  if (type == StreamType::kAudio) {
    audio_ended_ = true;
  } else {
    video_ended_ = true;
    // Video is stopped as soon as its own stream ends, even if longer audio keeps the clock
    // running. Video ending at 10 s with audio until 12 s stops video at 10 s, while the client
    // hears OnEnded only after the audio.
    video_renderer_->OnVideoTimeStopped();
  }
  if (!PlaybackHasEnded()) return;
  if (time_ticking_) PauseMediaRendererPlayback();
  if (client_) client_->OnEnded();
}

}  // namespace media
