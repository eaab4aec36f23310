// The ticker on a clock that only moves when told to, and on a real thread for the stops that
// race a running tick; the thread kit's blocking call and safety flag.
#include "rtc/base/periodic_ticker.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/threading/waitable_event.h"
#include "gtest/gtest.h"
#include "rtc/base/simulated_task_queue.h"

namespace rtc {
namespace {

TEST(PeriodicTickerTest, TicksLandOnTheGridFromWhenTheLastOneRan) {
  // 1,000,007 µs is off the grid.
  auto queue = std::make_shared<SimulatedTaskQueue>(1000007);
  std::vector<int64_t> ticks;
  PeriodicTicker ticker(queue, base::BindRepeating([&] { ticks.push_back(queue->NowMicros()); }));
  ticker.StartTicking(40000);
  EXPECT_TRUE(ticker.IsTickerActive());
  // First deadline: the next multiple of 15,625 µs at or after now + 40 ms.
  EXPECT_EQ(queue->NextDeadline(), SnapToTickGrid(1040007));
  EXPECT_EQ(SnapToTickGrid(1040007), 1046875);
  queue->AdvanceTo(1200000);
  // Each next tick is asked for 40 ms after the previous one ran, and snapped up again.
  EXPECT_EQ(ticks, (std::vector<int64_t>{1046875, 1093750, 1140625, 1187500}));
  EXPECT_EQ(queue->posted()[0].second, RtcTaskQueue::kDeadline);
  ticker.StopTicking();
  EXPECT_FALSE(ticker.IsTickerActive());
  queue->AdvanceTo(2000000);
  EXPECT_EQ(ticks.size(), 4u);

  // A grid point stays where it is; the infinite time is not moved past.
  EXPECT_EQ(SnapToTickGrid(2 * kTickGridMicros), 2 * kTickGridMicros);
  EXPECT_EQ(SnapToTickGrid(kInfiniteTimeMicros), kInfiniteTimeMicros);
  EXPECT_EQ(SnapToTickGrid(kInfiniteTimeMicros - 1), kInfiniteTimeMicros);
}

TEST(PeriodicTickerTest, OneShotsInfiniteIntervalsAndShutDown) {
  auto queue = std::make_shared<SimulatedTaskQueue>(0);
  int runs = 0;
  PeriodicTicker ticker(queue, base::BindRepeating([&] { ++runs; }));
  ticker.StartTicking(0);
  EXPECT_TRUE(ticker.IsTickerActive());  // a tick is pending
  queue->AdvanceBy(1000000);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(ticker.IsTickerActive());  // ran once, nothing more asked for

  PeriodicTicker never(queue, base::BindRepeating([&] { ++runs; }));
  never.StartTicking(kInfiniteTimeMicros);
  EXPECT_EQ(queue->posted().back().first, kInfiniteTimeMicros);
  queue->AdvanceTo(kInfiniteTimeMicros - 1);
  EXPECT_EQ(runs, 1);

  ticker.ShutDownTicker();
  ticker.ShutDownTicker();
  ticker.StartTicking(1000);
  EXPECT_FALSE(ticker.IsTickerActive());
}

TEST(PeriodicTickerTest, StopFromInsideTheCallbackReturnsAtOnce) {
  auto queue = std::make_shared<SimulatedTaskQueue>(0);
  int runs = 0;
  std::unique_ptr<PeriodicTicker> ticker;
  ticker = std::make_unique<PeriodicTicker>(queue, base::BindRepeating([&] {
    ++runs;
    ticker->StopTicking();  // would deadlock if it waited for this very callback
  }));
  ticker->StartTicking(10000);
  queue->AdvanceBy(1000000);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(ticker->IsTickerActive());
}

TEST(PeriodicTickerTest, StopFromAnotherThreadWaitsForARunningTick) {
  std::shared_ptr<RtcThread> thread = RtcThread::Create("rtc-ticker");
  ASSERT_TRUE(thread);
  base::WaitableEvent entered;
  base::WaitableEvent release;
  std::atomic<bool> finished{false};
  std::atomic<int> runs{0};
  PeriodicTicker ticker(thread, base::BindRepeating([&] {
    if (runs++ == 0) {
      entered.Signal();
      release.Wait();
      finished = true;
    }
  }));
  ticker.StartTicking(1000);
  entered.Wait();
  std::thread releaser([&] {
    // The stop below must still be waiting when this lets the callback go.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.Signal();
  });
  ticker.StopTicking();
  EXPECT_TRUE(finished.load());
  const int after_stop = runs.load();
  releaser.join();
  // Nothing more runs: the pending tick, if any, finds the state cancelled.
  BlockingCall(*thread, [] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  BlockingCall(*thread, [] {});
  EXPECT_EQ(runs.load(), after_stop);
}

TEST(RtcThreadTest, BlockingCallsAndSafetyFlags) {
  std::shared_ptr<RtcThread> thread = RtcThread::Create("rtc-worker");
  ASSERT_TRUE(thread);
  EXPECT_FALSE(thread->IsCurrent());
  EXPECT_EQ(BlockingCall(*thread, [&] { return thread->IsCurrent() && RtcTaskQueue::Current() == thread.get(); }),
            true);
  // Inline on its own thread.
  EXPECT_EQ(BlockingCall(*thread, [&] { return BlockingCall(*thread, [] { return 7; }); }), 7);
  std::unique_ptr<int> moved = BlockingCall(*thread, [] { return std::make_unique<int>(3); });
  EXPECT_EQ(*moved, 3);

  auto flag = SafetyFlag::Create();
  int runs = 0;
  thread->PostTask(base::SourceLocation::Current(), SafeTask(flag, base::BindOnce([](int* n) { ++*n; }, &runs)));
  BlockingCall(*thread, [] {});
  EXPECT_EQ(runs, 1);
  flag->SetNotAlive();
  thread->PostTask(base::SourceLocation::Current(), SafeTask(flag, base::BindOnce([](int* n) { ++*n; }, &runs)));
  BlockingCall(*thread, [] {});
  EXPECT_EQ(runs, 1);

  thread->Stop();
  EXPECT_FALSE(thread->PostTask(base::SourceLocation::Current(), base::BindOnce([] {})));
  EXPECT_EQ(SaturatedAddMicros(kInfiniteTimeMicros - 5, 10), kInfiniteTimeMicros);
  EXPECT_EQ(SaturatedAddMicros(kMinusInfiniteTimeMicros + 5, -10), kMinusInfiniteTimeMicros);
}

}  // namespace
}  // namespace rtc
