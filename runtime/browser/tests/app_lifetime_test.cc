/*
 * Drives the application's quit and exit paths with fake windows and an observer that logs each
 * notification. A quit asks a first question, closes the windows, asks a second question once none
 * is left, and then shuts down; a refusal at any of these steps abandons it. An exit skips the
 * questions and destroys the windows. Shutdown posts the quit closure to the message loop, so the
 * tests must run the loop before they count it. The last tests cover the ready promise and the
 * exit code read from script arguments.
 */
#include "runtime/browser/app_lifetime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "runtime/browser/browser_main_stages.h"
#include "runtime/browser/isolate_environment.h"
#include "runtime/browser/window_list.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Logs the notifications in order and refuses as many questions as its counters say. A counter of
// 1 stops one quit and lets the next pass; when it does not refuse, it leaves the prevent flag
// untouched.
class Recorder : public AppLifetimeObserver {
 public:
  void OnQuitRequested(bool* prevent) override {
    log.push_back("query-quit");
    if (prevent_quit > 0) {
      --prevent_quit;
      *prevent = true;
    }
  }
  void OnAboutToQuit(bool* prevent) override {
    log.push_back("query-final-quit");
    if (prevent_final_quit > 0) {
      --prevent_final_quit;
      *prevent = true;
    }
  }
  void OnAllWindowsClosed() override { log.push_back("all-windows-closed"); }
  void OnQuit() override {
    log.push_back("quitting");
    // Also written to standard error because a death test runs its statement in a child process,
    // whose log the parent cannot read.
    std::fprintf(stderr, "quitting\n");
  }

  std::vector<std::string> log;
  int prevent_quit = 0;
  int prevent_final_quit = 0;
};

// A window of the window list; it may refuse to close when asked.
class TestWindow : public ListedWindow {
 public:
  explicit TestWindow(bool visible = true) : visible_(visible) { AddWindowToList(this); }
  ~TestWindow() override {
    // References are cut before the window leaves the list, so code run by the removal cannot
    // reach a half-destroyed window through one.
    weak_factory_.InvalidateWeakReferences();
    if (!closed_) RemoveWindowFromList(this);
  }
  void Close() override {
    if (refuse_close) {
      // The refusal has to be reported: it is what makes a pending quit give up, while the window
      // stays in the list.
      NotifyWindowCloseCancelled(this);
      return;
    }
    CloseImmediately();
  }
  void CloseImmediately() override {
    // Set before the removal, since taking the last window off the list can finish a quit within
    // that call; it also keeps the destructor from removing the window twice.
    closed_ = true;
    RemoveWindowFromList(this);
  }
  bool IsClosed() const override { return closed_; }
  bool IsVisible() const override { return visible_; }
  void Focus(bool focus) override { focused = focus; }
  base::WeakReference<ListedWindow> GetWeakReference() override {
    return weak_factory_.GetWeakReference();
  }

  bool refuse_close = false;
  bool focused = false;

 private:
  bool visible_;
  bool closed_ = false;
  base::WeakReferenceFactory<ListedWindow> weak_factory_{this};
};

// Each test gets its own loop, start-up stages and recorder. The closure holds a pointer to
// quit_runs_, so it may run only while the fixture lives.
class AppLifetimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lifetime()->AddObserver(&recorder_);
    lifetime()->SetQuitClosure(base::BindOnce([](int* runs) { ++*runs; }, &quit_runs_));
  }
  // The recorder is declared after the stages and so destroyed before them; it must be
  // unregistered here, or the lifetime would keep a dangling observer.
  void TearDown() override { lifetime()->RemoveObserver(&recorder_); }

  AppLifetime* lifetime() { return stages_.app_lifetime(); }
  // Hands the main loop over, as the stage before the loop does, keeping the test's quit closure.
  void HandOver() {
    base::RunLoop unused;
    // The loop handed over is local to this function, so the test's closure is set after this
    // call, not before it.
    stages_.HandOverMainLoop(unused);
    lifetime()->SetQuitClosure(base::BindOnce([](int* runs) { ++*runs; }, &quit_runs_));
  }
  int QuitRuns() {
    // Runs what has been posted so far. The result is the total since the test began, not the runs
    // of this call.
    base::RunLoop().RunUntilIdle();
    return quit_runs_;
  }

  base::MessageLoop loop_;
  BrowserMainStages stages_;
  Recorder recorder_;
  int quit_runs_ = 0;
};

TEST_F(AppLifetimeTest, VetoedQuitKeepsRunningAndTheNextQuitAsksAgain) {
  recorder_.prevent_quit = 1;
  lifetime()->Quit();
  EXPECT_FALSE(lifetime()->is_quitting());
  EXPECT_THAT(recorder_.log, ElementsAre("query-quit"));
  EXPECT_EQ(QuitRuns(), 0);

  // With no window open the quit goes on to the second question, then shuts down.
  lifetime()->Quit();
  EXPECT_THAT(recorder_.log, ElementsAre("query-quit", "query-quit", "query-final-quit", "quitting"));
  EXPECT_TRUE(lifetime()->is_shut_down());
  // The quit closure is posted, not run inside the call.
  EXPECT_EQ(quit_runs_, 0);
  EXPECT_EQ(QuitRuns(), 1);

  // Quitting again asks nobody and shuts down no second time.
  lifetime()->Quit();
  EXPECT_THAT(recorder_.log, ElementsAre("query-quit", "query-quit", "query-final-quit", "quitting"));
}

TEST_F(AppLifetimeTest, PreventedFinalQuitLeavesTheApplicationRunning) {
  recorder_.prevent_final_quit = 1;
  lifetime()->Quit();
  EXPECT_FALSE(lifetime()->is_quitting());
  EXPECT_FALSE(lifetime()->is_shut_down());
  // The second attempt starts over from the first question, not from the one that was refused.
  lifetime()->Quit();
  EXPECT_THAT(recorder_.log, ElementsAre("query-quit", "query-final-quit", "query-quit",
                                         "query-final-quit", "quitting"));
  EXPECT_EQ(QuitRuns(), 1);
}

TEST_F(AppLifetimeTest, QuitClosesTheWindowsAndTheLastCloseFinishesIt) {
  TestWindow first, second;
  lifetime()->Quit();
  EXPECT_TRUE(first.IsClosed());
  EXPECT_TRUE(second.IsClosed());
  // The second question comes after the windows have closed, and a close that belongs to a quit is
  // not reported as all-windows-closed.
  EXPECT_THAT(recorder_.log, ElementsAre("query-quit", "query-final-quit", "quitting"));
  EXPECT_EQ(QuitRuns(), 1);
}

TEST_F(AppLifetimeTest, WindowRefusingToCloseAbandonsTheQuit) {
  TestWindow closes;
  auto stubborn = std::make_unique<TestWindow>();
  stubborn->refuse_close = true;
  // One window closes and the other refuses, so the quit ends with one window gone and the
  // application running.
  lifetime()->Quit();
  EXPECT_TRUE(closes.IsClosed());
  EXPECT_FALSE(stubborn->IsClosed());
  EXPECT_FALSE(lifetime()->is_quitting());
  // Closing the last window later by hand is no quit.
  stubborn.reset();
  EXPECT_THAT(recorder_.log, ElementsAre("query-quit", "all-windows-closed"));
  EXPECT_FALSE(lifetime()->is_shut_down());
  EXPECT_EQ(QuitRuns(), 0);
}

TEST_F(AppLifetimeTest, ExitDestroysWindowsWithoutAskingAndShutsDownOnce) {
  HandOver();
  TestWindow window;
  window.refuse_close = true;
  // Refusals are ready for both questions and for the window, yet none takes effect: an exit asks
  // no question and uses CloseImmediately, which does not look at refuse_close.
  recorder_.prevent_quit = recorder_.prevent_final_quit = 5;
  lifetime()->Exit(3);
  EXPECT_TRUE(window.IsClosed());
  EXPECT_TRUE(lifetime()->is_exiting());
  EXPECT_THAT(recorder_.log, ElementsAre("quitting"));
  EXPECT_EQ(stages_.GetExitCode(), 3);
  EXPECT_EQ(QuitRuns(), 1);
  // After shutdown, neither a second exit nor a quit notifies the observer or posts the closure
  // again.
  lifetime()->Exit(6);
  lifetime()->Quit();
  EXPECT_THAT(recorder_.log, ElementsAre("quitting"));
  EXPECT_EQ(QuitRuns(), 1);
}

TEST_F(AppLifetimeTest, ExitWithNoWindowShutsDownAtOnce) {
  HandOver();
  lifetime()->Exit(0);
  EXPECT_THAT(recorder_.log, ElementsAre("quitting"));
  EXPECT_EQ(QuitRuns(), 1);
}

TEST_F(AppLifetimeTest, QuitClosureHandedOverAfterShutdownIsPostedAtOnce) {
  lifetime()->Quit();
  EXPECT_EQ(QuitRuns(), 1);
  int late_runs = 0;
  // Shutdown is already over here, so a closure that was merely stored would never run.
  lifetime()->SetQuitClosure(base::BindOnce([](int* runs) { ++*runs; }, &late_runs));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(late_runs, 1);
}

TEST_F(AppLifetimeTest, FocusFirstWindowSkipsHiddenWindows) {
  TestWindow hidden(/*visible=*/false), shown, also_shown;
  // The list is searched in the order the windows were added, and the search stops at the first
  // visible one.
  lifetime()->FocusFirstWindow();
  EXPECT_FALSE(hidden.focused);
  EXPECT_TRUE(shown.focused);
  EXPECT_FALSE(also_shown.focused);
}

// An exit before the main loop has been handed over ends the process with the code at once: no
// observer hears of it.
TEST_F(AppLifetimeTest, ExitBeforeHandOverEndsTheProcessAtOnce) {
  TestWindow window;
  // The exit happens in the child process, so the parent's stages are unchanged for the checks
  // that follow.
  EXPECT_EXIT(lifetime()->Exit(3), ::testing::ExitedWithCode(3),
              ::testing::Not(::testing::HasSubstr("quitting")));
  // Before the hand-over a code is refused, not kept for later: the call returns false and the
  // exit code stays 0.
  EXPECT_FALSE(stages_.SetExitCode(5));
  EXPECT_EQ(stages_.GetExitCode(), 0);
}

TEST(AppLifetimeReadyTest, ReadyPromiseSettlesWhenTheApplicationIsReady) {
  std::unique_ptr<RuntimeBindings> bindings = RuntimeBindings::Create(RuntimeKind::kBrowser);
  IsolateEnvironment environment(bindings->loop(), false);
  v8::Isolate* isolate = environment.isolate();
  v8::HandleScope handles(isolate);
  {
    AppLifetime lifetime;
    v8::Local<v8::Promise> pending = lifetime.GetReadyPromise(isolate);
    EXPECT_EQ(pending->State(), v8::Promise::kPending);
    lifetime.NotifyReady(VariantValue(VariantValue::Dict()));
    EXPECT_TRUE(lifetime.is_ready());
    EXPECT_EQ(pending->State(), v8::Promise::kFulfilled);
    // The promise handed out before readiness is the same one returned afterwards, so early and
    // late callers share one result.
    EXPECT_EQ(lifetime.GetReadyPromise(isolate), pending);
  }
  {
    AppLifetime lifetime;
    lifetime.NotifyReady(VariantValue(VariantValue::Dict()));
    // Asked for only after readiness, the promise is fulfilled from the start.
    EXPECT_EQ(lifetime.GetReadyPromise(isolate)->State(), v8::Promise::kFulfilled);
  }
}

// The script form of an exit reads its code from the first argument: a 32-bit integer, else 0.
TEST(AppLifetimeScriptTest, ExitReadsItsCodeFromTheFirstArgument) {
  base::MessageLoop loop;
  BrowserMainStages stages;
  IsolateEnvironment environment(stages.runtime_bindings()->loop(), false);
  v8::Isolate* isolate = environment.isolate();
  v8::HandleScope handles(isolate);
  base::RunLoop unused;
  stages.HandOverMainLoop(unused);
  v8::Local<v8::Context> context = environment.context();
  v8::Local<v8::Function> exit =
      v8::Function::New(context, [](const v8::FunctionCallbackInfo<v8::Value>& info) {
        GetAppLifetime()->Exit(info);
      }).ToLocalChecked();
  struct Case {
    const char* argument;
    int code;
  };
  // Each argument is script source that is evaluated first; a null entry means a call without
  // arguments. 2 ** 40 is an integer but exceeds 32 bits, and '3' is a string that is not
  // converted, so both give 0.
  const Case cases[] = {{"7", 7}, {"-2", -2}, {nullptr, 0}, {"2.5", 0}, {"'3'", 0}, {"2 ** 40", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument ? c.argument : "(none)");
    std::vector<v8::Local<v8::Value>> argv;
    if (c.argument)
      argv.push_back(v8::Script::Compile(context, v8::String::NewFromUtf8(isolate, c.argument).ToLocalChecked())
                         .ToLocalChecked()
                         ->Run(context)
                         .ToLocalChecked());
    ASSERT_FALSE(exit->Call(context, v8::Undefined(isolate), static_cast<int>(argv.size()), argv.data()).IsEmpty());
    // The first call already shuts the application down, but later exits still replace the code:
    // the call without arguments turns the -2 before it into 0.
    EXPECT_EQ(stages.GetExitCode(), c.code);
  }
  EXPECT_TRUE(stages.app_lifetime()->is_shut_down());
}

}  // namespace
}  // namespace runtime
