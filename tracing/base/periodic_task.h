// Runs a task every period on a TraceTaskRunner, aligned to multiples of the period on the monotonic
// clock. Runs scheduled before a restart, a reset or destruction do nothing.
#ifndef BRONTILE_TRACING_BASE_PERIODIC_TASK_H_
#define BRONTILE_TRACING_BASE_PERIODIC_TASK_H_

#include <cstdint>
#include <memory>

#include "tracing/base/callable.h"
#include "tracing/base/scoped_handle.h"
#include "tracing/base/task_runner.h"

namespace tracing {

struct PeriodicTaskOptions {
  uint32_t period_ms = 0;
  Callable task;
  bool run_first_immediately = false;  // also run at once, on the starting thread
  bool use_wake_timer = false;         // ask for a platform wake timer; no effect on this platform
  bool one_shot = false;               // run once, one period after the start, then stop
};

class PeriodicTaskScheduler {
 public:
  // `runner` is not owned and must outlive every run this scheduler posts.
  explicit PeriodicTaskScheduler(TraceTaskRunner* runner);
  PeriodicTaskScheduler(const PeriodicTaskScheduler&) = delete;
  PeriodicTaskScheduler& operator=(const PeriodicTaskScheduler&) = delete;
  ~PeriodicTaskScheduler();

  // Resets, then (with a non-zero period and a task) schedules the task.
  void Start(PeriodicTaskOptions options);
  // Stops the schedule; safe at any time, also before a start.
  void Reset();

  bool is_running() const { return options_.period_ms != 0; }
  uint32_t generation() const { return generation_; }

 private:
  struct SelfCell {
    PeriodicTaskScheduler* scheduler;
  };

  static void RunAndPostNext(const std::shared_ptr<SelfCell>& cell, uint32_t generation);
  void PostNextRun();

  TraceTaskRunner* runner_;
  PeriodicTaskOptions options_;
  uint32_t generation_ = 0;
  ScopedPlatformHandle timer_;
  std::shared_ptr<SelfCell> self_;
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_BASE_PERIODIC_TASK_H_
