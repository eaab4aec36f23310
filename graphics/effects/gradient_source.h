// Gradient colour sources: colour stops interpolated along t, with tiling of t, interpolation in a
// chosen colour space (premultiplied or not) and conversion to the destination. The linear
// gradient maps its two points to t = 0 and t = 1.
#ifndef BRONTILE_GRAPHICS_EFFECTS_GRADIENT_SOURCE_H_
#define BRONTILE_GRAPHICS_EFFECTS_GRADIENT_SOURCE_H_

#include <cstdint>
#include <vector>

#include "graphics/core/color_space.h"
#include "graphics/core/geometry.h"
#include "graphics/core/paint.h"
#include "graphics/core/source_matrix_record.h"

namespace graphics {

// Colour-space ids 0 to 8 of the interpolation: 0 the stops' own space, 1 its linear form, 2 Lab,
// 3 OKLab, 4 LCH, 5 OKLCH, 6 sRGB, 7 HSL, 8 HWB; the hue method (0 shorter, 1 longer, 2 increasing,
// 3 decreasing) moves the polar spaces' hues.
struct GradientColorMixing {
  uint8_t premultiplied = 0;
  uint8_t color_space = 0;
  uint8_t hue_method = 0;
};

struct GradientDescriptor {
  const float* colors = nullptr;  // four f32 each, unpremultiplied
  RefPtr<ColorSpace> color_space;
  const float* positions = nullptr;  // null: evenly spaced
  int32_t count = 0;
  int32_t tile_mode = 0;
  GradientColorMixing mixing;
};

// Lengths at or below this make a degenerate gradient.
inline constexpr float kDegenerateGradientLength = 1.0f / 4096;

class GradientSource : public PaintShader {
 public:
  bool IsOpaque() const override;
  bool AppendStagesWithRecord(const StageContext& context, const SourceMatrixRecord& record) const override;
  bool AppendStages(const StageContext& context, const TransformMatrix& matrix) const override;
  // The average colour of the stops (GetGradientAverageColor).
  bool LuminanceColor(uint32_t* argb) const override;

  const TransformMatrix& points_to_unit() const { return points_to_unit_; }
  int32_t tile_mode() const { return tile_mode_; }
  int32_t count() const { return count_; }
  const float* colors() const { return colors_.data(); }
  const float* positions() const { return has_positions_ ? positions_.data() : nullptr; }
  const ColorSpace* color_space() const { return color_space_.get(); }
  const GradientColorMixing& mixing() const { return mixing_; }
  bool colors_are_opaque() const { return opaque_; }
  // The information every gradient kind shares: stops, tile mode, flags.
  void DescribeGradientBase(GradientInformation* info) const;

 protected:
  void InitGradientBase(const GradientDescriptor& descriptor, const TransformMatrix& points_to_unit);
  void WriteGradientBase(EffectWriter& writer) const;

  TransformMatrix points_to_unit_;
  int32_t tile_mode_ = 0;
  std::vector<float> colors_;
  std::vector<float> positions_;
  bool has_positions_ = false;
  int32_t count_ = 0;
  RefPtr<ColorSpace> color_space_;
  GradientColorMixing mixing_;
  bool opaque_ = false;
};

class LinearGradientSource final : public GradientSource {
 public:
  static Flattenable* Read(EffectReader& reader);
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "LinearGradientSource"; }
  void Flatten(EffectWriter& writer) const override;
  Point start() const { return start_; }
  Point end() const { return end_; }
  int32_t DescribeGradient(GradientInformation* info, TransformMatrix* local) const override;

 private:
  friend void InitLinearGradientSource(LinearGradientSource*, const Point[2], const GradientDescriptor&);
  friend RefPtr<PaintShader> MakeLinearGradient(const Point*, const float*, RefPtr<ColorSpace>, const float*, int32_t,
                                                int32_t, const GradientColorMixing&, const TransformMatrix*);
  LinearGradientSource() = default;
  Point start_, end_;
};

bool IsValidGradient(const float* colors, int32_t count, int32_t tile_mode, const GradientColorMixing& mixing);
struct SimplifiedStops {
  const float* colors = nullptr;
  const float* positions = nullptr;
  int32_t count = 0;
};
void SimplifyThreeStopGradient(SimplifiedStops* result, const float* colors, const float* positions, int32_t count,
                               int32_t tile_mode);
// Null for invalid arguments, a non-finite length or a local matrix that does not invert. One stop
// gives a solid colour; coincident points the degenerate source.
RefPtr<PaintShader> MakeLinearGradient(const Point* points, const float* colors, RefPtr<ColorSpace> color_space,
                                       const float* positions, int32_t count, int32_t tile_mode,
                                       const GradientColorMixing& mixing, const TransformMatrix* local);
void InitLinearGradientSource(LinearGradientSource* source, const Point points[2], const GradientDescriptor& descriptor);
// The stop stages for colours (already in the interpolation space) at their positions.
void AppendGradientFillStages(PipelineBuilder* builder, ScratchArena* arena, const float* colors, const float* positions,
                              int32_t count);
// The shared information, the two points and the identity as local matrix (each when given);
// answers kGradientKindLinear.
int32_t DescribeLinearGradient(const LinearGradientSource& source, GradientInformation* info, TransformMatrix* local);
bool GetGradientAverageColor(const GradientSource& source, uint32_t* argb);
bool IsGradientOpaque(const GradientSource& source);
// A constant colour (unpremultiplied, in `space`; null: sRGB).
RefPtr<PaintShader> MakeSolidColorSource(const float rgba[4], RefPtr<ColorSpace> space);
void RegisterGradientFactories();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_GRADIENT_SOURCE_H_
