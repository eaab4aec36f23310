// Timers that run a task on the current sequence after a delay: once (OneShotTimer) or every
// period (RepeatingTimer). Start, Stop and destroy a timer on the sequence that started it; a
// stopped or destroyed timer never runs its task again.
#ifndef BRONTILE_BASE_TASK_TIMER_H_
#define BRONTILE_BASE_TASK_TIMER_H_

#include <cstdint>
#include <memory>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"

namespace base {

class OneShotTimer {
 public:
  OneShotTimer() = default;
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;
  ~OneShotTimer() = default;

  // Replaces any pending run. Uses the current sequence's runner unless SetTaskRunner() gave one.
  void Start(const SourceLocation& from, TimeDelta delay, OnceClosure task);
  void Stop();
  bool IsRunning() const { return !task_.is_null(); }
  // Runs the pending task now (and stops the timer).
  void FireNow();
  void SetTaskRunner(std::shared_ptr<SequencedTaskRunner> runner) { runner_ = std::move(runner); }

 private:
  void Fired(uint64_t generation);

  std::shared_ptr<SequencedTaskRunner> runner_;
  OnceClosure task_;
  uint64_t generation_ = 0;
  WeakReferenceFactory<OneShotTimer> weak_factory_{this};
};

class RepeatingTimer {
 public:
  RepeatingTimer() = default;
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;
  ~RepeatingTimer() = default;

  // Runs `task` every `period` (measured from each due time, so runs do not drift) until Stop().
  void Start(const SourceLocation& from, TimeDelta period, RepeatingClosure task);
  void Stop();
  // Starts the period again from now.
  void Reset();
  bool IsRunning() const { return running_; }
  TimeDelta period() const { return period_; }
  void SetTaskRunner(std::shared_ptr<SequencedTaskRunner> runner) { runner_ = std::move(runner); }

 private:
  void Schedule(TimeTicks due);
  void Fired(uint64_t generation);

  std::shared_ptr<SequencedTaskRunner> runner_;
  SourceLocation from_;
  TimeDelta period_;
  RepeatingClosure task_;
  TimeTicks due_;
  bool running_ = false;
  uint64_t generation_ = 0;
  WeakReferenceFactory<RepeatingTimer> weak_factory_{this};
};

}  // namespace base

#endif  // BRONTILE_BASE_TASK_TIMER_H_
