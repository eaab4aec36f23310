// The parsed ICC profile record and what the colour-space code asks of it: the constant sRGB
// record, curve evaluation, the round-trip error of a curve against an inverse, and the
// approximate comparison of profiles.
#ifndef BRONTILE_GRAPHICS_COLOR_ICC_PROFILE_H_
#define BRONTILE_GRAPHICS_COLOR_ICC_PROFILE_H_

#include <cstdint>

#include "graphics/color/color_math.h"

namespace graphics {

// One tone curve: parametric when table_entries is 0, else sampled (8-bit or big-endian 16-bit
// samples in the profile's bytes, interpolated linearly over [0, 1]). A fresh curve is all zeroes.
struct IccCurve {
  uint32_t table_entries = 0;
  TransferFunction parametric{0, 0, 0, 0, 0, 0, 0};
  const uint8_t* table_8 = nullptr;
  const uint8_t* table_16 = nullptr;
};

// The curve that leaves values as they are (parametric, g = a = 1).
inline IccCurve IdentityIccCurve() {
  IccCurve curve;
  curve.parametric = TransferFunction{1, 1, 0, 0, 0, 0, 0};
  return curve;
}

// A lookup-table transform of either direction (the fields both directions share).
struct IccLutTransform {
  uint32_t input_channels = 0;
  IccCurve input_curves[4];
  uint8_t grid_points[4] = {0, 0, 0, 0};
  const uint8_t* grid_8 = nullptr;
  const uint8_t* grid_16 = nullptr;
  uint32_t matrix_channels = 0;
  IccCurve matrix_curves[3];
  float matrix[3][4] = {};
  uint32_t output_channels = 0;
  IccCurve output_curves[4];
};

// ICC signatures as the big-endian value of their four bytes.
inline constexpr uint32_t kIccRgbSignature = 0x52474220;  // "RGB "
inline constexpr uint32_t kIccXyzSignature = 0x58595A20;  // "XYZ "

// The parsed record. A fresh one is all zeroes; the fields of a part whose has-flag is false stay so.
struct IccProfile {
  const uint8_t* buffer = nullptr;
  uint32_t size = 0;
  uint32_t data_color_space = 0;
  uint32_t connection_space = 0;
  uint32_t tag_count = 0;
  bool has_curves = false;
  IccCurve curves[3];
  bool has_matrix = false;
  Matrix3x3 to_xyz_d50 = {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}};
  bool has_device_to_connection = false;
  IccLutTransform device_to_connection;
  bool has_connection_to_device = false;
  IccLutTransform connection_to_device;
  bool has_code_points = false;
  uint8_t code_points[4] = {0, 0, 0, 0};
};

// The sRGB curve of IEC 61966-2-1 and the sRGB primaries adapted to D50 (to 1/65536).
inline constexpr TransferFunction kSrgbTransferFunction = {2.4f, 1 / 1.055f, 0.055f / 1.055f, 1 / 12.92f,
                                                           0.04045f, 0.0f, 0.0f};
inline constexpr Matrix3x3 kSrgbToXyzD50 = {{{28578 / 65536.0f, 25241 / 65536.0f, 9376 / 65536.0f},
                                             {14581 / 65536.0f, 46981 / 65536.0f, 3972 / 65536.0f},
                                             {912 / 65536.0f, 6362 / 65536.0f, 46799 / 65536.0f}}};

// The process-wide constant record of sRGB: the curve on all three channels, the matrix, "RGB "
// data and an "XYZ " connection space.
const IccProfile* GetSrgbIccRecord();

// The curve's value at x (sampled curves clamp x to [0, 1] first).
float EvalCurve(const IccCurve& curve, float x);
// The largest |x - inverse(curve(x))| over the curve's samples (256 points for a parametric
// curve); +infinity when any value is not finite.
float MaxRoundTripError(const IccCurve& curve, const TransferFunction& inverse);

// The largest round-trip error a curve may have and still count as another one.
inline constexpr float kCurveMatchTolerance = 1.0f / 512.0f;
// The largest matrix entry difference of two profiles that count as equal.
inline constexpr float kProfileMatrixTolerance = 0.001f;

// True when each of the three curves comes back within kCurveMatchTolerance through `inverse`.
bool AreCurvesApproximately(const IccCurve curves[3], const TransferFunction& inverse);
// True when `a` behaves like `b`: both have curves and a matrix, a's curves pass the curve test
// against the inverse of each of b's (parametric) curves and the matrices agree entry by entry
// within kProfileMatrixTolerance.
bool AreProfilesApproximatelyEqual(const IccProfile& a, const IccProfile& b);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_COLOR_ICC_PROFILE_H_
