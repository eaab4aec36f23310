#include "base/task/thread_pool.h"

#include <signal.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "base/logging.h"
#include "base/task/message_loop.h"
#include "base/task/task_queue.h"
#include "base/threading/signal_stack.h"
#include "base/threading/thread.h"

namespace base {
namespace {

thread_local const ThreadPool* g_pool_of_this_thread = nullptr;

// Runs its tasks one at a time on a parallel runner: a task is handed to the pool only when the
// one before it has finished.
class PoolSequence final : public SequencedTaskRunner {
 public:
  explicit PoolSequence(std::shared_ptr<TaskRunner> pool) : pool_(std::move(pool)) {}

  bool PostDelayedTask(const SourceLocation& from, OnceClosure task, TimeDelta delay) override {
    if (delay.is_positive()) {
      // Wait on the pool, then join the sequence in order.
      std::weak_ptr<TaskRunner> weak_self = weak_from_this();
      return pool_->PostDelayedTask(
          from,
          BindOnce(
              [](std::weak_ptr<TaskRunner> self, SourceLocation location, OnceClosure t) {
                if (auto sequence = self.lock()) sequence->PostTask(location, std::move(t));
              },
              weak_self, from, std::move(task)),
          delay);
    }
    bool start = false;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back({from, std::move(task)});
      if (!running_) start = running_ = true;
    }
    if (start) return ScheduleNext();
    return true;
  }

  bool RunsTasksInCurrentSequence() const override {
    std::lock_guard lock(mutex_);
    return running_thread_ == std::this_thread::get_id();
  }

 private:
  struct Item {
    SourceLocation from;
    OnceClosure task;
  };

  bool ScheduleNext() {
    auto self = std::static_pointer_cast<PoolSequence>(shared_from_this());
    return pool_->PostTask(SourceLocation::Current(), BindOnce(&PoolSequence::RunOne, self));
  }

  void RunOne() {
    Item item;
    {
      std::lock_guard lock(mutex_);
      item = std::move(pending_.front());
      pending_.pop_front();
      running_thread_ = std::this_thread::get_id();
    }
    {
      internal::ScopedCurrentSequence scope(std::static_pointer_cast<SequencedTaskRunner>(shared_from_this()));
      std::move(item.task).Run();
    }
    bool more;
    {
      std::lock_guard lock(mutex_);
      running_thread_ = std::thread::id();
      more = !pending_.empty();
      running_ = more;
    }
    if (more) ScheduleNext();
  }

  std::shared_ptr<TaskRunner> pool_;
  mutable std::mutex mutex_;
  std::deque<Item> pending_;
  bool running_ = false;
  std::thread::id running_thread_;
};

}  // namespace

class ThreadPool::PoolRunner final : public TaskRunner {
 public:
  PoolRunner(std::shared_ptr<internal::TaskQueue> queue, ThreadPool* pool) : queue_(std::move(queue)), pool_(pool) {}
  bool PostDelayedTask(const SourceLocation& from, OnceClosure task, TimeDelta delay) override {
    size_t queued = 0;
    if (!queue_->Push(from, std::move(task), delay, &queued)) return false;
    pool_->StartWorkerIfAllBusy(queued);
    return true;
  }
  bool RunsTasksInCurrentSequence() const override { return g_pool_of_this_thread == pool_; }

 private:
  std::shared_ptr<internal::TaskQueue> queue_;
  // The runner is the pool's own and goes with it; a task posted to it afterwards is refused by
  // the queue (shut down) before the pool is reached.
  ThreadPool* pool_;
};

ThreadPool::ThreadPool(std::string name, int threads)
    : name_(std::move(name)),
      max_threads_(threads),
      queue_(std::make_shared<internal::TaskQueue>()),
      runner_(std::make_shared<PoolRunner>(queue_, this)) {
  CHECK_GT(threads, 0);
  // Workers start as the tasks come, on whichever thread posts; each takes the signal mask of the
  // thread that made the pool, as it would have had it started here.
  pthread_sigmask(SIG_SETMASK, nullptr, &signal_mask_);
}

void ThreadPool::StartWorkerIfAllBusy(size_t queued) {
  // A task is counted either in the queue or as running, never in neither; while there are no more
  // of them than workers each has a worker, the delayed ones waited for by an idle worker. Most
  // posts find that so without taking a lock.
  const int started = started_.load(std::memory_order_acquire);
  if (started >= max_threads_ ||
      queued + static_cast<size_t>(running_.load(std::memory_order_acquire)) <= static_cast<size_t>(started))
    return;
  std::lock_guard lock(workers_lock_);
  const size_t wanted = queue_->size() + static_cast<size_t>(running_.load(std::memory_order_acquire));
  if (workers_.size() >= static_cast<size_t>(max_threads_) || wanted <= workers_.size() || queue_->IsShutDown())
    return;
  sigset_t previous;
  pthread_sigmask(SIG_SETMASK, &signal_mask_, &previous);
  workers_.emplace_back([this, queue = queue_, thread_name = name_ + "-" + std::to_string(workers_.size())] {
    Thread::SetCurrentThreadName(thread_name);
    EnsureSignalStack();
    g_pool_of_this_thread = this;
    while (std::optional<internal::PendingTask> task = queue->Take(/*wait=*/true, nullptr, &running_)) {
      std::move(task->task).Run();
      task.reset();
      running_.fetch_sub(1, std::memory_order_acq_rel);
    }
    g_pool_of_this_thread = nullptr;
  });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  started_.store(static_cast<int>(workers_.size()), std::memory_order_release);
}

int ThreadPool::started_thread_count() const { return started_.load(std::memory_order_acquire); }

ThreadPool::~ThreadPool() {
  queue_->Shutdown();
  // No worker starts once the queue refuses tasks; those started are joined outside the lock, which
  // a task still finishing may want for a post of its own (refused).
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(workers_lock_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) {
    if (worker.get_id() == std::this_thread::get_id())
      worker.detach();
    else
      worker.join();
  }
}

bool ThreadPool::WaitUntilIdle(TimeDelta timeout) {
  CHECK(g_pool_of_this_thread != this) << "a pool cannot wait for itself";
  const TimeTicks deadline = TimeTicks::Now() + timeout;
  // The queue first: a task leaving it is counted as running before the queue lets go of it.
  while (queue_->HasDueTask() || running_.load(std::memory_order_acquire) != 0) {
    if (TimeTicks::Now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

namespace {
std::atomic<ThreadPool*> g_instance{nullptr};
}  // namespace

ThreadPool* ThreadPool::GetInstance() {
  static ThreadPool* pool = [] {
    int n = static_cast<int>(std::thread::hardware_concurrency());
    auto* made = new ThreadPool("pool", std::clamp(n, 2, 8));
    g_instance.store(made, std::memory_order_release);
    return made;
  }();
  return pool;
}

ThreadPool* ThreadPool::GetInstanceIfCreated() { return g_instance.load(std::memory_order_acquire); }

std::shared_ptr<TaskRunner> ThreadPool::task_runner() const { return runner_; }

std::shared_ptr<SequencedTaskRunner> ThreadPool::CreateSequencedTaskRunner() {
  return std::make_shared<PoolSequence>(runner_);
}

bool PostTaskToThreadPool(const SourceLocation& from, OnceClosure task) {
  return ThreadPool::GetInstance()->task_runner()->PostTask(from, std::move(task));
}

bool PostDelayedTaskToThreadPool(const SourceLocation& from, OnceClosure task, TimeDelta delay) {
  return ThreadPool::GetInstance()->task_runner()->PostDelayedTask(from, std::move(task), delay);
}

bool PostTaskAndReplyToThreadPool(const SourceLocation& from, OnceClosure task, OnceClosure reply) {
  return ThreadPool::GetInstance()->task_runner()->PostTaskAndReply(from, std::move(task), std::move(reply));
}

}  // namespace base
