#include "runtime/common/heap_trim.h"

#include <malloc.h>
#include <v8.h>

#include <atomic>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"

namespace runtime {
namespace {

// Long enough for a window's first page to have loaded, short enough to come before anyone looks.
constexpr base::TimeDelta kStartupSettled = base::TimeDelta::FromSeconds(1);

}  // namespace

void TrimFreeHeap() { malloc_trim(0); }

void ReleaseStartupMemory() {
  // First the engine: what its collections free (external strings, array buffers, the wrapped
  // objects they held) goes back to the allocator, and the trim after hands it on.
  if (v8::Isolate* isolate = v8::Isolate::TryGetCurrent()) isolate->LowMemoryNotification();
  TrimFreeHeap();
}

void ScheduleStartupHeapTrim() {
  static std::atomic<bool> scheduled{false};
  if (!base::HasCurrentTaskRunner() || scheduled.exchange(true)) return;
  base::GetCurrentTaskRunner()->PostDelayedTask(base::SourceLocation::Current(),
                                                base::BindOnce(&ReleaseStartupMemory), kStartupSettled);
}

}  // namespace runtime
