#include "tracing/base/periodic_task.h"

#include "tracing/base/time.h"

namespace tracing {

PeriodicTaskScheduler::PeriodicTaskScheduler(TraceTaskRunner* runner)
    : runner_(runner), self_(std::make_shared<SelfCell>(SelfCell{this})) {}

PeriodicTaskScheduler::~PeriodicTaskScheduler() {
  Reset();
  self_->scheduler = nullptr;
  self_.reset();
  ResetScopedPlatformHandle(timer_);
  options_.task = nullptr;
}

void PeriodicTaskScheduler::Reset() {
  ++generation_;
  options_.period_ms = 0;
  options_.task = nullptr;
  options_.run_first_immediately = false;
  options_.use_wake_timer = false;
  options_.one_shot = false;
  if (timer_) {
    runner_->RemoveHandleWatch(timer_.get());
    ResetScopedPlatformHandle(timer_);
  }
}

void PeriodicTaskScheduler::Start(PeriodicTaskOptions options) {
  Reset();
  if (options.period_ms == 0 || !options.task)
    return;
  options_ = std::move(options);
  // A wake timer would replace the delayed posts by a handle watch; this platform offers none, so
  // the timer stays empty and the runs are posted as delayed tasks.
  if (!timer_)
    PostNextRun();
  if (options_.run_first_immediately) {
    Callable task = options_.task;  // the task may reset the scheduler
    task();
  }
}

void PeriodicTaskScheduler::PostNextRun() {
  int64_t now_ms = GetMonotonicTimeMs();
  uint32_t period = options_.period_ms;
  uint32_t delay = options_.one_shot ? period : period - static_cast<uint32_t>(now_ms % period);
  runner_->PostDelayedTask(
      [cell = self_, generation = generation_] { RunAndPostNext(cell, generation); }, delay);
}

void PeriodicTaskScheduler::RunAndPostNext(const std::shared_ptr<SelfCell>& cell,
                                           uint32_t generation) {
  PeriodicTaskScheduler* self = cell->scheduler;
  if (!self || !self->options_.task || generation != self->generation_)
    return;
  // The copy keeps the callable alive when the task (or anything it calls) resets the scheduler.
  Callable task = self->options_.task;
  if (self->options_.one_shot)
    self->Reset();
  else if (!self->timer_)
    self->PostNextRun();
  task();
}

}  // namespace tracing
