/*
 * Parks callback tasks under the serial they wait for and, once that serial completes, passes them
 * to the callback queue in serial order.
 */
#include "webgpu/core/serial_tasks.h"

#include "webgpu/core/webgpu_trace.h"

namespace webgpu {

void SerialTaskTracker::Track(std::unique_ptr<GpuCallbackTask> task, uint64_t serial) {
  std::lock_guard lock(mutex);
  TrackTaskForSerial(tasks, std::move(task), serial);
}

void TrackTaskForSerial(SerialTaskMap& map, std::unique_ptr<GpuCallbackTask> task, uint64_t serial) {
  map[serial].push_back(std::move(task));
}

void HandOverCompletedTasks(SerialTaskTracker& tracker, uint64_t completed, GpuCallbackQueue& queue) {
  // Read once, so the begin and end events stay paired.
  bool traced = IsWebGpuTraceCategoryEnabled();
  if (traced) EmitWebGpuTraceEvent({'B', kHandOverTraceName, "completed_serial", completed});
  std::vector<std::unique_ptr<GpuCallbackTask>> ready;
  {
    std::lock_guard lock(tracker.mutex);
    auto it = tracker.tasks.begin();
    for (; it != tracker.tasks.end() && it->first <= completed; ++it)
      for (auto& task : it->second) ready.push_back(std::move(task));
    // `it` stands past the last completed serial: with keys 3, 5, 8 and completed 5, the lists of
    // 3 and 5 go.
    tracker.tasks.erase(tracker.tasks.begin(), it);
  }
  for (auto& task : ready) {
    task->serial = completed;
    EnqueueCallbackTask(queue, std::move(task));
  }
  if (traced) EmitWebGpuTraceEvent({'E', kHandOverTraceName, {}, 0});
}

}  // namespace webgpu
