// Paint: every attribute of one drawing call apart from its geometry: the colour (unpremultiplied,
// in the standard colour space), the stroke settings, the anti-alias and dither switches and
// references to up to six effects (path effect, shader, mask filter, colour filter, image filter,
// blender).
#ifndef BRONTILE_GRAPHICS_CORE_PAINT_H_
#define BRONTILE_GRAPHICS_CORE_PAINT_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "graphics/core/color_space.h"
#include "graphics/core/geometry.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/core/source_matrix_record.h"
#include "graphics/core/stroker.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"
#include "graphics/effects/effect_serialization.h"

namespace graphics {

// Rewrites geometry before it is filled or stroked.
class PaintPathEffect : public Flattenable {
 public:
  int32_t GetFlattenableType() const override { return kFlattenablePathEffect; }
  // Writes the filtered `source` into `destination`; may change the stroke record. False when
  // the effect does not apply.
  virtual bool FilterPath(VectorPath* destination, const VectorPath& source, StrokeParams* stroke,
                          const Rect* cull, const TransformMatrix& matrix) const = 0;
};

class ScratchArena;
struct ShaderSpanContext;

// What a gradient colour source tells about itself (PaintShader::DescribeGradient).
enum GradientKind : int32_t {
  kGradientKindNone = 0,  // not a gradient
  kGradientKindColor = 1,
  kGradientKindLinear = 2,
  kGradientKindRadial = 3,
  kGradientKindSweep = 4,
  kGradientKindConical = 5,
};
inline constexpr uint32_t kGradientInterpolatesPremultiplied = 1;
struct GradientInformation {
  // In: how many stops `colors` and `positions` have room for (those given are filled only when
  // all stops fit). Out: the number of stops.
  int32_t color_count = 0;
  float* colors = nullptr;     // four f32 per stop, unpremultiplied, in the gradient's colour space
  float* positions = nullptr;  // one per stop in [0, 1]; evenly spaced stops get i / (count - 1)
  Point points[2] = {};        // the gradient's points (linear: start and end)
  float radii[2] = {0, 0};
  int32_t tile_mode = 0;
  uint32_t flags = 0;  // kGradientInterpolatesPremultiplied
};

// A colour per pixel in place of the paint colour.
class PaintShader : public Flattenable {
 public:
  int32_t GetFlattenableType() const override { return kFlattenableShader; }
  // Whether the shader's class produces one constant colour.
  virtual bool IsConstantColor() const { return false; }
  // Whether every colour it produces is opaque.
  virtual bool IsOpaque() const { return false; }
  // Appends the stages that put its colour (premultiplied, in the context's destination space) in
  // the working colour; `matrix` maps shader space to the device. False when it cannot.
  virtual bool AppendStages(const StageContext& context, const TransformMatrix& matrix) const { return false; }
  // Appends its stages under a matrix record (effects/program_source.h). The base serves sources
  // that only take a matrix: it hands them the drawing matrix times the pending local matrix, and
  // fails when the record's coordinates are already in local space (a program's child).
  virtual bool AppendStagesWithRecord(const StageContext& context, const SourceMatrixRecord& record) const;
  // A context that shades 32-bit premultiplied spans, made in `arena`; null when the shader has none.
  virtual ShaderSpanContext* MakeSpanContext(ScratchArena* arena, const TransformMatrix& matrix) const {
    return nullptr;
  }
  // A colour that stands for the source's colours (32-bit ARGB, sRGB), for what needs one colour
  // (the luminance of text); false when the source has none. GetSourceLuminanceColor asks it.
  virtual bool LuminanceColor(uint32_t* argb) const { return false; }
  // The gradient kind, with its stops and geometry in `info` and its local matrix in `local`
  // (each when given); kGradientKindNone, and nothing written, for other sources.
  virtual int32_t DescribeGradient(GradientInformation* info, TransformMatrix* local) const {
    return kGradientKindNone;
  }
};

struct CoverageMask;
struct NinePatchMask;

// Nine-patch answers of a mask filter for rects.
enum NinePatchResult : int32_t { kNinePatchNothing = 0, kNinePatchMade = 1, kNinePatchUnsupported = 2 };

class PaintMaskFilter : public Flattenable {
 public:
  int32_t GetFlattenableType() const override { return kFlattenableMaskFilter; }
  // The filtered mask of `source` (8-bit) into `destination`, with how far it grew on each side
  // (margin[0] x, margin[1] y). A source without an image asks for the bounds only.
  virtual bool FilterMask(CoverageMask* destination, const CoverageMask& source, const TransformMatrix& matrix,
                          int32_t margin[2]) const {
    return false;
  }
  // A stretchable mask for one rect or two nested rects (device space through `matrix`).
  virtual int32_t FilterRectsToNinePatch(const Rect* rects, int32_t count, const TransformMatrix& matrix,
                                         const IntRect& clip_bounds, NinePatchMask* out) const {
    return kNinePatchUnsupported;
  }
  // Bounds that hold whatever the filter makes of `source`.
  virtual void ComputeFastBounds(const Rect& source, Rect* out) const { *out = source; }
};

struct FilterContext;
struct FilteredImage;
struct LayerMapping;

// A node of an image-filter graph. Inputs are counted references (a null input stands for the
// evaluation's source image); nodes are immutable once made and carry a process-unique id (never
// 0) under which the filter result cache keeps their results.
class PaintImageFilter : public Flattenable {
 public:
  // Purges the node's cached results, then releases the inputs, last first.
  ~PaintImageFilter() override;

  int32_t GetFlattenableType() const override { return kFlattenableImageFilter; }
  // Whether the node only applies a colour filter (given in `out`, when not null) to its first input.
  virtual bool QueryNodeColorEffect(RefPtr<PaintColorFilter>* out) const { return false; }
  // Whether the node can put colour where its input is transparent.
  virtual bool CanProduceOutsideInput() const { return false; }
  // Whether the node is a crop, where the outside-input question stops descending.
  virtual bool IsCropNode() const { return false; }
  // The layer transforms the node takes in its parameters: 0 translations, 1 scale and translate,
  // 2 any.
  virtual int32_t TransformCapability() const { return 0; }
  // The node's result in the context (uncached; FilterNodeImage caches). The base passes input 0
  // (or the source) through.
  virtual FilteredImage Evaluate(const FilterContext& context) const;
  // The layer rectangle the node needs from its source to make `desired`.
  virtual IntRect InputBounds(const LayerMapping& mapping, const IntRect& desired,
                              const std::optional<IntRect>& content) const;
  // The layer rectangle the node can write; none when unbounded.
  virtual std::optional<IntRect> OutputBounds(const LayerMapping& mapping,
                                              const std::optional<IntRect>& content) const;
  // Input `index` (null: the source).
  virtual RefPtr<PaintImageFilter> GetFilterNodeInput(int32_t index) const;

  int32_t input_count() const { return count_; }
  const PaintImageFilter* input(int32_t index) const;
  bool uses_source() const { return uses_source_; }
  uint32_t unique_id() const { return unique_id_; }

 protected:
  PaintImageFilter() : PaintImageFilter(nullptr, 0, std::nullopt) {}
  // Takes new references on the inputs. Without `uses_source`, the node uses the source when an
  // input is null or uses it.
  PaintImageFilter(const RefPtr<PaintImageFilter>* inputs, int32_t count, std::optional<bool> uses_source);

 private:
  // Releases the inputs (last first) and makes room for `count` cleared ones.
  void SetInputCount(int32_t count);

  RefPtr<PaintImageFilter> inline_inputs_[2];
  std::unique_ptr<RefPtr<PaintImageFilter>[]> heap_inputs_;
  RefPtr<PaintImageFilter>* inputs_ = nullptr;
  int32_t count_ = 0;
  bool uses_source_ = false;
  uint32_t unique_id_ = 0;
};

// The next node id: the process-wide counter's value before an increment, skipping 0.
uint32_t NextFilterNodeId();
// Sets the counter, for tests of its wrap.
void SetFilterNodeIdCounterForTesting(uint32_t value);

// Combines the source colour (the working colour) with the destination colour.
class PaintBlender : public Flattenable {
 public:
  int32_t GetFlattenableType() const override { return kFlattenableBlender; }
  // The blend mode it is, when it is a plain one.
  virtual bool AsBlendMode(int32_t* mode) const { return false; }
  // Appends its stages; false when it cannot.
  virtual bool AppendStages(PipelineBuilder* builder) const { return false; }
};

// The paint flags word.
inline constexpr uint32_t kPaintAntiAlias = 1u << 0;
inline constexpr uint32_t kPaintDither = 1u << 1;
inline constexpr int kPaintCapShift = 2;
inline constexpr int kPaintJoinShift = 4;
inline constexpr int kPaintStyleShift = 6;
enum PaintStyle : uint32_t { kFillStyle = 0, kStrokeStyle = 1, kStrokeAndFillStyle = 2 };

// The one colour space paint colours are kept in (sRGB), with a new reference.
RefPtr<ColorSpace> StandardColorSpace();

struct Paint {
  // Defaults: no effects, opaque black, width 0 (hairline when stroked), miter limit 4, fill,
  // butt caps, miter joins, no anti-alias, no dither.
  Paint();
  Paint(const Paint& other) = default;
  Paint(Paint&& other) noexcept;
  Paint& operator=(const Paint& other) = default;
  Paint& operator=(Paint&& other) noexcept;
  // Members go in reverse order: blender, image filter, colour filter, mask filter, shader, path
  // effect.
  ~Paint() = default;

  RefPtr<PaintPathEffect> path_effect;
  RefPtr<PaintShader> shader;
  RefPtr<PaintMaskFilter> mask_filter;
  RefPtr<PaintColorFilter> color_filter;
  RefPtr<PaintImageFilter> image_filter;
  RefPtr<PaintBlender> blender;
  float color[4] = {0, 0, 0, 1};
  float stroke_width = 0;
  float miter_limit = 4;
  uint32_t flags = 0;

  bool anti_alias() const { return (flags & kPaintAntiAlias) != 0; }
  bool dither() const { return (flags & kPaintDither) != 0; }
  uint32_t cap() const { return (flags >> kPaintCapShift) & 3; }
  uint32_t join() const { return (flags >> kPaintJoinShift) & 3; }
  uint32_t style() const { return (flags >> kPaintStyleShift) & 3; }
};

// `rgba` unpremultiplied in `space` (null: sRGB), alpha held to [0, 1] (NaN: 0).
void InitPaintWithColor(Paint* paint, const float rgba[4], const ColorSpace* space);
Paint& MoveAssignPaint(Paint* destination, Paint* source);
void ResetPaint(Paint* paint);
// Alpha in the top byte, then red, green, blue.
void SetPaintColor(Paint* paint, uint32_t argb);
void SetPaintColor4f(Paint* paint, const float rgba[4], const ColorSpace* space);
void SetPaintAlpha(Paint* paint, float alpha);

RefPtr<PaintShader> GetPaintShader(const Paint& paint);
RefPtr<PaintMaskFilter> GetPaintMaskFilter(const Paint& paint);
RefPtr<PaintColorFilter> GetPaintColorFilter(const Paint& paint);
RefPtr<PaintBlender> GetPaintBlender(const Paint& paint);
void SetPaintPathEffect(Paint* paint, RefPtr<PaintPathEffect> effect);
void SetPaintShader(Paint* paint, RefPtr<PaintShader> shader);
void SetPaintMaskFilter(Paint* paint, RefPtr<PaintMaskFilter> filter);
void SetPaintColorFilter(Paint* paint, RefPtr<PaintColorFilter> filter);
void SetPaintImageFilter(Paint* paint, RefPtr<PaintImageFilter> filter);
void SetPaintBlender(Paint* paint, RefPtr<PaintBlender> blender);
// Negative or non-finite widths and miter limits are ignored; unknown caps, joins and styles too.
void SetPaintStrokeWidth(Paint* paint, float width);
void SetPaintMiterLimit(Paint* paint, float limit);
void SetPaintCap(Paint* paint, uint32_t cap);
void SetPaintJoin(Paint* paint, uint32_t join);
void SetPaintStyle(Paint* paint, uint32_t style);
void SetPaintAntiAlias(Paint* paint, bool on);
void SetPaintDither(Paint* paint, bool on);

bool ShouldDitherPaint(const Paint& paint, int32_t color_type);
// Moves the colour filter into the shader (wrapping it with the alpha) or into the colour.
void FoldPaintColorFilter(Paint* paint);
// The stroke record the paint asks for.
StrokeParams StrokeParamsFromPaint(const Paint& paint, float resolution_scale);
void ApplyStrokeToPaint(const StrokeParams& record, Paint* paint);

// The path the paint actually fills; answers whether it is to be filled (false also for a path
// that is not finite, which leaves `destination` empty).
bool ComputePaintFillPath(const VectorPath& source, const Paint& paint, VectorPath* destination, const Rect* cull,
                          const TransformMatrix& matrix);
bool ComputePaintFillPathAtScale(const VectorPath& source, const Paint& paint, VectorPath* destination,
                                 const Rect* cull, float resolution_scale);

// The shader FoldPaintColorFilter makes; registered as "ColorFilteredShader".
Flattenable* ReadColorFilteredShader(EffectReader& reader);
void RegisterPaintFactories();

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_PAINT_H_
