// A small pool of worker threads for tasks that may run in parallel, and sequences on top of it.
//
//   PostTaskToThreadPool(SourceLocation::Current(), std::move(task));
//   PostTaskAndReplyToThreadPool(from, std::move(work), std::move(reply_here));
//   auto sequence = ThreadPool::GetInstance()->CreateSequencedTaskRunner();
#ifndef BRONTILE_BASE_TASK_THREAD_POOL_H_
#define BRONTILE_BASE_TASK_THREAD_POOL_H_

#include <signal.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/task/task_runner.h"

namespace base {

namespace internal {
class TaskQueue;
}

class ThreadPool {
 public:
  // At most `threads` workers, named "<name>-<n>". None runs before the first task: a worker starts
  // when a task is posted while the tasks queued and running outnumber those started, so a pool that
  // never has more than one task at a time keeps a single thread.
  ThreadPool(std::string name, int threads);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Lets running tasks finish, destroys pending ones unrun, joins the workers.
  ~ThreadPool();

  // The process-wide pool (up to as many workers as processors, between 2 and 8), created on first
  // use and kept until the process ends.
  static ThreadPool* GetInstance();
  // The process-wide pool if something has used it, else null (nothing is started).
  static ThreadPool* GetInstanceIfCreated();

  // Runs tasks on any worker, in parallel.
  std::shared_ptr<TaskRunner> task_runner() const;
  // A runner whose tasks run on the pool one at a time, in order.
  std::shared_ptr<SequencedTaskRunner> CreateSequencedTaskRunner();

  // The most workers the pool runs, and how many it has started so far.
  int thread_count() const { return max_threads_; }
  int started_thread_count() const;

  // Waits until no task is due or running (tasks posted meanwhile included), or until `timeout`
  // passes: false then. A process on its way out calls it so that what it posted last (a file
  // being stored) is done before it ends. Not from one of the pool's own tasks.
  bool WaitUntilIdle(TimeDelta timeout);

 private:
  class PoolRunner;
  // After a post that left `queued` tasks in the queue: one more worker when the tasks queued and
  // running outnumber the workers.
  void StartWorkerIfAllBusy(size_t queued);

  const std::string name_;
  const int max_threads_;
  sigset_t signal_mask_;
  std::shared_ptr<internal::TaskQueue> queue_;
  std::shared_ptr<PoolRunner> runner_;
  // Tasks the workers are running now.
  std::atomic<int> running_{0};
  std::atomic<int> started_{0};
  std::mutex workers_lock_;
  std::vector<std::thread> workers_;
};

bool PostTaskToThreadPool(const SourceLocation& from, OnceClosure task);
bool PostDelayedTaskToThreadPool(const SourceLocation& from, OnceClosure task, TimeDelta delay);
// `task` on the pool, then `reply` on the caller's current sequence.
bool PostTaskAndReplyToThreadPool(const SourceLocation& from, OnceClosure task, OnceClosure reply);
template <typename R, typename ReplyArg>
bool PostTaskAndReplyWithResultToThreadPool(const SourceLocation& from, BoundCallback<R()> task,
                                            BoundCallback<void(ReplyArg)> reply) {
  return ThreadPool::GetInstance()->task_runner()->PostTaskAndReplyWithResult(from, std::move(task),
                                                                              std::move(reply));
}

}  // namespace base

#endif  // BRONTILE_BASE_TASK_THREAD_POOL_H_
