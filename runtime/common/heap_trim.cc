#include "runtime/common/heap_trim.h"

#include <malloc.h>
#include <time.h>
#include <v8.h>

#include <atomic>
#include <cstdint>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/task/task_runner.h"
#include "base/time/time.h"

namespace runtime {
namespace {

// Long enough for a window's first page to have loaded, short enough to come before anyone looks.
constexpr base::TimeDelta kStartupSettled = base::TimeDelta::FromSeconds(1);
// A thread is at rest when it ran for at most a twentieth of the last half second.
constexpr base::TimeDelta kRestWindow = base::TimeDelta::FromMilliseconds(500);
constexpr int64_t kRestShare = 20;
// A thread busy for so many windows in a row is left to the engine's own memory reducer.
constexpr int kRestWindows = 60;

int64_t ThreadCpuMicroseconds() {
  timespec now{};
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0) return 0;
  return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

void WatchForRest(int windows_left);

void CheckForRest(int64_t cpu_at_start, int windows_left) {
  const int64_t busy = ThreadCpuMicroseconds() - cpu_at_start;
  if (busy * kRestShare <= kRestWindow.InMicroseconds()) {
    ReleaseStartupMemory();
  } else if (windows_left > 0) {
    WatchForRest(windows_left - 1);
  } else {
    TrimFreeHeap();
  }
}

void WatchForRest(int windows_left) {
  if (!base::HasCurrentTaskRunner()) return;
  base::GetCurrentTaskRunner()->PostDelayedTask(
      base::SourceLocation::Current(), base::BindOnce(&CheckForRest, ThreadCpuMicroseconds(), windows_left),
      kRestWindow);
}

void WatchForRestFromNow() { WatchForRest(kRestWindows); }

}  // namespace

void TrimFreeHeap() { malloc_trim(0); }

void ReleaseStartupMemory() {
  // First the engine: what its collections free (external strings, array buffers, the wrapped
  // objects they held) goes back to the allocator, and the trim after hands it on.
  if (v8::Isolate* isolate = v8::Isolate::TryGetCurrent()) {
    isolate->LowMemoryNotification();
    // The low-memory collections leave, in most runs, about a megabyte of the engine's pages
    // resident that no space counts any more (pages those collections emptied or gave up, the heap's
    // own figures the same either way). One more collection, for critical memory pressure, hands
    // them back every time; it costs a few milliseconds on a heap just collected. The engine sets
    // the level back to none itself when it runs that collection (at once on a thread holding the
    // isolate's lock, else at its next interrupt), so it is not set here: that would call it off.
    isolate->MemoryPressureNotification(v8::MemoryPressureLevel::kCritical);
  }
  TrimFreeHeap();
}

void ScheduleStartupHeapTrim(StartupRelease release) {
  static std::atomic<bool> scheduled[2] = {false, false};
  if (!base::HasCurrentTaskRunner() || scheduled[static_cast<int>(release)].exchange(true)) return;
  base::GetCurrentTaskRunner()->PostDelayedTask(
      base::SourceLocation::Current(),
      base::BindOnce(release == StartupRelease::kScriptGarbageAtRestAndFreeHeap ? &WatchForRestFromNow : &TrimFreeHeap),
      kStartupSettled);
}

}  // namespace runtime
