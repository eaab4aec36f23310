// The queue behind message loops and the thread pool (internal to base/task and base/threading).
// Tasks are ordered by due time, then by posting order, so immediate tasks keep FIFO order and a
// delayed task runs after every task posted earlier with an earlier or equal due time.
#ifndef BRONTILE_BASE_TASK_TASK_QUEUE_H_
#define BRONTILE_BASE_TASK_TASK_QUEUE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/task/loop_waiter.h"
#include "base/time/time.h"

namespace base::internal {

struct PendingTask {
  SourceLocation from;
  OnceClosure task;
  TimeTicks run_time;
  uint64_t sequence = 0;
};

class TaskQueue {
 public:
  TaskQueue() = default;
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;
  ~TaskQueue();

  // False (and the task destroyed) once the queue is shut down. `queued`, when given, is set to the
  // number of tasks the queue held with this one in.
  bool Push(const SourceLocation& from, OnceClosure task, TimeDelta delay, size_t* queued = nullptr);
  // The next due task. With `wait`, blocks until one is due, `*stop` is set (or the queue is shut
  // down); without, returns at once. Empty when there is none to run.
  // `taken`, when given, is counted up under the queue's lock as a task leaves it.
  std::optional<PendingTask> Take(bool wait, const std::atomic<bool>* stop,
                                  std::atomic<int>* taken = nullptr);
  // Wakes every waiter so that it re-reads its stop flag.
  void Wake();
  // Refuses further tasks and destroys the pending ones (outside the lock).
  void Shutdown();
  // Destroys the pending tasks unrun (outside the lock) and goes on taking new ones; tasks that
  // their destructors post are destroyed too, up to a few rounds. Answers how many went.
  size_t DestroyPending();
  bool IsShutDown() const;
  size_t size() const;
  // Whether a task is due now (delayed ones not yet due do not count).
  bool HasDueTask() const;
  // A waiter that waits in place of the queue's own (one thread takes from the queue then).
  void SetWaiter(std::shared_ptr<LoopWaiter> waiter);
  bool has_waiter() const;
  std::shared_ptr<LoopWaiter> waiter() const;

 private:
  struct Later {
    bool operator()(const PendingTask& a, const PendingTask& b) const {
      if (a.run_time != b.run_time) return a.run_time > b.run_time;
      return a.sequence > b.sequence;
    }
  };

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<PendingTask> heap_;
  uint64_t next_sequence_ = 0;
  bool shut_down_ = false;
  std::shared_ptr<LoopWaiter> waiter_;
  bool in_waiter_ = false;  // the taking thread is in waiter_->Wait
  // Wakes the taking thread after the lock is released: `waiter` is what the lock held then.
  void WakeOutsideLock(const std::shared_ptr<LoopWaiter>& waiter);
  // Waits in waiter_ with the lock released.
  void WaitInWaiter(std::unique_lock<std::mutex>& lock, std::optional<TimeDelta> timeout);
};

}  // namespace base::internal

#endif  // BRONTILE_BASE_TASK_TASK_QUEUE_H_
