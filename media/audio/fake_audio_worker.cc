#include "media/audio/fake_audio_worker.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "media/base/media_time.h"

namespace media {

namespace {

base::TimeDelta FramesToTime(int64_t frames, int sample_rate) {
  return base::TimeDelta::FromMicroseconds(
      static_cast<int64_t>(std::llround(static_cast<double>(frames) * 1e6 / sample_rate)));
}

base::TimeTicks SaturatedPlus(base::TimeTicks t, base::TimeDelta d) {
  return base::TimeTicks::FromInternalValue(SaturatedAdd(t.ToInternalValue(), d.InMicroseconds()));
}

}  // namespace

class FakeAudioWorker::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(std::shared_ptr<base::TaskRunner> runner, const AudioStreamParameters& params, Clock clock)
      : runner_(std::move(runner)), sample_rate_(params.sample_rate),
        frames_per_read_(params.frames_per_buffer), clock_(std::move(clock)) {}

  base::TimeTicks Now() const { return clock_ ? clock_() : base::TimeTicks::Now(); }

  void Start(Callback callback) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      callback_ = std::move(callback);
    }
    const base::TimeTicks first = Now();
    runner_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce([](std::shared_ptr<Core> core, base::TimeTicks first) {
                        core->DoStart(first);
                      }, shared_from_this(), first));
  }

  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!callback_) return;
      callback_ = nullptr;
    }
    runner_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce([](std::shared_ptr<Core> core) { ++core->generation_; },
                                     shared_from_this()));
  }

 private:
  // On the runner.
  void DoStart(base::TimeTicks first) {
    first_read_time_ = first;
    frames_elapsed_ = 0;
    ++generation_;  // rebinds the read task; an earlier chain stops
    DoRead(generation_);
  }

  void DoRead(uint64_t generation) {
    if (generation != generation_) return;  // cancelled
    const base::TimeTicks read_time =
        SaturatedPlus(first_read_time_, FramesToTime(frames_elapsed_, sample_rate_));
    frames_elapsed_ += frames_per_read_;
    base::TimeTicks next =
        SaturatedPlus(first_read_time_, FramesToTime(frames_elapsed_, sample_rate_));
    base::TimeTicks now;
    {
      std::lock_guard<std::mutex> hold(lock_);
      now = Now();
      if (callback_) callback_(read_time, now);
    }
    if (next <= now) {
      // Behind: skip to the first whole buffer after now.
      const int64_t frames = std::llround((now - first_read_time_).InSecondsF() * sample_rate_);
      frames_elapsed_ = (frames / frames_per_read_ + 1) * frames_per_read_;
      next = SaturatedPlus(first_read_time_, FramesToTime(frames_elapsed_, sample_rate_));
    }
    runner_->PostDelayedTask(
        base::SourceLocation::Current(),
        base::BindOnce([](std::shared_ptr<Core> core, uint64_t g) { core->DoRead(g); },
                       shared_from_this(), generation),
        next - now);
  }

  std::shared_ptr<base::TaskRunner> runner_;
  const int sample_rate_;
  const int frames_per_read_;
  Clock clock_;
  std::mutex lock_;
  Callback callback_;
  // Runner-only state.
  base::TimeTicks first_read_time_;
  int64_t frames_elapsed_ = 0;
  uint64_t generation_ = 0;
};

FakeAudioWorker::FakeAudioWorker(std::shared_ptr<base::TaskRunner> task_runner,
                                 const AudioStreamParameters& params, Clock clock)
    : core_(std::make_shared<Core>(std::move(task_runner), params, std::move(clock))) {}

FakeAudioWorker::~FakeAudioWorker() { Stop(); }

void FakeAudioWorker::Start(Callback callback) { core_->Start(std::move(callback)); }

void FakeAudioWorker::Stop() { core_->Stop(); }

base::TimeDelta FakeAudioWorker::ComputeFakeOutputDelay(const AudioStreamParameters& params) {
  return FramesToTime(2 * static_cast<int64_t>(params.frames_per_buffer), params.sample_rate);
}

}  // namespace media
