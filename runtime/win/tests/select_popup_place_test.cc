// Where a select's list window goes and how large it is: below the select, above it where the
// screen has more room there, inside the work area, no taller than the room it has; twenty rows at
// the most before it scrolls, as wide as the select or its widest label.
#include <gtest/gtest.h>

#include <string>

#include "runtime/win/select_popup_window.h"

namespace runtime {
namespace {

TEST(SelectPopupPlaceTest, TheListGoesWhereThereIsRoom) {
  const platform::ScreenRect area{0, 0, 800, 600};
  const struct {
    const char* name;
    views::Size size;
    views::Rect anchor;
    views::Rect placed;
  } cases[] = {
      {"below the select", {120, 200}, {100, 100, 120, 20}, {100, 120, 120, 200}},
      {"above it when below is short", {120, 200}, {100, 500, 120, 20}, {100, 300, 120, 200}},
      {"below, cut to the room, when below has more", {120, 500}, {100, 250, 120, 20}, {100, 270, 120, 330}},
      {"above, cut to the room, when above has more", {120, 500}, {100, 400, 120, 20}, {100, 0, 120, 400}},
      {"moved left at the right edge", {200, 100}, {700, 100, 80, 20}, {600, 120, 200, 100}},
      {"moved right at the left edge", {120, 100}, {-50, 100, 120, 20}, {0, 120, 120, 100}},
      {"a select below the screen still shows its list inside it", {120, 100}, {100, 700, 120, 20}, {100, 500, 120, 100}},
  };
  for (const auto& c : cases) EXPECT_EQ(PlaceSelectPopup(c.size, c.anchor, area), c.placed) << c.name;
  // A work area that starts away from the screen's origin keeps the list inside it.
  EXPECT_EQ(PlaceSelectPopup({120, 100}, {100, 10, 120, 20}, {0, 30, 800, 570}), views::Rect(100, 30, 120, 100));
}

TEST(SelectPopupPlaceTest, TheListTakesTwentyRowsAtTheMostAndItsWidestLabel) {
  engine::SelectPopupParams params;
  params.font_size = 16;
  for (int i = 0; i < 5; ++i) params.items.push_back({"x", false, false});
  SelectPopupMeasures few = MeasureSelectPopup(params, 150);
  EXPECT_EQ(few.visible_rows, 5);
  EXPECT_FALSE(few.scrolls);
  EXPECT_EQ(few.size.width, 150);
  EXPECT_EQ(few.size.height, 5 * few.row_height + 2);
  for (int i = 0; i < 25; ++i) params.items.push_back({"x", false, false});
  SelectPopupMeasures many = MeasureSelectPopup(params, 150);
  EXPECT_EQ(many.visible_rows, kSelectPopupMaxRows);
  EXPECT_TRUE(many.scrolls);
  EXPECT_EQ(many.size.height, kSelectPopupMaxRows * many.row_height + 2);
  // A label wider than the select widens the list.
  params.items.push_back({std::string(80, 'W'), false, false});
  EXPECT_GT(MeasureSelectPopup(params, 150).size.width, 150);
}

}  // namespace
}  // namespace runtime
