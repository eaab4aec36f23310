#include "runtime/common/heap_trim.h"

#include <gtest/gtest.h>
#include <v8.h>

#include <thread>

#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using HeapTrimTest = test::ScriptTest;

// What start-up left unreachable goes when start-up's memory is released: the collection runs on
// the isolate the calling thread has entered, without being asked for by the engine's own limits.
TEST_F(HeapTrimTest, ReleasingStartupMemoryCollectsTheThreadsIsolate) {
  struct Watched {
    v8::Global<v8::Object> object;
    bool collected = false;
  } watched;
  {
    v8::HandleScope handles(isolate());
    watched.object.Reset(isolate(), v8::Object::New(isolate()));
  }
  watched.object.SetWeak(
      &watched,
      [](const v8::WeakCallbackInfo<Watched>& info) {
        info.GetParameter()->collected = true;
        info.GetParameter()->object.Reset();
      },
      v8::WeakCallbackType::kParameter);
  ReleaseStartupMemory();
  EXPECT_TRUE(watched.collected);
  // Script goes on as before.
  EXPECT_EQ(RunAs<double>("[1, 2, 3].reduce((a, b) => a + b)"), 6);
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
