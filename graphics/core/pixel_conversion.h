// Conversion of pixel rectangles between colour types, alpha types and colour spaces: the record
// of colour-space steps (ColorTransformSteps), the general conversion (ConvertPixels) with its fast
// paths (a copy, one row routine, an alpha extraction) before the raster pipeline, and the
// filtering of single colours through a colour filter.
#ifndef BRONTILE_GRAPHICS_CORE_PIXEL_CONVERSION_H_
#define BRONTILE_GRAPHICS_CORE_PIXEL_CONVERSION_H_

#include <cstdint>

#include "graphics/color/color_math.h"
#include "graphics/core/color_space.h"
#include "graphics/core/image_description.h"
#include "graphics/core/ref_counted.h"
#include "graphics/effects/effect_serialization.h"
#include "graphics/raster/pipeline_builder.h"

namespace graphics {

// What turns colours of one (colour space, alpha type) into another, applied in field order.
struct ColorTransformSteps {
  struct Flags {
    uint8_t unpremultiply = 0;
    uint8_t linearize = 0;
    uint8_t gamut_transform = 0;
    uint8_t encode = 0;
    uint8_t premultiply = 0;
  };
  Flags flags;
  TransferFunction linearize_curve{};  // the source space's curve
  TransferFunction encode_curve{};     // the inverse of the destination space's curve
  Matrix3x3 gamut_matrix{};            // source linear RGB to destination linear RGB

  // A null colour space is sRGB. Colour steps are set only when the curves or the matrices differ
  // (and skip a linear curve); colour steps on premultiplied colours are wrapped in unpremultiply
  // and premultiply; otherwise the alpha steps are what the two alpha types ask. An opaque (or
  // unknown) side takes no alpha step.
  ColorTransformSteps(const ColorSpace* source, int32_t source_alpha_type, const ColorSpace* destination,
                      int32_t destination_alpha_type);

  bool HasColorSteps() const { return flags.linearize || flags.gamut_transform || flags.encode; }
  bool HasAnyStep() const { return HasColorSteps() || flags.unpremultiply || flags.premultiply; }
  // Applies the steps to one colour (r, g, b, a).
  void Apply(float rgba[4]) const;
};

// Appends the stages of the set steps in order: 103, the linearize curve, 159 with the gamut
// matrix (the steps must outlive the pipeline), the encode curve, 5.
void AppendColorTransformSteps(const ColorTransformSteps& steps, PipelineBuilder* builder);

// Converts equal-sized rectangles. False, with the destination untouched, when either stride is
// not a whole number of pixels or is shorter than a row, a colour type is unknown, the sizes
// differ or are not positive, a side's byte size is not representable, or a pixel pointer is null.
bool ConvertPixels(const ImageDescription& dst_description, void* dst_pixels, uint64_t dst_row_bytes,
                   const ImageDescription& src_description, const void* src_pixels, uint64_t src_row_bytes);

// The alpha of each source pixel into an alpha-only (colour type 1) destination. False when the
// destination is not alpha-only or the source colour type is not handled.
bool ConvertToAlphaOnly(const ImageDescription& dst_description, void* dst_pixels, uint64_t dst_row_bytes,
                        const ImageDescription& src_description, const void* src_pixels, uint64_t src_row_bytes);

// What an effect gets when it appends its stages: the pipeline, the arena that owns stage data
// for the pipeline's lifetime, the destination colour type and colour space, the paint colour
// (unpremultiplied) and the surface properties.
struct SurfaceProperties {
  uint32_t flags = 0;
  int32_t pixel_geometry = 0;
};
struct StageContext {
  PipelineBuilder* builder = nullptr;
  ScratchArena* arena = nullptr;
  int32_t color_type = 0;
  const ColorSpace* destination = nullptr;  // null: sRGB
  float paint_color[4] = {0, 0, 0, 1};
  SurfaceProperties surface;
};

// A colour filter: maps every colour independently of its position. After the serialisation
// slots come, in order: append the filter's stages (the input opaque or not), answering success;
// whether the filter leaves alpha unchanged (false unless a kind says otherwise); filter one
// premultiplied colour given the destination colour space (null: sRGB), through the filter's own
// stages unless a kind does better.
class PaintColorFilter : public Flattenable {
 public:
  int32_t GetFlattenableType() const override { return kFlattenableColorFilter; }
  virtual bool AppendStages(const StageContext& context, bool input_is_opaque) const = 0;
  virtual bool KeepsAlpha() const { return false; }
  virtual void FilterColor(float out[4], const float in[4], const ColorSpace* destination) const;
};

// The premultiplied colour `in` through the effect's stages over one pixel of four floats;
// transparent black when the effect cannot append its stages.
void FilterColorThroughEffect(const PaintColorFilter& effect, float out[4], const float in[4],
                              const ColorSpace* destination);

bool ColorFilterKeepsAlpha(const PaintColorFilter& filter);
// An unpremultiplied 32-bit colour (a << 24 | r << 16 | g << 8 | b) through the filter.
uint32_t FilterColorThroughColorFilter(const PaintColorFilter& filter, uint32_t argb);
// An unpremultiplied colour of `source` through the filter working in `destination`; writes the
// unpremultiplied result.
void FilterColor4fThroughColorFilter(const PaintColorFilter& filter, float out[4], const float in[4],
                                     const ColorSpace* source, const ColorSpace* destination);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_PIXEL_CONVERSION_H_
