/*
 * Runs posted tasks on a clock that moves only when it is advanced, on the thread that advances
 * it, which then counts as the queue's own. Tasks go by deadline, then by posting order. The lock
 * is free while a task runs, so a task can post again or read the clock.
 */
#include "rtc/base/simulated_task_queue.h"

namespace rtc {

SimulatedTaskQueue::SimulatedTaskQueue(int64_t start_us) : now_us_(start_us), runner_(std::this_thread::get_id()) {}

bool SimulatedTaskQueue::PostTaskAt(const base::SourceLocation&, base::OnceClosure task, int64_t deadline_us,
                                    int timing_policy) {
  std::lock_guard guard(lock_);
  // Noted before the check below, so never-due posts are listed too.
  posted_.emplace_back(deadline_us, timing_policy);
  if (deadline_us == kInfiniteTimeMicros) return true;  // never due
  tasks_.emplace(std::make_pair(deadline_us, next_order_++), std::move(task));
  return true;
}

bool SimulatedTaskQueue::IsCurrent() const {
  std::lock_guard guard(lock_);
  return runner_ == std::this_thread::get_id();
}

int64_t SimulatedTaskQueue::NowMicros() const {
  std::lock_guard guard(lock_);
  return now_us_;
}

void SimulatedTaskQueue::AdvanceTo(int64_t time_us) {
  {
    std::lock_guard guard(lock_);
    runner_ = std::this_thread::get_id();
  }
  while (true) {
    base::OnceClosure task;
    {
      std::lock_guard guard(lock_);
      // Looked up afresh each round, so a task posted by a running one still runs in this call if
      // due by then.
      if (tasks_.empty() || tasks_.begin()->first.first > time_us) {
        if (time_us > now_us_) now_us_ = time_us;
        return;
      }
      auto first = tasks_.begin();
      // A late task runs at the present time; the clock never goes back.
      if (first->first.first > now_us_) now_us_ = first->first.first;
      task = std::move(first->second);
      tasks_.erase(first);
    }
    CurrentScope scope(this);
    std::move(task).Run();
  }
}

int64_t SimulatedTaskQueue::NextDeadline() const {
  std::lock_guard guard(lock_);
  return tasks_.empty() ? kInfiniteTimeMicros : tasks_.begin()->first.first;
}

std::vector<std::pair<int64_t, int>> SimulatedTaskQueue::posted() const {
  std::lock_guard guard(lock_);
  return posted_;
}

}  // namespace rtc
