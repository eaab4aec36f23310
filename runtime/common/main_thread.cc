#include "runtime/common/main_thread.h"

#include <memory>

#include "base/task/task_runner.h"

namespace runtime {

bool IsOnBrowserMainThread() {
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetBrowserThreadTaskRunner();
  return !runner || runner->BelongsToCurrentThread();
}

bool PostToBrowserMainThread(const base::SourceLocation& from, base::OnceClosure task) {
  std::shared_ptr<base::SingleThreadTaskRunner> runner = base::GetBrowserThreadTaskRunner();
  return runner && runner->PostTask(from, std::move(task));
}

}  // namespace runtime
