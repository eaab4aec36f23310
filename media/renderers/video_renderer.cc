/*
 * Pulls decoded frames one read at a time from a decoding stream into a frame selector, and hands
 * the display sink one frame for each interval it asks for. Initialisation leaves the renderer
 * flushed, StartVideoPlayingFrom begins the reads, and a flush returns it to the flushed state so
 * that it can start again. Each arriving frame drives the rest: late frames are removed, a still
 * may be painted before the sink runs, the buffering state may rise, and the next read is issued.
 * Rendering takes frames out and posts a task that tries to read more. The sink and the task
 * runner meet in state guarded by lock_, so several client notices are posted instead of made in
 * place.
 */
#include "media/renderers/video_renderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "base/logging.h"
#include "media/base/media_time.h"
#include "media/base/media_trace.h"
#include "media/frames/video_pixel_format.h"

namespace media {
namespace {

// Equality over every property listed here decides whether the client hears of a configuration
// change. A property left out of the comparison would change without any notice.
bool VideoConfigsMatch(const VideoStreamConfig& a, const VideoStreamConfig& b) {
  return a.codec() == b.codec() && a.profile() == b.profile() && a.level() == b.level() &&
         a.alpha_mode() == b.alpha_mode() && a.transformation() == b.transformation() &&
         a.coded_size() == b.coded_size() && a.visible_rect() == b.visible_rect() &&
         a.natural_size() == b.natural_size() && a.aspect_ratio() == b.aspect_ratio() &&
         a.extra_data() == b.extra_data() && a.encryption_scheme() == b.encryption_scheme() &&
         a.color() == b.color() && a.hdr_metadata() == b.hdr_metadata();
}

// Puts tick clock readings on the same microsecond scale as the selector's wall-clock times, so
// the two can be compared and subtracted.
int64_t MicrosecondsOf(base::TimeTicks ticks) { return ticks.ToInternalValue(); }

}  // namespace

VideoRenderer::VideoRenderer(std::shared_ptr<base::SequencedTaskRunner> task_runner, VideoDisplaySink* sink,
                             CreateDecodersCallback create_decoders, bool drop_frames, MediaEventLog* media_log,
                             int32_t player_id, const RendererTickClock* tick_clock)
    : task_runner_(std::move(task_runner)),
      sink_(sink),
      media_log_(media_log),
      player_id_(player_id),
      create_decoders_(std::move(create_decoders)),
      drop_frames_(drop_frames),
      tick_clock_(tick_clock) {
  // The parameter is clamped to its permitted range, so the cast to unsigned sees no out-of-range
  // value. Both limits start equal; underflow, a latency hint or low delay moves them apart later.
  initial_buffering_size_ = static_cast<uint64_t>(
      base::ClampedFeatureParamInt(kVideoRendererBuffering, kVideoInitialBufferingParam, kMinInitialBufferingFrames,
                                   kDefaultInitialBufferingFrames, kMaxInitialBufferingFrames));
  minimum_buffered_frames_ = initial_buffering_size_;
  maximum_buffered_frames_ = initial_buffering_size_;
}

// Owners still waiting for initialisation or a flush get their answer here, before anything is
// torn down. The sink is stopped next, so that it no longer asks this object for frames while the
// members go away.
VideoRenderer::~VideoRenderer() {
  if (init_callback_) FinishVideoRendererInit(MakePipelineStatus(5));
  if (flush_callback_) std::move(flush_callback_).Run();
  if (sink_started_) {
    sink_->StopVideoSink();
    if (selector_) selector_->clear_was_time_moving();
    sink_started_ = false;
    was_background_rendering_ = false;
  }
  cancel_on_flush_factory_.InvalidateWeakReferences();
  weak_factory_.InvalidateWeakReferences();
  delayed_first_frame_paint_.Cancel();
  // The stream answers a waiting read as a posted task, which the weak references then drop.
  decoding_stream_.reset();
}

VideoRendererState VideoRenderer::state() {
  std::lock_guard<std::mutex> hold(lock_);
  return state_;
}
RendererBufferingState VideoRenderer::buffering_state() {
  std::lock_guard<std::mutex> hold(lock_);
  return buffering_state_;
}
uint64_t VideoRenderer::minimum_buffered_frames() {
  std::lock_guard<std::mutex> hold(lock_);
  return minimum_buffered_frames_;
}
uint64_t VideoRenderer::maximum_buffered_frames() {
  std::lock_guard<std::mutex> hold(lock_);
  return maximum_buffered_frames_;
}
bool VideoRenderer::low_delay() {
  std::lock_guard<std::mutex> hold(lock_);
  return low_delay_;
}
bool VideoRenderer::sink_started() { return sink_started_; }
// Counts everything in the queue, including late frames that will not be shown.
// effective_frame_count() leaves those out, and buffering decisions mostly rest on that smaller
// number.
size_t VideoRenderer::frames_queued() {
  std::lock_guard<std::mutex> hold(lock_);
  return selector_ ? selector_->frames_queued() : 0;
}
uint64_t VideoRenderer::effective_frame_count() {
  std::lock_guard<std::mutex> hold(lock_);
  return selector_ ? selector_->effective_frame_count() : 0;
}
bool VideoRenderer::received_end_of_stream() {
  std::lock_guard<std::mutex> hold(lock_);
  return received_end_of_stream_;
}
bool VideoRenderer::painted_first_frame() {
  std::lock_guard<std::mutex> hold(lock_);
  return painted_first_frame_;
}
bool VideoRenderer::read_pending() {
  std::lock_guard<std::mutex> hold(lock_);
  return pending_read_;
}
PlaybackStatistics VideoRenderer::pending_statistics() {
  std::lock_guard<std::mutex> hold(lock_);
  return statistics_;
}
RenderCadence VideoRenderer::current_cadence() {
  std::lock_guard<std::mutex> hold(lock_);
  return selector_ ? selector_->cadence_estimator().cadence() : RenderCadence();
}
uint64_t VideoRenderer::glitched_renders() {
  std::lock_guard<std::mutex> hold(lock_);
  return glitched_renders_;
}

// Builds the decoding stream and records the callbacks under the lock, then starts the stream
// after releasing it. OnVideoStreamInitialized takes the same non-recursive mutex, so an answer
// given during the call would deadlock if the lock were still held.
void VideoRenderer::StartVideoRendererInit(DemuxedStream* stream, DecryptionModuleContext* context,
                                           RendererReportSink* client, MediaToWallClockCallback wall_clock,
                                           StatusCallback done) {
  EmitMediaTraceEvent({MediaTracePhase::kNestableAsyncBegin, "VideoRenderer::Initialize",
                       reinterpret_cast<uintptr_t>(this), {}, {}});
  {
    std::lock_guard<std::mutex> hold(lock_);
    demuxed_stream_ = stream;
    decoding_stream_ = std::make_unique<VideoDecodingStream>(std::make_unique<VideoDecodingPolicy>(), task_runner_,
                                                             create_decoders_, media_log_);
    decoding_stream_->set_config_change_observer(
        base::BindRepeating(&VideoRenderer::OnVideoConfigChange, weak_factory_.GetWeakReference()));
    decoding_stream_->set_fallback_callback(base::BindRepeating(
        [](base::WeakReference<VideoRenderer> self, MediaStatus status) {
          if (self.get() && self->media_log_) {
            self->media_log_->AddMessage(MediaLogLevel::kInfo,
                                         "Video decoding falls back to the next decoder: " +
                                             MediaStatusToString(status));
          }
        },
        weak_factory_.GetWeakReference()));
    // Low delay needs both the feature and a live source. It lowers only the minimum to 1, so
    // playback can begin with one usable frame while reads still fill up to the unchanged maximum.
    if (base::FeatureList::IsEnabled(kVideoRendererLowDelay)) {
      low_delay_ = stream->GetLiveness() == SourceLiveness::kLive;
      if (low_delay_) {
        if (media_log_) media_log_->AddMessage(MediaLogLevel::kDebug, kLowDelayNotice);
        minimum_buffered_frames_ = 1;
      }
    } else {
      low_delay_ = false;
    }
    // The completion callback is wrapped to post itself to the task runner. This is what allows
    // FinishVideoRendererInit to run it while lock_ is held.
    init_callback_ = base::BindPostTaskToRunner(task_runner_, std::move(done));
    client_ = client;
    wall_clock_ = std::move(wall_clock);
    state_ = VideoRendererState::kInitializing;
    current_config_ = stream->GetVideoStreamConfig();
  }
  decoding_stream_->InitializeDecodingStream(
      stream, base::BindOnce(&VideoRenderer::OnVideoStreamInitialized, weak_factory_.GetWeakReference()), context,
      base::BindRepeating(&VideoRenderer::ForwardVideoStatistics, weak_factory_.GetWeakReference()),
      base::BindRepeating(
          [](base::WeakReference<VideoRenderer> self, int32_t cause) {
            if (self.get() && self->client_) self->client_->OnWaiting(cause);
          },
          weak_factory_.GetWeakReference()));
}

// The selector exists only after a successful start, which is why many methods test it for null.
// On failure the state goes back to uninitialised and no read can begin.
void VideoRenderer::OnVideoStreamInitialized(bool success) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!success) {
    state_ = VideoRendererState::kUninitialized;
    FinishVideoRendererInit(MakePipelineStatus(15));
    return;
  }
  state_ = VideoRendererState::kFlushed;
  selector_ = std::make_unique<VideoFrameSelector>(media_log_, wall_clock_);
  // With dropping off, the selector is told to keep late frames, and RemoveFramesForUnderflow
  // returns early for the same flag. The two must agree, or frames would still vanish through one
  // of the paths.
  if (!drop_frames_) selector_->set_frame_dropping_disabled(true);
  FinishVideoRendererInit(MediaStatus());
}

// Closes the trace span opened in StartVideoRendererInit; the two events are paired by the
// object's address. The callback is moved out as it runs, so a second call fails the CHECK.
void VideoRenderer::FinishVideoRendererInit(MediaStatus status) {
  const std::string text = MediaStatusToString(status);
  EmitMediaTraceEvent({MediaTracePhase::kNestableAsyncEnd, "VideoRenderer::Initialize",
                       reinterpret_cast<uintptr_t>(this), "status", text});
  CHECK(init_callback_) << "initialisation finished twice";
  std::move(init_callback_).Run(std::move(status));
}

// The stream may announce a configuration equal to the current one; that is swallowed here. The
// new value is stored before the client is called, so a repeat is measured against the latest one.
void VideoRenderer::OnVideoConfigChange(const VideoStreamConfig& config) {
  if (VideoConfigsMatch(config, current_config_)) return;
  current_config_ = config;
  if (client_) client_->OnVideoConfigChange(config);
}

void VideoRenderer::ForwardVideoStatistics(const PlaybackStatistics& record) {
  if (client_) client_->UpdatePlaybackStatistics(record);
}

// Requires the flushed state, which follows initialisation or a finished flush. The end-of-stream
// flags are not touched here because the flush has already cleared them. The skip time is handed
// to the stream before the first read, so that read already works with the new start time.
void VideoRenderer::StartVideoPlayingFrom(int64_t time_us) {
  std::lock_guard<std::mutex> hold(lock_);
  CHECK(state_ == VideoRendererState::kFlushed) << "playback starts from the flushed state";
  state_ = VideoRendererState::kPlaying;
  start_time_us_ = time_us;
  painted_first_frame_ = false;
  rendering_started_ = false;
  last_render_time_us_ = 0;
  last_frame_ready_time_us_ = 0;
  decoding_stream_->SetSkipPreparationUntil(MediaTime::Microseconds(time_us));
  AttemptVideoRead();
}

// Issues a read only if none is outstanding, so OnVideoFrameReady handles one result at a time.
// The caller holds lock_. Calling it too often is harmless: each condition that forbids a read
// just returns.
void VideoRenderer::AttemptVideoRead() {
  if (pending_read_ || received_end_of_stream_ || state_ != VideoRendererState::kPlaying || !selector_) return;
  if (selector_->effective_frame_count() >= maximum_buffered_frames_) return;
  // The effective count can stay at 0 while late frames pile up, so the raw queue length needs its
  // own bound. The test is "greater than", so a read still starts with exactly
  // kMaxQueuedVideoFrames queued and the queue can reach one more.
  if (selector_->frames_queued() > kMaxQueuedVideoFrames) return;
  pending_read_ = true;
  // Bound to the flush factory: a result that belongs to the time before a flush finds a dead
  // reference and is dropped.
  decoding_stream_->ReadOutput(
      base::BindOnce(&VideoRenderer::OnVideoFrameReady, cancel_on_flush_factory_.GetWeakReference()));
}

// Marks time as moving even if the sink already runs, since OnVideoFrameReady passes that flag on
// to the end-of-playback check. Only the first call after a stop starts the sink.
void VideoRenderer::OnVideoTimeProgressing() {
  std::unique_lock<std::mutex> lock(lock_);
  time_progressing_ = true;
  if (sink_started_) return;
  sink_started_ = true;
  rendering_started_ = true;
  was_background_rendering_ = false;
  // Released before the sink is called, because a sink that asks for a frame straight away enters
  // RenderVideoForInterval, which locks the same mutex.
  lock.unlock();
  sink_->StartVideoSink(this);
}

// Must be called without lock_. The sink is stopped first and the flags change afterwards, so a
// render call still running sees the state of a started sink.
void VideoRenderer::StopSinkForTimeStop() {
  sink_->StopVideoSink();
  std::lock_guard<std::mutex> hold(lock_);
  if (selector_) selector_->clear_was_time_moving();
  sink_started_ = false;
  was_background_rendering_ = false;
}

// Besides stopping the sink, this adapts the buffer when time stopped because frames ran out. A
// stop in any other buffering state, such as a plain pause with enough data, leaves the queue and
// the limits alone.
void VideoRenderer::OnVideoTimeStopped() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    time_progressing_ = false;
    if (!sink_started_) return;
  }
  StopSinkForTimeStop();
  std::lock_guard<std::mutex> hold(lock_);
  if (buffering_state_ != RendererBufferingState::kHaveNothing) return;
  RemoveFramesForUnderflow();
  // Each underflow raises the limits by one frame, up to twice the initial size: with an initial
  // size of 4, four underflows take them from 4 to 8 and further ones change nothing. The minimum
  // stays put under a latency hint or low delay, as waiting for more frames would undo the short
  // latency asked for.
  const uint64_t limit = 2 * initial_buffering_size_;
  if (!latency_hint_us_ && !low_delay_ && minimum_buffered_frames_ < limit) ++minimum_buffered_frames_;
  if (maximum_buffered_frames_ < limit) ++maximum_buffered_frames_;
}

// Allowed only while playing, and only one at a time. Queue, estimates and flags are cleared at
// once, but the state stays at flushing until the decoding stream reports its reset, so no new
// read can slip in between.
void VideoRenderer::FlushVideoRenderer(base::OnceClosure done) {
  std::lock_guard<std::mutex> hold(lock_);
  CHECK(state_ == VideoRendererState::kPlaying) << "a flush follows playback";
  CHECK(!flush_callback_) << "a flush is already under way";
  flush_callback_ = std::move(done);
  state_ = VideoRendererState::kFlushing;
  if (buffering_state_ != RendererBufferingState::kHaveNothing) TransitionVideoToHaveNothing();
  // Cuts off the outstanding read and a posted end notice. The read's callback will therefore not
  // run to clear pending_read_, so it is cleared by hand; left set, it would block all reads after
  // the flush.
  cancel_on_flush_factory_.InvalidateWeakReferences();
  pending_read_ = false;
  received_end_of_stream_ = false;
  rendered_end_of_stream_ = false;
  painted_first_frame_ = false;
  rendering_started_ = false;
  delayed_first_frame_paint_.Cancel();
  if (selector_) selector_->ResetVideoFrameSelector(VideoFrameSelector::ResetMode::kEverything);
  frame_rate_estimator_.Reset();
  ReportFrameRate();
  decoding_stream_->Reset(base::BindOnce(&VideoRenderer::OnVideoDecodingStreamReset, weak_factory_.GetWeakReference()));
}

// The callback is taken out under the lock but run after it is released, since its owner may call
// StartVideoPlayingFrom directly, which locks again.
void VideoRenderer::OnVideoDecodingStreamReset() {
  base::OnceClosure done;
  {
    std::lock_guard<std::mutex> hold(lock_);
    state_ = VideoRendererState::kFlushed;
    done = std::move(flush_callback_);
  }
  if (done) std::move(done).Run();
}

// Removing the hint restores the starting limits, including the minimum of 1 for low delay, and so
// discards any growth from underflows. A nonzero hint can only be turned into a frame count once
// an average duration is known; until then OnVideoFrameReady retries with each queued frame.
void VideoRenderer::SetVideoLatencyHint(std::optional<int64_t> hint_us) {
  std::lock_guard<std::mutex> hold(lock_);
  latency_hint_us_ = hint_us;
  if (!hint_us) {
    minimum_buffered_frames_ = low_delay_ ? 1 : initial_buffering_size_;
    maximum_buffered_frames_ = initial_buffering_size_;
    return;
  }
  if (*hint_us != 0 && selector_) UpdateLatencyHintCaps(selector_->average_frame_duration());
}

// Until have_rendered_frames_ is set, both notices go out on each call, because the stored size
// and opacity do not yet describe a shown frame. After that only a change is reported. The callers
// set the flag, not this method.
void VideoRenderer::GiveMetadataNotices(int32_t pixel_format, MediaSize natural_size) {
  if (!have_rendered_frames_ || natural_size != last_natural_size_) {
    last_natural_size_ = natural_size;
    if (client_) client_->OnVideoNaturalSizeChange(natural_size);
  }
  const bool opaque = IsOpaqueVideoPixelFormat(pixel_format);
  if (!have_rendered_frames_ || opaque != last_opaque_) {
    last_opaque_ = opaque;
    if (client_) client_->OnVideoOpacityChange(opaque);
  }
}

// Posted by RenderVideoForInterval for each frame it returns, so client notices and the next read
// happen on the task runner and not inside the sink's call.
void VideoRenderer::CheckVideoMetadataAndRead(int32_t pixel_format, MediaSize natural_size) {
  std::lock_guard<std::mutex> hold(lock_);
  GiveMetadataNotices(pixel_format, natural_size);
  have_rendered_frames_ = true;
  AttemptVideoRead();
}

// Sends the counts gathered since the last report and starts them again from zero. Without `force`
// nothing is sent while no frame was decoded or dropped.
void VideoRenderer::UpdateVideoStatistics(bool force) {
  if (!force && statistics_.video_frames_decoded == 0 && statistics_.video_frames_dropped == 0) return;
  if (statistics_.video_frames_dropped != 0) {
    const std::string dropped = std::to_string(statistics_.video_frames_dropped);
    const std::string player = std::to_string(player_id_);
    EmitMediaTraceEvent({MediaTracePhase::kComplete, kVideoDroppedFramesTrace, 0, "count", dropped, "player_id",
                         player});
  }
  const int64_t bytes = static_cast<int64_t>(selector_ ? selector_->QueuedFrameBytes() : 0);
  // The field has two meanings. Between reports it holds the last total; in the record sent it is
  // the change since then. With 6,000,000 bytes last time and 9,000,000 now, 3,000,000 is sent and
  // 9,000,000 stored below. The posted task holds its own copy of the record, made before that
  // reset.
  statistics_.video_memory_usage = bytes - statistics_.video_memory_usage;
  statistics_.video_frame_duration_average_us = selector_ ? selector_->average_frame_duration() : 0;
  if (client_) {
    task_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(&VideoRenderer::ForwardVideoStatistics, weak_factory_.GetWeakReference(),
                                          statistics_));
  }
  statistics_.video_frames_decoded = 0;
  statistics_.video_frames_dropped = 0;
  statistics_.video_frames_decoded_power_efficient = 0;
  statistics_.video_memory_usage = bytes;
}

// Turns the hint into a number of frames. A hint of 100,000 us with an average of 33,333 us gives
// 3.00003, rounded to a minimum of 3. Needs latency_hint_us_ to be set, which both callers check.
void VideoRenderer::UpdateLatencyHintCaps(int64_t average_duration_us) {
  if (average_duration_us == 0) return;
  const int64_t hint = *latency_hint_us_;
  // The largest time value stands for "unbounded". As infinity it survives the division, is
  // clamped to the largest 32-bit integer and ends up at kMaxLatencyHintFrames.
  const double hint_real = hint == MediaTime::kMaxUs ? std::numeric_limits<double>::infinity()
                                                    : static_cast<double>(hint);
  const double ratio = std::round(hint_real / static_cast<double>(average_duration_us));
  const int32_t frames =
      std::isnan(ratio) ? 0
                        : static_cast<int32_t>(std::clamp<double>(ratio, std::numeric_limits<int32_t>::min(),
                                                                  std::numeric_limits<int32_t>::max()));
  const char* note = nullptr;
  if (frames > kMaxLatencyHintFrames) {
    minimum_buffered_frames_ = kMaxLatencyHintFrames;
    note = kLatencyHintMaxNote;
  } else if (frames < 1) {
    minimum_buffered_frames_ = 1;
    note = kLatencyHintMinNote;
  } else {
    minimum_buffered_frames_ = static_cast<uint64_t>(frames);
  }
  // The maximum must not fall below the minimum: reads would stop before playback had the frames
  // it waits for. A small hint leaves the maximum at the initial size, so decoding can still run
  // ahead.
  maximum_buffered_frames_ = std::max(initial_buffering_size_, minimum_buffered_frames_);
  if (latency_hint_logged_) return;
  latency_hint_logged_ = true;
  if (!media_log_) return;
  // Worked out in 128 bits because frames times duration can exceed 64 bits; the result is clamped
  // before it is narrowed for the message.
  const __int128 latency = static_cast<__int128>(minimum_buffered_frames_) * average_duration_us;
  std::ostringstream text;
  text << "Video latency hint of " << hint << " us gives a buffering latency of "
       << static_cast<int64_t>(std::clamp<__int128>(latency, MediaTime::kMinUs, MediaTime::kMaxUs)) << " us";
  if (note) text << " (" << note << ")";
  media_log_->AddMessage(MediaLogLevel::kDebug, text.str());
}

int64_t VideoRenderer::QueryPreferredRenderInterval() {
  std::lock_guard<std::mutex> hold(lock_);
  return selector_ ? selector_->average_frame_duration() : 0;
}

// An empty list asks for the current media time. The result is 0 while that is not known, which
// RemoveFramesForUnderflow takes as a sign to leave the queue alone.
int64_t VideoRenderer::GetMediaTimeAsWallClock() {
  std::vector<int64_t> times;
  wall_clock_.Run({}, &times);
  return times.empty() ? 0 : times.front();
}

// Runs as a posted task with the state fixed at the moment of the transition, so two quick changes
// are both reported, in order. The lock covers only the read of state_; the client is called
// without it and may use the locking accessors.
void VideoRenderer::ReportVideoBufferingState(RendererBufferingState state) {
  bool playing;
  {
    std::lock_guard<std::mutex> hold(lock_);
    playing = state_ == VideoRendererState::kPlaying;
  }
  const BufferingChangeReason reason = ComputeBufferingChangeReason(
      static_cast<int32_t>(state), playing, decoding_stream_ && decoding_stream_->demuxed_read_pending());
  LogVideoBufferingEvent(state, reason);
  if (client_) client_->OnBufferingStateChange(static_cast<int32_t>(state), static_cast<int32_t>(reason));
}

void VideoRenderer::LogVideoBufferingEvent(RendererBufferingState state, BufferingChangeReason reason) {
  if (!media_log_) return;
  MediaValue::Dict params;
  params.emplace("buffering_state",
                 SerializeBufferingState(static_cast<int32_t>(state), static_cast<int32_t>(reason)));
  media_log_->AddEvent(kBufferingStateEventName, std::move(params));
}

// The state changes at once under the caller's lock, while the report follows as a task. Unlike
// its counterpart below it does not check for a repeat, so the caller first makes sure the state
// is have-nothing.
void VideoRenderer::TransitionVideoToHaveEnough() {
  buffering_state_ = RendererBufferingState::kHaveEnough;
  task_runner_->PostTask(base::SourceLocation::Current(),
                         base::BindOnce(&VideoRenderer::ReportVideoBufferingState, weak_factory_.GetWeakReference(),
                                        RendererBufferingState::kHaveEnough));
}

void VideoRenderer::TransitionVideoToHaveNothing() {
  if (buffering_state_ == RendererBufferingState::kHaveNothing) return;
  buffering_state_ = RendererBufferingState::kHaveNothing;
  task_runner_->PostTask(base::SourceLocation::Current(),
                         base::BindOnce(&VideoRenderer::ReportVideoBufferingState, weak_factory_.GetWeakReference(),
                                        RendererBufferingState::kHaveNothing));
}

void VideoRenderer::NotifyEnded() {
  if (client_) client_->OnEnded();
}

void VideoRenderer::NotifyError(MediaStatus status) {
  if (client_) client_->OnError(std::move(status));
}

void VideoRenderer::NotifyFrameRate(std::optional<int32_t> frames_per_second) {
  if (client_) client_->OnVideoFrameRateChange(frames_per_second);
}

// Posts the estimate only when it differs from the last one reported. A missing estimate counts as
// a value of its own, so losing the estimate is reported once too.
void VideoRenderer::ReportFrameRate() {
  const std::optional<int32_t> estimate = frame_rate_estimator_.GetEstimatedFrameRate();
  if (estimate == last_reported_frame_rate_) return;
  last_reported_frame_rate_ = estimate;
  task_runner_->PostTask(base::SourceLocation::Current(),
                         base::BindOnce(&VideoRenderer::NotifyFrameRate, weak_factory_.GetWeakReference(), estimate));
}

// Media time at which the frame stops being due. Without a duration of its own the frame gets the
// stream's average; if that is 0 as well, the frame ends where it starts.
int64_t VideoRenderer::FrameEnd(const VideoFrame& frame) const {
  return SaturatedAdd(frame.timestamp_us(), frame.metadata().frame_duration_us.value_or(fallback_frame_duration_us_));
}

// Decides when have-nothing may become have-enough. Reaching the minimum, a full queue or the end
// of the stream settles it at once; the remaining tests deal with having fewer frames than wanted.
// The selector must exist.
bool VideoRenderer::HaveEnoughData() const {
  if (received_end_of_stream_) return true;
  const uint64_t effective = selector_->effective_frame_count();
  if (effective >= minimum_buffered_frames_ || selector_->frames_queued() > kMaxQueuedVideoFrames) return true;
  // In background rendering the queue may hold no usable frame at all. A frame decoded since the
  // last render is taken as proof that decoding keeps up.
  if (was_background_rendering_ && last_frame_ready_time_us_ >= last_render_time_us_) return true;
  // With a minimum of 4 and 2 usable frames, it pays to wait while the decoder has more output
  // ready. Once it has none, waiting could stall playback, so the 2 frames are accepted.
  if (minimum_buffered_frames_ >= 2 && decoding_stream_->HasOutputWithoutStalling()) return false;
  return effective > 0;
}

// Handles the one outstanding read. The order matters: the frame is queued, late frames go, a
// still may be painted, then statistics, limits and buffering state follow from what is left. The
// next read comes last, when the queue counts and limits are up to date.
void VideoRenderer::OnVideoFrameReady(DecodeReadResult<VideoStreamKind> result) {
  std::unique_lock<std::mutex> lock(lock_);
  CHECK(pending_read_) << "a decoded frame arrived without a read";
  pending_read_ = false;

  if (!result.has_output() && result.status.code() != 0) {
    const uint16_t code = result.status.code();
    if (code == 2) return;  // aborted: a reset is under way
    MediaStatus status = MakePipelineStatus(code == 5 ? 24 : 3);
    status.AddCause(std::move(result.status));
    task_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(&VideoRenderer::NotifyError, weak_factory_.GetWeakReference(),
                                          std::move(status)));
    return;
  }

  VideoFrameRef frame = std::move(result.output);
  CHECK(frame) << "a read result holds a frame or a failure";
  last_frame_ready_time_us_ = MicrosecondsOf(tick_clock_->NowTicks());
  fallback_frame_duration_us_ = decoding_stream_->GetAverageFrameDuration().InMicroseconds();
  // The smallest time value means the stream has no average yet. Left as it is, it would push
  // every computed frame end far into the past.
  if (fallback_frame_duration_us_ == MediaTime::kMinUs) fallback_frame_duration_us_ = 0;

  bool can_read;
  bool reaches_start = false;
  if (frame->metadata().end_of_stream) {
    can_read = decoding_stream_->HasOutputWithoutStalling();
    received_end_of_stream_ = true;
    frame_rate_estimator_.Reset();
    ReportFrameRate();
  } else {
    can_read = decoding_stream_->HasOutputWithoutStalling();
    const int64_t end = FrameEnd(*frame);
    // True if the frame starts at or after the start time or is still due then. With a start of
    // 1,000,000 us, a frame at 980,000 lasting 33,000 ends at 1,013,000 and qualifies.
    reaches_start = frame->timestamp_us() >= start_time_us_ || end > start_time_us_;
    // A frame that ends before the start time is not worth queueing if it could count as enough
    // data by itself: with a minimum of 1, or when no better frame is ready. A frame at 950,000
    // ending at 983,000 would otherwise let playback to 1,000,000 begin too early.
    if (end < start_time_us_ && (minimum_buffered_frames_ == 1 || !can_read)) {
      frame_rate_estimator_.Reset();
      ReportFrameRate();
      AttemptVideoRead();
      lock.unlock();
      return;  // the frame goes with `frame`
    }
    // Before the sink runs, a frame at or before the start time is a better first picture than
    // those queued earlier, so it replaces them. Frames after the start time are added to it.
    if (!sink_started_ && frame->timestamp_us() <= start_time_us_) {
      selector_->ResetVideoFrameSelector(VideoFrameSelector::ResetMode::kEverything);
      frame_rate_estimator_.Reset();
      ReportFrameRate();
    }
    if (!frame->metadata().frame_duration_us) frame->metadata().frame_duration_us = fallback_frame_duration_us_;
    ++statistics_.video_frames_decoded;
    if (frame->metadata().power_efficient) ++statistics_.video_frames_decoded_power_efficient;
    selector_->EnqueueVideoFrame(frame);
  }

  // Done before the paint below, so that a frame already too late is not chosen as the still.
  RemoveFramesForUnderflow();

  if (!sink_started_ && !painted_first_frame_ && selector_->frames_queued() > 0) {
    // After the end of the stream no better frame can come, so whatever is queued gets painted.
    if (received_end_of_stream_) {
      PaintFirstVideoFrame();
    } else if (reaches_start && selector_->effective_frame_count() > 0) {
      PaintFirstVideoFrame();
    } else if (!can_read) {
      if (!frame->metadata().end_of_stream) GiveMetadataNotices(frame->format(), frame->natural_size());
      // The queued frame may not be the right one, but the decoder has nothing more ready. The
      // paint is delayed to give a better frame time to arrive; Reset replaces a paint armed
      // earlier, so the wait restarts with each such frame.
      delayed_first_frame_paint_.Reset(base::BindRepeating(
          [](base::WeakReference<VideoRenderer> self) {
            if (!self.get()) return;
            std::lock_guard<std::mutex> hold(self->lock_);
            self->PaintFirstVideoFrame();
          },
          weak_factory_.GetWeakReference()));
      task_runner_->PostDelayedTask(base::SourceLocation::Current(),
                                    base::BindOnce(delayed_first_frame_paint_.callback()),
                                    base::Microseconds(kFirstFramePaintDelayUs));
    }
  }

  const int64_t average = selector_->average_frame_duration();
  if (average != 0 && average != MediaTime::kMinUs) {
    frame_rate_estimator_.AddFrameDurationSample(average);
  } else {
    frame_rate_estimator_.Reset();
  }
  ReportFrameRate();

  UpdateVideoStatistics(false);
  if (latency_hint_us_ && *latency_hint_us_ != 0) UpdateLatencyHintCaps(average);

  // Checked after the latency hint has been applied, so the comparison uses the limits now in
  // force.
  if (buffering_state_ == RendererBufferingState::kHaveNothing && HaveEnoughData()) TransitionVideoToHaveEnough();

  MaybeFinishVideoPlayback(time_progressing_);
  AttemptVideoRead();
}

// Called by the sink for each interval. It picks the frame and updates the counters under the
// lock, but leaves client notices and reads to posted tasks to keep the call short.
VideoFrameRef VideoRenderer::RenderVideoForInterval(int64_t start_us, int64_t end_us, int32_t mode) {
  std::lock_guard<std::mutex> hold(lock_);
  const std::string player = std::to_string(player_id_);
  EmitMediaTraceEvent({MediaTracePhase::kBegin, "VideoRenderer::Render", 0, "player_id", player});
  last_render_time_us_ = MicrosecondsOf(tick_clock_->NowTicks());
  uint64_t dropped = 0;
  VideoFrameRef frame = selector_ ? selector_->SelectFrameForInterval(start_us, end_us, &dropped) : nullptr;
  if (frame && selector_->glitch()) ++glitched_renders_;
  MaybeFinishVideoPlayback(true);
  const bool background = mode == kBackgroundRendering;
  // Nothing left to show means underflow, unless the stream has ended or rendering is, or just
  // was, in the background, where an empty queue is normal. The transition is posted, not made
  // here.
  if (buffering_state_ == RendererBufferingState::kHaveEnough && !received_end_of_stream_ && !background &&
      selector_ && selector_->effective_frame_count() == 0 && !was_background_rendering_) {
    task_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(
                               [](base::WeakReference<VideoRenderer> self) {
                                 if (!self.get()) return;
                                 std::lock_guard<std::mutex> hold(self->lock_);
                                 self->TransitionVideoToHaveNothing();
                               },
                               weak_factory_.GetWeakReference()));
  }
  // Drops are not counted for a background interval, nor for the first one after it, whose drops
  // stem from the slow background pace. was_background_rendering_ must be updated only after this
  // test and the one above. The sum stops at the 32-bit limit instead of wrapping.
  if (!background && !was_background_rendering_) {
    statistics_.video_frames_dropped = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{statistics_.video_frames_dropped} + dropped, UINT32_MAX));
  }
  was_background_rendering_ = background;
  if (frame) {
    task_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce(&VideoRenderer::CheckVideoMetadataAndRead, weak_factory_.GetWeakReference(),
                                          frame->format(), frame->natural_size()));
  }
  const std::string description = frame ? DescribeVideoFrame(*frame) : std::string("none");
  EmitMediaTraceEvent({MediaTracePhase::kEnd, "VideoRenderer::Render", 0, "frame", description});
  return frame;
}

// Clears out frames that time has passed, by one of three routes: background rendering, a stopped
// sink with nothing usable, or waiting for data after rendering once began. The caller holds
// lock_.
void VideoRenderer::RemoveFramesForUnderflow() {
  if (!drop_frames_ || !selector_ || selector_->frames_queued() == 0) return;
  const int64_t now = GetMediaTimeAsWallClock();
  if (now == 0) return;
  if (was_background_rendering_) {
    // Background intervals may come too rarely to clear the queue, so it is done here against the
    // current tick time. The returned count is ignored, since these drops are not charged to
    // playback.
    selector_->ExpireFrames(MicrosecondsOf(tick_clock_->NowTicks()));
    return;
  }
  if (!sink_started_ && selector_->effective_frame_count() == 0) {
    statistics_.video_frames_dropped = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{statistics_.video_frames_dropped} + selector_->frames_queued(), UINT32_MAX));
    // All queued frames are late, so the queue starts afresh. The frame estimates are kept because
    // the same stream carries on. Clearing painted_first_frame_ lets the next usable frame be
    // painted as a still.
    selector_->ResetVideoFrameSelector(VideoFrameSelector::ResetMode::kKeepFrameEstimates);
    painted_first_frame_ = false;
    delayed_first_frame_paint_.Cancel();
    if (buffering_state_ == RendererBufferingState::kHaveEnough) TransitionVideoToHaveNothing();
    return;
  }
  // While prerolling time has not left the start time: the frame due at the start ends exactly at
  // the expiry deadline and would be dropped before it was ever shown.
  if (buffering_state_ == RendererBufferingState::kHaveNothing && rendering_started_) {
    // The deadline lies one average frame ahead of the current time: at 5,000,000 us with an
    // average of 33,333 us it is 5,033,333. Frames that cannot last until then would be late by
    // the time playback resumes.
    const uint64_t expired = selector_->ExpireFrames(SaturatedAdd(now, selector_->average_frame_duration()));
    statistics_.video_frames_dropped = static_cast<uint32_t>(
        std::min<uint64_t>(uint64_t{statistics_.video_frames_dropped} + expired, UINT32_MAX));
  }
}

// Shows one still while the sink is stopped. It can be reached directly or through the delayed
// task; the first to succeed sets painted_first_frame_ and cancels the other. Once the sink has
// started, its own render calls supply the picture. The caller holds lock_.
void VideoRenderer::PaintFirstVideoFrame() {
  if (painted_first_frame_ || sink_started_ || !selector_) return;
  VideoFrameRef frame = selector_->SelectFrameForInterval(0, 0, nullptr);
  if (!frame) return;  // the queue was reset since the paint was armed
  GiveMetadataNotices(frame->format(), frame->natural_size());
  have_rendered_frames_ = true;
  sink_->PaintSingleVideoFrame(frame, false);
  painted_first_frame_ = true;
  delayed_first_frame_paint_.Cancel();
}

// Posts the ended notice once, after the end of the stream has been received and the last frame
// has had its time. Both arriving frames and render calls lead here, so a "not yet" is simply
// tried again at the next render.
void VideoRenderer::MaybeFinishVideoPlayback(bool time_progressing) {
  if (!received_end_of_stream_ || rendered_end_of_stream_ || !selector_) return;
  const size_t queued = selector_->frames_queued();
  if (queued >= 2 && !time_progressing && selector_->queue().back().end_us >= start_time_us_) return;
  const uint64_t effective = selector_->effective_frame_count();
  int64_t delay = 0;
  bool end = false;
  if (effective == 0) {
    end = true;
  } else if (queued == 1 && (selector_->average_frame_duration() == 0 || selector_->render_interval() == 0 ||
                             !time_progressing)) {
    end = true;
  } else if (queued == 1 && effective == 1 && time_progressing) {
    // The last frame should stay up until it ends. If it ends 10,000 us from now and the render
    // interval is 16,667 us, the notice is posted with that delay; with 30,000 us left, a later
    // render decides.
    delay = std::max<int64_t>(0, SaturatedSub(selector_->queue().front().end_us,
                                              MicrosecondsOf(tick_clock_->NowTicks())));
    end = delay < selector_->render_interval();
  }
  if (!end) return;
  rendered_end_of_stream_ = true;
  // Bound to the flush factory, so a flush during the delay cancels the notice and the client does
  // not hear of an end that belongs to the earlier playback.
  task_runner_->PostDelayedTask(base::SourceLocation::Current(),
                                base::BindOnce(&VideoRenderer::NotifyEnded, cancel_on_flush_factory_.GetWeakReference()),
                                base::Microseconds(delay));
}

}  // namespace media
