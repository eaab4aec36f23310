// Small numeric and colour helpers: quadratic and cubic roots for curve pieces with their
// approximate-equality predicates, a UTF-8 encoder, RGB/HSV conversion and a record comparison.
#ifndef BRONTILE_GRAPHICS_CORE_NUMERIC_HELPERS_H_
#define BRONTILE_GRAPHICS_CORE_NUMERIC_HELPERS_H_

#include <cstdint>
#include <span>

#include "graphics/core/geometry.h"

namespace graphics {

// v held to the i32 range (NaN: 0) and truncated.
inline int32_t SaturateToInt32(double v) {
  if (!(v == v)) return 0;
  if (v <= -2147483648.0) return -2147483647 - 1;
  if (v >= 2147483647.0) return 2147483647;
  return static_cast<int32_t>(v);
}

struct QuadraticRootsResult {
  double discriminant = 0;
  double root1 = 0;
  double root2 = 0;
};

// Roots of a t^2 - 2 b t + c = 0. Both roots are NaN when there is none; with a = b = 0 both are 0
// when c is 0 (every t solves it) and NaN otherwise.
QuadraticRootsResult QuadraticRoots(double a, double b, double c);
// a t^2 + b t + c.
double EvaluateQuadratic(double a, double b, double c, double t);
// The x of each point where the quadratic piece p0, p1, p2 (the first three points) crosses the
// horizontal line at y, for parameters in [0, 1]. Returns the count, at most 2.
int QuadraticLineCrossings(std::span<const Point> points, float y, float out[2]);
// The roots of a t^3 + b t^2 + c t + d in [0, 1], snapped to 0 and 1 when just outside; at most
// three, written to `out`. Returns the count.
int FilterCubicRoots(double a, double b, double c, double d, double out[3]);
// The real roots of a t^3 + b t^2 + c t + d (any order, repeated roots may appear once or more).
int SolveCubic(double a, double b, double c, double d, double out[3]);

// The roots of a t^2 + b t + c strictly inside (0, 1), ascending, without repeats; their count.
int FindUnitQuadRoots(float a, float b, float c, float roots[2]);
// The parameters in (0, 1) where the cubic's curvature changes sign, ascending; their count.
int FindCubicInflections(const Point cubic[4], float t[2]);

// Values below this in magnitude count as zero in the root helpers.
inline constexpr double kRootNearlyZero = 1e-12;
// Roots within this of [0, 1] are snapped onto it.
inline constexpr double kRootSnapTolerance = 1e-9;

bool NearlyZero(double x);
bool AlmostEqualUlps(double a, double b, int ulps);
bool ApproximatelyEqualOrZero(double a, double b);

// Writes the UTF-8 bytes of `code_point` when `buffer` is given (at least 4 bytes); returns the
// length, 0 above U+10FFFF. Surrogates are encoded like any other value.
int EncodeUtf8(uint32_t code_point, char* buffer);

// Hue in degrees [0, 360), saturation and value in [0, 1], from 8-bit channels.
void RgbToHsv(uint32_t r, uint32_t g, uint32_t b, float hsv[3]);
// An ARGB colour from alpha and (hue, saturation, value).
uint32_t HsvToColor(uint32_t alpha, const float hsv[3]);

// Element-wise float equality of two twelve-float records (NaN is unequal).
bool TwelveFloatRecordsEqual(const float a[12], const float b[12]);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_NUMERIC_HELPERS_H_
