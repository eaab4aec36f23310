/*
 * Splits a transform between filtering and drawing, then carries rectangles, vectors and matrices
 * through the resulting pieces. DecomposeLayerMapping fills a LayerMapping whose device_to_layer
 * inverts its layer_to_device, and ConcatLayerMatrix changes all three matrices together so that
 * they stay consistent. The integer rectangle functions work in doubles for plain scale and
 * translation and go through MapRectThroughMatrix for skew or perspective. Edges are nudged inward
 * before being rounded outward, so float noise does not add a row or column of pixels.
 */
#include "graphics/effects/layer_mapping.h"

#include <cmath>
#include <limits>

#include "graphics/core/numeric_helpers.h"

namespace graphics {
namespace {

// Tolerance of the scale-and-translate rectangle mappings, applied inward.
constexpr double kMapTolerance = 1e-4;


bool HasSkewOrPerspective(const TransformMatrix& m) {
  return (GetTypeMask(m) & (kMaskAffine | kMaskPerspective)) != 0;
}

// Extents are taken in 64 bits because right minus left can exceed int32: edges at -2000000000 and
// 2000000000 each fit, but lie 4000000000 apart.
bool FitsIn32(const IntRect& r) {
  return r.width64() <= std::numeric_limits<int32_t>::max() && r.height64() <= std::numeric_limits<int32_t>::max();
}

// Splits `t` at `p` into remainder x scale, the scale being the lengths of the transform's
// derivatives at the point. False when they vanish or are not finite.
bool DecomposeScaleAt(const TransformMatrix& t, Point p, TransformMatrix* scale, TransformMatrix* remainder) {
  const double x = p.x, y = p.y;
  const double X = t[0] * x + t[1] * y + t[2], Y = t[3] * x + t[4] * y + t[5];
  const double W = t[6] * x + t[7] * y + t[8];
  // Written as a negated comparison so that a NaN W is rejected along with zero.
  if (!(std::fabs(W) > 0)) return false;
  const double w2 = W * W;
  // Quotient rule on X/W and Y/W. With a bottom row of 0, 0, 1 these are just the matrix's linear
  // entries and the point has no influence.
  const double dxx = (t[0] * W - X * t[6]) / w2, dyx = (t[3] * W - Y * t[6]) / w2;
  const double dxy = (t[1] * W - X * t[7]) / w2, dyy = (t[4] * W - Y * t[7]) / w2;
  // A quarter turn scaled by 2 has derivative columns (0, 2) and (-2, 0), so both scales are 2 and
  // the remainder is the plain turn.
  const double sx = std::sqrt(dxx * dxx + dyx * dyx), sy = std::sqrt(dxy * dxy + dyy * dyy);
  if (!(sx > kNearlyZero && sy > kNearlyZero) || !std::isfinite(sx) || !std::isfinite(sy)) return false;
  SetScaleMatrix(scale, float(sx), float(sy));
  *remainder = t;
  PrependScaleToMatrix(remainder, float(1 / sx), float(1 / sy));
  return true;
}

}  // namespace

bool DecomposeLayerMapping(LayerMapping* out, const TransformMatrix& transform, const PaintImageFilter* graph,
                           Point point) {
  const int32_t capability = GetGraphTransformCapability(graph);
  TransformMatrix scale, remainder;
  // The split runs inside this condition, and the next branch relies on it having filled scale and
  // remainder. A failed split lands here too, leaving the whole transform to drawing.
  if (capability == 0 ||
      (capability == 1 && HasSkewOrPerspective(transform) && !DecomposeScaleAt(transform, point, &scale, &remainder))) {
    out->layer_to_device = transform;
    out->param_to_layer = MakeIdentityMatrix();
  } else if (capability == 1 && HasSkewOrPerspective(transform)) {
    out->param_to_layer = scale;
    out->layer_to_device = remainder;
  } else {
    out->param_to_layer = transform;
    out->layer_to_device = MakeIdentityMatrix();
  }
  if (IsIdentity(out->layer_to_device)) {
    out->device_to_layer = MakeIdentityMatrix();
    return true;
  }
  // On failure the two forward matrices are already written, so the return value must be checked
  // before using the mapping.
  return InvertMatrix(out->layer_to_device, &out->device_to_layer);
}

bool ConcatLayerMatrix(LayerMapping* mapping, const TransformMatrix& matrix) {
  TransformMatrix inverse;
  // Inverting before any change leaves the mapping untouched on failure.
  if (!InvertMatrix(matrix, &inverse)) return false;
  ConcatMatrixAfter(&mapping->param_to_layer, matrix);
  ConcatMatrixAfter(&mapping->device_to_layer, matrix);
  ConcatMatrixBefore(&mapping->layer_to_device, inverse);
  return true;
}

IntRect RoundOutWithTolerance(const Rect& r) {
  const float t = kLayerRoundingTolerance;
  // An edge pair of 2.9995 and 7.0004 gives 3 and 7, where plain floor and ceil would give 2 and
  // 8.
  return {SaturateToInt32(std::floor(double(r.left + t))), SaturateToInt32(std::floor(double(r.top + t))),
          SaturateToInt32(std::ceil(double(r.right - t))), SaturateToInt32(std::ceil(double(r.bottom - t)))};
}

IntSize RoundUpVector(float x, float y) {
  return {SaturateToInt32(std::ceil(double(x - kLayerRoundingTolerance))),
          SaturateToInt32(std::ceil(double(y - kLayerRoundingTolerance)))};
}

Rect MapFloatRect(const TransformMatrix& matrix, const Rect& rect) {
  if (rect.IsEmpty()) return Rect{};
  return MapRectThroughMatrix(matrix, rect);
}

IntRect MapIntRect(const TransformMatrix& matrix, const IntRect& rect) {
  // An extent beyond int32 is treated like an empty rectangle.
  if (rect.IsEmpty() || !FitsIn32(rect)) return IntRect{};
  if (HasSkewOrPerspective(matrix))
    return RoundOutWithTolerance(MapRectThroughMatrix(
        matrix, {float(rect.left), float(rect.top), float(rect.right), float(rect.bottom)}));
  const double sx = matrix[kScaleX], sy = matrix[kScaleY], tx = matrix[kTranslateX], ty = matrix[kTranslateY];
  // Doubles hold every int32 edge exactly, which floats do not above 2^24.
  const double x0 = rect.left * sx + tx, x1 = rect.right * sx + tx;
  const double y0 = rect.top * sy + ty, y1 = rect.bottom * sy + ty;
  // A negative scale swaps the edges, hence min and max: 2 and 5 under a scale of -1 become -2 and
  // -5, giving -5 to -2.
  return {SaturateToInt32(std::floor(std::min(x0, x1) + kMapTolerance)),
          SaturateToInt32(std::floor(std::min(y0, y1) + kMapTolerance)),
          SaturateToInt32(std::ceil(std::max(x0, x1) - kMapTolerance)),
          SaturateToInt32(std::ceil(std::max(y0, y1) - kMapTolerance))};
}

bool InverseMapIntRect(const TransformMatrix& matrix, const IntRect& rect, IntRect* out) {
  // Tested before the matrix, so an empty rectangle succeeds even when the matrix has no inverse.
  if (rect.IsEmpty()) {
    *out = IntRect{};
    return true;
  }
  if (HasSkewOrPerspective(matrix)) {
    TransformMatrix inverse;
    if (!InvertMatrix(matrix, &inverse)) return false;
    *out = RoundOutWithTolerance(MapRectThroughMatrix(
        inverse, {float(rect.left), float(rect.top), float(rect.right), float(rect.bottom)}));
    return true;
  }
  const double sx = matrix[kScaleX], sy = matrix[kScaleY], tx = matrix[kTranslateX], ty = matrix[kTranslateY];
  if (sx == 0 || sy == 0) return false;
  // Solves the forward mapping for each edge: 0 to 10 under a scale of 3 gives 0 to 3.33, rounded
  // out to 0 to 4.
  const double x0 = (rect.left - tx) / sx, x1 = (rect.right - tx) / sx;
  const double y0 = (rect.top - ty) / sy, y1 = (rect.bottom - ty) / sy;
  *out = {SaturateToInt32(std::floor(std::min(x0, x1) + kMapTolerance)),
          SaturateToInt32(std::floor(std::min(y0, y1) + kMapTolerance)),
          SaturateToInt32(std::ceil(std::max(x0, x1) - kMapTolerance)),
          SaturateToInt32(std::ceil(std::max(y0, y1) - kMapTolerance))};
  return true;
}

Point MapVector(const TransformMatrix& matrix, Point v) {
  // Vectors ignore the translation.
  auto map = [&](float x, float y) {
    TransformMatrix linear = matrix;
    linear.Set(kTranslateX, 0);
    linear.Set(kTranslateY, 0);
    const Point origin = MapPointThroughMatrix(linear, {0, 0});
    const Point p = MapPointThroughMatrix(linear, {x, y});
    return Point{p.x - origin.x, p.y - origin.y};
  };
  // Each axis leg is mapped alone and measured, so sizes stay with their own axis: (3, 4) under a
  // quarter turn stays (3, 4) instead of becoming (4, 3).
  if (HasSkewOrPerspective(matrix)) {
    const Point a = map(v.x, 0), b = map(0, v.y);
    return {VectorLength(a.x, a.y), VectorLength(b.x, b.y)};
  }
  const Point p = map(v.x, v.y);
  return {std::fabs(p.x), std::fabs(p.y)};
}

// Re-expresses a parameter-space matrix in layer space: with P a scale of 2, a translation by 5
// becomes one by 10.
TransformMatrix MapParameterMatrix(const TransformMatrix& p, const TransformMatrix& m) {
  TransformMatrix inverse;
  if (!InvertMatrix(p, &inverse)) return m;
  TransformMatrix out = p;
  ConcatMatrixBefore(&out, m);
  ConcatMatrixBefore(&out, inverse);
  return out;
}

bool IsIntegerTranslation(const TransformMatrix& m, int32_t out[2]) {
  const float r = kLayerRoundingTolerance;
  auto near = [r](float a, float b) { return std::fabs(a - b) <= r; };
  if (!near(m[kScaleX], 1) || !near(m[kSkewX], 0) || !near(m[kSkewY], 0) || !near(m[kScaleY], 1) ||
      !near(m[kPerspective0], 0) || !near(m[kPerspective1], 0) || !near(m[kPerspective2], 1))
    return false;
  // Rounds to the nearest whole number, then requires closeness: 4.9995 passes as 5, while 4.99
  // fails. `out` is written only on success and may be null.
  const float tx = std::floor(m[kTranslateX] + 0.5f), ty = std::floor(m[kTranslateY] + 0.5f);
  if (!near(m[kTranslateX], tx) || !near(m[kTranslateY], ty)) return false;
  if (out) {
    out[0] = SaturateToInt32(tx);
    out[1] = SaturateToInt32(ty);
  }
  return true;
}

}  // namespace graphics
