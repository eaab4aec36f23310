// The updater's error notifications reaching script listeners of a small wrappable updater
// object (the delegate registered in the process slot).
#include <gtest/gtest.h>

#include <string>

#include "runtime/browser/auto_updater_delegate.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/tests/script_test.h"

namespace runtime {
namespace {

// Ties the process slot to the object's lifetime: the constructor registers `this`, and the
// destructor empties the slot whoever is in it, so two of these must not be alive at once. The
// fixture makes one per test.
class TestUpdater : public EngineWrappable<TestUpdater>, public AutoUpdaterDelegate {
 public:
  static const WrapperTypeInfo kWrapperInfo;
  explicit TestUpdater(v8::Isolate* isolate) : AutoUpdaterDelegate(isolate) { SetAutoUpdaterDelegate(this); }
  ~TestUpdater() override { SetAutoUpdaterDelegate(nullptr); }
  const char* GetTypeName() override { return kWrapperInfo.type_name; }

 protected:
  // An error needs an object to be emitted on. GetWrapper makes it on demand, so an error may be
  // reported before script has been given the updater.
  v8::MaybeLocal<v8::Object> GetOrCreateUpdaterWrapper(v8::Isolate* isolate) override { return GetWrapper(isolate); }
};
const WrapperTypeInfo TestUpdater::kWrapperInfo = {"TestUpdater"};

class AutoUpdaterErrorTest : public test::ScriptTest {
 protected:
  void SetUp() override {
    ScriptTest::SetUp();
    // The emitter prototype comes from the events module and the updater's template inherits from
    // the emitter template, which is where the `on` called by the test scripts comes from.
    SetEventEmitterPrototype(isolate(), Run("require('events').prototype").As<v8::Object>());
    v8::Local<v8::FunctionTemplate> tmpl = v8::FunctionTemplate::New(isolate());
    tmpl->Inherit(GetEventEmitterFunctionTemplate(isolate()));
    tmpl->InstanceTemplate()->SetInternalFieldCount(2);
    IsolateBindingData::For(isolate())->SetObjectTemplate(&TestUpdater::kWrapperInfo, tmpl->InstanceTemplate());
    updater_ = new TestUpdater(isolate());  // owned by its wrapper once one is made
  }

  TestUpdater* updater_ = nullptr;
};

TEST_F(AutoUpdaterErrorTest, ErrorsReachListenersAsErrorAndMessage) {
  ASSERT_EQ(GetAutoUpdaterDelegate(), updater_);
  // Before script has the object: its wrapper is made, nobody hears.
  updater_->OnUpdaterError("no feed");
  updater_->OnUpdaterErrorWithCode("no feed", 3, "Network");
  v8::Local<v8::Object> wrapper = updater_->GetWrapper(isolate()).ToLocalChecked();
  SetGlobal("updater", wrapper);
  // Each listener tags what it hears, so the single comparison below shows which event fired, with
  // which arguments and in which order. The two errors reported earlier are not replayed: the list
  // ends with two entries, not four.
  Run("globalThis.heard = [];"
      "updater.on('update-failed', (error, message) => heard.push(['failed', error instanceof Error, error.message, message]));"
      "updater.on('error', (error, message) => heard.push(['error', error.message === message, message, error.code, typeof error.code, error.domain]));");
  updater_->OnUpdaterError("download broke");
  updater_->OnUpdaterErrorWithCode("signature refused", -7, "CodeSigning");
  EXPECT_EQ(RunAs<std::string>("JSON.stringify(heard)"),
            R"([["failed",true,"download broke","download broke"],["error",true,"signature refused",-7,"number","CodeSigning"]])");
}

// An emitter throws when `error` is emitted and nobody listens. The uncaughtException counter is
// there to show such a throw; a coded error must leave it at 0.
TEST_F(AutoUpdaterErrorTest, CodedErrorsWithoutListenerAreNotThrown) {
  SetGlobal("updater", updater_->GetWrapper(isolate()).ToLocalChecked());
  Run("globalThis.uncaught = 0; process.on('uncaughtException', () => ++uncaught);");
  updater_->OnUpdaterErrorWithCode("nobody listens", 1, "x");
  EXPECT_EQ(RunAs<std::string>("String(uncaught)"), "0");
}

}  // namespace
}  // namespace runtime
