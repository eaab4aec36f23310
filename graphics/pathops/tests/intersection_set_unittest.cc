/*
 * Checks the record that collects where two curves meet, then the routines that fill it. Entry i
 * ties a parameter on the first operand, t[0][i], to one on the second, t[1][i], with a point and
 * a bit in each coincidentMask; entries are ordered by t[0]. The first tests insert by hand and
 * look at the returned index or -1. The later ones run the line, axis-line, conic and curve
 * routines, compare count and mask, and evaluate both operands at the stored parameters to see
 * that they meet. A set that serves several pairs is Reset in between.
 */
#include "graphics/pathops/intersection_set.h"

#include <gtest/gtest.h>

#include "graphics/pathops/curve_pair_intersection.h"
#include "graphics/pathops/tolerances.h"

namespace graphics::pathops {
namespace {

DPoint P(double x, double y) { return {x, y}; }

TEST(IntersectionSet, DuplicatesAndNearPairs) {
  IntersectionSet set;
  EXPECT_EQ(set.AddIntersection(0.5, 0.5, P(1, 1)), 0);
  EXPECT_EQ(set.AddIntersection(0.5, 0.5, P(1, 1)), -1);
  EXPECT_EQ(set.used, 1);
  // A pair within the merge tolerance of an entry is that entry...
  EXPECT_EQ(set.AddIntersection(0.5 + kMergeTolerance / 2, 0.5, P(1, 1)), -1);
  EXPECT_EQ(set.used, 1);
  // ...unless it sits on an end where the old one does not.
  set.Reset();
  set.AddIntersection(kMergeTolerance / 2, 0.3, P(0, 0));
  // The new pair replaces the old entry instead of joining it: 0 is returned as its index, used
  // stays 1 and t[0][0] becomes exactly 0. Without this an intersection at a curve's end would
  // keep a parameter slightly off the end.
  EXPECT_EQ(set.AddIntersection(0, 0.3 + kMergeTolerance / 4, P(0, 0)), 0);
  ASSERT_EQ(set.used, 1);
  EXPECT_EQ(set.t[0][0], 0);
  // Parameters outside [0, 1] change nothing.
  EXPECT_EQ(set.AddIntersection(1.5, 0.5, P(0, 0)), -1);
  // Either parameter being out of range is enough for rejection, so each position gets its own
  // case.
  EXPECT_EQ(set.AddIntersection(0.5, -0.1, P(0, 0)), -1);
  EXPECT_EQ(set.used, 1);
}

TEST(IntersectionSet, AFullSetEmpties) {
  IntersectionSet set;
  set.max = 2;
  set.AddIntersection(0.1, 0.1, P(0, 0));
  set.AddIntersection(0.2, 0.2, P(0, 0));
  // The 0 returned here is not an index: the insertion that finds the set full clears it. Only
  // used tells this apart from an insertion at the front.
  EXPECT_EQ(set.AddIntersection(0.3, 0.3, P(0, 0)), 0);
  EXPECT_EQ(set.used, 0);
  // The full capacity of the record holds, then empties too.
  set.Reset();
  // Steps of 0.05 keep the entries distinct. The parameters stay within [0, 1] only while
  // kMaxEntries is at most 21; a larger capacity needs a finer step.
  for (int i = 0; i < IntersectionSet::kMaxEntries; ++i) set.AddIntersection(i / 20.0, i / 20.0, P(i, i));
  EXPECT_EQ(set.used, IntersectionSet::kMaxEntries);
  EXPECT_EQ(set.AddIntersection(0.99, 0.99, P(0, 0)), 0);
  EXPECT_EQ(set.used, 0);
}

TEST(IntersectionSet, EntriesStaySortedWithTheirMaskBits) {
  IntersectionSet set;
  set.AddIntersection(0.7, 0.1, P(7, 0));
  const int mid = set.AddIntersection(0.5, 0.2, P(5, 0));
  EXPECT_EQ(mid, 0);
  // Sets bit 0 in both masks. The insertion of 0.2 in front then has to shift it to bit 1, giving
  // the value 2 expected below.
  set.MarkCoincident(mid);
  EXPECT_EQ(set.AddIntersection(0.2, 0.3, P(2, 0)), 0);
  ASSERT_EQ(set.used, 3);
  EXPECT_EQ(set.t[0][0], 0.2);
  EXPECT_EQ(set.t[0][1], 0.5);
  EXPECT_EQ(set.t[0][2], 0.7);
  // Only t[0] is sorted. The second parameters follow their entries and here run downwards: 0.3,
  // 0.2, 0.1.
  EXPECT_EQ(set.t[1][1], 0.2);
  EXPECT_EQ(set.points[1], P(5, 0));
  EXPECT_EQ(set.coincidentMask[0], 2);
  EXPECT_EQ(set.coincidentMask[1], 2);
  // Removing the first entry moves the bit down with its entry; removing a marked entry drops it.
  set.RemoveIntersection(0);
  EXPECT_EQ(set.coincidentMask[0], 1);
  set.RemoveIntersection(0);
  EXPECT_EQ(set.coincidentMask[0], 0);
  EXPECT_EQ(set.t[0][0], 0.7);
}

// Two marked neighbours bound a run from (0.2, 0.2) to (0.8, 0.8). The pair (0.5, 0.6) lies
// between them on both operands and adds nothing, while (0.9, 0.1) lies outside and is stored.
TEST(IntersectionSet, PointsInsideACoincidentRunAreRejected) {
  IntersectionSet set;
  set.AddIntersection(0.2, 0.2, P(0, 0));
  set.AddIntersection(0.8, 0.8, P(0, 0));
  set.MarkCoincident(0);
  set.MarkCoincident(1);
  EXPECT_EQ(set.AddIntersection(0.5, 0.6, P(0, 0)), -1);
  EXPECT_GE(set.AddIntersection(0.9, 0.1, P(0, 0)), 0);
}

TEST(IntersectionSet, ApproximatelyEqualPoints) {
  // Floats near 1234.5 are about 0.00012 apart, so the adjacent float counts as equal while a gap
  // of 0.01, some 80 steps, does not.
  const float x = 1234.5f;
  EXPECT_TRUE(ApproximatelyEqualFloatPoints({x, 7}, {std::nextafter(x, 2000.0f), 7}));
  EXPECT_TRUE(ApproximatelyEqualPoints(P(x, 7), P(std::nextafter(x, 2000.0f), 7)));
  EXPECT_FALSE(ApproximatelyEqualPoints(P(x, 7), P(x + 0.01, 7)));
  EXPECT_FALSE(ApproximatelyEqualFloatPoints({0, 0}, {1e-3f, 0}));
}

// The mask is expected for both operands. A value of 3 sets bits 0 and 1, so the two entries are
// the ends of one coincident run; 0 means separate crossings or none.
struct LineCase {
  const char* name;
  DLine a, b;
  int used;
  uint16_t mask;
};

TEST(LineIntersections, LinePairs) {
  const LineCase cases[] = {
      {"crossing interiors", {P(0, 0), P(10, 10)}, {P(0, 10), P(10, 0)}, 1, 0},
      {"collinear overlap", {P(0, 0), P(10, 10)}, {P(5, 5), P(15, 15)}, 2, 3},
      {"one inside the other", {P(0, 0), P(10, 10)}, {P(2, 2), P(4, 4)}, 2, 3},
      {"parallel apart", {P(0, 0), P(10, 10)}, {P(0, 1), P(10, 11)}, 0, 0},
      {"an end on the interior", {P(0, 0), P(10, 0)}, {P(5, -5), P(5, 0)}, 1, 0},
      {"shared end", {P(0, 0), P(10, 3)}, {P(10, 3), P(20, 0)}, 1, 0},
      {"missing each other", {P(0, 0), P(1, 1)}, {P(5, 0), P(6, -2)}, 0, 0},
  };
  for (const LineCase& c : cases) {
    IntersectionSet set;
    EXPECT_EQ(IntersectLines(&set, c.a, c.b), c.used) << c.name;
    EXPECT_EQ(set.coincidentMask[0], c.mask) << c.name;
    EXPECT_EQ(set.coincidentMask[1], c.mask) << c.name;
    for (int i = 0; i < set.used; ++i) {
      // Count and mask alone would accept wrong parameters, so both lines are evaluated at theirs
      // and must give the same place. For the collinear overlap the shared stretch is (5, 5) to
      // (10, 10): 0.5 to 1 on a, 0 to 0.5 on b.
      const DPoint on_a = c.a.PointAtT(set.t[0][i]), on_b = c.b.PointAtT(set.t[1][i]);
      EXPECT_NEAR(on_a.x, on_b.x, 1e-9) << c.name;
      EXPECT_NEAR(on_a.y, on_b.y, 1e-9) << c.name;
    }
  }
  IntersectionSet set;
  IntersectLines(&set, {P(0, 0), P(10, 10)}, {P(0, 10), P(10, 0)});
  EXPECT_EQ(set.t[0][0], 0.5);
  EXPECT_EQ(set.t[1][0], 0.5);
  EXPECT_EQ(set.points[0], P(5, 5));
  // An end that lies on the other line gets 0 or 1 on its own line.
  set.Reset();
  IntersectLines(&set, {P(0, 0), P(10, 0)}, {P(5, -5), P(5, 0)});
  EXPECT_EQ(set.t[0][0], 0.5);
  EXPECT_EQ(set.t[1][0], 1);
}

// t[1] is measured along the axis line, between the two limits passed in. At y = 10 the diagonal
// is at x = 5, which is 5/20 = 0.25 of the way from 0 to 20; flipping measures from the other
// limit and gives 0.75. The vertical case is 10/40 = 0.25.
TEST(LineIntersections, AxisLinesAndFlipping) {
  const DLine diagonal = {P(0, 0), P(10, 20)};
  IntersectionSet set;
  ASSERT_EQ(IntersectHorizontalLine(&set, diagonal, 0, 20, 10, false), 1);
  EXPECT_EQ(set.t[0][0], 0.5);
  EXPECT_EQ(set.t[1][0], 0.25);
  EXPECT_EQ(set.points[0], P(5, 10));
  set.Reset();
  ASSERT_EQ(IntersectHorizontalLine(&set, diagonal, 0, 20, 10, true), 1);
  EXPECT_EQ(set.t[1][0], 0.75);
  set.Reset();
  ASSERT_EQ(IntersectVerticalLine(&set, diagonal, 0, 40, 5, false), 1);
  EXPECT_EQ(set.t[0][0], 0.5);
  EXPECT_EQ(set.t[1][0], 0.25);
  EXPECT_EQ(set.points[0], P(5, 10));
  // Collinear horizontal overlap: a run.
  set.Reset();
  EXPECT_EQ(IntersectHorizontalLine(&set, {P(5, 3), P(15, 3)}, 0, 10, 3, false), 2);
  EXPECT_EQ(set.coincidentMask[0], 3);
}

TEST(CurveIntersections, HorizontalLineThroughAConicApexIsOneRoot) {
  // With weight 0.5 the apex at t = 0.5 has y = (0.25 * 30) / 0.75 = 10, so the line at y = 10
  // only touches it. The double root must come out as one entry. On the line, x = 10 is (10 + 5) /
  // 30 = 0.5.
  const DConic conic = {{P(0, 0), P(10, 30), P(20, 0)}, 0.5f};
  IntersectionSet set;
  ASSERT_EQ(IntersectConicHorizontal(&set, conic, -5, 25, 10, false), 1);
  EXPECT_EQ(set.t[0][0], 0.5);
  EXPECT_NEAR(set.points[0].x, 10, 1e-9);
  EXPECT_NEAR(set.t[1][0], 0.5, 1e-9);
  // Flipped: the second row from the other end.
  set.Reset();
  ASSERT_EQ(IntersectConicHorizontal(&set, conic, -5, 25, 5, true), 2);
  IntersectionSet plain;
  IntersectConicHorizontal(&plain, conic, -5, 25, 5, false);
  // Flipping alters t[1] alone. The order follows t[0], the conic's parameter, so entry i is the
  // same crossing in both sets.
  for (int i = 0; i < 2; ++i) EXPECT_DOUBLE_EQ(set.t[1][i], 1 - plain.t[1][i]);
}

struct CurveCase {
  const char* name;
  DCurve one, two;
  int used;
  uint16_t mask;
};

DCurve Quad(DPoint a, DPoint b, DPoint c) { return DCurve::FromQuad({a, b, c}); }
DCurve Cubic(DPoint a, DPoint b, DPoint c, DPoint d) { return DCurve::FromCubic({a, b, c, d}); }

TEST(CurveIntersections, CurvePairs) {
  // Several cases rest on points of this curve. At t = 0.25 it passes through (5, 7.5), where
  // other curves end, and splitting it at t = 0.5 gives (0, 0), (5, 10), (10, 10), the "first
  // half" that must be found as a run.
  const DCurve arch = Quad(P(0, 0), P(10, 20), P(20, 0));
  const CurveCase cases[] = {
      {"identical quads", arch, arch, 2, 3},
      {"quads sharing only an end", arch, Quad(P(20, 0), P(30, 10), P(40, 0)), 1, 0},
      {"two crossings", arch, Quad(P(0, 10), P(10, -10), P(20, 10)), 2, 0},
      {"apart", arch, Quad(P(0, 30), P(10, 50), P(20, 30)), 0, 0},
      {"an end on the other's interior", arch, Quad(P(5, 7.5), P(0, 20), P(-10, 20)), 1, 0},
      {"an interior under the other's end", Quad(P(5, 7.5), P(0, 20), P(-10, 20)), arch, 1, 0},
      {"a cubic ending on a quad", Cubic(P(-10, 20), P(-5, 25), P(0, 10), P(5, 7.5)), arch, 1, 0},
      {"a quad and its first half", arch, Quad(P(0, 0), P(5, 10), P(10, 10)), 2, 3},
      {"cubic and quad", Cubic(P(0, 0), P(10, 30), P(20, -20), P(30, 10)), Quad(P(0, 5), P(15, 5), P(30, 5)), 3, 0},
      {"cubics crossing", Cubic(P(0, 0), P(10, 30), P(20, -20), P(30, 10)),
       Cubic(P(0, 10), P(10, -20), P(20, 30), P(30, 0)), 3, 0},
  };
  for (const CurveCase& c : cases) {
    IntersectionSet set;
    EXPECT_EQ(IntersectCurves(&set, c.one, c.two), c.used) << c.name;
    EXPECT_EQ(set.coincidentMask[0], c.mask) << c.name;
    EXPECT_FALSE(set.failed) << c.name;
    for (int i = 0; i < set.used; ++i) {
      const DPoint a = c.one.PointAtT(set.t[0][i]), b = c.two.PointAtT(set.t[1][i]);
      EXPECT_NEAR(a.x, b.x, 1e-6) << c.name << " entry " << i;
      EXPECT_NEAR(a.y, b.y, 1e-6) << c.name << " entry " << i;
    }
  }
  IntersectionSet set;
  // For identical curves the run's ends must be exactly 0 and 1 on both operands, which the 1e-6
  // comparison above would not show.
  IntersectQuadQuad(&set, {P(0, 0), P(10, 20), P(20, 0)}, {P(0, 0), P(10, 20), P(20, 0)});
  EXPECT_EQ(set.t[0][0], 0);
  EXPECT_EQ(set.t[1][0], 0);
  EXPECT_EQ(set.t[0][1], 1);
  EXPECT_EQ(set.t[1][1], 1);
  set.Reset();
  IntersectQuadQuad(&set, {P(0, 0), P(10, 20), P(20, 0)}, {P(20, 0), P(30, 10), P(40, 0)});
  EXPECT_EQ(set.t[0][0], 1);
  EXPECT_EQ(set.t[1][0], 0);
  EXPECT_EQ(set.points[0], P(20, 0));
}

// The cubic's height is 60t(1 - t)(1 - 2t), so it meets the line at 0, 0.5 and 1; the line reaches
// one unit past each end of it. The conic meets the slanted line at t = 1/3 and at its own end, t
// = 1.
TEST(CurveIntersections, CurvesAgainstLines) {
  struct Case {
    const char* name;
    DCurve curve;
    DLine line;
    int used;
    uint16_t mask;
  };
  const Case cases[] = {
      {"quad through a line twice", Quad(P(0, 0), P(10, 20), P(20, 0)), {P(0, 5), P(20, 5)}, 2, 0},
      {"cubic ends on the line and a crossing", Cubic(P(0, 0), P(10, 20), P(20, -20), P(30, 0)),
       {P(-1, 0), P(31, 0)}, 3, 0},
      {"a quad lying on a line", Quad(P(0, 0), P(5, 5), P(10, 10)), {P(-5, -5), P(20, 20)}, 2, 3},
      {"conic and a slanted line", DCurve::FromConic({{P(0, 0), P(10, 20), P(20, 0)}, 2}), {P(0, 20), P(20, 0)}, 2, 0},
  };
  for (const Case& c : cases) {
    IntersectionSet set;
    EXPECT_EQ(IntersectCurveLine(&set, c.curve, c.line), c.used) << c.name;
    EXPECT_EQ(set.coincidentMask[0], c.mask) << c.name;
    for (int i = 0; i < set.used; ++i) {
      const DPoint a = c.curve.PointAtT(set.t[0][i]), b = c.line.PointAtT(set.t[1][i]);
      EXPECT_NEAR(a.x, b.x, 1e-6) << c.name;
      EXPECT_NEAR(a.y, b.y, 1e-6) << c.name;
    }
  }
}

}  // namespace
}  // namespace graphics::pathops
