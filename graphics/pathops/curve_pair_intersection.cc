#include "graphics/pathops/curve_pair_intersection.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

#include "graphics/pathops/tolerances.h"

namespace graphics::pathops {

namespace {

int MaxIntersections(const DCurve& c) { return c.verb == 4 ? 9 : c.verb == 1 ? 1 : 4; }

double LargestCoordinate(const DCurve& a, const DCurve& b) {
  double m = 0;
  for (int i = 0; i <= a.Last(); ++i) m = std::max({m, std::fabs(a.p[i].x), std::fabs(a.p[i].y)});
  for (int i = 0; i <= b.Last(); ++i) m = std::max({m, std::fabs(b.p[i].x), std::fabs(b.p[i].y)});
  return m;
}

// Points this close (relative to the coordinates) are one point on coincident curves.
bool CoincidentPoints(DPoint a, DPoint b, double scale) {
  return ApproximatelyEqualPoints(a, b) || (a - b).Length() <= std::max(scale, 1.0) * FLT_EPSILON * 64;
}

// The t on `two` met by the perpendicular to `one` at t, and whether its point matches.
struct Perpendicular {
  double t = -1;
  DPoint point = {NAN, NAN};
  bool match = false;
};

Perpendicular SetPerpendicular(const DCurve& one, double t, DPoint point, const DCurve& two, double scale) {
  Perpendicular result;
  const DPoint d = one.DerivativeAtT(t);
  if (d.x == 0 && d.y == 0) return result;
  IntersectionSet set;
  IntersectCurveRay(&set, two, {point, {point.x + d.y, point.y - d.x}});
  if (set.used == 0) return result;
  int best = 0;
  for (int i = 1; i < set.used; ++i)
    if ((set.points[i] - point).LengthSquared() < (set.points[best] - point).LengthSquared()) best = i;
  result.t = set.t[0][best];
  result.point = set.points[best];
  result.match = CoincidentPoints(result.point, point, scale);
  return result;
}

// The control-point box of a piece (it contains the piece for positive conic weights).
DRect HullBounds(const DCurve& c) {
  DRect r;
  r.Set(c.p[0]);
  for (int i = 1; i <= c.Last(); ++i) r.Add(c.p[i]);
  return r;
}

bool Overlap(const DRect& a, const DRect& b, double slack) {
  return a.left <= b.right + slack && b.left <= a.right + slack && a.top <= b.bottom + slack &&
         b.top <= a.bottom + slack;
}

// The largest distance of a control point from the chord.
double Flatness(const DCurve& c) {
  const DPoint chord = c.p[c.Last()] - c.p[0];
  const double len = chord.Length();
  double worst = 0;
  for (int i = 1; i < c.Last(); ++i) {
    const DPoint v = c.p[i] - c.p[0];
    worst = std::max(worst, len == 0 ? v.Length() : std::fabs(chord.Cross(v)) / len);
  }
  return worst;
}

// The curve's velocity at t (the tangents of DerivativeAtT are scaled for quads and conics).
DPoint Velocity(const DCurve& c, double t) {
  switch (c.verb) {
    case 1: return c.p[1] - c.p[0];
    case 2: return (c.p[0] * (t - 1) + c.p[1] * (1 - 2 * t) + c.p[2] * t) * 2;
    case 3: {
      const double w = c.weight, mt = 1 - t;
      const DPoint n = c.p[0] * (mt * mt) + c.p[1] * (2 * t * mt * w) + c.p[2] * (t * t);
      const DPoint dn = c.p[0] * (-2 * mt) + c.p[1] * (2 * (1 - 2 * t) * w) + c.p[2] * (2 * t);
      const double d = mt * mt + 2 * t * mt * w + t * t, dd = -2 * mt + 2 * (1 - 2 * t) * w + 2 * t;
      return (dn * d - n * dd) * (1 / (d * d));
    }
    default: {
      const double mt = 1 - t;
      return (c.p[1] - c.p[0]) * (3 * mt * mt) + (c.p[2] - c.p[1]) * (6 * mt * t) + (c.p[3] - c.p[2]) * (3 * t * t);
    }
  }
}

// Newton steps on one(s) = two(u) from the given start; true when it converged inside [0, 1].
bool Refine(const DCurve& one, const DCurve& two, double* s, double* u, double scale) {
  for (int i = 0; i < 12; ++i) {
    const DPoint f = one.PointAtT(*s) - two.PointAtT(*u);
    const DPoint da = Velocity(one, *s), db = Velocity(two, *u);
    const double det = db.Cross(da);
    if (det == 0 || !std::isfinite(det)) break;
    // f + da ds - db du = 0.
    const double ds = db.Cross(f) / det * -1, du = da.Cross(f) / det * -1;
    *s = std::clamp(*s + ds, 0.0, 1.0);
    *u = std::clamp(*u + du, 0.0, 1.0);
    if (std::fabs(ds) < 1e-15 && std::fabs(du) < 1e-15) break;
  }
  const DPoint a = one.PointAtT(*s), b = two.PointAtT(*u);
  return std::isfinite(a.x) && std::isfinite(a.y) && CoincidentPoints(a, b, scale);
}

struct RangePair {
  double a0, a1, b0, b1;
};

// A run of `one` over [t0, t1] lies on `two` when points inside it do.
bool RunCoincides(const DCurve& one, double t0, double t1, const DCurve& two, double u0, double u1, double scale) {
  for (double f : {0.25, 0.5, 0.75}) {
    const double t = t0 + (t1 - t0) * f;
    const Perpendicular p = SetPerpendicular(one, t, one.PointAtT(t), two, scale);
    if (!p.match || !ApproximatelyBetween(std::min(u0, u1), p.t, std::max(u0, u1))) return false;
  }
  return true;
}

struct Candidate {
  double a, b;
  DPoint point;
};

// Coincident runs between points where an end of one curve lies on the other; the ranges on the
// first curve are returned (at most two).
int FindCoincidentRuns(const DCurve& one, const DCurve& two, IntersectionSet* set, double scale, double runs[2][2]) {
  Candidate candidates[4];
  int n = 0;
  const auto add = [&](double a, double b, DPoint pt) {
    for (int i = 0; i < n; ++i)
      if (std::fabs(candidates[i].a - a) < kMergeTolerance) return;
    candidates[n++] = {a, b, pt};
  };
  for (double t : {0.0, 1.0}) {
    const DPoint pt = one.PointAtT(t);
    const Perpendicular p = SetPerpendicular(one, t, pt, two, scale);
    if (p.match) add(t, SnapT(p.t), pt);
  }
  for (double u : {0.0, 1.0}) {
    const DPoint pt = two.PointAtT(u);
    const Perpendicular p = SetPerpendicular(two, u, pt, one, scale);
    if (p.match) add(SnapT(p.t), u, pt);
  }
  for (int i = 1; i < n; ++i)
    for (int k = i; k > 0 && candidates[k].a < candidates[k - 1].a; --k) std::swap(candidates[k], candidates[k - 1]);
  int count = 0;
  for (int i = 0; i + 1 < n && count < 2; ++i) {
    const Candidate& c0 = candidates[i];
    const Candidate& c1 = candidates[i + 1];
    if (std::fabs(c1.b - c0.b) < kMergeTolerance) continue;
    if (!RunCoincides(one, c0.a, c1.a, two, c0.b, c1.b, scale)) continue;
    set->AddCoincidentIntersection(c0.a, c0.b, c0.point);
    set->AddCoincidentIntersection(c1.a, c1.b, c1.point);
    runs[count][0] = c0.a;
    runs[count][1] = c1.a;
    ++count;
  }
  return count;
}

}  // namespace

int32_t MatchCurveEnds(const DCurve& one, const DCurve& two, IntersectionSet* set) {
  const DPoint ends1[2] = {one.p[0], one.p[one.Last()]};
  const DPoint ends2[2] = {two.p[0], two.p[two.Last()]};
  static constexpr int32_t kFlags[2][2] = {{5, 9}, {6, 10}};
  int32_t flags = 0;
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k)
      if (ends1[i] == ends2[k] && set->AddIntersection(i, k, ends1[i]) >= 0) flags |= kFlags[i][k];
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k) {
      if (flags & kFlags[i][k]) continue;
      if (ends1[i] == ends2[k] || !ApproximatelyEqualPoints(ends1[i], ends2[k])) continue;
      if (set->AddNearIntersection(i, k, ends1[i], ends2[k]) >= 0) flags |= kFlags[i][k];
    }
  return flags;
}

int IntersectCurves(IntersectionSet* set, const DCurve& one, const DCurve& two) {
  set->used = 0;
  set->coincidentMask[0] = set->coincidentMask[1] = 0;
  set->failed = false;
  set->max = static_cast<uint8_t>(std::min(IntersectionSet::kMaxEntries, MaxIntersections(one) + 4));
  const double scale = LargestCoordinate(one, two);
  if (!std::isfinite(scale)) return 0;
  double runs[2][2];
  const int run_count = FindCoincidentRuns(one, two, set, scale, runs);
  MatchCurveEnds(one, two, set);
  const auto in_run = [&](double a0, double a1) {
    for (int i = 0; i < run_count; ++i)
      if (a0 >= runs[i][0] - kSnapZeroBelow && a1 <= runs[i][1] + kSnapZeroBelow) return true;
    return false;
  };
  // Flat enough for a chord crossing to start the refinement from.
  const double flat = std::max(scale, 1.0) * 1e-9;
  const double slack = std::max(scale, 1.0) * FLT_EPSILON;
  RangePair stack[256];
  int top = 0;
  stack[top++] = {0, 1, 0, 1};
  int32_t steps = 0;
  while (top > 0) {
    if (++steps > kSubdivisionStepBudget) {
      set->failed = true;
      break;
    }
    const RangePair r = stack[--top];
    if (in_run(r.a0, r.a1)) continue;
    const DCurve pa = one.Subdivide(r.a0, r.a1), pb = two.Subdivide(r.b0, r.b1);
    const DRect ba = HullBounds(pa), bb = HullBounds(pb);
    if (!Overlap(ba, bb, slack)) continue;
    const double size_a = std::max(ba.right - ba.left, ba.bottom - ba.top);
    const double size_b = std::max(bb.right - bb.left, bb.bottom - bb.top);
    const double flat_a = Flatness(pa), flat_b = Flatness(pb);
    const bool done_a = flat_a <= std::max(flat, size_a * 1e-4) || r.a1 - r.a0 < 1e-12;
    const bool done_b = flat_b <= std::max(flat, size_b * 1e-4) || r.b1 - r.b0 < 1e-12;
    if (done_a && done_b) {
      // The chords' crossing (extended a little) starts the refinement.
      const DPoint ca0 = pa.p[0], ca = pa.p[pa.Last()] - ca0, cb0 = pb.p[0], cb = pb.p[pb.Last()] - cb0;
      const double denom = ca.Cross(cb);
      double s = 0.5, u = 0.5;
      if (denom != 0) {
        s = (cb0 - ca0).Cross(cb) / denom;
        u = (cb0 - ca0).Cross(ca) / denom;
        if (s < -0.25 || s > 1.25 || u < -0.25 || u > 1.25) continue;
      }
      s = std::clamp(r.a0 + (r.a1 - r.a0) * s, 0.0, 1.0);
      u = std::clamp(r.b0 + (r.b1 - r.b0) * u, 0.0, 1.0);
      if (!Refine(one, two, &s, &u, scale)) continue;
      const double wa = (r.a1 - r.a0) * 0.5 + kSnapZeroBelow, wb = (r.b1 - r.b0) * 0.5 + kSnapZeroBelow;
      if (s < r.a0 - wa || s > r.a1 + wa || u < r.b0 - wb || u > r.b1 + wb) continue;
      s = SnapT(s), u = SnapT(u);
      DPoint pt = one.PointAtT(s);
      if (s == 0 || s == 1) pt = one.PointAtT(s);
      else if (u == 0 || u == 1) pt = two.PointAtT(u);
      bool seen = false;
      for (int i = 0; i < set->used && !seen; ++i)
        seen = ApproximatelyEqualPoints(set->points[i], pt) &&
               (std::fabs(set->t[0][i] - s) < 1e-6 || std::fabs(set->t[1][i] - u) < 1e-6);
      if (!seen && set->AddIntersection(s, u, pt) == 0 && set->used == 0) return 0;
      continue;
    }
    if (top + 2 > static_cast<int>(std::size(stack))) {
      set->failed = true;
      break;
    }
    const bool split_a = !done_a && (done_b || size_a >= size_b);
    if (split_a) {
      const double mid = (r.a0 + r.a1) * 0.5;
      stack[top++] = {mid, r.a1, r.b0, r.b1};
      stack[top++] = {r.a0, mid, r.b0, r.b1};
    } else {
      const double mid = (r.b0 + r.b1) * 0.5;
      stack[top++] = {r.a0, r.a1, mid, r.b1};
      stack[top++] = {r.a0, r.a1, r.b0, mid};
    }
  }
  return set->used;
}

uint8_t IntersectQuadQuad(IntersectionSet* set, const DQuad& one, const DQuad& two) {
  return static_cast<uint8_t>(IntersectCurves(set, DCurve::FromQuad(one), DCurve::FromQuad(two)));
}

uint8_t IntersectConicQuad(IntersectionSet* set, const DConic& one, const DQuad& two) {
  return static_cast<uint8_t>(IntersectCurves(set, DCurve::FromConic(one), DCurve::FromQuad(two)));
}

}  // namespace graphics::pathops
