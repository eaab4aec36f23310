// The colour effects that are complete in themselves: a constant colour blended onto every pixel,
// the composition of two effects, the 4x5 colour matrix, and conversions between colour spaces
// (sRGB and linear sRGB).
#ifndef BRONTILE_GRAPHICS_EFFECTS_COLOR_EFFECTS_H_
#define BRONTILE_GRAPHICS_EFFECTS_COLOR_EFFECTS_H_

#include <cstdint>

#include "graphics/core/color_space.h"
#include "graphics/core/pixel_conversion.h"

namespace graphics {

// Porter-Duff modes first, then the arithmetic, separable and non-separable (HSL) blend modes.
enum class BlendMode : int32_t {
  kClear = 0,
  kSource = 1,
  kDestination = 2,
  kSourceOver = 3,
  kDestinationOver = 4,
  kSourceIn = 5,
  kDestinationIn = 6,
  kSourceOut = 7,
  kDestinationOut = 8,
  kSourceAtop = 9,
  kDestinationAtop = 10,
  kXor = 11,
  kPlus = 12,
  kModulate = 13,
  kScreen = 14,
  kOverlay = 15,
  kDarken = 16,
  kLighten = 17,
  kColorDodge = 18,
  kColorBurn = 19,
  kHardLight = 20,
  kSoftLight = 21,
  kDifference = 22,
  kExclusion = 23,
  kMultiply = 24,
  kHue = 25,
  kSaturation = 26,
  kColor = 27,
  kLuminosity = 28,
};
inline constexpr int32_t kLastBlendMode = 28;

// Appends the blend of `mode` (the working colour the source, the destination colour the
// destination). False for a mode outside 0..28.
bool AppendBlendModeStages(PipelineBuilder* builder, int32_t mode);

// `rgba` is unpremultiplied in `space` (null: sRGB); the reference to `space` is released.
// Null for a mode above 28 and for the blends that change nothing.
RefPtr<PaintColorFilter> MakeBlendColorEffect(const float rgba[4], RefPtr<ColorSpace> space, int32_t mode);
RefPtr<PaintColorFilter> MakeBlendColorEffectFrom32(uint32_t argb, int32_t mode);
// The colour (unpremultiplied sRGB) and mode of a blend effect; false for another kind.
bool GetBlendColorEffect(const PaintColorFilter& effect, float rgba[4], int32_t* mode);

// `inner` runs first. A null inner gives `outer` itself (a null outer gives `inner`).
RefPtr<PaintColorFilter> MakeComposedColorEffect(const RefPtr<PaintColorFilter>& outer, RefPtr<PaintColorFilter> inner);

// Domain 0: the matrix works on RGBA; 1: on HSLA (hue as a fraction of a turn). Null when an
// entry is not finite or the domain is unknown.
RefPtr<PaintColorFilter> MakeMatrixColorEffect(const float matrix[20], int32_t domain);
RefPtr<PaintColorFilter> MakeRgbaMatrixColorEffect(const float matrix[20]);
bool GetMatrixColorEffectMatrix(const PaintColorFilter& effect, float* matrix);
bool MatrixColorEffectKeepsAlpha(const PaintColorFilter& effect);
// The tolerance of the keeps-alpha test.
inline constexpr float kMatrixNearlyZero = 1.0f / 4096;

RefPtr<PaintColorFilter> GetLinearToSrgbEffect();
RefPtr<PaintColorFilter> GetSrgbToLinearEffect();

void WriteBlendColorEffect(const PaintColorFilter& effect, EffectWriter& writer);
// Versions 1 to 92 carry a 32-bit colour, the others (0 = current) four f32.
Flattenable* ReadBlendColorEffect(EffectReader& reader);

// Registers the factories of the kinds above (RegisterGraphicsFlattenables calls it).
void RegisterColorEffectFactories();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_COLOR_EFFECTS_H_
