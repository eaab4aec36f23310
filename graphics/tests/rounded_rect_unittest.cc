// Rounded rectangles and the rectangle helpers that live with them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "graphics/core/rounded_rect.h"

namespace graphics {
namespace {

// Checks how rounded rectangles are built, classified, hit-tested, mapped, inset, serialized and
// intersected, together with rectangle subtraction, quad containment and point-to-segment
// distance. Make gives the four corners equal radii and goes through the setter, so what it
// returns holds radii already fitted to the rect and a kind computed from them. The tests share no
// state, but within a test one output object is often reused, so a check must come before the next
// call that overwrites it.
RoundedRect Make(const Rect& rect, float rx, float ry) {
  RoundedRect rounded;
  const Point radii[4] = {{rx, ry}, {rx, ry}, {rx, ry}, {rx, ry}};
  SetRoundedRectRectAndRadii(&rounded, rect, radii);
  return rounded;
}

TEST(RoundedRectTest, EllipsesAndKinds) {
  RoundedRect r;
  SetRoundedRectEllipse(&r, {10, 10, 10, 20});
  EXPECT_EQ(r.kind, kRoundedRectEmpty);
  // Left 30 and right 10 arrive swapped and are sorted, leaving a 20 by 20 box whose radii are
  // half its sides.
  SetRoundedRectEllipse(&r, {30, 0, 10, 20});
  EXPECT_EQ(r.rect, (Rect{10, 0, 30, 20}));
  EXPECT_EQ(r.radii[2], (Point{10, 10}));
  EXPECT_EQ(r.kind, kRoundedRectEllipse);
  // A NaN edge must also clear the rect left by the previous call, hence the comparison with a
  // default Rect.
  SetRoundedRectEllipse(&r, {0, 0, NAN, 5});
  EXPECT_EQ(r.kind, kRoundedRectEmpty);
  EXPECT_EQ(r.rect, Rect());

  const struct {
    const char* what;
    Point radii[4];
    int32_t kind;
  } cases[] = {
      {"one zero radius per corner", {{0, 50}, {30, 0}, {0, 9}, {4, 0}}, kRoundedRectPlain},
      {"exactly half the sides", {{10, 5}, {10, 5}, {10, 5}, {10, 5}}, kRoundedRectEllipse},
      {"just below half", {{9.99f, 5}, {9.99f, 5}, {9.99f, 5}, {9.99f, 5}}, kRoundedRectUniform},
      {"axis aligned", {{1, 2}, {3, 2}, {3, 4}, {1, 4}}, kRoundedRectAxisAligned},
      {"general", {{1, 2}, {3, 1}, {2, 4}, {1, 3}}, kRoundedRectGeneral},
  };
  for (const auto& c : cases) {
    RoundedRect rounded;
    // Fields are written directly because the setter would fit the radii first: the 50 in the
    // first case exceeds the height of 10 and must reach the classifier unchanged. Corners run
    // clockwise from the upper left, so "axis aligned" means x radii match along the left (1, 1)
    // and right (3, 3), and y radii along the top (2, 2) and bottom (4, 4).
    rounded.rect = {0, 0, 20, 10};
    std::memcpy(rounded.radii, c.radii, sizeof(c.radii));
    ComputeRoundedRectKind(&rounded);
    EXPECT_EQ(rounded.kind, c.kind) << c.what;
  }
  // Radii too large for their sides are fitted: the scale is the smallest side over radius sum.
  RoundedRect fitted = Make({0, 0, 20, 10}, 15, 2);
  // The x radii sum to 30 on a side of 20, so both axes shrink by 20/30, although the y radii
  // alone would fit.
  EXPECT_FLOAT_EQ(fitted.radii[0].x, 10);
  EXPECT_FLOAT_EQ(fitted.radii[0].y, 2.0f * 20 / 30);
  // Non-finite or negative radii become 0.
  RoundedRect zeroed = Make({0, 0, 20, 10}, -3, NAN);
  EXPECT_EQ(zeroed.kind, kRoundedRectPlain);
  EXPECT_TRUE(RoundedRectCornersCircular(Make({0, 0, 20, 20}, 4, 4), 0));
  EXPECT_FALSE(RoundedRectCornersCircular(Make({0, 0, 20, 20}, 4, 5), 0.5f));
}

TEST(RoundedRectTest, Containment) {
  RoundedRect ellipse;
  SetRoundedRectEllipse(&ellipse, {0, 0, 20, 10});
  EXPECT_TRUE(RoundedRectCornerContains(ellipse, 10, 5));
  EXPECT_TRUE(RoundedRectCornerContains(ellipse, 20, 5));
  // Just past the arc at 45 degrees.
  const float c = static_cast<float>(std::sqrt(0.5));
  EXPECT_TRUE(RoundedRectCornerContains(ellipse, 10 + 10 * c * 0.999f, 5 - 5 * c * 0.999f));
  EXPECT_FALSE(RoundedRectCornerContains(ellipse, 10 + 10 * c * 1.01f, 5 - 5 * c * 1.01f));
  const RoundedRect rounded = Make({0, 0, 100, 100}, 10, 10);
  EXPECT_FALSE(RoundedRectCornerContains(rounded, 0.5f, 0.5f));
  EXPECT_TRUE(RoundedRectCornerContains(rounded, 50, 0));
  // Corner (5, 5) is about 7.07 from the arc centre (10, 10), within radius 10; corner (1, 1)
  // below is about 12.7 away.
  EXPECT_TRUE(RoundedRectContainsRect(rounded, {5, 5, 95, 95}));
  EXPECT_FALSE(RoundedRectContainsRect(rounded, {1, 1, 95, 95}));
  EXPECT_FALSE(RoundedRectContainsRect(rounded, {5, 5, 5, 95}));
  EXPECT_TRUE(RoundedRectContainsRect(Make({0, 0, 10, 10}, 0, 0), {0, 0, 10, 10}));
}

TEST(RoundedRectTest, MappingInsettingAndInnerRects) {
  RoundedRect wide = Make({0, 0, 40, 20}, 8, 3);
  RoundedRect mapped;
  // A quarter turn swaps the axes, so radii 8 by 3 become 3 by 8 and the width becomes the old
  // height.
  ASSERT_TRUE(MapRoundedRect(wide, MakeRotationMatrixDegrees(90), &mapped));
  EXPECT_FLOAT_EQ(mapped.radii[0].x, 3);
  EXPECT_FLOAT_EQ(mapped.radii[0].y, 8);
  EXPECT_FLOAT_EQ(mapped.rect.width(), 20);
  ASSERT_TRUE(MapRoundedRect(wide, MakeIdentityMatrix(), &mapped));
  EXPECT_EQ(std::memcmp(&mapped, &wide, sizeof(mapped)), 0);
  EXPECT_FALSE(MapRoundedRect(wide, MakeRotationMatrixDegrees(30), &mapped));
  EXPECT_FALSE(MapRoundedRect(wide, MakeIdentityMatrix(), nullptr));
  // A mirror keeps the radii on the matching corners.
  RoundedRect lopsided;
  const Point radii[4] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  SetRoundedRectRectAndRadii(&lopsided, {0, 0, 20, 20}, radii);
  TransformMatrix mirror = MakeScaleMatrixAboutPoint(-1, 1, 0, 0);
  ASSERT_TRUE(MapRoundedRect(lopsided, mirror, &mapped));
  EXPECT_EQ(mapped.radii[kUpperLeft], (Point{2, 2}));
  EXPECT_EQ(mapped.radii[kLowerLeft], (Point{3, 3}));

  RoundedRect inset;
  // Insetting 10 by 6 from both sides would cross the edges (6 and 4), so each axis collapses to
  // its midpoint, 5.
  InsetRoundedRect(Make({0, 0, 10, 10}, 2, 2), 6, 6, &inset);
  EXPECT_EQ(inset.rect, (Rect{5, 5, 5, 5}));
  EXPECT_EQ(inset.kind, kRoundedRectEmpty);
  InsetRoundedRect(Make({0, 0, 40, 40}, 8, 8), 2, 2, &inset);
  EXPECT_EQ(inset.rect, (Rect{2, 2, 38, 38}));
  EXPECT_EQ(inset.radii[0], (Point{6, 6}));
  InsetRoundedRect(Make({0, 0, 40, 40}, 8, 8), -2, -2, &inset);
  EXPECT_EQ(inset.radii[0], (Point{10, 10}));

  EXPECT_EQ(RoundedRectInnerRect(Make({0, 0, 10, 10}, 0, 0)), (Rect{0, 0, 10, 10}));
  // The radii use up the full height of 20, so a full-width strip would have no height; the 80 by
  // 20 block between the round ends is kept.
  const Rect inner = RoundedRectInnerRect(Make({0, 0, 100, 20}, 10, 10));
  EXPECT_EQ(inner, (Rect{10, 0, 90, 20}));
  uint8_t bytes[64];
  EXPECT_EQ(WriteRoundedRect(wide, bytes), 48u);
  float first;
  std::memcpy(&first, bytes + 16, 4);
  EXPECT_EQ(first, 8.0f);
}

TEST(RoundedRectTest, Intersections) {
  const RoundedRect a = Make({0, 0, 50, 50}, 5, 5);
  RoundedRect out;
  IntersectRoundedRects(&out, a, a);
  EXPECT_EQ(std::memcmp(&out, &a, sizeof(out)), 0);
  IntersectRoundedRects(&out, a, Make({60, 60, 80, 80}, 5, 5));
  const RoundedRect empty;
  EXPECT_EQ(std::memcmp(&out, &empty, sizeof(out)), 0);
  // Overlapping: the shared corner keeps a's radii, the inner corners are square and inside both.
  IntersectRoundedRects(&out, a, Make({0, 0, 30, 30}, 2, 2));
  EXPECT_EQ(out.rect, (Rect{0, 0, 30, 30}));
  EXPECT_EQ(out.radii[kUpperLeft], (Point{5, 5}));

  Rect r;
  EXPECT_TRUE(IntersectFloatRects(&r, {0, 0, 10, 10}, {5, 5, 20, 20}));
  EXPECT_EQ(r, (Rect{5, 5, 10, 10}));
  // Sharing only the edge x = 10 leaves zero width, which does not count as an intersection.
  EXPECT_FALSE(IntersectFloatRects(&r, {0, 0, 10, 10}, {10, 0, 20, 10}));

  const struct {
    IntRect b;
    IntRect result;
    bool exact;
  } subtractions[] = {
      {{0, 0, 10, 4}, {0, 4, 10, 10}, true},
      {{2, 2, 8, 8}, {0, 8, 10, 10}, false},
      {{-5, -5, 20, 20}, {0, 0, 0, 0}, true},
      {{20, 20, 30, 30}, {0, 0, 10, 10}, true},
  };
  // The result is exact when one rectangle holds the whole remainder. The centred hole leaves four
  // strips of area 20, and the bottom one wins the tie.
  for (const auto& c : subtractions) {
    IntRect result;
    EXPECT_EQ(SubtractRectKeepLargest({0, 0, 10, 10}, c.b, &result), c.exact) << c.b.left;
    EXPECT_EQ(result, c.result) << c.b.left;
  }

  const TransformMatrix identity = MakeIdentityMatrix();
  EXPECT_TRUE(QuadContainsRect(identity, {0, 0, 10, 10}, {0, 0, 10, 10}));
  EXPECT_TRUE(QuadContainsRect(identity, {0, 0, 10, 10}, {2, 2, 5, 5}));
  EXPECT_FALSE(QuadContainsRect(identity, {0, 0, 10, 10}, {2, 2, 11, 5}));
  EXPECT_FALSE(QuadContainsRect(identity, {0, 0, 0, 10}, {0, 0, 0, 0}));
  // Along the rotated square's own axes, corner (5, 5) lies about 7.07 from the centre, within the
  // half side of 10.
  EXPECT_TRUE(QuadContainsRect(MakeRotationMatrixDegrees(45), {-10, -10, 10, 10}, {-5, -5, 5, 5}));

  EXPECT_EQ(PointToSegmentDistanceSquared({0, 5}, {0, 0}, {10, 0}), 25);
  // The projection falls before the start, so distance is measured to the endpoint: 9 + 16 = 25,
  // not 16 as for the infinite line.
  EXPECT_EQ(PointToSegmentDistanceSquared({-3, 4}, {0, 0}, {10, 0}), 25);
  EXPECT_EQ(PointToSegmentDistanceSquared({13, 4}, {0, 0}, {10, 0}), 25);
}

}  // namespace
}  // namespace graphics
