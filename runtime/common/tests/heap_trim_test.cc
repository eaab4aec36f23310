#include "runtime/common/heap_trim.h"

#include <gtest/gtest.h>
#include <v8.h>

#include <chrono>
#include <cstdint>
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
