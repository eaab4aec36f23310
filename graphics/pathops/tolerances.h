// Tolerant comparisons of the path operations: ULP tests on f32 values (with a plain fallback near
// zero) and the fixed tolerances, all chosen for f32 input coordinates and named once here.
#ifndef BRONTILE_GRAPHICS_PATHOPS_TOLERANCES_H_
#define BRONTILE_GRAPHICS_PATHOPS_TOLERANCES_H_

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace graphics::pathops {

// Below these magnitudes (both arguments) the ULP tests compare plainly.
inline constexpr float kDenormalLimit2 = FLT_EPSILON * 2;
// Up to this limit WithinUlps16 ignores distance and sign: 1e-6 and -1e-6 pass, though their bit
// patterns are more than a billion apart.
inline constexpr float kDenormalLimit16 = FLT_EPSILON * 16;
inline constexpr float kDenormalLimit256 = FLT_EPSILON * 256;
inline constexpr float kUlpMargin2 = FLT_EPSILON * 2;
// For values from 1 up to 2 one ULP equals FLT_EPSILON, so this margin is worth 16 ULPs there.
inline constexpr float kUlpMargin16 = FLT_EPSILON * 16;
inline constexpr float kNegativeUlpMargin16 = -kUlpMargin16;

inline constexpr double kApproxTolerance = FLT_EPSILON / 2;            // ~6e-8
inline constexpr double kSnapZeroBelow = FLT_EPSILON * 16;             // ~1.9e-6
inline constexpr double kSnapOneAbove = 1 - kSnapZeroBelow;
inline constexpr double kNearOneAbove = 1 - kApproxTolerance;
inline constexpr double kZeroOrMoreLimit = -kApproxTolerance;
// Needs double precision: in f32, 1 + FLT_EPSILON / 2 rounds back to 1 and the tolerance would
// vanish.
inline constexpr double kOneOrLessLimit = 1 + kApproxTolerance;
// FLT_EPSILON is 2^-23, so this is 2^24, or 16777216.
inline constexpr double kInverseZeroLimit = 1 / kApproxTolerance;
inline constexpr double kRoughTolerance = FLT_EPSILON * 64;            // ~7.6e-6
inline constexpr double kRelativeLimit16 = FLT_EPSILON * 16;
inline constexpr double kMergeTolerance = FLT_EPSILON * 128;           // ~1.5e-5
// The two line limits widen the range 0 to 1 by about 7.6e-6 at each end.
inline constexpr double kLineTLowerLimit = -FLT_EPSILON * 64;
inline constexpr double kLineTUpperLimit = 1 + FLT_EPSILON * 64;
inline constexpr double kSteepnessRatio = 1 << 16;
// Coordinates of a path below this magnitude are read as 0.
inline constexpr float kTinyCoordinate = FLT_EPSILON / 2;

// Consecutive f32 values have consecutive ordered integers (+0 and -0 share 0).
inline int32_t OrderedFloatBits(float v) {
  int32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // Negative floats have patterns that grow as the value falls, so the magnitude is negated to
  // restore the order: -1.0f, with pattern 0xBF800000, becomes -0x3F800000.
  return bits < 0 ? -(bits & 0x7FFFFFFF) : bits;
}

// Shared by the tests below.
inline bool BothSmall(float a, float b, float limit) { return std::fabs(a) <= limit && std::fabs(b) <= limit; }
inline bool NotFinite(float v) { return !std::isfinite(v); }
// Widened to 64 bits before subtracting: from -FLT_MAX to FLT_MAX the distance is 4278190078,
// which overflows an int32.
inline int64_t UlpDistance(float a, float b) {
  return std::llabs(static_cast<int64_t>(OrderedFloatBits(a)) - OrderedFloatBits(b));
}
// True when x is below y, equal to it or one ULP above it; the strict test against +2 excludes two
// ULPs.
inline bool AtMostUlps2(float x, float y) {
  if (BothSmall(x, y, kDenormalLimit2)) return x < y + kUlpMargin2;
  return static_cast<int64_t>(OrderedFloatBits(x)) < static_cast<int64_t>(OrderedFloatBits(y)) + 2;
}


inline bool WithinUlps2(float a, float b) { return BothSmall(a, b, kDenormalLimit2) || UlpDistance(a, b) < 2; }
inline bool WithinUlps16(float a, float b) { return BothSmall(a, b, kDenormalLimit16) || UlpDistance(a, b) < 16; }
inline bool WithinUlps256(float a, float b) { return BothSmall(a, b, kDenormalLimit256) || UlpDistance(a, b) < 256; }

// Infinity sits one pattern above FLT_MAX, so WithinUlps16 accepts that pair; the check for finite
// values rejects it here.
inline bool FiniteWithinUlps16(float a, float b) {
  if (NotFinite(a) || NotFinite(b)) return false;
  return BothSmall(a, b, kDenormalLimit16) || UlpDistance(a, b) < 16;
}

inline bool FiniteBeyondUlps16(float a, float b) {
  if (NotFinite(a) || NotFinite(b)) return false;
  return !BothSmall(a, b, kDenormalLimit16) && UlpDistance(a, b) >= 16;
}

// True only if a lies below b by at least the margin, so equal values give false.
inline bool LessByUlps16(float a, float b) {
  if (BothSmall(a, b, kDenormalLimit16)) return a <= b + kNegativeUlpMargin16;
  return static_cast<int64_t>(OrderedFloatBits(a)) <= static_cast<int64_t>(OrderedFloatBits(b)) - 16;
}

// Accepts a up to 15 ULPs above b, as the limit of 16 is strict.
inline bool LessOrEqualUlps16(float a, float b) {
  if (BothSmall(a, b, kDenormalLimit16)) return a < b + kUlpMargin16;
  return static_cast<int64_t>(OrderedFloatBits(a)) < static_cast<int64_t>(OrderedFloatBits(b)) + 16;
}

inline bool BetweenWithinUlps2(float a, float b, float c) {
  return a <= c ? AtMostUlps2(a, b) && AtMostUlps2(b, c) : AtMostUlps2(b, a) && AtMostUlps2(c, b);
}

// Narrowing happens only below FLT_MAX in magnitude, so the casts cannot overflow. Unlike
// WithinUlps16 there is no small-value shortcut.
inline bool DoubleWithinUlps16(double a, double b) {
  if (std::fabs(a) < FLT_MAX && std::fabs(b) < FLT_MAX)
    return UlpDistance(static_cast<float>(a), static_cast<float>(b)) < 16;
  return std::fabs(a - b) / std::fmax(std::fabs(a), std::fabs(b)) < kRelativeLimit16;
}

inline bool ApproximatelyZero(double x) { return std::fabs(x) < kApproxTolerance; }
inline bool ApproximatelyEqual(double a, double b) { return std::fabs(a - b) < kApproxTolerance; }
// lo and hi may be given in either order, and x may lie outside them by less than
// kApproxTolerance.
inline bool ApproximatelyBetween(double lo, double x, double hi) {
  return lo <= hi ? lo - x < kApproxTolerance && x - hi < kApproxTolerance
                  : x - lo < kApproxTolerance && hi - x < kApproxTolerance;
}
inline bool RoughlyEqual(double a, double b) { return std::fabs(a - b) < kRoughTolerance; }
// The zero test comes first because with y == 0 the right side is 0 and the strict comparison
// would reject x == 0.
inline bool RoughlyZeroComparedTo(double x, double y) { return x == 0 || std::fabs(x) < std::fabs(y * kRoughTolerance); }
// Takes the absolute value, so a t well below 0 is not near zero here, whereas SnapT turns every
// negative t into 0.
inline bool ApproximatelyZeroT(double t) { return std::fabs(t) < kSnapZeroBelow; }
inline bool ApproximatelyOneT(double t) { return std::fabs(1 - t) < kSnapZeroBelow; }
// Below kSnapZeroBelow gives 0, above kSnapOneAbove gives 1 (the zero test first).
inline double SnapT(double t) { return t < kSnapZeroBelow ? 0 : t > kSnapOneAbove ? 1 : t; }
// Between a and b inclusive, in either order.
inline bool Between(double a, double b, double c) { return (a - b) * (c - b) <= 0; }

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_TOLERANCES_H_
