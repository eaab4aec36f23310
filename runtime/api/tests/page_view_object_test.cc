// The drag areas of a page as its page view answers for them.
#include "runtime/api/page_view_object.h"

#include <gtest/gtest.h>

#include <vector>

namespace runtime {
namespace {

TEST(PageViewDragRegionsTest, TheLastRegionThatHoldsAPointDecides) {
  // A draggable strip along the top with a button cut out of it, and a draggable box inside it.
  const std::vector<DragRegionRecord> regions = {
      {true, 0, 0, 400, 30}, {false, 350, 0, 50, 30}, {true, 360, 10, 10, 10}};
  struct Case {
    int32_t x, y;
    bool inside;
  } cases[] = {
      {0, 0, true},     {349, 29, true},   {200, 30, false}, {400, 10, false}, {-1, 10, false},
      {350, 5, false},  {365, 15, true},   {370, 15, false}, {10, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_EQ(DragRegionsContain(regions, c.x, c.y), c.inside);
  }
  EXPECT_FALSE(DragRegionsContain({}, 0, 0));
  // Sizes that would overflow a sum stay inside their own rectangle.
  EXPECT_TRUE(DragRegionsContain({{true, INT32_MAX - 5, 0, INT32_MAX, 10}}, INT32_MAX - 1, 5));
  EXPECT_FALSE(DragRegionsContain({{true, INT32_MAX - 5, 0, 10, 10}}, INT32_MIN, 5));
}

}  // namespace
}  // namespace runtime
