/*
 * Drives a render callback from a chain of self-reposting tasks, one per refresh. Starting records
 * the callback under a new generation number and posts the first tick; each tick asks for a frame,
 * hands it to the observer and posts its successor. Ticks work on copies and on the
 * reference-counted shared state, so one that runs after the sink is destroyed touches no freed
 * member.
 */
#include "media/renderers/video_display_sink.h"

#include "base/logging.h"
#include "base/time/time.h"

namespace media {

TimerDisplaySink::TimerDisplaySink(std::shared_ptr<base::SequencedTaskRunner> sink_runner,
                                   FrameObserver observer, Clock clock, int64_t refresh_interval_us)
    : sink_runner_(std::move(sink_runner)),
      observer_(std::move(observer)),
      clock_(std::move(clock)),
      refresh_interval_us_(refresh_interval_us),
      shared_(std::make_shared<Shared>()) {
  CHECK(refresh_interval_us_ > 0) << "a display refreshes at a positive interval";
}

TimerDisplaySink::~TimerDisplaySink() { StopVideoSink(); }

int64_t TimerDisplaySink::Now() const {
  return clock_ ? clock_() : base::TimeTicks::Now().ToInternalValue();
}

bool TimerDisplaySink::started() {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->callback != nullptr;
}

void TimerDisplaySink::set_background(bool background) {
  std::lock_guard<std::mutex> hold(shared_->lock);
  shared_->background = background;
}

void TimerDisplaySink::StartVideoSink(VideoRenderCallback* callback) {
  uint64_t generation;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    CHECK(!shared_->callback) << "the display sink is already started";
    shared_->callback = callback;
    generation = ++shared_->generation;
  }
  const int64_t first_deadline = Now();
  sink_runner_->PostTask(base::SourceLocation::Current(),
                         base::BindOnce(&TimerDisplaySink::Tick, shared_, sink_runner_, observer_, clock_,
                                        refresh_interval_us_, generation, first_deadline));
}

// Taking `render_lock` first waits out a render call in progress. The mutex is not recursive, so
// the render callback must not call this itself. The order, `render_lock` then `lock`, matches
// `Tick`; reversing it could deadlock.
void TimerDisplaySink::StopVideoSink() {
  std::lock_guard<std::mutex> render(shared_->render_lock);
  std::lock_guard<std::mutex> hold(shared_->lock);
  shared_->callback = nullptr;
  ++shared_->generation;
}

void TimerDisplaySink::PaintSingleVideoFrame(VideoFrameRef frame, bool repaint_duplicate) {
  if (!frame) return;
  // Ticks do not update `last_painted_`, so a duplicate is judged against the previous single
  // paint only.
  if (!repaint_duplicate && last_painted_ && last_painted_->unique_id() == frame->unique_id()) return;
  last_painted_ = frame;
  if (observer_) observer_.Run(frame, true);
}

void TimerDisplaySink::Tick(std::shared_ptr<Shared> shared, std::shared_ptr<base::SequencedTaskRunner> runner,
                            FrameObserver observer, Clock clock, int64_t interval_us, uint64_t generation,
                            int64_t deadline_us) {
  VideoFrameRef frame;
  {
    std::lock_guard<std::mutex> render(shared->render_lock);
    VideoRenderCallback* callback;
    bool background;
    {
      std::lock_guard<std::mutex> hold(shared->lock);
      // Returning without reposting ends the chain. The generation test matters after a stop and a
      // quick restart: the callback is set again, but the old run's tick must not continue beside
      // the new one.
      if (shared->generation != generation || !shared->callback) return;
      callback = shared->callback;
      background = shared->background;
    }
    frame = callback->RenderVideoForInterval(deadline_us, deadline_us + interval_us,
                                             background ? kBackgroundRendering : kForegroundRendering);
  }
  if (frame && observer) observer.Run(frame, false);

  // The next refresh keeps to the grid of the first one; late ticks skip the refreshes they missed.
  const int64_t now = clock ? clock() : base::TimeTicks::Now().ToInternalValue();
  int64_t next = deadline_us + interval_us;
  // The result is strictly later than `now`. With a deadline of 0, an interval of 16667 and `now`
  // at 50000, `next` goes from 16667 to 50001.
  if (next < now) next += (now - next) / interval_us * interval_us + interval_us;
  runner->PostDelayedTask(base::SourceLocation::Current(),
                          base::BindOnce(&TimerDisplaySink::Tick, shared, runner, observer, clock, interval_us,
                                         generation, next),
                          base::Microseconds(next - now));
}

}  // namespace media
