#include "runtime/common/heap_trim.h"

#include <gtest/gtest.h>
#include <v8.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using HeapTrimTest = test::ScriptTest;

// An object nothing reaches, and whether a collection has taken it.
struct Watched {
  void Watch(v8::Isolate* isolate) {
    {
      v8::HandleScope handles(isolate);
      object.Reset(isolate, v8::Object::New(isolate));
    }
    object.SetWeak(
        this,
        [](const v8::WeakCallbackInfo<Watched>& info) {
          info.GetParameter()->collected = true;
          info.GetParameter()->object.Reset();
        },
        v8::WeakCallbackType::kParameter);
  }
  v8::Global<v8::Object> object;
  bool collected = false;
};

// What start-up left unreachable goes when start-up's memory is released: the collection runs on
// the isolate the calling thread has entered, without being asked for by the engine's own limits.
TEST_F(HeapTrimTest, ReleasingStartupMemoryCollectsTheThreadsIsolate) {
  Watched watched;
  watched.Watch(isolate());
  ReleaseStartupMemory();
  EXPECT_TRUE(watched.collected);
  // Script goes on as before.
  EXPECT_EQ(RunAs<double>("[1, 2, 3].reduce((a, b) => a + b)"), 6);
}

// The scheduled release waits for the thread to be at rest: while it works nothing is collected
// under it; once it idles, what start-up left unreachable goes.
TEST_F(HeapTrimTest, TheScheduledReleaseWaitsForTheThreadToRest) {
  Watched watched;
  watched.Watch(isolate());
  ScheduleStartupHeapTrim(StartupRelease::kScriptGarbageAtRestAndFreeHeap);
  // Busy past the settling second and several looks after it.
  const auto busy_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (std::chrono::steady_clock::now() < busy_until) {
    RunMainThreadTasks();
    volatile uint64_t work = 0;
    for (int i = 0; i < 200000; ++i) work = work + i;
  }
  EXPECT_FALSE(watched.collected);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!watched.collected && std::chrono::steady_clock::now() < deadline) {
    RunMainThreadTasks();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(watched.collected);
}

// The pages of the process that it wrote (Private_Dirty of its smaps roll-up), in KiB.
int64_t DirtyKib() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Private_Dirty:", 0) == 0) return std::stoll(line.substr(14));
  }
  return -1;
}

// After the release the engine keeps no pages a further collection would hand back: a start-up
// that grew the new space and left old-space garbage behind is collected down in one release.
// Which pages stay behind varies from run to run, so the start-up and its release are repeated.
TEST_F(HeapTrimTest, ReleasingStartupMemoryLeavesNothingForALaterCollection) {
  std::string handed_back_later;
  for (int round = 0; round < 6; ++round) {
    // Start-up's allocations: the new space grown by short-lived objects, and old-space objects
    // that outlive a few collections and then go.
    Run(R"(
      globalThis.kept = [];
      for (let round = 0; round < 40; ++round) {
        const batch = [];
        for (let i = 0; i < 20000; ++i) batch.push({ round, i, text: 'item ' + i });
        globalThis.kept.push(batch.slice(0, 2000));
      }
      globalThis.kept = null;
    )");
    ReleaseStartupMemory();
    const int64_t released = DirtyKib();
    ASSERT_GT(released, 0);
    isolate()->LowMemoryNotification();
    isolate()->MemoryPressureNotification(v8::MemoryPressureLevel::kCritical);
    isolate()->LowMemoryNotification();
    // A collection's own bookkeeping may move a few pages, not a megabyte of the heap's.
    const int64_t later = released - DirtyKib();
    if (later >= 256) handed_back_later += " " + std::to_string(later) + " KiB in round " + std::to_string(round);
  }
  EXPECT_EQ(handed_back_later, "");
}

// A thread without an isolate (the browser before its script starts, a helper thread) only trims.
TEST_F(HeapTrimTest, ReleasingStartupMemoryOnAThreadWithoutAnIsolate) {
  bool isolate_there = true;
  std::thread([&] {
    isolate_there = v8::Isolate::TryGetCurrent() != nullptr;
    ReleaseStartupMemory();
  }).join();
  EXPECT_FALSE(isolate_there);
}

}  // namespace
}  // namespace runtime
