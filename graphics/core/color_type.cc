/*
 * Holds the table of pixel sizes, alpha rules and channel counts, and answers questions about
 * colour types from it. The table is checked at compile time, so a wrong shift stops the build.
 * Lookups through GetColorTypeInfo end the process on a value outside the table, while
 * ValidateAlphaType lets such a value through.
 */
#include "graphics/core/color_type.h"

#include "graphics/core/fatal_error.h"

namespace graphics {
namespace {

using enum AlphaRule;

// Indexed by colour type. The only place that states pixel sizes.
constexpr ColorTypeInfo kColorTypes[kLastColorType + 1] = {
    {"unknown", 0, 0, kUnknown, 0},
    {"alpha-8", 1, 0, kAlphaOnly, 1},
    {"rgb-565", 2, 1, kNoAlpha, 3},
    {"argb-4444", 2, 1, kHasAlpha, 4},
    {"rgba-8888", 4, 2, kHasAlpha, 4},
    {"rgb-888x", 4, 2, kNoAlpha, 3},
    {"bgra-8888", 4, 2, kHasAlpha, 4},
    {"rgba-1010102", 4, 2, kHasAlpha, 4},
    {"bgra-1010102", 4, 2, kHasAlpha, 4},
    {"rgb-101010x", 4, 2, kNoAlpha, 3},
    {"bgr-101010x", 4, 2, kNoAlpha, 3},
    {"bgr-101010x-xr", 4, 2, kNoAlpha, 3},
    {"gray-8", 1, 0, kNoAlpha, 1},
    {"r8-unorm", 1, 0, kNoAlpha, 1},
    {"rgba-f16-norm", 8, 3, kHasAlpha, 4},
    {"rgba-f16", 8, 3, kHasAlpha, 4},
    {"rgba-f32", 16, 4, kHasAlpha, 4},
    {"r8g8-unorm", 2, 1, kNoAlpha, 2},
    {"a16-unorm", 2, 1, kAlphaOnly, 1},
    {"r16g16-float", 4, 2, kNoAlpha, 2},
    {"a16-float", 2, 1, kAlphaOnly, 1},
    {"r16g16-unorm", 4, 2, kNoAlpha, 2},
    {"r16g16b16a16-unorm", 8, 3, kHasAlpha, 4},
    {"srgba-8888", 4, 2, kHasAlpha, 4},
    {"rgba-10x6", 8, 3, kHasAlpha, 4},
};

constexpr bool TableIsConsistent() {
  for (const ColorTypeInfo& info : kColorTypes) {
    // Each size must be 1 shifted by its shift, as 1 << 3 = 8 for rgba-f16; the unknown type has
    // size 0, which no shift gives, so it is handled apart.
    if (info.bytes_per_pixel != (info.bytes_per_pixel ? 1 << info.shift_per_pixel : 0)) return false;
  }
  return kColorTypes[kAlpha8ColorType].alpha_rule == kAlphaOnly &&
         kColorTypes[kA16UnormColorType].alpha_rule == kAlphaOnly &&
         kColorTypes[kA16FloatColorType].alpha_rule == kAlphaOnly &&
         kColorTypes[kRgbaF32ColorType].bytes_per_pixel == 16 &&
         kColorTypes[kNative32ColorType].bytes_per_pixel == 4;
}
static_assert(TableIsConsistent());

}  // namespace

const ColorTypeInfo& GetColorTypeInfo(int32_t color_type) {
  if (color_type < 0 || color_type > kLastColorType) [[unlikely]]
    ReportGraphicsFatalError("colour type out of range");
  return kColorTypes[color_type];
}

int32_t BytesPerPixelForColorType(int32_t color_type) {
  return GetColorTypeInfo(color_type).bytes_per_pixel;
}

int32_t ShiftPerPixelForColorType(int32_t color_type) {
  return GetColorTypeInfo(color_type).shift_per_pixel;
}

// Names the types directly instead of reading alpha_rule, so a new alpha-only row must be added
// here too. Values outside the table give false.
bool IsAlphaOnlyColorType(int32_t color_type) {
  return color_type == kAlpha8ColorType || color_type == kA16UnormColorType ||
         color_type == kA16FloatColorType;
}

// On refusal `canonical` is left untouched.
bool ValidateAlphaType(int32_t color_type, int32_t alpha_type, int32_t* canonical) {
  // Negative colour types take this path as well. The check must precede the switch, which indexes
  // the table directly.
  if (color_type < 0 || color_type > kLastColorType) {
    if (canonical) *canonical = alpha_type;
    return true;
  }
  int32_t result = alpha_type;
  switch (kColorTypes[color_type].alpha_rule) {
    case kHasAlpha:
      if (alpha_type == kUnknownAlphaType) return false;
      break;
    case kAlphaOnly:
      if (alpha_type == kUnknownAlphaType) return false;
      // With no colour channels there is nothing to multiply by alpha, so both forms mean the same
      // and one is stored.
      if (alpha_type == kUnpremulAlphaType) result = kPremulAlphaType;
      break;
    case kNoAlpha:
      result = kOpaqueAlphaType;
      break;
    case kUnknown:
      result = kUnknownAlphaType;
      break;
  }
  if (canonical) *canonical = result;
  return true;
}

}  // namespace graphics
