/*
 * A display list is replaced only by a valid one, and points, rectangles and windows are then
 * matched to a display of the accepted list.
 */
#include "platform/window/display_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace platform {
namespace {

TEST(DisplayModelTest, RefusesBadListsAndFindsTheNearestDisplay) {
  DisplayModel model;
  EXPECT_EQ(model.displays().size(), 1u);
  EXPECT_FALSE(model.SetDisplays({}));
  // Refused in turn: id 0, a repeated id, no width, then zero and NaN as the last field.
  EXPECT_FALSE(model.SetDisplays({{0, {0, 0, 10, 10}, {}, 1}}));
  EXPECT_FALSE(model.SetDisplays({{1, {0, 0, 10, 10}, {}, 1}, {1, {10, 0, 10, 10}, {}, 1}}));
  EXPECT_FALSE(model.SetDisplays({{1, {0, 0, 0, 10}, {}, 1}}));
  EXPECT_FALSE(model.SetDisplays({{1, {0, 0, 10, 10}, {}, 0}}));
  EXPECT_FALSE(model.SetDisplays({{1, {0, 0, 10, 10}, {}, std::nanf("")}}));
  // The refused lists left the initial display in place.
  EXPECT_EQ(model.primary().bounds.width, 1920);
  ASSERT_TRUE(model.SetDisplays(
      {{1, {0, 0, 100, 100}, {0, 0, 500, 90}, 1}, {2, {100, 0, 100, 100}, {100, 0, 100, 100}, 1.25f}}));
  EXPECT_EQ(model.primary().work_area, (ScreenRect{0, 0, 100, 90}));  // clipped
  EXPECT_EQ(model.NearestToPoint(150, 50).id, 2);
  EXPECT_EQ(model.NearestToPoint(-50, 50).id, 1);
  // Outside both displays, but 50 units right of the second against 150 for the first.
  EXPECT_EQ(model.NearestToPoint(250, 500).id, 2);
  EXPECT_EQ(model.NearestToRect({60, 0, 100, 10}).id, 2);    // 60 units on the second
  EXPECT_EQ(model.NearestToRect({500, 500, 10, 10}).id, 2);  // none met: by centre
  WindowModel windows;
  // The window model is empty, so an unknown window falls to the primary display.
  EXPECT_EQ(model.NearestToWindow(windows, 99).id, 1);
}

}  // namespace
}  // namespace platform
