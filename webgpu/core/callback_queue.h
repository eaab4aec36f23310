// The device's (or instance's) queue of client callback tasks. Client callbacks never run inside
// the operation that produced their result: the operation queues a task holding everything the
// callback needs, and the task runs when events are processed.
#ifndef BRONTILE_WEBGPU_CORE_CALLBACK_QUEUE_H_
#define BRONTILE_WEBGPU_CORE_CALLBACK_QUEUE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace webgpu {

class GpuCallbackTask {
 public:
  virtual ~GpuCallbackTask() = default;
  virtual void Run() = 0;

  uint32_t state = 0;
  // Stamped with the completed serial when a serial tracker hands the task over.
  uint64_t serial = 0;
};

class GpuCallbackQueue {
 public:
  GpuCallbackQueue() = default;
  GpuCallbackQueue(const GpuCallbackQueue&) = delete;
  GpuCallbackQueue& operator=(const GpuCallbackQueue&) = delete;

  // Takes the queued tasks out and runs them in order (tasks they queue run on the next call).
  // Returns how many ran.
  size_t RunPendingTasks();
  size_t PendingCount();
  // The queued tasks, taken out without running them.
  std::vector<std::unique_ptr<GpuCallbackTask>> TakePendingTasks();

 private:
  friend void EnqueueCallbackTask(GpuCallbackQueue& queue, std::unique_ptr<GpuCallbackTask> task);
  std::mutex mutex_;
  std::vector<std::unique_ptr<GpuCallbackTask>> tasks_;
};

// Appends a task under the queue's lock.
void EnqueueCallbackTask(GpuCallbackQueue& queue, std::unique_ptr<GpuCallbackTask> task);
// The device queue's name for the same operation.
inline void AddCallbackTask(GpuCallbackQueue& queue, std::unique_ptr<GpuCallbackTask> task) {
  EnqueueCallbackTask(queue, std::move(task));
}
// Wraps a callable in a task (state 0) and enqueues it.
void AddCallbackTaskFromCallable(GpuCallbackQueue& queue, std::function<void()> callable);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_CALLBACK_QUEUE_H_
