// Matrix44: the full 4x4 transform, sixteen floats stored column by column (entries 0-3 are the
// first column, 12-15 the translation column). A point (x, y, z, w) maps to M x (x, y, z, w).
#ifndef BRONTILE_GRAPHICS_CORE_MATRIX44_H_
#define BRONTILE_GRAPHICS_CORE_MATRIX44_H_

#include "graphics/core/geometry.h"
#include "graphics/core/transform_matrix.h"

namespace graphics {

struct Matrix44 {
  float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  float At(int row, int column) const { return m[column * 4 + row]; }
  friend bool operator==(const Matrix44&, const Matrix44&) = default;
};

// Widens a 3x3 transform: its third row and column become the fourth, z passes through.
Matrix44 MakeMatrix44FromTransform(const TransformMatrix& matrix);

// Translation applied after the matrix.
void PostTranslateMatrix44(Matrix44* matrix, float x, float y, float z);
// Scale applied before the matrix.
void PreScaleMatrix44(Matrix44* matrix, float sx, float sy);
// Maps `source` onto `destination`; identity for an empty source, all zero but entry 15 for an
// empty destination.
Matrix44 MakeRectToRectMatrix44(const Rect& source, const Rect& destination);
// False (and `out` unchanged) when the matrix is singular or its inverse is not finite.
bool InvertMatrix44(const Matrix44& matrix, Matrix44* out);
// The determinant; with `out`, also the inverse. Returns 0 when an inverse entry is not finite
// (the entries are written nonetheless). Computed in double precision.
float Invert4x4Entries(const float entries[16], float out[16]);
// Maps a column vector.
void MapMatrix44(const Matrix44& matrix, const float in[4], float out[4]);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_MATRIX44_H_
