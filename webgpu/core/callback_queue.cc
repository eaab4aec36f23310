/*
 * Keeps a mutex-guarded list of tasks that producers append to and one processing call empties;
 * callables are wrapped as tasks and take the same path.
 */
#include "webgpu/core/callback_queue.h"

#include <utility>

#include "base/logging.h"

namespace webgpu {
namespace {

class CallableTask : public GpuCallbackTask {
 public:
  explicit CallableTask(std::function<void()> callable) : callable_(std::move(callable)) {}
  void Run() override { callable_(); }

 private:
  std::function<void()> callable_;
};

}  // namespace

void EnqueueCallbackTask(GpuCallbackQueue& queue, std::unique_ptr<GpuCallbackTask> task) {
  CHECK(task);
  std::lock_guard lock(queue.mutex_);
  queue.tasks_.push_back(std::move(task));
}

void AddCallbackTaskFromCallable(GpuCallbackQueue& queue, std::function<void()> callable) {
  CHECK(callable);
  EnqueueCallbackTask(queue, std::make_unique<CallableTask>(std::move(callable)));
}

std::vector<std::unique_ptr<GpuCallbackTask>> GpuCallbackQueue::TakePendingTasks() {
  std::lock_guard lock(mutex_);
  return std::exchange(tasks_, {});
}

size_t GpuCallbackQueue::RunPendingTasks() {
  // The lock is held only for the swap. Run can therefore enqueue or count tasks without
  // deadlocking on mutex_, which is not recursive.
  std::vector<std::unique_ptr<GpuCallbackTask>> tasks = TakePendingTasks();
  for (auto& task : tasks) task->Run();
  return tasks.size();
}

size_t GpuCallbackQueue::PendingCount() {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

}  // namespace webgpu
