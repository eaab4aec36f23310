// Double-precision points, lines, quadratics, conics and cubics of the path operations: evaluation,
// derivatives, sub-division, bounds, roots, linearity and hull tests, near-point queries and the
// reducers of degenerate curves.
#ifndef BRONTILE_GRAPHICS_PATHOPS_CURVE_PRIMITIVES_H_
#define BRONTILE_GRAPHICS_PATHOPS_CURVE_PRIMITIVES_H_

#include <cmath>
#include <cstdint>

#include "graphics/core/geometry.h"

namespace graphics::pathops {

struct DPoint {
  double x = 0;
  double y = 0;
  static DPoint From(Point p) { return {p.x, p.y}; }
  Point ToFloat() const { return {static_cast<float>(x), static_cast<float>(y)}; }
  DPoint operator+(DPoint o) const { return {x + o.x, y + o.y}; }
  DPoint operator-(DPoint o) const { return {x - o.x, y - o.y}; }
  DPoint operator*(double s) const { return {x * s, y * s}; }
  double Dot(DPoint o) const { return x * o.x + y * o.y; }
  double Cross(DPoint o) const { return x * o.y - y * o.x; }
  double LengthSquared() const { return x * x + y * y; }
  double Length() const { return std::sqrt(LengthSquared()); }
  friend bool operator==(const DPoint&, const DPoint&) = default;
};

struct DRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  void Set(DPoint p) { left = right = p.x, top = bottom = p.y; }
  void Add(DPoint p) {
    left = std::fmin(left, p.x), right = std::fmax(right, p.x);
    top = std::fmin(top, p.y), bottom = std::fmax(bottom, p.y);
  }
  bool Valid() const { return left <= right && top <= bottom; }
};

// Verbs: 1 line, 2 quad, 3 conic, 4 cubic; the last point index is verb - ((verb + 1) >> 2).
inline int32_t LastPointOfVerb(int32_t verb) { return verb - ((verb + 1) >> 2); }

struct DLine {
  DPoint p[2];
  DPoint PointAtT(double t) const;
  // 0 or 1 when xy is an end, else -1.
  double ExactPointT(DPoint xy) const;
  // The snapped projection of xy when it lies on the line; -1 otherwise. `unequal` tells whether
  // the point at that t differs from xy as f32.
  double NearPointT(DPoint xy, bool* unequal = nullptr) const;
  static double ExactPointH(DPoint xy, double left, double right, double y);
  static double ExactPointV(DPoint xy, double top, double bottom, double x);
  static double NearPointH(DPoint xy, double left, double right, double y);
  static double NearPointV(DPoint xy, double top, double bottom, double x);
};

struct DQuad {
  DPoint p[3];
  static constexpr int32_t kPointCount = 3;
  DPoint PointAtT(double t) const;
  DPoint DerivativeAtT(double t) const;
  bool MonotonicInX() const { return (p[2].x - p[1].x) * (p[0].x - p[1].x) <= 0; }
  bool MonotonicInY() const { return (p[2].y - p[1].y) * (p[0].y - p[1].y) <= 0; }
  DQuad Subdivide(double t1, double t2) const;
  void OtherPoints(int odd_man, int out[2]) const;
  bool IsLinear(int s, int e) const;
  bool HullIntersects(const DQuad& q2, bool* is_linear) const;
  bool Collapsed() const;
};

struct DConic {
  DPoint p[3];
  float weight = 1;
  DPoint PointAtT(double t) const;
  DPoint DerivativeAtT(double t) const;
  DConic Subdivide(double t1, double t2) const;
  bool MonotonicInX() const { return (p[2].x - p[1].x) * (p[0].x - p[1].x) <= 0; }
  bool MonotonicInY() const { return (p[2].y - p[1].y) * (p[0].y - p[1].y) <= 0; }
};

struct DCubic {
  DPoint p[4];
  DPoint PointAtT(double t) const;
  DPoint DerivativeAtT(double t) const;
  DCubic Subdivide(double t1, double t2) const;
  bool MonotonicInX() const;
  bool MonotonicInY() const;
};

// Real roots of A t^2 + B t + C; the count (0 to 2).
int QuadRootsReal(double A, double B, double C, double s[2]);
// Roots in [0, 1], snapped and without duplicates.
int QuadRootsValidT(double A, double B, double C, double t[2]);
// Real roots of A t^3 + B t^2 + C t + D (0 to 3).
int CubicRootsReal(double A, double B, double C, double D, double s[3]);
// Roots in [0, 1] of the cubic, snapped, polished and without duplicates.
int CubicRootsValidT(double A, double B, double C, double D, double t[3]);

// Parameters in (0, 1) where x (or y) of the curve turns.
int QuadExtremaT(double a, double b, double c, double t[1]);
int ConicExtremaT(double a, double b, double c, float w, double t[1]);
int CubicExtremaT(double a, double b, double c, double d, double t[2]);

// Tight bounds over [0, 1].
DRect QuadBounds(const DQuad& q);
DRect ConicBounds(const DConic& c);
DRect CubicBounds(const DCubic& c);
// Bounds of f32 segment points (verb 1 to 4; weight for conics), rounded to f32.
Rect SegmentBounds(const Point* pts, float weight, int32_t verb);

// Any of the four kinds: verb 1 line, 2 quad, 3 conic (with its weight), 4 cubic.
struct DCurve {
  DPoint p[4];
  float weight = 1;
  int32_t verb = 1;
  static DCurve FromFloat(const Point* pts, float weight, int32_t verb);
  static DCurve FromLine(const DLine& l) { return {{l.p[0], l.p[1]}, 1, 1}; }
  static DCurve FromQuad(const DQuad& q) { return {{q.p[0], q.p[1], q.p[2]}, 1, 2}; }
  static DCurve FromConic(const DConic& c) { return {{c.p[0], c.p[1], c.p[2]}, c.weight, 3}; }
  static DCurve FromCubic(const DCubic& c) { return {{c.p[0], c.p[1], c.p[2], c.p[3]}, 1, 4}; }
  int32_t Last() const { return LastPointOfVerb(verb); }
  DPoint PointAtT(double t) const;
  DPoint DerivativeAtT(double t) const;
  DCurve Subdivide(double t1, double t2) const;
  DRect Bounds() const;
};

// The parameter of the curve nearest xy along the perpendicular through xy towards `opp`; -1
// when xy is not on the curve within 16 ULPs of its coordinates.
double CurveNearT(const DCurve& curve, DPoint xy, DPoint opp);

struct CurveHullSweep {
  DPoint pts[4];
  float weight = 1;
  DPoint sweep[2];
  bool curved = false;
  bool ordered = true;
};
void SetCurveHullSweep(CurveHullSweep* sweep, int32_t verb);

struct QuadReducer {
  DPoint pts[3];
};
// 1 (one point), 2 (a line, pts[0..1]) or 3 (the quad itself).
int ReduceQuad(const DQuad& quad, QuadReducer* reducer);
// The verb a quad of f32 points reduces to (0 nothing, 1 line, 2 quad); a line's points written.
int32_t QuadReduceToVerb(const Point pts[3], Point out[3]);
// The same for cubics: 0, 1 line, 2 quad (a raised quad), 4 cubic; out holds the verb's points
// with the first point.
int32_t CubicReduceToVerb(const Point pts[4], Point out[4]);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_CURVE_PRIMITIVES_H_
