/*
 * Checks that zoom level and zoom factor convert into each other, and that the near-equality test
 * accepts small differences but refuses NaN.
 */
#include "render_common/zoom_level.h"

#include <gtest/gtest.h>

#include <limits>

namespace render_common {
namespace {

TEST(ZoomLevelTest, ConversionsAndTolerance) {
  EXPECT_EQ(ZoomLevelToFactor(0), 1.0);
  EXPECT_EQ(ZoomFactorToLevel(1.0), 0.0);
  EXPECT_TRUE(DoublesNearlyEqual(ZoomFactorToLevel(ZoomLevelToFactor(3.5)), 3.5));
  EXPECT_TRUE(DoublesNearlyEqual(2.0, 2.0));
  // A gap of 0.0005 is within the tolerance, yet factors 0.1 of a level apart must stay distinct.
  EXPECT_TRUE(DoublesNearlyEqual(2.0, 2.0005));
  EXPECT_FALSE(DoublesNearlyEqual(ZoomLevelToFactor(0), ZoomLevelToFactor(0.1)));
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(DoublesNearlyEqual(nan, 1.0));
  EXPECT_FALSE(DoublesNearlyEqual(1.0, nan));
  EXPECT_FALSE(DoublesNearlyEqual(inf, inf));  // their difference is not a number
}

}  // namespace
}  // namespace render_common
