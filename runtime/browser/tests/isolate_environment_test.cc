#include "runtime/browser/isolate_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/task/message_loop.h"
#include "engine/main/task_observers.h"
#include "runtime/renderer/runtime_bindings.h"
#include "runtime/renderer/runtime_environment.h"
#include "runtime/renderer/runtime_initialization.h"

namespace runtime {
namespace {

std::string RunScript(v8::Isolate* isolate, const std::string& source) {
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Script> script =
      v8::Script::Compile(context, v8::String::NewFromUtf8(isolate, source.c_str()).ToLocalChecked())
          .ToLocalChecked();
  v8::Local<v8::Value> result;
  if (!script->Run(context).ToLocal(&result)) return "(threw)";
  v8::String::Utf8Value text(isolate, result);
  return *text ? *text : "";
}

TEST(IsolateEnvironmentTest, PublishesItsIsolateUntilDestroyed) {
  std::unique_ptr<RuntimeBindings> bindings = RuntimeBindings::Create(RuntimeKind::kBrowser);
  auto environment = std::make_unique<IsolateEnvironment>(bindings->loop(), false);
  EXPECT_EQ(GetScriptIsolate(), environment->isolate());
  EXPECT_EQ(v8::Isolate::GetCurrent(), environment->isolate());
  EXPECT_TRUE(environment->isolate()->InContext());
  EXPECT_EQ(RunScript(environment->isolate(), "6 * 7"), "42");
  environment.reset();
  EXPECT_EQ(v8::Isolate::GetCurrent(), nullptr);
  // A second environment in the same process works as the first did.
  IsolateEnvironment again(bindings->loop(), true);
  EXPECT_EQ(GetScriptIsolate(), again.isolate());
}

TEST(IsolateEnvironmentDeathTest, GetScriptIsolateAfterDestructionEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::unique_ptr<RuntimeBindings> bindings = RuntimeBindings::Create(RuntimeKind::kBrowser);
        { IsolateEnvironment environment(bindings->loop(), false); }
        GetScriptIsolate();
      },
      "no script isolate");
  EXPECT_DEATH(GetScriptIsolate(), "no script isolate");
}

// After each task of the main thread, the runtime's tick queue and microtasks have run, in the
// order the runtime itself runs them after a script: ticks first.
TEST(IsolateEnvironmentTest, MicrotaskRunnerDrainsTicksAndMicrotasksAfterEachTask) {
  base::MessageLoop loop;
  auto runner = engine::CreateObservedTaskRunner(loop.task_runner());
  std::unique_ptr<RuntimeBindings> bindings = RuntimeBindings::Create(RuntimeKind::kBrowser);
  IsolateEnvironment environment(bindings->loop(), false);
  v8::Isolate* isolate = environment.isolate();
  {
    v8::HandleScope handles(isolate);
    if (!IsScriptRuntimeInitialized()) InitializeScriptRuntime(bindings.get(), environment.context());
    RuntimeEnvironmentHandle script =
        CreateRuntimeEnvironment(bindings.get(), environment.context(), environment.platform(), {"brontile"}, {});
    ASSERT_TRUE(script);
    SetBuiltinScriptForTesting(GetSetupScriptId(RuntimeKind::kBrowser),
                               "globalThis.order = []; globalThis.process = process;");
    LoadScriptEnvironment(bindings.get(), script.get());
    environment.CreateMicrotaskRunner();

    runner->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                          [](v8::Isolate* isolate) {
                                                            RunScript(isolate,
                                                                      "Promise.resolve().then(() => order.push('then'));"
                                                                      "process.nextTick(() => order.push('tick'));"
                                                                      "order.push('sync');");
                                                            EXPECT_EQ(RunScript(isolate, "order.join()"), "sync");
                                                          },
                                                          isolate));
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(RunScript(isolate, "order.join()"), "sync,tick,then");

    // Once the main loop is going away the runner no longer observes tasks.
    environment.OnMainLoopDestroying();
    EXPECT_FALSE(engine::HasTaskObserver(environment.microtask_runner()));
    runner->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                          [](v8::Isolate* isolate) {
                                                            RunScript(isolate, "Promise.resolve().then(() => order.push('late'));");
                                                          },
                                                          isolate));
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(RunScript(isolate, "order.join()"), "sync,tick,then");
    node::Stop(script->env());
    isolate->CancelTerminateExecution();
  }
}

}  // namespace
}  // namespace runtime

