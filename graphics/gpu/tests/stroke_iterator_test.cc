/*
 * Walks small paths with StrokeVerbIterator and compares the entries, written as text, with the
 * expected sequence, so that order and geometry are checked together. In the strings, kind 1 is a
 * line, 5 a round cap at a point, and 6 a two-point entry that carries the same points as the
 * entry right after it. A contour's first segment is held back and comes out last, once the
 * closing side or the caps are known. The last two tests look at the entries and the tolerances
 * directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include <cmath>

#include "graphics/core/vector_path.h"
#include "graphics/gpu/stroke_iterator.h"

namespace graphics::gpu {
namespace {

// The ready entries of a walk, each as "kind(start->end)" or "kind(point)".
std::vector<std::string> Walk(const VectorPath& path, uint16_t cap, const TransformMatrix& view = {},
                              float width = 2) {
  StrokeStyle stroke{width, 0, cap};
  StrokeVerbIterator it(path, stroke, view);
  std::vector<std::string> out;
  // The guard stops a walk that never ends after 64 entries, so it shows as a mismatch and not as
  // a hang.
  for (int guard = 0; guard < 64 && it.Next(); ++guard) {
    const StrokeQueueEntry& e = it.current();
    if (e.kind == kStrokeContourFinished) {
      out.push_back("end");
      continue;
    }
    // n is the index of the last point, not the number of points: 1 for a line, 0 for a lone
    // point. Control points in between do not show in the text.
    const int32_t n = StrokeEntryPointCount(e.kind);
    const Point a = e.points[0], b = e.points[n];
    out.push_back(n == 0 ? absl::StrFormat("%d(%g,%g)", e.kind, a.x, a.y)
                         : absl::StrFormat("%d(%g,%g->%g,%g)", e.kind, a.x, a.y, b.x, b.y));
  }
  return out;
}

using Entries = std::vector<std::string>;

// The last LineTo already reaches the start, so Close adds no zero-length side. The first side
// follows the one that ends at its start point, which is the side it joins.
TEST(StrokeIteratorTest, AClosedSquareReemitsItsFirstSideLast) {
  VectorPath square;
  square.MoveTo({0, 0});
  square.LineTo({4, 0});
  square.LineTo({4, 4});
  square.LineTo({0, 4});
  square.LineTo({0, 0});
  square.Close();
  EXPECT_EQ(Walk(square, kButtCap),
            (Entries{"1(4,0->4,4)", "1(4,4->0,4)", "1(0,4->0,0)", "1(0,0->4,0)", "end"}));

  // Without the last side the close queues the closing line, then the first side.
  VectorPath open_close;
  open_close.MoveTo({0, 0});
  open_close.LineTo({4, 0});
  open_close.LineTo({4, 4});
  open_close.Close();
  EXPECT_EQ(Walk(open_close, kButtCap), (Entries{"1(4,0->4,4)", "1(4,4->0,0)", "1(0,0->4,0)", "end"}));
}

// The end cap comes before the start cap, and the held first side after both. With the default
// width of 2 a square cap is 1 long: the end runs from (4,4) to (4,5), and the start comes in from
// (-1,0).
TEST(StrokeIteratorTest, OpenContoursGetTheirCaps) {
  VectorPath line;
  line.MoveTo({0, 0});
  line.LineTo({4, 0});
  line.LineTo({4, 4});
  EXPECT_EQ(Walk(line, kButtCap), (Entries{"1(4,0->4,4)", "6(0,0->4,0)", "1(0,0->4,0)", "end"}));
  EXPECT_EQ(Walk(line, kRoundCap), (Entries{"1(4,0->4,4)", "5(4,4)", "5(0,0)", "1(0,0->4,0)", "end"}));
  // Square caps run on by half the width from the end and lead into the start.
  EXPECT_EQ(Walk(line, kSquareCap),
            (Entries{"1(4,0->4,4)", "1(4,4->4,5)", "6(-1,0->0,0)", "1(-1,0->0,0)", "1(0,0->4,0)", "end"}));
}

// A dot has no direction, so its square cap is laid along x: 1 to each side of x = 3 gives 2 to 4.
// With butt caps the walk is empty, without even the finishing entry.
TEST(StrokeIteratorTest, ZeroLengthContoursDrawOnlyRoundAndSquareCaps) {
  VectorPath dot;
  dot.MoveTo({3, 5});
  dot.LineTo({3, 5});
  EXPECT_EQ(Walk(dot, kRoundCap), (Entries{"5(3,5)", "end"}));
  EXPECT_EQ(Walk(dot, kButtCap), Entries{});
  EXPECT_EQ(Walk(dot, kSquareCap), (Entries{"6(2,5->4,5)", "1(2,5->4,5)", "end"}));
  // A hairline's square cap is half a device pixel long through the view.
  TransformMatrix scale = TransformMatrix::FromEntries(2, 0, 0, 0, 2, 0, 0, 0, 1);
  // Half a device pixel at scale 2 is 0.25 path units to each side of x = 3.
  EXPECT_EQ(Walk(dot, kSquareCap, scale, 0), (Entries{"6(2.75,5->3.25,5)", "1(2.75,5->3.25,5)", "end"}));
  // A zero-length segment inside a contour is dropped.
  VectorPath repeated;
  repeated.MoveTo({0, 0});
  repeated.LineTo({2, 0});
  repeated.LineTo({2, 0});
  repeated.LineTo({2, 2});
  EXPECT_EQ(Walk(repeated, kButtCap), (Entries{"1(2,0->2,2)", "6(0,0->2,0)", "1(0,0->2,0)", "end"}));
}

// The move to (9,9) has no segment, so unlike a zero-length line it gets no round cap and no
// finishing entry.
TEST(StrokeIteratorTest, AnEmptyContourBetweenTwoMovesGivesNothing) {
  VectorPath path;
  path.MoveTo({9, 9});
  path.MoveTo({0, 0});
  path.LineTo({1, 0});
  path.LineTo({1, 1});
  EXPECT_EQ(Walk(path, kRoundCap), (Entries{"1(1,0->1,1)", "5(1,1)", "5(0,0)", "1(0,0->1,0)", "end"}));
  // Two contours follow one another, each finished.
  path.MoveTo({5, 5});
  // A contour of one line has nothing to give before its caps, so it starts with the kind 6 entry.
  path.LineTo({6, 5});
  EXPECT_EQ(Walk(path, kButtCap), (Entries{"1(1,0->1,1)", "6(0,0->1,0)", "1(0,0->1,0)", "end", "6(5,5->6,5)",
                                           "1(5,5->6,5)", "end"}));
}

TEST(StrokeIteratorTest, CurvesKeepTheirKindAndWeight) {
  VectorPath path;
  path.MoveTo({0, 0});
  path.ConicTo({1, 1}, {2, 0}, 0.5f);
  path.CubicTo({3, 1}, {4, 1}, {5, 0});
  StrokeVerbIterator it(path, StrokeStyle{1, 0, kButtCap}, TransformMatrix{});
  // One Next is enough to reach the cubic: the conic, as the first segment, is held back and shows
  // only as the previous entry.
  ASSERT_TRUE(it.Next());
  EXPECT_EQ(it.previous().kind, kStrokeConic);
  ASSERT_NE(it.previous().weight, nullptr);
  EXPECT_EQ(*it.previous().weight, 0.5f);
  EXPECT_EQ(it.current().kind, kStrokeCubic);
  EXPECT_EQ(it.current().points[0], (Point{2, 0}));
}

TEST(StrokeIteratorTest, TolerancesGrowWithScaleAndRoundJoins) {
  StrokeTolerances thin = ComputeStrokeTolerances(StrokeStyle{1, 0, kButtCap}, 1);
  StrokeTolerances thick = ComputeStrokeTolerances(StrokeStyle{100, 0, kButtCap}, 1);
  EXPECT_GT(thick.radial_segments_per_radian, thin.radial_segments_per_radian);
  EXPECT_EQ(thin.edges_in_joins, 3);
  // The second field of the style sets the join: 0 gives 3 edges, 4 gives 4, and -1 a round join
  // whose count follows from the radial segments.
  EXPECT_EQ(ComputeStrokeTolerances(StrokeStyle{1, 4, kButtCap}, 1).edges_in_joins, 4);
  StrokeTolerances round = ComputeStrokeTolerances(StrokeStyle{100, -1, kRoundCap}, 1);
  EXPECT_GT(round.edges_in_joins, 4);
  EXPECT_EQ(round.edges_in_joins,
            static_cast<int32_t>(std::ceil(kStrokeRoundJoinRadians * round.radial_segments_per_radian)) + 2);
  // A width of zero must still give a positive segment count.
  StrokeTolerances hairline = ComputeStrokeTolerances(StrokeStyle{0, 0, kButtCap}, 3);
  EXPECT_GT(hairline.radial_segments_per_radian, 0);
}

}  // namespace
}  // namespace graphics::gpu
