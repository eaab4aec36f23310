/*
 * Turns images into paint sources: it checks the image, subset, tile modes and sampling when a
 * source is made, then at draw time appends the pipeline stages that map positions to texels,
 * tile, gather, filter and convert them. The image makers end in MakeImageColorSourceWithSubset,
 * and so does Read, so a deserialised source passes the same checks as one built in code.
 * AppendImageSourceStages is the general drawing path; MakeSpanContext offers a narrower integer
 * sampler and answers null when a draw does not fit it. Stages hold bare pointers to records in
 * the context's arena, so the arena must live until the pipeline has run.
 */
#include "graphics/effects/image_source.h"

#include <cmath>
#include <cstring>
#include <optional>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/mipmap.h"
#include "graphics/canvas/paint_layers.h"
#include "graphics/color/icc_profile.h"
#include "graphics/core/color_type.h"
#include "graphics/effects/blur_mask_filter.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/dash_effect.h"
#include "graphics/effects/path_effects.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/effects/gradient_source.h"
#include "graphics/effects/program_source.h"
#include "graphics/raster/bitmap_sampler.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/pipeline_builder.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {

namespace {

// These types store coverage without colour, so the colour has to come from the paint: from its
// shader in MakeColorSourceForBitmap, or from its plain colour in AppendImageSourcePostStages.
bool IsAlphaOnly(int32_t color_type) {
  return color_type == kAlpha8ColorType || color_type == kA16UnormColorType || color_type == kA16FloatColorType;
}

// ---- The empty and blended sources ----------------------------------------------------------------------

class EmptyColorSource final : public PaintShader {
 public:
  // Flatten writes nothing, so there is nothing to read. The release passes the reference taken by
  // the maker on to the caller.
  static Flattenable* Read(EffectReader&) { return MakeEmptyColorSource().release(); }
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "EmptyColorSource"; }
  void Flatten(EffectWriter&) const override {}
  bool IsConstantColor() const override { return true; }
  bool AppendStages(const StageContext& context, const TransformMatrix&) const override {
    // Static storage keeps the pointer held by the stage valid after this call returns.
    static const float kClear[4] = {0, 0, 0, 0};
    AppendPipelineStage(context.builder, kStageConstantColor, const_cast<float*>(kClear));
    return true;
  }
  bool AppendStagesWithRecord(const StageContext& context, const SourceMatrixRecord& record) const override {
    return AppendStages(context, record.drawing);
  }
};

// Blends the colours of two child sources with a blend mode. MakeBlendedColorSource builds it only
// with two children and a mode in range, so the methods use both without null checks.
class BlendedColorSource final : public PaintShader {
 public:
  BlendedColorSource(int32_t mode, RefPtr<PaintShader> dst, RefPtr<PaintShader> src)
      : mode_(mode), dst_(std::move(dst)), src_(std::move(src)) {}
  static Flattenable* Read(EffectReader& reader) {
    const int32_t mode = reader.ReadI32();
    RefPtr<PaintShader> dst = reader.ReadEffect<PaintShader>(kFlattenableShader);
    RefPtr<PaintShader> src = reader.ReadEffect<PaintShader>(kFlattenableShader);
    // The reads above follow the order in which Flatten writes: mode, destination, source. A
    // missing child or a mode out of range ends here with null.
    if (!reader.Validate(mode >= 0 && mode <= kLastBlendMode && dst && src)) return nullptr;
    return MakeBlendedColorSource(mode, std::move(dst), std::move(src)).release();
  }
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "BlendedColorSource"; }
  void Flatten(EffectWriter& writer) const override {
    writer.WriteI32(mode_);
    writer.WriteFlattenable(dst_.get());
    writer.WriteFlattenable(src_.get());
  }
  bool AppendStages(const StageContext& context, const TransformMatrix& matrix) const override {
    return AppendRootSourceStages(*this, context, matrix);
  }
  bool AppendStagesWithRecord(const StageContext& context, const SourceMatrixRecord& record) const override {
    // Each source seeds its own positions; the first one's colour waits in the arena (the second
    // may use the destination registers while it samples).
    auto* saved = context.arena->MakeArray<float>(4 * kHighPrecisionBatch);
    // Both children get the same record, so they work from the same coordinates. A failure in
    // either one fails the whole source.
    if (!dst_->AppendStagesWithRecord(context, record)) return false;
    AppendPipelineStage(context.builder, kStageSaveColor, saved);
    if (!src_->AppendStagesWithRecord(context, record)) return false;
    // At this point the second child's colour is in the source registers. The first child's colour
    // comes back from the arena into the destination registers, giving the blend stages both
    // operands.
    AppendPipelineStage(context.builder, kStageLoadSavedToDestination, saved);
    return AppendBlendModeStages(context.builder, mode_);
  }

 private:
  // Within 0..kLastBlendMode.
  int32_t mode_;
  // Neither is null.
  RefPtr<PaintShader> dst_, src_;
};

}  // namespace

RefPtr<PaintShader> MakeEmptyColorSource() {
  // One instance is made on the first call and shared from then on. The static pointer keeps its
  // own reference, so callers dropping theirs do not destroy it.
  static PaintShader* empty = new EmptyColorSource();
  return RetainRef(empty);
}

// Takes over both references. Null for a missing child or a mode outside 0..kLastBlendMode.
RefPtr<PaintShader> MakeBlendedColorSource(int32_t mode, RefPtr<PaintShader> dst, RefPtr<PaintShader> src) {
  if (!dst || !src || mode < 0 || mode > kLastBlendMode) return nullptr;
  return RefPtr<PaintShader>(new BlendedColorSource(mode, std::move(dst), std::move(src)));
}

// ---- Makers ------------------------------------------------------------------------------------------------

RefPtr<PaintShader> MakeImageColorSource(RefPtr<ImmutableImage> image, int32_t tile_x, int32_t tile_y,
                                         const SamplingChoice& sampling, const TransformMatrix* local) {
  return MakeImageColorSourceFull(std::move(image), tile_x, tile_y, sampling, local, false);
}

RefPtr<PaintShader> MakeImageColorSourceFull(RefPtr<ImmutableImage> image, int32_t tile_x, int32_t tile_y,
                                             const SamplingChoice& sampling, const TransformMatrix* local,
                                             bool clamp_as_if_unpremultiplied) {
  // The size must be read before the next statement moves the image away. A null image gets an
  // empty rectangle, which is not examined, because the callee answers a null image before it
  // looks at the subset.
  const Rect subset = image ? Rect{0, 0, float(image->width()), float(image->height())} : Rect{0, 0, 0, 0};
  return MakeImageColorSourceWithSubset(std::move(image), subset, tile_x, tile_y, sampling, local,
                                        clamp_as_if_unpremultiplied, false);
}

RefPtr<PaintShader> MakeImageColorSourceWithSubset(RefPtr<ImmutableImage> image, const Rect& subset, int32_t tile_x,
                                                   int32_t tile_y, const SamplingChoice& sampling,
                                                   const TransformMatrix* local, bool clamp_as_if_unpremultiplied,
                                                   bool raw) {
  // The test is written as a negated range, so a NaN coefficient fails it too. The coefficients
  // matter only when cubic sampling is on.
  if (sampling.use_cubic && !(sampling.cubic_b >= 0 && sampling.cubic_b <= 1 && sampling.cubic_c >= 0 &&
                              sampling.cubic_c <= 1))
    return nullptr;
  if (tile_x < 0 || tile_x > kLastTileMode || tile_y < 0 || tile_y > kLastTileMode) return nullptr;
  // A missing image is not an error and draws as transparent, but only after the sampling and tile
  // modes have passed their checks.
  if (!image) return MakeEmptyColorSource();
  const float w = float(image->width()), h = float(image->height());
  // The subset needs a positive area and must lie inside the image; the negated comparisons also
  // reject NaN edges. For a 100 by 50 image, {0, 0, 100, 50} passes and {0, 0, 101, 50} gives
  // null.
  if (!(subset.left < subset.right && subset.top < subset.bottom) || !(subset.left >= 0 && subset.top >= 0) ||
      !(subset.right <= w && subset.bottom <= h) || w <= 0 || h <= 0)
    return nullptr;
  RefPtr<ImageColorSource> source(new ImageColorSource());
  source->image_ = std::move(image);
  source->sampling_ = sampling;
  source->subset_ = subset;
  source->raw_ = raw;
  source->clamp_as_unpremul_ = clamp_as_if_unpremultiplied;
  // On an axis one pixel long, repeat, mirror and clamp all give the same texel, so the mode
  // becomes clamp, which needs no tile stage and can qualify for the combined 8888 stages. Decal
  // is kept because it is transparent outside the image.
  source->tile_x_ = (source->image_->width() == 1 && tile_x != kTileDecal) ? kTileClamp : tile_x;
  source->tile_y_ = (source->image_->height() == 1 && tile_y != kTileDecal) ? kTileClamp : tile_y;
  RefPtr<PaintShader> result(source.release());
  // The local matrix is not stored in the source but goes into a wrapper around it, so an identity
  // matrix costs no extra node.
  if (local && !IsIdentity(*local)) return MakeLocalMatrixColorSource(std::move(result), *local);
  return result;
}

RefPtr<PaintShader> MakeColorSourceForBitmap(const Paint& paint, const Bitmap& bitmap, int32_t tile_x, int32_t tile_y,
                                             const SamplingChoice& sampling, const TransformMatrix* local,
                                             int32_t copy_mode) {
  RefPtr<ImmutableImage> image = MakeBitmapImageFromBitmapChecked(bitmap, copy_mode);
  if (!image) return nullptr;
  RefPtr<PaintShader> source = MakeImageColorSourceFull(std::move(image), tile_x, tile_y, sampling, local, false);
  // An alpha-only bitmap acts as a mask on the paint's shader. Destination-in keeps the shader's
  // colour scaled by the bitmap's alpha, so alpha 0.5 halves the premultiplied colour. Without a
  // shader the image source is returned alone and takes the paint colour when its stages are
  // built.
  if (source && IsAlphaOnly(bitmap.color_type()) && paint.shader)
    return MakeBlendedColorSource(static_cast<int32_t>(BlendMode::kDestinationIn), paint.shader, std::move(source));
  return source;
}

// ---- Serialisation ---------------------------------------------------------------------------------------

void ImageColorSource::Flatten(EffectWriter& writer) const {
  // The pixels travel as a plain premultiplied-or-not RGBA F32 block with the description.
  Bitmap bitmap;
  const bool pixels = image_->GetReadOnlyBitmap(&bitmap);
  // Read consumes these fields in exactly this order, so a field added or moved here must change
  // there as well.
  writer.WriteI32(tile_x_);
  writer.WriteI32(tile_y_);
  writer.WriteI32(sampling_.max_anisotropy);
  writer.WriteBool(sampling_.use_cubic);
  writer.WriteF32(sampling_.cubic_b);
  writer.WriteF32(sampling_.cubic_c);
  writer.WriteI32(static_cast<int32_t>(sampling_.filter));
  writer.WriteI32(static_cast<int32_t>(sampling_.mipmap));
  writer.WriteF32(subset_.left);
  writer.WriteF32(subset_.top);
  writer.WriteF32(subset_.right);
  writer.WriteF32(subset_.bottom);
  writer.WriteBool(raw_);
  writer.WriteBool(clamp_as_unpremul_);
  // When the pixels cannot be read, four zeros stand in for the description and no byte array
  // follows.
  writer.WriteI32(pixels ? bitmap.width() : 0);
  writer.WriteI32(pixels ? bitmap.height() : 0);
  writer.WriteI32(pixels ? bitmap.color_type() : 0);
  writer.WriteI32(pixels ? bitmap.alpha_type() : 0);
  if (pixels) {
    // Rows are packed tightly in the bitmap's own colour type, so padding does not travel and Read
    // can work out the same row size from the description. A 3 by 2 image at 4 bytes a pixel gives
    // 12-byte rows and 24 bytes in all.
    const uint64_t row = MinRowBytes(bitmap.info());
    std::vector<uint8_t> bytes(row * uint64_t(bitmap.height()));
    ReadBitmapPixels(bitmap, bitmap.info(), bytes.data(), row, 0, 0);
    writer.WriteByteArray(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
}

Flattenable* ImageColorSource::Read(EffectReader& reader) {
  const int32_t tile_x = reader.ReadI32(), tile_y = reader.ReadI32();
  SamplingChoice sampling;
  sampling.max_anisotropy = reader.ReadI32();
  sampling.use_cubic = reader.ReadBool();
  sampling.cubic_b = reader.ReadF32();
  sampling.cubic_c = reader.ReadF32();
  const int32_t filter = reader.ReadI32(), mipmap = reader.ReadI32();
  Rect subset;
  subset.left = reader.ReadF32();
  subset.top = reader.ReadF32();
  subset.right = reader.ReadF32();
  subset.bottom = reader.ReadF32();
  const bool raw = reader.ReadBool(), clamp = reader.ReadBool();
  const int32_t width = reader.ReadI32(), height = reader.ReadI32(), type = reader.ReadI32(), alpha = reader.ReadI32();
  // The filter and mipmap numbers are checked before they are cast to enums. The tile modes, cubic
  // coefficients and subset are left to the maker called at the end.
  if (!reader.Validate(filter >= 0 && filter <= 1 && mipmap >= 0 && mipmap <= 2)) return nullptr;
  sampling.filter = static_cast<FilterMode>(filter);
  sampling.mipmap = static_cast<MipmapMode>(mipmap);
  const ImageDescription description = MakeImageDescription(width, height, type, alpha);
  uint64_t size = 0;
  if (!reader.Validate(ValidBitmapImageArgs(description, MinRowBytes(description), &size))) return nullptr;
  // Tested before the allocation, so a short stream that declares a huge image fails without
  // reserving memory for it.
  if (!reader.Validate(size <= reader.available())) return nullptr;
  RefPtr<SharedBytes> bytes = AllocateSharedBytes(size);
  if (!reader.ReadByteArray(bytes->writable_bytes(), static_cast<uint32_t>(size))) return nullptr;
  RefPtr<ImmutableImage> image = MakeBitmapImageFromData(description, std::move(bytes), MinRowBytes(description));
  // No local matrix is passed because Flatten writes none; a source with one is wrapped in a
  // separate node.
  RefPtr<PaintShader> source = MakeImageColorSourceWithSubset(std::move(image), subset, tile_x, tile_y, sampling, nullptr, clamp, raw);
  // A null source is reported to the reader as well as returned, so the failure is seen by whoever
  // checks the reader afterwards.
  reader.Validate(source != nullptr);
  return source.release();
}

bool ImageColorSource::IsOpaque() const {
  // Decal on either axis leaves transparent pixels outside the image, so even an image with opaque
  // pixels does not count as opaque then.
  return image_->alpha_type() == kOpaqueAlphaType && tile_x_ != kTileDecal && tile_y_ != kTileDecal;
}

// ---- Stages ----------------------------------------------------------------------------------------------

void CubicWeightMatrix(float b, float c, float out[16]) {
  // Each column belongs to one of the four taps and each row to a power of the fraction t, from
  // t^0 to t^3. The first row sums to 1 and the others to 0, so the weights sum to 1 at every t.
  // With b = 0 and c = 0.5, t = 0 gives 0, 1, 0, 0 (the texel itself) and t = 0.5 gives -0.0625,
  // 0.5625, 0.5625, -0.0625.
  const float m[16] = {b / 6,          1 - b / 3,             b / 6,                 0,
                       -b / 2 - c,     0,                     b / 2 + c,             0,
                       b / 2 + 2 * c,  2 * b + c - 3,         3 - 5 * b / 2 - 2 * c, -c,
                       -b / 6 - c,     2 - 3 * b / 2 - c,     3 * b / 2 + c - 2,     b / 6 + c};
  std::memcpy(out, m, sizeof(m));
}

void PrepareSamplingLevel(SamplingLevel* level, ScratchArena* arena, const SamplingChoice& sampling, int32_t tile_x,
                          int32_t tile_y) {
  const int32_t shift = [&] {
    const int32_t bytes = BytesPerPixelForColorType(level->pixels.color_type());
    // Finds the shift for the pixel size: 4 bytes give 2, 8 bytes give 3. The division by shifting
    // below is exact for sizes that are powers of two.
    int32_t s = 0;
    while ((1 << s) < bytes) ++s;
    return s;
  }();
  auto* gather = arena->Make<GatherRecord>();
  gather->pixels = level->pixels.pixels;
  // The stride counts pixels, not bytes: 400 bytes a row at 4 bytes a pixel gives 100.
  gather->stride = static_cast<uint32_t>(level->pixels.row_bytes >> shift);
  gather->width = static_cast<float>(level->pixels.width());
  gather->height = static_cast<float>(level->pixels.height());
  // The weights are also kept in the gather record because the combined bicubic stage receives
  // that record alone, without a SamplerRecord.
  if (sampling.use_cubic) CubicWeightMatrix(sampling.cubic_b, sampling.cubic_c, gather->weights);
  // Cubic sampling overrides the filter field, so a cubic choice whose filter says nearest is not
  // treated as nearest.
  const bool nearest = !sampling.use_cubic && sampling.filter == FilterMode::kNearest;
  gather->round_down_at_integer = nearest ? 1 : 0;
  auto* tx = arena->Make<TileRecord>();
  auto* ty = arena->Make<TileRecord>();
  tx->scale = gather->width;
  tx->inverse_scale = 1 / gather->width;
  ty->scale = gather->height;
  ty->inverse_scale = 1 / gather->height;
  tx->mirror_bias = ty->mirror_bias = nearest ? 1 : -1;
  level->gather = gather;
  level->tile_x = tx;
  level->tile_y = ty;
  // Null tells AppendTileAndGather that no mask is needed; it is replaced when at least one axis
  // uses decal.
  level->decal = nullptr;
  if (tile_x == kTileDecal || tile_y == kTileDecal) {
    auto* decal = arena->Make<DecalRecord>();
    decal->limit_x = gather->width;
    decal->limit_y = gather->height;
    if (nearest) {
      decal->nearest = 1;
      decal->inclusive_x = gather->width;
      decal->inclusive_y = gather->height;
    }
    // The two axes are tested separately, so with decal across and repeat down only the horizontal
    // position can blank a pixel.
    decal->test_x = tile_x == kTileDecal;
    decal->test_y = tile_y == kTileDecal;
    level->decal = decal;
  }
}

namespace {

// Appends one complete tap: tile the position, fetch the texel, bring its channels into the common
// form, then mask it. The filters call it once for each tap. False means the colour type has no
// gather stages.
bool AppendTileAndGather(PipelineBuilder* builder, const SamplingLevel& level, int32_t tile_x, int32_t tile_y) {
  if (tile_x == kTileDecal && tile_y == kTileDecal) {
    AppendPipelineStage(builder, kStageDecalXY, level.decal);
  } else {
    const int32_t modes[2] = {tile_x, tile_y};
    for (int axis = 0; axis < 2; ++axis) {
      TileRecord* tile = axis == 0 ? level.tile_x : level.tile_y;
      switch (modes[axis]) {
        case kTileRepeat: AppendPipelineStage(builder, axis == 0 ? kStageRepeatX : kStageRepeatY, tile); break;
        case kTileMirror: AppendPipelineStage(builder, axis == 0 ? kStageMirrorX : kStageMirrorY, tile); break;
        case kTileDecal: AppendPipelineStage(builder, axis == 0 ? kStageDecalX : kStageDecalY, level.decal); break;
        // Clamp appends no stage of its own; the edges are left to the gather stage, whose record
        // carries the width and height.
        default: break;
      }
    }
  }
  GatherStages gather;
  if (!GatherStagesForColorType(level.pixels.color_type(), &gather)) return false;
  AppendPipelineStage(builder, gather.gather, level.gather);
  if (gather.fix) AppendPipelineStage(builder, gather.fix, nullptr);
  if (gather.swap_red_blue) AppendPipelineStage(builder, kStageSwapRedBlue, nullptr);
  if (gather.opaque) AppendPipelineStage(builder, kStageOpaque, nullptr);
  if (gather.clamp) AppendPipelineStage(builder, kStageClampToUnit, nullptr);
  // The curve runs inside the tap, so filters weight and add values that have already passed
  // through it.
  if (gather.srgb_curve) AppendTransferFunctionStages(builder, kSrgbTransferFunction);
  // The mask has to come after the fix-ups: kStageOpaque sets alpha to one and would otherwise
  // undo the blanking of pixels outside the image.
  if (level.decal) AppendPipelineStage(builder, kStageDecalMask, level.decal);
  return true;
}

bool AppendSamplerStages(PipelineBuilder* builder, ScratchArena* arena, const SamplingChoice& sampling,
                         const SamplingLevel& level, int32_t tile_x, int32_t tile_y) {
  // Nearest needs a single tap and no accumulation, so the gathered colour is already in the
  // source registers.
  if (!sampling.use_cubic && sampling.filter == FilterMode::kNearest)
    return AppendTileAndGather(builder, level, tile_x, tile_y);
  auto* sampler = arena->Make<SamplerRecord>();
  if (sampling.use_cubic) {
    CubicWeightMatrix(sampling.cubic_b, sampling.cubic_c, sampler->weights);
    AppendPipelineStage(builder, kStageBicubicSetup, sampler);
    // Sixteen taps over a 4 by 4 neighbourhood. Adding x or y to the first stage number relies on
    // the four stages of each axis being numbered consecutively.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) {
        AppendPipelineStage(builder, kStageBicubicX0 + x, sampler);
        AppendPipelineStage(builder, kStageBicubicY0 + y, sampler);
        if (!AppendTileAndGather(builder, level, tile_x, tile_y)) return false;
        AppendPipelineStage(builder, kStageAccumulate, sampler);
      }
  } else {
    AppendPipelineStage(builder, kStageBilinearSetup, sampler);
    const int32_t taps[4][2] = {{kStageBilinearLeft, kStageBilinearTop},
                                {kStageBilinearRight, kStageBilinearTop},
                                {kStageBilinearLeft, kStageBilinearBottom},
                                {kStageBilinearRight, kStageBilinearBottom}};
    // Each tap picks one horizontal and one vertical neighbour, so the four pairs cover the 2 by 2
    // texels around the position.
    for (const auto& tap : taps) {
      AppendPipelineStage(builder, tap[0], sampler);
      AppendPipelineStage(builder, tap[1], sampler);
      if (!AppendTileAndGather(builder, level, tile_x, tile_y)) return false;
      AppendPipelineStage(builder, kStageAccumulate, sampler);
    }
  }
  // The taps were summed in the destination registers, and later stages expect the colour in the
  // source registers. Filtering therefore overwrites the destination, which is why
  // BlendedColorSource parks its first colour in the arena.
  AppendPipelineStage(builder, kStageMoveDestinationToSource, nullptr);
  return true;
}

bool AppendImageSourcePostStages(const ImageColorSource& source, const StageContext& context,
                                 const SamplingChoice& sampling, int32_t color_type) {
  const ImmutableImage& image = source.image();
  RefPtr<ColorSpace> space = GetImageColorSpace(image);
  int32_t alpha_type = image.alpha_type();
  if (IsAlphaOnly(color_type) && !source.raw()) {
    float* color = context.arena->MakeArray<float>(4);
    // Copies the four floats into the arena, so the stage does not depend on the lifetime of the
    // context's colour.
    std::memcpy(color, context.paint_color, 16);
    AppendPipelineStage(context.builder, kStageAlphaWithPaintColor, color);
    // The colour now comes from the paint, not the image, so it is treated as already in the
    // destination's space and unpremultiplied. The transform below then has only the
    // premultiplication left to do.
    space = RetainRef(const_cast<ColorSpace*>(context.destination));
    alpha_type = kUnpremulAlphaType;
    if (sampling.use_cubic) AppendPipelineStage(context.builder, kStageClampToUnit, nullptr);
  } else if (sampling.use_cubic) {
    // Cubic weights can overshoot: with b = 0 and c = 0.5, texels 0, 1, 1, 0 give 1.125 at the
    // midpoint. Unpremultiplied colour is limited to 0..1, while premultiplied colour is limited
    // to its alpha so that it stays a valid premultiplied value.
    const bool unit = alpha_type == kUnpremulAlphaType || source.clamp_as_if_unpremultiplied();
    AppendPipelineStage(context.builder, unit ? kStageClampToUnit : kStageClampToAlpha, nullptr);
  }
  // Raw sources skip the colour conversion and, through the test above, the paint colour too.
  // Their cubic overshoot is still clamped.
  if (source.raw()) return true;
  auto* steps = context.arena->Make<ColorTransformSteps>(space.get(), alpha_type, context.destination, kPremulAlphaType);
  AppendColorTransformSteps(*steps, context.builder);
  return true;
}

}  // namespace

// Builds the full sampling pipeline: settle the sampling, choose mip levels, append the coordinate
// mapping, sample one or two levels, then finish the colour. The order matters because each step
// works on what the earlier ones left in the registers. False means the source cannot be drawn
// this way.
bool AppendImageSourceStages(const ImageColorSource& source, const StageContext& context,
                             const SourceMatrixRecord& record) {
  if (!context.builder || !context.arena) return false;
  SamplingChoice sampling = source.sampling();
  const ImmutableImage& image = source.image();
  if (sampling.max_anisotropy > 0) {
    // Anisotropic sampling becomes linear filtering with linear mipmaps when the image has levels.
    const bool levels = ComputeMipLevelCount(image.width(), image.height()) > 0;
    // The replacement also drops any cubic setting, so anisotropy wins when both are present.
    sampling = {0, false, 0, 0, FilterMode::kLinear, levels ? MipmapMode::kLinear : MipmapMode::kNone};
  }
  const Rect& subset = source.subset();
  const bool whole = subset.left == 0 && subset.top == 0 && subset.right == float(image.width()) &&
                     subset.bottom == float(image.height());
  if (!whole) sampling.mipmap = MipmapMode::kNone;  // levels of a part are not kept
  TransformMatrix inverse;
  // This matrix uses only the local part still pending in the record, and its inverse serves to
  // choose the mip level. Without a valid total, the inverse keeps its initial value.
  TransformMatrix total = record.drawing;
  ConcatMatrixBefore(&total, record.pending_local);
  if (record.total_valid) {
    if (!InvertMatrix(total, &inverse)) return false;
    if (HasPerspective(inverse) && inverse[kPerspective2] != 0 && inverse[kPerspective2] != 1) {
      // Scaling all nine entries by one factor leaves a perspective mapping unchanged. With a last
      // entry of 2, k is 0.5 and that entry becomes 1.
      const float k = 1 / inverse[kPerspective2];
      for (int i = 0; i < 9; ++i) inverse.Set(i, inverse[i] * k);
    }
  }
  MipLevelSelector* selector = MakeMipLevelSelector(context.arena, image, inverse, static_cast<int32_t>(sampling.mipmap));
  if (!selector) return false;
  // A whole-pixel translation samples exactly: nearest.
  TransformMatrix full = record.drawing;
  ConcatMatrixBefore(&full, record.total_local);
  // Here the total local matrix is used, not just the pending part, because the question is where
  // texels finally land. An offset of (3, -2) switches linear to nearest; (3.5, -2) stays linear,
  // as it falls between texels.
  if (!sampling.use_cubic && sampling.filter == FilterMode::kLinear && (GetTypeMask(full) & ~kMaskTranslate & 0xF) == 0 &&
      full[kTranslateX] == std::round(full[kTranslateX]) && full[kTranslateY] == std::round(full[kTranslateY]))
    sampling.filter = FilterMode::kNearest;
  // Coordinates of the upper level, then of the subset within it.
  TransformMatrix post = selector->upper_scale;
  // The shift is floored to match the origin of the pixel area cut out below. A subset starting at
  // 2.5 moves by -2, so position 2.5 becomes 0.5 within a part that starts at texel 2.
  if (!whole) ConcatMatrixAfter(&post, MakeTranslateMatrix(-std::floor(subset.left), -std::floor(subset.top)));
  std::optional<SourceMatrixRecord> applied = ApplySourceMatrixRecord(record, context, post);
  if (!applied) return false;
  const int32_t tile_x = source.tile_x(), tile_y = source.tile_y();
  SamplingLevel upper;
  upper.pixels = selector->upper;
  if (!whole) {
    // Rounding outwards keeps partly covered edge texels whole: a subset from 2.5 to 7.2 takes
    // texels 2 up to 8, with 8 excluded. Tiling then works on this part's size.
    const IntRect area{int32_t(std::floor(subset.left)), int32_t(std::floor(subset.top)), int32_t(std::ceil(subset.right)),
                       int32_t(std::ceil(subset.bottom))};
    PixelView part;
    if (!ExtractPixelViewSubset(upper.pixels, &part, area)) return false;
    upper.pixels = part;
  }
  upper.scale = selector->upper_scale;
  // Must follow the cut above, because the records copy the pixel pointer and the size at this
  // moment.
  PrepareSamplingLevel(&upper, context.arena, sampling, tile_x, tile_y);
  const int32_t color_type = upper.pixels.color_type();
  SamplingLevel lower;
  MipBlendRecord* blend = nullptr;
  // A second level is sampled only when the selector gives it some weight and it has pixels;
  // otherwise blend stays null and the upper level is used alone.
  if (selector->lower_weight > 0 && selector->lower.pixels) {
    blend = context.arena->Make<MipBlendRecord>();
    blend->weight = selector->lower_weight;
    // The ratio takes positions from the upper level to the lower one: widths of 100 and 50 give
    // 0.5. It is computed for each axis because odd sizes do not halve exactly.
    blend->scale_x = float(selector->lower.width()) / float(selector->upper.width());
    blend->scale_y = float(selector->lower.height()) / float(selector->upper.height());
    lower.pixels = selector->lower;
    lower.scale = selector->lower_scale;
    PrepareSamplingLevel(&lower, context.arena, sampling, tile_x, tile_y);
    AppendPipelineStage(context.builder, kStageMipBlendInit, blend);
  }
  const bool clamped = tile_x == kTileClamp && tile_y == kTileClamp;
  // One combined stage replaces the chain of taps for the common case: 8-bit four-channel pixels,
  // clamp on both axes and a single level. Nearest sampling, other tile modes and blended levels
  // take the general path.
  if ((color_type == kRgba8888ColorType || color_type == kBgra8888ColorType) && clamped && !blend &&
      ((!sampling.use_cubic && sampling.filter == FilterMode::kLinear && sampling.mipmap != MipmapMode::kLinear) ||
       sampling.use_cubic)) {
    AppendPipelineStage(context.builder, sampling.use_cubic ? kStageBicubicClamp8888 : kStageBilinearClamp8888, upper.gather);
    // The combined stage takes only the gather record and knows nothing of the channel order, so
    // BGRA pixels need their red and blue exchanged afterwards.
    if (color_type == kBgra8888ColorType) AppendPipelineStage(context.builder, kStageSwapRedBlue, nullptr);
  } else {
    if (!AppendSamplerStages(context.builder, context.arena, sampling, upper, tile_x, tile_y)) return false;
    if (blend) {
      // Update has to sit between the two samplers and Finish after the second, all on the record
      // given to Init, because both levels are sampled through the same registers.
      AppendPipelineStage(context.builder, kStageMipBlendUpdate, blend);
      if (!AppendSamplerStages(context.builder, context.arena, sampling, lower, tile_x, tile_y)) return false;
      AppendPipelineStage(context.builder, kStageMipBlendFinish, blend);
    }
  }
  // Colour work runs once on the final blended value, not separately for each level.
  return AppendImageSourcePostStages(source, context, sampling, color_type);
}

bool ImageColorSource::AppendStages(const StageContext& context, const TransformMatrix& matrix) const {
  return AppendRootSourceStages(*this, context, matrix);
}

bool ImageColorSource::AppendStagesWithRecord(const StageContext& context, const SourceMatrixRecord& record) const {
  return AppendImageSourceStages(*this, context, record);
}

// ---- The legacy span context ----------------------------------------------------------------------------------

namespace {

struct ImageLegacyContext final : ShaderSpanContext {
  // Lives in the same arena as this context and is set by MakeSpanContext before the context is
  // handed out, so ShadeSpan does not test it.
  BitmapSamplerState* state = nullptr;
  void ShadeSpan(int32_t x, int32_t y, uint32_t* destination, int32_t count) override {
    SampleBitmapSpan(*state, x, y, destination, count);
  }
};

// Positions the sampler's 16.16 arithmetic holds.
constexpr float kLegacyProbeExtent = 32767;

}  // namespace

// Each test below rules out something this sampler does not handle, and null reports that no span
// context is available. The state and the context both belong to the arena, so the caller must not
// delete the result.
ShaderSpanContext* ImageColorSource::MakeSpanContext(ScratchArena* arena, const TransformMatrix& matrix) const {
  if (image_->alpha_type() == kUnpremulAlphaType || image_->description().color_type() != kNative32ColorType) return nullptr;
  // The sampler is used with one tile mode shared by both axes, and not with decal.
  if (tile_x_ != tile_y_ || tile_x_ == kTileDecal) return nullptr;
  SamplingChoice sampling = sampling_;
  // An anisotropic choice on an image with mip levels becomes linear between levels, which is
  // refused below; only an image without levels goes on from here.
  if (sampling.max_anisotropy > 0)
    sampling = {0, false, 0, 0, FilterMode::kLinear,
                ComputeMipLevelCount(image_->width(), image_->height()) > 0 ? MipmapMode::kLinear : MipmapMode::kNone};
  if (sampling.use_cubic) return nullptr;
  // Nearest filtering is accepted only without mipmaps. Linear filtering may use none or the
  // nearest level, but not a blend of two.
  if (sampling.filter == FilterMode::kNearest ? sampling.mipmap != MipmapMode::kNone
                                              : sampling.mipmap == MipmapMode::kLinear)
    return nullptr;
  // A signed 16.16 position has an integer part of at most 32767, so larger images could not be
  // addressed.
  if (image_->width() >= 32768 || image_->height() >= 32768) return nullptr;
  TransformMatrix inverse;
  // Only scaling and translation pass; rotation, skew and perspective are refused, as is a matrix
  // with no inverse.
  if (!InvertMatrix(matrix, &inverse) || (GetTypeMask(inverse) & (kMaskAffine | kMaskPerspective))) return nullptr;
  // Maps one device pixel at the origin into the image to see whether scale and offset fit. A
  // scale of 2 with offset 5 gives 5 to 7 and passes; a scale of 40000 exceeds the limit and gives
  // null.
  const Rect probe = MapRectThroughMatrix(inverse, Rect{0, 0, 1, 1});
  if (!(probe.left < probe.right || probe.top < probe.bottom) || std::fabs(probe.left) > kLegacyProbeExtent ||
      std::fabs(probe.right) > kLegacyProbeExtent || std::fabs(probe.top) > kLegacyProbeExtent ||
      std::fabs(probe.bottom) > kLegacyProbeExtent)
    return nullptr;
  const ColorTransformSteps steps(GetImageColorSpace(*image_).get(), kPremulAlphaType, nullptr, kPremulAlphaType);
  // This path writes pixels without colour conversion, so an image whose space would need any step
  // is left to the pipeline.
  if (steps.HasAnyStep()) return nullptr;
  auto* state = arena->MakeDestroyed<BitmapSamplerState>();
  InitBitmapSampler(state, *image_, tile_x_, tile_y_);
  // The setup must succeed before the procs are chosen, since the choice works from the state it
  // fills; the short circuit keeps that order.
  if (!SetupBitmapSampler(state, inverse, 0xFF, sampling) || !ChooseBitmapSamplerProcs(state)) return nullptr;
  auto* context = arena->MakeDestroyed<ImageLegacyContext>();
  context->state = state;
  const bool opaque = state->source.alpha_type() == kOpaqueAlphaType;
  context->flags = opaque ? kShaderSpanOpaque : 0;
  return context;
}

void RegisterImageSourceFactories() {
  RegisterFlattenableFactory("ImageColorSource", ImageColorSource::Read);
  // A second name for the same serialised form, so data tagged with either name is read by the
  // same function.
  RegisterFlattenableFactory("ImageSource", ImageColorSource::Read);
  RegisterFlattenableFactory("EmptyColorSource", EmptyColorSource::Read);
  RegisterFlattenableFactory("BlendedColorSource", BlendedColorSource::Read);
  // The gradient, dash, path-effect, mask-filter and paint-layer factories are registered from
  // here too, so one call makes all of them readable.
  RegisterGradientFactories();
  RegisterDashEffectFactory();
  RegisterPathEffectFactories();
  RegisterMaskFilterFactories();
  RegisterPaintLayerListFactory();
}

bool GetSourceLuminanceColor(const PaintShader& source, uint32_t* out) {
  uint32_t color = 0;
  // When the source has no single representative colour, out is left untouched. Out may also be
  // null when the caller only wants the yes or no.
  if (!source.LuminanceColor(&color)) return false;
  // Forces full alpha whatever the source reported: 0x00336699 becomes 0xFF336699.
  if (out) *out = color | 0xFF000000u;
  return true;
}

void DrawImageRectPreferImageSet(DrawingCanvas* canvas, const ImmutableImage* image, const Rect& source,
                                 const Rect& destination, const SamplingChoice& sampling, const Paint* paint,
                                 int32_t constraint) {
  if (!canvas || !image) return;
  if (QueryCanvasImageSetSupport(*canvas, *image, source, destination)) {
    const ImageSetEntry entry{image, source, destination, kImageSetAllEdges};
    // A single-entry set is tried first. If the canvas reports that it did not draw it, control
    // falls through to the ordinary rectangle draw, so the image is still submitted.
    if (DrawCanvasEdgeAAImageSet(canvas, &entry, 1, sampling, paint, constraint)) return;
  }
  DrawCanvasImageRect(canvas, image, source, destination, sampling, paint, constraint);
}

}  // namespace graphics
