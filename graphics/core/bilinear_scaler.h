// Bilinear scaling of 32-bit pixels by a scale alone, in integers: four 8-bit channels in any one
// order (the same in and out), premultiplied or opaque. Each destination pixel's centre maps back
// into the source; the 2 x 2 source pixels around that point (the edges clamped) are weighed in
// 1/256ths of a pixel on each axis, as the image source's linear sampling weighs them: within one
// step of 8-bit rounding of what it gives. The columns and weights are worked out once per call;
// then each destination pixel is two loads, two multiplies and a dot product (four pixels at a time
// where the processor has AVX2, two otherwise).
#ifndef BRONTILE_GRAPHICS_CORE_BILINEAR_SCALER_H_
#define BRONTILE_GRAPHICS_CORE_BILINEAR_SCALER_H_

#include <cstddef>
#include <cstdint>

namespace graphics {

// Scales `source` (source_width x source_height pixels, rows `source_row_bytes` apart) into
// `destination` (likewise). False, with nothing written, for a side of the source under 2 or an
// empty destination.
bool ScaleBilinear32(const void* source, size_t source_row_bytes, int32_t source_width, int32_t source_height,
                     void* destination, size_t destination_row_bytes, int32_t destination_width,
                     int32_t destination_height);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_BILINEAR_SCALER_H_
