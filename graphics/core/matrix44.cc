/*
 * Builds, adjusts, inverts and applies 4x4 matrices stored column by column, so an entry's index
 * is 4 * column + row throughout. The two Make functions return a new matrix, while the translate
 * and scale helpers edit one in place. InvertMatrix44 rests on Invert4x4Entries, whose zero return
 * covers both a singular matrix and an inverse that is not finite. No state is kept between calls.
 */
#include "graphics/core/matrix44.h"

#include <cstring>

namespace graphics {

Matrix44 MakeMatrix44FromTransform(const TransformMatrix& t) {
  Matrix44 r;
  const float* m = t.m;
  // Columns: x, y, z, w; the 3x3's third row/column become the fourth.
  const float values[16] = {m[kScaleX], m[kSkewY], 0, m[kPerspective0],
                            m[kSkewX],  m[kScaleY], 0, m[kPerspective1],
                            0,           0,           1, 0,
                            m[kTranslateX], m[kTranslateY], 0, m[kPerspective2]};
  std::memcpy(r.m, values, sizeof(values));
  return r;
}

// Adds w times the offset to each column, which equals multiplying by a translation matrix on the
// left. Reading w from row 3 keeps perspective matrices right; in an affine matrix only the last
// column has a nonzero w and changes.
void PostTranslateMatrix44(Matrix44* matrix, float x, float y, float z) {
  for (int c = 0; c < 4; ++c) {
    float* column = matrix->m + 4 * c;
    const float w = column[3];
    column[0] += w * x;
    column[1] += w * y;
    column[2] += w * z;
  }
}

void PreScaleMatrix44(Matrix44* matrix, float sx, float sy) {
  for (int r = 0; r < 4; ++r) {
    matrix->m[r] *= sx;
    matrix->m[4 + r] *= sy;
  }
}

Matrix44 MakeRectToRectMatrix44(const Rect& source, const Rect& destination) {
  Matrix44 r;
  if (source.IsEmpty()) return r;
  if (destination.IsEmpty()) {
    std::memset(r.m, 0, sizeof(r.m));
    r.m[15] = 1;
    return r;
  }
  const float sx = destination.width() / source.width();
  const float sy = destination.height() / source.height();
  std::memset(r.m, 0, sizeof(r.m));
  r.m[0] = sx;
  r.m[5] = sy;
  r.m[10] = 1;
  // The offset cancels the scaled source origin. For a source spanning 10 to 30 and a destination
  // spanning 100 to 140, sx is 2 and this entry is 100 - 20 = 80, so 10 maps to 100 and 30 to 140.
  r.m[12] = destination.left - source.left * sx;
  r.m[13] = destination.top - source.top * sy;
  r.m[15] = 1;
  return r;
}

float Invert4x4Entries(const float e[16], float out[16]) {
  // aCR: column C, row R (entry 4C + R).
  const double a00 = e[0], a01 = e[1], a02 = e[2], a03 = e[3];
  const double a10 = e[4], a11 = e[5], a12 = e[6], a13 = e[7];
  const double a20 = e[8], a21 = e[9], a22 = e[10], a23 = e[11];
  const double a30 = e[12], a31 = e[13], a32 = e[14], a33 = e[15];

  // The 2x2 minors: b00 to b05 come from columns 0 and 1, b06 to b11 from columns 2 and 3. The
  // determinant and the inverse are both built from them.
  double b00 = a00 * a11 - a01 * a10;
  double b01 = a00 * a12 - a02 * a10;
  double b02 = a00 * a13 - a03 * a10;
  double b03 = a01 * a12 - a02 * a11;
  double b04 = a01 * a13 - a03 * a11;
  double b05 = a02 * a13 - a03 * a12;
  double b06 = a20 * a31 - a21 * a30;
  double b07 = a20 * a32 - a22 * a30;
  double b08 = a20 * a33 - a23 * a30;
  double b09 = a21 * a32 - a22 * a31;
  double b10 = a21 * a33 - a23 * a31;
  double b11 = a22 * a33 - a23 * a32;

  const double determinant = b00 * b11 - b01 * b10 + b02 * b09 + b03 * b08 - b04 * b07 + b05 * b06;
  if (!out) return static_cast<float>(determinant);

  const double inverse = 1.0 / determinant;
  b00 *= inverse;
  b01 *= inverse;
  b02 *= inverse;
  b03 *= inverse;
  b04 *= inverse;
  b05 *= inverse;
  b06 *= inverse;
  b07 *= inverse;
  b08 *= inverse;
  b09 *= inverse;
  b10 *= inverse;
  b11 *= inverse;

  const double r[16] = {
      a11 * b11 - a12 * b10 + a13 * b09, a02 * b10 - a01 * b11 - a03 * b09,
      a31 * b05 - a32 * b04 + a33 * b03, a22 * b04 - a21 * b05 - a23 * b03,
      a12 * b08 - a10 * b11 - a13 * b07, a00 * b11 - a02 * b08 + a03 * b07,
      a32 * b02 - a30 * b05 - a33 * b01, a20 * b05 - a22 * b02 + a23 * b01,
      a10 * b10 - a11 * b08 + a13 * b06, a01 * b08 - a00 * b10 - a03 * b06,
      a30 * b04 - a31 * b02 + a33 * b00, a21 * b02 - a20 * b04 - a23 * b00,
      a11 * b07 - a10 * b09 - a12 * b06, a00 * b09 - a01 * b07 + a02 * b06,
      a31 * b01 - a30 * b03 - a32 * b00, a20 * b03 - a21 * b01 + a22 * b00};
  // Zero times a finite number stays zero, but zero times infinity or NaN is NaN, which compares
  // unequal to 0. One product thus tests all sixteen entries, including those spoilt by a zero
  // determinant.
  float product = 0;
  for (int i = 0; i < 16; ++i) {
    out[i] = static_cast<float>(r[i]);
    product *= out[i];
  }
  if (product != 0) return 0;  // an entry is infinite or NaN
  return static_cast<float>(determinant);
}

bool InvertMatrix44(const Matrix44& matrix, Matrix44* out) {
  // The inverse lands here first so that a failure leaves `out` as it was.
  float temporary[16];
  if (Invert4x4Entries(matrix.m, temporary) == 0) return false;
  std::memcpy(out->m, temporary, sizeof(temporary));
  return true;
}

void MapMatrix44(const Matrix44& matrix, const float in[4], float out[4]) {
  // Collecting the result in a local array lets `in` and `out` be the same array.
  float r[4];
  for (int row = 0; row < 4; ++row) {
    double sum = 0;
    for (int c = 0; c < 4; ++c) sum += double{matrix.m[4 * c + row]} * in[c];
    r[row] = static_cast<float>(sum);
  }
  std::memcpy(out, r, sizeof(r));
}

}  // namespace graphics
