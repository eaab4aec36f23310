/*
 * Checks the curve mathematics that the path operations rest on: reduction of degenerate curves,
 * root finding, evaluation, subdivision, bounds, hull tests and the search for a t near a point.
 * Most expected values are small enough to verify by hand, and the others are compared with a
 * second way of computing the same thing, such as dense sampling or evaluating the parent curve.
 * The last two tests leave single curves and cover whole-path services, namely the cached
 * direction and appending one path to another.
 */
#include "graphics/pathops/curve_primitives.h"

#include <gtest/gtest.h>

#include <cmath>

#include "graphics/core/transform_matrix.h"
#include "graphics/pathops/path_services.h"

namespace graphics::pathops {
namespace {

DPoint P(double x, double y) { return {x, y}; }

// The result is the verb of the simplest shape left: 0 for a point, 1 for a line, 2 for a quad.
// Equal ends alone do not make a point: the case with its control at (5, 7) stays a quad, and only
// the spike with a single x collapses.
TEST(CurvePrimitives, QuadReducesToWhatIsLeft) {
  struct Case {
    const char* name;
    Point pts[3];
    int32_t verb;
  };
  const Case cases[] = {
      {"control on the chord", {{0, 0}, {5, 5}, {10, 10}}, 1},
      {"all points equal", {{3, 4}, {3, 4}, {3, 4}}, 0},
      {"ends equal, control elsewhere", {{0, 0}, {5, 7}, {0, 0}}, 2},
      {"ends equal, one x: a spike with no area", {{2, 0}, {2, 7}, {2, 0}}, 0},
      {"a real curve", {{0, 0}, {5, 10}, {10, 0}}, 2},
  };
  for (const Case& c : cases) {
    Point out[3];
    EXPECT_EQ(QuadReduceToVerb(c.pts, out), c.verb) << c.name;
  }
}

// Collinear points become a line only if the controls keep between the ends. With controls at 12
// and -3 on a run from 0 to 9, the curve reaches 5 at t = 1/3, falls back to 4 at t = 2/3 and then
// goes on to 9, which a line would lose. The raised quad has the control (10, 20): (3 * 20/3 - 0)
// / 2 = 10 and (3 * 40/3 - 0) / 2 = 20.
TEST(CurvePrimitives, CubicReducesToWhatIsLeft) {
  struct Case {
    const char* name;
    Point pts[4];
    int32_t verb;
  };
  const Case cases[] = {
      {"a point", {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, 0},
      {"controls on the chord", {{0, 0}, {3, 3}, {6, 6}, {9, 9}}, 1},
      {"controls beyond the ends", {{0, 0}, {12, 12}, {-3, -3}, {9, 9}}, 4},
      {"a raised quad", {{0, 0}, {20.0f / 3, 40.0f / 3}, {40.0f / 3, 40.0f / 3}, {20, 0}}, 2},
      {"a real cubic", {{0, 0}, {0, 10}, {10, -10}, {10, 0}}, 4},
  };
  for (const Case& c : cases) {
    Point out[4];
    EXPECT_EQ(CubicReduceToVerb(c.pts, out), c.verb) << c.name;
  }
}

TEST(CurvePrimitives, QuadraticRoots) {
  double s[2];
  // (t - 0.5)^2: one root.
  EXPECT_EQ(QuadRootsReal(1, -1, 0.25, s), 1);
  EXPECT_DOUBLE_EQ(s[0], 0.5);
  EXPECT_EQ(QuadRootsReal(1, 0, 1, s), 0);
  EXPECT_EQ(QuadRootsValidT(1, -1.1, 0.18, s), 2);  // 0.2 and 0.9
  // The two roots are compared without relying on the order in which they are written.
  EXPECT_NEAR(std::fmin(s[0], s[1]), 0.2, 1e-12);
  EXPECT_EQ(QuadRootsValidT(1, -3, 2, s), 1);  // 1 and 2: only 1 is valid
  // The valid range includes its end, and the root there must be exactly 1.
  EXPECT_EQ(s[0], 1);
  double c[3];
  // (t - 0.2)(t - 0.5)(t - 0.9)
  ASSERT_EQ(CubicRootsValidT(1, -1.6, 0.73, -0.09, c), 3);
  // Sorted first, because the test does not count on an order of the roots.
  std::sort(c, c + 3);
  EXPECT_NEAR(c[0], 0.2, 1e-12);
  EXPECT_NEAR(c[1], 0.5, 1e-12);
  EXPECT_NEAR(c[2], 0.9, 1e-12);
}

TEST(CurvePrimitives, EvaluationAndSubdivision) {
  const DQuad quad = {P(0, 0), P(10, 20), P(30, 0)};
  // With weight 1 the conic's denominator is 1 at every t, so it must trace the quad with the same
  // points.
  const DConic unit = {{P(0, 0), P(10, 20), P(30, 0)}, 1};
  const DCubic cubic = {P(0, 0), P(5, 30), P(25, -10), P(30, 5)};
  for (double t : {0.0, 0.1, 0.5, 0.77, 1.0}) {
    EXPECT_NEAR(unit.PointAtT(t).x, quad.PointAtT(t).x, 1e-12);
    EXPECT_NEAR(unit.PointAtT(t).y, quad.PointAtT(t).y, 1e-12);
  }
  // Exact on purpose: taking the whole range must give back the control point without rounding.
  EXPECT_EQ(quad.Subdivide(0, 1).p[1], quad.p[1]);
  const DConic conic = {{P(0, 0), P(10, 20), P(30, 0)}, 0.7f};
  for (const DCurve& c : {DCurve::FromQuad(quad), DCurve::FromConic(conic), DCurve::FromCubic(cubic)}) {
    // The range is symmetric about 0.5, which matters for the conic. Its denominator is 0.8875 at
    // both cuts, so the piece keeps an even step in t; with unequal denominators the piece would
    // have the same shape but its u would no longer map linearly to t.
    const DCurve part = c.Subdivide(0.25, 0.75);
    for (double u : {0.0, 0.3, 0.5, 1.0}) {
      // u on the piece is 0.25 + 0.5u on the whole curve, so 0.3 is compared with 0.4.
      const DPoint a = part.PointAtT(u), b = c.PointAtT(0.25 + 0.5 * u);
      // The conic's new weight is an f32.
      EXPECT_NEAR(a.x, b.x, 1e-6) << c.verb << " at " << u;
      EXPECT_NEAR(a.y, b.y, 1e-6) << c.verb << " at " << u;
    }
  }
  const DQuad still = {P(2, 2), P(2, 2), P(2, 2)};
  // With all points equal there is no direction to fall back on, so the result is a zero vector,
  // at the end as well as inside.
  EXPECT_EQ(still.DerivativeAtT(0.5), P(0, 0));
  EXPECT_EQ(still.DerivativeAtT(0), P(0, 0));
}

TEST(CurvePrimitives, BoundsReachTheExtrema) {
  const DCubic cubic = {P(0, 0), P(5, 30), P(25, -10), P(30, 5)};
  const DRect r = CubicBounds(cubic);
  // Starting both at 0 is sound because the curve begins at y = 0.
  double lo = 0, hi = 0;
  for (int i = 0; i <= 1000; ++i) {
    const DPoint p = cubic.PointAtT(i / 1000.0);
    lo = std::fmin(lo, p.y), hi = std::fmax(hi, p.y);
  }
  // Samples are 0.001 apart, so an extremum is at most 0.0005 from one. With a second derivative
  // of at most 420 in size, sampling misses it by no more than 0.5 * 420 * 0.0005^2, about
  // 0.00005, which is inside the tolerance.
  EXPECT_NEAR(r.top, lo, 1e-4);
  EXPECT_NEAR(r.bottom, hi, 1e-4);
  // The bounds must contain every sample with no tolerance; being a little too large is allowed,
  // too small is not.
  EXPECT_LE(r.top, lo);
  EXPECT_GE(r.bottom, hi);
}

TEST(CurvePrimitives, QuadHulls) {
  const DQuad arch = {P(0, 0), P(10, 20), P(20, 0)};
  struct Case {
    const char* name;
    DQuad other;
    bool intersects, linear;
  };
  const Case cases[] = {
      {"crossing arch", {P(0, 10), P(10, -10), P(20, 10)}, true, false},
      {"wholly below the chord", {P(0, -5), P(10, -15), P(20, -5)}, false, false},
      {"outside the side from the start to the control", {P(-20, 30), P(-10, 40), P(-15, 50)}, false, false},
  };
  for (const Case& c : cases) {
    // Set to the opposite of the expected value, so the call has to write it.
    bool linear = true;
    EXPECT_EQ(arch.HullIntersects(c.other, &linear), c.intersects) << c.name;
    // The linear flag is only compared when the hulls intersect.
    if (c.intersects) {
      EXPECT_EQ(linear, c.linear) << c.name;
    }
  }
  // A flat quad has no side to test: its hull is linear unless an end of the other lies in it.
  const DQuad flat = {P(0, 0), P(10, 10), P(20, 20)};
  bool linear = false;
  EXPECT_TRUE(flat.HullIntersects(arch, &linear));
  EXPECT_TRUE(linear);
}

// Whether a cubic piece may be written and ordered as a line: only when all four points lie on
// one line, wherever its control points sit on it.
TEST(CurvePrimitives, CubicHullSweepIsFlatOnlyOnALine) {
  // One pair of directions from the start that are not parallel is enough. With the second control
  // on the start, the first control and the end still give 10 * 5 - 0 * 5 = 50, so the piece is
  // curved.
  struct Case {
    const char* name;
    DPoint pts[4];
    bool curved;
  };
  const Case cases[] = {
      {"ordinary arch", {P(0, 0), P(0, 10), P(10, 10), P(10, 0)}, true},
      {"controls on the start's line, on either side of it", {P(0, 0), P(10, 0), P(-8, 0), P(11, -7)}, true},
      {"second control on the start", {P(0, 0), P(10, 0), P(0, 0), P(5, 5)}, true},
      {"controls on the end's line", {P(0, 0), P(5, 5), P(-4, 6), P(10, 6)}, true},
      {"all on one line, folding back", {P(0, 0), P(10, 0), P(-8, 0), P(4, 0)}, false},
      {"a straight run", {P(0, 0), P(1, 1), P(2, 2), P(3, 3)}, false},
  };
  for (const Case& c : cases) {
    CurveHullSweep sweep;
    for (int i = 0; i < 4; ++i) sweep.pts[i] = c.pts[i];
    SetCurveHullSweep(&sweep, 4);
    EXPECT_EQ(sweep.curved, c.curved) << c.name;
  }
}

TEST(CurvePrimitives, CurveNearT) {
  const DCurve quad = DCurve::FromQuad({P(0, 0), P(10, 20), P(20, 0)});
  // This point is (5, 7.5).
  const DPoint on = quad.PointAtT(0.25);
  // The perpendicular through a point of the curve finds its t; a point off the curve finds none.
  EXPECT_NEAR(CurveNearT(quad, on, on + P(1, 0)), 0.25, 1e-9);
  // A miss of 0.01 is already too far: the answer is -1, which cannot be mistaken for a t.
  EXPECT_EQ(CurveNearT(quad, on + P(0, 0.01), on + P(1, 0)), -1);
  EXPECT_EQ(CurveNearT(quad, P(30, 0), P(31, 0)), -1);  // outside the points' box
  EXPECT_EQ(CurveNearT(quad, P(20, 0), P(19, 0)), 1);
}

TEST(PathServices, FirstDirectionIsComputedOnceAndCached) {
  VectorPath square;
  square.MoveTo({0, 0});
  square.LineTo({10, 0});
  square.LineTo({10, 10});
  square.LineTo({0, 10});
  square.Close();
  // The square runs right, then towards larger y, which counts as direction 0; the same points in
  // reverse give 1.
  EXPECT_EQ(PathFirstDirection(square), 0);
  EXPECT_EQ(square.first_direction(), 0);
  VectorPath reversed;
  AppendReversedPath(&reversed, square);
  EXPECT_EQ(PathFirstDirection(reversed), 1);
  VectorPath flat;
  flat.MoveTo({0, 0});
  flat.LineTo({10, 0});
  // A single line encloses nothing, so it has no direction and gets 2.
  EXPECT_EQ(PathFirstDirection(flat), 2);
}

TEST(PathServices, AppendModeOneContinuesTheLastContour) {
  VectorPath a, b;
  a.MoveTo({0, 0});
  a.LineTo({10, 0});
  b.MoveTo({20, 0});
  b.LineTo({20, 10});
  AppendPathWithMatrix(&a, b, MakeIdentityMatrix(), 1);
  // In mode 1 the move to (20, 0) turns into a line from (10, 0), so the verb count stays 2 + 2.
  ASSERT_EQ(a.verb_count(), 4);  // move, line, the joining line, line
  EXPECT_EQ(a.verbs()[2], kPathLine);
  VectorPath c = a;
  AppendPathWithMatrix(&c, b, MakeIdentityMatrix(), 0);
  // a already holds four verbs, so index 4 is the first one appended; mode 0 keeps it as a move.
  EXPECT_EQ(c.verbs()[4], kPathMove);
  // No one has asked for the direction of c, so the stored value is still 2.
  EXPECT_EQ(c.first_direction(), 2);
}

}  // namespace
}  // namespace graphics::pathops
