/*
 * Boots V8 and Node once for the whole test program, then builds and enters a fresh Node
 * environment around each test. SetUp opens the locker, isolate, handle and context scopes from
 * the outside in, and TearDown closes them in reverse once the native objects and the environment
 * have been ended. Scripts go through Run, which turns an exception into an empty handle plus text
 * in last_error_, the text that RunExpectingError hands back.
 */
#include "runtime/common/tests/script_test.h"

#include <uv.h>

#include <cstdio>
#include <vector>

#include "runtime/common/exit_cleanup.h"
#include "runtime/common/isolate_data.h"
#include "base/task/task_runner.h"
#include "runtime/common/process_kind.h"

namespace runtime::test {
namespace {

// V8 and Node for the whole test program.
class NodeProcess : public ::testing::Environment {
 public:
  void SetUp() override {
    std::vector<std::string> args = {"runtime_common_tests"};
    // Node is told to leave V8 and its platform alone because both are started below, on the one
    // platform that the fixture later passes to each environment.
    result_ = node::InitializeOncePerProcess(
        args, {node::ProcessInitializationFlags::kNoInitializeV8,
               node::ProcessInitializationFlags::kNoInitializeNodeV8Platform});
    ASSERT_EQ(result_->early_return(), 0);
    platform_ = node::MultiIsolatePlatform::Create(2);
    // Flags must be set before V8 starts; without this one the engine refuses the collections that
    // CollectGarbage requests.
    v8::V8::SetFlagsFromString("--expose-gc");
    v8::V8::InitializePlatform(platform_.get());
    v8::V8::Initialize();
  }
  void TearDown() override {
    v8::V8::Dispose();
    v8::V8::DisposePlatform();
    node::TearDownOncePerProcess();
  }

  static node::MultiIsolatePlatform* platform() { return platform_.get(); }
  static const node::InitializationResult& result() { return *result_; }

 private:
  static inline std::unique_ptr<node::InitializationResult> result_;
  static inline std::unique_ptr<node::MultiIsolatePlatform> platform_;
};

// This initialiser registers the environment before the tests are run, and GoogleTest takes
// ownership, so nothing here deletes it.
const ::testing::Environment* const kNodeProcess =
    ::testing::AddGlobalTestEnvironment(new NodeProcess);

}  // namespace

void ScriptTest::RunMainThreadTasks() {
  // The loop is absent after EndMainLoop, or when SetUp stopped early, and the call then does
  // nothing.
  if (main_loop_) base::RunLoop().RunUntilIdle();
}

void ScriptTest::SetUp() {
  std::vector<std::string> errors;
  setup_ = node::CommonEnvironmentSetup::Create(NodeProcess::platform(), &errors,
                                                NodeProcess::result().args(),
                                                NodeProcess::result().exec_args());
  ASSERT_TRUE(setup_) << (errors.empty() ? "no environment" : errors.front());
  isolate_ = setup_->isolate();
  // Isolates outside the browser process run their microtasks when the outermost microtasks
  // scope closes, as a renderer's do.
  if (!IsBrowserProcess()) isolate_->SetMicrotasksPolicy(v8::MicrotasksPolicy::kScoped);
  locker_.emplace(isolate_);
  isolate_scope_.emplace(isolate_);
  handle_scope_.emplace(isolate_);
  context_scope_.emplace(setup_->context());
  // The new require resolves from the working directory, and being a global it is visible to the
  // scripts given to Run.
  ASSERT_FALSE(node::LoadEnvironment(setup_->env(),
                                     "globalThis.require = "
                                     "require('module').createRequire(process.cwd() + '/');")
                   .IsEmpty());

  main_loop_ = std::make_unique<base::MessageLoop>();
  base::SetBrowserThreadTaskRunner(main_loop_->task_runner());
}

void ScriptTest::TearDown() {
  // GoogleTest calls TearDown even after a failed assertion in SetUp, so there may be no
  // environment to take down.
  if (!setup_) return;
  RunMainThreadTasks();
  base::SetBrowserThreadTaskRunner(nullptr);
  main_loop_.reset();
  // Native objects go while the isolate is still locked and the context entered, as their
  // destructors may touch handles.
  DestroyExitCleanupMembers();
  DisposeIsolateBindingData(isolate_);
  node::Stop(setup_->env());
  context_scope_.reset();
  handle_scope_.reset();
  isolate_scope_.reset();
  locker_.reset();
  setup_.reset();
}

v8::Local<v8::Value> ScriptTest::Run(const std::string& source) {
  v8::EscapableHandleScope scope(isolate_);
  v8::TryCatch try_catch(isolate_);
  last_error_.clear();
  v8::Local<v8::Context> context = setup_->context();
  v8::Local<v8::String> text =
      v8::String::NewFromUtf8(isolate_, source.data(), v8::NewStringType::kNormal,
                              static_cast<int>(source.size()))
          .ToLocalChecked();
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> result;
  if (v8::Script::Compile(context, text).ToLocal(&script) && script->Run(context).ToLocal(&result))
    return scope.Escape(result);
  if (try_catch.HasCaught()) {
    v8::String::Utf8Value message(isolate_, try_catch.Exception());
    // The pointer is null when the thrown value cannot itself be turned into text.
    last_error_ = *message ? *message : "(unprintable)";
  } else {
    last_error_ = "(no exception)";
  }
  return v8::Local<v8::Value>();
}

std::string ScriptTest::RunExpectingError(const std::string& source) {
  if (!Run(source).IsEmpty()) return std::string();
  return last_error_;
}

void ScriptTest::SetGlobal(const std::string& name, v8::Local<v8::Value> value) {
  v8::Local<v8::Context> context = setup_->context();
  ASSERT_TRUE(context->Global()
                  ->Set(context, v8::String::NewFromUtf8(isolate_, name.c_str()).ToLocalChecked(),
                        value)
                  .FromMaybe(false));
}

void ScriptTest::DrainPlatformTasks() { NodeProcess::platform()->DrainTasks(isolate_); }

void ScriptTest::CollectGarbage() {
  for (int i = 0; i < 3; ++i)
    isolate_->RequestGarbageCollectionForTesting(v8::Isolate::kFullGarbageCollection);
}

}  // namespace runtime::test
