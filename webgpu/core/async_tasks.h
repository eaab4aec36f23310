// Work the device runs on worker threads: each posted callable becomes a counted task that stays
// in the manager's pending set until it has run.
#ifndef BRONTILE_WEBGPU_CORE_ASYNC_TASKS_H_
#define BRONTILE_WEBGPU_CORE_ASYNC_TASKS_H_

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "base/threading/waitable_event.h"
#include "webgpu/core/object_base.h"

namespace base {
class ThreadPool;
}

namespace webgpu {

// What the manager posts to: run(argument) on some worker; the handle is signalled when it ran.
class GpuWorkerPool {
 public:
  virtual ~GpuWorkerPool() = default;
  virtual std::shared_ptr<base::WaitableEvent> Post(void (*run)(void* argument), void* argument) = 0;
};

// Over base/task's pool (the process-wide one when null).
std::unique_ptr<GpuWorkerPool> CreateThreadPoolGpuWorkerPool(base::ThreadPool* pool = nullptr);

class GpuAsyncTaskManager;

class GpuAsyncTask : public GpuRefCounted {
 public:
  GpuAsyncTask(std::function<void()> callable, GpuAsyncTaskManager* manager)
      : callable_(std::move(callable)), manager_(manager) {}

 private:
  friend class GpuAsyncTaskManager;
  friend void PostAsyncTask(GpuAsyncTaskManager& manager, std::function<void()> callable);
  friend void RunAsyncTask(GpuAsyncTask* task);
  std::function<void()> callable_;
  GpuAsyncTaskManager* manager_;
  std::shared_ptr<base::WaitableEvent> handle_;
};

class GpuAsyncTaskManager {
 public:
  explicit GpuAsyncTaskManager(GpuWorkerPool* pool) : pool_(pool) {}
  // Waits for the pending tasks.
  ~GpuAsyncTaskManager();

  void WaitAllPendingTasks();
  bool HasPendingTasks();

 private:
  friend void PostAsyncTask(GpuAsyncTaskManager& manager, std::function<void()> callable);
  friend void RunAsyncTask(GpuAsyncTask* task);
  void Completed(GpuAsyncTask* task);

  GpuWorkerPool* pool_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::unordered_set<GpuAsyncTask*> pending_;  // each holds a reference
};

// Creates a task for `callable`, puts it in the pending set and posts RunAsyncTask with it.
void PostAsyncTask(GpuAsyncTaskManager& manager, std::function<void()> callable);
// On a worker: runs the callable (an empty one is a failed invariant), leaves the pending set and
// drops the worker's reference.
void RunAsyncTask(GpuAsyncTask* task);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_ASYNC_TASKS_H_
