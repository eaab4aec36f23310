/*
 * Render tells from dest which sink is calling, and does silence detection, buffering and replay
 * in that one call. It never swaps sinks itself: it posts a request to the owner, and
 * transition_pending_ holds back further requests until TransitionDone reports the swap. lock_
 * guards the state that render calls and owner calls share. WatchTimer is independent of this: its
 * periodic timer and Stop both go through OnTick, which turns differences of media time into
 * ticks.
 */
#include "media/audio/silence_suspending_sink.h"

#include <algorithm>
#include <limits>

#include "media/base/media_time.h"

namespace media {

namespace {

// Only exact zeros are silence: 1e-9 or a NaN counts as sound, -0.0 does not. A bus without
// channels or frames is silent.
bool IsSilent(const AudioSampleBus& bus) {
  for (int c = 0; c < bus.channels(); ++c) {
    const float* data = bus.channel(c);
    if (std::any_of(data, data + bus.frames(), [](float s) { return s != 0.0f; })) return false;
  }
  return true;
}

}  // namespace

SilenceSuspendingSink::SilenceSuspendingSink(AudioRendererSink::RenderCallback* callback,
                                             const AudioStreamParameters& params,
                                             std::shared_ptr<base::TaskRunner> task_runner,
                                             base::TimeDelta timeout, Transition transition,
                                             Clock clock)
    : callback_(callback), params_(params), task_runner_(std::move(task_runner)),
      timeout_(timeout), transition_(std::move(transition)), clock_(std::move(clock)) {}

// Posted, not called directly, because Render holds lock_ here and the owner answers with
// TransitionDone, which takes the same non-recursive mutex. The weak pointer turns the task into a
// no-op once the sink is gone; it needs the sink to be owned by a shared_ptr.
void SilenceSuspendingSink::PostTransition(bool use_fake_sink, const base::SourceLocation& from) {
  std::weak_ptr<SilenceSuspendingSink> weak = weak_from_this();
  task_runner_->PostTask(from, base::BindOnce([](std::weak_ptr<SilenceSuspendingSink> weak,
                                                 bool use_fake) {
                           if (auto sink = weak.lock()) sink->transition_(use_fake);
                         }, std::move(weak), use_fake_sink));
}

int SilenceSuspendingSink::Render(base::TimeDelta delay, base::TimeTicks delay_timestamp,
                                  const AudioGlitchSummary& glitch_info, AudioSampleBus* dest) {
  // Held across callback_->Render too, so the callback must not call this object's locking
  // methods.
  std::lock_guard<std::mutex> hold(lock_);
  if (dest && using_fake_sink_) {
    dest->Zero();  // the real device hears silence while the fake sink renders
    return dest->frames();
  }
  AudioSampleBus* rendered = dest;
  if (!dest) {
    const base::TimeTicks now = Now();
    // Shifts the timestamp by the time since the switch was requested: requested at 100 s and
    // rendered at 103 s, a timestamp of 99.9 s becomes 102.9 s.
    delay_timestamp = base::TimeTicks::FromInternalValue(
        SaturatedAdd(delay_timestamp.ToInternalValue(),
                     SaturatedSub(now.ToInternalValue(), switch_time_.ToInternalValue())));
    // During silence a single buffer is overwritten again and again. The first buffer with sound
    // sets transition_pending_ below, so the next call appends instead of overwriting it, and
    // everything from that sound on is kept in order.
    if (buffers_after_silence_.empty() || transition_pending_) {
      buffers_after_silence_.push_back(
          AudioSampleBus::Create(params_.channels, params_.frames_per_buffer));
    }
    rendered = buffers_after_silence_.back().get();
    callback_->Render(delay, delay_timestamp, glitch_info, rendered);
  } else if (!buffers_after_silence_.empty()) {
    // Back on the real sink, the backlog plays one buffer per call, and the callback is not asked
    // for new audio until it is empty.
    std::unique_ptr<AudioSampleBus> front = std::move(buffers_after_silence_.front());
    buffers_after_silence_.pop_front();
    if (front->frames() == dest->frames() && front->channels() == dest->channels()) {
      front->CopyTo(*dest);
    } else {
      dest->Zero();
    }
    return dest->frames();
  } else {
    callback_->Render(delay, delay_timestamp, glitch_info, dest);
  }

  const base::TimeTicks now = Now();
  if (!detect_silence_ || !IsSilent(*rendered)) {
    // A null time means no silent run is in progress, so one audible buffer restarts the whole
    // timeout. Turning detection off takes this branch as well, which brings a suspended sink back
    // at its next fake render.
    first_silence_time_ = base::TimeTicks();
    if (using_fake_sink_ && !transition_pending_) {
      transition_pending_ = true;
      PostTransition(false, base::SourceLocation::Current());
    }
  } else if (!using_fake_sink_) {
    if (first_silence_time_.is_null()) first_silence_time_ = now;
    // Strictly longer than the timeout: with 30 s and silence first seen at 10 s, a call at
    // exactly 40 s does not switch yet.
    if (!transition_pending_ && now - first_silence_time_ > timeout_) {
      transition_pending_ = true;
      saved_delay_ = delay;
      saved_delay_timestamp_ = delay_timestamp;
      switch_time_ = now;
      PostTransition(true, base::SourceLocation::Current());
    }
  }
  return rendered->frames();
}

void SilenceSuspendingSink::TransitionDone(bool using_fake_sink) {
  std::lock_guard<std::mutex> hold(lock_);
  using_fake_sink_ = using_fake_sink;
  transition_pending_ = false;
}

void SilenceSuspendingSink::set_detect_silence(bool detect) {
  std::lock_guard<std::mutex> hold(lock_);
  detect_silence_ = detect;
}

bool SilenceSuspendingSink::using_fake_sink() const {
  std::lock_guard<std::mutex> hold(lock_);
  return using_fake_sink_;
}

size_t SilenceSuspendingSink::buffered() const {
  std::lock_guard<std::mutex> hold(lock_);
  return buffers_after_silence_.size();
}

WatchTimer::WatchTimer(std::function<void()> tick, CurrentTime current_time,
                       std::shared_ptr<base::SequencedTaskRunner> runner)
    : tick_(std::move(tick)), current_time_(std::make_shared<CurrentTime>(std::move(current_time))) {
  if (runner) timer_.SetTaskRunner(std::move(runner));
}

void WatchTimer::Start() {
  if (timer_.IsRunning()) return;
  // A fresh baseline keeps the time spent stopped from being counted; accumulated_ms_ carries
  // over.
  last_time_ = (*current_time_)();
  timer_.Start(base::SourceLocation::Current(), kPeriod,
               base::BindRepeating([](WatchTimer* timer) { timer->OnTick(); }, this));
}

void WatchTimer::Stop() {
  if (!timer_.IsRunning()) return;
  timer_.Stop();
  OnTick();
}

void WatchTimer::OnTick() {
  const std::shared_ptr<CurrentTime> keep = current_time_;
  const base::TimeDelta now = (*keep)();
  const int64_t last = last_time_.InMicroseconds();
  const bool real = last != std::numeric_limits<int64_t>::max() &&
                    last != std::numeric_limits<int64_t>::min();
  // Backward moves and jumps of 1.5 s or more, such as seeks, add nothing, but still become the
  // new baseline.
  if (real && now > last_time_ && now - last_time_ <= base::TimeDelta::FromMicroseconds(1499999))
    accumulated_ms_ += static_cast<int32_t>((now - last_time_).InMilliseconds());
  last_time_ = now;
  // Ticks at the nearest second and carries the difference. Steps of 750 ms give 750 (tick, -250),
  // 500 (tick, -500), 250 (none), 1000 (tick, 0): three ticks in three seconds.
  if (accumulated_ms_ > 499) {
    accumulated_ms_ -= 1000;
    tick_();
  }
}

}  // namespace media
