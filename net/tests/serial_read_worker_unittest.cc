/*
 * Drives a worker whose reads run on another thread while results and retries are handled on the
 * test's message loop. A test asks for work, may hold the read at a gate until it has asked again,
 * cancelled or destroyed the worker, and then runs the loop until a callback quits it. The last
 * test checks the backoff delays on their own.
 */
#include "net/dns/serial_read_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "base/task/message_loop.h"
#include "base/task/thread_pool.h"
#include "base/threading/waitable_event.h"

namespace net::dns {
namespace {

// Counts reads; each read can be held at a gate, and each result is judged by `accept`.
class CountingWorker : public SerialReadWorker {
 public:
  // Owned by the test, because the worker can be gone while a read is still running. reads is
  // atomic as it is written on the reading thread.
  struct Shared {
    std::atomic<int> reads{0};
    // Open from the start and reset by hand: a test that holds a read closes it first, and a
    // single Signal then also lets a rerun through.
    base::WaitableEvent gate{base::WaitableEvent::ResetPolicy::MANUAL,
                             base::WaitableEvent::InitialState::SIGNALED};
    base::WaitableEvent read_started;
    int finished = 0;
    int items_destroyed = 0;
    std::function<bool(int finished)> accept = [](int) { return true; };
    std::function<void()> on_finished = [] {};
    std::function<void()> on_item_destroyed = [] {};
  };

  CountingWorker(Shared* shared, int max_retries, const BackoffPolicy* policy)
      : SerialReadWorker(max_retries, policy), shared_(shared) {}

 private:
  class Item : public WorkItem {
   public:
    explicit Item(Shared* shared) : shared_(shared) {}
    ~Item() override {
      ++shared_->items_destroyed;
      shared_->on_item_destroyed();
    }
    void DoWork() override {
      ++shared_->reads;
      shared_->read_started.Signal();
      shared_->gate.Wait();
    }

   private:
    Shared* shared_;
  };

  std::unique_ptr<WorkItem> CreateWorkItem() override { return std::make_unique<Item>(shared_); }
  bool OnWorkFinished(std::unique_ptr<WorkItem>) override {
    // accept sees the running number of this result, starting at 1; returning false asks for a
    // retry.
    const bool ok = shared_->accept(++shared_->finished);
    shared_->on_finished();
    return ok;
  }

  Shared* shared_;
};

// Delays of 1, 2 and 4 ms let retries finish quickly, while an hour ensures that a second read
// comes from a request and not from the timer.
const BackoffPolicy kShortBackoff = {base::Milliseconds(1), 2.0, 0.0, base::Milliseconds(4)};
const BackoffPolicy kLongBackoff = {base::Seconds(3600), 2.0, 0.0, base::Seconds(3600)};

TEST(SerialReadWorkerTest, RequestsDuringAReadFoldIntoOneMoreRead) {
  base::MessageLoop loop;
  base::RunLoop run;
  CountingWorker::Shared shared;
  shared.gate.Reset();
  shared.on_finished = [&] { run.Quit(); };
  CountingWorker worker(&shared, 0, nullptr);
  worker.WorkNow();
  shared.read_started.Wait();
  worker.WorkNow();
  worker.WorkNow();
  worker.WorkNow();
  shared.gate.Signal();
  run.Run();
  // The first read's result was superseded by the rerun: one result, two reads.
  EXPECT_EQ(shared.reads.load(), 2);
  EXPECT_EQ(shared.finished, 1);
}

TEST(SerialReadWorkerTest, RejectedResultsAreRetriedUpToTheMaximumThenWait) {
  base::MessageLoop loop;
  CountingWorker::Shared shared;
  shared.accept = [](int) { return false; };
  CountingWorker worker(&shared, 3, &kShortBackoff);
  for (int request = 1; request <= 2; ++request) {
    base::RunLoop run;
    shared.on_finished = [&] {
      // A request costs one read and three retries, four in total. The second request ends at 8,
      // so giving up restores the full number of retries.
      if (shared.finished == 4 * request) run.Quit();
    };
    worker.WorkNow();
    run.Run();
    EXPECT_EQ(shared.reads.load(), 4 * request);
    EXPECT_FALSE(worker.IsRetryScheduled());
    EXPECT_EQ(worker.backoff_entry().failure_count(), 0);
  }
}

TEST(SerialReadWorkerTest, RequestDuringTheBackoffReadsAtOnce) {
  base::MessageLoop loop;
  CountingWorker::Shared shared;
  shared.accept = [](int finished) { return finished > 1; };
  CountingWorker worker(&shared, 3, &kLongBackoff);
  {
    base::RunLoop run;
    shared.on_finished = [&] { run.Quit(); };
    worker.WorkNow();
    run.Run();
  }
  ASSERT_TRUE(worker.IsRetryScheduled());
  EXPECT_EQ(worker.backoff_entry().failure_count(), 1);
  {
    base::RunLoop run;
    shared.on_finished = [&] { run.Quit(); };
    worker.WorkNow();
    // Checked before the loop runs: WorkNow itself drops the pending retry and clears the failure
    // count.
    EXPECT_FALSE(worker.IsRetryScheduled());
    EXPECT_EQ(worker.backoff_entry().failure_count(), 0);
    run.Run();
  }
  EXPECT_EQ(shared.reads.load(), 2);
  EXPECT_FALSE(worker.IsRetryScheduled());
}

TEST(SerialReadWorkerTest, DestroyedWorkerDropsTheResult) {
  base::MessageLoop loop;
  base::RunLoop run;
  CountingWorker::Shared shared;
  shared.gate.Reset();
  shared.on_item_destroyed = [&] { run.Quit(); };
  auto worker = std::make_unique<CountingWorker>(&shared, 3, nullptr);
  worker->WorkNow();
  shared.read_started.Wait();
  // The worker goes while its read is held, so the result finds no receiver. The loop waits for
  // the item's destruction instead, since the item uses shared until then.
  worker.reset();
  shared.gate.Signal();
  run.Run();
  EXPECT_EQ(shared.reads.load(), 1);
  EXPECT_EQ(shared.finished, 0);
  EXPECT_EQ(shared.items_destroyed, 1);
}

TEST(SerialReadWorkerTest, CancelledWorkerDropsTheResult) {
  base::MessageLoop loop;
  base::RunLoop run;
  CountingWorker::Shared shared;
  shared.gate.Reset();
  shared.on_item_destroyed = [&] { run.Quit(); };
  CountingWorker worker(&shared, 3, nullptr);
  worker.WorkNow();
  shared.read_started.Wait();
  worker.Cancel();
  // After Cancel a new request is ignored, so the read count stays at 1.
  worker.WorkNow();
  shared.gate.Signal();
  run.Run();
  EXPECT_TRUE(worker.IsCancelled());
  EXPECT_EQ(shared.reads.load(), 1);
  EXPECT_EQ(shared.finished, 0);
}

TEST(BackoffEntryTest, DelaysDoubleUpToTheMaximumWithJitterBelow) {
  BackoffEntry entry(SerialReadWorker::kDefaultBackoffPolicy);
  const int64_t expected_ms[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (int64_t ms : expected_ms) {
    entry.InformOfRequest(false);
    const int64_t delay = entry.GetTimeUntilRelease().InMilliseconds();
    EXPECT_LE(delay, ms);
    // Jitter takes off up to a fifth, so the first delay lies between 800 and 1000 ms; the extra 1
    // ms allows for rounding down. The seventh delay would double to 64000 ms and is capped at
    // 60000.
    EXPECT_GE(delay, ms * 8 / 10 - 1);
  }
  entry.Reset();
  EXPECT_EQ(entry.failure_count(), 0);
  EXPECT_EQ(entry.GetTimeUntilRelease(), base::TimeDelta());
}

}  // namespace
}  // namespace net::dns
