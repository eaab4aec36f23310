/*
 * Evaluates, differentiates, splits, bounds and simplifies lines, quads, conics and cubics in
 * double precision, and solves the quadratics and cubics this takes. A DCurve picks the matching
 * curve type by its verb (1 line, 2 quad, 3 conic, otherwise cubic) and hands the work on. Bounds
 * start from the two end points and add the inner extrema, whose t values come from the root
 * solvers after filtering to the unit range. Searches for the t of a point return -1 for no match,
 * so callers must test for it before using the value. Results go to return values or
 * caller-supplied arrays, and array entries past the returned count carry no meaning.
 */
#include "graphics/pathops/curve_primitives.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <limits>

#include "graphics/pathops/intersection_set.h"
#include "graphics/pathops/tolerances.h"

namespace graphics::pathops {

namespace {

// Largest absolute coordinate, found as the greater of the maximum and the negated minimum: (3,
// -7) and (2, 5) give 7. Callers scale their tolerances by it.
double Largest(const DPoint* pts, int n) {
  double hi = -std::numeric_limits<double>::infinity(), lo = std::numeric_limits<double>::infinity();
  for (int i = 0; i < n; ++i) {
    hi = std::max({hi, pts[i].x, pts[i].y});
    lo = std::min({lo, pts[i].x, pts[i].y});
  }
  return std::max(hi, -lo);
}

DPoint Interpolate(DPoint a, DPoint b, double t) { return a + (b - a) * t; }

void ReportZeroDerivative(const char* kind, double t) {
  std::fprintf(stderr, "pathops: %s derivative is zero at t=%g\n", kind, t);
}

}  // namespace

DPoint DLine::PointAtT(double t) const {
  // The ends are returned as stored, since the blend below can round and the exact == comparisons
  // against end points would then miss.
  if (t == 0) return p[0];
  if (t == 1) return p[1];
  return {p[1].x * t + p[0].x * (1 - t), p[1].y * t + p[0].y * (1 - t)};
}

double DLine::ExactPointT(DPoint xy) const {
  if (xy == p[0]) return 0;
  if (xy == p[1]) return 1;
  return -1;
}

// Projects xy onto the line and accepts it if the foot lies within the segment and close enough to
// xy. A rejected point gives -1 and leaves unequal unwritten; a zero-length line that passes the
// first tests gives 0 and leaves it unwritten too.
double DLine::NearPointT(DPoint xy, bool* unequal) const {
  if (!BetweenWithinUlps2(static_cast<float>(p[0].x), static_cast<float>(xy.x), static_cast<float>(p[1].x)) ||
      !BetweenWithinUlps2(static_cast<float>(p[0].y), static_cast<float>(xy.y), static_cast<float>(p[1].y)))
    return -1;
  const DPoint len = p[1] - p[0];
  const double denom = len.Dot(len);
  const double numer = len.Dot(xy - p[0]);
  // The product is at most zero exactly when numer lies between 0 and denom, so t is checked
  // before dividing. With denom 4, numer 3 gives 1 * -3 and passes, while numer 5 gives -1 * -5
  // and fails. The negated form also rejects NaN.
  if (!((denom - numer) * (0 - numer) <= 0)) return -1;
  if (denom == 0) return 0;
  const double t = numer / denom;
  const DPoint real = PointAtT(t);
  const double dist = (real - xy).Length();
  const double largest = Largest(p, 2);
  // The distance is judged by whether adding it to the largest coordinate changes that value
  // noticeably as a float, so the accepted error grows with the size of the coordinates.
  if (!FiniteWithinUlps16(static_cast<float>(largest), static_cast<float>(largest + dist))) return -1;
  if (unequal) *unequal = !(real.ToFloat() == xy.ToFloat());
  return SnapT(t);
}

double DLine::ExactPointH(DPoint xy, double left, double right, double y) {
  if (xy.y == y) {
    if (xy.x == left) return 0;
    if (xy.x == right) return 1;
  }
  return -1;
}

double DLine::ExactPointV(DPoint xy, double top, double bottom, double x) {
  if (xy.x == x) {
    if (xy.y == top) return 0;
    if (xy.y == bottom) return 1;
  }
  return -1;
}

namespace {

// Shared by the horizontal and vertical cases: along is the coordinate that runs with the line,
// across the one that should equal at. The division also works for a line running backwards: lo
// 20, hi 10 and along 12.5 give t = 0.75.
double NearAxis(double along, double across, double lo, double hi, double at) {
  if (!WithinUlps2(static_cast<float>(across), static_cast<float>(at)) ||
      !BetweenWithinUlps2(static_cast<float>(lo), static_cast<float>(along), static_cast<float>(hi)))
    return -1;
  double t = hi == lo ? 0 : (along - lo) / (hi - lo);
  t = SnapT(t);
  // The point is rebuilt from the snapped t, so the distance test also covers whatever the
  // snapping moved.
  const double real = lo + t * (hi - lo);
  const double dist = std::hypot(along - real, across - at);
  const double largest = std::max(std::max({at, lo, hi}), -std::min({at, lo, hi}));
  return WithinUlps16(static_cast<float>(largest), static_cast<float>(largest + dist)) ? t : -1;
}

}  // namespace

double DLine::NearPointH(DPoint xy, double left, double right, double y) { return NearAxis(xy.x, xy.y, left, right, y); }
double DLine::NearPointV(DPoint xy, double top, double bottom, double x) { return NearAxis(xy.y, xy.x, top, bottom, x); }

DPoint DQuad::PointAtT(double t) const {
  if (t == 0) return p[0];
  if (t == 1) return p[2];
  const double one_t = 1 - t;
  const double a = one_t * one_t, b = 2 * one_t * t, c = t * t;
  return {a * p[0].x + b * p[1].x + c * p[2].x, a * p[0].y + b * p[1].y + c * p[2].y};
}

DPoint DQuad::DerivativeAtT(double t) const {
  // This is half the true derivative: (0,0), (1,2), (2,0) at t = 0 gives (1,2), not (2,4). Use it
  // for direction, not for speed.
  const DPoint d = p[0] * (t - 1) + p[1] * (1 - 2 * t) + p[2] * t;
  if (d.x == 0 && d.y == 0) {
    // A control point lying on an end makes the derivative vanish there; the chord stands in as
    // the direction. A zero inside the curve, as where a flat quad folds back on itself, is
    // reported and returned as zero.
    if (t == 0 || t == 1) return p[2] - p[0];
    ReportZeroDerivative("quad", t);
  }
  return d;
}

namespace {

// Repeated interpolation between the control points. The explicit ends matter because a + (b - a)
// * 1 need not round to exactly b.
DPoint QuadAt(const DQuad& q, double t) {
  if (t == 0) return q.p[0];
  if (t == 1) return q.p[2];
  const DPoint ab = Interpolate(q.p[0], q.p[1], t), bc = Interpolate(q.p[1], q.p[2], t);
  return Interpolate(ab, bc, t);
}

}  // namespace

DQuad DQuad::Subdivide(double t1, double t2) const {
  if (t1 == 0 && t2 == 1) return *this;
  DQuad out;
  out.p[0] = QuadAt(*this, t1);
  out.p[2] = QuadAt(*this, t2);
  const DPoint mid = QuadAt(*this, (t1 + t2) * 0.5);
  // The middle of a quad is (p0 + 2 p1 + p2) / 4, solved here for p1. For the first half of (0,0),
  // (1,2), (2,0) the ends are (0,0) and (1,1) and mid is (0.5,0.75), so the control is (1,1.5) -
  // (0.5,0.5) = (0.5,1).
  out.p[1] = mid * 2 - (out.p[0] + out.p[2]) * 0.5;
  return out;
}

void DQuad::OtherPoints(int odd_man, int out[2]) const {
  // The xor trick yields the other two indices without a table: 0 gives 1 and 2, 1 gives 0 and 2,
  // 2 gives 1 and 0. Negative differences are raised to index 0.
  for (int k = 1; k <= 2; ++k) out[k - 1] = std::max(0, (odd_man ^ k) - odd_man);
}

// Measures how far the control p[1] lies from the line through p[s] and p[e], with a tolerance
// relative to the largest coordinate. When those two points nearly coincide the line equation is
// zeroed, the distance becomes 0 and the answer is true, so callers that care must test for equal
// ends first.
bool DQuad::IsLinear(int s, int e) const {
  double a = p[s].y - p[e].y, b = p[e].x - p[s].x, c = p[s].x * p[e].y - p[e].x * p[s].y;
  const double len = std::sqrt(a * a + b * b);
  if (len < kApproxTolerance) {
    a = b = c = 0;
  } else {
    a /= len, b /= len, c /= len;
  }
  const double distance = a * p[1].x + b * p[1].y + c;
  const double largest = Largest(p, 3);
  return distance == 0 || std::fabs(largest * kApproxTolerance) > std::fabs(distance);
}

bool DQuad::Collapsed() const {
  return ApproximatelyEqualPoints(p[0], p[1]) && ApproximatelyEqualPoints(p[0], p[2]);
}

namespace {

// The point is inside when it lies on the same side of all three edges, whichever way the triangle
// winds. Zero fits either sign, so edges and corners count as inside.
bool PointInTriangle(const DPoint tri[3], DPoint pt) {
  double s[3];
  for (int i = 0; i < 3; ++i) s[i] = (tri[(i + 1) % 3] - tri[i]).Cross(pt - tri[i]);
  return (s[0] >= 0 && s[1] >= 0 && s[2] >= 0) || (s[0] <= 0 && s[1] <= 0 && s[2] <= 0);
}

}  // namespace

// Looks for an edge of this triangle that separates it from q2: the corner opposite the edge gives
// the inner side, and if no point of q2 is strictly on that side the hulls are apart. True means
// only that none of these edges separates them, since the edges of q2 are not tried. is_linear is
// written only when the result is true.
bool DQuad::HullIntersects(const DQuad& q2, bool* is_linear) const {
  bool linear = true;
  for (int odd_man = 0; odd_man < 3; ++odd_man) {
    int end[2];
    OtherPoints(odd_man, end);
    const DPoint o0 = p[end[0]], o1 = p[end[1]];
    const double sign = (p[odd_man].y - o0.y) * (o1.x - o0.x) - (p[odd_man].x - o0.x) * (o1.y - o0.y);
    // The three points are nearly in line, so this edge has no usable inner side and is skipped.
    // If all three edges are skipped the hull counts as linear.
    if (std::fabs(sign) < kApproxTolerance) continue;
    linear = false;
    bool found = false;
    for (int n = 0; n < 3; ++n) {
      const double test = (q2.p[n].y - o0.y) * (o1.x - o0.x) - (q2.p[n].x - o0.x) * (o1.y - o0.y);
      if (test * sign > 0 && std::fabs(test) >= kSnapZeroBelow) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  // A shared end is a corner of this triangle and would pass PointInTriangle by itself, so such
  // pairs stay linear and undecided.
  if (linear && !(q2.p[0] == p[0] || q2.p[0] == p[2] || q2.p[2] == p[0] || q2.p[2] == p[2])) {
    if (PointInTriangle(p, q2.p[0]) || PointInTriangle(p, q2.p[2])) linear = false;
  }
  *is_linear = linear;
  return true;
}

DPoint DConic::PointAtT(double t) const {
  if (t == 0) return p[0];
  if (t == 1) return p[2];
  const double w = weight;
  // Equals 1 + 2 (w - 1) t (1 - t), the weighted sum of the basis functions; with weight 1 it is 1
  // and the conic is a plain quad.
  const double denom = (2 * (w - 1) - 2 * (w - 1) * t) * t + 1;
  const DPoint numer = ((p[2] - p[1] * (2 * w) + p[0]) * t + (p[1] * w - p[0]) * 2) * t + p[0];
  return numer * (1 / denom);
}

DPoint DConic::DerivativeAtT(double t) const {
  const double w = weight;
  const DPoint p20 = p[2] - p[0], p10 = p[1] - p[0];
  // Numerator of the derivative with its positive factor left out, so the direction is right but
  // the length is not the true speed.
  const DPoint d = ((p20 * w - p20) * t + (p20 - p10 * (2 * w))) * t + p10 * w;
  if (d.x == 0 && d.y == 0) {
    if (t == 0 || t == 1) return p[2] - p[0];
    ReportZeroDerivative("conic", t);
  }
  return d;
}

namespace {

struct Homogeneous {
  double x, y, z;
};

// The point before the division by z. Subdivide needs this form because splitting a conic is
// linear only in the undivided coordinates.
Homogeneous ConicHomogeneousAt(const DConic& c, double t) {
  const double w = c.weight;
  const double one_t = 1 - t;
  const double a = one_t * one_t, b = 2 * one_t * t * w, d = t * t;
  return {a * c.p[0].x + b * c.p[1].x + d * c.p[2].x, a * c.p[0].y + b * c.p[1].y + d * c.p[2].y, a + b + d};
}

}  // namespace

DConic DConic::Subdivide(double t1, double t2) const {
  if (t1 == 0 && t2 == 1) return *this;
  Homogeneous a, c;
  if (t1 == 0) a = {p[0].x, p[0].y, 1};
  else if (t1 == 1) a = {p[2].x, p[2].y, 1};
  else a = ConicHomogeneousAt(*this, t1);
  if (t2 == 1) c = {p[2].x, p[2].y, 1};
  else if (t2 == 0) c = {p[0].x, p[0].y, 1};
  else c = ConicHomogeneousAt(*this, t2);
  const Homogeneous d = ConicHomogeneousAt(*this, (t1 + t2) * 0.5);
  // The same midpoint formula as for quads, applied to x, y and z alike. A zero z is replaced next
  // because the control is divided by it.
  Homogeneous b = {2 * d.x - (a.x + c.x) * 0.5, 2 * d.y - (a.y + c.y) * 0.5, 2 * d.z - (a.z + c.z) * 0.5};
  if (b.z == 0) b.z = 1;
  DConic out;
  out.p[0] = {a.x / a.z, a.y / a.z};
  out.p[1] = {b.x / b.z, b.y / b.z};
  out.p[2] = {c.x / c.z, c.y / c.z};
  // Scales the end weights back to 1, as DConic stores only the middle one. For weight 0.28 split
  // over 0 to 0.5, a.z is 1, c.z 0.64 and b.z 0.64, so the new weight is 0.64 / 0.8 = 0.8.
  out.weight = static_cast<float>(b.z / std::sqrt(a.z * c.z));
  return out;
}

DPoint DCubic::PointAtT(double t) const {
  if (t == 0) return p[0];
  if (t == 1) return p[3];
  const double one_t = 1 - t, one_t2 = one_t * one_t, t2 = t * t;
  const double a = one_t2 * one_t, b = 3 * one_t2 * t, c = 3 * one_t * t2, d = t2 * t;
  return {a * p[0].x + b * p[1].x + c * p[2].x + d * p[3].x, a * p[0].y + b * p[1].y + c * p[2].y + d * p[3].y};
}

DPoint DCubic::DerivativeAtT(double t) const {
  const double one_t = 1 - t;
  DPoint d = (p[1] - p[0]) * (3 * one_t * one_t) + (p[2] - p[1]) * (6 * one_t * t) + (p[3] - p[2]) * (3 * t * t);
  // A control on top of its end gives a zero derivative there, so the direction to the next
  // control is tried, then the chord. Inner zeros go straight to the chord. The result is zero
  // only if the chord is zero too.
  if (d.x == 0 && d.y == 0) {
    if (t == 0) d = p[2] - p[0];
    else if (t == 1) d = p[3] - p[1];
    if (d.x == 0 && d.y == 0) d = p[3] - p[0];
  }
  return d;
}

DCubic DCubic::Subdivide(double t1, double t2) const {
  if (t1 == 0 && t2 == 1) return *this;
  // Blossoming: the control points of the piece are the polar values at (t1, t1, t2) and (t1, t2, t2).
  const auto blossom = [this](double a, double b, double c) {
    const DPoint ab[3] = {Interpolate(p[0], p[1], a), Interpolate(p[1], p[2], a), Interpolate(p[2], p[3], a)};
    const DPoint bc[2] = {Interpolate(ab[0], ab[1], b), Interpolate(ab[1], ab[2], b)};
    return Interpolate(bc[0], bc[1], c);
  };
  DCubic out;
  // The ends go through PointAtT rather than the blossom, so a t of 0 or 1 reproduces the stored
  // point without rounding.
  out.p[0] = PointAtT(t1);
  out.p[1] = blossom(t1, t1, t2);
  out.p[2] = blossom(t1, t2, t2);
  out.p[3] = PointAtT(t2);
  return out;
}

// Both controls between the ends is enough for a monotonic cubic but not required: x values 0,
// 1.1, 0.5, 1 keep rising yet give false. In CubicBounds a false costs a root search and no
// accuracy.
bool DCubic::MonotonicInX() const { return Between(p[0].x, p[1].x, p[3].x) && Between(p[0].x, p[2].x, p[3].x); }
bool DCubic::MonotonicInY() const { return Between(p[0].y, p[1].y, p[3].y) && Between(p[0].y, p[2].y, p[3].y); }

// Real roots of A x^2 + B x + C, the larger first; s needs room for two even when one is returned.
// For 1, -3, 2 the half coefficient p is -1.5 and q is 2, so d is 0.5 and the roots are 2 and 1.
int QuadRootsReal(double A, double B, double C, double s[2]) {
  // A zero A, or one so small that dividing by it blows up the other coefficients, is treated as
  // linear. If B is negligible as well, the equation is constant: 0 is reported as a root when C
  // is zero, otherwise there is none.
  if (A == 0 || (std::fabs(A) < kApproxTolerance &&
                 (std::fabs(B / (2 * A)) > kInverseZeroLimit || std::fabs(C / A) > kInverseZeroLimit))) {
    if (std::fabs(B) < kApproxTolerance) {
      s[0] = 0;
      return C == 0 ? 1 : 0;
    }
    s[0] = -C / B;
    return 1;
  }
  const double p = B / (2 * A), q = C / A, p2 = p * p;
  // A discriminant that is negative only by rounding counts as zero, which keeps the double root
  // of a curve that just touches.
  if (p2 < q && !DoubleWithinUlps16(p2, q)) return 0;
  const double d = p2 > q ? std::sqrt(p2 - q) : 0;
  s[0] = d - p;
  s[1] = -d - p;
  return DoubleWithinUlps16(s[0], s[1]) ? 1 : 2;
}

namespace {

// Filters roots to the unit range, keeping their order, which is not sorted. Values near 0 or 1
// are snapped before the duplicate check, so two roots scattered around an end merge into one. NaN
// fails the range test and is dropped.
int KeepValidRoots(const double* s, int count, double* t) {
  int found = 0;
  for (int i = 0; i < count; ++i) {
    double r = s[i];
    if (!(r > kZeroOrMoreLimit && r < kOneOrLessLimit)) continue;
    if (r < kApproxTolerance) r = 0;
    else if (r > kNearOneAbove) r = 1;
    bool duplicate = false;
    for (int k = 0; k < found; ++k) duplicate |= ApproximatelyEqual(t[k], r);
    if (!duplicate) t[found++] = r;
  }
  return found;
}

}  // namespace

int QuadRootsValidT(double A, double B, double C, double t[2]) {
  double s[2];
  return KeepValidRoots(s, QuadRootsReal(A, B, C, s), t);
}

int CubicRootsReal(double A, double B, double C, double D, double s[3]) {
  const double scale = std::max({std::fabs(A), std::fabs(B), std::fabs(C), std::fabs(D)});
  if (scale == 0) {
    s[0] = 0;
    return 1;
  }
  // Dividing by a leading coefficient this small against the others would swamp the result, so the
  // equation is solved as a quadratic.
  if (std::fabs(A) <= scale * 1e-9) return QuadRootsReal(B, C, D, s);
  // With no constant term x factors out, so 0 is a root and the rest is a quadratic. Zero may then
  // appear twice; KeepValidRoots removes the repeat.
  if (D == 0) {
    int n = QuadRootsReal(A, B, C, s);
    s[n++] = 0;
    return n;
  }
  const double a = B / A, b = C / A, c = D / A;
  const double a3 = a / 3;
  const double Q = (a * a - 3 * b) / 9;
  const double R = (2 * a * a * a - 9 * a * b + 27 * c) / 54;
  const double R2 = R * R, Q3 = Q * Q * Q;
  int n;
  // Three distinct real roots, by the trigonometric form; Q is positive here, so the square roots
  // are valid. For 1, -6, 11, -6, Q is 1/3 and R is 0, giving theta = pi/2 and the roots 1, 3 and
  // 2 in that order.
  if (R2 < Q3) {
    const double theta = std::acos(std::clamp(R / std::sqrt(Q3), -1.0, 1.0));
    const double m = -2 * std::sqrt(Q);
    s[0] = m * std::cos(theta / 3) - a3;
    s[1] = m * std::cos((theta + 2 * M_PI) / 3) - a3;
    s[2] = m * std::cos((theta - 2 * M_PI) / 3) - a3;
    n = 3;
  } else {
    // One real root, plus a second when R2 and Q3 agree closely. For 1, 0, -3, 2 both are 1, AA
    // and BB are -1, and the roots are -2 and the double root 1. AA is zero at a triple root,
    // hence the guard on BB.
    double AA = std::cbrt(std::fabs(R) + std::sqrt(R2 - Q3));
    if (R > 0) AA = -AA;
    const double BB = AA != 0 ? Q / AA : 0;
    s[0] = AA + BB - a3;
    n = 1;
    if (DoubleWithinUlps16(R2, Q3)) s[n++] = -(AA + BB) / 2 - a3;  // a double root
  }
  // A few Newton steps against the rounding of the closed forms.
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) {
      const double x = s[i];
      const double f = ((A * x + B) * x + C) * x + D;
      const double df = (3 * A * x + 2 * B) * x + C;
      // At a double root the slope vanishes and a step would divide by zero, so the current
      // estimate is kept.
      if (df == 0) break;
      const double nx = x - f / df;
      if (!std::isfinite(nx)) break;
      s[i] = nx;
    }
  }
  return n;
}

int CubicRootsValidT(double A, double B, double C, double D, double t[3]) {
  double s[3];
  return KeepValidRoots(s, CubicRootsReal(A, B, C, D, s), t);
}

// Sets the derivative of one coordinate to zero. Values 0, 2, 1 give -2 / -3 = 2/3. Ends are
// excluded, since callers have them already, and a zero denom means the coordinate changes at a
// constant rate.
int QuadExtremaT(double a, double b, double c, double t[1]) {
  const double denom = a - 2 * b + c;
  if (denom == 0) return 0;
  const double r = (a - b) / denom;
  if (!(r > 0 && r < 1)) return 0;
  t[0] = r;
  return 1;
}

int ConicExtremaT(double a, double b, double c, float weight, double t[1]) {
  // The zero of the derivative's numerator, ((w - 1) p20 t + (p20 - 2 w p10)) t + w p10.
  const double w = weight;
  // With weight 1 the quadratic term cancels and the solver takes its linear branch, giving the
  // same t as QuadExtremaT.
  const double p20 = c - a, p10 = b - a;
  double roots[2];
  const int n = QuadRootsValidT(w * p20 - p20, p20 - 2 * w * p10, w * p10, roots);
  int found = 0;
  for (int i = 0; i < n; ++i)
    if (roots[i] > 0 && roots[i] < 1) t[found++] = roots[i];
  return found > 1 ? 1 : found;
}

int CubicExtremaT(double a, double b, double c, double d, double t[2]) {
  // Derivative / 3: (d - 3c + 3b - a) t^2 + 2 (c - 2b + a) t + (b - a).
  const double A = d - 3 * c + 3 * b - a, B = 2 * (c - 2 * b + a), C = b - a;
  double roots[2];
  const int n = QuadRootsValidT(A, B, C, roots);
  int found = 0;
  // Roots snapped to 0 or 1 are dropped here, as the end points are in the box already.
  for (int i = 0; i < n; ++i)
    if (roots[i] > 0 && roots[i] < 1) t[found++] = roots[i];
  return found;
}

DRect QuadBounds(const DQuad& q) {
  DRect r;
  r.Set(q.p[0]);
  r.Add(q.p[2]);
  double t[1];
  // The extremum is looked up only when the control lies outside the ends in this coordinate.
  // Adding the whole point is harmless, since it is on the curve.
  if (!q.MonotonicInX() && QuadExtremaT(q.p[0].x, q.p[1].x, q.p[2].x, t)) r.Add(q.PointAtT(t[0]));
  if (!q.MonotonicInY() && QuadExtremaT(q.p[0].y, q.p[1].y, q.p[2].y, t)) r.Add(q.PointAtT(t[0]));
  return r;
}

DRect ConicBounds(const DConic& c) {
  DRect r;
  r.Set(c.p[0]);
  r.Add(c.p[2]);
  double t[1];
  if (!c.MonotonicInX() && ConicExtremaT(c.p[0].x, c.p[1].x, c.p[2].x, c.weight, t)) r.Add(c.PointAtT(t[0]));
  if (!c.MonotonicInY() && ConicExtremaT(c.p[0].y, c.p[1].y, c.p[2].y, c.weight, t)) r.Add(c.PointAtT(t[0]));
  return r;
}

DRect CubicBounds(const DCubic& c) {
  DRect r;
  r.Set(c.p[0]);
  r.Add(c.p[3]);
  double t[2];
  int n = c.MonotonicInX() ? 0 : CubicExtremaT(c.p[0].x, c.p[1].x, c.p[2].x, c.p[3].x, t);
  for (int i = 0; i < n; ++i) r.Add(c.PointAtT(t[i]));
  n = c.MonotonicInY() ? 0 : CubicExtremaT(c.p[0].y, c.p[1].y, c.p[2].y, c.p[3].y, t);
  for (int i = 0; i < n; ++i) r.Add(c.PointAtT(t[i]));
  return r;
}

DCurve DCurve::FromFloat(const Point* pts, float weight, int32_t verb) {
  DCurve c;
  c.verb = verb;
  // Only a conic keeps the given weight, so callers may pass anything for the other verbs.
  c.weight = verb == 3 ? weight : 1;
  for (int i = 0; i <= LastPointOfVerb(verb); ++i) c.p[i] = DPoint::From(pts[i]);
  return c;
}

DPoint DCurve::PointAtT(double t) const {
  switch (verb) {
    case 1: return DLine{p[0], p[1]}.PointAtT(t);
    case 2: return DQuad{p[0], p[1], p[2]}.PointAtT(t);
    case 3: return DConic{{p[0], p[1], p[2]}, weight}.PointAtT(t);
    default: return DCubic{p[0], p[1], p[2], p[3]}.PointAtT(t);
  }
}

// The lengths differ by verb: a line gives its chord, a cubic the full derivative, a quad half of
// it and a conic an unscaled numerator. Compare directions only.
DPoint DCurve::DerivativeAtT(double t) const {
  switch (verb) {
    case 1: return p[1] - p[0];
    case 2: return DQuad{p[0], p[1], p[2]}.DerivativeAtT(t);
    case 3: return DConic{{p[0], p[1], p[2]}, weight}.DerivativeAtT(t);
    default: return DCubic{p[0], p[1], p[2], p[3]}.DerivativeAtT(t);
  }
}

DCurve DCurve::Subdivide(double t1, double t2) const {
  switch (verb) {
    case 1: return FromLine({PointAtT(t1), PointAtT(t2)});
    case 2: return FromQuad(DQuad{p[0], p[1], p[2]}.Subdivide(t1, t2));
    case 3: return FromConic(DConic{{p[0], p[1], p[2]}, weight}.Subdivide(t1, t2));
    default: return FromCubic(DCubic{p[0], p[1], p[2], p[3]}.Subdivide(t1, t2));
  }
}

DRect DCurve::Bounds() const {
  switch (verb) {
    case 1: {
      DRect r;
      r.Set(p[0]);
      r.Add(p[1]);
      return r;
    }
    case 2: return QuadBounds({p[0], p[1], p[2]});
    case 3: return ConicBounds({{p[0], p[1], p[2]}, weight});
    default: return CubicBounds({p[0], p[1], p[2], p[3]});
  }
}

Rect SegmentBounds(const Point* pts, float weight, int32_t verb) {
  const DRect r = DCurve::FromFloat(pts, weight, verb).Bounds();
  return {static_cast<float>(r.left), static_cast<float>(r.top), static_cast<float>(r.right),
          static_cast<float>(r.bottom)};
}

double CurveNearT(const DCurve& curve, DPoint xy, DPoint opp) {
  const int n = curve.Last() + 1;
  double min_x = curve.p[0].x, max_x = min_x, min_y = curve.p[0].y, max_y = min_y;
  for (int i = 1; i < n; ++i) {
    min_x = std::min(min_x, curve.p[i].x), max_x = std::max(max_x, curve.p[i].x);
    min_y = std::min(min_y, curve.p[i].y), max_y = std::max(max_y, curve.p[i].y);
  }
  if (!BetweenWithinUlps2(static_cast<float>(min_x), static_cast<float>(xy.x), static_cast<float>(max_x)) ||
      !BetweenWithinUlps2(static_cast<float>(min_y), static_cast<float>(xy.y), static_cast<float>(max_y)))
    return -1;
  // A line through xy at right angles to the direction from xy to opp: with xy (0,0) and opp (1,0)
  // the second point is (0,-1). Its crossings with the curve are the candidates, and the one
  // nearest to xy wins.
  const DLine perp = {xy, {xy.x + opp.y - xy.y, xy.y + xy.x - opp.x}};
  IntersectionSet set;
  IntersectCurveRay(&set, curve, perp);
  int best = -1;
  double best_dist = FLT_MAX;
  for (int i = 0; i < set.used; ++i) {
    const double d = (set.points[i] - xy).LengthSquared();
    if (d < best_dist) best_dist = d, best = i;
  }
  if (best < 0) return -1;
  const double largest = std::max(std::max(max_x, max_y), -std::min(min_x, min_y));
  if (!FiniteWithinUlps16(static_cast<float>(largest), static_cast<float>(largest + std::sqrt(best_dist))))
    return -1;
  return SnapT(std::clamp(set.t[0][best], 0.0, 1.0));
}

// Finds the two vectors from the start that enclose the control polygon. The points must be set
// beforehand, and the cubic branch may overwrite pts[1].
void SetCurveHullSweep(CurveHullSweep* s, int32_t verb) {
  s->ordered = true;
  s->sweep[0] = s->pts[1] - s->pts[0];
  if (verb == 1) {
    s->sweep[1] = s->sweep[0];
    s->curved = false;
    return;
  }
  s->sweep[1] = s->pts[2] - s->pts[0];
  const int n = LastPointOfVerb(verb) + 1;
  const double max_val = Largest(s->pts, n);
  const auto rough_zero = [&](DPoint v) {
    return RoughlyZeroComparedTo(v.x, max_val) && RoughlyZeroComparedTo(v.y, max_val);
  };
  const auto cross = [](DPoint u, DPoint v) {
    const double a = u.x * v.y, b = u.y * v.x;
    // Products that agree as floats count as equal, so nearly parallel vectors give exactly 0 and
    // the sign tests below do not act on rounding noise.
    return WithinUlps16(static_cast<float>(a), static_cast<float>(b)) ? 0.0 : a - b;
  };
  if (verb != 4) {
    if (rough_zero(s->sweep[0])) s->sweep[0] = s->sweep[1];
  } else {
    const DPoint third = s->pts[3] - s->pts[0];
    if (s->sweep[0].x == 0 && s->sweep[0].y == 0) {
      s->sweep[0] = s->sweep[1];
      s->sweep[1] = third;
      if (rough_zero(s->sweep[0])) {
        s->sweep[0] = s->sweep[1];
        s->pts[1] = s->pts[3];
      }
    } else {
      // A negative product means the end lies outside the wedge of the two controls, so the wedge
      // must grow to reach it. With controls (1,0), (1,1) and end (0,1) it becomes (1,0) to (0,1).
      // With end (1,-1) the first control falls inside, so the wedge runs from (1,1) to (1,-1) and
      // ordered is cleared.
      if (cross(s->sweep[0], third) * cross(third, s->sweep[1]) < 0) {
        if (cross(third, s->sweep[1]) * cross(s->sweep[1], s->sweep[0]) < 0) {
          s->sweep[0] = s->sweep[1];
          s->ordered = false;
        }
        s->sweep[1] = third;
      }
    }
  }
  s->curved = cross(s->sweep[0], s->sweep[1]) != 0;
  // A cubic whose first three points lie on one line (the second control point behind the start,
  // or on it) still bends when its end is off that line: sweep towards the end.
  if (!s->curved && verb == 4) {
    const DPoint third = s->pts[3] - s->pts[0];
    if (cross(s->sweep[0], third) != 0) {
      s->sweep[1] = third;
      s->curved = true;
    }
  }
}

// Returns the number of points still needed: 1 for a point, 2 for a line, 3 for a real quad. Each
// mask has one bit per point sharing the minimum in that coordinate, so 7 means all three do.
int ReduceQuad(const DQuad& quad, QuadReducer* reducer) {
  int min_x = 0, min_y = 0;
  for (int i = 1; i < 3; ++i) {
    if (quad.p[i].x < quad.p[min_x].x) min_x = i;
    if (quad.p[i].y < quad.p[min_y].y) min_y = i;
  }
  int min_x_set = 0, min_y_set = 0;
  for (int i = 0; i < 3; ++i) {
    if (WithinUlps16(static_cast<float>(quad.p[min_x].x), static_cast<float>(quad.p[i].x))) min_x_set |= 1 << i;
    if (WithinUlps16(static_cast<float>(quad.p[min_y].y), static_cast<float>(quad.p[i].y))) min_y_set |= 1 << i;
  }
  // Equal ends with the control elsewhere still enclose a shape: only all three equal is a point.
  if (min_x_set == 7 && min_y_set == 7) {
    reducer->pts[0] = quad.p[0];
    return 1;
  }
  const auto line = [&]() {
    reducer->pts[0] = quad.p[0];
    reducer->pts[1] = quad.p[2];
    return ApproximatelyEqualPoints(quad.p[0], quad.p[2]) ? 1 : 2;
  };
  if (min_x_set == 7 || min_y_set == 7) return line();
  // The ends are compared first because IsLinear also answers true for a chord of no length, which
  // would flatten a closed loop.
  if (!ApproximatelyEqualPoints(quad.p[0], quad.p[2]) && quad.IsLinear(0, 2)) return line();
  for (int i = 0; i < 3; ++i) reducer->pts[i] = quad.p[i];
  return 3;
}

int32_t QuadReduceToVerb(const Point pts[3], Point out[3]) {
  QuadReducer r;
  const int count = ReduceQuad({DPoint::From(pts[0]), DPoint::From(pts[1]), DPoint::From(pts[2])}, &r);
  if (count == 2) {
    out[0] = r.pts[0].ToFloat();
    out[1] = r.pts[1].ToFloat();
  } else if (count == 3) {
    for (int i = 0; i < 3; ++i) out[i] = pts[i];
  }
  // Turns the point count into a verb: 1, 2 and 3 become 0, 1 and 2. For 0 nothing has been
  // written to out.
  return (1 << (count - 1)) >> 1;
}

int32_t CubicReduceToVerb(const Point pts[4], Point out[4]) {
  const DCubic c = {DPoint::From(pts[0]), DPoint::From(pts[1]), DPoint::From(pts[2]), DPoint::From(pts[3])};
  const bool ends_equal = ApproximatelyEqualPoints(c.p[0], c.p[3]);
  if (ends_equal && ApproximatelyEqualPoints(c.p[0], c.p[1]) && ApproximatelyEqualPoints(c.p[0], c.p[2])) return 0;
  // Linear: both controls on the line through the ends (or, with equal ends, through the farthest control).
  const double largest = Largest(c.p, 4);
  const auto distance_from = [](DPoint a, DPoint b, DPoint pt) {
    const DPoint d = b - a;
    const double len = d.Length();
    return len == 0 ? (pt - a).Length() : std::fabs(d.Cross(pt - a)) / len;
  };
  // Equal ends give no chord to measure against, so such a cubic goes on to the raised-quad test.
  if (!ends_equal) {
    const double tolerance = std::fabs(largest) * kApproxTolerance * 4;
    const double d1 = distance_from(c.p[0], c.p[3], c.p[1]), d2 = distance_from(c.p[0], c.p[3], c.p[2]);
    if (d1 <= tolerance && d2 <= tolerance) {
      // Controls outside the ends would double back: keep the cubic then.
      const DPoint axis = c.p[3] - c.p[0];
      const double len2 = axis.LengthSquared();
      // Positions of the controls along the chord as fractions of its length. On a chord from x =
      // 0 to 10, a control at 12 gives 1.2 and the line is refused.
      const double t1 = axis.Dot(c.p[1] - c.p[0]) / len2, t2 = axis.Dot(c.p[2] - c.p[0]) / len2;
      if (t1 >= 0 && t1 <= 1 && t2 >= 0 && t2 <= 1) {
        out[0] = pts[0];
        out[1] = pts[3];
        return 1;
      }
    }
  }
  // A raised quad: 3 (p1 - p2) + p3 - p0 vanishes.
  const DPoint q1a = (c.p[1] * 3 - c.p[0]) * 0.5, q1b = (c.p[2] * 3 - c.p[3]) * 0.5;
  // Each side solves for the quad control from one cubic control; agreement means the cubic is a
  // quad in disguise. Points (0,0), (2,2), (4,2), (6,0) give (3,3) from both.
  if (ApproximatelyEqualPoints(q1a, q1b)) {
    out[0] = pts[0];
    out[1] = ((q1a + q1b) * 0.5).ToFloat();
    out[2] = pts[3];
    Point reduced[3];
    // The recovered quad may itself be flat. The separate buffer keeps out intact, and for a line
    // only its first two points count afterwards.
    const int32_t verb = QuadReduceToVerb(out, reduced);
    if (verb == 1) {
      out[1] = reduced[1];
      return 1;
    }
    return verb == 0 ? 0 : 2;
  }
  for (int i = 0; i < 4; ++i) out[i] = pts[i];
  return 4;
}

}  // namespace graphics::pathops
