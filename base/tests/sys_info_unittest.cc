#include "base/system/sys_info.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// The runnable count a wait goes by follows the readings a quarter of the way each time, so that
// one reading's burst of threads (or lull) does not turn waits on or off by itself.
TEST(ProcessorsToSpareTest, TheRunnableCountFollowsItsReadingsAQuarterAtATime) {
  int64_t average = SmoothedRunnableCount(-1, 4);
  EXPECT_EQ(average, 4 * 16);  // the first reading as it is
  average = SmoothedRunnableCount(average, 20);
  EXPECT_EQ(average, 8 * 16);
  for (int i = 0; i < 40; ++i) average = SmoothedRunnableCount(average, 20);
  EXPECT_NEAR(static_cast<double>(average) / 16, 20, 0.25);
  EXPECT_EQ(SmoothedRunnableCount(-1, -3), 0);  // a reading below nothing counts as none
}

// Waits poll while the threads other than the reader's own are fewer than three quarters of the
// processors.
TEST(ProcessorsToSpareTest, ProcessorsAreToSpareWhileAQuarterOfThemIsIdle) {
  struct Case {
    double runnable;  // the smoothed count, the reading thread among it
    long online;
    bool spare;
  };
  const Case cases[] = {
      {1, 15, true},   {11, 15, true},  {12, 15, true},   {12.5, 15, false}, {13, 15, false},
      {30, 15, false}, {1, 2, true},    {2, 2, true},     {2.5, 2, false},   {3, 2, false},
      {3, 4, true},    {4, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.runnable << " runnable on " << c.online);
    EXPECT_EQ(RunnableCountLeavesProcessorsToSpare(static_cast<int64_t>(c.runnable * 16), c.online), c.spare);
  }
}

}  // namespace
}  // namespace base
