/*
 * Checks how a region is built from a rectangle or from bands, moved, compared and read back as
 * rectangles. Regions are set up through the rectangle and band setters, then read through a
 * visitor or a clipped iterator, and the expected lists show that the two split bands differently.
 * The refusal tests fix the rule that rejected input leaves an empty region.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "graphics/raster/region.h"

namespace graphics {
namespace {

std::vector<IntRect> Rects(const Region& region) {
  std::vector<IntRect> out;
  ForEachRegionRect(region, [&out](const IntRect& r) { out.push_back(r); });
  return out;
}

TEST(RegionTest, SetRectRefusesWhatDoesNotFit) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Row {
    IntRect rect;
    bool accepted;
  };
  // A right or bottom edge at the largest int is refused while one less is accepted, and the
  // smallest int is refused as a left edge while one more is accepted. Zero width is refused too.
  const Row rows[] = {{{0, 0, 10, 10}, true},   {{0, 0, kMax, 10}, false}, {{0, 0, 10, kMax}, false},
                      {{5, 5, 5, 10}, false},   {{kMin, 0, 0, 1}, false}, {{kMin + 1, 0, 0, 1}, true},
                      {{0, 0, kMax - 1, 1}, true}};
  for (const Row& row : rows) {
    Region region;
    // Starts from a non-empty region, so that a refusal is seen to clear the old contents.
    RegionSetRect(&region, {1, 2, 3, 4});
    EXPECT_EQ(RegionSetRect(&region, row.rect), row.accepted);
    EXPECT_EQ(region.IsEmpty(), !row.accepted);
    if (!row.accepted) { EXPECT_EQ(region.bounds(), IntRect{}); }
  }
}

TEST(RegionTest, TranslateSaturates) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  Region region;
  RegionSetRect(&region, {10, 10, 20, 20});
  Region moved;
  // Both 10 + kMax and 20 + kMax are held at kMax, so the width drops to zero.
  RegionTranslate(region, kMax, 0, &moved);
  // Held at the edge instead of wrapping round; a right edge of 2^31 - 1 is no rectangle region.
  EXPECT_TRUE(moved.IsEmpty());
  RegionTranslate(region, kMax - 100, -5, &moved);
  EXPECT_EQ(moved.bounds(), (IntRect{kMax - 90, 5, kMax - 80, 15}));
  RegionTranslate(region, std::numeric_limits<int32_t>::min(), 0, &moved);
  EXPECT_GE(moved.bounds().left, -kMax);

  // A complex region translates its runs, in place or into another region, sharing nothing.
  Region complex;
  // Each inner list holds left and right edges in pairs, and the last list the bottom of each
  // band. Rows 0..2 have intervals 0..2 and 4..6, rows 2..5 have 1..3.
  ASSERT_TRUE(RegionSetBands(&complex, {{0, 2, 4, 6}, {1, 3}}, 0, {2, 5}));
  Region copy = complex;
  RegionTranslate(copy, 10, 100, &copy);
  // A band with several intervals is visited row by row, so the first rectangle is one row high.
  // The last band has one interval and comes as a single block of three rows.
  EXPECT_EQ(Rects(copy).front(), (IntRect{10, 100, 12, 101}));
  EXPECT_EQ(Rects(copy).back(), (IntRect{11, 102, 13, 105}));
  EXPECT_EQ(Rects(complex).front(), (IntRect{0, 0, 2, 1}));
  RegionTranslate(complex, kMax, 0, &moved);
  EXPECT_LE(moved.bounds().right, kMax);
  // The runs shift together: the width of 6 survives at the edge instead of shrinking as a plain
  // rectangle does.
  EXPECT_EQ(moved.bounds().right - moved.bounds().left, 6);
}

TEST(RegionTest, Equality) {
  Region a, b, empty, other_empty;
  RegionSetRect(&a, {0, 0, 5, 5});
  RegionSetRect(&b, {0, 0, 5, 5});
  EXPECT_TRUE(RegionEquals(a, b));
  EXPECT_TRUE(RegionEquals(empty, other_empty));
  EXPECT_FALSE(RegionEquals(a, empty));
  EXPECT_FALSE(RegionEquals(empty, a));
  Region c, d, e;
  RegionSetBands(&c, {{0, 2, 3, 5}}, 0, {5});
  RegionSetBands(&d, {{0, 2, 3, 5}}, 0, {5});
  RegionSetBands(&e, {{0, 1, 3, 5}, {0, 5}}, 0, {2, 5});
  EXPECT_TRUE(RegionEquals(c, d));
  EXPECT_FALSE(RegionEquals(c, e));  // same bounds, other runs
  EXPECT_FALSE(RegionEquals(c, a));  // a rectangle region is not a complex one
}

TEST(RegionTest, VisitsRects) {
  Region two, one, rect, empty;
  ASSERT_TRUE(RegionSetBands(&two, {{0, 2, 4, 6}}, 10, {13}));
  ASSERT_TRUE(RegionSetBands(&one, {{0, 2}, {}, {1, 5}}, 10, {13, 14, 15}));
  RegionSetRect(&rect, {1, 1, 4, 4});
  // Three rows of two intervals give six rectangles, and index 1 is the second interval of row 10.
  EXPECT_EQ(Rects(two).size(), 6u);
  EXPECT_EQ(Rects(two)[1], (IntRect{4, 10, 6, 11}));
  // The middle band, row 13, has no interval and yields nothing, yet the band below it still
  // starts at 14.
  EXPECT_EQ(Rects(one), (std::vector<IntRect>{{0, 10, 2, 13}, {1, 14, 5, 15}}));
  EXPECT_EQ(Rects(rect), (std::vector<IntRect>{{1, 1, 4, 4}}));
  EXPECT_TRUE(Rects(empty).empty());
  // One interval in one band is a plain rectangle region.
  Region single;
  RegionSetBands(&single, {{0, 2}}, 0, {3});
  EXPECT_TRUE(single.IsRect());
}

TEST(RegionTest, ClippedIterator) {
  Region region;
  ASSERT_TRUE(RegionSetBands(&region, {{0, 4, 6, 10}, {2, 8}, {0, 10}}, 0, {2, 4, 9}));
  RegionClipIterator it(region, {3, 1, 7, 5});
  std::vector<IntRect> out;
  IntRect r;
  while (NextClippedRegionRect(&it, &r)) out.push_back(r);
  // Unlike the visitor, the iterator gives one rectangle per interval and band. Clip columns 3..7
  // cut the intervals 0..4 and 6..10 to 3..4 and 6..7, and the middle band stays in one piece over
  // rows 2..4.
  EXPECT_EQ(out, (std::vector<IntRect>{{3, 1, 4, 2}, {6, 1, 7, 2}, {3, 2, 7, 4}, {3, 4, 7, 5}}));
  Region rect;
  RegionSetRect(&rect, {0, 0, 4, 4});
  RegionClipIterator miss(rect, {10, 10, 20, 20});
  EXPECT_FALSE(miss.Next(&r));
}

TEST(RegionTest, MalformedBandsAreRefused) {
  Region region;
  EXPECT_FALSE(RegionSetBands(&region, {{2, 1}}, 0, {1}));        // interval backwards
  EXPECT_FALSE(RegionSetBands(&region, {{0, 2, 1, 3}}, 0, {1}));  // overlapping
  EXPECT_FALSE(RegionSetBands(&region, {{0, 2}, {0, 2}}, 0, {3, 3}));  // band not going down
  EXPECT_FALSE(RegionSetBands(&region, {{}}, 0, {3}));            // nothing in it
  EXPECT_TRUE(region.IsEmpty());
}

}  // namespace
}  // namespace graphics
