// ICC profiles from outside: the first byte chooses the intent priority list (bits 0-1 the count,
// then two bits per entry, so 3 also comes up), the rest is the profile. Every sampled curve found
// is fitted, and the table grids and curve samples are read to their last byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/color/curve_fit.h"
#include "graphics/color/icc_parser.h"

namespace {

volatile float sink;

void Fit(const graphics::IccCurve& curve) {
  if (curve.table_entries == 0) return;
  sink = graphics::EvalCurve(curve, 1.0f);
  graphics::TransferFunction tf;
  float error;
  graphics::ApproximateCurve(curve, &tf, &error);
}

void TouchGrid(const graphics::IccLutTransform& lut, uint32_t inputs, uint32_t outputs) {
  if (!lut.grid_8 && !lut.grid_16) return;
  size_t bytes = outputs * (lut.grid_16 ? 2 : 1);
  for (uint32_t i = 0; i < inputs; ++i) bytes *= lut.grid_points[i];
  const uint8_t* grid = lut.grid_16 ? lut.grid_16 : lut.grid_8;
  sink = grid[0] + grid[bytes - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint8_t priorities[3];
  const int count = data[0] & 3;
  for (int i = 0; i < count; ++i) priorities[i] = (data[0] >> (2 + 2 * i)) & 3;
  // A copy of exactly the profile's bytes, so that reads past them are caught.
  const std::vector<uint8_t> bytes(data + 1, data + size);
  graphics::IccProfile profile;
  if (!graphics::ParseIccProfile(bytes.data(), bytes.size(), priorities, count, &profile)) return 0;
  for (const graphics::IccCurve& curve : profile.curves) Fit(curve);
  const graphics::IccLutTransform& a2b = profile.device_to_connection;
  if (profile.has_device_to_connection) {
    for (uint32_t i = 0; i < a2b.input_channels; ++i) Fit(a2b.input_curves[i]);
    for (uint32_t i = 0; i < a2b.matrix_channels; ++i) Fit(a2b.matrix_curves[i]);
    for (uint32_t i = 0; i < a2b.output_channels; ++i) Fit(a2b.output_curves[i]);
    TouchGrid(a2b, a2b.input_channels, 3);
  }
  const graphics::IccLutTransform& b2a = profile.connection_to_device;
  if (profile.has_connection_to_device) {
    for (uint32_t i = 0; i < b2a.input_channels; ++i) Fit(b2a.input_curves[i]);
    for (uint32_t i = 0; i < b2a.matrix_channels; ++i) Fit(b2a.matrix_curves[i]);
    for (uint32_t i = 0; i < b2a.output_channels; ++i) Fit(b2a.output_curves[i]);
    TouchGrid(b2a, 3, b2a.output_channels);
  }
  graphics::IccProfile destination = profile;
  graphics::MakeUsableAsDestination(&destination);
  destination = profile;
  graphics::MakeUsableAsDestinationWithSingleCurve(&destination);
  return 0;
}
