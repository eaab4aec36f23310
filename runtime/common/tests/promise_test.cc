// Promises and shared functions in the browser process, whose isolate belongs to the main thread:
// work finished on other threads reaches script through the main thread's queue.
#include "runtime/common/script_promise.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/common/function_binding.h"
#include "runtime/common/process_kind.h"
#include "runtime/common/shared_script_function.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

using test::ScriptTest;

class PromiseTest : public ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    ASSERT_TRUE(IsBrowserProcess());
    main_thread_ = std::this_thread::get_id();
    ScriptDictionary global(isolate(), context()->Global());
    // Lets script note the native thread that runs its promise reactions.
    SetDictionaryFunction<bool()>(global, "onMainThread",
                                  [this] { return std::this_thread::get_id() == main_thread_; });
  }

  // Publishes the promise and records its outcome in `outcome` when it settles.
  void Watch(ScriptPromise& promise) {
    SetGlobal("watched", promise.GetHandle());
    Run("var outcome = 'pending';"
        "watched.then(v => { outcome = 'resolved:' + v + ':' + onMainThread(); },"
        "             e => { outcome = 'rejected:' + e.message + ':' + onMainThread(); });");
  }
  std::string Outcome() {
    isolate()->PerformMicrotaskCheckpoint();
    return RunAs<std::string>("outcome");
  }

  std::thread::id main_thread_;
};

TEST_F(PromiseTest, SettlesOnTheOwningThread) {
  ScriptPromise promise(isolate());
  Watch(promise);
  ResolveScriptPromiseOnMainThread(std::move(promise));
  EXPECT_TRUE(promise.IsEmpty());
  EXPECT_EQ(Outcome(), "resolved:undefined:true");  // settled before the call returned
}

TEST_F(PromiseTest, SettleFromAnotherThreadIsPostedToTheMainThread) {
  ScriptPromise promise(isolate());
  Watch(promise);
  bool worker_left_it_empty = false;
  {
    // The worker never enters the engine: it only hands the promise over.
    v8::Unlocker unlocker(isolate());
    std::thread worker([&] {
      ResolveScriptPromiseOnMainThread(std::move(promise));
      worker_left_it_empty = promise.IsEmpty();
    });
    worker.join();
  }
  EXPECT_TRUE(worker_left_it_empty);
  EXPECT_EQ(Outcome(), "pending");
  RunMainThreadTasks();
  EXPECT_EQ(Outcome(), "resolved:undefined:true");
}

TEST_F(PromiseTest, DroppedSettleLeavesThePromisePending) {
  ScriptPromise promise(isolate());
  Watch(promise);
  EndMainLoop();
  {
    v8::Unlocker unlocker(isolate());
    std::thread worker([&] { ResolveScriptPromiseOnMainThread(std::move(promise)); });
    worker.join();
  }
  EXPECT_EQ(Outcome(), "pending");
}

TEST_F(PromiseTest, RejectionsAndTypedResolution) {
  ScriptPromise rejected(isolate());
  Watch(rejected);
  EXPECT_TRUE(RejectScriptPromiseWithError(rejected, "it failed").FromJust());
  EXPECT_EQ(Outcome(), "rejected:it failed:true");

  ScriptPromise with_value(isolate());
  Watch(with_value);
  EXPECT_TRUE(ResolveScriptPromiseWith(with_value, std::string("text")).FromJust());
  EXPECT_EQ(Outcome(), "resolved:text:true");

  ScriptPromise with_object(isolate());
  Watch(with_object);
  EXPECT_TRUE(RejectScriptPromiseWithValue(with_object, Run("({message: 'plain'})")).FromJust());
  EXPECT_EQ(Outcome(), "rejected:plain:true");
}

TEST_F(PromiseTest, MovedPromiseKeepsOneOwner) {
  ScriptPromise first(isolate());
  v8::Local<v8::Promise> handle = first.GetHandle();
  ScriptPromise second(std::move(first));
  EXPECT_TRUE(first.IsEmpty());
  EXPECT_EQ(first.isolate(), nullptr);
  EXPECT_EQ(second.GetHandle(), handle);
  ScriptPromise third(isolate());
  third = std::move(second);
  EXPECT_EQ(third.GetHandle(), handle);
  third = std::move(third);
  EXPECT_EQ(third.GetHandle(), handle);
}

TEST_F(PromiseTest, CreateResolvedScriptPromise) {
  SetGlobal("done", CreateResolvedScriptPromise(isolate()));
  Run("var outcome = 'pending'; done.then(() => { outcome = 'resolved'; });");
  isolate()->PerformMicrotaskCheckpoint();
  EXPECT_EQ(RunAs<std::string>("outcome"), "resolved");
}

TEST_F(PromiseTest, SharedFunctionReleasedOffTheMainThreadIsDeletedThere) {
  const int32_t before = GetLiveSharedScriptFunctionCountForTesting();
  SharedScriptFunction* function =
      CreateSharedScriptFunction(isolate(), Run("(() => 7)").As<v8::Function>());
  SharedScriptFunction* copy = CopySharedScriptFunction(function);
  EXPECT_EQ(GetLiveSharedScriptFunctionCountForTesting(), before + 1);
  ReleaseSharedScriptFunction(copy);
  EXPECT_TRUE(IsSharedScriptFunctionAlive(function));
  EXPECT_TRUE(GetSharedScriptFunctionHandle(function, isolate())->IsFunction());
  {
    v8::Unlocker unlocker(isolate());
    std::thread worker([&] { ReleaseSharedScriptFunction(function); });
    worker.join();
  }
  EXPECT_EQ(GetLiveSharedScriptFunctionCountForTesting(), before + 1);  // not on the worker
  RunMainThreadTasks();
  EXPECT_EQ(GetLiveSharedScriptFunctionCountForTesting(), before);
}

TEST_F(PromiseTest, SharedFunctionEdgeCases) {
  EXPECT_FALSE(IsSharedScriptFunctionAlive(nullptr));
  EXPECT_EQ(CopySharedScriptFunction(nullptr), nullptr);
  ReleaseSharedScriptFunction(nullptr);
  SharedScriptFunctionRef empty(isolate(), v8::Local<v8::Function>());
  EXPECT_FALSE(empty.IsAlive());
  EXPECT_TRUE(empty.Get(isolate()).IsEmpty());

  const int32_t before = GetLiveSharedScriptFunctionCountForTesting();
  {
    SharedScriptFunctionRef ref(isolate(), Run("(() => 1)").As<v8::Function>());
    SharedScriptFunctionRef copy = ref;
    EXPECT_EQ(copy.get(), ref.get());
  }
  EXPECT_EQ(GetLiveSharedScriptFunctionCountForTesting(), before);  // released on its own thread
}

}  // namespace
}  // namespace runtime
