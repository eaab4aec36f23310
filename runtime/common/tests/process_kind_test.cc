// Behaviour that differs between the browser process and the others. This file runs in two
// programs: without a process-type switch (the browser process) and with "--type=renderer".
#include <gtest/gtest.h>

#include <thread>

#include "runtime/common/engine_scopes.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using test::ScriptTest;

bool g_microtask_ran = false;

void QueueNativeMicrotask(v8::Isolate* isolate) {
  isolate->EnqueueMicrotask([](void*) { g_microtask_ran = true; }, nullptr);
}
bool MicrotaskRan() { return g_microtask_ran; }

class ProcessKindTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    g_microtask_ran = false;
    ScriptDictionary global(isolate(), context()->Global());
    SetDictionaryMethod(global, "queueNativeMicrotask", &QueueNativeMicrotask);
    SetDictionaryMethod(global, "microtaskRan", &MicrotaskRan);
  }
};

TEST_F(ProcessKindTest, KindFollowsTheProcessTypeSwitch) {
  if (IsBrowserProcess()) {
    EXPECT_EQ(GetProcessType(), "");
    EXPECT_FALSE(IsRendererProcess());
  } else {
    EXPECT_EQ(GetProcessType(), "renderer");
    EXPECT_TRUE(IsRendererProcess());
  }
  EXPECT_FALSE(IsUtilityProcess());
}

TEST_F(ProcessKindTest, MicrotasksQueuedInABoundCallRunOnReturnOutsideTheBrowser) {
  bool ran_on_return = RunAs<bool>("queueNativeMicrotask(); microtaskRan()");
  EXPECT_EQ(ran_on_return, !IsBrowserProcess());
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_TRUE(g_microtask_ran);
}

TEST_F(ProcessKindTest, MicrotasksQueuedInAWrappedCallbackRunOnReturnOutsideTheBrowser) {
  SetGlobal("wrapped",
            WrapNativeCallbackAsFunction(isolate(), base::BindRepeating([](ScriptArguments* args) {
                                           QueueNativeMicrotask(args->isolate());
                                         }),
                                         false));
  EXPECT_EQ(RunAs<bool>("wrapped(); microtaskRan()"), !IsBrowserProcess());
}

TEST_F(ProcessKindTest, RejectionReactionsRunWhenTheSettleEndsOutsideTheBrowser) {
  ScriptPromise promise(isolate());
  SetGlobal("watched", promise.GetHandle());
  Run("var reacted = false; watched.catch(() => { reacted = true; });");
  // Something already queued: in the browser the settle's own checkpoint runs it first.
  QueueNativeMicrotask(isolate());
  RejectScriptPromiseWithError(promise, "no");
  EXPECT_TRUE(g_microtask_ran);
  EXPECT_EQ(RunAs<bool>("reacted"), !IsBrowserProcess());
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_TRUE(RunAs<bool>("reacted"));
}

TEST_F(ProcessKindTest, EngineLockOnlyInTheBrowser) {
  // Another thread's scope takes the isolate's lock in the browser process and nothing elsewhere.
  bool other_thread_holds_lock = false;
  {
    v8::Unlocker unlocker(isolate());
    std::thread other([&] {
      EngineLockScope lock(isolate());
      other_thread_holds_lock = v8::Locker::IsLocked(isolate());
    });
    other.join();
  }
  EXPECT_EQ(other_thread_holds_lock, IsBrowserProcess());
}

}  // namespace
}  // namespace runtime
