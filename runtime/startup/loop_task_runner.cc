#include "runtime/startup/loop_task_runner.h"

#include <limits>

#include "base/logging.h"

namespace runtime {

LoopTaskRunner::LoopTaskRunner(uv_loop_t* loop) : loop_(loop), loop_thread_(std::this_thread::get_id()) {
  wake_up_ = new uv_async_t;
  CHECK_EQ(uv_async_init(loop_, wake_up_, &LoopTaskRunner::OnWakeUp), 0);
  wake_up_->data = this;
  // Cross-thread posts do not keep the loop alive by themselves.
  uv_unref(reinterpret_cast<uv_handle_t*>(wake_up_));
}

LoopTaskRunner::~LoopTaskRunner() {
  for (auto& [timer, task] : pending_) {
    uv_unref(reinterpret_cast<uv_handle_t*>(timer));
    // The loop no longer runs: the handle is closed and freed without waiting for it.
    uv_close(reinterpret_cast<uv_handle_t*>(timer), [](uv_handle_t* handle) { delete reinterpret_cast<uv_timer_t*>(handle); });
  }
  pending_.clear();
  wake_up_->data = nullptr;
  uv_close(reinterpret_cast<uv_handle_t*>(wake_up_), [](uv_handle_t* handle) { delete reinterpret_cast<uv_async_t*>(handle); });
  // Let the loop finish the closes it was given (it has nothing else to run).
  uv_run(loop_, UV_RUN_NOWAIT);
}

uint64_t LoopTaskRunner::TimeoutForDelay(int64_t delay_us) {
  if (delay_us == std::numeric_limits<int64_t>::max()) return static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // A negative delay asks for the next iteration, like a zero one.
  int64_t ms = delay_us / 1000;
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

bool LoopTaskRunner::PostLoopDelayedTask(const base::SourceLocation&, base::OnceClosure task, int64_t delay_us) {
  auto* timer = new uv_timer_t;
  uv_timer_init(loop_, timer);
  timer->data = this;
  uv_timer_start(timer, &LoopTaskRunner::OnLoopTimerFired, TimeoutForDelay(delay_us), 0);
  pending_.emplace(timer, std::move(task));
  return true;
}

bool LoopTaskRunner::PostDelayedTask(const base::SourceLocation& from, base::OnceClosure task, base::TimeDelta delay) {
  if (RunsTasksInCurrentSequence()) return PostLoopDelayedTask(from, std::move(task), delay.InMicroseconds());
  {
    std::lock_guard<std::mutex> hold(incoming_lock_);
    incoming_.emplace_back(std::move(task), delay.InMicroseconds());
  }
  uv_async_send(wake_up_);
  return true;
}

bool LoopTaskRunner::RunsTasksInCurrentSequence() const { return std::this_thread::get_id() == loop_thread_; }

void LoopTaskRunner::OnWakeUp(uv_async_t* handle) {
  auto* runner = static_cast<LoopTaskRunner*>(handle->data);
  if (!runner) return;
  std::vector<std::pair<base::OnceClosure, int64_t>> incoming;
  {
    std::lock_guard<std::mutex> hold(runner->incoming_lock_);
    incoming.swap(runner->incoming_);
  }
  for (auto& [task, delay] : incoming)
    runner->PostLoopDelayedTask(base::SourceLocation::Current(), std::move(task), delay);
}

void LoopTaskRunner::OnLoopTimerFired(uv_timer_t* timer) {
  auto* runner = static_cast<LoopTaskRunner*>(timer->data);
  auto it = runner->pending_.find(timer);
  if (it == runner->pending_.end()) return;
  base::OnceClosure task = std::move(it->second);
  CHECK(task) << "a null task was posted to the loop";
  std::move(task).Run();
  // Posts made by the task add entries of their own; this position stays valid.
  runner->pending_.erase(it);
  uv_timer_stop(timer);
  uv_close(reinterpret_cast<uv_handle_t*>(timer), [](uv_handle_t* handle) { delete reinterpret_cast<uv_timer_t*>(handle); });
}

}  // namespace runtime
