/*
 * Both timers post a delayed call through a weak reference and stamp it with the current
 * generation_. Posted calls are not withdrawn: Start, Stop, Reset and each run raise generation_,
 * so an outdated call reaches Fired and returns there. A destroyed timer's call is dropped by the
 * weak reference.
 */
#include "base/task/timer.h"

#include <utility>

#include "base/logging.h"

namespace base {
namespace {

std::shared_ptr<SequencedTaskRunner> RunnerOrCurrent(const std::shared_ptr<SequencedTaskRunner>& runner) {
  if (runner) return runner;
  std::shared_ptr<SequencedTaskRunner> current = GetCurrentSequencedTaskRunner();
  CHECK(current) << "a timer needs a current sequence";
  return current;
}

}  // namespace

void OneShotTimer::Start(const SourceLocation& from, TimeDelta delay, OnceClosure task) {
  task_ = std::move(task);
  uint64_t generation = ++generation_;
  RunnerOrCurrent(runner_)->PostDelayedTask(
      from, BindOnce(&OneShotTimer::Fired, weak_factory_.GetWeakReference(), generation), delay);
}

void OneShotTimer::Stop() {
  ++generation_;
  task_.Reset();
}

void OneShotTimer::FireNow() {
  if (!IsRunning()) return;
  Fired(generation_);
}

void OneShotTimer::Fired(uint64_t generation) {
  if (generation != generation_ || task_.is_null()) return;  // stopped or restarted since
  // After FireNow() the delayed call is still queued; raising the number makes it stale before the
  // task runs.
  ++generation_;
  OnceClosure task = std::move(task_);
  std::move(task).Run();  // may start this timer again or destroy it
}

void RepeatingTimer::Start(const SourceLocation& from, TimeDelta period, RepeatingClosure task) {
  CHECK(period.is_positive()) << "a repeating timer needs a positive period";
  from_ = from;
  period_ = period;
  task_ = std::move(task);
  running_ = true;
  Schedule(TimeTicks::Now() + period_);
}

void RepeatingTimer::Stop() {
  ++generation_;
  running_ = false;
}

// Also restarts a stopped timer, because Stop() keeps task_; does nothing before the first
// Start().
void RepeatingTimer::Reset() {
  if (!task_) return;
  running_ = true;
  Schedule(TimeTicks::Now() + period_);
}

void RepeatingTimer::Schedule(TimeTicks due) {
  due_ = due;
  uint64_t generation = ++generation_;
  TimeDelta delay = due - TimeTicks::Now();
  RunnerOrCurrent(runner_)->PostDelayedTask(
      from_, BindOnce(&RepeatingTimer::Fired, weak_factory_.GetWeakReference(), generation), delay);
}

void RepeatingTimer::Fired(uint64_t generation) {
  if (generation != generation_ || !running_) return;
  // Schedule the next run first, so that the task may Stop() the timer.
  TimeTicks next = due_ + period_;
  TimeTicks now = TimeTicks::Now();
  // With period 10 and due 100, running at 103 gives 110, but running at 125 gives 125, and later
  // due times count from there.
  if (next < now) next = now;  // fell behind: do not run a burst
  Schedule(next);
  // Run a local copy: the task may replace task_ or destroy the timer.
  RepeatingClosure task = task_;
  task.Run();
}

}  // namespace base
