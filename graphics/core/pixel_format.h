// Reading and writing single pixels of every colour type as four floats (r, g, b, a), through the
// pipeline's load and store stages of the type. The channel layouts are those listed with
// ColorType.
#ifndef BRONTILE_GRAPHICS_CORE_PIXEL_FORMAT_H_
#define BRONTILE_GRAPHICS_CORE_PIXEL_FORMAT_H_

#include <cstdint>

#include "graphics/core/half_float.h"
#include "graphics/core/image_description.h"
#include "graphics/core/pixel_conversion.h"

namespace graphics {

struct FloatColor {
  float r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const FloatColor&, const FloatColor&) = default;
};

FloatColor ColorFromArgb(uint32_t argb);

// One pixel of a known colour type (1..24) as stored: channels the type lacks read as 0 for
// colour and 1 for alpha; alpha-only types read as (0, 0, 0, a). Other types read as zeros.
FloatColor LoadPixel(int32_t color_type, const void* pixel);

// c * a / 255 rounded to nearest, exactly, for 8-bit colour and alpha.
inline constexpr uint8_t PremultiplyByte(uint8_t c, uint8_t a) {
  const uint32_t v = static_cast<uint32_t>(c) * a + 128;
  return static_cast<uint8_t>((v + (v >> 8)) >> 8);
}
// Stores the channels the type keeps, each clamped to its range and rounded.
void StorePixel(int32_t color_type, const FloatColor& color, void* pixel);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_PIXEL_FORMAT_H_
