/*
 * Drives a periodic scheduler by hand: FakeClock sets the time and RecordingRunner stores the
 * posted tasks until a test runs them. Start posts a run with a delay, and a repeating run posts
 * its successor before calling the task, so the tests read delays from the recorded posts and step
 * with RunNext. Posts cannot be withdrawn from the runner, which is why runs left over from an
 * earlier start, a reset or a destroyed scheduler must do nothing. The last test uses a real
 * thread and real time instead.
 */
#include "tracing/base/periodic_task.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "tracing/tests/fake_clock.h"

namespace tracing {
namespace {

using testing::FakeClock;

// Records what the scheduler posts; the test runs the posted tasks itself.
class RecordingRunner : public TraceTaskRunner {
 public:
  struct Post {
    Callable task;
    uint32_t delay_ms;
  };
  void PostTask(Callable task) override { posts.push_back({std::move(task), 0}); }
  void PostDelayedTask(Callable task, uint32_t delay_ms) override {
    posts.push_back({std::move(task), delay_ms});
  }
  void AddHandleWatch(PlatformHandle, Callable) override { ADD_FAILURE() << "no watches here"; }
  void RemoveHandleWatch(PlatformHandle) override {}
  // The test thread plays the runner's thread, so calls made directly from a test count as being
  // on it.
  bool RunsTasksOnCurrentThread() const override { return true; }

  // Runs the oldest post not yet run.
  void RunNext() {
    ASSERT_LT(next, posts.size());
    // Copies the task out and advances next before running it. The task may post again, and
    // growing the vector would invalidate a reference into it. The delay is ignored here; tests
    // move the clock themselves.
    Callable task = posts[next++].task;
    task();
  }
  size_t pending() const { return posts.size() - next; }

  std::vector<Post> posts;
  size_t next = 0;
};

PeriodicTaskOptions Every(uint32_t period_ms, Callable task) {
  PeriodicTaskOptions options;
  options.period_ms = period_ms;
  options.task = std::move(task);
  return options;
}

TEST(PeriodicTaskTest, RunsAlignToMultiplesOfThePeriod) {
  FakeClock clock(12345);
  RecordingRunner runner;
  PeriodicTaskScheduler scheduler(&runner);
  int runs = 0;
  scheduler.Start(Every(1000, [&] { ++runs; }));
  ASSERT_EQ(runner.posts.size(), 1u);
  // The first multiple of 1000 after 12345 is 13000, and 13000 - 12345 = 655.
  EXPECT_EQ(runner.posts[0].delay_ms, 655u);
  EXPECT_EQ(runs, 0);

  clock.SetMs(13000);
  runner.RunNext();
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(runner.posts.size(), 2u);
  EXPECT_EQ(runner.posts[1].delay_ms, 1000u);  // posted before the task ran

  clock.SetMs(14002);  // a late run still aims at the next multiple
  runner.RunNext();
  // The next multiple after 14002 is 15000, so the delay drops to 998 and lateness does not build
  // up.
  EXPECT_EQ(runner.posts[2].delay_ms, 998u);
  EXPECT_EQ(runs, 2);
}

TEST(PeriodicTaskTest, OneShotRunsOnceAfterOnePeriod) {
  FakeClock clock(12345);
  RecordingRunner runner;
  PeriodicTaskScheduler scheduler(&runner);
  int runs = 0;
  PeriodicTaskOptions options = Every(500, [&] { ++runs; });
  options.one_shot = true;
  scheduler.Start(std::move(options));
  ASSERT_EQ(runner.posts.size(), 1u);
  // A one-shot counts a full period from the start. Aligned to multiples of 500 it would wait only
  // 155, until 12500.
  EXPECT_EQ(runner.posts[0].delay_ms, 500u);
  runner.RunNext();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(scheduler.is_running());
  EXPECT_EQ(runner.pending(), 0u);
}

TEST(PeriodicTaskTest, StaleRunsDoNothing) {
  FakeClock clock(0);
  RecordingRunner runner;
  // The counters and the runner live outside the inner scope because a post is still run after the
  // scheduler in it is destroyed.
  int old_runs = 0;
  int new_runs = 0;
  {
    PeriodicTaskScheduler scheduler(&runner);
    scheduler.Start(Every(100, [&] { ++old_runs; }));
    scheduler.Start(Every(100, [&] { ++new_runs; }));  // the first run now belongs to an old start
    runner.RunNext();
    EXPECT_EQ(old_runs, 0);
    EXPECT_EQ(runner.pending(), 1u);  // the stale run posted nothing
    runner.RunNext();
    EXPECT_EQ(new_runs, 1);

    // The run posted by the previous RunNext is still queued, and the reset has to make it
    // harmless.
    scheduler.Reset();
    runner.RunNext();
    EXPECT_EQ(new_runs, 1);
    EXPECT_EQ(runner.pending(), 0u);

    scheduler.Start(Every(100, [&] { ++new_runs; }));
  }
  runner.RunNext();  // the scheduler is gone: its cell is null
  EXPECT_EQ(new_runs, 1);
  EXPECT_EQ(runner.pending(), 0u);
}

TEST(PeriodicTaskTest, TaskThatResetsItsSchedulerFinishes) {
  FakeClock clock(0);
  RecordingRunner runner;
  PeriodicTaskScheduler scheduler(&runner);
  int runs = 0;
  // Captured by value, so the vector's storage belongs to the callable. Reading element 999 after
  // the reset would touch freed memory if no copy were running. Each completed run adds 7, so a
  // total of 7 means exactly one.
  std::vector<int> guarded(1000, 7);
  scheduler.Start(Every(100, [&, guarded] {
    scheduler.Reset();  // destroys the stored callable; this copy keeps running
    runs += guarded[999];
  }));
  runner.RunNext();
  EXPECT_EQ(runs, 7);
  EXPECT_FALSE(scheduler.is_running());
  runner.RunNext();  // the run posted before the reset
  EXPECT_EQ(runs, 7);
}

TEST(PeriodicTaskTest, RunFirstImmediatelyAndIdleStarts) {
  FakeClock clock(250);
  RecordingRunner runner;
  PeriodicTaskScheduler scheduler(&runner);
  int runs = 0;
  PeriodicTaskOptions options = Every(100, [&] { ++runs; });
  options.run_first_immediately = true;
  options.use_wake_timer = true;  // no wake timer here: delayed posts as usual
  scheduler.Start(std::move(options));
  // The first run happens inside Start, before anything is taken from the runner. The next aligned
  // time after 250 is 300, hence the delay of 50.
  EXPECT_EQ(runs, 1);
  ASSERT_EQ(runner.posts.size(), 1u);
  EXPECT_EQ(runner.posts[0].delay_ms, 50u);
  runner.RunNext();
  EXPECT_EQ(runs, 2);

  RecordingRunner idle_runner;
  PeriodicTaskScheduler idle(&idle_runner);
  // A period of 0 or an empty task makes Start do nothing: no post, and the scheduler is not
  // running.
  idle.Start(Every(0, [&] { ++runs; }));
  idle.Start(Every(100, Callable()));
  EXPECT_FALSE(idle.is_running());
  EXPECT_TRUE(idle_runner.posts.empty());
}

TEST(PeriodicTaskTest, RunsOnARealRunner) {
  DedicatedThreadTaskRunner runner("PeriodicTest");
  std::promise<void> third;
  int runs = 0;
  // A pointer, because the scheduler is created, reset and deleted by tasks on the runner's thread
  // and not by the test's own.
  PeriodicTaskScheduler* scheduler = nullptr;
  runner.PostTask([&] {
    scheduler = new PeriodicTaskScheduler(&runner);
    scheduler->Start(Every(5, [&] {
      EXPECT_TRUE(runner.RunsTasksOnCurrentThread());
      if (++runs == 3) {
        scheduler->Reset();
        third.set_value();
      }
    }));
  });
  // The tasks hold references to locals of this test, so it must wait. The future also orders the
  // accesses to scheduler between the two threads.
  third.get_future().get();
  std::promise<void> destroyed;
  // Deletion is posted so that it happens on the thread that uses the scheduler. Waiting for it
  // keeps the locals alive until then, and runs is read only afterwards.
  runner.PostTask([&] {
    delete scheduler;
    destroyed.set_value();
  });
  destroyed.get_future().get();
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace tracing
