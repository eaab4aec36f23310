/*
 * Tests the timing of store operations, from start to completion, timeout or destruction of the
 * tracker, by looking at the histograms it writes. Time is moved by hand through a manual task
 * runner, so a delay of thirty seconds costs nothing and elapsed times are exact. Each started
 * operation must leave one sample, whichever of the three endings comes first. The bucket function
 * that maps a duration to its histogram bucket is tested separately at the end.
 */
#include "media/decode_stats/pending_store_operations.h"

#include <memory>

#include <gtest/gtest.h>

#include "base/metrics/histogram.h"
#include "base/task/message_loop.h"
#include "media/decode_stats/tests/test_support.h"

namespace media {
namespace {

constexpr char kPrefix[] = "Test.PendingOps.";

// The runner is declared before the sequence scope because the scope is constructed from it, and
// members are destroyed in reverse order.
class PendingStoreOperationsTest : public ::testing::Test {
 protected:
  PendingStoreOperationsTest() : runner_(std::make_shared<testing::ManualTaskRunner>()), sequence_(runner_) {}
  // Completed operations can leave their timeout tasks queued; they are discarded here instead of
  // being kept past the test.
  ~PendingStoreOperationsTest() override { runner_->DropPendingTasks(); }

  std::shared_ptr<testing::ManualTaskRunner> runner_;
  base::internal::ScopedCurrentSequence sequence_;
  base::HistogramTester histograms_;
};

TEST_F(PendingStoreOperationsTest, CompletionRecordsTheElapsedTimeOnce) {
  PendingStoreOperations operations(kPrefix, runner_.get());
  EXPECT_EQ(operations.StartPendingOperation("Read"), 0);
  EXPECT_EQ(operations.StartPendingOperation("Write"), 1);
  // 250 ms is the 250'000 microseconds looked up below; the bucket function works in microseconds.
  runner_->Advance(base::Milliseconds(250));
  operations.CompletePendingOperation(0);
  EXPECT_EQ(histograms_.GetTotalCount("Test.PendingOps.Read"), 1);
  EXPECT_EQ(histograms_.GetBucketCount("Test.PendingOps.Read", OperationTimeBucket(250'000)), 1);
  EXPECT_EQ(histograms_.GetTotalCount("Test.PendingOps.Write"), 0);
  // Completing again, or an id never handed out, does nothing.
  operations.CompletePendingOperation(0);
  operations.CompletePendingOperation(77);
  EXPECT_EQ(histograms_.GetTotalCount("Test.PendingOps.Read"), 1);
  EXPECT_EQ(operations.pending_count(), 1u);
}

TEST_F(PendingStoreOperationsTest, TimeoutRecordsThirtySecondsAndALateCompletionNothingMore) {
  PendingStoreOperations operations(kPrefix, runner_.get());
  const PendingStoreOperations::Id id = operations.StartPendingOperation("Read");
  runner_->Advance(base::Seconds(31));
  EXPECT_EQ(operations.pending_count(), 0u);
  EXPECT_EQ(histograms_.GetTotalCount("Test.PendingOps.Read"), 1);
  // The clock stands at 31 s, yet the sample lies in the bucket of the maximum.
  EXPECT_EQ(histograms_.GetBucketCount("Test.PendingOps.Read", kOperationTimeMaxMicros), 1);
  operations.CompletePendingOperation(id);
  EXPECT_EQ(histograms_.GetTotalCount("Test.PendingOps.Read"), 1);
}

TEST_F(PendingStoreOperationsTest, DestructionRecordsWhatIsPendingAndLaterTimeoutsDoNothing) {
  {
    PendingStoreOperations operations(kPrefix, runner_.get());
    operations.StartPendingOperation("Read");
    runner_->Advance(base::Seconds(2));
  }
  EXPECT_EQ(histograms_.GetTotalCount("Test.PendingOps.Read"), 1);
  // An unfinished operation is recorded with the time it had run so far, here 2 s, not with the
  // timeout value.
  EXPECT_EQ(histograms_.GetBucketCount("Test.PendingOps.Read", OperationTimeBucket(2'000'000)), 1);
  runner_->Advance(base::Seconds(60));  // the timeout finds no owner
  EXPECT_EQ(histograms_.GetTotalCount("Test.PendingOps.Read"), 1);
}

TEST_F(PendingStoreOperationsTest, IdsNeverRepeat) {
  PendingStoreOperations operations(kPrefix, runner_.get());
  // Starting at -1 lets the first id, 0, pass the strictly greater check.
  PendingStoreOperations::Id last = -1;
  for (int i = 0; i < 1000; ++i) {
    const PendingStoreOperations::Id id = operations.StartPendingOperation("Read");
    EXPECT_GT(id, last);
    last = id;
    // Odd rounds complete at once, so finished ids are mixed with live ones and reuse would show.
    // Half of the 1000 stay pending.
    if (i % 2) operations.CompletePendingOperation(id);
  }
  EXPECT_EQ(operations.pending_count(), 500u);
}

TEST(OperationTimeBucketTest, RangeAndOrder) {
  // A bucket is named by its lower edge: 999 falls to 0 while 1000 is an edge itself. Values above
  // the maximum are clamped to it.
  EXPECT_EQ(OperationTimeBucket(0), 0);
  EXPECT_EQ(OperationTimeBucket(999), 0);
  EXPECT_EQ(OperationTimeBucket(1000), 1000);
  EXPECT_EQ(OperationTimeBucket(kOperationTimeMaxMicros), kOperationTimeMaxMicros);
  EXPECT_EQ(OperationTimeBucket(INT64_MAX), kOperationTimeMaxMicros);
  int64_t previous = 0;
  int distinct = 1;
  // Steps grow by about a tenth, such as 1000 to 1101. The added 1 keeps small values moving,
  // since 1 * 11 / 10 is still 1.
  for (int64_t us = 1; us <= kOperationTimeMaxMicros; us = us * 11 / 10 + 1) {
    const int64_t bucket = OperationTimeBucket(us);
    EXPECT_LE(bucket, us);
    EXPECT_GE(bucket, previous);
    if (bucket != previous) ++distinct;
    previous = bucket;
  }
  // The count begins at 1 for bucket 0. The upper limit is the declared number of buckets; the
  // lower one catches a mapping so coarse that it uses half of them or fewer.
  EXPECT_LE(distinct, kOperationTimeBuckets);
  EXPECT_GT(distinct, kOperationTimeBuckets / 2);
}

}  // namespace
}  // namespace media
