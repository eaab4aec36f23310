#include "tracing/base/task_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <utility>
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

TEST(EventLoopTaskRunnerTest, FineDelayedTasksRunInDueOrderBesideTheOthers) {
  FakeClock clock(1000);
  EventLoopTaskRunner runner;
  std::vector<std::string> order;
  auto record = [&](const char* name) { return [&order, name] { order.push_back(name); }; };
  runner.PostDelayedTaskUs(record("f30"), 30);
  runner.PostDelayedTaskUs(record("f10a"), 10);
  runner.PostDelayedTaskUs(record("f10b"), 10);
  runner.PostDelayedTaskUs(record("f1500"), 1500);
  runner.PostDelayedTask(record("d1"), 1);
  runner.PostTask(record("i"));
  // The runner's timer is none of the watched handles.
  EXPECT_TRUE(runner.GetWatchedHandlesForTesting().empty());
  runner.RunUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"i"}));

  // {microseconds to advance, the tasks that have run by then}
  const std::pair<int, std::vector<std::string>> steps[] = {
      {9, {"i"}},
      {1, {"i", "f10a", "f10b"}},
      {19, {"i", "f10a", "f10b"}},
      {1, {"i", "f10a", "f10b", "f30"}},
      {970, {"i", "f10a", "f10b", "f30", "d1"}},
      {499, {"i", "f10a", "f10b", "f30", "d1"}},
      {1, {"i", "f10a", "f10b", "f30", "d1", "f1500"}},
  };
  int elapsed = 0;
  for (const auto& [advance, expected] : steps) {
    clock.AdvanceUs(advance);
    elapsed += advance;
    runner.RunUntilIdle();
    EXPECT_EQ(order, expected) << "after " << elapsed << " us";
  }

  // A fine task due now runs in the same pass as the task that posted it.
  runner.PostTask([&] { runner.PostDelayedTaskUs(record("f0"), 0); });
  runner.RunUntilIdle();
  EXPECT_EQ(order.back(), "f0");
}

// What a runner without fine timers makes of a delay in microseconds.
TEST(TraceTaskRunnerTest, FineDelaysRoundUpToWholeMilliseconds) {
  struct MillisecondRunner : TraceTaskRunner {
    void PostTask(Callable) override {}
    void PostDelayedTask(Callable, uint32_t delay_ms) override { delays.push_back(delay_ms); }
    void AddHandleWatch(PlatformHandle, Callable) override {}
    void RemoveHandleWatch(PlatformHandle) override {}
    bool RunsTasksOnCurrentThread() const override { return true; }
    std::vector<uint32_t> delays;
  } runner;
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {UINT32_MAX, 4294968}};
  for (const auto& [delay_us, delay_ms] : cases) {
    runner.PostDelayedTaskUs([] {}, delay_us);
    EXPECT_EQ(runner.delays.back(), delay_ms) << delay_us << " us";
  }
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

// Posters on several threads each post a task and wait for it, round after round, so that posts
// keep meeting a loop that is about to wait, waiting or just woken: every kind of post wakes it
// when it must (a post lost while the loop waits for ever would leave its poster waiting).
TEST(DedicatedThreadTaskRunnerTest, PostsRacingTheLoopsWaitAllRun) {
  DedicatedThreadTaskRunner runner("TraceRace");
  constexpr int kPosters = 4;
  constexpr int kRounds = 4000;
  std::atomic<int> lost{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int round = 0; round < kRounds && lost == 0; ++round) {
        auto done = std::make_shared<WaitableEvent>();  // Notify() may outlast Wait()
        Callable task = [done] { done->Notify(); };
        switch ((round + p) % 3) {
          case 0: runner.PostTask(std::move(task)); break;
          case 1: runner.PostDelayedTask(std::move(task), 0); break;
          default: runner.PostDelayedTaskUs(std::move(task), 1); break;
        }
        if (!done->Wait(10'000))
          ++lost;
      }
    });
  }
  for (std::thread& poster : posters)
    poster.join();
  EXPECT_EQ(lost.load(), 0);
}

// Fine tasks posted from other threads and by the loop's own tasks wake the waiting loop on time
// (never before their due time), beside immediate and millisecond tasks.
TEST(DedicatedThreadTaskRunnerTest, FineDelayedTasksAcrossThreads) {
  constexpr int kThreads = 4, kPerThread = 50, kChain = 20;
  constexpr int kTotal = kThreads * kPerThread + kChain + 2;
  std::atomic<int> ran{0}, early{0}, target{kTotal};
  WaitableEvent all_ran;
  auto done = [&] {
    if (ran.fetch_add(1) + 1 == target.load())
      all_ran.Notify();
  };
  auto runner = std::make_unique<DedicatedThreadTaskRunner>("TraceFine");
  auto post_checked = [&](uint32_t delay_us) {
    const uint64_t posted = GetMonotonicTimeNs();
    runner->PostDelayedTaskUs(
        [&, posted, delay_us] {
          if (GetMonotonicTimeNs() - posted < uint64_t{delay_us} * 1000)
            early.fetch_add(1);
          done();
        },
        delay_us);
  };
  // A task of the loop that posts the next one: nothing wakes the loop for it but its timer.
  std::function<void(int)> chain = [&](int left) {
    post_checked(15);
    if (left > 1)
      runner->PostDelayedTaskUs([&chain, left] { chain(left - 1); }, 15);
  };
  runner->PostTask([&] { chain(kChain); });
  runner->PostTask(done);
  runner->PostDelayedTask(done, 1);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        post_checked(static_cast<uint32_t>((t * 101 + i * 37) % 400));
    });
  }
  for (std::thread& poster : posters)
    poster.join();
  const bool all = all_ran.Wait(20000);
  // Then one from here while the loop waits with nothing queued.
  all_ran.Clear();
  target = kTotal + 1;
  post_checked(40);
  const bool last = all && all_ran.Wait(20000);
  runner.reset();  // before what its tasks refer to
  EXPECT_TRUE(all && last) << ran.load() << " of " << target.load() << " tasks ran";
  EXPECT_EQ(early.load(), 0);
}

TEST(DedicatedThreadTaskRunnerTest, FineTasksNotDueAreDroppedWithTheRunner) {
  auto token = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  {
    DedicatedThreadTaskRunner runner;
    runner.PostDelayedTaskUs([token, &ran] { ran = true; }, 10'000'000);
    std::promise<void> posted_on_thread;
    runner.PostTask([&] {
      runner.PostDelayedTaskUs([token, &ran] { ran = true; }, 5'000'000);
      posted_on_thread.set_value();
    });
    posted_on_thread.get_future().get();
  }
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace tracing
