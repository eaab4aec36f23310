// The pending-request emitter over a real script engine: one object however often the module is
// initialised, a new one after the old went with its wrapper, promises left pending when it goes.
#include "runtime/api/services/pending_requests_module.h"

#include <gtest/gtest.h>

#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

class PendingRequestsModuleTest : public test::ScriptTest {
 protected:
  v8::Local<v8::Object> Init() {
    v8::Local<v8::Object> exports = v8::Object::New(isolate());
    InitPendingRequestsModule(exports, v8::Undefined(isolate()), context(), nullptr);
    return exports;
  }
  // The emitter belongs to the process: each test lets go of its own.
  void TearDown() override {
    {
      v8::HandleScope scope(isolate());
      Run("globalThis.first = globalThis.second = globalThis.pending = undefined;");
      CollectGarbage();
      DrainPlatformTasks();
      CollectGarbage();
      EXPECT_EQ(PendingRequestEmitter::Get(), nullptr);
    }
    test::ScriptTest::TearDown();
  }
};

TEST_F(PendingRequestsModuleTest, InitialisedTwiceGivesTheSameObject) {
  v8::HandleScope scope(isolate());
  SetGlobal("first", Init());
  SetGlobal("second", Init());
  EXPECT_TRUE(RunAs<bool>("first.pendingRequests === second.pendingRequests"));
  EXPECT_EQ(RunAs<std::string>("Object.getPrototypeOf(first.pendingRequests).constructor.name"), "PendingRequests");
}

TEST_F(PendingRequestsModuleTest, GoesWithItsWrapperLeavingItsPromisesPending) {
  {
    v8::HandleScope scope(isolate());
    Init();
    PendingRequestEmitter* emitter = PendingRequestEmitter::Get();
    ASSERT_NE(emitter, nullptr);
    ScriptPromise promise(isolate());
    SetGlobal("pending", promise.GetHandle());
    emitter->AddPendingPromise(std::move(promise));
    EXPECT_EQ(emitter->pending_count(), 1u);
  }
  CollectGarbage();
  DrainPlatformTasks();
  CollectGarbage();
  EXPECT_EQ(PendingRequestEmitter::Get(), nullptr);
  Run("globalThis.state = 'pending'; pending.then(() => { state = 'resolved'; }, () => { state = 'rejected'; });");
  RunMainThreadTasks();
  EXPECT_EQ(RunAs<std::string>("state"), "pending");
  // The next initialisation makes a new one.
  v8::HandleScope scope(isolate());
  SetGlobal("first", Init());
  EXPECT_NE(PendingRequestEmitter::Get(), nullptr);
}

}  // namespace
}  // namespace runtime
