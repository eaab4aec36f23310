// TransformMatrix: the 3x3 single-precision matrix that maps points, rects, paths and images,
// with a lazily computed type mask that lets each operation pick the cheapest routine.
//
// Entries are row-major: scale x, skew x, translate x; skew y, scale y, translate y; perspective
// 0, 1, 2. Readers test kMaskUnknown first and, when it is set, compute the mask and store it
// back, so even reading operations may write the mask.
#ifndef BRONTILE_GRAPHICS_CORE_TRANSFORM_MATRIX_H_
#define BRONTILE_GRAPHICS_CORE_TRANSFORM_MATRIX_H_

#include <cstdint>

#include "graphics/core/geometry.h"
#include "graphics/core/sampling_choice.h"

namespace graphics {

enum MatrixTypeMask : int32_t {
  kMaskIdentity = 0,
  kMaskTranslate = 0x01,
  kMaskScale = 0x02,
  kMaskAffine = 0x04,
  kMaskPerspective = 0x08,
  kMaskRectStaysRect = 0x10,
  kMaskOnlyPerspectiveValid = 0x40,
  kMaskUnknown = 0x80,
};
// The four low bits: the answer for any matrix with perspective.
inline constexpr int32_t kMaskAllTransforms = 0x0F;

enum MatrixEntry : int {
  kScaleX = 0,
  kSkewX = 1,
  kTranslateX = 2,
  kSkewY = 3,
  kScaleY = 4,
  kTranslateY = 5,
  kPerspective0 = 6,
  kPerspective1 = 7,
  kPerspective2 = 8,
};

// Tolerance below which a scale or length counts as zero, and its square for squared lengths.
inline constexpr float kNearlyZero = 1.0f / 4096;
inline constexpr float kNearlyZeroSquared = kNearlyZero * kNearlyZero;
// Sine and cosine of magnitude at most this are taken as exactly 0.
inline constexpr float kSinCosTolerance = 1.0f / 65536;
// A matrix whose determinant is at most this in magnitude counts as singular (kNearlyZero^3).
inline constexpr double kSingularDeterminant = 1.0 / (4096.0 * 4096.0 * 4096.0);

struct TransformMatrix {
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  mutable int32_t type_mask = kMaskRectStaysRect;

  // Any nine entries; the mask is computed on first use.
  static TransformMatrix FromEntries(float sx, float kx, float tx, float ky, float sy, float ty,
                                 float p0, float p1, float p2) {
    return {{sx, kx, tx, ky, sy, ty, p0, p1, p2}, kMaskUnknown};
  }
  float operator[](int i) const { return m[i]; }
  // Changes one entry; the mask becomes unknown.
  void Set(int i, float value) {
    m[i] = value;
    type_mask = kMaskUnknown;
  }
};

// The mask from the entries (the rules are fixed: -0 equals 0, NaN counts as non-zero).
int32_t ComputeTypeMask(const TransformMatrix& matrix);
// Settles the perspective bit only: kMaskAllTransforms with perspective, else 0xC0.
int32_t ComputePerspectiveTypeMask(const TransformMatrix& matrix);
// The mask, computed and stored first when unknown.
int32_t GetTypeMask(const TransformMatrix& matrix);
inline bool HasPerspective(const TransformMatrix& matrix) {
  return (GetTypeMask(matrix) & kMaskPerspective) != 0;
}
inline bool IsIdentity(const TransformMatrix& matrix) { return (GetTypeMask(matrix) & 0x0F) == 0; }

TransformMatrix MakeIdentityMatrix();
TransformMatrix MakeTranslateMatrix(float tx, float ty);
TransformMatrix MakeScaleMatrixAboutPoint(float sx, float sy, float px, float py);
TransformMatrix MakeSinCosMatrixAboutPoint(float sin_value, float cos_value, float px, float py);
TransformMatrix MakeRotationMatrixDegrees(float degrees);
// matrix = scale(sx, sy)
void SetScaleMatrix(TransformMatrix* matrix, float sx, float sy);
// matrix = matrix x other: `other` acts on points first.
void ConcatMatrixBefore(TransformMatrix* matrix, const TransformMatrix& other);
// matrix = other x matrix: `other` acts on points after the matrix.
void ConcatMatrixAfter(TransformMatrix* matrix, const TransformMatrix& other);
// matrix = matrix x scale(sx, sy)
void PrependScaleToMatrix(TransformMatrix* matrix, float sx, float sy);
// matrix = scale(sx, sy) x matrix
void AppendScaleToMatrix(TransformMatrix* matrix, float sx, float sy);
void PrependRotationToMatrix(TransformMatrix* matrix, float degrees);
// Divides the first row by dx and the second by dy; false (matrix unchanged) when either is 0.
bool ScaleMatrixRowsByInverse(TransformMatrix* matrix, int32_t dx, int32_t dy);

// The determinant of the nine entries, computed in double precision.
double MatrixDeterminant(const TransformMatrix& matrix);
// Writes the inverse's entries from the reciprocal of the determinant. `dst` must not overlap.
void ComputeInverseEntries(float dst[9], const TransformMatrix& src, double inverse_determinant,
                           bool has_perspective);
// False when the matrix is singular (its determinant nearly zero) or its inverse is not finite;
// `out` is written only on success and may be null to test invertibility.
bool InvertMatrix(const TransformMatrix& matrix, TransformMatrix* out);

void MapPointsScaleTranslate(const TransformMatrix& matrix, Point dst[], const Point src[],
                             int32_t count);
Point MapPointAffine(const TransformMatrix& matrix, float x, float y);
Point MapPointScale(const TransformMatrix& matrix, float x, float y);
Point MapPointTranslate(const TransformMatrix& matrix, float x, float y);
// Maps `count` points (src and dst may be the same array) with the cheapest routine for the mask.
void MapPointsThroughMatrix(const TransformMatrix& matrix, Point dst[], const Point src[],
                            int32_t count);
Point MapPointThroughMatrix(const TransformMatrix& matrix, Point point);
// Points of three floats (x, y, z) at the given byte strides.
void MapThreeComponentPoints(const TransformMatrix& matrix, void* dst, int32_t dst_stride,
                             const void* src, int32_t src_stride, int32_t count);
void MapPackedThreeComponentPoints(const TransformMatrix& matrix, float dst[], const float src[],
                                   int32_t count);
// The bounds of the mapped corners of `rect`.
Rect MapRectThroughMatrix(const TransformMatrix& matrix, const Rect& rect);

float VectorLength(float x, float y);
// -1 with perspective.
float MinScaleFactor(const TransformMatrix& matrix);
bool MinMaxScaleFactors(const TransformMatrix& matrix, float out[2]);
// Splits into scale x remaining matrix; false with perspective or a degenerate scale.
bool SplitScale(const TransformMatrix& matrix, float* scale_out /* [2] or null */,
                TransformMatrix* remaining);
bool KeepsAxesPerpendicular(const TransformMatrix& matrix, float tolerance);
float StrokeResolutionScale(const TransformMatrix& matrix);
// Whether an image of `size` drawn through the matrix covers exactly whole device pixels.
bool IsPixelAlignedTransform(const TransformMatrix& matrix, IntSize size,
                             const SamplingChoice& sampling, bool anti_aliased);
// A process-wide writable record the size of a matrix, initially the identity.
TransformMatrix* GetMatrixRecordGlobal();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_TRANSFORM_MATRIX_H_
