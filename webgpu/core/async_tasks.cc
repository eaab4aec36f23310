/*
 * Runs callables on a thread pool and keeps count of those not yet finished, so that a manager can
 * wait for them. PostAsyncTask registers a task and hands it to the pool, RunAsyncTask executes it
 * on a worker, and Completed takes it out of the pending set and wakes the waiters.
 */
#include "webgpu/core/async_tasks.h"

#include "base/logging.h"
#include "base/task/thread_pool.h"

namespace webgpu {
namespace {

class ThreadPoolWorkers : public GpuWorkerPool {
 public:
  explicit ThreadPoolWorkers(base::ThreadPool* pool) : pool_(pool ? pool : base::ThreadPool::GetInstance()) {}

  std::shared_ptr<base::WaitableEvent> Post(void (*run)(void*), void* argument) override {
    // Shared between the caller and the posted closure, so either side may let go first.
    auto handle = std::make_shared<base::WaitableEvent>();
    pool_->task_runner()->PostTask(base::SourceLocation::Current(), base::BindOnce([run, argument, handle] {
                                     run(argument);
                                     handle->Signal();
                                   }));
    return handle;
  }

 private:
  base::ThreadPool* pool_;
};

}  // namespace

std::unique_ptr<GpuWorkerPool> CreateThreadPoolGpuWorkerPool(base::ThreadPool* pool) {
  return std::make_unique<ThreadPoolWorkers>(pool);
}

GpuAsyncTaskManager::~GpuAsyncTaskManager() { WaitAllPendingTasks(); }

void GpuAsyncTaskManager::WaitAllPendingTasks() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_.empty(); });
}

bool GpuAsyncTaskManager::HasPendingTasks() {
  std::lock_guard lock(mutex_);
  return !pending_.empty();
}

void GpuAsyncTaskManager::Completed(GpuAsyncTask* task) {
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    removed = pending_.erase(task) != 0;
    // Notified with the mutex held, so a destructor waiting for idle can't finish while the call
    // is still running.
    if (pending_.empty()) idle_.notify_all();
  }
  if (removed) task->Release();  // the pending set's reference, after the lock
}

void PostAsyncTask(GpuAsyncTaskManager& manager, std::function<void()> callable) {
  auto* task = new GpuAsyncTask(std::move(callable), &manager);  // one reference: the pending set's
  {
    std::lock_guard lock(manager.mutex_);
    // Has to come before Post: a fast worker could otherwise complete the task first, and the late
    // entry would never be removed.
    manager.pending_.insert(task);
  }
  GpuRef<GpuAsyncTask> keep(task);  // until the handle is stored: the task may finish first
  task->AddRef();                    // the worker's
  task->handle_ = manager.pool_->Post(
      [](void* argument) { RunAsyncTask(static_cast<GpuAsyncTask*>(argument)); }, task);
}

void RunAsyncTask(GpuAsyncTask* task) {
  CHECK(task->callable_) << "an asynchronous task without work";
  // No lock is held here, so the callable may post more tasks. Waiting for all pending tasks from
  // inside it would never end, as its own task is still in the set.
  task->callable_();
  task->manager_->Completed(task);
  task->Release();
}

}  // namespace webgpu
