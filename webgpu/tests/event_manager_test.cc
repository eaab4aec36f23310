/*
 * Tests how GpuEventManager tracks, signals and completes events, with events that count their own
 * completions. Add creates an event and hands it to the manager, Signal makes it ready, and either
 * WaitAnyGpuEvents or Process then completes it. Signalling alone does not run the completion,
 * which several checks depend on. A shared violations counter records a wait-only event completed
 * by the processing path. The last large test runs all of these paths against each other on
 * several threads.
 */
#include "webgpu/core/event_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

namespace webgpu {
namespace {

// Per thread, because one thread may be processing while another completes a wait-only event
// through a wait, which is allowed.
thread_local bool t_in_process_events = false;

class CountingEvent : public TrackedGpuEvent {
 public:
  CountingEvent(WGPUCallbackMode mode, std::atomic<int>* violations, uint64_t key = 0, bool key_applies = false)
      : TrackedGpuEvent(mode, key), violations_(violations), key_applies_(key_applies) {}
  bool WaitKeyApplies() const override { return key_applies_; }
  void Complete(uint32_t type) override {
    EXPECT_EQ(type, kGpuEventCompletionReady);
    // Runs on the completing thread, so the flag tells whether this completion came from Process
    // or from a wait.
    if (callback_mode() == WGPUCallbackMode_WaitAnyOnly && t_in_process_events) violations_->fetch_add(1);
    completions.fetch_add(1);
  }
  std::atomic<int> completions{0};

 private:
  std::atomic<int>* violations_;
  bool key_applies_;
};

// Tests call this instead of ProcessGpuEvents so that Complete can recognise the processing path.
void Process(GpuEventManager& manager) {
  t_in_process_events = true;
  ProcessGpuEvents(manager);
  t_in_process_events = false;
}

struct Tracked {
  GpuRef<CountingEvent> event;
  WGPUFuture future;
};

Tracked Add(GpuEventManager& manager, WGPUCallbackMode mode, std::atomic<int>* violations) {
  // The returned reference keeps the event readable after the manager has stopped tracking it.
  GpuRef<CountingEvent> event = GpuRef<CountingEvent>::Adopt(new CountingEvent(mode, violations));
  WGPUFuture future = manager.Track(GpuRef<TrackedGpuEvent>(event.get()));
  return {event, future};
}

TEST(EventManagerTest, StatusRules) {
  GpuEventManager untimed(false, 4);
  EXPECT_EQ(WaitAnyGpuEvents(untimed, 0, nullptr, 0), WGPUWaitStatus_Success);
  // The first constructor argument enables timed waits. Without it a nonzero timeout is refused
  // even for an empty list, while a zero timeout succeeds.
  EXPECT_EQ(WaitAnyGpuEvents(untimed, 0, nullptr, 1000), WGPUWaitStatus_UnsupportedTimeout);

  GpuEventManager timed(true, 2);
  std::atomic<int> violations{0};
  Tracked a = Add(timed, WGPUCallbackMode_AllowProcessEvents, &violations);
  Tracked b = Add(timed, WGPUCallbackMode_AllowProcessEvents, &violations);
  Tracked c = Add(timed, WGPUCallbackMode_AllowProcessEvents, &violations);
  WGPUFutureWaitInfo three[] = {{a.future, 0}, {b.future, 0}, {c.future, 0}};
  // The limit of 2 applies to timed waits only: the same three futures with a zero timeout are
  // polled and merely time out.
  EXPECT_EQ(WaitAnyGpuEvents(timed, 3, three, 1000), WGPUWaitStatus_UnsupportedCount);
  EXPECT_EQ(WaitAnyGpuEvents(timed, 3, three, 0), WGPUWaitStatus_TimedOut);
  EXPECT_EQ(WaitAnyGpuEvents(timed, 2, three, 1'000'000), WGPUWaitStatus_TimedOut);

  // Nothing ready: processing changes nothing.
  Process(timed);
  EXPECT_EQ(timed.TrackedCountForTesting(), 3u);

  timed.Signal(a.event.get());
  WGPUFutureWaitInfo ab[] = {{a.future, 0}, {b.future, 0}};
  EXPECT_EQ(WaitAnyGpuEvents(timed, 2, ab, 1'000'000), WGPUWaitStatus_Success);
  EXPECT_EQ(ab[0].completed, 1u);
  // The wait writes a completed flag per entry, so b stays 0 although the call as a whole
  // succeeded.
  EXPECT_EQ(ab[1].completed, 0u);
  EXPECT_EQ(a.event->completions, 1);

  // Already complete: marked and returned at once though b is still pending.
  timed.Signal(b.event.get());
  WGPUFutureWaitInfo again[] = {{b.future, 0}, {a.future, 0}};
  EXPECT_EQ(WaitAnyGpuEvents(timed, 2, again, 0), WGPUWaitStatus_Success);
  EXPECT_EQ(again[1].completed, 1u);
  EXPECT_EQ(again[0].completed, 0u);
  // b was signalled, yet the wait returned on account of a and left b for Process below.
  EXPECT_EQ(b.event->completions, 0);

  Process(timed);
  // The second pass must find nothing left to do; a repeated completion would raise the counts
  // checked next.
  Process(timed);
  EXPECT_EQ(a.event->completions, 1);
  EXPECT_EQ(b.event->completions, 1);
  EXPECT_EQ(c.event->completions, 0);
  EXPECT_EQ(timed.TrackedCountForTesting(), 1u);
}

TEST(EventManagerTest, ProcessEventsLeavesWaitAnyOnlyEvents) {
  GpuEventManager manager(true, 8);
  std::atomic<int> violations{0};
  Tracked only = Add(manager, WGPUCallbackMode_WaitAnyOnly, &violations);
  manager.Signal(only.event.get());
  Process(manager);
  EXPECT_EQ(only.event->completions, 0);
  WGPUFutureWaitInfo info{only.future, 0};
  // A zero timeout is enough because the event was signalled earlier and Process left it tracked.
  EXPECT_EQ(WaitAnyGpuEvents(manager, 1, &info, 0), WGPUWaitStatus_Success);
  EXPECT_EQ(info.completed, 1u);
  EXPECT_EQ(only.event->completions, 1);
  EXPECT_EQ(violations, 0);
}

// Entries without an applicable key come first, then the rest by ascending key. Futures 1 to 4
// have keys 7, 3, none and 5, which gives 3, 2, 4, 1; the 99 is ignored.
TEST(EventManagerTest, OrdersEntriesByApplicableWaitKey) {
  std::atomic<int> violations{0};
  std::vector<GpuEventWaitEntry> entries;
  const std::pair<uint64_t, bool> keys[] = {{7, true}, {3, true}, {99, false}, {5, true}};
  for (size_t i = 0; i < 4; ++i) {
    auto* event = new CountingEvent(WGPUCallbackMode_AllowProcessEvents, &violations, keys[i].first, keys[i].second);
    entries.push_back({i + 1, GpuRef<TrackedGpuEvent>::Adopt(event), i, false});
  }
  OrderGpuEventWaitEntries(entries);
  std::vector<uint64_t> order;
  for (auto& e : entries) order.push_back(e.future);
  EXPECT_EQ(order, (std::vector<uint64_t>{3, 2, 4, 1}));
}

TEST(EventManagerTest, RacingWaitAnyAndProcessEventsCompleteEachEventOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The spinning processors and timed waits are many times slower under a sanitizer.
  constexpr int kEvents = 2000;
#else
  constexpr int kEvents = 10000;
#endif
  GpuEventManager manager(true, 16);
  std::atomic<int> violations{0};
  std::vector<Tracked> events;
  for (int i = 0; i < kEvents; ++i)
    events.push_back(Add(manager, i % 3 == 0 ? WGPUCallbackMode_WaitAnyOnly : WGPUCallbackMode_AllowProcessEvents,
                         &violations));

  auto count_done = [&] {
    int done = 0;
    for (auto& t : events) done += t.event->completions.load();
    return done;
  };
  std::vector<std::thread> threads;
  std::atomic<bool> producing{true};
  threads.emplace_back([&] {
    std::vector<int> order(kEvents);
    for (int i = 0; i < kEvents; ++i) order[i] = i;
    // Fixed seeds make the shuffles repeatable, though thread timing still varies.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int i : order) manager.Signal(events[i].event.get());
    producing = false;
  });
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<WGPUFuture> pending;
      // Every waiter waits for every event, so the waiters contend for the same completions. A
      // future completed by another thread still counts as completed, which lets each list drain.
      for (auto& e : events) pending.push_back(e.future);
      std::shuffle(pending.begin(), pending.end(), std::mt19937(t));
      while (!pending.empty()) {
        // Matches the manager's limit of 16 for a timed wait.
        size_t n = std::min<size_t>(16, pending.size());
        std::vector<WGPUFutureWaitInfo> infos;
        for (size_t i = 0; i < n; ++i) infos.push_back({pending[i], 0});
        // The status is not needed: after a timeout no entry is marked and the loop tries again.
        WaitAnyGpuEvents(manager, n, infos.data(), 1'000'000);
        // Goes backwards so that erasing one element does not shift the indexes still to be
        // visited.
        for (size_t i = n; i-- > 0;)
          if (infos[i].completed) pending.erase(pending.begin() + static_cast<long>(i));
      }
    });
  }
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      // Processing alone cannot empty the manager, since a third of the events wait for the waiter
      // threads.
      while (producing || manager.TrackedCountForTesting() > 0) {
        Process(manager);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(count_done(), kEvents);
  // The sum above could hide one event completed twice and another never, so each is checked;
  // ASSERT stops at the first bad one.
  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(events[i].event->completions, 1) << "event " << i;
  EXPECT_EQ(violations, 0);
  EXPECT_EQ(manager.TrackedCountForTesting(), 0u);
}

TEST(EventManagerDeathTest, UseAfterShutDownStops) {
  GpuEventManager manager(true, 4);
  manager.ShutDown();
  // The statement runs in a child process, so its death does not end the test run.
  EXPECT_DEATH(ProcessGpuEvents(manager), "");
}

}  // namespace
}  // namespace webgpu
