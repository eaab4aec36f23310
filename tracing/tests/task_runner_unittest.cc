#include "tracing/base/task_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include "tracing/base/platform.h"
#include "tracing/base/waitable_event.h"
#include "tracing/tests/fake_clock.h"

namespace tracing {
namespace {

using testing::FakeClock;

TEST(EventLoopTaskRunnerTest, ImmediateTasksRunInOrderAndMayPostMore) {
  EventLoopTaskRunner runner;
  std::vector<int> order;
  runner.PostTask([&] {
    order.push_back(1);
    runner.PostTask([&] { order.push_back(3); });
  });
  runner.PostTask([&] { order.push_back(2); });
  runner.PostTask(Callable());  // dropped without running
  runner.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(EventLoopTaskRunnerTest, DelayedTasksWaitForTheirDueTimeAndKeepPostingOrder) {
  FakeClock clock(1000);
  EventLoopTaskRunner runner;
  std::vector<std::string> order;
  runner.PostDelayedTask([&] { order.push_back("b1"); }, 50);
  runner.PostDelayedTask([&] { order.push_back("a"); }, 10);
  runner.PostDelayedTask([&] { order.push_back("b2"); }, 50);
  runner.RunUntilIdle();
  EXPECT_TRUE(order.empty());
  clock.SetMs(1049);
  runner.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"a"}));
  clock.SetMs(1050);
  runner.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b1", "b2"}));
}

TEST(EventLoopTaskRunnerTest, OneStepRunsImmediateThenDueDelayed) {
  FakeClock clock(500);
  EventLoopTaskRunner runner;
  std::vector<std::string> order;
  runner.PostDelayedTask([&] { order.push_back("d1"); }, 0);
  runner.PostDelayedTask([&] { order.push_back("d2"); }, 0);
  runner.PostTask([&] { order.push_back("i1"); });
  runner.PostTask([&] { order.push_back("i2"); });
  runner.RunImmediateAndDelayedTask();
  EXPECT_EQ(order, (std::vector<std::string>{"i1", "d1"}));
  runner.RunImmediateAndDelayedTask();
  EXPECT_EQ(order, (std::vector<std::string>{"i1", "d1", "i2", "d2"}));
}

TEST(EventLoopTaskRunnerTest, HandleWatchRunsPerSignalAndIsLeftOutWhilePending) {
  EventLoopTaskRunner runner;
  WaitableEvent event;
  WaitableEvent other;
  int runs = 0;
  std::vector<PlatformHandle> seen_inside;
  runner.AddHandleWatch(event.handle(), [&] {
    ++runs;
    seen_inside = runner.GetCurrentHandleListForTesting();
    event.Clear();
  });
  runner.AddHandleWatch(other.handle(), [] {});
  runner.RunUntilIdle();
  EXPECT_EQ(runs, 0);

  event.Notify();
  runner.RunUntilIdle();
  EXPECT_EQ(runs, 1);
  // RunHandleWatch refreshed the list before clearing the flag, so the handle was still left out.
  EXPECT_EQ(seen_inside, (std::vector<PlatformHandle>{other.handle()}));
  // The next refresh waits on it again.
  std::vector<PlatformHandle> both = {event.handle(), other.handle()};
  std::sort(both.begin(), both.end());
  EXPECT_EQ(runner.GetWatchedHandlesForTesting(), both);

  event.Notify();
  runner.RunUntilIdle();
  EXPECT_EQ(runs, 2);  // the watch keeps its task

  // A new watch for the same handle replaces the task.
  int replaced = 0;
  runner.AddHandleWatch(event.handle(), [&] {
    ++replaced;
    event.Clear();
  });
  event.Notify();
  runner.RunUntilIdle();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(replaced, 1);

  runner.RemoveHandleWatch(event.handle());
  event.Notify();
  runner.RunUntilIdle();
  EXPECT_EQ(replaced, 1);
  EXPECT_EQ(runner.GetWatchedHandlesForTesting(), (std::vector<PlatformHandle>{other.handle()}));
}

TEST(EventLoopTaskRunnerTest, ReAddingPendingWatchReplacesTaskAndClearsPending) {
  EventLoopTaskRunner runner;
  WaitableEvent event;
  int first = 0;
  int second = 0;
  runner.AddHandleWatch(event.handle(), [&] {
    ++first;
    event.Clear();
  });
  // This task is queued ahead of the watch run that the signal below posts, so it sees the watch
  // pending.
  runner.PostTask([&] {
    EXPECT_TRUE(runner.GetWatchedHandlesForTesting().empty());
    runner.AddHandleWatch(event.handle(), [&] {
      ++second;
      event.Clear();
    });
    EXPECT_EQ(runner.GetWatchedHandlesForTesting(), std::vector<PlatformHandle>{event.handle()});
  });
  event.Notify();
  runner.RunUntilIdle();
  EXPECT_EQ(first, 0);
  EXPECT_GE(second, 1);
}

TEST(DedicatedThreadTaskRunnerTest, RunsTasksOnItsNamedThread) {
  std::vector<int> order;
  std::promise<std::string> name;
  {
    DedicatedThreadTaskRunner runner("TraceWorker");
    EXPECT_FALSE(runner.RunsTasksOnCurrentThread());
    std::vector<std::thread> posters;
    std::atomic<int> from_others{0};
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&] {
        for (int i = 0; i < 100; ++i)
          runner.PostTask([&] { from_others.fetch_add(1); });
      });
    }
    for (std::thread& poster : posters)
      poster.join();
    for (int i = 0; i < 5; ++i)
      runner.PostTask([&order, i] { order.push_back(i); });
    std::promise<bool> on_thread;
    runner.PostTask([&] {
      name.set_value(GetCurrentThreadName());
      on_thread.set_value(runner.RunsTasksOnCurrentThread());
    });
    EXPECT_TRUE(on_thread.get_future().get());
    EXPECT_EQ(from_others.load(), 400);
  }
  EXPECT_EQ(name.get_future().get(), "TraceWorker");
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(DedicatedThreadTaskRunnerTest, EmptyNameLeavesThreadUnnamed) {
  ASSERT_TRUE(SetCurrentThreadName("CreatorThread"));
  std::promise<std::string> name;
  {
    DedicatedThreadTaskRunner runner;
    runner.PostTask([&] { name.set_value(GetCurrentThreadName()); });
    // A thread nobody named keeps the name it inherited from its creator.
    EXPECT_EQ(name.get_future().get(), "CreatorThread");
  }
}

TEST(DedicatedThreadTaskRunnerTest, DelayedTaskAndHandleWatchAcrossThreads) {
  DedicatedThreadTaskRunner runner("TraceWatcher");
  uint64_t posted_at = GetMonotonicTimeNs();
  std::promise<uint64_t> ran_at;
  runner.PostDelayedTask([&] { ran_at.set_value(GetMonotonicTimeNs()); }, 20);
  EXPECT_GE(ran_at.get_future().get() - posted_at, 19'000'000u);  // never before its due time

  WaitableEvent event;
  std::promise<bool> fired;
  runner.AddHandleWatch(event.handle(), [&] {
    event.Clear();
    fired.set_value(runner.RunsTasksOnCurrentThread());
  });
  event.Notify();
  EXPECT_TRUE(fired.get_future().get());
  std::promise<void> removed;
  runner.RemoveHandleWatch(event.handle());
  runner.PostTask([&] { removed.set_value(); });
  removed.get_future().get();
}

}  // namespace
}  // namespace tracing
