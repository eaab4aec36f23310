/*
 * Evaluates and inverts tone curves and builds the matrices that take linear RGB to XYZ under D50.
 * Evaluation and inversion both classify a curve first, because a whole negative g changes what
 * the other six fields mean. Inversion solves for the inverse's parameters and then evaluates the
 * source at 1 to correct the end point. The gamut matrix is built by inverting the primaries,
 * scaling them to the white and multiplying by the adaptation. The functions share no state, and
 * those that can fail write their result only on success.
 */
#include "graphics/color/color_math.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace graphics {
namespace {

// The largest gap allowed where the two pieces of a curve meet.
constexpr float kPieceMeetingTolerance = 1.0f / 512.0f;
// Bounds on the reciprocal of a determinant a matrix may have.
constexpr double kMinReciprocal = 1e-30;
constexpr double kMaxReciprocal = 1e30;

bool IsWholeNegative(float g) { return g < 0 && std::nearbyint(g) == g; }

// An infinity or NaN in any field carries through the sum, and multiplying by 0 then gives NaN.
// Finite fields whose sum overflows are refused as well.
bool AllFinite(const TransferFunction& tf) {
  const float sum = tf.g + tf.a + tf.b + tf.c + tf.d + tf.e + tf.f;
  return sum * 0 == 0;
}

uint32_t BitsOf(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  return bits;
}

float FloatOf(uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof(x));
  return x;
}

// Read as an integer and divided by 2^23, the bits of a positive float give the biased exponent
// plus the mantissa fraction, already close to log2 plus a constant. The terms in m correct the
// curve between powers of two. For x = 1, e is 127 and m is 0.5, and the result is about 0.
float FastLog2(float x) {
  const uint32_t bits = BitsOf(x);
  const float e = static_cast<float>(bits) * (1.0f / (1 << 23));
  // The mantissa with the exponent of 0.5: m in [0.5, 1).
  const float m = FloatOf((bits & 0x007FFFFF) | 0x3F000000);
  return e - 124.225514990f - 1.498030302f * m - 1.725879990f / (0.3520887068f + m);
}

// The reverse of FastLog2: builds the bit pattern as a number and reinterprets it. For t = 0 the
// bracket comes to about 127, the biased exponent of 1.0. A NaN fails the first test and gives
// infinity.
float FastExp2(float t) {
  if (!(t < 128.0f)) return std::numeric_limits<float>::infinity();
  if (t < -127.0f) return 0.0f;
  // floor rounds downwards, so the fraction lies in [0, 1) for negative t too: -0.25 gives 0.75.
  const float fraction = t - std::floor(t);
  const float v =
      (1 << 23) * (t + 121.274057500f - 1.490129070f * fraction + 27.728023300f / (4.84252568f - fraction));
  // Large t gives bits past the exponent field: infinity.
  if (!(v < 4286578688.0f)) return std::numeric_limits<float>::infinity();
  return FloatOf(static_cast<uint32_t>(v));
}

float EvalOrdinary(const TransferFunction& tf, float x) {
  const float sign = x < 0 ? -1.0f : 1.0f;
  x *= sign;
  const float y = x < tf.d ? tf.c * x + tf.f : std::pow(tf.a * x + tf.b, tf.g) + tf.e;
  return sign * y;
}

}  // namespace

TransferFunctionKind ClassifyTransferFunctionWithParameters(const TransferFunction& tf, float* pq,
                                                            float* hlg) {
  if (tf.g < 0 && std::nearbyint(tf.g) == tf.g) {
    const float params[6] = {tf.a, tf.b, tf.c, tf.d, tf.e, tf.f};
    // Only -2 to -4 name a family; -infinity and huge values must not reach the integer cast.
    switch (tf.g >= -4 ? static_cast<int>(tf.g) : 0) {
      case -2:
        if (pq) std::memcpy(pq, params, sizeof(params));
        return TransferFunctionKind::kPqLike;
      case -3:
        if (hlg) std::memcpy(hlg, params, sizeof(params));
        return TransferFunctionKind::kHlgLike;
      case -4:
        if (hlg) std::memcpy(hlg, params, sizeof(params));
        return TransferFunctionKind::kHlgInverseLike;
      default:
        return TransferFunctionKind::kInvalid;
    }
  }
  // With a >= 0, the last condition keeps a*x + b from going negative anywhere at or above d, so
  // pow never gets a negative base there.
  if (AllFinite(tf) && tf.a >= 0 && tf.c >= 0 && tf.g >= 0 && tf.d >= 0 && tf.a * tf.d + tf.b >= 0)
    return TransferFunctionKind::kOrdinary;
  return TransferFunctionKind::kInvalid;
}

TransferFunctionKind ClassifyTransferFunction(const TransferFunction& tf) {
  return ClassifyTransferFunctionWithParameters(tf, nullptr, nullptr);
}

float EvalTransferFunction(const TransferFunction& tf, float x) {
  float p[6];
  const float sign = x < 0 ? -1.0f : 1.0f;
  const float v = x * sign;
  // Both outputs can share one array because at most one of them is written.
  switch (ClassifyTransferFunctionWithParameters(tf, p, p)) {
    case TransferFunctionKind::kOrdinary:
      return EvalOrdinary(tf, x);
    case TransferFunctionKind::kPqLike: {
      const float xc = std::pow(v, p[2]);
      // The numerator is held at 0 or above, since pow of a negative base with a fractional
      // exponent is NaN.
      return sign * std::pow(std::max(p[0] + p[1] * xc, 0.0f) / (p[3] + p[4] * xc), p[5]);
    }
    case TransferFunctionKind::kHlgLike: {
      // R, G, a, b, c, K - 1: the scene curve, scaled by K.
      const float k = p[5] + 1;
      // Below the switch the curve is a power, above it an exponential. With R = 2, G = 2 and K =
      // 1, v = 0.4 gives 0.8^2 = 0.64, and the inverse with a = b = 0.5 returns 0.5 * 0.64^0.5 =
      // 0.4.
      const float y = v * p[0] <= 1 ? std::pow(v * p[0], p[1]) : std::exp((v - p[4]) * p[2]) + p[3];
      return sign * k * y;
    }
    case TransferFunctionKind::kHlgInverseLike: {
      // 1/R, 1/G, 1/a, b, c, K - 1: the inverse of the curve above.
      const float k = p[5] + 1;
      const float u = v / k;
      const float y = u <= 1 ? p[0] * std::pow(u, p[1]) : p[2] * std::log(u - p[3]) + p[4];
      return sign * y;
    }
    case TransferFunctionKind::kInvalid:
      break;
  }
  return std::numeric_limits<float>::quiet_NaN();
}

float FastPow(float x, float y) {
  // Zero has no logarithm, so it is answered here. Note that 0 to the power 0 is therefore 0,
  // where std::pow gives 1.
  if (x == 0 || x == 1) return x;
  return FastExp2(FastLog2(x) * y);
}

bool InvertTransferFunction(const TransferFunction& src, TransferFunction* dst) {
  TransferFunction inv;
  switch (ClassifyTransferFunction(src)) {
    case TransferFunctionKind::kHlgLike:
    case TransferFunctionKind::kHlgInverseLike:
      inv = src;
      // Swapping the marker selects the other branch in EvalTransferFunction, which expects the
      // first three parameters as reciprocals and the last three unchanged.
      inv.g = src.g == -3 ? -4.0f : -3.0f;
      inv.a = 1 / src.a;
      inv.b = 1 / src.b;
      inv.c = 1 / src.c;
      *dst = inv;
      return true;
    case TransferFunctionKind::kPqLike:
      *dst = {-2.0f, -src.a, src.d, 1 / src.f, src.b, -src.e, 1 / src.c};
      return true;
    case TransferFunctionKind::kInvalid:
    case TransferFunctionKind::kOrdinary:
      break;
  }
  if (IsWholeNegative(src.g) || !AllFinite(src) || src.a < 0 || src.c < 0 || src.g < 0 || src.d < 0)
    return false;
  const float s = src.a * src.d + src.b;
  if (s < 0) return false;
  const float p = FastPow(s, src.g);
  // The linear and power pieces must meet at d within the tolerance; across a larger jump there
  // would be no single inverse.
  if (!(std::fabs(src.c * src.d + src.f - (p + src.e)) <= kPieceMeetingTolerance)) return false;

  // The inverse switches pieces at the output value of the source's joint. If that is not above 0,
  // no magnitude falls in the linear piece and it is left at zero.
  inv.d = src.c * src.d + src.f;
  if (inv.d > 0) {
    inv.c = 1 / src.c;
    inv.f = -src.f / src.c;
  } else {
    inv.c = 0;
    inv.f = 0;
  }
  // From y = (a*x + b)^g + e follows x = (a^-g * y - e * a^-g)^(1/g) - b/a, which gives inv.a,
  // inv.b, inv.g and inv.e. For the sRGB curve, inv.a is 1.055^2.4, about 1.137, and inv.e is
  // -0.055.
  inv.a = (src.a == 0 || src.a == 1) ? src.a : FastPow(src.a, -src.g);
  inv.b = -src.e * inv.a;
  // Rounding can leave the base slightly negative at the joint; this makes it exactly 0 there.
  if (inv.b + inv.d * inv.a < 0) inv.b = -inv.a * inv.d;
  inv.g = 1 / src.g;
  if (IsWholeNegative(inv.g)) return false;
  inv.e = -src.b / src.a;
  // Also catches divisions by zero made above, such as a source with a = 0 or g = 0, since they
  // leave an infinity or a NaN.
  if (!AllFinite(inv) || inv.c < 0 || inv.a < 0 || inv.g < 0 || inv.d < 0 || inv.d * inv.a + inv.b < 0)
    return false;

  // The inverse takes the curve's end point back to exactly 1 (evaluated as EvalTransferFunction
  // evaluates it).
  const float r = EvalTransferFunction(src, 1.0f);
  if (!std::isfinite(r)) return false;
  const float sign = r < 0 ? -1.0f : 1.0f;
  // Only the offset of the piece that r falls in is adjusted, f for the linear one and e for the
  // power one.
  if (inv.d > sign * r) {
    inv.f = 1 - inv.c * r;
  } else {
    inv.e = 1 - sign * std::pow(inv.a * std::fabs(r) + inv.b, inv.g);
  }
  if (IsWholeNegative(inv.g) || !AllFinite(inv)) return false;
  *dst = inv;
  return true;
}

Matrix3x3 MultiplyMatrix3x3(const Matrix3x3& a, const Matrix3x3& b) {
  Matrix3x3 out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
  return out;
}

bool InvertMatrix3x3(const Matrix3x3& matrix, Matrix3x3* inverse) {
  const auto& s = matrix.m;
  const double a00 = s[0][0], a01 = s[0][1], a02 = s[0][2];
  const double a10 = s[1][0], a11 = s[1][1], a12 = s[1][2];
  const double a20 = s[2][0], a21 = s[2][1], a22 = s[2][2];
  const double b0 = a00 * a11 - a01 * a10, b1 = a00 * a12 - a02 * a10, b2 = a01 * a12 - a02 * a11;
  const double b3 = a20, b4 = a21, b5 = a22;
  // Expands along the third row, using the 2x2 minors of the first two rows.
  const double determinant = b0 * b5 - b1 * b4 + b2 * b3;
  if (determinant == 0) return false;
  const double reciprocal = 1.0 / determinant;
  // Written as a negated test so that a NaN reciprocal is refused too.
  if (!(std::fabs(reciprocal) > kMinReciprocal && std::fabs(reciprocal) < kMaxReciprocal) ||
      !std::isfinite(static_cast<float>(reciprocal)))
    return false;
  const double adjugate[3][3] = {
      {a11 * a22 - a12 * a21, a02 * a21 - a01 * a22, a01 * a12 - a02 * a11},
      {a12 * a20 - a10 * a22, a00 * a22 - a02 * a20, a02 * a10 - a00 * a12},
      {a10 * a21 - a11 * a20, a01 * a20 - a00 * a21, a00 * a11 - a01 * a10},
  };
  Matrix3x3 out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      out.m[r][c] = static_cast<float>(adjugate[r][c] * reciprocal);
      if (!std::isfinite(out.m[r][c])) return false;
    }
  *inverse = out;
  return true;
}

bool AdaptWhiteToD50(float white_x, float white_y, Matrix3x3* out) {
  if (!out || !(white_x >= 0 && white_x <= 1) || !(white_y >= 0 && white_y <= 1)) return false;
  // The published Bradford cone matrix and its inverse.
  static constexpr double kBradford[3][3] = {
      {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
  static constexpr double kBradfordInverse[3][3] = {{0.9869929, -0.1470543, 0.1599627},
                                                    {0.4323053, 0.5183603, 0.0492912},
                                                    {-0.0085287, 0.0400428, 0.9684867}};
  static constexpr double kD50[3] = {0.9642, 1.0, 0.8249};
  // The white as XYZ with Y = 1. A white_y of 0 passes the range check but gives infinities or NaN
  // here, and the finiteness test at the end refuses it.
  const double white[3] = {white_x / static_cast<double>(white_y), 1.0,
                           (1.0 - white_x - white_y) / white_y};
  double ratio[3];
  for (int r = 0; r < 3; ++r) {
    const double cone_white =
        kBradford[r][0] * white[0] + kBradford[r][1] * white[1] + kBradford[r][2] * white[2];
    const double cone_d50 = kBradford[r][0] * kD50[0] + kBradford[r][1] * kD50[1] + kBradford[r][2] * kD50[2];
    ratio[r] = cone_d50 / cone_white;
  }
  Matrix3x3 result;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double v = 0;
      // Converts to cone responses, scales each by its ratio and converts back. A white already at
      // D50 has ratios near 1, so the result is close to the identity.
      for (int k = 0; k < 3; ++k) v += kBradfordInverse[r][k] * ratio[k] * kBradford[k][c];
      result.m[r][c] = static_cast<float>(v);
      if (!std::isfinite(result.m[r][c])) return false;
    }
  *out = result;
  return true;
}

bool PrimariesToXyzD50Matrix(float rx, float ry, float gx, float gy, float bx, float by, float wx,
                             float wy, Matrix3x3* out) {
  const float all[8] = {rx, ry, gx, gy, bx, by, wx, wy};
  for (float v : all)
    if (!(v >= 0 && v <= 1)) return false;
  if (!out) return false;
  Matrix3x3 primaries;
  const float xs[3] = {rx, gx, bx}, ys[3] = {ry, gy, by};
  for (int c = 0; c < 3; ++c) {
    primaries.m[0][c] = xs[c];
    primaries.m[1][c] = ys[c];
    primaries.m[2][c] = 1 - xs[c] - ys[c];
  }
  Matrix3x3 inverse;
  // Fails when the three primaries lie on one line, since they then span no gamut.
  if (!InvertMatrix3x3(primaries, &inverse)) return false;
  const float white[3] = {wx / wy, 1.0f, (1 - wx - wy) / wy};
  Matrix3x3 gamut;
  for (int c = 0; c < 3; ++c) {
    // The amount of each primary needed for RGB (1, 1, 1) to give exactly the white.
    const float scale = inverse.m[c][0] * white[0] + inverse.m[c][1] * white[1] + inverse.m[c][2] * white[2];
    for (int r = 0; r < 3; ++r) gamut.m[r][c] = primaries.m[r][c] * scale;
  }
  Matrix3x3 adaptation;
  if (!AdaptWhiteToD50(wx, wy, &adaptation)) return false;
  // The adaptation is the left factor, so it acts on XYZ after the gamut matrix has produced it.
  const Matrix3x3 result = MultiplyMatrix3x3(adaptation, gamut);
  for (const auto& row : result.m)
    for (float v : row)
      if (!std::isfinite(v)) return false;
  *out = result;
  return true;
}

}  // namespace graphics
