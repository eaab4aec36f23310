/*
 * Builds, evaluates and serialises the nodes of an image filter graph: blur, colour effect,
 * composition, crop, transform and local matrix. Node parameters are kept in parameter space and
 * mapped to layer pixels through LayerMapping at the time of use. Evaluate works backwards from
 * the desired output: a node works out what it needs of its input, evaluates that input, then
 * produces its own pixels. InputBounds and OutputBounds follow the same arithmetic without pixels,
 * so a change to one of the three usually has to be made in the others. An output bound of nullopt
 * means unbounded, and a null result from a factory means rejected arguments.
 */
#include "graphics/effects/image_filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"
#include "graphics/core/numeric_helpers.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/filter_node.h"
#include "graphics/raster/mask_blur.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {
namespace {

// On the accelerated path a mapped sigma at or below this counts as no blur on that axis.
constexpr float kMinBlurSigma = 0.05f;

// The range is symmetric: -2147483648 becomes -2147483647, so a clamped edge can be negated
// without overflow.
int32_t Clamp32(int64_t v) { return int32_t(std::clamp<int64_t>(v, -2147483647, 2147483647)); }

// The sums are made in 64 bits and then clamped. A right edge of 2147483640 grown by 10 stops at
// 2147483647 where a 32-bit sum would overflow.
IntRect Outset(const IntRect& r, IntSize by) {
  return {Clamp32(int64_t(r.left) - by.width), Clamp32(int64_t(r.top) - by.height),
          Clamp32(int64_t(r.right) + by.width), Clamp32(int64_t(r.bottom) + by.height)};
}

// Disjoint rectangles give an empty rectangle, so callers test IsEmpty() and need no separate
// flag.
IntRect Intersect(const IntRect& a, const IntRect& b) {
  IntRect r;
  return IntersectIntRects(a, b, &r) ? r : IntRect{};
}

// Zero times infinity or NaN is NaN, which does not equal 0, so one comparison per entry rejects
// both.
bool FiniteMatrix(const TransformMatrix& m) {
  for (float v : m.m)
    if (!(v * 0 == 0)) return false;
  return true;
}

// The blur is taken to reach three sigmas each way: a sigma of 2 needs 6 more pixels on every
// side.
IntSize BlurRadius(Point sigma) { return RoundUpVector(3 * sigma.x, 3 * sigma.y); }

void WriteMatrix(EffectWriter& writer, const TransformMatrix& m) {
  for (float v : m.m) writer.WriteF32(v);
}

// Takes the nine entries in the order WriteMatrix puts them. The matrix is assigned even when the
// check fails, so callers have to test the result before using it.
bool ReadMatrix(EffectReader& reader, TransformMatrix* m) {
  float v[9];
  for (float& x : v) x = reader.ReadF32();
  *m = TransformMatrix::FromEntries(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
  return reader.Validate(FiniteMatrix(*m));
}

// The mode is returned even when it is out of range; the failure is reported to the reader and not
// through the return value.
int32_t ReadTileMode(EffectReader& reader) {
  const int32_t mode = reader.ReadI32();
  reader.Validate(mode >= 0 && mode <= kLastTileMode);
  return mode;
}

RefPtr<PaintImageFilter> ReadInput(EffectReader& reader) {
  return reader.ReadEffect<PaintImageFilter>(kFlattenableImageFilter);
}

// Blur.

class BlurNode final : public PaintImageFilter {
 public:
  BlurNode(float sx, float sy, int32_t mode, RefPtr<PaintImageFilter> input)
      : PaintImageFilter(&input, 1, std::nullopt), params_{sx, sy, mode} {}
  const BlurNodeParams& params() const { return params_; }

  // Fields are read in the order Flatten writes them: input, both sigmas, tile mode. The node is
  // made directly and not through MakeBlurNode, because a crop given to that factory became nodes
  // of its own and is not part of this record.
  static Flattenable* Read(EffectReader& reader) {
    RefPtr<PaintImageFilter> input = ReadInput(reader);
    const float sx = reader.ReadF32(), sy = reader.ReadF32();
    const int32_t mode = ReadTileMode(reader);
    if (!reader.Validate(std::isfinite(sx) && std::isfinite(sy) && sx >= 0 && sy >= 0)) return nullptr;
    return MakeRef<BlurNode>(sx, sy, mode, std::move(input)).release();
  }
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "BlurNode"; }
  void Flatten(EffectWriter& writer) const override {
    writer.WriteFlattenable(input(0));
    writer.WriteF32(params_.sigma_x);
    writer.WriteF32(params_.sigma_y);
    writer.WriteI32(params_.tile_mode);
  }
  // With 1, MakeLocalMatrixFilterNode accepts scales and translations over this node but refuses
  // skews, rotations and perspective: the two sigmas lie along the layer axes and cannot describe
  // a turned blur.
  int32_t TransformCapability() const override { return 1; }

  // Widens the request by the blur radius, evaluates the input, then blurs with the backend's
  // engine if it has one and on the CPU otherwise. The same radius serves the input request and
  // the output bounds.
  FilteredImage Evaluate(const FilterContext& context) const override {
    const FilterBlurEngine* engine = context.backend->GetBlurEngine();
    // Whether an engine exists changes the sigma: the raster path treats small sigmas as zero that
    // the engine still blurs.
    const Point sigma = MapBlurSigma(params_, context.mapping, engine != nullptr);
    const IntSize radius = BlurRadius(sigma);
    const FilterContext input_context = context.WithDesiredOutput(Outset(context.desired_output, radius));
    FilteredImage child = FilterNodeInput(*this, 0, input_context);
    // Both radii are zero here, so the child was evaluated for exactly the desired output and can
    // be returned as it is.
    if (sigma.x == 0 && sigma.y == 0) return child;
    // Blurred content reaches one radius past the child and no further. A child spanning 0 to 100
    // with radius 6 can fill -6 to 106; if 0 to 50 is desired, just that is computed.
    const IntRect output = Intersect(Outset(child.layer_bounds, radius), context.desired_output);
    if (output.IsEmpty() || !child.image) return FilteredImage();
    // For the other modes the blur has to read tiled colour past the child's edge, so the child is
    // tiled from its own bounds over the widened input area. The output rectangle was fixed before
    // this step and still follows the untiled child.
    if (params_.tile_mode != kTileDecal)
      child = CropFilteredImage(child, input_context, child.layer_bounds, params_.tile_mode);
    if (engine) {
      const FilterContext output_context = context.WithDesiredOutput(output);
      FilteredImageBuilder builder;
      // The builder is set up and destroyed by hand, so a return placed between the two calls
      // would skip the destruction.
      InitFilteredImageBuilder(&builder, output_context);
      AddBuilderInput(&builder, child, child.layer_bounds, 0);
      FilteredImage result = BlurWithBuilder(&builder, sigma);
      DestroyFilteredImageBuilder(&builder);
      return result;
    }
    ImageAndOrigin source = GetFilteredImageAndOrigin(child, input_context);
    // The backend is asked for the output's pixel count, multiplied in 64 bits, before the blur
    // allocates anything. A refusal gives an empty image, and a missing source image takes no
    // pixels.
    if (!source.image || !context.backend->TakePixels(uint64_t(output.width64()) * uint64_t(output.height64())))
      return FilteredImage();
    RefPtr<LayerImage> blurred = BlurRasterImage(*source.image, {float(source.x), float(source.y)}, sigma, output,
                                                 context.backend->surface());
    if (!blurred) return FilteredImage();
    // The blurred image has its own origin at 0, 0, so it is placed at the output's corner to
    // return to layer coordinates.
    return MakeFilteredImageAt(std::move(blurred), output.left, output.top);
  }

  IntRect InputBounds(const LayerMapping& mapping, const IntRect& desired,
                      const std::optional<IntRect>& content) const override {
    // No backend is known here, so the accelerated sigma is used. It is never smaller than the
    // raster one, which drops more small sigmas to zero, so the bounds hold for either path.
    const IntRect need = Outset(desired, BlurRadius(MapBlurSigma(params_, mapping, true)));
    return GetInputRequiredBounds(*this, 0, mapping, need, content);
  }
  std::optional<IntRect> OutputBounds(const LayerMapping& mapping,
                                      const std::optional<IntRect>& content) const override {
    std::optional<IntRect> child = GetInputOutputBounds(*this, 0, mapping, content);
    if (!child) return std::nullopt;
    return Outset(*child, BlurRadius(MapBlurSigma(params_, mapping, true)));
  }

 private:
  BlurNodeParams params_;
};

// Colour effects.

class ColorEffectNode final : public PaintImageFilter {
 public:
  ColorEffectNode(RefPtr<PaintColorFilter> effect, RefPtr<PaintImageFilter> input)
      : PaintImageFilter(&input, 1, std::nullopt), effect_(std::move(effect)) {}
  const RefPtr<PaintColorFilter>& effect() const { return effect_; }

  static Flattenable* Read(EffectReader& reader) {
    RefPtr<PaintImageFilter> input = ReadInput(reader);
    RefPtr<PaintColorFilter> effect = reader.ReadEffect<PaintColorFilter>(kFlattenableColorFilter);
    // A null effect has to stop here, because the node dereferences it when asked for bounds or
    // for output outside the input.
    if (!reader.Validate(effect != nullptr)) return nullptr;
    return MakeRef<ColorEffectNode>(std::move(effect), std::move(input)).release();
  }
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "ColorEffectNode"; }
  void Flatten(EffectWriter& writer) const override {
    writer.WriteFlattenable(input(0));
    writer.WriteFlattenable(effect_.get());
  }
  // A colour effect treats pixels without regard to position, so it puts no limit on the matrices
  // above it.
  int32_t TransformCapability() const override { return 2; }
  bool QueryNodeColorEffect(RefPtr<PaintColorFilter>* out) const override {
    if (out) *out = effect_;
    return true;
  }
  // Runs transparent black through the effect. A non-zero result means that the effect paints
  // where the input has nothing.
  bool CanProduceOutsideInput() const override { return FilterColorThroughColorFilter(*effect_, 0) != 0; }

  FilteredImage Evaluate(const FilterContext& context) const override {
    return ApplyColorEffectToFilteredImage(FilterNodeInput(*this, 0, context), context, effect_);
  }
  IntRect InputBounds(const LayerMapping& mapping, const IntRect& desired,
                      const std::optional<IntRect>& content) const override {
    return GetInputRequiredBounds(*this, 0, mapping, desired, content);
  }
  std::optional<IntRect> OutputBounds(const LayerMapping& mapping,
                                      const std::optional<IntRect>& content) const override {
    // An effect that colours transparent pixels fills the whole layer, so there is no finite bound
    // to give.
    if (FilterColorThroughColorFilter(*effect_, 0) != 0) return std::nullopt;
    return GetInputOutputBounds(*this, 0, mapping, content);
  }

 private:
  RefPtr<PaintColorFilter> effect_;
};

// Composition: outer (input 0) over the result of inner (input 1).

class ComposeNode final : public PaintImageFilter {
 public:
  ComposeNode(const RefPtr<PaintImageFilter> inputs[2], bool uses_source) : PaintImageFilter(inputs, 2, uses_source) {}

  // The result need not be a ComposeNode: with one null side MakeComposeNode hands back the other
  // side alone.
  static Flattenable* Read(EffectReader& reader) {
    RefPtr<PaintImageFilter> outer = ReadInput(reader);
    RefPtr<PaintImageFilter> inner = ReadInput(reader);
    // Null is a legal side, so the reader's state and not the pointers tells whether reading
    // failed.
    if (!reader.IsValid()) return nullptr;
    RefPtr<PaintImageFilter> node = MakeComposeNode(std::move(outer), std::move(inner));
    // Two null sides are the source itself: an identity node.
    if (!node) node = MakeOffsetNode(0, 0, nullptr);
    return node.release();
  }
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "ComposeNode"; }
  void Flatten(EffectWriter& writer) const override {
    writer.WriteFlattenable(input(0));
    writer.WriteFlattenable(input(1));
  }
  int32_t TransformCapability() const override { return 2; }

  // The two filters run in sequence but are sized in reverse. What inner can produce and what
  // outer needs of it decide the area inner is evaluated for; outer then runs with inner's result
  // as its source. If outer is a blur of radius 6, inner is asked for 6 pixels more on every side.
  FilteredImage Evaluate(const FilterContext& context) const override {
    const std::optional<IntRect> inner_output =
        GetInputOutputBounds(*this, 1, context.mapping, context.source.layer_bounds);
    const IntRect need = GetInputRequiredBounds(*this, 0, context.mapping, context.desired_output, inner_output);
    const FilteredImage inner = FilterNodeInput(*this, 1, context.WithDesiredOutput(need));
    return FilterNodeInput(*this, 0, context.WithNewSource(inner));
  }
  IntRect InputBounds(const LayerMapping& mapping, const IntRect& desired,
                      const std::optional<IntRect>& content) const override {
    // Known content is carried through inner first, because outer's content is inner's output and
    // not the original source. Without content, outer is asked with no content bounds either.
    if (content) {
      const std::optional<IntRect> inner_output = GetInputOutputBounds(*this, 1, mapping, content);
      const IntRect need = GetInputRequiredBounds(*this, 0, mapping, desired, inner_output);
      return GetInputRequiredBounds(*this, 1, mapping, need, content);
    }
    const IntRect need = GetInputRequiredBounds(*this, 0, mapping, desired, std::nullopt);
    return GetInputRequiredBounds(*this, 1, mapping, need, std::nullopt);
  }
  std::optional<IntRect> OutputBounds(const LayerMapping& mapping,
                                      const std::optional<IntRect>& content) const override {
    // Inner's bounds become outer's content; an unbounded inner is passed on as nullopt, and outer
    // may still limit it, as a decal crop does.
    return GetInputOutputBounds(*this, 0, mapping, GetInputOutputBounds(*this, 1, mapping, content));
  }
};

// Crops.

class CropNode final : public PaintImageFilter {
 public:
  CropNode(const Rect& rect, int32_t mode, RefPtr<PaintImageFilter> input)
      : PaintImageFilter(&input, 1, std::nullopt), params_{rect, mode} {}
  const CropNodeParams& params() const { return params_; }

  static Flattenable* Read(EffectReader& reader) {
    RefPtr<PaintImageFilter> input = ReadInput(reader);
    Rect rect;
    rect.left = reader.ReadF32();
    rect.top = reader.ReadF32();
    rect.right = reader.ReadF32();
    rect.bottom = reader.ReadF32();
    const int32_t mode = ReadTileMode(reader);
    const bool finite = std::isfinite(rect.left) && std::isfinite(rect.top) && std::isfinite(rect.right) &&
                        std::isfinite(rect.bottom);
    if (!reader.Validate(finite && rect.left <= rect.right && rect.top <= rect.bottom)) return nullptr;
    RefPtr<PaintImageFilter> node = MakeCropNode(rect, mode, std::move(input));
    // Finite edges can still be refused by the factory: from -3e38 to 3e38 the width overflows a
    // float to infinity. The reader is then marked invalid.
    if (!reader.Validate(node != nullptr)) return nullptr;
    return node.release();
  }
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "CropNode"; }
  void Flatten(EffectWriter& writer) const override {
    writer.WriteFlattenable(input(0));
    writer.WriteF32(params_.rect.left);
    writer.WriteF32(params_.rect.top);
    writer.WriteF32(params_.rect.right);
    writer.WriteF32(params_.rect.bottom);
    writer.WriteI32(params_.tile_mode);
  }
  // The mapped crop is an axis-aligned integer rectangle, so scales are allowed above it and
  // rotations are not.
  int32_t TransformCapability() const override { return 1; }
  bool IsCropNode() const override { return true; }
  bool CanProduceOutsideInput() const override { return params_.tile_mode != kTileDecal; }

  // The crop in layer space, rounded out for decal and to the nearest edges otherwise.
  IntRect LayerCrop(const LayerMapping& mapping) const {
    const Rect mapped = MapFloatRect(mapping.param_to_layer, params_.rect);
    if (params_.tile_mode == kTileDecal) return RoundOutWithTolerance(mapped);
    // Halves round upwards: 2.5 gives 3 and -2.5 gives -2. The sum is made in double because in
    // float the value just below 0.5 would round up to 1 when 0.5 is added. Values past the int32
    // range saturate.
    auto nearest = [](float v) { return SaturateToInt32(std::floor(double(v) + 0.5)); };
    return {nearest(mapped.left), nearest(mapped.top), nearest(mapped.right), nearest(mapped.bottom)};
  }
  // The crop fitted to what is asked: clamp and decal read no more than the desired output.
  IntRect FittedCrop(const LayerMapping& mapping, const IntRect& desired) const {
    const IntRect crop = LayerCrop(mapping);
    // The remaining modes can show any part of the crop at any place, so the whole crop is needed
    // however small the desired output is.
    if (params_.tile_mode != kTileClamp && params_.tile_mode != kTileDecal) return crop;
    IntRect met;
    if (IntersectIntRects(crop, desired, &met)) return met;
    // Decal leaves everything outside the crop transparent, so when the two do not meet there is
    // nothing to read.
    if (params_.tile_mode == kTileDecal || crop.IsEmpty()) return IntRect{};
    // A clamped crop that lies wholly beside the desired output shows just its nearest edge there,
    // so that part is all the input has to supply.
    return ClosestRectPart(crop, desired);
  }

  FilteredImage Evaluate(const FilterContext& context) const override {
    const IntRect fitted = FittedCrop(context.mapping, context.desired_output);
    const FilteredImage child = FilterNodeInput(*this, 0, context.WithDesiredOutput(fitted));
    // The full crop is passed on, not the fitted one: tiling is measured from the real crop edges,
    // and the fitted rectangle moves with the desired output.
    return CropFilteredImage(child, context, LayerCrop(context.mapping), params_.tile_mode);
  }
  IntRect InputBounds(const LayerMapping& mapping, const IntRect& desired,
                      const std::optional<IntRect>& content) const override {
    return GetInputRequiredBounds(*this, 0, mapping, FittedCrop(mapping, desired), content);
  }
  std::optional<IntRect> OutputBounds(const LayerMapping& mapping,
                                      const std::optional<IntRect>& content) const override {
    const IntRect crop = LayerCrop(mapping);
    const std::optional<IntRect> child = GetInputOutputBounds(*this, 0, mapping, content);
    // This comes before the tile mode test, because a child that misses the crop leaves nothing to
    // tile and the result is empty in every mode.
    if (child && Intersect(*child, crop).IsEmpty()) return IntRect{};
    if (params_.tile_mode != kTileDecal) return std::nullopt;
    // A decal crop gives a finite bound even over an unbounded child.
    return child ? Intersect(crop, *child) : crop;
  }

 private:
  CropNodeParams params_;
};

// Transforms.

bool ReadSampling(EffectReader& reader, SamplingChoice* s) {
  // Fills the struct field by field in the order TransformNode::Flatten writes it and validates at
  // the end, so the contents count only when the result is true.
  s->max_anisotropy = reader.ReadI32();
  s->use_cubic = reader.ReadBool();
  s->cubic_b = reader.ReadF32();
  s->cubic_c = reader.ReadF32();
  // The raw integers are kept beside the enum values so that their ranges can be checked: 0 to 1
  // for the filter, 0 to 2 for the mipmap mode.
  const int32_t filter = reader.ReadI32(), mipmap = reader.ReadI32();
  s->filter = FilterMode(filter);
  s->mipmap = MipmapMode(mipmap);
  return reader.Validate(s->max_anisotropy >= 0 && std::isfinite(s->cubic_b) && std::isfinite(s->cubic_c) &&
                         filter >= 0 && filter <= 1 && mipmap >= 0 && mipmap <= 2);
}

class TransformNode final : public PaintImageFilter {
 public:
  TransformNode(const TransformMatrix& matrix, const SamplingChoice& sampling, RefPtr<PaintImageFilter> input)
      : PaintImageFilter(&input, 1, std::nullopt), matrix_(matrix), sampling_(sampling) {}
  const TransformMatrix& matrix() const { return matrix_; }
  const SamplingChoice& sampling() const { return sampling_; }

  static Flattenable* Read(EffectReader& reader) {
    RefPtr<PaintImageFilter> input = ReadInput(reader);
    TransformMatrix matrix;
    SamplingChoice sampling;
    // The sampling is not read once the matrix has failed.
    if (!ReadMatrix(reader, &matrix) || !ReadSampling(reader, &sampling)) return nullptr;
    return MakeTransformNode(matrix, sampling, std::move(input)).release();
  }
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "TransformNode"; }
  void Flatten(EffectWriter& writer) const override {
    writer.WriteFlattenable(input(0));
    WriteMatrix(writer, matrix_);
    writer.WriteI32(sampling_.max_anisotropy);
    writer.WriteBool(sampling_.use_cubic);
    writer.WriteF32(sampling_.cubic_b);
    writer.WriteF32(sampling_.cubic_c);
    writer.WriteI32(int32_t(sampling_.filter));
    writer.WriteI32(int32_t(sampling_.mipmap));
  }
  int32_t TransformCapability() const override { return 2; }

  FilteredImage Evaluate(const FilterContext& context) const override {
    // The desired output is mapped back through the inverse to find the input pixels. A matrix
    // without an inverse asks for an empty input.
    const IntRect need = TransformNodeRequiredInput(matrix_, sampling_, context.mapping, context.desired_output);
    const FilteredImage child = FilterNodeInput(*this, 0, context.WithDesiredOutput(need));
    // The stored matrix acts in parameter space while images live in layer space, so it is
    // re-expressed through param_to_layer first. The bounds methods use the same conversion.
    return TransformFilteredImage(child, context, MapParameterMatrix(context.mapping.param_to_layer, matrix_),
                                  sampling_);
  }
  IntRect InputBounds(const LayerMapping& mapping, const IntRect& desired,
                      const std::optional<IntRect>& content) const override {
    return GetInputRequiredBounds(*this, 0, mapping, TransformNodeRequiredInput(matrix_, sampling_, mapping, desired),
                                  content);
  }
  std::optional<IntRect> OutputBounds(const LayerMapping& mapping,
                                      const std::optional<IntRect>& content) const override {
    const std::optional<IntRect> child = GetInputOutputBounds(*this, 0, mapping, content);
    if (!child) return std::nullopt;
    // Output bounds map the child forwards, the opposite direction to the input request.
    return MapIntRect(MapParameterMatrix(mapping.param_to_layer, matrix_), *child);
  }

 private:
  TransformMatrix matrix_;
  SamplingChoice sampling_;
};

// Local matrices: the input runs with the local matrix before the parameter-to-layer one.

class LocalMatrixFilterNode final : public PaintImageFilter {
 public:
  LocalMatrixFilterNode(const TransformMatrix& matrix, const TransformMatrix& inverse, RefPtr<PaintImageFilter> input)
      : PaintImageFilter(&input, 1, std::nullopt), matrix_(matrix), inverse_(inverse) {}

  static Flattenable* Read(EffectReader& reader) {
    RefPtr<PaintImageFilter> input = ReadInput(reader);
    TransformMatrix matrix;
    if (!ReadMatrix(reader, &matrix)) return nullptr;
    // Unlike the other nodes with one input, this one refuses a null input, as does its factory.
    if (!reader.Validate(input != nullptr)) return nullptr;
    RefPtr<PaintImageFilter> node = MakeLocalMatrixFilterNode(matrix, std::move(input));
    if (!reader.Validate(node != nullptr)) return nullptr;
    return node.release();
  }
  Factory GetFactory() const override { return Read; }
  // Differs from the class name, and has to match the name RegisterImageFilterFactories registers.
  const char* GetTypeName() const override { return "LocalMatrixNode"; }
  void Flatten(EffectWriter& writer) const override {
    writer.WriteFlattenable(input(0));
    WriteMatrix(writer, matrix_);
  }
  int32_t TransformCapability() const override { return 2; }

  // Changes a copy, and in it just the parameter matrix. Desired and content rectangles are
  // already in layer space and pass through untouched. With a layer scale of 2 and a local scale
  // of 3, a blur sigma of 4 below this node becomes 24 pixels.
  LayerMapping Local(const LayerMapping& mapping) const {
    LayerMapping local = mapping;
    ConcatMatrixBefore(&local.param_to_layer, matrix_);
    return local;
  }
  FilteredImage Evaluate(const FilterContext& context) const override {
    FilterContext local = context;
    local.mapping = Local(context.mapping);
    return FilterNodeInput(*this, 0, local);
  }
  IntRect InputBounds(const LayerMapping& mapping, const IntRect& desired,
                      const std::optional<IntRect>& content) const override {
    return GetInputRequiredBounds(*this, 0, Local(mapping), desired, content);
  }
  std::optional<IntRect> OutputBounds(const LayerMapping& mapping,
                                      const std::optional<IntRect>& content) const override {
    return GetInputOutputBounds(*this, 0, Local(mapping), content);
  }

 private:
  TransformMatrix matrix_;
  TransformMatrix inverse_;
};

// A null node stays null. Wrapping it would hide a factory's failure, since a crop node accepts a
// null input.
RefPtr<PaintImageFilter> WrapInCrop(const CropRect& crop, RefPtr<PaintImageFilter> node) {
  if (!crop || !node) return node;
  return MakeCropNode(*crop, kTileDecal, std::move(node));
}

}  // namespace

// With a crop and a tiling mode, the blur is built from three nodes: a tiled crop of the input, a
// decal blur over it, and a decal crop of the result. With clamp and a crop of 0 to 100, edge
// colours continue past 100 for the blur to read, while the result still ends at 100. Without a
// crop, a tiling blur keeps its mode and tiles from its child's bounds when evaluated.
RefPtr<PaintImageFilter> MakeBlurNode(float sigma_x, float sigma_y, int32_t tile_mode, RefPtr<PaintImageFilter> input,
                                      const CropRect& crop) {
  if (!(std::isfinite(sigma_x) && std::isfinite(sigma_y) && sigma_x >= 0 && sigma_y >= 0)) return nullptr;
  if (tile_mode < 0 || tile_mode > kLastTileMode) return nullptr;
  if (tile_mode == kTileDecal || crop) {
    if (tile_mode != kTileDecal && crop) {
      input = MakeCropNode(*crop, tile_mode, std::move(input));
      // Going on with null would drop the rejected crop, because a blur accepts a null input.
      if (!input) return nullptr;
    }
    RefPtr<PaintImageFilter> blur = MakeRef<BlurNode>(sigma_x, sigma_y, kTileDecal, std::move(input));
    return WrapInCrop(crop, std::move(blur));
  }
  return MakeRef<BlurNode>(sigma_x, sigma_y, tile_mode, std::move(input));
}

RefPtr<PaintImageFilter> MakeColorEffectNode(RefPtr<PaintColorFilter> effect, RefPtr<PaintImageFilter> input,
                                             const CropRect& crop) {
  // Without an effect the input itself is the result, cropped if asked.
  if (!effect) return WrapInCrop(crop, std::move(input));
  RefPtr<PaintColorFilter> inner;
  // A colour node directly below is folded into this one: both effects become one composed effect,
  // and the new node takes the lower node's input. A colour node made with a crop is hidden under
  // its crop node and is not folded, so that crop still applies between the two effects.
  if (input && GetNodeColorEffect(*input, &inner)) {
    effect = MakeComposedColorEffect(effect, std::move(inner));
    input = input->GetFilterNodeInput(0);
  }
  return WrapInCrop(crop, MakeRef<ColorEffectNode>(std::move(effect), std::move(input)));
}

// A null side stands for the unchanged source, so composing with it gives the other side, and two
// nulls give null.
RefPtr<PaintImageFilter> MakeComposeNode(RefPtr<PaintImageFilter> outer, RefPtr<PaintImageFilter> inner) {
  if (!outer) return inner;
  if (!inner) return outer;
  // Read before inner is moved from below. Outer sees inner's result as its source, so inner alone
  // decides whether the pair uses the original one.
  const bool uses_source = inner->uses_source();
  const RefPtr<PaintImageFilter> inputs[2] = {std::move(outer), std::move(inner)};
  return MakeRef<ComposeNode>(inputs, uses_source);
}

RefPtr<PaintImageFilter> MakeCropNode(const Rect& rect, int32_t tile_mode, RefPtr<PaintImageFilter> input) {
  // Written as a negated test so that NaN edges fail too; a crop of zero width or height passes.
  if (!(rect.left <= rect.right && rect.top <= rect.bottom)) return nullptr;
  // Tests the differences, which catches infinite edges as well as finite ones too far apart for a
  // float.
  if (!std::isfinite(rect.right - rect.left) || !std::isfinite(rect.bottom - rect.top)) return nullptr;
  if (tile_mode < 0 || tile_mode > kLastTileMode) return nullptr;
  return MakeRef<CropNode>(rect, tile_mode, std::move(input));
}

RefPtr<PaintImageFilter> MakeOffsetNode(float dx, float dy, RefPtr<PaintImageFilter> input, const CropRect& crop) {
  RefPtr<PaintImageFilter> node = MakeTransformNode(MakeTranslateMatrix(dx, dy), SamplingChoice(), std::move(input));
  return WrapInCrop(crop, std::move(node));
}

RefPtr<PaintImageFilter> MakeTransformNode(const TransformMatrix& matrix, const SamplingChoice& sampling,
                                           RefPtr<PaintImageFilter> input) {
  // Only finiteness is required. A matrix without an inverse is accepted and asks for an empty
  // input when evaluated.
  if (!FiniteMatrix(matrix)) return nullptr;
  return MakeRef<TransformNode>(matrix, sampling, std::move(input));
}

RefPtr<PaintImageFilter> MakeLocalMatrixFilterNode(const TransformMatrix& matrix, RefPtr<PaintImageFilter> input) {
  if (!input || !FiniteMatrix(matrix)) return nullptr;
  const int32_t type = GetTypeMask(matrix);
  // A matrix with none of these type bits set changes nothing, so the input is returned without a
  // node around it.
  if ((type & 0x0F) == 0) return input;
  // The capability is that of the whole graph below: 0 allows translation, 1 also scaling, 2 any
  // matrix that inverts. A blur under a rotation is therefore refused here and not drawn wrongly.
  const int32_t capability = GetGraphTransformCapability(input.get());
  if (capability == 1 && (type & (kMaskAffine | kMaskPerspective))) return nullptr;
  if (capability == 0 && (type & (kMaskScale | kMaskAffine | kMaskPerspective))) return nullptr;
  TransformMatrix inverse;
  if (!InvertMatrix(matrix, &inverse)) return nullptr;
  return MakeRef<LocalMatrixFilterNode>(matrix, inverse, std::move(input));
}

// Returns false and leaves the output untouched when the node is of another type; on a match the
// output pointer has to be valid. The transform and colour getters below also accept null outputs.
bool GetBlurNodeParams(const PaintImageFilter& node, BlurNodeParams* out) {
  const auto* blur = dynamic_cast<const BlurNode*>(&node);
  if (!blur) return false;
  *out = blur->params();
  return true;
}

bool GetCropNodeParams(const PaintImageFilter& node, CropNodeParams* out) {
  const auto* crop = dynamic_cast<const CropNode*>(&node);
  if (!crop) return false;
  *out = crop->params();
  return true;
}

bool IsComposeNode(const PaintImageFilter& node) { return dynamic_cast<const ComposeNode*>(&node) != nullptr; }

bool GetTransformNodeMatrix(const PaintImageFilter& node, TransformMatrix* matrix, SamplingChoice* sampling) {
  const auto* transform = dynamic_cast<const TransformNode*>(&node);
  if (!transform) return false;
  if (matrix) *matrix = transform->matrix();
  if (sampling) *sampling = transform->sampling();
  return true;
}

bool GetNodeColorEffect(const PaintImageFilter& node, RefPtr<PaintColorFilter>* out) {
  const auto* color = dynamic_cast<const ColorEffectNode*>(&node);
  if (!color) return false;
  if (out) *out = color->effect();
  return true;
}

// Turns parameter-space sigmas into layer pixels, limits them and sets those too small to matter
// to zero. Evaluate and both bounds methods of the blur depend on it.
Point MapBlurSigma(const BlurNodeParams& blur, const LayerMapping& mapping, bool accelerated) {
  const TransformMatrix& m = mapping.param_to_layer;
  Point s;
  // Under rotation or skew each axis is mapped alone and its length taken. Sigmas of 4 and 0
  // turned by 90 degrees map to the vector 0, 4, so the first stays 4; mapping both together would
  // mix the axes.
  if (GetTypeMask(m) & (kMaskAffine | kMaskPerspective)) {
    const Point x = MapVector(m, {blur.sigma_x, 0}), y = MapVector(m, {0, blur.sigma_y});
    s = {std::sqrt(x.x * x.x + x.y * x.y), std::sqrt(y.x * y.x + y.y * y.y)};
  } else {
    const Point v = MapVector(m, {blur.sigma_x, blur.sigma_y});
    // A mirroring scale gives negative values: a sigma of 3 under a scale of -2 becomes 6.
    s = {std::fabs(v.x), std::fabs(v.y)};
  }
  auto finish = [accelerated](float v) {
    // Infinity is cut to the maximum here. NaN survives because it is the first argument of
    // std::min, and the next test turns it into zero.
    v = std::min(v, float(kMaxBlurSigma));
    if (!std::isfinite(v)) return 0.0f;
    if (accelerated) return v <= kMinBlurSigma ? 0.0f : v;
    // The width of the raster blur's window for this sigma; a window of one pixel changes nothing.
    // A sigma of 0.5 gives floor(0.94 + 0.5) = 1 and is dropped, while 0.8 gives floor(1.504 +
    // 0.5) = 2 and is kept.
    const double window = std::max(1.0, std::floor(double(v) * 3 * std::sqrt(2 * M_PI) / 4 + 0.5));
    return window < 2 ? 0.0f : v;
  };
  return {finish(s.x), finish(s.y)};
}

IntRect TransformNodeRequiredInput(const TransformMatrix& matrix, const SamplingChoice& sampling,
                                   const LayerMapping& mapping, const IntRect& desired) {
  const TransformMatrix layer = MapParameterMatrix(mapping.param_to_layer, matrix);
  IntRect need;
  if (!InverseMapIntRect(layer, desired, &need)) return IntRect{};
  // Sampling other than nearest reads neighbouring pixels, so the edges need one more pixel of
  // input.
  if (!IsNearestSampling(sampling)) need = Outset(need, {1, 1});
  return need;
}

// Blurs the four channels one after another as 8-bit masks and puts them together again. The
// origin is the source's corner in the same coordinates as output; the returned image covers
// output exactly. Null means an unreadable or differently stored source, an empty output or a
// failed allocation.
RefPtr<LayerImage> BlurRasterImage(const LayerImage& image, Point origin, Point sigma, const IntRect& output,
                                   const SurfaceProperties& surface) {
  Bitmap source;
  if (!image.GetBitmap(&source) || source.color_type() != kNative32ColorType || output.IsEmpty()) return nullptr;
  const int32_t w = source.width(), h = source.height();
  const IntRect source_bounds = {int32_t(origin.x), int32_t(origin.y), int32_t(origin.x) + w, int32_t(origin.y) + h};
  Bitmap destination;
  if (!TryAllocNative32BitmapPixels(&destination, output.width(), output.height(), false)) return nullptr;
  // The channels are merged with OR below, so the pixels have to start at zero; whatever the blur
  // does not reach stays transparent.
  std::memset(destination.pixels(), 0, size_t(destination.row_bytes()) * size_t(destination.height()));
  // Each premultiplied channel is a coverage plane blurred on its own.
  std::vector<uint8_t> plane(size_t(w) * size_t(h));
  for (int32_t channel = 0; channel < 4; ++channel) {
    const int shift = 8 * channel;
    // Packs one byte per pixel into a plane without row padding: for 0x80402010, channel 3 stores
    // 0x80 and channel 0 stores 0x10. The plane is reused, so the blurred result has to be
    // consumed before the next channel overwrites it.
    for (int32_t y = 0; y < h; ++y) {
      const uint32_t* row = static_cast<const uint32_t*>(source.view().AddressOf(0, y));
      for (int32_t x = 0; x < w; ++x) plane[size_t(y) * w + x] = uint8_t(row[x] >> shift);
    }
    CoverageMask mask{plane.data(), source_bounds, uint32_t(w), kMaskA8};
    CoverageMask blurred;
    // Only the output is blurred: a large sigma over a small output costs what the output does.
    BlurCoverageMaskPart({sigma.x, sigma.y}, mask, output, &blurred);
    // A channel without a blurred image stays zero.
    if (!blurred.image) continue;
    // Limits the copy to pixels that exist in both images; the indices below are relative to each
    // one's own corner.
    const IntRect live = Intersect(blurred.bounds, output);
    for (int32_t y = live.top; y < live.bottom; ++y) {
      uint32_t* out = static_cast<uint32_t*>(destination.view().AddressOf(0, y - output.top));
      const uint8_t* in = blurred.AddressOf8(live.left, y);
      for (int32_t x = live.left; x < live.right; ++x) out[x - output.left] |= uint32_t(in[x - live.left]) << shift;
    }
    // Each channel's mask image is released by hand after its copy, so leaving the loop early
    // would need its own release.
    FreeMaskImage(blurred.image);
  }
  // Channels rounded apart may pass their alpha by one.
  for (int32_t y = 0; y < output.height(); ++y) {
    uint32_t* row = static_cast<uint32_t*>(destination.view().AddressOf(0, y));
    for (int32_t x = 0; x < output.width(); ++x) {
      // Restores the premultiplied rule that no colour exceeds its alpha: alpha 127 with red 128
      // becomes red 127.
      const uint32_t p = row[x], a = p >> 24;
      const uint32_t r = std::min(p >> 16 & 0xFF, a), g = std::min(p >> 8 & 0xFF, a), b = std::min(p & 0xFF, a);
      row[x] = a << 24 | r << 16 | g << 8 | b;
    }
  }
  RefPtr<SubsetImage> out;
  if (!MakeRasterSubsetImage(&out, {0, 0, output.width(), output.height()}, destination, surface)) return nullptr;
  return out;
}

// Where a type has two names, the first is what its GetTypeName returns and the second leads to
// the same Read, so records under either name load alike. A new node type needs an entry here
// under its own type name.
void RegisterImageFilterFactories() {
  RegisterFlattenableFactory("BlurNode", BlurNode::Read);
  RegisterFlattenableFactory("GaussianBlurNode", BlurNode::Read);
  RegisterFlattenableFactory("ColorEffectNode", ColorEffectNode::Read);
  RegisterFlattenableFactory("ColorFilterNode", ColorEffectNode::Read);
  RegisterFlattenableFactory("ComposeNode", ComposeNode::Read);
  RegisterFlattenableFactory("ComposedFilterNode", ComposeNode::Read);
  RegisterFlattenableFactory("CropNode", CropNode::Read);
  RegisterFlattenableFactory("TileCropNode", CropNode::Read);
  RegisterFlattenableFactory("TransformNode", TransformNode::Read);
  RegisterFlattenableFactory("MatrixTransformNode", TransformNode::Read);
  RegisterFlattenableFactory("LocalMatrixNode", LocalMatrixFilterNode::Read);
}

}  // namespace graphics
