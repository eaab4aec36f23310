/*
 * Drives the source with a fake clock and checks that a wall time is the wall reference plus
 * (media time - media reference) / rate, and that the inverse holds. The tests set the state
 * first, then query. The vector is cleared between queries on it.
 */
#include "media/audio/wall_clock_time_source.h"

#include <gtest/gtest.h>

#include <limits>

namespace media {
namespace {

class WallClockTimeSourceTest : public ::testing::Test {
 protected:
  // Declared before source_, so it is already set when source_ is built with a lambda that reads
  // it. Tests advance time by adding to it.
  int64_t now_ = 5'000'000;
  WallClockTimeSource source_{[this] { return now_; }};
};

TEST_F(WallClockTimeSourceTest, MapsMediaTimesThroughTheRate) {
  source_.SetMediaTime(1'000'000);
  source_.SetPlaybackRate(2.0);
  source_.StartTicking();
  std::vector<int64_t> wall;
  // Time 0 lies before the reference: 5'000'000 + (0 - 1'000'000) / 2 = 4'500'000.
  EXPECT_TRUE(source_.GetWallClockTimes({3'000'000, 1'000'000, 0}, &wall));
  EXPECT_EQ(wall, (std::vector<int64_t>{6'000'000, 5'000'000, 4'500'000}));
  now_ += 1'000'000;
  EXPECT_EQ(source_.CurrentMediaTime(), 3'000'000);
}

TEST_F(WallClockTimeSourceTest, RateZeroConvertsAtOneAndReportsNotAdvancing) {
  source_.SetMediaTime(1'000'000);
  source_.StartTicking();
  source_.SetPlaybackRate(0);
  std::vector<int64_t> wall;
  EXPECT_FALSE(source_.GetWallClockTimes({3'000'000}, &wall));
  EXPECT_EQ(wall, std::vector<int64_t>{7'000'000});
}

TEST_F(WallClockTimeSourceTest, EmptyListGivesTheReferenceAndStoppedIsFalse) {
  source_.SetMediaTime(42);
  std::vector<int64_t> wall;
  EXPECT_FALSE(source_.GetWallClockTimes({}, &wall));
  EXPECT_EQ(wall, std::vector<int64_t>{5'000'000});
}

TEST_F(WallClockTimeSourceTest, ExtremesSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  source_.StartTicking();
  std::vector<int64_t> wall;
  source_.GetWallClockTimes({kMax, kMin}, &wall);
  // The upper one overflows the sum with the wall reference; the lower one does not.
  EXPECT_EQ(wall, (std::vector<int64_t>{kMax, kMin + 5'000'000}));
  source_.SetMediaTime(kMax);  // a reference at the top gives the bottom
  wall.clear();
  source_.GetWallClockTimes({0}, &wall);
  // Plain subtraction would give kMin + 5'000'001, one more than expected here.
  EXPECT_EQ(wall, std::vector<int64_t>{kMin + 5'000'000});
  source_.SetPlaybackRate(0.5);
  source_.SetMediaTime(0);
  wall.clear();
  // Dividing by 0.5 doubles this to 2^63 + 18, past kMax.
  source_.GetWallClockTimes({kMax / 2 + 10}, &wall);
  EXPECT_EQ(wall, std::vector<int64_t>{kMax});
}

}  // namespace
}  // namespace media
