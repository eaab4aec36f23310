/*
 * Wraps each task so that it lowers a shared atomic counter once it has run, and lets waiters
 * block on that counter directly, without a mutex.
 */
#include "graphics/raster/task_batch.h"

#include <utility>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/task/thread_pool.h"
#include "graphics/core/fatal_error.h"

namespace graphics {

TaskBatch::TaskBatch(std::shared_ptr<base::TaskRunner> runner)
    : executor(runner ? std::move(runner) : base::ThreadPool::GetInstance()->task_runner()) {}

TaskBatch::~TaskBatch() { TaskBatchWait(this); }

void TaskBatchAdd(TaskBatch* batch, std::function<void()> task) {
  batch->count->fetch_add(1, std::memory_order_acq_rel);
  auto run = [](std::shared_ptr<std::atomic<int32_t>> count, std::function<void()> work) {
    if (!work) ReportGraphicsFatalError("empty task");
    work();
    // fetch_sub returns the value before the decrement, so 1 means that this task brought the
    // count to 0.
    if (count->fetch_sub(1, std::memory_order_acq_rel) == 1) count->notify_all();
  };
  batch->executor->PostTask(base::SourceLocation::Current(), base::BindOnce(run, batch->count, std::move(task)));
}

void TaskBatchWait(TaskBatch* batch) {
  std::atomic<int32_t>& count = *batch->count;
  // A wait may also return at a count other than 0, for instance when it fell from 3 to 2 just
  // after the load, so the count is read again.
  for (int32_t n = count.load(std::memory_order_acquire); n != 0; n = count.load(std::memory_order_acquire)) {
    count.wait(n, std::memory_order_acquire);
  }
}

}  // namespace graphics
