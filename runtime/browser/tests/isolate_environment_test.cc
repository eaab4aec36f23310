/*
 * Builds real script environments on the main thread and checks which isolate is current while one
 * lives, when queued ticks and microtasks run, and whether a timer wakes a polling thread that
 * waits with no deadline. Results come back as text from short scripts run in the environment's
 * own context. The tests that run tasks set up in one order: message loop, observed task runner,
 * bindings, environment, script environment, then microtask runner. Locals are destroyed in the
 * reverse order, so the loop and the bindings outlive the isolate that uses them.
 */
#include "runtime/browser/isolate_environment.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/task/message_loop.h"
#include "engine/main/task_observers.h"
#include "runtime/browser/runtime_bindings.h"

namespace runtime {
namespace {

// Needs an entered context, which a live environment provides. A source that does not compile ends
// the process in ToLocalChecked; only an exception at run time comes back as text.
std::string RunScript(v8::Isolate* isolate, const std::string& source) {
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Script> script =
      v8::Script::Compile(context, v8::String::NewFromUtf8(isolate, source.c_str()).ToLocalChecked())
          .ToLocalChecked();
  v8::Local<v8::Value> result;
  if (!script->Run(context).ToLocal(&result)) return "(threw)";
  v8::String::Utf8Value text(isolate, result);
  // The text is null when the result cannot be converted, for example an object whose toString
  // throws, and a std::string must not be built from null.
  return *text ? *text : "";
}

TEST(IsolateEnvironmentTest, PublishesItsIsolateUntilDestroyed) {
  RuntimeBindings bindings(0);
  // Held by pointer so that the test can destroy it midway while the bindings, whose event loop
  // the second environment reuses, stay alive.
  auto environment = std::make_unique<IsolateEnvironment>(bindings.event_loop(), false);
  EXPECT_EQ(GetScriptIsolate(), environment->isolate());
  EXPECT_EQ(v8::Isolate::GetCurrent(), environment->isolate());
  EXPECT_TRUE(environment->isolate()->InContext());
  EXPECT_EQ(RunScript(environment->isolate(), "6 * 7"), "42");
  environment.reset();
  EXPECT_EQ(v8::Isolate::GetCurrent(), nullptr);
  // A second environment in the same process works as the first did.
  IsolateEnvironment again(bindings.event_loop(), true);
  EXPECT_EQ(GetScriptIsolate(), again.isolate());
}

TEST(IsolateEnvironmentDeathTest, GetScriptIsolateAfterDestructionEndsTheProcess) {
  // This style starts the test program again for each death statement instead of only forking, so
  // threads already running here do not disturb the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        RuntimeBindings bindings(0);
        { IsolateEnvironment environment(bindings.event_loop(), false); }
        GetScriptIsolate();
      },
      "no script isolate");
  // The child for this statement skips the block above, so here no environment was ever created,
  // rather than one created and destroyed.
  EXPECT_DEATH(GetScriptIsolate(), "no script isolate");
}

// After each task of the main thread, the runtime's tick queue and microtasks have run, in the
// order the runtime itself runs them after a script: ticks first.
TEST(IsolateEnvironmentTest, MicrotaskRunnerDrainsTicksAndMicrotasksAfterEachTask) {
  base::MessageLoop loop;
  auto runner = engine::CreateObservedTaskRunner(loop.task_runner());
  RuntimeBindings bindings(0);
  IsolateEnvironment environment(bindings.event_loop(), false);
  v8::Isolate* isolate = environment.isolate();
  {
    // The inner block ends this scope and drops the script environment before the isolate's owner
    // is destroyed.
    v8::HandleScope handles(isolate);
    std::shared_ptr<ScriptEnvironment> script = bindings.CreateScriptEnvironment(
        environment.context(), environment.platform(), environment.array_buffer_allocator());
    // Later scripts run at global scope, so whatever they use has to be put on globalThis here,
    // before the load.
    bindings.set_entry_source("globalThis.order = []; globalThis.process = process;");
    bindings.LoadScriptEnvironment(script.get());
    environment.CreateMicrotaskRunner();

    // The promise callback is queued before the tick, so "sync,tick,then" cannot come from
    // queueing order alone.
    runner->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                          [](v8::Isolate* isolate) {
                                                            RunScript(isolate,
                                                                      "Promise.resolve().then(() => order.push('then'));"
                                                                      "process.nextTick(() => order.push('tick'));"
                                                                      "order.push('sync');");
                                                            // Still inside the task: the end of a script drains
                                                            // nothing, only the end of the task does.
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
    // The 'late' callback stays queued, since nothing drains it any more.
    EXPECT_EQ(RunScript(isolate, "order.join()"), "sync,tick,then");
    script->Stop();
  }
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// A timer that a main-thread task starts while the polling thread waits with no deadline still
// fires: the task's end wakes the polling thread to wait for the new deadline.
TEST(RuntimeBindingsTest, TimerStartedByAMainThreadTaskFires) {
  base::MessageLoop loop;
  auto runner = engine::CreateObservedTaskRunner(loop.task_runner());
  // This setting outlasts the test's locals, so the last line clears it again.
  base::SetBrowserThreadTaskRunner(runner);
  RuntimeBindings bindings(0);
  IsolateEnvironment environment(bindings.event_loop(), false);
  v8::Isolate* isolate = environment.isolate();
  v8::HandleScope handles(isolate);
  std::shared_ptr<ScriptEnvironment> script = bindings.CreateScriptEnvironment(
      environment.context(), environment.platform(), environment.array_buffer_allocator());
  bindings.set_entry_source("globalThis.setTimeout = setTimeout;");
  bindings.LoadScriptEnvironment(script.get());
  environment.CreateMicrotaskRunner();
  bindings.StartEventPolling();
  // Let the first loop run happen, so that the polling thread waits with no deadline.
  for (int i = 0; i < 10000 && !bindings.IsPollingWithoutDeadlineForTesting(); ++i) {
    // Up to 10000 passes of at least 1 ms each give the polling thread about ten seconds to
    // settle.
    base::RunLoop().RunUntilIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(bindings.IsPollingWithoutDeadlineForTesting());

  base::RunLoop run_loop;
  // Lives on the test's stack and is passed to tasks as a raw pointer. That holds because a check
  // that quits the loop posts no further check.
  struct State {
    base::RepeatingClosure quit;
    std::shared_ptr<base::SingleThreadTaskRunner> runner;
    v8::Isolate* isolate;
    int checks = 0;
  } state{run_loop.QuitClosure(), runner, isolate};
  runner->PostTask(base::SourceLocation::Current(), base::BindOnce([](v8::Isolate* isolate) {
                     RunScript(isolate, "globalThis.fired = false; setTimeout(() => { fired = true; }, 20);");
                   }, isolate));
  // Checked now and then; a bound on the checks keeps a lost timer from hanging the test.
  struct Check {
    static void Run(State* s) {
      // The counter grows only when the timer has not fired yet: 2000 failed checks 5 ms apart
      // allow at least ten seconds for a 20 ms timer.
      if (RunScript(s->isolate, "String(fired)") == "true" || ++s->checks > 2000) {
        s->quit.Run();
        return;
      }
      // Posting the next check instead of looping returns control to the main loop, where the
      // timer's callback can run.
      s->runner->PostDelayedTask(base::SourceLocation::Current(), base::BindOnce(&Check::Run, s),
                                 base::Milliseconds(5));
    }
  };
  runner->PostDelayedTask(base::SourceLocation::Current(), base::BindOnce(&Check::Run, &state),
                          base::Milliseconds(5));
  run_loop.Run();
  // Tells the two ways out of the loop apart: after too many checks this still reads "false".
  EXPECT_EQ(RunScript(isolate, "String(fired)"), "true");

  // Polling stops first, while the script environment and isolate it serves still exist.
  bindings.StopEventPolling();
  environment.OnMainLoopDestroying();
  script->Stop();
  script.reset();
  base::SetBrowserThreadTaskRunner(nullptr);
}

}  // namespace
}  // namespace runtime
