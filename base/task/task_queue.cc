#include "base/task/task_queue.h"

#include <algorithm>
#include <utility>

namespace base::internal {

TaskQueue::~TaskQueue() { Shutdown(); }

bool TaskQueue::Push(const SourceLocation& from, OnceClosure task, TimeDelta delay, size_t* queued) {
  CHECK(task) << "posting a null task from " << from;
  TimeTicks now = TimeTicks::Now();
  // Longer delays are capped (about a century) so that due times cannot overflow.
  constexpr TimeDelta kMaxDelay = TimeDelta::FromDays(36500);
  TimeTicks run_time = delay.is_positive() ? now + std::min(delay, kMaxDelay) : now;
  bool accepted = false;
  bool earliest = false;
  std::shared_ptr<LoopWaiter> waiter;
  {
    std::lock_guard lock(mutex_);
    if (!shut_down_) {
      const uint64_t sequence = next_sequence_++;
      heap_.push_back(PendingTask{from, std::move(task), run_time, sequence});
      std::push_heap(heap_.begin(), heap_.end(), Later());
      accepted = true;
      if (queued) *queued = heap_.size();
      // A waiter sleeps until the front task is due or it is woken: only a new front changes that.
      earliest = heap_.front().sequence == sequence;
      if (earliest && in_waiter_) waiter = waiter_;
    }
  }
  if (accepted) {
    // Woken after the lock is released, so the waiter does not wake only to wait for the lock.
    if (earliest) {
      if (waiter) waiter->Wake();
      else wake_.notify_all();
    }
    return true;
  }
  // Refused: destroy the task outside the lock, since a bound argument's destructor may post again.
  task.Reset();
  return false;
}

std::optional<PendingTask> TaskQueue::Take(bool wait, const std::atomic<bool>* stop,
                                           std::atomic<int>* taken) {
  std::unique_lock lock(mutex_);
  while (true) {
    if (stop && stop->load(std::memory_order_acquire)) return std::nullopt;
    if (shut_down_) return std::nullopt;
    if (!heap_.empty()) {
      TimeTicks now = TimeTicks::Now();
      if (heap_.front().run_time <= now) {
        std::pop_heap(heap_.begin(), heap_.end(), Later());
        PendingTask task = std::move(heap_.back());
        heap_.pop_back();
        if (taken) taken->fetch_add(1, std::memory_order_acq_rel);
        return task;
      }
      if (!wait) return std::nullopt;
      TimeDelta until = heap_.front().run_time - now;
      if (waiter_) {
        WaitInWaiter(lock, until);
        continue;
      }
      wake_.wait_for(lock, until.ToChrono());
      continue;
    }
    if (!wait) return std::nullopt;
    if (waiter_) {
      WaitInWaiter(lock, std::nullopt);
      continue;
    }
    wake_.wait(lock);
  }
}

void TaskQueue::WaitInWaiter(std::unique_lock<std::mutex>& lock, std::optional<TimeDelta> timeout) {
  std::shared_ptr<LoopWaiter> waiter = waiter_;
  in_waiter_ = true;
  lock.unlock();
  waiter->Wait(timeout);
  lock.lock();
  in_waiter_ = false;
}

void TaskQueue::WakeOutsideLock(const std::shared_ptr<LoopWaiter>& waiter) {
  wake_.notify_all();
  if (waiter) waiter->Wake();
}

void TaskQueue::Wake() {
  std::shared_ptr<LoopWaiter> waiter;
  {
    std::lock_guard lock(mutex_);
    waiter = waiter_;
  }
  WakeOutsideLock(waiter);
}

void TaskQueue::SetWaiter(std::shared_ptr<LoopWaiter> waiter) {
  std::shared_ptr<LoopWaiter> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(waiter_, std::move(waiter));
  }
  // A thread in the old waiter's Wait comes back and waits in the new one.
  WakeOutsideLock(old);
}

bool TaskQueue::has_waiter() const {
  std::lock_guard lock(mutex_);
  return waiter_ != nullptr;
}

std::shared_ptr<LoopWaiter> TaskQueue::waiter() const {
  std::lock_guard lock(mutex_);
  return waiter_;
}

void TaskQueue::Shutdown() {
  std::vector<PendingTask> dropped;
  std::shared_ptr<LoopWaiter> waiter;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    dropped.swap(heap_);
    waiter = waiter_;
  }
  WakeOutsideLock(waiter);
  // Destroying a task may post to this queue; that post is refused.
  dropped.clear();
}

size_t TaskQueue::DestroyPending() {
  size_t destroyed = 0;
  for (int round = 0; round < 8; ++round) {
    std::vector<PendingTask> dropped;
    {
      std::lock_guard lock(mutex_);
      dropped.swap(heap_);
    }
    if (dropped.empty()) break;
    destroyed += dropped.size();
    dropped.clear();
  }
  return destroyed;
}

bool TaskQueue::IsShutDown() const {
  std::lock_guard lock(mutex_);
  return shut_down_;
}

bool TaskQueue::HasDueTask() const {
  std::lock_guard lock(mutex_);
  return !heap_.empty() && heap_.front().run_time <= TimeTicks::Now();
}

size_t TaskQueue::size() const {
  std::lock_guard lock(mutex_);
  return heap_.size();
}

}  // namespace base::internal
