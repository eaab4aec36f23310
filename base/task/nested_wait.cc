/*
 * Counts the waits held on each thread and parks tasks in a per-thread list until that count
 * returns to zero, then posts them in order to the thread's current runner.
 */
#include "base/task/nested_wait.h"

#include <memory>
#include <utility>
#include <vector>

#include "base/location.h"
#include "base/task/message_loop.h"
#include "base/task/task_runner.h"

namespace base {
namespace {

thread_local int g_nested_waits = 0;
thread_local std::vector<OnceClosure>* g_after_nested_wait = nullptr;

}  // namespace

ScopedNestedWait::ScopedNestedWait() { ++g_nested_waits; }

ScopedNestedWait::~ScopedNestedWait() {
  // With two waits held, the inner one's end takes the count from 2 to 1 and leaves the list to
  // the outer.
  if (--g_nested_waits > 0 || !g_after_nested_wait) return;
  std::unique_ptr<std::vector<OnceClosure>> deferred(g_after_nested_wait);
  g_after_nested_wait = nullptr;
  std::shared_ptr<SingleThreadTaskRunner> runner = GetCurrentTaskRunner();
  // With no runner, the parked tasks are destroyed unrun along with `deferred`.
  if (!runner) return;
  for (OnceClosure& task : *deferred) runner->PostTask(SourceLocation::Current(), std::move(task));
}

bool InNestedWait() { return g_nested_waits > 0; }

void RunAfterNestedWait(OnceClosure task) {
  if (g_nested_waits == 0) {
    if (std::shared_ptr<SingleThreadTaskRunner> runner = GetCurrentTaskRunner())
      runner->PostTask(SourceLocation::Current(), std::move(task));
    return;
  }
  if (!g_after_nested_wait) g_after_nested_wait = new std::vector<OnceClosure>();
  g_after_nested_wait->push_back(std::move(task));
}

}  // namespace base
