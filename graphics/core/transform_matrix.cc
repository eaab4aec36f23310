/*
 * Builds, combines, inverts and applies 3x3 matrices stored as nine floats in row order, together
 * with a type mask that tells which kinds of transform are present. The mask is computed lazily by
 * GetTypeMask and picks the cheapest path for multiplying and mapping, so code that writes entries
 * must also set the mask or mark it unknown. Products apply the right-hand matrix to points first.
 * Results are built in locals before being stored, which lets the concatenation and inversion
 * functions write over their own input.
 */
#include "graphics/core/transform_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace graphics {
namespace {

// A float's bits as a two's-complement integer: -0 becomes 0, NaN stays non-zero.
int32_t FloatBitsAsOrderedInt(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, 4);
  // For example -1.0f, with bits 0xBF800000, becomes -0x3F800000, so integer order follows float
  // order and both zeros compare equal.
  if (bits < 0) bits = -(bits & 0x7FFFFFFF);
  return bits;
}

constexpr int32_t kOneBits = 0x3F800000;

bool IsFinite(float v) { return std::isfinite(v); }

bool AllFinite(const float* v, int n) {
  // Starting at 0 keeps the product at zero for finite entries of whatever size, so large values
  // cannot overflow and be mistaken for infinity.
  float product = 0;
  for (int i = 0; i < n; ++i) product *= v[i];
  return product == 0;  // any infinity or NaN makes the product NaN
}

// out = a x b in double precision, rounded to float.
void Multiply(const float a[9], const float b[9], float out[9]) {
  // The local array is needed because out may be the same storage as a or b, whose entries are
  // read until the last sum.
  float r[9];
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      double sum = 0;
      for (int k = 0; k < 3; ++k) sum += double{a[row * 3 + k]} * double{b[k * 3 + col]};
      r[row * 3 + col] = static_cast<float>(sum);
    }
  }
  std::memcpy(out, r, sizeof(r));
}

void MultiplyMatrices(TransformMatrix* out, const TransformMatrix& a, const TransformMatrix& b) {
  // Both masks are fetched before anything is written, since out may alias either operand. The low
  // four bits hold the transform kinds; when they are all clear the matrix is an identity and the
  // other operand is the product.
  const int32_t mask_a = GetTypeMask(a);
  const int32_t mask_b = GetTypeMask(b);
  if ((mask_a & 0x0F) == 0) {
    *out = b;
    return;
  }
  if ((mask_b & 0x0F) == 0) {
    *out = a;
    return;
  }
  float r[9];
  // Without skew or perspective only four entries need computing. Scale 2, translate 3 times scale
  // 5, translate 7 gives scale 10 and translate 2 * 7 + 3 = 17: b acts first, then a.
  if (((mask_a | mask_b) & (kMaskAffine | kMaskPerspective)) == 0) {
    r[kScaleX] = a.m[kScaleX] * b.m[kScaleX];
    r[kSkewX] = 0;
    r[kTranslateX] = a.m[kScaleX] * b.m[kTranslateX] + a.m[kTranslateX];
    r[kSkewY] = 0;
    r[kScaleY] = a.m[kScaleY] * b.m[kScaleY];
    r[kTranslateY] = a.m[kScaleY] * b.m[kTranslateY] + a.m[kTranslateY];
    r[kPerspective0] = 0;
    r[kPerspective1] = 0;
    r[kPerspective2] = 1;
  } else {
    Multiply(a.m, b.m, r);
  }
  std::memcpy(out->m, r, sizeof(r));
  out->type_mask = ComputeTypeMask(*out);
}

int32_t RoundToInt32(double v) {
  // Halves round upwards: 2.5 gives 3 and -2.5 gives -2. NaN is caught before the cast, which
  // would be undefined for it, and the clamp keeps infinities and large values within range.
  const double r = std::floor(v + 0.5);
  if (std::isnan(r)) return 0;
  return static_cast<int32_t>(std::clamp(r, -2147483647.0, 2147483647.0));
}

int32_t SaturatingAdd(int32_t a, int32_t b) {
  // The sum is formed in 64 bits, so it cannot overflow before it is clamped to the same symmetric
  // range that RoundToInt32 uses.
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, -2147483647, 2147483647));
}

int32_t SaturatingTimes16(int32_t a) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} * 16, -2147483647, 2147483647));
}

}  // namespace

int32_t ComputeTypeMask(const TransformMatrix& matrix) {
  const float* m = matrix.m;
  // Any bottom row other than 0, 0, 1 reports every kind at once, which sends the matrix down the
  // general paths without looking at the other entries.
  if (m[kPerspective0] != 0 || m[kPerspective1] != 0 || m[kPerspective2] != 1) return kMaskAllTransforms;
  int32_t mask = 0;
  if (m[kTranslateX] != 0 || m[kTranslateY] != 0) mask |= kMaskTranslate;
  const int32_t sx = FloatBitsAsOrderedInt(m[kScaleX]);
  const int32_t kx = FloatBitsAsOrderedInt(m[kSkewX]);
  const int32_t ky = FloatBitsAsOrderedInt(m[kSkewY]);
  const int32_t sy = FloatBitsAsOrderedInt(m[kScaleY]);
  if (kx != 0 || ky != 0) {
    // Skew sets the scale bit as well, so a test for scale alone also catches rotations.
    // Axis-aligned rectangles stay so only if the diagonal is zero and both skews are not, as in a
    // quarter turn.
    mask |= kMaskScale | kMaskAffine;
    if (kx != 0 && ky != 0 && sx == 0 && sy == 0) mask |= kMaskRectStaysRect;
  } else {
    if (sx != kOneBits || sy != kOneBits) mask |= kMaskScale;
    // A zero scale flattens a rectangle to a line or a point, so the rectangle bit is withheld.
    if (sx != 0 && sy != 0) mask |= kMaskRectStaysRect;
  }
  return mask;
}

int32_t ComputePerspectiveTypeMask(const TransformMatrix& matrix) {
  const float* m = matrix.m;
  if (m[kPerspective0] != 0 || m[kPerspective1] != 0 || m[kPerspective2] != 1) return kMaskAllTransforms;
  // Only the question of perspective is settled here. The unknown bit stays set, so a later
  // GetTypeMask still computes the full mask.
  return kMaskUnknown | kMaskOnlyPerspectiveValid;
}

int32_t GetTypeMask(const TransformMatrix& matrix) {
  // The result is cached in the matrix even through a const reference, so the first query of an
  // unknown mask writes to it. ComputeTypeMask never returns the unknown bit, so later calls just
  // read.
  if (matrix.type_mask & kMaskUnknown) matrix.type_mask = ComputeTypeMask(matrix);
  return matrix.type_mask;
}

TransformMatrix MakeIdentityMatrix() { return TransformMatrix(); }

TransformMatrix MakeTranslateMatrix(float tx, float ty) {
  TransformMatrix matrix;
  matrix.m[kTranslateX] = tx;
  matrix.m[kTranslateY] = ty;
  matrix.type_mask = kMaskRectStaysRect | ((tx != 0 || ty != 0) ? kMaskTranslate : 0);
  return matrix;
}

TransformMatrix MakeScaleMatrixAboutPoint(float sx, float sy, float px, float py) {
  if (sx == 1 && sy == 1) return TransformMatrix();
  TransformMatrix matrix;
  // The translation keeps the given point fixed: scale 2 about x = 10 gives tx = 10 - 20 = -10,
  // and 10 maps to 20 - 10 = 10.
  const float tx = px - sx * px;
  const float ty = py - sy * py;
  matrix.m[kScaleX] = sx;
  matrix.m[kScaleY] = sy;
  matrix.m[kTranslateX] = tx;
  matrix.m[kTranslateY] = ty;
  int32_t mask = (sx != 1 || sy != 1) ? kMaskScale : 0;
  if (tx != 0 || ty != 0) mask |= kMaskTranslate;
  if (sx != 0 && sy != 0) mask |= kMaskRectStaysRect;
  matrix.type_mask = mask;
  return matrix;
}

TransformMatrix MakeSinCosMatrixAboutPoint(float sin_value, float cos_value, float px, float py) {
  const float one_minus_cos = 1 - cos_value;
  TransformMatrix matrix;
  matrix.m[kScaleX] = cos_value;
  matrix.m[kSkewX] = -sin_value;
  // These translations leave (px, py) in place. A quarter turn (sin 1, cos 0) about (10, 0) gives
  // tx = 10 and ty = -10, so (10, 0) maps to (0 + 10, 10 - 10), which is itself.
  matrix.m[kTranslateX] = sin_value * py + one_minus_cos * px;
  matrix.m[kSkewY] = sin_value;
  matrix.m[kScaleY] = cos_value;
  matrix.m[kTranslateY] = one_minus_cos * py - sin_value * px;
  // Which other bits apply depends on the values, so the full mask is left for later; the bottom
  // row is untouched, so the absence of perspective is already certain.
  matrix.type_mask = kMaskUnknown | kMaskOnlyPerspectiveValid;
  return matrix;
}

TransformMatrix MakeRotationMatrixDegrees(float degrees) {
  const float radians = degrees * static_cast<float>(M_PI / 180.0);
  float s = std::sin(radians);
  float c = std::cos(radians);
  // Floating-point sine and cosine rarely hit 0 exactly at quarter turns. Snapping tiny values
  // lets such rotations meet the exact zero tests in ComputeTypeMask and count as keeping
  // rectangles.
  if (std::fabs(s) <= kSinCosTolerance) s = 0;
  if (std::fabs(c) <= kSinCosTolerance) c = 0;
  TransformMatrix matrix;
  matrix.m[kScaleX] = c;
  matrix.m[kSkewX] = -s;
  matrix.m[kSkewY] = s;
  matrix.m[kScaleY] = c;
  matrix.type_mask = kMaskUnknown | kMaskOnlyPerspectiveValid;
  return matrix;
}

void SetScaleMatrix(TransformMatrix* matrix, float sx, float sy) {
  *matrix = TransformMatrix();
  matrix->m[kScaleX] = sx;
  matrix->m[kScaleY] = sy;
  matrix->type_mask = ComputeTypeMask(*matrix);
}

void ConcatMatrixBefore(TransformMatrix* matrix, const TransformMatrix& other) {
  // The other matrix goes on the right, so points pass through it first and through the old matrix
  // second.
  MultiplyMatrices(matrix, *matrix, other);
}

void ConcatMatrixAfter(TransformMatrix* matrix, const TransformMatrix& other) {
  // The other matrix goes on the left, so it acts on points that the old matrix has already
  // mapped.
  MultiplyMatrices(matrix, other, *matrix);
}

void PrependScaleToMatrix(TransformMatrix* matrix, float sx, float sy) {
  // Returning early leaves the entries and the cached mask exactly as they were.
  if (sx == 1 && sy == 1) return;
  TransformMatrix scale;
  SetScaleMatrix(&scale, sx, sy);
  ConcatMatrixBefore(matrix, scale);
}

void AppendScaleToMatrix(TransformMatrix* matrix, float sx, float sy) {
  if (sx == 1 && sy == 1) return;
  TransformMatrix scale;
  scale.m[kScaleX] = sx;
  scale.m[kScaleY] = sy;
  scale.type_mask = kMaskScale | ((sx != 0 && sy != 0) ? kMaskRectStaysRect : 0);
  ConcatMatrixAfter(matrix, scale);
}

void PrependRotationToMatrix(TransformMatrix* matrix, float degrees) {
  ConcatMatrixBefore(matrix, MakeRotationMatrixDegrees(degrees));
}

bool ScaleMatrixRowsByInverse(TransformMatrix* matrix, int32_t dx, int32_t dy) {
  // A zero divisor is refused before any entry changes, so the matrix is intact on failure.
  if (dx == 0 || dy == 0) return false;
  const float inverse_x = 1.0f / static_cast<float>(dx);
  const float inverse_y = 1.0f / static_cast<float>(dy);
  // Scaling the top two rows divides the mapped x by dx and y by dy, also under perspective, as
  // the bottom row stays. With dx = 4, scale 8 and translate 2 become 2 and 0.5.
  matrix->m[kScaleX] *= inverse_x;
  matrix->m[kSkewX] *= inverse_x;
  matrix->m[kTranslateX] *= inverse_x;
  matrix->m[kSkewY] *= inverse_y;
  matrix->m[kScaleY] *= inverse_y;
  matrix->m[kTranslateY] *= inverse_y;
  matrix->type_mask = kMaskUnknown;
  return true;
}

double MatrixDeterminant(const TransformMatrix& matrix) {
  // Widening to double first keeps products of large entries from overflowing and loses less when
  // nearly equal terms cancel.
  const double sx = matrix.m[kScaleX], kx = matrix.m[kSkewX], tx = matrix.m[kTranslateX];
  const double ky = matrix.m[kSkewY], sy = matrix.m[kScaleY], ty = matrix.m[kTranslateY];
  const double p0 = matrix.m[kPerspective0], p1 = matrix.m[kPerspective1], p2 = matrix.m[kPerspective2];
  return sx * (sy * p2 - ty * p1) + kx * (ty * p0 - ky * p2) + tx * (ky * p1 - sy * p0);
}

// Fills dst with the transposed cofactors times 1 / determinant; the caller must already have
// ruled out a zero determinant. Scale 2 on both axes with tx = 6 has determinant 4, so dst[0] = 2
// / 4 = 0.5 and dst[2] = -12 / 4 = -3, which takes 16 back to 5.
void ComputeInverseEntries(float dst[9], const TransformMatrix& src, double inverse_determinant,
                           bool has_perspective) {
  const float sx = src.m[kScaleX], kx = src.m[kSkewX], tx = src.m[kTranslateX];
  const float ky = src.m[kSkewY], sy = src.m[kScaleY], ty = src.m[kTranslateY];
  const float p0 = src.m[kPerspective0], p1 = src.m[kPerspective1], p2 = src.m[kPerspective2];
  const double r = inverse_determinant;
  auto scaled = [r](float cofactor) { return static_cast<float>(double{cofactor} * r); };
  if (has_perspective) {
    dst[0] = scaled(p2 * sy - p1 * ty);
    dst[1] = scaled(p1 * tx - p2 * kx);
    dst[2] = scaled(ty * kx - sy * tx);
    dst[3] = scaled(p0 * ty - p2 * ky);
    dst[4] = scaled(p2 * sx - p0 * tx);
    dst[5] = scaled(ky * tx - ty * sx);
    dst[6] = scaled(p1 * ky - p0 * sy);
    dst[7] = scaled(p0 * kx - p1 * sx);
    dst[8] = scaled(sy * sx - ky * kx);
  } else {
    dst[0] = static_cast<float>(double{sy} * r);
    dst[1] = static_cast<float>(-double{kx} * r);
    dst[2] = static_cast<float>((double{kx} * ty - double{sy} * tx) * r);
    dst[3] = static_cast<float>(-double{ky} * r);
    dst[4] = static_cast<float>(double{sx} * r);
    dst[5] = static_cast<float>((double{ky} * tx - double{sx} * ty) * r);
    // Writing the bottom row as constants keeps rounding from giving the inverse a false
    // perspective part.
    dst[6] = 0;
    dst[7] = 0;
    dst[8] = 1;
  }
}

bool InvertMatrix(const TransformMatrix& matrix, TransformMatrix* out) {
  const int32_t mask = GetTypeMask(matrix);
  if ((mask & 0x0F) == 0) {
    if (out) *out = TransformMatrix();
    return true;
  }
  // Every other matrix goes through the determinant, so one rule decides singularity.
  TransformMatrix inverse;
  const bool perspective = (mask & kMaskPerspective) != 0;
  const double determinant = MatrixDeterminant(matrix);
  // A failure here or below leaves out unwritten. A null out is allowed and turns the call into a
  // plain test of invertibility.
  if (!std::isfinite(determinant) || std::fabs(determinant) <= kSingularDeterminant) return false;
  ComputeInverseEntries(inverse.m, matrix, 1.0 / determinant, perspective);
  // Even with an accepted determinant, the scaled cofactors can exceed the float range, so the
  // entries are checked again.
  if (!AllFinite(inverse.m, 9)) return false;
  inverse.type_mask = ComputeTypeMask(inverse);
  if (out) *out = inverse;
  return true;
}

void MapPointsScaleTranslate(const TransformMatrix& matrix, Point dst[], const Point src[],
                             int32_t count) {
  if (count <= 0) return;
  const float sx = matrix.m[kScaleX], sy = matrix.m[kScaleY];
  const float tx = matrix.m[kTranslateX], ty = matrix.m[kTranslateY];
  // One point when the count is odd, then a pair when bit 1 is set, then two pairs per step:
  // each pair is one 4-lane multiply and add, with no per-point branch.
  const float scale[4] = {sx, sy, sx, sy};
  const float translate[4] = {tx, ty, tx, ty};
  auto map_pair = [&](int32_t i) {
    float v[4];
    // Both points are read before either is written, so dst and src may be the same array.
    std::memcpy(v, src + i, sizeof(v));
    for (int lane = 0; lane < 4; ++lane) v[lane] = v[lane] * scale[lane] + translate[lane];
    std::memcpy(static_cast<void*>(dst + i), v, sizeof(v));
  };
  // For 7 points, one is mapped alone (i = 1), then one pair (i = 3), and a single step of four
  // reaches 7. What remains for the loop is always a multiple of four.
  int32_t i = 0;
  if (count & 1) {
    const Point p = src[0];
    dst[0] = {p.x * sx + tx, p.y * sy + ty};
    i = 1;
  }
  if (count & 2) {
    map_pair(i);
    i += 2;
  }
  for (; i < count; i += 4) {
    map_pair(i);
    map_pair(i + 2);
  }
}

namespace {

// Two points per step as 4-lane products: (x0, x0, x1, x1) * (sx, ky, sx, ky) +
// (y0, y0, y1, y1) * (kx, sy, kx, sy) + (tx, ty, tx, ty).
void MapPointsAffine(const TransformMatrix& matrix, Point dst[], const Point src[], int32_t count) {
  const float* m = matrix.m;
  const float column_x[4] = {m[kScaleX], m[kSkewY], m[kScaleX], m[kSkewY]};
  const float column_y[4] = {m[kSkewX], m[kScaleY], m[kSkewX], m[kScaleY]};
  const float translate[4] = {m[kTranslateX], m[kTranslateY], m[kTranslateX], m[kTranslateY]};
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    float in[4];
    std::memcpy(in, src + i, sizeof(in));
    const float xs[4] = {in[0], in[0], in[2], in[2]};
    const float ys[4] = {in[1], in[1], in[3], in[3]};
    float out[4];
    for (int lane = 0; lane < 4; ++lane)
      out[lane] = column_x[lane] * xs[lane] + column_y[lane] * ys[lane] + translate[lane];
    std::memcpy(static_cast<void*>(dst + i), out, sizeof(out));
  }
  // An odd count leaves one point, mapped singly because loading a pair would read past the end of
  // src.
  if (i < count) dst[i] = MapPointAffine(matrix, src[i].x, src[i].y);
}

Point MapPointPerspective(const TransformMatrix& matrix, Point p) {
  const float* m = matrix.m;
  float z = m[kPerspective0] * p.x + m[kPerspective1] * p.y + m[kPerspective2];
  // A zero divisor stays 0 and so sends a finite point to (0, 0). Otherwise both coordinates
  // shrink with the divisor: p0 = 0.5, p2 = 1 and x = 2 give 2, halving the result.
  if (z != 0) z = 1 / z;
  return {(m[kScaleX] * p.x + m[kSkewX] * p.y + m[kTranslateX]) * z,
          (m[kSkewY] * p.x + m[kScaleY] * p.y + m[kTranslateY]) * z};
}

// Four-lane float and int vectors of the compiler's vector extension (lowered to the target's
// SIMD instructions, or to scalar code where there are none).
typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

// Two points per step as in MapPointsAffine, with both divisions in one 4-lane divide; a point
// whose divisor is 0 maps to (0, 0), as MapPointPerspective does.
void MapPointsPerspective(const TransformMatrix& matrix, Point dst[], const Point src[],
                          int32_t count) {
  const float* m = matrix.m;
  const Float4 column_x = {m[kScaleX], m[kSkewY], m[kScaleX], m[kSkewY]};
  const Float4 column_y = {m[kSkewX], m[kScaleY], m[kSkewX], m[kScaleY]};
  const Float4 translate = {m[kTranslateX], m[kTranslateY], m[kTranslateX], m[kTranslateY]};
  const float p0 = m[kPerspective0], p1 = m[kPerspective1], p2 = m[kPerspective2];
  int32_t i = 0;
  for (; i + 2 <= count; i += 2) {
    Float4 in;
    std::memcpy(&in, src + i, sizeof(in));
    const Float4 xs = __builtin_shufflevector(in, in, 0, 0, 2, 2);
    const Float4 ys = __builtin_shufflevector(in, in, 1, 1, 3, 3);
    const Float4 w = p0 * xs + p1 * ys + p2;
    const Float4 inverse = 1.0f / w;
    // The division has already produced infinity in lanes where w is 0. The comparison yields
    // all-one or all-zero bits per lane, so the AND clears just those lanes without a branch.
    const Float4 z = reinterpret_cast<Float4>(reinterpret_cast<Int4>(inverse) & (w != 0));
    const Float4 out = (column_x * xs + column_y * ys + translate) * z;
    std::memcpy(static_cast<void*>(dst + i), &out, sizeof(out));
  }
  if (i < count) dst[i] = MapPointPerspective(matrix, src[i]);
}

}  // namespace

Point MapPointAffine(const TransformMatrix& matrix, float x, float y) {
  // The bottom row and the mask are ignored, so the result is right only for matrices without
  // perspective.
  const float* m = matrix.m;
  return {m[kScaleX] * x + m[kSkewX] * y + m[kTranslateX],
          m[kSkewY] * x + m[kScaleY] * y + m[kTranslateY]};
}

Point MapPointScale(const TransformMatrix& matrix, float x, float y) {
  // Translation and skew are left out, so callers need to know that the matrix has neither.
  return {x * matrix.m[kScaleX], y * matrix.m[kScaleY]};
}

Point MapPointTranslate(const TransformMatrix& matrix, float x, float y) {
  return {x + matrix.m[kTranslateX], y + matrix.m[kTranslateY]};
}

void MapPointsThroughMatrix(const TransformMatrix& matrix, Point dst[], const Point src[],
                            int32_t count) {
  if (count <= 0) return;
  // The range tests below rely on the bit order: translate and scale lie under affine, and affine
  // under perspective. Each branch therefore takes over once the highest bit present rules out the
  // simpler ones.
  const int32_t mask = GetTypeMask(matrix) & 0x0F;
  const float* m = matrix.m;
  if (mask == 0) {
    // memmove allows the two arrays to overlap partly.
    if (dst != src) std::memmove(dst, src, sizeof(Point) * static_cast<size_t>(count));
  } else if (mask == kMaskTranslate) {
    const float tx = m[kTranslateX], ty = m[kTranslateY];
    for (int32_t i = 0; i < count; ++i) dst[i] = {src[i].x + tx, src[i].y + ty};
  } else if (mask < kMaskAffine) {
    MapPointsScaleTranslate(matrix, dst, src, count);
  } else if (mask < kMaskPerspective) {
    MapPointsAffine(matrix, dst, src, count);
  } else {
    MapPointsPerspective(matrix, dst, src, count);
  }
}

Point MapPointThroughMatrix(const TransformMatrix& matrix, Point point) {
  Point out;
  MapPointsThroughMatrix(matrix, &out, &point, 1);
  return out;
}

void MapThreeComponentPoints(const TransformMatrix& matrix, void* dst, int32_t dst_stride,
                             const void* src, int32_t src_stride, int32_t count) {
  if (count < 1) return;
  const int32_t mask = GetTypeMask(matrix);
  auto* d = static_cast<uint8_t*>(dst);
  auto* s = static_cast<const uint8_t*>(src);
  if (mask & 0x0F) {
    const float* m = matrix.m;
    for (int32_t i = 0; i < count; ++i, d += dst_stride, s += src_stride) {
      float in[3];
      std::memcpy(in, s, sizeof(in));
      // The three components are transformed as they stand, with no division by the third, so
      // perspective results stay homogeneous. Strides count bytes, and bytes between points in dst
      // are not touched.
      const float out[3] = {m[0] * in[0] + m[1] * in[1] + m[2] * in[2],
                            m[3] * in[0] + m[4] * in[1] + m[5] * in[2],
                            m[6] * in[0] + m[7] * in[1] + m[8] * in[2]};
      std::memcpy(d, out, sizeof(out));
    }
  } else if (dst != src) {
    if (dst_stride == 12 && src_stride == 12) {
      std::memmove(dst, src, 12 * static_cast<size_t>(count));
    } else {
      for (int32_t i = 0; i < count; ++i, d += dst_stride, s += src_stride) std::memmove(d, s, 12);
    }
  }
}

void MapPackedThreeComponentPoints(const TransformMatrix& matrix, float dst[], const float src[],
                                   int32_t count) {
  MapThreeComponentPoints(matrix, dst, 12, src, 12, count);
}

Rect MapRectThroughMatrix(const TransformMatrix& matrix, const Rect& rect) {
  Point corners[4] = {{rect.left, rect.top}, {rect.right, rect.top},
                      {rect.right, rect.bottom}, {rect.left, rect.bottom}};
  // Maps in place, which each path of MapPointsThroughMatrix allows because it reads points before
  // overwriting them.
  MapPointsThroughMatrix(matrix, corners, corners, 4);
  // Any corner can become the extreme one after a rotation or flip, so the bounds grow from the
  // first over all four. Scaling x by -1 turns 0..10 into -10..0, still with left below right.
  Rect bounds{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const Point& p : corners) {
    bounds.left = std::min(bounds.left, p.x);
    bounds.top = std::min(bounds.top, p.y);
    bounds.right = std::max(bounds.right, p.x);
    bounds.bottom = std::max(bounds.bottom, p.y);
  }
  return bounds;
}

float VectorLength(float x, float y) {
  const float squared = x * x + y * y;
  // Squares overflow float for lengths above about 1.8e19. For (3e20, 4e20) the double path still
  // returns 5e20.
  if (std::isfinite(squared)) return std::sqrt(squared);
  return static_cast<float>(std::sqrt(double{x} * x + double{y} * y));
}

namespace {

// The squared singular values of the 2x2 part, smaller first; false when not finite.
bool SquaredScaleFactors(const TransformMatrix& matrix, float out[2]) {
  const float sx = matrix.m[kScaleX], kx = matrix.m[kSkewX];
  const float ky = matrix.m[kSkewY], sy = matrix.m[kScaleY];
  // These are the entries of the matrix times its transpose: a and c are squared column lengths, b
  // their dot product, and the wanted values its eigenvalues. With unit scales and kx = 1, a = 1,
  // c = 2 and b = 1 give 1.5 -/+ 1.118, so 0.382 and 2.618. When b is nearly 0 the columns are
  // perpendicular and a and c are the answer.
  const float a = sx * sx + ky * ky;
  const float c = kx * kx + sy * sy;
  const float b = sx * kx + ky * sy;
  if (b * b <= kNearlyZeroSquared) {
    out[0] = std::min(a, c);
    out[1] = std::max(a, c);
  } else {
    const float a_minus_c = a - c;
    const float root = std::sqrt(a_minus_c * a_minus_c + 4 * b * b) / 2;
    const float half_sum = (a + c) / 2;
    out[0] = half_sum - root;
    out[1] = half_sum + root;
  }
  return IsFinite(out[0]) && IsFinite(out[1]);
}

}  // namespace

float MinScaleFactor(const TransformMatrix& matrix) {
  const int32_t mask = GetTypeMask(matrix);
  // A perspective matrix scales differently from point to point, so no single factor exists and -1
  // reports that, as it does for values that are not finite.
  if (mask & kMaskPerspective) return -1;
  if ((mask & 0x0F) == 0) return 1;
  if (!(mask & kMaskAffine))
    return std::min(std::fabs(matrix.m[kScaleX]), std::fabs(matrix.m[kScaleY]));
  float squared[2];
  if (!SquaredScaleFactors(matrix, squared)) return -1;
  // Rounding can push the smaller value slightly below 0 when the matrix is nearly singular; the
  // clamp keeps the root from becoming NaN.
  return std::sqrt(std::max(0.0f, squared[0]));
}

bool MinMaxScaleFactors(const TransformMatrix& matrix, float out[2]) {
  const int32_t mask = GetTypeMask(matrix);
  if (mask & kMaskPerspective) return false;
  if ((mask & 0x0F) == 0) {
    out[0] = out[1] = 1;
    return true;
  }
  if (!(mask & kMaskAffine)) {
    const float x = std::fabs(matrix.m[kScaleX]);
    const float y = std::fabs(matrix.m[kScaleY]);
    out[0] = std::min(x, y);
    out[1] = std::max(x, y);
    return true;
  }
  // The squared values are written straight into out, so after this failure its contents must not
  // be used.
  if (!SquaredScaleFactors(matrix, out)) return false;
  out[0] = std::sqrt(std::max(0.0f, out[0]));
  out[1] = std::sqrt(std::max(0.0f, out[1]));
  return true;
}

bool SplitScale(const TransformMatrix& matrix, float* scale_out, TransformMatrix* remaining) {
  // Only the perspective bit matters here, so the cheaper check runs, and only if neither the full
  // mask nor an earlier perspective check is available.
  if ((matrix.type_mask & (kMaskUnknown | kMaskOnlyPerspectiveValid)) == kMaskUnknown)
    matrix.type_mask = ComputePerspectiveTypeMask(matrix);
  if (matrix.type_mask & kMaskPerspective) return false;
  // The factors are the lengths of the two columns, so they are positive and a flip stays in the
  // remaining matrix. A quarter turn with ky = 3 and kx = -2 gives 3 and 2.
  const float first = VectorLength(matrix.m[kScaleX], matrix.m[kSkewY]);
  const float second = VectorLength(matrix.m[kSkewX], matrix.m[kScaleY]);
  if (!IsFinite(first) || std::fabs(first) <= kNearlyZero || std::fabs(second) <= kNearlyZero ||
      !IsFinite(second))
    return false;
  if (scale_out) {
    scale_out[0] = first;
    scale_out[1] = second;
  }
  if (remaining) {
    *remaining = matrix;
    // Prepending the inverse scale divides each column by its length, so the original equals the
    // remaining matrix with the scale applied first.
    PrependScaleToMatrix(remaining, 1 / first, 1 / second);
  }
  return true;
}

bool KeepsAxesPerpendicular(const TransformMatrix& matrix, float tolerance) {
  const int32_t mask = GetTypeMask(matrix);
  if (!(mask & (kMaskScale | kMaskAffine | kMaskPerspective))) return true;
  if (mask & kMaskPerspective) return false;
  const float sx = matrix.m[kScaleX], kx = matrix.m[kSkewX];
  const float ky = matrix.m[kSkewY], sy = matrix.m[kScaleY];
  // A determinant near 0 means that an axis collapses or both fall on one line, so there is no
  // right angle left to keep.
  if (std::fabs(sx * sy - kx * ky) <= kNearlyZeroSquared) return false;
  // The dot product of the columns is 0 when the mapped axes are perpendicular, as for any
  // rotation with uniform scale. The tolerance is squared before the comparison.
  return std::fabs(sx * kx + ky * sy) <= tolerance * tolerance;
}

float StrokeResolutionScale(const TransformMatrix& matrix) {
  const float a = VectorLength(matrix.m[kScaleX], matrix.m[kSkewY]);
  const float b = VectorLength(matrix.m[kSkewX], matrix.m[kScaleY]);
  if (IsFinite(a) && IsFinite(b)) {
    const float larger = std::max(a, b);
    // Lengths that are zero or not finite fall through to 1, so the result is always a positive
    // finite number that can be divided by.
    if (larger > 0) return larger;
  }
  return 1;
}

bool IsPixelAlignedTransform(const TransformMatrix& matrix, IntSize size,
                             const SamplingChoice& sampling, bool anti_aliased) {
  // A cubic filter with non-zero b mixes in neighbouring pixels even at exact pixel centres, so it
  // changes the image at any alignment.
  if (sampling.use_cubic && sampling.cubic_b != 0) return false;
  const int32_t mask = GetTypeMask(matrix);
  if (mask & (kMaskAffine | kMaskPerspective)) return false;
  // Without anti-aliasing a pure translation passes whatever its fraction.
  if (!anti_aliased && !(mask & kMaskScale)) return true;
  if (matrix.m[kScaleX] < 0 || matrix.m[kScaleY] < 0) return false;

  const Rect mapped = MapRectThroughMatrix(
      matrix, Rect::FromSize(static_cast<float>(size.width), static_cast<float>(size.height)));
  const int32_t ix = RoundToInt32(matrix.m[kTranslateX]);
  const int32_t iy = RoundToInt32(matrix.m[kTranslateY]);
  // The expected rectangle is the unscaled size at the rounded translation, so a scale passes only
  // if it moves no edge to another pixel. At width 10 without anti-aliasing, scale 1.04 gives 10.4
  // and passes, while 1.06 gives 10.6, rounds to 11 and fails.
  int32_t expected[4] = {ix, iy, SaturatingAdd(ix, size.width), SaturatingAdd(iy, size.height)};
  double actual[4] = {mapped.left, mapped.top, mapped.right, mapped.bottom};
  if (anti_aliased) {
    // Anti-aliased edges are compared in sixteenths of a pixel. A translation of 3.02 gives 48.32,
    // which rounds to 3 * 16 = 48 and passes; 3.05 gives 48.8, rounds to 49 and fails.
    for (int32_t& v : expected) v = SaturatingTimes16(v);
    for (double& v : actual) v = static_cast<float>(v * 16);
  }
  for (int i = 0; i < 4; ++i) {
    if (RoundToInt32(actual[i]) != expected[i]) return false;
  }
  return true;
}

TransformMatrix* GetMatrixRecordGlobal() {
  // One record serves the whole process: it is built as an identity on the first call, and a
  // change through the returned pointer is seen by every later caller.
  static TransformMatrix record;
  return &record;
}

}  // namespace graphics
