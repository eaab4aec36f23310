/*
 * Evaluates ICC tone curves and judges whether profiles match by behaviour, not by comparing curve
 * parameters. EvalCurve gives a curve's forward value, MaxRoundTripError sends such values through
 * an inverse and keeps the worst error, and the two comparison functions hold that error against
 * one tolerance. A constant sRGB profile is built on demand.
 */
#include "graphics/color/icc_profile.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace graphics {

const IccProfile* GetSrgbIccRecord() {
  // Built on the first call under the language's thread-safe static initialisation and never
  // deleted, so the pointer stays valid until the process ends.
  static const IccProfile* record = [] {
    auto* srgb = new IccProfile;
    srgb->data_color_space = kIccRgbSignature;
    srgb->connection_space = kIccXyzSignature;
    srgb->has_curves = true;
    for (IccCurve& curve : srgb->curves) curve.parametric = kSrgbTransferFunction;
    srgb->has_matrix = true;
    srgb->to_xyz_d50 = kSrgbToXyzD50;
    return srgb;
  }();
  return record;
}

float EvalCurve(const IccCurve& curve, float x) {
  if (curve.table_entries == 0) return EvalTransferFunction(curve.parametric, x);
  const uint32_t n = curve.table_entries;
  x = std::clamp(x, 0.0f, 1.0f);  // a NaN x reads as 0
  // With 5 entries, x = 0.6 gives position 2.4, so entries 2 and 3 blend with t near 0.4. At x = 1
  // low is already the last entry, and the min below keeps high inside the table.
  const float position = (x == x ? x : 0.0f) * static_cast<float>(n - 1);
  const uint32_t low = static_cast<uint32_t>(position);
  const uint32_t high = std::min(low + 1, n - 1);
  const float t = position - static_cast<float>(low);
  auto sample = [&curve](uint32_t i) -> float {
    if (curve.table_16)
      return static_cast<float>((curve.table_16[2 * i] << 8) | curve.table_16[2 * i + 1]) / 65535.0f;
    if (curve.table_8) return static_cast<float>(curve.table_8[i]) / 255.0f;
    return 0.0f;
  };
  return sample(low) + (sample(high) - sample(low)) * t;
}

float MaxRoundTripError(const IccCurve& curve, const TransferFunction& inverse) {
  // A one-entry table also takes 256 points, since samples - 1 is a divisor below and must not be
  // zero.
  const uint32_t samples = curve.table_entries > 1 ? curve.table_entries : 256;
  float worst = 0;
  for (uint32_t i = 0; i < samples; ++i) {
    const float x = static_cast<float>(i) / static_cast<float>(samples - 1);
    const float back = EvalTransferFunction(inverse, EvalCurve(curve, x));
    const float error = std::fabs(x - back);
    if (!std::isfinite(error)) return std::numeric_limits<float>::infinity();
    worst = std::max(worst, error);
  }
  return worst;
}

bool AreCurvesApproximately(const IccCurve curves[3], const TransferFunction& inverse) {
  for (int i = 0; i < 3; ++i)
    if (!(MaxRoundTripError(curves[i], inverse) < kCurveMatchTolerance)) return false;
  return true;
}

bool AreProfilesApproximatelyEqual(const IccProfile& a, const IccProfile& b) {
  if (!a.has_curves || !a.has_matrix || !b.has_curves || !b.has_matrix) return false;
  for (int i = 0; i < 3; ++i) {
    TransferFunction inverse;
    // Only b has to be parametric and invertible; a may be sampled, so swapping the arguments can
    // change the answer.
    if (b.curves[i].table_entries != 0 || !InvertTransferFunction(b.curves[i].parametric, &inverse))
      return false;
    if (!(MaxRoundTripError(a.curves[i], inverse) < kCurveMatchTolerance)) return false;
  }
  // The negated less-than makes a NaN entry count as a mismatch.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (!(std::fabs(a.to_xyz_d50.m[r][c] - b.to_xyz_d50.m[r][c]) < kProfileMatrixTolerance)) return false;
  return true;
}

}  // namespace graphics
