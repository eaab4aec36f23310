// Two time-driven helpers of playback. SilenceSuspendingSink passes render calls through and,
// after a stretch of silence, asks its owner to render through a fake sink so the device can
// sleep; what the fake sink renders is buffered and played first when sound returns. WatchTimer
// calls a tick callback once per second of media time actually advanced while playing.
#ifndef BRONTILE_MEDIA_AUDIO_SILENCE_SUSPENDING_SINK_H_
#define BRONTILE_MEDIA_AUDIO_SILENCE_SUSPENDING_SINK_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "base/task/task_runner.h"
#include "base/task/timer.h"
#include "base/time/time.h"
#include "media/audio/audio_renderer_sink.h"

namespace media {

class SilenceSuspendingSink : public AudioRendererSink::RenderCallback,
                              public std::enable_shared_from_this<SilenceSuspendingSink> {
 public:
  // Owner side, run on `task_runner`: true moves rendering to the fake sink, false back to the
  // real one. The owner swaps the sinks and then calls TransitionDone.
  using Transition = std::function<void(bool use_fake_sink)>;
  using Clock = std::function<base::TimeTicks()>;

  SilenceSuspendingSink(AudioRendererSink::RenderCallback* callback,
                        const AudioStreamParameters& params,
                        std::shared_ptr<base::TaskRunner> task_runner, base::TimeDelta timeout,
                        Transition transition, Clock clock = nullptr);

  // With a destination from the real sink, or none from the fake sink.
  int Render(base::TimeDelta delay, base::TimeTicks delay_timestamp,
             const AudioGlitchSummary& glitch_info, AudioSampleBus* dest) override;
  void OnRenderError() override { callback_->OnRenderError(); }

  void TransitionDone(bool using_fake_sink);
  void set_detect_silence(bool detect);
  bool using_fake_sink() const;
  size_t buffered() const;

 private:
  base::TimeTicks Now() const { return clock_ ? clock_() : base::TimeTicks::Now(); }
  void PostTransition(bool use_fake_sink, const base::SourceLocation& from);

  AudioRendererSink::RenderCallback* const callback_;
  const AudioStreamParameters params_;
  std::shared_ptr<base::TaskRunner> task_runner_;
  const base::TimeDelta timeout_;
  Transition transition_;
  Clock clock_;
  mutable std::mutex lock_;
  base::TimeTicks first_silence_time_;
  bool using_fake_sink_ = false;
  bool transition_pending_ = false;
  bool detect_silence_ = true;
  std::deque<std::unique_ptr<AudioSampleBus>> buffers_after_silence_;
  base::TimeDelta saved_delay_;
  base::TimeTicks saved_delay_timestamp_;
  base::TimeTicks switch_time_;
};

class WatchTimer {
 public:
  using CurrentTime = std::function<base::TimeDelta()>;
  static constexpr base::TimeDelta kPeriod = base::TimeDelta::FromMicroseconds(750000);

  WatchTimer(std::function<void()> tick, CurrentTime current_time,
             std::shared_ptr<base::SequencedTaskRunner> runner = nullptr);

  void Start();
  // Counts the last partial interval.
  void Stop();
  void OnTick();
  bool running() const { return timer_.IsRunning(); }

 private:
  std::function<void()> tick_;
  std::shared_ptr<CurrentTime> current_time_;
  int32_t accumulated_ms_ = 0;
  base::TimeDelta last_time_;
  base::RepeatingTimer timer_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_SILENCE_SUSPENDING_SINK_H_
