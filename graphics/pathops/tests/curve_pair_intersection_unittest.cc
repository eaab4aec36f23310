/*
 * Runs the pairwise curve intersector over pairs placed to be hard: nearly touching, tangent,
 * overlapping, or joined only at an end. IntersectCurves returns a hit count and fills an
 * IntersectionSet with t values on both curves, points and coincidence bits, and the tests compare
 * these with answers worked out by hand. The last tests call the subdivision helpers directly on
 * hand-built spans and adapters instead of going through the full search.
 */
#include "graphics/pathops/curve_pair_intersection.h"

#include <gtest/gtest.h>

#include <cmath>

namespace graphics::pathops {
namespace {

DPoint P(double x, double y) { return {x, y}; }
DCurve Quad(DPoint a, DPoint b, DPoint c) { return DCurve::FromQuad({a, b, c}); }
DCurve Conic(DPoint a, DPoint b, DPoint c, float w) { return DCurve::FromConic({{a, b, c}, w}); }

// Takes the curve by value, so the caller's copy stays put. Moving the control points 0 to Last()
// by one offset moves the whole curve without bending it, for a conic too, since its weight is
// left alone.
DCurve Shifted(DCurve c, double dx, double dy) {
  for (int i = 0; i <= c.Last(); ++i) c.p[i] = c.p[i] + DPoint{dx, dy};
  return c;
}

// y is 40t(1 - t), so the arch peaks at (10, 10) at t = 0.5. The near-miss and touching curves
// below are built around that apex.
const DCurve kArch = Quad(P(0, 0), P(10, 20), P(20, 0));
// At t = 0.5 y is (0.5 * 0.5 * 20) / 0.75, about 6.67, so the dome is lower than the arch although
// both have the same control points.
const DCurve kDome = Conic(P(0, 0), P(10, 20), P(20, 0), 0.5f);

// Curves that run close without crossing: the spans between them must die out, not pile up
// until the search runs out of steps.
TEST(CurvePairSubdivision, CloseCurvesThatDoNotCrossFindNothing) {
  // The gaps are small but real: the valley's middle is at 0.5 * 20.001 + 0.5 * 0.001 = 10.001
  // against the arch's 10, and the flatter arch peaks at 9.995.
  const struct {
    const char* name;
    DCurve one, two;
  } cases[] = {
      {"arch over its copy 0.001 lower", kArch, Shifted(kArch, 0, -0.001)},
      {"arch over its copy 0.1 lower", kArch, Shifted(kArch, 0, -0.1)},
      {"flatter arch just under the apex", kArch, Quad(P(2, 0), P(10, 19.99), P(18, 0))},
      {"conic over its copy 0.001 lower", kDome, Shifted(kDome, 0, -0.001)},
      {"valley 0.001 above the apex", kArch, Quad(P(0, 20.001), P(10, 0.001), P(20, 20.001))},
      {"long parallel quads", Quad(P(0, 0), P(500, 1), P(1000, 0)), Quad(P(0, 0.01), P(500, 1.01), P(1000, 0.01))},
  };
  for (const auto& c : cases) {
    IntersectionSet set;
    EXPECT_EQ(IntersectCurves(&set, c.one, c.two), 0) << c.name;
    // Checked besides the count, so that a search that gave up is not taken for a miss.
    EXPECT_FALSE(set.failed) << c.name;
  }
}

// Copies a hair's breadth apart, down to none, are settled within the step budget; an exact copy
// is one coincident run.
TEST(CurvePairSubdivision, CopiesAHairApartEndWithinTheBudget) {
  const DCurve s_curve = DCurve::FromCubic({P(0, 0), P(30, 40), P(60, -40), P(90, 0)});
  for (const DCurve& curve : {kArch, kDome, s_curve}) {
    for (double offset : {1e-4, 1e-5, 1e-6, 1e-7, 0.0}) {
      IntersectionSet set;
      // The count is ignored here: for the shifted copies the test asks only that the search ends
      // without failing, and the exact copy is checked further below.
      IntersectCurves(&set, curve, Shifted(curve, offset, offset / 2));
      EXPECT_FALSE(set.failed) << "verb " << curve.verb << " offset " << offset;
      if (offset == 0) {
        EXPECT_EQ(set.used, 2) << "verb " << curve.verb;
        // 3 is binary 11, one bit for each of the two entries that bound the run.
        EXPECT_EQ(set.coincidentMask[0], 3) << "verb " << curve.verb;
      }
    }
  }
}

// A valley resting on an arch's apex (and a quad on a conic's apex) touch once, at t = 0.5.
TEST(CurvePairSubdivision, TangentPairsGiveTheTouchingPoint) {
  const struct {
    const char* name;
    DCurve one, two;
    DPoint touch;
  } cases[] = {
      {"valley on an arch", kArch, Quad(P(0, 20), P(10, 0), P(20, 20)), P(10, 10)},
      {"valley on a conic", Conic(P(0, 0), P(10, 30), P(20, 0), 0.5f), Quad(P(0, 20), P(10, 0), P(20, 20)), P(10, 10)},
      {"line on the apex", kArch, Quad(P(0, 10), P(10, 10), P(20, 10)), P(10, 10)},
  };
  for (const auto& c : cases) {
    IntersectionSet set;
    // The count is only a lower bound, so one touch may be reported as several entries; the loop
    // below then holds every one of them to the same place on both curves.
    EXPECT_GE(IntersectCurves(&set, c.one, c.two), 1) << c.name;
    EXPECT_FALSE(set.failed) << c.name;
    for (int i = 0; i < set.used; ++i) {
      EXPECT_NEAR(set.points[i].x, c.touch.x, 1e-3) << c.name;
      EXPECT_NEAR(set.points[i].y, c.touch.y, 1e-3) << c.name;
      EXPECT_NEAR(set.t[0][i], 0.5, 1e-3) << c.name;
      EXPECT_NEAR(set.t[1][i], 0.5, 1e-3) << c.name;
    }
  }
}

// A curve against a piece of itself: the entries bound the shared stretch on both curves.
TEST(CurvePairSubdivision, CoincidentStretches) {
  const auto piece = [](const DCurve& c, double t0, double t1) { return c.Subdivide(t0, t1); };
  // Swapping the ends alone reverses a quad or a conic, whose single control point stays in the
  // middle. A cubic would need its two inner points swapped as well.
  const auto reversed = [](DCurve c) {
    std::swap(c.p[0], c.p[c.Last()]);
    return c;
  };
  const struct {
    const char* name;
    DCurve one, two;
    // Rows follow rising t on the first curve. For the reversed piece, the arch's 0.25 therefore
    // pairs with the piece's t = 1, and 0.75 with 0.
    double t[2][2];  // [entry][curve]
  } cases[] = {
      {"arch and its middle", kArch, piece(kArch, 0.25, 0.75), {{0.25, 0}, {0.75, 1}}},
      {"arch and its middle reversed", kArch, reversed(piece(kArch, 0.25, 0.75)), {{0.25, 1}, {0.75, 0}}},
      {"conic and its middle", kDome, piece(kDome, 0.25, 0.75), {{0.25, 0}, {0.75, 1}}},
      {"the arch's second half and the arch", piece(kArch, 0.5, 1), kArch, {{0, 0.5}, {1, 1}}},
      {"identical conics", kDome, kDome, {{0, 0}, {1, 1}}},
  };
  for (const auto& c : cases) {
    IntersectionSet set;
    ASSERT_EQ(IntersectCurves(&set, c.one, c.two), 2) << c.name;
    EXPECT_FALSE(set.failed) << c.name;
    EXPECT_EQ(set.coincidentMask[0], 3) << c.name;
    EXPECT_EQ(set.coincidentMask[1], 3) << c.name;
    for (int i = 0; i < 2; ++i) {
      // The indices are turned round: the set stores t by curve and then entry, the table by entry
      // and then curve.
      EXPECT_NEAR(set.t[0][i], c.t[i][0], 1e-5) << c.name << " entry " << i;
      EXPECT_NEAR(set.t[1][i], c.t[i][1], 1e-5) << c.name << " entry " << i;
    }
  }
}

// The flags say which end of each curve is the shared one: true for its start, false for its end.
// The third case has a common start, but both curves head up and to the right from it, so the ends
// are not all they may share.
TEST(CurvePairSubdivision, ShareOnlyEndPoints) {
  const struct {
    const char* name;
    DCurve two;
    bool only_ends, in_common, start, opp_start;
  } cases[] = {
      {"leaves the arch's end the other way", Quad(P(20, 0), P(30, -10), P(40, 0)), true, true, false, true},
      {"ends where the arch starts", Quad(P(-20, 0), P(-10, -10), P(0, 0)), true, true, true, false},
      {"leaves the arch's start along it", Quad(P(0, 0), P(5, 30), P(10, 40)), false, true, true, true},
      {"no common end", Quad(P(1, 0), P(5, 30), P(10, 40)), false, false, false, false},
  };
  for (const auto& c : cases) {
    QuadAdapter a({kArch.p[0], kArch.p[1], kArch.p[2]}), b({c.two.p[0], c.two.p[1], c.two.p[2]});
    SubdivisionSpan span, opp;
    span.part = &a;
    opp.part = &b;
    // in_common starts as true so that the case without a common end passes only if the call
    // clears it.
    bool start = false, opp_start = false, in_common = true;
    EXPECT_EQ(ShareOnlyEndPoints(span, opp, &start, &opp_start, &in_common), c.only_ends) << c.name;
    EXPECT_EQ(in_common, c.in_common) << c.name;
    // With no common end the start flags mean nothing, and that row's values for them are fillers.
    if (!in_common) continue;
    EXPECT_EQ(start, c.start) << c.name;
    EXPECT_EQ(opp_start, c.opp_start) << c.name;
  }
}

// Quads meeting only at an end are settled by the first hull check: that end, and nothing else.
TEST(CurvePairSubdivision, QuadsMeetingOnlyAtAnEnd) {
  // One set serves both calls, so the second must not add to what the first one left.
  IntersectionSet set;
  ASSERT_EQ(IntersectCurves(&set, kArch, Quad(P(20, 0), P(30, -10), P(40, 0))), 1);
  // Compared exactly: a shared end has to come out as t = 1 or 0, not as something close to it.
  EXPECT_EQ(set.t[0][0], 1);
  EXPECT_EQ(set.t[1][0], 0);
  EXPECT_EQ(set.points[0], P(20, 0));
  ASSERT_EQ(IntersectCurves(&set, Quad(P(-20, 0), P(-10, -10), P(0, 0)), kArch), 1);
  EXPECT_EQ(set.t[0][0], 1);
  EXPECT_EQ(set.t[1][0], 0);
}

// A split span takes over its parent's opposite spans, and each of them learns of it.
TEST(CurvePairSubdivision, SplitSpansShareTheBoundedLists) {
  QuadAdapter one({kArch.p[0], kArch.p[1], kArch.p[2]}), two({P(0, 10), P(10, -10), P(20, 10)});
  SubdivisionSet set1, set2;
  InitSubdivisionSet(&set1, one);
  InitSubdivisionSet(&set2, two);
  SubdivisionSpan* head1 = set1.head;
  SubdivisionSpan* head2 = set2.head;
  // The two heads are linked both ways by hand, because a split has to update the lists on both
  // sides.
  head1->bounded = set1.arena.Make<BoundedLink>(BoundedLink{head2, nullptr});
  head2->bounded = set1.arena.Make<BoundedLink>(BoundedLink{head1, nullptr});
  SubdivisionSpan* half = AddSpanToSet(&set1);
  // The parent keeps 0 to 0.5 and the new span takes 0.5 to 1, placed right after it in the list.
  ASSERT_TRUE(SplitSpanAt(half, head1, 0.5, &set1.arena));
  EXPECT_EQ(head1->endT, 0.5);
  EXPECT_EQ(half->startT, 0.5);
  EXPECT_EQ(half->endT, 1);
  EXPECT_EQ(head1->next, half);
  EXPECT_EQ(half->prev, head1);
  ASSERT_NE(half->bounded, nullptr);
  EXPECT_EQ(half->bounded->span, head2);
  int seen = 0;
  // Bit 1 stands for the parent and bit 2 for the new span, so 3 means that the opposite span
  // lists both, in whatever order.
  for (BoundedLink* l = head2->bounded; l; l = l->next) seen |= (l->span == head1 ? 1 : 0) | (l->span == half ? 2 : 0);
  EXPECT_EQ(seen, 3);
  // Removing one of two leaves the list non-empty; removing the last empties it.
  EXPECT_FALSE(RemoveBoundedSpan(head2, half));
  EXPECT_TRUE(RemoveBoundedSpan(head2, head1));
  // A split at an end of the span fails and marks the empty piece collapsed.
  SubdivisionSpan* empty = AddSpanToSet(&set1);
  // half covers 0.5 to 1, so a split at 1 would leave a piece from 1 to 1.
  EXPECT_FALSE(SplitSpanAt(empty, half, 1, &set1.arena));
  EXPECT_TRUE(empty->collapsed);
}

TEST(CurvePairSubdivision, PerpendicularFindsThePointOnTheOtherCurve) {
  QuadAdapter arch({kArch.p[0], kArch.p[1], kArch.p[2]});
  QuadAdapter lower({P(0, -1), P(10, 19), P(20, -1)});
  PerpendicularMatch m;
  // The tangent at the apex is level, so the perpendicular is the vertical line x = 10. Probing
  // the arch from its own point must lead back to t = 0.5.
  SetPerpendicular(&m, arch, 0.5, arch.PointAtT(0.5), arch);
  EXPECT_TRUE(m.match);
  EXPECT_NEAR(m.t, 0.5, 1e-9);
  SetPerpendicular(&m, arch, 0.5, arch.PointAtT(0.5), lower);
  EXPECT_FALSE(m.match);
  // The lower arch crosses x = 10 at 0.5 * -1 + 0.5 * 19 = 9, one unit under the apex. The
  // crossing point is filled in even though it is no match.
  EXPECT_NEAR(m.point.y, 9, 1e-9);
}

}  // namespace
}  // namespace graphics::pathops
