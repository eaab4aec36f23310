// The colour arithmetic under colour spaces and profiles: seven-parameter tone curves (classifying,
// evaluating, inverting), a fast power function, 3x3 matrix product and inversion, chromatic
// adaptation to D50 and gamut matrices from primaries.
#ifndef BRONTILE_GRAPHICS_COLOR_COLOR_MATH_H_
#define BRONTILE_GRAPHICS_COLOR_COLOR_MATH_H_

#include <cstdint>

namespace graphics {

// The parametric curve (a*x + b)^g + e for x >= d, c*x + f below d, applied to the magnitude with
// the sign restored; fields in the order g..f. A negative whole-number g of -2, -3 or -4 marks the
// PQ-like and the two HLG-like families, whose six parameters then sit in a..f.
struct TransferFunction {
  float g = 1, a = 1, b = 0, c = 0, d = 0, e = 0, f = 0;
};

// Row-major 3x3 matrix.
struct Matrix3x3 {
  float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

enum class TransferFunctionKind : int32_t {
  kInvalid = 0,
  kOrdinary = 1,
  kPqLike = 2,
  kHlgLike = 3,
  kHlgInverseLike = 4,
};

TransferFunctionKind ClassifyTransferFunction(const TransferFunction& tf);
// As above; the six parameters after g go to `pq` for kind 2 and to `hlg` for kinds 3 and 4, when
// given (each output is six floats).
TransferFunctionKind ClassifyTransferFunctionWithParameters(const TransferFunction& tf, float* pq,
                                                            float* hlg);

// The curve's value at x; NaN for an invalid curve.
float EvalTransferFunction(const TransferFunction& tf, float x);
// The inverse curve; false when there is none.
bool InvertTransferFunction(const TransferFunction& tf, TransferFunction* inverse);

// x^y by bit-pattern approximations of log2 and 2^t (relative error below 5e-4 for exponents
// up to 3 in size); x = 0 and x = 1 give x; results beyond the float range are +infinity or 0.
float FastPow(float x, float y);

Matrix3x3 MultiplyMatrix3x3(const Matrix3x3& a, const Matrix3x3& b);
// Inverts in double precision; false for a singular matrix, one whose determinant's reciprocal is
// not a finite float, or a result with a non-finite entry (`inverse` is then unusable).
bool InvertMatrix3x3(const Matrix3x3& matrix, Matrix3x3* inverse);

// The Bradford adaptation from the white of chromaticity (x, y) to D50 (0.9642, 1, 0.8249).
bool AdaptWhiteToD50(float white_x, float white_y, Matrix3x3* out);
// The linear-RGB-to-XYZ-D50 matrix of the primaries and white, chromaticities in [0, 1].
bool PrimariesToXyzD50Matrix(float red_x, float red_y, float green_x, float green_y, float blue_x,
                             float blue_y, float white_x, float white_y, Matrix3x3* out);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_COLOR_COLOR_MATH_H_
