/*
 * Draws colour, coverage spans and masks into pixels of many formats by running compiled stage
 * pipelines. ConstructPipelineBlitter gathers the colour stages (clip shader, source, colour
 * filter, dither) and the blend stages, and folds a constant colour to one value or even to ready
 * pixel bits. The blit functions then join these with load, coverage and store stages on first use
 * and keep the compiled runner. Later calls only change what the stages read through stored
 * addresses, such as the current coverage or the mask planes, so those members must be set before
 * a runner is called. The sprite blitter feeds an image's pixels through the same machinery.
 */
#include "graphics/raster/pipeline_blitter.h"

#include <algorithm>
#include <cstring>

#include "graphics/core/color_type.h"
#include "graphics/core/cpu_features.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/core/row_routines.h"
#include "graphics/effects/color_effects.h"

namespace graphics {

namespace {

// Finds the address row by row, so bytes between the end of a row and the next are left alone.
template <typename T>
void FillRowsOf(const PixelView& view, int32_t x, int32_t y, int32_t width, int32_t height, T value,
                void (*fill)(T*, T, int32_t)) {
  for (int32_t i = 0; i < height; ++i) fill(static_cast<T*>(view.AddressOf(x, y + i)), value, width);
}

// The stored pixel sits in the low bits of `bits`; the narrower fills cut it down to their own
// width.
void FillRows8(const PixelView& v, int32_t x, int32_t y, int32_t w, int32_t h, uint64_t bits) {
  FillRowsOf<uint8_t>(v, x, y, w, h, static_cast<uint8_t>(bits), GetFillRoutines().fill8);
}
void FillRows16(const PixelView& v, int32_t x, int32_t y, int32_t w, int32_t h, uint64_t bits) {
  FillRowsOf<uint16_t>(v, x, y, w, h, static_cast<uint16_t>(bits), GetFillRoutines().fill16);
}
void FillRows64(const PixelView& v, int32_t x, int32_t y, int32_t w, int32_t h, uint64_t bits) {
  FillRowsOf<uint64_t>(v, x, y, w, h, bits, GetFillRoutines().fill64);
}

// Runs `builder` over one pixel at (0, 0) of memory `out`.
void RunOnePixel(PipelineBuilder* builder) {
  PipelineRunner runner;
  CompilePipeline(builder, &runner);
  runner(0, 0, 1, 1);
}

// The builder links its stages from the last back to the first, so the list is reversed into
// running order.
std::vector<int32_t> StagesOf(const PipelineBuilder& builder) {
  std::vector<int32_t> stages;
  for (const PipelineStageNode* node = builder.last; node; node = node->previous) stages.push_back(node->stage);
  std::reverse(stages.begin(), stages.end());
  return stages;
}

}  // namespace

// Unlike its siblings, hands the whole rectangle to one routine, which steps by the view's row
// bytes.
void FillRows32(const PixelView& view, int32_t x, int32_t y, int32_t width, int32_t height, uint64_t color) {
  GetFillRoutines().fill_rect32(static_cast<uint32_t*>(view.AddressOf(x, y)), static_cast<uint32_t>(color), width,
                                view.row_bytes, height);
}

// The rate is one step of the format's finest channel: six bits have 63 steps, four bits 15. Zero
// means that no dither stage is added.
float DitherRateForColorType(int32_t color_type) {
  switch (color_type) {
    case kRgb565ColorType:
      return 1.0f / 63.0f;
    case kArgb4444ColorType:
      return 1.0f / 15.0f;
    default:
      return 0.0f;
  }
}

PipelineBlitter::PipelineBlitter(const PixelView& destination, ScratchArena* arena)
    : destination_(destination), arena_(arena), color_pipeline_(arena), blend_pipeline_(arena) {}

// The runners' programs live in the arena; the destination's colour information goes with the view.
PipelineBlitter::~PipelineBlitter() = default;

// Returns null when the shader cannot supply its stages or ConstructPipelineBlitter refuses. The
// blitter is made in the arena, so it must not outlive it.
Blitter* MakePipelineBlitter(const PixelView& destination, const Paint& paint, const TransformMatrix& matrix,
                             ScratchArena* arena, RefPtr<PaintShader> clip_shader, const SurfaceProperties& surface) {
  float rgba[4] = {paint.color[0], paint.color[1], paint.color[2], paint.color[3]};
  const RefPtr<ColorSpace> standard = StandardColorSpace();
  // The colour stays unpremultiplied through the conversion; alpha is multiplied in afterwards, in
  // the destination's colour space.
  const ColorTransformSteps steps(standard.get(), kUnpremulAlphaType, destination.info.color_space(),
                                  kUnpremulAlphaType);
  steps.Apply(rgba);
  const float a = rgba[3];
  // The colour stages are built over the blitter's own arena, not a block of this frame: sources
  // copy their stage contexts (a transfer function, a matrix) into the builder's arena, and
  // ConstructPipelineBlitter copies only the stage nodes.
  PipelineBuilder colors(arena);
  Blitter* blitter;
  if (!paint.shader) {
    float* constant = arena->MakeArray<float>(4);
    // The pipeline works on premultiplied colour: (1, 0.5, 0) at alpha 0.5 becomes (0.5, 0.25, 0,
    // 0.5).
    constant[0] = rgba[0] * a;
    constant[1] = rgba[1] * a;
    constant[2] = rgba[2] * a;
    constant[3] = a;
    AppendPipelineStage(&colors, kStageConstantColor, constant);
    blitter = ConstructPipelineBlitter(destination, paint, constant, arena, colors, a == 1.0f, true,
                                       std::move(clip_shader));
  } else {
    const bool opaque = paint.shader->IsOpaque();
    const bool constant = paint.shader->IsConstantColor();
    StageContext context;
    context.builder = &colors;
    context.arena = arena;
    context.color_type = destination.color_type();
    context.destination = destination.info.color_space();
    // A shader gets the converted colour still unpremultiplied, unlike the constant above.
    std::memcpy(context.paint_color, rgba, sizeof(rgba));
    context.surface = surface;
    if (!paint.shader->AppendStages(context, matrix)) return nullptr;
    if (a != 1.0f) {
      // In the arena because the stage keeps this address and reads it when the pipeline runs.
      float* alpha = arena->MakeArray<float>(1);
      *alpha = a;
      AppendPipelineStage(&colors, kStageScaleByFloat, alpha);
    }
    // An opaque shader under a translucent paint is not opaque, so both conditions are needed
    // before the blend can be simplified.
    blitter = ConstructPipelineBlitter(destination, paint, nullptr, arena, colors, opaque && a == 1.0f, constant,
                                       std::move(clip_shader));
  }
  return blitter;
}

// The order of the steps matters: the opaque and constant flags are narrowed as stages are added,
// and the choice of blend and of a direct fill rests on their final values. Null comes back for an
// unsupported colour type, or when the clip shader, the colour filter or the blender cannot supply
// stages.
Blitter* ConstructPipelineBlitter(const PixelView& destination, const Paint& paint, const float*, ScratchArena* arena,
                                  const PipelineBuilder& color_pipeline, bool is_opaque, bool is_constant,
                                  RefPtr<PaintShader> clip_shader) {
  const int32_t color_type = destination.color_type();
  if (color_type <= kUnknownColorType || color_type > kLastColorType) return nullptr;
  auto* b = arena->MakeDestroyed<PipelineBlitter>(destination, arena);
  if (clip_shader) {
    StageContext context;
    context.builder = &b->color_pipeline_;
    context.arena = arena;
    context.color_type = kRgba8888ColorType;
    if (!clip_shader->AppendStages(context, TransformMatrix())) return nullptr;
    // The clip shader runs ahead of the colour stages, and its coverage is set aside here, where
    // the scale and lerp stages find it after the colour has been made.
    b->clip_coverage_ = arena->MakeArray<float>(16);
    AppendPipelineStage(&b->color_pipeline_, kStageKeepClipCoverage, b->clip_coverage_);
    // Coverage now varies from pixel to pixel. Folding to a constant would run the clip shader for
    // one pixel and then drop its stages.
    is_constant = false;
  }
  ExtendPipeline(&b->color_pipeline_, color_pipeline);
  if (paint.color_filter) {
    StageContext context;
    context.builder = &b->color_pipeline_;
    context.arena = arena;
    context.color_type = color_type;
    context.destination = destination.info.color_space();
    if (!paint.color_filter->AppendStages(context, is_opaque)) return nullptr;
    // Opacity survives only a filter that keeps alpha; otherwise the blend must go on reading the
    // destination.
    is_opaque = is_opaque && paint.color_filter->KeepsAlpha();
  }
  // A constant colour is left undithered, which lets it be folded below.
  if (paint.dither() && !is_constant) {
    b->dither_rate_ = DitherRateForColorType(color_type);
    if (b->dither_rate_ > 0) AppendPipelineStage(&b->color_pipeline_, kStageDither, &b->dither_rate_);
  }
  if (is_constant) {
    // Evaluate the colour once and keep only the result.
    auto* color = arena->MakeArray<float>(4);
    PipelineMemoryContext out{color, 1};
    PipelineBuilder once(arena);
    // Runs the finished colour stages, filter included, for a single pixel and stores the four
    // floats. The stages are then replaced by that one constant, so later pixels skip the work.
    ExtendPipeline(&once, b->color_pipeline_);
    AppendDestinationTypeStage(&once, color_type);
    AppendPipelineStage(&once, kStageStoreF32, &out);
    RunOnePixel(&once);
    ResetPipelineBuilder(&b->color_pipeline_);
    AppendPipelineStage(&b->color_pipeline_, kStageConstantColor, color);
    // Read from the result rather than from the flags, so a filter that raised or lowered alpha is
    // accounted for.
    is_opaque = color[3] == 1.0f;
  }
  // A paint without a blender gets mode 3, source-over. With an opaque source that equals mode 1,
  // plain replacement, which needs no look at the destination.
  RefPtr<PaintBlender> blender = paint.blender ? paint.blender : GetBlendModeBlender(3);
  int32_t mode = -1;
  if (blender->AsBlendMode(&mode) && mode == 3 && is_opaque) {
    blender = GetBlendModeBlender(1);
    mode = 1;
  }
  const bool unpremultiplied = destination.alpha_type() == kUnpremulAlphaType;
  const int32_t bytes = BytesPerPixelForColorType(color_type);
  // With nothing to blend, the stored pixel is the same everywhere, so it is encoded once and
  // copied. The limit of 8 bytes is the size of `bits`. A size with no fill routine leaves `fill_`
  // null, and the rect pipeline draws instead.
  if (is_constant && mode == 1 && bytes <= 8) {
    uint64_t bits = 0;
    PipelineMemoryContext out{&bits, 1};
    PipelineBuilder once(arena);
    ExtendPipeline(&once, b->color_pipeline_);
    // The pipeline's colour is premultiplied, so it is divided by alpha before being stored in an
    // unpremultiplied destination.
    if (unpremultiplied) AppendPipelineStage(&once, kStageUnpremultiply, nullptr);
    AppendStoreStages(&once, color_type, &out);
    RunOnePixel(&once);
    b->fill_bits_ = bits;
    switch (bytes) {
      case 1:
        b->fill_ = FillRows8;
        break;
      case 2:
        b->fill_ = FillRows16;
        break;
      case 4:
        b->fill_ = FillRows32;
        break;
      case 8:
        b->fill_ = FillRows64;
        break;
      default:
        break;
    }
  }
  // Comes after the blender may have been swapped, so that the stages and the recorded mode agree.
  if (!blender->AppendStages(&b->blend_pipeline_)) return nullptr;
  b->blend_mode_valid_ = blender->AsBlendMode(&b->blend_mode_);
  // The stride is in pixels, not bytes: 4096 row bytes at 4 bytes a pixel give 1024.
  b->destination_memory_ = {destination.pixels, static_cast<size_t>(destination.row_bytes / static_cast<uint64_t>(bytes))};
  return b;
}

// Blending expects premultiplied values on both sides, so an unpremultiplied destination is
// converted right after loading. AppendStore undoes this before writing.
void PipelineBlitter::AppendLoadAndBlend(PipelineBuilder* builder) {
  AppendDestinationLoadStages(builder, destination_.color_type(), &destination_memory_);
  if (Unpremultiplied()) AppendPipelineStage(builder, kStagePremultiplyDestination, nullptr);
  ExtendPipeline(builder, blend_pipeline_);
}

void PipelineBlitter::AppendStore(PipelineBuilder* builder) {
  if (Unpremultiplied()) AppendPipelineStage(builder, kStageUnpremultiply, nullptr);
  AppendStoreStages(builder, destination_.color_type(), &destination_memory_);
}

// Notes the stage list before compiling. BlitPipelineRect reads the newest entry straight
// afterwards to see whether its shortcut applies.
void PipelineBlitter::Compile(PipelineBuilder* builder, PipelineRunner* runner, const char* name) {
  compiled_.push_back({name, StagesOf(*builder)});
  CompilePipeline(builder, runner);
}

// Tries the cheapest way first: a fill with ready pixel bits, then a solid source-over row loop,
// then the general pipeline. The last two are settled once, on the first rect that gets past the
// fill.
void BlitPipelineRect(PipelineBlitter* b, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return;
  if (b->fill_) {
    b->fill_(b->destination_, x, y, width, height, b->fill_bits_);
    return;
  }
  if (!b->rect_ready_) {
    b->rect_ready_ = true;
    const int32_t color_type = b->destination_.color_type();
    PipelineBuilder p(b->arena_);
    ExtendPipeline(&p, b->color_pipeline_);
    AppendDestinationTypeStage(&p, color_type);
    // One fused stage can load, blend and store here, but it has no place for a colour space, an
    // unpremultiplied destination or dithering, so any of these sends the rect to the separate
    // stages.
    if (b->IsPlainMode(3) && (color_type == kRgba8888ColorType || color_type == kBgra8888ColorType) &&
        !b->destination_.info.color_space() && !b->Unpremultiplied() && b->dither_rate_ == 0) {
      // The source is brought into the destination's channel order, so the fused stage can treat
      // both formats alike.
      if (color_type == kBgra8888ColorType) AppendPipelineStage(&p, kStageSwapRedBlue, nullptr);
      if (b->clip_coverage_) AppendPipelineStage(&p, kStageScaleByClipCoverage, b->clip_coverage_);
      AppendPipelineStage(&p, kStageSourceOver8888, &b->destination_memory_);
    } else {
      // Plain replacement never loads the destination unless clip coverage needs it, to mix the
      // old pixel with the new.
      if (b->IsPlainMode(1)) {
        if (b->clip_coverage_) {
          AppendDestinationLoadStages(&p, color_type, &b->destination_memory_);
          if (b->Unpremultiplied()) AppendPipelineStage(&p, kStagePremultiplyDestination, nullptr);
          AppendPipelineStage(&p, kStageLerpByClipCoverage, b->clip_coverage_);
        }
      } else {
        b->AppendLoadAndBlend(&p);
        if (b->clip_coverage_) AppendPipelineStage(&p, kStageLerpByClipCoverage, b->clip_coverage_);
      }
      b->AppendStore(&p);
    }
    b->Compile(&p, &b->rect_runner_, "rect");
    // A constant colour's fused source-over at low precision: the colour is the same word for every
    // pixel, so it is made once and the rows blended in one loop.
    const std::vector<int32_t>& stages = b->compiled_.back().stages;
    // The lengths are matched exactly: constant, clamp, source-over, with a red-blue swap between
    // the last two for BGRA. A clip shader or dither would add stages and rule the shortcut out.
    const bool swap = stages.size() == 4 && stages[2] == kStageSwapRedBlue;
    if ((stages.size() == 3 || swap) && stages[0] == kStageConstantColor && stages[1] == kStageClampToUnit &&
        stages.back() == kStageSourceOver8888 && b->rect_runner_.start &&
        b->rect_runner_.start == GetPipelineStageTables().low_start && SolidSourceOverMatchesStages()) {
      b->solid_source_ = LowConstantWord8888(static_cast<const float*>(b->rect_runner_.program[0].context), swap);
      // May come back null, in which case the compiled runner below does the work.
      b->solid_over_row_ = SolidSourceOverRowFor(GetProcessorFeatures());
    }
  }
  if (b->solid_over_row_) {
    const PipelineMemoryContext& memory = b->destination_memory_;
    for (int32_t row = 0; row < height; ++row) {
      // The stride counts pixels and the pointer is to 32-bit pixels, so no scaling by bytes is
      // needed.
      uint32_t* at = static_cast<uint32_t*>(memory.pixels) +
                     (static_cast<size_t>(y + row) * memory.stride + static_cast<size_t>(x));
      b->solid_over_row_(at, static_cast<size_t>(width), b->solid_source_);
    }
    return;
  }
  b->rect_runner_(static_cast<size_t>(x), static_cast<size_t>(y), static_cast<size_t>(width),
                  static_cast<size_t>(height));
}

// The pointer must have been made from a PipelineBlitter*: a cast from void* cannot adjust a base
// class pointer.
void BlitPipelineRectThunk(void* blitter, int32_t x, int32_t y, int32_t width, int32_t height) {
  BlitPipelineRect(static_cast<PipelineBlitter*>(blitter), x, y, width, height);
}

// Builds a runner that applies coverage in one of two places. Where the blend mode allows it, the
// source is scaled before blending; otherwise the blended result is mixed back with the old pixel.
// The address of the coverage is fixed at compile time while its value is read on every run, so
// one runner serves all later spans or masks of its kind.
void PipelineBlitter::CompileCoverageRunner(PipelineRunner* runner, const char* name, int32_t scale, int32_t lerp,
                                            void* coverage_context, bool three_planes) {
  PipelineBuilder p(arena_);
  ExtendPipeline(&p, color_pipeline_);
  // Handed the second plane's entry, so BlitPipelineMask must fill entries 1 and 2 before the
  // runner starts.
  if (three_planes) AppendPipelineStage(&p, kStageThreePlaneMask, &mask_memory_[1]);
  AppendDestinationTypeStage(&p, destination_.color_type());
  // LCD masks carry separate coverage for red, green and blue, which not every mode can take as a
  // factor on the source.
  const bool per_channel = scale == kStageScaleByMaskLcd16;
  if (blend_mode_valid_ && BlendModeTakesCoverageAsAlpha(blend_mode_, per_channel)) {
    // For source-over both ways agree: source 0.25 with alpha 0.5 over 0.8 at coverage 0.5 gives
    // 0.125 + 0.8 x 0.75 = 0.725, and mixing the full blend 0.65 half and half with 0.8 gives the
    // same.
    AppendPipelineStage(&p, scale, coverage_context);
    if (clip_coverage_) AppendPipelineStage(&p, kStageScaleByClipCoverage, clip_coverage_);
    AppendLoadAndBlend(&p);
  } else {
    AppendLoadAndBlend(&p);
    // Moves from the old pixel towards the blended one: old 0.8, blended 0.4 and coverage 0.25
    // give 0.7.
    AppendPipelineStage(&p, lerp, coverage_context);
    if (clip_coverage_) AppendPipelineStage(&p, kStageLerpByClipCoverage, clip_coverage_);
  }
  AppendStore(&p);
  Compile(&p, runner, name);
}

// Each run's length and coverage are read at its first index, and a length of 0 ends the row. Full
// coverage goes to BlitPipelineRect, where a direct fill may apply, and zero coverage draws
// nothing.
void BlitPipelineAntiSpans(PipelineBlitter* b, int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  for (int32_t i = 0; runs[i] > 0; i += runs[i]) {
    const int32_t n = runs[i];
    const uint8_t c = aa[i];
    if (c == 0xFF) {
      BlitPipelineRect(b, x + i, y, n, 1);
    } else if (c != 0) {
      if (!b->span_ready_) {
        b->span_ready_ = true;
        b->CompileCoverageRunner(&b->span_runner_, "span", kStageScaleByFloat, kStageLerpByFloat,
                                 &b->current_coverage_, false);
      }
      // Set before every run, as the compiled stage reads this member: 51 becomes 0.2.
      b->current_coverage_ = c * (1.0f / 255.0f);
      b->span_runner_(static_cast<size_t>(x + i), static_cast<size_t>(y), static_cast<size_t>(n), 1);
    }
  }
}

// One-bit masks take the base class's route, and formats outside the three handled here draw
// nothing. The drawn area is the overlap of mask and clip, so no stage reads outside the mask.
void BlitPipelineMask(PipelineBlitter* b, const CoverageMask& mask, const IntRect& clip) {
  if (mask.format == kMaskOneBit) {
    b->Blitter::BlitMask(mask, clip);
    return;
  }
  if (mask.format != kMaskA8 && mask.format != kMaskThreePlanes && mask.format != kMaskLcd16) return;
  const IntRect r{std::max(mask.bounds.left, clip.left), std::max(mask.bounds.top, clip.top),
                  std::min(mask.bounds.right, clip.right), std::min(mask.bounds.bottom, clip.bottom)};
  if (r.IsEmpty() || !mask.image) return;
  const int64_t bpp = mask.format == kMaskLcd16 ? 2 : 1;
  // In pixels, like the destination's stride, so 16-bit rows count half their bytes.
  const size_t stride = mask.row_bytes / static_cast<size_t>(bpp);
  // Shift the planes so that device position (x, y) addresses mask pixel (x, y); the stages
  // compute in unsigned sizes, whose wrap-around brings the address back into the mask.
  auto plane = [&](const uint8_t* start) {
    // With bounds starting at (10, 20) and a stride of 16, an 8-bit plane moves back 20 x 16 + 10
    // = 330 bytes, and pixel (10, 20) lands on its first byte.
    return PipelineMemoryContext{
        const_cast<uint8_t*>(start) - (static_cast<int64_t>(mask.bounds.top) * static_cast<int64_t>(stride) +
                                       mask.bounds.left) *
                                          bpp,
        stride};
  };
  // The three planes lie one after another, each row bytes x height long.
  const size_t plane_bytes = static_cast<size_t>(mask.row_bytes) * static_cast<size_t>(mask.bounds.height());
  // Refreshed on every call, because the runners are compiled once and find the current mask
  // through these entries.
  b->mask_memory_[0] = plane(mask.image);
  PipelineRunner* runner;
  if (mask.format == kMaskThreePlanes) {
    b->mask_memory_[1] = plane(mask.image + plane_bytes);
    b->mask_memory_[2] = plane(mask.image + 2 * plane_bytes);
    if (!b->mask3_ready_) {
      b->mask3_ready_ = true;
      b->CompileCoverageRunner(&b->mask3_runner_, "mask3", kStageScaleByMaskA8, kStageLerpByMaskA8, &b->mask_memory_[0],
                               true);
    }
    runner = &b->mask3_runner_;
  } else if (mask.format == kMaskLcd16) {
    if (!b->mask16_ready_) {
      b->mask16_ready_ = true;
      b->CompileCoverageRunner(&b->mask16_runner_, "mask16", kStageScaleByMaskLcd16, kStageLerpByMaskLcd16,
                               &b->mask_memory_[0], false);
    }
    runner = &b->mask16_runner_;
  } else {
    if (!b->mask8_ready_) {
      b->mask8_ready_ = true;
      b->CompileCoverageRunner(&b->mask8_runner_, "mask8", kStageScaleByMaskA8, kStageLerpByMaskA8, &b->mask_memory_[0],
                               false);
    }
    runner = &b->mask8_runner_;
  }
  (*runner)(static_cast<size_t>(r.left), static_cast<size_t>(r.top), static_cast<size_t>(r.width()),
            static_cast<size_t>(r.height()));
}

void PipelineBlitter::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  BlitPipelineAntiSpans(this, x, y, aa, runs);
}
void PipelineBlitter::BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  BlitPipelineRect(this, x, y, width, height);
}
void PipelineBlitter::BlitMask(const CoverageMask& mask, const IntRect& clip) { BlitPipelineMask(this, mask, clip); }

// ---- The pipeline sprite blitter ----------------------------------------------------------------

namespace {

// Draws an image by making its pixels the colour source of an inner PipelineBlitter. Setup has to
// succeed before any blit, since the blit methods use `inner_` without a test.
class PipelineSpriteBlitter final : public ImageCopyBlitter {
 public:
  PipelineSpriteBlitter(const PixelView& source, ScratchArena* arena, RefPtr<PaintShader> clip_shader)
      : ImageCopyBlitter(source), arena_(arena), clip_shader_(std::move(clip_shader)) {}

  bool Setup(const PixelView& destination, int32_t left, int32_t top, const Paint& paint) override {
    ImageCopyBlitter::Setup(destination, left, top, paint);
    const int32_t bpp = BytesPerPixelForColorType(source_.color_type());
    if (bpp == 0) return false;
    // The source addressed by device position.
    source_memory_.stride = static_cast<size_t>(source_.row_bytes / static_cast<uint64_t>(bpp));
    source_memory_.pixels = static_cast<uint8_t*>(source_.pixels) -
                            (static_cast<int64_t>(top) * static_cast<int64_t>(source_memory_.stride) + left) * bpp;
    PipelineBuilder colors(arena_);
    AppendLoadStages(&colors, source_.color_type(), &source_memory_);
    // Brings the image to premultiplied colour in the destination's space, the form the colour
    // filter and blend stages work on.
    auto* steps = arena_->MakeDestroyed<ColorTransformSteps>(source_.info.color_space(), source_.alpha_type(),
                                                             destination.info.color_space(), kPremulAlphaType);
    AppendColorTransformSteps(*steps, &colors);
    const float alpha = std::clamp(paint.color[3], 0.0f, 1.0f);
    if (alpha != 1.0f) {
      float* context = arena_->MakeArray<float>(1);
      *context = alpha;
      AppendPipelineStage(&colors, kStageScaleByFloat, context);
    }
    // Opaque takes both full paint alpha and an image declared opaque; pixels are not inspected.
    const bool opaque = alpha == 1.0f && (source_.alpha_type() == kOpaqueAlphaType);
    Paint drawn = paint;
    // The image takes the shader's place, while the paint's colour filter, blender and dither
    // still apply.
    drawn.shader.reset();
    inner_ = static_cast<PipelineBlitter*>(
        ConstructPipelineBlitter(destination, drawn, nullptr, arena_, colors, opaque, false, std::move(clip_shader_)));
    return inner_ != nullptr;
  }
  void BlitH(int32_t x, int32_t y, int32_t width) override { inner_->BlitRect(x, y, width, 1); }
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override {
    inner_->BlitRect(x, y, width, height);
  }

 private:
  ScratchArena* arena_;
  RefPtr<PaintShader> clip_shader_;
  // The load stage keeps this member's address, so the object must stay in place while `inner_` is
  // in use.
  PipelineMemoryContext source_memory_;
  PipelineBlitter* inner_ = nullptr;
};

}  // namespace

// Gives a blitter that is not ready to draw: the caller still has to call Setup and check its
// result.
ImageCopyBlitter* MakePipelineSpriteBlitter(const PixelView& source, ScratchArena* arena,
                                            RefPtr<PaintShader> clip_shader) {
  return arena->MakeDestroyed<PipelineSpriteBlitter>(source, arena, std::move(clip_shader));
}

}  // namespace graphics
