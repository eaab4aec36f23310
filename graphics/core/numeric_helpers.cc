/*
 * Solves quadratics and cubics, compares doubles with a tolerance, encodes UTF-8 and converts
 * between RGB and HSV. The root code is layered: a solver returns raw real roots, and its callers
 * keep those inside the unit interval and snap or drop the ones at its edges. Two quadratic
 * conventions are in use, so check the sign and factor of b: QuadraticRoots takes a t^2 - 2 b t +
 * c, while EvaluateQuadratic and FindUnitQuadRoots take the plain form. The functions share no
 * mutable state.
 */
#include "graphics/core/numeric_helpers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace graphics {
namespace {

// The subtraction b*b - a*c has lost precision when it is this much smaller than the terms.
constexpr double kDiscriminantPrecisionFactor = 8;
// Smallest scale of AlmostEqualUlps, so that values near 0 compare by an absolute margin.
constexpr double kUlpsSmallestScale = 0x1p-30;
// Saturations below this give grey.
constexpr float kSaturationNearlyZero = 1.0f / 4096;

double PowerOfTwoAtOrBelow(double x) {
  if (x == 0 || !std::isfinite(x)) return 0;
  int exponent;
  // frexp gives a mantissa in [0.5, 1), so the power wanted is one below its exponent: 5 is 0.625
  // * 2^3 and yields 4.
  std::frexp(x, &exponent);
  return std::ldexp(1.0, exponent - 1);
}

// Halves round upwards: 2.5 gives 3 and -2.5 gives -2. The clamp happens in double, where both
// int32 limits are exact, so the cast cannot overflow.
int32_t RoundSaturated(float x) {
  const double r = std::floor(double{x} + 0.5);
  if (std::isnan(r)) return 0;
  return static_cast<int32_t>(std::clamp(r, double{INT32_MIN}, double{INT32_MAX}));
}

}  // namespace

QuadraticRootsResult QuadraticRoots(double a, double b, double c) {
  QuadraticRootsResult result;
  double d = b * b - a * c;
  if (std::fabs(d) * kDiscriminantPrecisionFactor < b * b + a * c) {
    // Each fma recovers the rounding error of one product, and their difference restores digits
    // lost when b*b and a*c nearly cancel.
    d += std::fma(b, b, -(b * b)) - std::fma(a, c, -(a * c));
  }
  result.discriminant = d;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (a != 0 || std::isnan(a)) {
    if (d > 0) {
      // Adding the square root with the sign of b avoids cancellation, and the other root follows
      // from the product c / a. For t^2 - 3t + 2, b is 1.5 and d is 0.25, so q is 2 and the roots
      // are 2 and 1. The order of the roots is not fixed.
      const double q = b > 0 ? b + std::sqrt(d) : b - std::sqrt(d);
      result.root1 = q / a;
      result.root2 = c / q;
    } else if (d == 0) {
      result.root1 = result.root2 = b / a;
    } else {
      result.root1 = result.root2 = nan;
    }
  } else if (b != 0) {
    result.root1 = result.root2 = c / (2 * b);
  } else {
    result.root1 = result.root2 = c == 0 ? 0.0 : nan;
  }
  return result;
}

double EvaluateQuadratic(double a, double b, double c, double t) {
  return std::fma(std::fma(a, t, b), t, c);
}

int QuadraticLineCrossings(std::span<const Point> points, float y, float out[2]) {
  const Point& p0 = points[0];
  const Point& p1 = points[1];
  const Point& p2 = points[2];
  const double ay = double{p0.y} - 2.0 * p1.y + p2.y;
  // Half the linear coefficient with its sign flipped, as QuadraticRoots expects. The evaluation
  // of x below therefore passes -2 * bx.
  const double by = double{p0.y} - p1.y;
  const double cy = p0.y;
  const double ax = double{p0.x} - 2.0 * p1.x + p2.x;
  const double bx = double{p0.x} - p1.x;
  const double cx = p0.x;
  const QuadraticRootsResult roots = QuadraticRoots(ay, by, cy - y);
  int count = 0;
  auto add = [&](double r) {
    // Roots that single precision cannot tell from 0 or 1 are snapped before the range test, so a
    // crossing at an end point survives a tiny rounding error.
    if (static_cast<float>(r + 1) == 1.0f)
      r = 0;
    else if (static_cast<float>(r) == 1.0f)
      r = 1;
    if (r >= 0 && r <= 1) out[count++] = static_cast<float>(EvaluateQuadratic(ax, -2 * bx, cx, r));
  };
  add(roots.root1);
  // A line that only touches the curve has equal roots and is reported once. If the whole piece
  // lies at y, both roots are 0 and only the x of p0 is returned.
  if (roots.root2 != roots.root1 && !(std::isnan(roots.root1) && std::isnan(roots.root2)))
    add(roots.root2);
  return count;
}

int SolveCubic(double a, double b, double c, double d, double out[3]) {
  if (a == 0) {
    // b t^2 + c t + d: QuadraticRoots solves A t^2 - 2 B t + C.
    if (b == 0) {
      // A constant has no roots to report, and that includes the polynomial that is zero
      // everywhere.
      if (c == 0) return 0;
      out[0] = -d / c;
      return 1;
    }
    const QuadraticRootsResult q = QuadraticRoots(b, -c / 2, d);
    if (std::isnan(q.root1)) return 0;
    out[0] = q.root1;
    if (q.root2 == q.root1) return 1;
    out[1] = q.root2;
    return 2;
  }
  const double A = b / a, B = c / a, C = d / a;
  const double Q = (A * A - 3 * B) / 9;
  const double R = (2 * A * A * A - 9 * A * B + 27 * C) / 54;
  const double Q3 = Q * Q * Q;
  const double shift = A / 3;
  // Three distinct real roots, found by the trigonometric form. For t^3 - t, Q is 1/3 and R is 0,
  // which gives -1, 1 and 0 in that order. The clamp keeps rounding from pushing the ratio outside
  // the domain of acos.
  if (R * R < Q3) {
    const double theta = std::acos(std::clamp(R / std::sqrt(Q3), -1.0, 1.0));
    const double m = -2 * std::sqrt(Q);
    out[0] = m * std::cos(theta / 3) - shift;
    out[1] = m * std::cos((theta + 2 * M_PI) / 3) - shift;
    out[2] = m * std::cos((theta - 2 * M_PI) / 3) - shift;
    return 3;
  }
  // Here the real root comes from Cardano's formula. Adding the magnitudes first and setting the
  // sign afterwards avoids cancellation.
  double s = std::cbrt(std::fabs(R) + std::sqrt(R * R - Q3));
  if (R > 0) s = -s;
  const double t = s == 0 ? 0 : Q / s;
  out[0] = s + t - shift;
  // Equality means s equals t, so a root repeats. For t^3 - 3t + 2, s is -1, giving -2 and the
  // double root 1. A triple root has s = 0 and is returned once.
  if (R * R == Q3 && s != 0) {
    out[1] = -s - shift;  // the double root
    return 2;
  }
  return 1;
}

int FilterCubicRoots(double a, double b, double c, double d, double out[3]) {
  double roots[3];
  const int found = SolveCubic(a, b, c, d, roots);
  int count = 0;
  for (int i = 0; i < found && count < 3; ++i) {
    const double m = roots[i];
    // The snapping is uneven: values up to 1e-9 outside the interval move onto its ends, but
    // inside it only those below 1e-12 become 0. Only snapped roots are checked for repeats;
    // interior ones are copied as they come, and NaN matches no branch.
    if (m >= 1 && m <= 1 + kRootSnapTolerance) {
      bool have_one = false;
      for (int j = 0; j < count; ++j) have_one |= AlmostEqualUlps(out[j], 1, 16);
      if (!have_one) out[count++] = 1;
    } else if ((m >= -kRootSnapTolerance && m <= 0) || NearlyZero(m)) {
      bool have_zero = false;
      for (int j = 0; j < count; ++j) have_zero |= NearlyZero(out[j]);
      if (!have_zero) out[count++] = 0;
    } else if (m > 0 && m < 1) {
      out[count++] = m;
    }
  }
  return count;
}

bool NearlyZero(double x) { return x == 0 || std::fabs(x) < kRootNearlyZero; }

bool AlmostEqualUlps(double a, double b, int ulps) {
  // Also makes equal infinities compare equal, since their difference would be NaN.
  if (a == b) return true;
  const double scale =
      std::max({kUlpsSmallestScale, PowerOfTwoAtOrBelow(std::fabs(a)), PowerOfTwoAtOrBelow(std::fabs(b))});
  // The margin grows with the larger operand. Near 1 with ulps = 16 it is 17 * 2^-52, about
  // 3.8e-15.
  return std::fabs(b - a) < (ulps + 1) * DBL_EPSILON * scale;
}

bool ApproximatelyEqualOrZero(double a, double b) {
  // Two tiny values such as 1e-13 and -1e-13 count as equal here although the ulps test would part
  // them.
  if (NearlyZero(a)) return NearlyZero(b);
  return AlmostEqualUlps(a, b, 16);
}

int EncodeUtf8(uint32_t code_point, char* buffer) {
  if (code_point > 0x10FFFF) return 0;
  if (code_point < 0x80) {
    if (buffer) buffer[0] = static_cast<char>(code_point);
    return 1;
  }
  char bytes[4];
  int n = 1;
  uint32_t rest = code_point;
  // Continuation bytes from the low end until what remains fits in an n-byte lead byte.
  do {
    bytes[4 - n] = static_cast<char>(0x80 | (rest & 0x3F));
    rest >>= 6;
    ++n;
  } while (rest > (127u >> n));
  // The lead byte carries n high one bits above the remaining value. U+20AC leaves AC, then 82,
  // then a rest of 2 with n = 3, so the bytes are E2 82 AC.
  bytes[4 - n] = static_cast<char>(rest | ((0xFFu << (8 - n)) & 0xFF));
  if (buffer) {
    for (int i = 0; i < n; ++i) buffer[i] = bytes[4 - n + i];
  }
  return n;
}

void RgbToHsv(uint32_t r, uint32_t g, uint32_t b, float hsv[3]) {
  const uint32_t max = std::max({r, g, b});
  const uint32_t min = std::min({r, g, b});
  hsv[2] = static_cast<float>(max) / 255.0f;
  // Grey has no hue, and leaving here also avoids dividing by a zero delta or, for black, a zero
  // maximum.
  if (max == min) {
    hsv[0] = hsv[1] = 0;
    return;
  }
  const float delta = static_cast<float>(max - min);
  const float fr = static_cast<float>(r), fg = static_cast<float>(g), fb = static_cast<float>(b);
  float hue;
  if (r == max)
    hue = (fg - fb) / delta;
  else if (g == max)
    hue = (fb - fr) / delta + 2;
  else
    hue = (fr - fg) / delta + 4;
  hue *= 60;
  // Only the red case can go negative: magenta (255, 0, 255) gives -1, then -60, then 300.
  if (hue < 0) hue += 360;
  hsv[0] = hue;
  hsv[1] = delta / static_cast<float>(max);
}

uint32_t HsvToColor(uint32_t alpha, const float hsv[3]) {
  const float s = std::clamp(hsv[1], 0.0f, 1.0f);
  const float v = std::clamp(hsv[2], 0.0f, 1.0f);
  const uint32_t V = static_cast<uint32_t>(RoundSaturated(v * 255));
  auto pack = [alpha](uint32_t r, uint32_t g, uint32_t b) {
    return alpha << 24 | r << 16 | g << 8 | b;
  };
  if (s <= kSaturationNearlyZero) return pack(V, V, V);
  const float h = hsv[0];
  // A hue outside [0, 360) is treated as 0, not wrapped around.
  const float hx = (h < 0 || h >= 360) ? 0 : h / 60;
  const float w = std::floor(hx);
  const float f = hx - w;
  const uint32_t P = static_cast<uint32_t>(RoundSaturated((1 - s) * v * 255));
  const uint32_t Q = static_cast<uint32_t>(RoundSaturated((1 - s * f) * v * 255));
  const uint32_t T = static_cast<uint32_t>(RoundSaturated((1 - s * (1 - f)) * v * 255));
  // The integer part of hx picks a 60-degree sector; V is the largest channel, P the smallest, Q
  // falls and T rises across it. Hue 90 at full saturation and value has w = 1 and f = 0.5, so the
  // result is (128, 255, 0).
  switch (static_cast<int>(w)) {
    case 0: return pack(V, T, P);
    case 1: return pack(Q, V, P);
    case 2: return pack(P, V, T);
    case 3: return pack(P, Q, V);
    case 4: return pack(T, P, V);
    default: return pack(V, P, Q);
  }
}

bool TwelveFloatRecordsEqual(const float a[12], const float b[12]) {
  for (int i = 0; i < 12; ++i) {
    // Comparing as floats, not as bytes, makes 0 equal to -0 and a record holding NaN unequal even
    // to itself.
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

int FindUnitQuadRoots(float a, float b, float c, float roots[2]) {
  auto keep = [](double r, float* into, int n) {
    if (!(r > 0 && r < 1)) return n;
    const float v = static_cast<float>(r);
    // Tested again after narrowing, since a double just below 1 can round to exactly 1 as a float.
    if (!(v > 0 && v < 1)) return n;
    for (int i = 0; i < n; ++i)
      if (into[i] == v) return n;
    into[n] = v;
    return n + 1;
  };
  int n = 0;
  if (a == 0) {
    if (b == 0) return 0;
    return keep(-static_cast<double>(c) / b, roots, 0);
  }
  const double discriminant = static_cast<double>(b) * b - 4.0 * a * c;
  if (discriminant < 0 || !std::isfinite(discriminant)) return 0;
  // The stable form: q = -(b + sign(b) sqrt(disc)) / 2; roots q / a and c / q.
  const double root = std::sqrt(discriminant);
  const double q = b < 0 ? -(b - root) / 2 : -(b + root) / 2;
  n = keep(q / a, roots, n);
  // q is 0 only when b and c contribute nothing, where c / q would be 0 / 0. For 8t^2 - 6t + 1, q
  // is 4, giving 0.5 and then 0.25, which the swap puts in order.
  if (q != 0) n = keep(c / q, roots, n);
  if (n == 2 && roots[0] > roots[1]) std::swap(roots[0], roots[1]);
  return n;
}

int FindCubicInflections(const Point cubic[4], float t[2]) {
  const float ax = cubic[1].x - cubic[0].x, ay = cubic[1].y - cubic[0].y;
  const float bx = cubic[2].x - 2 * cubic[1].x + cubic[0].x, by = cubic[2].y - 2 * cubic[1].y + cubic[0].y;
  const float cx = cubic[3].x + 3 * (cubic[1].x - cubic[2].x) - cubic[0].x;
  const float cy = cubic[3].y + 3 * (cubic[1].y - cubic[2].y) - cubic[0].y;
  // The coefficients come from the cross product of the first and second derivatives, whose cubic
  // term cancels. For (0,0), (1,1), (2,-1), (3,0) they are 0, 6 and -3, giving t = 0.5. A straight
  // cubic has all three at zero and reports none.
  return FindUnitQuadRoots(bx * cy - by * cx, ax * cy - ay * cx, ax * by - ay * bx, t);
}

}  // namespace graphics
