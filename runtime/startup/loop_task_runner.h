// A task runner on the script runtime's event loop: each posted task becomes a one-shot loop timer,
// and runs on the first loop iteration after its delay. Posts from other threads are handed to the
// loop's thread through a wake-up handle first. The runner is destroyed only after its loop has
// stopped for good; tasks still pending then are destroyed unrun.
#ifndef BRONTILE_RUNTIME_STARTUP_LOOP_TASK_RUNNER_H_
#define BRONTILE_RUNTIME_STARTUP_LOOP_TASK_RUNNER_H_

#include <uv.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/task/task_runner.h"

namespace runtime {

class LoopTaskRunner : public base::SingleThreadTaskRunner {
 public:
  explicit LoopTaskRunner(uv_loop_t* loop);
  ~LoopTaskRunner() override;

  bool PostDelayedTask(const base::SourceLocation& from, base::OnceClosure task, base::TimeDelta delay) override;
  bool RunsTasksInCurrentSequence() const override;

  // The loop-thread forms, delay in microseconds.
  bool PostLoopDelayedTask(const base::SourceLocation& from, base::OnceClosure task, int64_t delay_us);
  bool PostLoopNonNestableDelayedTask(const base::SourceLocation& from, base::OnceClosure task, int64_t delay_us) {
    return PostLoopDelayedTask(from, std::move(task), delay_us);
  }

  size_t pending_task_count() const { return pending_.size(); }

  // The loop timeout of a delay in microseconds.
  static uint64_t TimeoutForDelay(int64_t delay_us);

 private:
  static void OnLoopTimerFired(uv_timer_t* timer);
  static void OnWakeUp(uv_async_t* handle);

  uv_loop_t* loop_;
  std::thread::id loop_thread_;
  std::map<uv_timer_t*, base::OnceClosure> pending_;
  uv_async_t* wake_up_ = nullptr;
  std::mutex incoming_lock_;
  std::vector<std::pair<base::OnceClosure, int64_t>> incoming_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_LOOP_TASK_RUNNER_H_
