// PipelineBlitter: the general blitter. It composes the paint's colour source (a constant colour
// or a shader's stages), colour filter, dithering and blend into raster pipelines, compiled on first
// use per kind of draw (rects, anti-aliased spans, each mask format). A constant colour that the
// blend replaces outright is drawn by filling memory.
#ifndef BRONTILE_GRAPHICS_RASTER_PIPELINE_BLITTER_H_
#define BRONTILE_GRAPHICS_RASTER_PIPELINE_BLITTER_H_

#include <cstdint>
#include <vector>

#include "graphics/core/paint.h"
#include "graphics/core/pixel_view.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/pipeline_builder.h"

namespace graphics {

class PipelineBlitter;
using PipelineFillFunction = void (*)(const PixelView& view, int32_t x, int32_t y, int32_t width, int32_t height,
                                      uint64_t bits);


class PipelineBlitter final : public Blitter {
 public:
  PipelineBlitter(const PixelView& destination, ScratchArena* arena);
  ~PipelineBlitter() override;  // DestroyPipelineBlitter

  void BlitH(int32_t x, int32_t y, int32_t width) override { BlitRect(x, y, width, 1); }
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void BlitMask(const CoverageMask& mask, const IntRect& clip) override;

  // The stages of every runner compiled so far, by runner name ("rect", "span", "mask8",
  // "mask16", "mask3"), oldest first; for tests.
  struct CompiledRunner {
    const char* name;
    std::vector<int32_t> stages;
  };
  const std::vector<CompiledRunner>& compiled_runners() const { return compiled_; }
  bool fills_memory() const { return fill_ != nullptr; }
  float dither_rate() const { return dither_rate_; }

 private:
  friend Blitter* ConstructPipelineBlitter(const PixelView&, const Paint&, const float*, ScratchArena*,
                                           const PipelineBuilder&, bool, bool, RefPtr<PaintShader>);
  friend void BlitPipelineRect(PipelineBlitter*, int32_t, int32_t, int32_t, int32_t);
  friend void BlitPipelineAntiSpans(PipelineBlitter*, int32_t, int32_t, const uint8_t*, const int16_t*);
  friend void BlitPipelineMask(PipelineBlitter*, const CoverageMask&, const IntRect&);

  bool IsPlainMode(int32_t mode) const { return blend_mode_valid_ && blend_mode_ == mode; }
  bool Unpremultiplied() const { return destination_.alpha_type() == kUnpremulAlphaTypeValue; }
  void AppendLoadAndBlend(PipelineBuilder* builder);
  void AppendStore(PipelineBuilder* builder);
  void Compile(PipelineBuilder* builder, PipelineRunner* runner, const char* name);
  // Compiles a coverage runner: `scale` and `lerp` the coverage stages with `coverage_context`.
  void CompileCoverageRunner(PipelineRunner* runner, const char* name, int32_t scale, int32_t lerp,
                             void* coverage_context, bool three_planes);

  static constexpr int32_t kUnpremulAlphaTypeValue = 3;

  PixelView destination_;
  ScratchArena* arena_;
  PipelineBuilder color_pipeline_;
  PipelineBuilder blend_pipeline_;
  int32_t blend_mode_ = 0;
  bool blend_mode_valid_ = false;
  float* clip_coverage_ = nullptr;  // 64 bytes in the arena
  PipelineMemoryContext destination_memory_;
  PipelineMemoryContext mask_memory_[3];
  PipelineFillFunction fill_ = nullptr;
  uint64_t fill_bits_ = 0;
  PipelineRunner rect_runner_, span_runner_, mask8_runner_, mask16_runner_, mask3_runner_;
  // Set when the rect runner is a constant colour's fused source-over: its rows in one loop.
  SolidSourceOverRow solid_over_row_ = nullptr;
  uint32_t solid_source_ = 0;
  bool rect_ready_ = false, span_ready_ = false, mask8_ready_ = false, mask16_ready_ = false, mask3_ready_ = false;
  float current_coverage_ = 0;
  float dither_rate_ = 0;
  std::vector<CompiledRunner> compiled_;
};

// Null when the shader, clip shader, colour filter or blender cannot append its stages.
Blitter* MakePipelineBlitter(const PixelView& destination, const Paint& paint, const TransformMatrix& matrix,
                             ScratchArena* arena, RefPtr<PaintShader> clip_shader, const SurfaceProperties& surface);
// `color` is the premultiplied constant colour the colour pipeline produces when `is_constant`.
Blitter* ConstructPipelineBlitter(const PixelView& destination, const Paint& paint, const float* color,
                                  ScratchArena* arena, const PipelineBuilder& color_pipeline, bool is_opaque,
                                  bool is_constant, RefPtr<PaintShader> clip_shader);
void BlitPipelineRect(PipelineBlitter* blitter, int32_t x, int32_t y, int32_t width, int32_t height);
void BlitPipelineRectThunk(void* blitter, int32_t x, int32_t y, int32_t width, int32_t height);
void BlitPipelineAntiSpans(PipelineBlitter* blitter, int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs);
void BlitPipelineMask(PipelineBlitter* blitter, const CoverageMask& mask, const IntRect& clip);
void FillRows32(const PixelView& view, int32_t x, int32_t y, int32_t width, int32_t height, uint64_t color);

// The dither rate of a destination colour type (0: no dithering).
float DitherRateForColorType(int32_t color_type);

// The sprite blitter of every case the fixed ones do not take: the source read through its load
// stages, converted into the destination's colour space, and drawn like a shader.
class ImageCopyBlitter;
ImageCopyBlitter* MakePipelineSpriteBlitter(const PixelView& source, ScratchArena* arena,
                                            RefPtr<PaintShader> clip_shader);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_PIPELINE_BLITTER_H_
