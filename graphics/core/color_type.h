// Colour types and alpha types, and the one table that fixes every colour type's pixel size,
// alpha rule and channel layout. Everything that asks how many bytes a pixel takes, or which
// alpha types a colour type accepts, reads this table.
#ifndef BRONTILE_GRAPHICS_CORE_COLOR_TYPE_H_
#define BRONTILE_GRAPHICS_CORE_COLOR_TYPE_H_

#include <cstdint>

namespace graphics {

// Alpha types. Values above 3 are invalid wherever a description is validated.
enum AlphaType : int32_t {
  kUnknownAlphaType = 0,
  kOpaqueAlphaType = 1,
  kPremulAlphaType = 2,
  kUnpremulAlphaType = 3,
};
inline constexpr int32_t kLastAlphaType = 3;

// Colour types 0 to 24. Channel order is the order in memory, low byte or low bits first.
enum ColorType : int32_t {
  kUnknownColorType = 0,
  kAlpha8ColorType = 1,              // A8
  kRgb565ColorType = 2,              // u16: b 0-4, g 5-10, r 11-15
  kArgb4444ColorType = 3,            // u16: a 0-3, b 4-7, g 8-11, r 12-15
  kRgba8888ColorType = 4,            // bytes r, g, b, a
  kRgb888xColorType = 5,             // bytes r, g, b, unused
  kBgra8888ColorType = 6,            // bytes b, g, r, a: the platform's native 32-bit type
  kRgba1010102ColorType = 7,         // u32: r 0-9, g 10-19, b 20-29, a 30-31
  kBgra1010102ColorType = 8,         // u32: b 0-9, g 10-19, r 20-29, a 30-31
  kRgb101010xColorType = 9,          // u32: r 0-9, g 10-19, b 20-29, unused
  kBgr101010xColorType = 10,         // u32: b 0-9, g 10-19, r 20-29, unused
  kBgr101010xXrColorType = 11,       // as 10, extended range: value = (code - 384) / 510
  kGray8ColorType = 12,              // one byte of luminance
  kR8UnormColorType = 13,            // one byte of red
  kRgbaF16NormColorType = 14,        // four half floats, clamped to [0, 1]
  kRgbaF16ColorType = 15,            // four half floats
  kRgbaF32ColorType = 16,            // four floats
  kR8g8UnormColorType = 17,          // bytes r, g
  kA16UnormColorType = 18,           // u16 alpha
  kR16g16FloatColorType = 19,        // two half floats r, g
  kA16FloatColorType = 20,           // one half float alpha
  kR16g16UnormColorType = 21,        // u16 r, g
  kR16g16b16a16UnormColorType = 22,  // u16 r, g, b, a
  kSrgba8888ColorType = 23,          // bytes r, g, b, a with sRGB-encoded colour
  kRgba10x6ColorType = 24,           // u16 r, g, b, a, 10 bits each in the high bits
};
inline constexpr int32_t kLastColorType = 24;
inline constexpr int32_t kNative32ColorType = kBgra8888ColorType;

// Which alpha types a colour type accepts (ValidateAlphaType):
enum class AlphaRule : uint8_t {
  kHasAlpha,   // every alpha type but unknown, unchanged
  kAlphaOnly,  // unknown refused; unpremultiplied becomes premultiplied
  kNoAlpha,    // every alpha type accepted, stored as opaque
  kUnknown,    // every alpha type accepted, stored as unknown
};

struct ColorTypeInfo {
  const char* name;
  int32_t bytes_per_pixel;  // 0 (unknown), 1, 2, 4, 8 or 16
  int32_t shift_per_pixel;  // log2 of bytes_per_pixel (0 for unknown)
  AlphaRule alpha_rule;
  int32_t channel_count;    // channels stored, 0 for unknown
};

// The table entry of a colour type in 0..24; any other value ends the process.
const ColorTypeInfo& GetColorTypeInfo(int32_t color_type);

// 0 for the unknown colour type, else 1, 2, 4, 8 or 16. A value outside 0..24 ends the process.
int32_t BytesPerPixelForColorType(int32_t color_type);
int32_t ShiftPerPixelForColorType(int32_t color_type);

// The alpha-only class {1, 18, 20}, whose bitmaps take their own drawing route.
bool IsAlphaOnlyColorType(int32_t color_type);

// Whether `alpha_type` is acceptable for `color_type`; on acceptance the alpha type to store in
// its place is written to `canonical` when given. Colour types above 24 are accepted unchanged.
bool ValidateAlphaType(int32_t color_type, int32_t alpha_type, int32_t* canonical);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_COLOR_TYPE_H_
