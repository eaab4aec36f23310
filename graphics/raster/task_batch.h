// TaskBatch: counts the tasks handed to an executor (the thread pool unless one is given), so a
// caller can wait for all of them. The count goes up before a task is handed over and down after
// it has run: a waiter that sees 0 knows every added task has finished.
#ifndef BRONTILE_GRAPHICS_RASTER_TASK_BATCH_H_
#define BRONTILE_GRAPHICS_RASTER_TASK_BATCH_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/task/task_runner.h"

namespace graphics {

struct TaskBatch {
  // Null: the process-wide thread pool.
  explicit TaskBatch(std::shared_ptr<base::TaskRunner> executor = nullptr);
  TaskBatch(const TaskBatch&) = delete;
  TaskBatch& operator=(const TaskBatch&) = delete;
  // Waits for the tasks still pending: they refer to the batch.
  ~TaskBatch();

  int32_t pending() const { return count->load(std::memory_order_acquire); }

  // Shared with the running tasks, so the last one may still signal after a waiter has returned.
  std::shared_ptr<std::atomic<int32_t>> count = std::make_shared<std::atomic<int32_t>>(0);
  std::shared_ptr<base::TaskRunner> executor;
};

// An empty task ends the process when it would run.
void TaskBatchAdd(TaskBatch* batch, std::function<void()> task);
// Blocks until every added task has run.
void TaskBatchWait(TaskBatch* batch);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_TASK_BATCH_H_
