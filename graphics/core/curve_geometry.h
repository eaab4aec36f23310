// Numeric helpers on quadratic, cubic and conic (rational quadratic) Bezier curves: subdivision at
// parameters, at extrema, at inflections and at maximum curvature, conic evaluation, and the
// weights of the discrete Gaussian kernel of the blur code. Curves are arrays of consecutive points.
#ifndef BRONTILE_GRAPHICS_CORE_CURVE_GEOMETRY_H_
#define BRONTILE_GRAPHICS_CORE_CURVE_GEOMETRY_H_

#include <cstdint>

#include "graphics/core/geometry.h"
#include "graphics/core/numeric_helpers.h"

namespace graphics {

struct Conic {
  Point points[3];
  float weight = 1;
};

void ChopQuadAt(const Point quad[3], Point out[5], float t);
// Splits where the curvature is largest when that is strictly inside; 2 when split (5 points out),
// 1 when copied whole (3 points out).
int SplitQuadAtMaxCurvature(const Point quad[3], Point out[5]);

// t = 1 gives p0, p1, p2, p3, p3, p3, p3.
void ChopCubicAt(const Point cubic[4], Point out[7], float t);
// Three pieces at t0 < t1, both parameters of the input.
void ChopCubicAtTwo(const Point cubic[4], Point out[10], float t0, float t1);
// count + 1 pieces at ascending parameters (3 * count + 4 points out); nothing without `out`.
void ChopCubicAtMany(const Point cubic[4], Point* out, const float* t, int count);
void ChopCubicAtHalf(const Point cubic[4], Point out[7]);
// Chops at the parameters where y (or x) turns, so that every piece is monotonic in it; the number
// of extrema (0, 1 or 2), the pieces (3 * n + 4 points) written when `out` is given.
int ChopCubicAtYExtrema(const Point cubic[4], Point* out);
int ChopCubicAtXExtrema(const Point cubic[4], Point* out);
// Chops at the inflections; the number of pieces.
int ChopCubicAtInflections(const Point cubic[4], Point* out);

// Two conics split at t; true only when every result is finite.
bool ChopConicAt(const Conic& conic, float t, Conic out[2]);
Point EvaluateConicAt(const Conic& conic, float t);
// True, with t, when exactly one extremum of x (or y) lies in (0, 1).
bool FindConicXExtremum(const Conic& conic, float* t);
bool FindConicYExtremum(const Conic& conic, float* t);

// A symmetric kernel: weights[0] is the centre, weights[1..count-1] each side, summing (centre
// plus twice the sides) to exactly 1.
struct GaussianKernel {
  static constexpr int32_t kMaxWeights = 6;
  double weights[kMaxWeights] = {};
  int32_t count = 0;
};
// The weights e^-t I_n(t) (t = sigma^2, I_n the modified Bessel functions) of the discrete Gaussian,
// until they fall below a cut-off or the kernel is full, normalised.
void ComputeDiscreteGaussianKernel(GaussianKernel* kernel, double sigma);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_CURVE_GEOMETRY_H_
