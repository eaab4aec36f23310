// Work ordered by serial numbers: callback tasks waiting for a serial to complete, and a queue of
// plain items grouped by serial for the back ends.
#ifndef BRONTILE_WEBGPU_CORE_SERIAL_TASKS_H_
#define BRONTILE_WEBGPU_CORE_SERIAL_TASKS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "webgpu/core/callback_queue.h"

namespace webgpu {

using SerialTaskMap = std::map<uint64_t, std::vector<std::unique_ptr<GpuCallbackTask>>>;

struct SerialTaskTracker {
  std::mutex mutex;
  SerialTaskMap tasks;

  // Locks and tracks.
  void Track(std::unique_ptr<GpuCallbackTask> task, uint64_t serial);
};

// Appends the task to the serial's list. The caller holds the tracker's mutex.
void TrackTaskForSerial(SerialTaskMap& map, std::unique_ptr<GpuCallbackTask> task, uint64_t serial);
// Moves every task of serials up to `completed` (in serial, then tracking order) out of the
// tracker, stamps them with `completed` and queues them, after the mutex is released.
void HandOverCompletedTasks(SerialTaskTracker& tracker, uint64_t completed, GpuCallbackQueue& queue);

inline constexpr char kHandOverTraceName[] = "HandOverCompletedTasks";

// Items grouped by serial, groups in increasing serial order. No lock: its owner serialises use.
template <typename T>
struct SerialBucketQueue {
  struct Group {
    uint64_t serial;
    std::vector<T> items;
  };
  std::vector<Group> groups;

  bool empty() const { return groups.empty(); }
};

// A serial below the last group's joins the last group.
template <typename T>
void EnqueueForSerial(SerialBucketQueue<T>& queue, T item, uint64_t serial) {
  if (queue.groups.empty() || queue.groups.back().serial < serial) queue.groups.push_back({serial, {}});
  queue.groups.back().items.push_back(std::move(item));
}

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_CORE_SERIAL_TASKS_H_
