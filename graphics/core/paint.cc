/*
 * Sets up, edits and evaluates a Paint, which combines optional effect objects with a colour,
 * stroke settings and packed flags. Colours are kept unpremultiplied in the standard colour space,
 * and the setters ignore or clamp values out of range, so code that changes a paint should go
 * through them. A colour filter can be folded into the paint's shader or colour, and a shader
 * folded this way can be written out and read back. For drawing geometry, the paint is turned into
 * stroke parameters, a path effect may change both path and stroke, and the stroke is then
 * applied.
 */
#include "graphics/core/paint.h"

#include <algorithm>
#include <cmath>

#include "graphics/core/color_type.h"
#include "graphics/raster/scratch_arena.h"
#include "graphics/raster/pipeline_stages.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {

namespace {

struct PaintDefaults {
  float alpha;
  float stroke_width;
  float miter_limit;
  uint32_t flags;
};
constexpr PaintDefaults kPaintDefaults = {1, 0, 4, 0};

void CopyDefaults(Paint* paint) {
  paint->color[0] = paint->color[1] = paint->color[2] = 0;
  paint->color[3] = kPaintDefaults.alpha;
  paint->stroke_width = kPaintDefaults.stroke_width;
  paint->miter_limit = kPaintDefaults.miter_limit;
  paint->flags = kPaintDefaults.flags;
}

// NaN needs its own test: std::min(1.0f, NaN) returns 1, which would make the paint fully opaque.
float ClampAlpha(float alpha) { return std::isnan(alpha) ? 0.0f : std::max(0.0f, std::min(1.0f, alpha)); }

// A shader followed by a colour filter, at an alpha.
class ColorFilteredShader final : public PaintShader {
 public:
  // Both pointers must be non-null, because the methods dereference them unchecked. The reader
  // validates this, and FoldPaintColorFilter tests both before constructing.
  ColorFilteredShader(RefPtr<PaintShader> shader, float alpha, RefPtr<PaintColorFilter> filter)
      : shader_(std::move(shader)), alpha_(alpha), filter_(std::move(filter)) {}
  Factory GetFactory() const override { return ReadColorFilteredShader; }
  const char* GetTypeName() const override { return "ColorFilteredShader"; }
  // ReadColorFilteredShader reads shader, alpha and filter in this same order, so the two must
  // change together.
  void Flatten(EffectWriter& writer) const override {
    writer.WriteFlattenable(shader_.get());
    writer.WriteF32(alpha_);
    writer.WriteFlattenable(filter_.get());
  }
  bool IsConstantColor() const override { return shader_->IsConstantColor(); }
  bool IsOpaque() const override { return alpha_ == 1.0f && shader_->IsOpaque() && filter_->KeepsAlpha(); }
  // The wrapped shader's colour, scaled by the alpha, then through the colour filter.
  bool AppendStages(const StageContext& context, const TransformMatrix& matrix) const override {
    if (!context.builder || !context.arena) return false;
    if (!shader_->AppendStages(context, matrix)) return false;
    if (alpha_ != 1.0f) {
      // The stage receives a pointer, so the value is placed in the arena and not in a local that
      // ends with this call.
      float* alpha = context.arena->MakeArray<float>(1);
      *alpha = alpha_;
      AppendPipelineStage(context.builder, kStageScaleByFloat, alpha);
    }
    // The flag tells the filter whether its input is opaque, which holds only if neither the
    // shader nor the alpha adds transparency.
    return filter_->AppendStages(context, alpha_ == 1.0f && shader_->IsOpaque());
  }

  const PaintShader* shader() const { return shader_.get(); }
  const PaintColorFilter* filter() const { return filter_.get(); }
  float alpha() const { return alpha_; }

 private:
  RefPtr<PaintShader> shader_;
  float alpha_;
  RefPtr<PaintColorFilter> filter_;
};

}  // namespace

bool PaintShader::AppendStagesWithRecord(const StageContext& context, const SourceMatrixRecord& record) const {
  // The record's matrices are combined below, so a record whose drawing matrix was already applied
  // is refused.
  if (record.drawing_matrix_applied) return false;
  TransformMatrix matrix = record.drawing;
  ConcatMatrixBefore(&matrix, record.pending_local);
  return AppendStages(context, matrix);
}

Flattenable* ReadColorFilteredShader(EffectReader& reader) {
  RefPtr<PaintShader> shader = reader.ReadEffect<PaintShader>(kFlattenableShader);
  const float alpha = reader.ReadF32();
  RefPtr<PaintColorFilter> filter = reader.ReadEffect<PaintColorFilter>(kFlattenableColorFilter);
  // The range test also rejects a NaN alpha, as both comparisons are then false.
  if (!reader.Validate(shader && filter && alpha >= 0 && alpha <= 1)) return nullptr;
  return new ColorFilteredShader(std::move(shader), alpha, std::move(filter));
}

// The name has to equal what GetTypeName returns.
void RegisterPaintFactories() { RegisterFlattenableFactory("ColorFilteredShader", ReadColorFilteredShader); }

RefPtr<ColorSpace> StandardColorSpace() { return GetSharedSrgbColorSpace(); }

Paint::Paint() { CopyDefaults(this); }

Paint::Paint(Paint&& other) noexcept { MoveAssignPaint(this, &other); }

Paint& Paint::operator=(Paint&& other) noexcept { return MoveAssignPaint(this, &other); }

// The reset comes first because it overwrites the colour as well as dropping every effect.
void InitPaintWithColor(Paint* paint, const float rgba[4], const ColorSpace* space) {
  ResetPaint(paint);
  SetPaintColor4f(paint, rgba, space);
}

// Effects change owner, while colour, widths and flags are copied, so the source keeps those
// values but loses its effects. Assigning a paint to itself is a no-op.
Paint& MoveAssignPaint(Paint* destination, Paint* source) {
  if (destination == source) return *destination;
  destination->path_effect.reset(source->path_effect.release());
  destination->shader.reset(source->shader.release());
  destination->mask_filter.reset(source->mask_filter.release());
  destination->color_filter.reset(source->color_filter.release());
  destination->image_filter.reset(source->image_filter.release());
  destination->blender.reset(source->blender.release());
  std::copy(source->color, source->color + 4, destination->color);
  destination->stroke_width = source->stroke_width;
  destination->miter_limit = source->miter_limit;
  destination->flags = source->flags;
  return *destination;
}

void ResetPaint(Paint* paint) {
  Paint defaults;
  MoveAssignPaint(paint, &defaults);
}

// Unpacks without any colour space conversion, unlike SetPaintColor4f. For example, 0x80FF0000
// becomes (1, 0, 0, 128/255).
void SetPaintColor(Paint* paint, uint32_t argb) {
  paint->color[0] = ((argb >> 16) & 0xFF) / 255.0f;
  paint->color[1] = ((argb >> 8) & 0xFF) / 255.0f;
  paint->color[2] = (argb & 0xFF) / 255.0f;
  paint->color[3] = (argb >> 24) / 255.0f;
}

void SetPaintColor4f(Paint* paint, const float rgba[4], const ColorSpace* space) {
  // Held in a local so that the raw pointer handed to the steps stays valid until they have been
  // applied.
  RefPtr<ColorSpace> standard = StandardColorSpace();
  const ColorTransformSteps steps(space, kUnpremulAlphaType, standard.get(), kUnpremulAlphaType);
  paint->color[0] = rgba[0];
  paint->color[1] = rgba[1];
  paint->color[2] = rgba[2];
  // Only alpha is clamped; red, green and blue may lie outside [0, 1].
  paint->color[3] = ClampAlpha(rgba[3]);
  steps.Apply(paint->color);
}

void SetPaintAlpha(Paint* paint, float alpha) { paint->color[3] = ClampAlpha(alpha); }

// The getters return a counted reference, so the caller's object survives a later change to the
// paint.
RefPtr<PaintShader> GetPaintShader(const Paint& paint) { return paint.shader; }
RefPtr<PaintMaskFilter> GetPaintMaskFilter(const Paint& paint) { return paint.mask_filter; }
RefPtr<PaintColorFilter> GetPaintColorFilter(const Paint& paint) { return paint.color_filter; }
RefPtr<PaintBlender> GetPaintBlender(const Paint& paint) { return paint.blender; }

void SetPaintPathEffect(Paint* paint, RefPtr<PaintPathEffect> effect) { paint->path_effect = std::move(effect); }
void SetPaintShader(Paint* paint, RefPtr<PaintShader> shader) { paint->shader = std::move(shader); }
void SetPaintMaskFilter(Paint* paint, RefPtr<PaintMaskFilter> filter) { paint->mask_filter = std::move(filter); }
void SetPaintColorFilter(Paint* paint, RefPtr<PaintColorFilter> filter) { paint->color_filter = std::move(filter); }
void SetPaintImageFilter(Paint* paint, RefPtr<PaintImageFilter> filter) { paint->image_filter = std::move(filter); }
void SetPaintBlender(Paint* paint, RefPtr<PaintBlender> blender) { paint->blender = std::move(blender); }

void SetPaintStrokeWidth(Paint* paint, float width) {
  // A negative, infinite or NaN width leaves the old one in place. Zero is accepted, which is why
  // fill needs a negative marker in the stroke parameters.
  if (width >= 0 && std::isfinite(width)) paint->stroke_width = width;
}
void SetPaintMiterLimit(Paint* paint, float limit) {
  if (limit >= 0 && std::isfinite(limit)) paint->miter_limit = limit;
}

namespace {
// Replaces one two-bit field of the flags. Values above the limit are ignored, which also keeps a
// large one from spilling into neighbouring bits.
void SetField(Paint* paint, int shift, uint32_t value, uint32_t limit) {
  if (value > limit) return;
  paint->flags = (paint->flags & ~(3u << shift)) | value << shift;
}
}  // namespace

void SetPaintCap(Paint* paint, uint32_t cap) { SetField(paint, kPaintCapShift, cap, kSquareCap); }
void SetPaintJoin(Paint* paint, uint32_t join) { SetField(paint, kPaintJoinShift, join, kBevelJoin); }
void SetPaintStyle(Paint* paint, uint32_t style) { SetField(paint, kPaintStyleShift, style, kStrokeAndFillStyle); }
void SetPaintAntiAlias(Paint* paint, bool on) { paint->flags = (paint->flags & ~kPaintAntiAlias) | (on ? kPaintAntiAlias : 0); }
void SetPaintDither(Paint* paint, bool on) { paint->flags = (paint->flags & ~kPaintDither) | (on ? kPaintDither : 0); }

bool ShouldDitherPaint(const Paint& paint, int32_t color_type) {
  if (color_type == 0) return false;
  if (!paint.dither()) return false;
  // These two types dither even a plain colour. The rest go on to need something that can vary
  // across the drawing: an image filter, a mask filter or a shader that is not constant.
  if (color_type == 2 || color_type == 3) return true;
  if (paint.image_filter || paint.mask_filter) return true;
  if (!paint.shader) return false;
  return !paint.shader->IsConstantColor();
}

void FoldPaintColorFilter(Paint* paint) {
  if (!paint->color_filter) return;
  if (paint->shader) {
    paint->shader = RefPtr<PaintShader>(new ColorFilteredShader(paint->shader, paint->color[3], paint->color_filter));
    // The wrapper now holds the alpha, so the paint's own returns to 1; left at 0.5 it could be
    // applied twice.
    paint->color[3] = 1;
  } else {
    RefPtr<ColorSpace> standard = StandardColorSpace();
    float filtered[4];
    // Input and output are both in the standard space, so the conversion that follows has equal
    // ends and alpha is clamped on the way in.
    FilterColor4fThroughColorFilter(*paint->color_filter, filtered, paint->color, standard.get(), standard.get());
    SetPaintColor4f(paint, filtered, standard.get());
  }
  // Clearing the filter keeps it from acting again and makes a second call do nothing.
  paint->color_filter = nullptr;
}

// Fill is expressed as width -1, a value the paint's own setter refuses, so it cannot be confused
// with a stroke of width 0. ApplyStrokeToPaint reads the same marker back.
StrokeParams StrokeParamsFromPaint(const Paint& paint, float resolution_scale) {
  const uint32_t style = paint.style();
  if (style == kFillStyle)
    return MakeStrokeParams(-1, paint.miter_limit, paint.cap(), paint.join(), false, resolution_scale);
  return MakeStrokeParams(paint.stroke_width, paint.miter_limit, paint.cap(), paint.join(),
                          style == kStrokeAndFillStyle, resolution_scale);
}

void ApplyStrokeToPaint(const StrokeParams& record, Paint* paint) {
  // Only the style changes for a fill; the paint keeps its earlier width, miter limit, cap and
  // join.
  if (record.width < 0) {
    SetPaintStyle(paint, kFillStyle);
    return;
  }
  SetPaintStyle(paint, record.stroke_and_fill() ? kStrokeAndFillStyle : kStrokeStyle);
  SetPaintStrokeWidth(paint, record.width);
  SetPaintMiterLimit(paint, record.miter_limit);
  SetPaintCap(paint, record.cap());
  SetPaintJoin(paint, record.join());
}

namespace {
bool PathFinite(const VectorPath& path) {
  for (int32_t i = 0; i < path.point_count(); ++i)
    if (!std::isfinite(path.points()[i].x) || !std::isfinite(path.points()[i].y)) return false;
  return true;
}
}  // namespace

// Produces the geometry to draw and returns whether the final stroke parameters mean fill.
// Non-finite points in the source or the result give an empty path and false, so false alone does
// not prove that a stroke remains.
bool ComputePaintFillPath(const VectorPath& source, const Paint& paint, VectorPath* destination, const Rect* cull,
                          const TransformMatrix& matrix) {
  if (!PathFinite(source)) {
    *destination = VectorPath();
    return false;
  }
  StrokeParams stroke = StrokeParamsFromPaint(paint, StrokeResolutionScale(matrix));
  VectorPath temporary;
  const VectorPath* from = &source;
  // The effect receives the stroke by pointer and may change it, so the parameters are used only
  // after this call. If it declines, the source path is used.
  if (paint.path_effect && paint.path_effect->FilterPath(&temporary, source, &stroke, cull, matrix)) from = &temporary;
  // A false result means no stroked outline was made, so the path passes through as it is: moved
  // if it is the temporary, copied if it is the caller's.
  if (!ApplyStrokeToPath(stroke, *from, destination)) {
    if (from == &temporary)
      *destination = std::move(temporary);
    else
      *destination = source;
  }
  // Checked again because an effect or the stroking can overflow even when every source point was
  // finite.
  if (!PathFinite(*destination)) {
    *destination = VectorPath();
    return false;
  }
  return stroke.IsFill();
}

bool ComputePaintFillPathAtScale(const VectorPath& source, const Paint& paint, VectorPath* destination,
                                 const Rect* cull, float resolution_scale) {
  // The scale is wrapped in a matrix because the main function derives its stroke resolution from
  // one; any path effect sees this matrix too.
  TransformMatrix matrix;
  SetScaleMatrix(&matrix, resolution_scale, resolution_scale);
  return ComputePaintFillPath(source, paint, destination, cull, matrix);
}

}  // namespace graphics
