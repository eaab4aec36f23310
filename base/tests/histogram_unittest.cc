/*
 * Checks that samples recorded under a name are counted and summed, also from several threads at
 * once. Histograms are process-wide and keep earlier samples, so the tests measure through a
 * HistogramTester, which reports only what was recorded after it was made.
 */
#include "base/metrics/histogram.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace base {
namespace {

TEST(HistogramTest, CountsSumsAndBucketsSinceTheTester) {
  RecordHistogramSample("Test.Before", 100);
  // Saved rather than assumed to be 1, since a repeated run in the same process adds to it.
  const int64_t before = GetHistogramSnapshot("Test.Before").count;
  HistogramTester tester;
  RecordHistogramSample("Test.Before", 5);
  RecordHistogramSample("Test.Before", 5);
  RecordHistogramBoolean("Test.Bool", true);
  RecordHistogramEnumeration("Test.Enum", 9, 4);  // past the boundary: the overflow value
  RecordHistogramTimes("Test.Time", Seconds(2));
  EXPECT_EQ(tester.GetTotalCount("Test.Before"), 2);
  EXPECT_EQ(tester.GetTotalSum("Test.Before"), 10);
  EXPECT_EQ(tester.GetBucketCount("Test.Before", 5), 2);
  // The 100 was recorded before the tester existed.
  EXPECT_EQ(tester.GetBucketCount("Test.Before", 100), 0);
  EXPECT_EQ(tester.GetBucketCount("Test.Bool", 1), 1);
  EXPECT_EQ(tester.GetBucketCount("Test.Enum", 4), 1);
  // Times are recorded in milliseconds: 2 s gives 2000.
  EXPECT_EQ(tester.GetTotalSum("Test.Time"), 2000);
  EXPECT_EQ(tester.GetTotalCount("Test.Never"), 0);
  EXPECT_EQ(GetHistogramSnapshot("Test.Before").count, before + 2);
  EXPECT_EQ(GetHistogramSnapshot("Test.Never").count, 0);
}

TEST(HistogramTest, RecordingFromManyThreads) {
  HistogramTester tester;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) RecordHistogramSample("Test.Threads", 1);
    });
  // All threads must finish before the count is read; a lost update would leave it below 4 × 1000.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(tester.GetTotalCount("Test.Threads"), 4000);
}

}  // namespace
}  // namespace base
