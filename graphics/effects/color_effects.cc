/*
 * Makes colour filters that add their work as stages of a pixel pipeline and can be stored and
 * read back. The factory functions check their arguments and create one of the private filter
 * classes; the readers for blends, compositions and matrices go through the same factories, so
 * stored data meets the same checks. AppendStages leaves the pixel premultiplied for whatever
 * follows. Its input_is_opaque argument lets a filter skip the unpremultiply step, and KeepsAlpha
 * tells a composition whether that still holds after its inner filter.
 */
#include "graphics/effects/color_effects.h"

#include <cmath>
#include <cstring>

#include "graphics/core/pixel_format.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {

bool AppendBlendModeStages(PipelineBuilder* builder, int32_t mode) {
  if (mode < 0 || mode > kLastBlendMode) return false;
  AppendPipelineStage(builder, BlendModeStage(mode), nullptr);
  return true;
}

namespace {

// The blend of a constant colour: the incoming pixel is the destination, the colour the source.
class BlendColorEffect final : public PaintColorFilter {
 public:
  BlendColorEffect(const float rgba[4], int32_t mode) : mode_(mode) { std::memcpy(color_, rgba, sizeof(color_)); }

  Factory GetFactory() const override { return ReadBlendColorEffect; }
  const char* GetTypeName() const override { return "BlendColorEffect"; }
  void Flatten(EffectWriter& writer) const override { WriteBlendColorEffect(*this, writer); }

  bool AppendStages(const StageContext& context, bool) const override {
    // The pixel so far has to move aside first, because the constant colour stage then overwrites
    // the working colour.
    AppendPipelineStage(context.builder, kStageMoveSourceToDestination, nullptr);
    // The converted colour depends on the destination of this run, so it goes into the arena and
    // color_ stays as it is. The stage is handed a pointer, and a local array would be gone by the
    // time the pipeline runs.
    float* color = context.arena->MakeArray<float>(4);
    std::memcpy(color, color_, sizeof(color_));
    // Done here once instead of for each pixel. With an sRGB destination, {1, 0, 0, 0.5} becomes
    // the premultiplied {0.5, 0, 0, 0.5}.
    ColorTransformSteps(nullptr, kUnpremulAlphaType, context.destination, kPremulAlphaType).Apply(color);
    AppendPipelineStage(context.builder, kStageConstantColor, color);
    return AppendBlendModeStages(context.builder, mode_);
  }

  float color_[4];
  int32_t mode_;
};

class ComposedColorEffect final : public PaintColorFilter {
 public:
  ComposedColorEffect(RefPtr<PaintColorFilter> outer, RefPtr<PaintColorFilter> inner)
      : outer_(std::move(outer)), inner_(std::move(inner)) {}

  // Reads the outer effect first, as Flatten writes it. A missing inner effect is accepted and
  // gives the outer one alone; a missing outer effect makes the reader invalid.
  static Flattenable* Read(EffectReader& reader) {
    RefPtr<PaintColorFilter> outer = reader.ReadEffect<PaintColorFilter>(kFlattenableColorFilter);
    RefPtr<PaintColorFilter> inner = reader.ReadEffect<PaintColorFilter>(kFlattenableColorFilter);
    if (!reader.Validate(outer != nullptr)) return nullptr;
    return MakeComposedColorEffect(outer, std::move(inner)).release();
  }
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "ComposedColorEffect"; }
  void Flatten(EffectWriter& writer) const override {
    writer.WriteFlattenable(outer_.get());
    writer.WriteFlattenable(inner_.get());
  }

  bool AppendStages(const StageContext& context, bool input_is_opaque) const override {
    // The outer filter may count on opaque input only if the pixel was opaque to begin with and
    // the inner filter left alpha alone. After an inner matrix that halves alpha, an opaque pixel
    // reaches the outer filter with the flag false, so it gets unpremultiplied there.
    const bool inner_keeps_alpha = inner_->KeepsAlpha();
    if (!inner_->AppendStages(context, input_is_opaque)) return false;
    return outer_->AppendStages(context, input_is_opaque && inner_keeps_alpha);
  }
  bool KeepsAlpha() const override { return outer_->KeepsAlpha() && inner_->KeepsAlpha(); }

 private:
  RefPtr<PaintColorFilter> outer_;
  RefPtr<PaintColorFilter> inner_;
};

class MatrixColorEffect final : public PaintColorFilter {
 public:
  MatrixColorEffect(const float matrix[20], int32_t domain) : domain_(static_cast<uint8_t>(domain)) {
    std::memcpy(matrix_, matrix, sizeof(matrix_));
    // Alpha is kept when the last row is 0, 0, 0, 1, 0 to within 1/4096 an entry. An alpha factor
    // of 0.9999 passes, being 0.0001 off, while 0.999 does not.
    keeps_alpha_ = std::fabs(matrix[15]) <= kMatrixNearlyZero && std::fabs(matrix[16]) <= kMatrixNearlyZero &&
                   std::fabs(matrix[17]) <= kMatrixNearlyZero && std::fabs(matrix[19]) <= kMatrixNearlyZero &&
                   std::fabs(matrix[18] - 1) <= kMatrixNearlyZero;
  }

  static Flattenable* Read(EffectReader& reader) {
    float matrix[20];
    if (!reader.ReadScalarArray(matrix, 20)) return nullptr;
    // Checked while still unsigned, so that a large stored value cannot turn into a valid domain
    // when it is narrowed to uint8_t.
    const uint32_t domain = reader.ReadU32();
    if (!reader.Validate(domain <= 1)) return nullptr;
    RefPtr<PaintColorFilter> effect = MakeMatrixColorEffect(matrix, static_cast<int32_t>(domain));
    reader.Validate(effect != nullptr);
    return effect.release();
  }
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "MatrixColorEffect"; }
  void Flatten(EffectWriter& writer) const override {
    writer.WriteScalarArray(matrix_, 20);
    writer.WriteU32(domain_);
  }

  bool AppendStages(const StageContext& context, bool input_is_opaque) const override {
    // The matrix works on unpremultiplied colour. For an opaque pixel both forms are equal, so the
    // first conversion is skipped, and the last one too if the matrix keeps alpha. An opaque pixel
    // under a matrix that halves alpha needs just the final premultiply.
    bool premultiply = true;
    if (!input_is_opaque)
      AppendPipelineStage(context.builder, kStageUnpremultiply, nullptr);
    else
      premultiply = !keeps_alpha_;
    // The matrix outlives the pipeline: the effect is held by whoever runs it.
    void* matrix = const_cast<float*>(matrix_);
    if (domain_ == 1) {
      AppendPipelineStage(context.builder, kStageRgbToHsl, nullptr);
      AppendPipelineStage(context.builder, kStageColorMatrix, matrix);
      AppendPipelineStage(context.builder, kStageHslToRgb, nullptr);
    } else {
      AppendPipelineStage(context.builder, kStageColorMatrix, matrix);
    }
    // Clamping has to come before the premultiply to keep colour at or below alpha. Red 1.5 with
    // alpha 0.5 gives 0.5 this way; premultiplied first it would be 0.75, which a clamp to 1 lets
    // through.
    AppendPipelineStage(context.builder, kStageClampToUnit, nullptr);
    if (premultiply) AppendPipelineStage(context.builder, kStagePremultiply, nullptr);
    return true;
  }
  bool KeepsAlpha() const override { return keeps_alpha_; }

  float matrix_[20];
  uint8_t keeps_alpha_ = 0;
  uint8_t domain_;
};

class ColorSpaceConvertEffect final : public PaintColorFilter {
 public:
  // The steps are built from the members because the parameters have been moved from by then. That
  // relies on steps_ being declared after both spaces, as members are initialised in order of
  // declaration.
  ColorSpaceConvertEffect(RefPtr<ColorSpace> source, RefPtr<ColorSpace> destination)
      : source_(std::move(source)),
        destination_(std::move(destination)),
        steps_(source_.get(), kUnpremulAlphaType, destination_.get(), kUnpremulAlphaType) {}

  static Flattenable* Read(EffectReader& reader) {
    uint8_t bytes[2][kSerializedColorSpaceSize];
    if (!reader.ReadByteArray(bytes[0], kSerializedColorSpaceSize) ||
        !reader.ReadByteArray(bytes[1], kSerializedColorSpaceSize))
      return nullptr;
    RefPtr<ColorSpace> source = ReadColorSpaceFromMemory(bytes[0], kSerializedColorSpaceSize);
    RefPtr<ColorSpace> destination = ReadColorSpaceFromMemory(bytes[1], kSerializedColorSpaceSize);
    if (!reader.Validate(source && destination)) return nullptr;
    return new ColorSpaceConvertEffect(std::move(source), std::move(destination));
  }
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "ColorSpaceConvertEffect"; }
  void Flatten(EffectWriter& writer) const override {
    uint8_t bytes[kSerializedColorSpaceSize];
    WriteColorSpaceToMemory(source_.get(), bytes);
    writer.WriteByteArray(bytes, kSerializedColorSpaceSize);
    WriteColorSpaceToMemory(destination_.get(), bytes);
    writer.WriteByteArray(bytes, kSerializedColorSpaceSize);
  }

  bool AppendStages(const StageContext& context, bool input_is_opaque) const override {
    if (!input_is_opaque) AppendPipelineStage(context.builder, kStageUnpremultiply, nullptr);
    AppendColorTransformSteps(steps_, context.builder);
    if (!input_is_opaque) AppendPipelineStage(context.builder, kStagePremultiply, nullptr);
    return true;
  }

 private:
  RefPtr<ColorSpace> source_;
  RefPtr<ColorSpace> destination_;
  ColorTransformSteps steps_;
};

}  // namespace

RefPtr<PaintColorFilter> MakeBlendColorEffect(const float rgba[4], RefPtr<ColorSpace> space, int32_t mode) {
  if (mode < 0 || mode > kLastBlendMode) return nullptr;
  float color[4] = {rgba[0], rgba[1], rgba[2], rgba[3]};
  ColorTransformSteps(space.get(), kUnpremulAlphaType, nullptr, kUnpremulAlphaType).Apply(color);
  space.reset();
  // m keeps the mode that was asked for while mode may be rewritten, so the tests below judge the
  // request. Source-over at alpha 1 covers the pixel completely and is stored as plain source.
  const BlendMode m = static_cast<BlendMode>(mode);
  if (m == BlendMode::kSourceOver && color[3] == 0) return nullptr;
  if (m == BlendMode::kSourceOver && color[3] == 1) mode = static_cast<int32_t>(BlendMode::kSource);
  if (m == BlendMode::kDestination) return nullptr;
  // Clearing equals replacing the pixel with transparent black, so it is stored as that colour in
  // source mode. GetBlendColorEffect therefore reports kSource for it.
  if (m == BlendMode::kClear) {
    color[0] = color[1] = color[2] = color[3] = 0;
    mode = static_cast<int32_t>(BlendMode::kSource);
  }
  // With a transparent source these modes reduce to the destination: destination-out, for
  // instance, multiplies the pixel by 1 - 0.
  if (color[3] == 0 && (m == BlendMode::kSourceOver || m == BlendMode::kDestinationOver ||
                        m == BlendMode::kDestinationOut || m == BlendMode::kSourceAtop || m == BlendMode::kXor ||
                        m == BlendMode::kDarken))
    return nullptr;
  if (color[3] == 1 && m == BlendMode::kDestinationIn) return nullptr;
  return RefPtr<PaintColorFilter>(new BlendColorEffect(color, mode));
}

RefPtr<PaintColorFilter> MakeBlendColorEffectFrom32(uint32_t argb, int32_t mode) {
  const FloatColor c = ColorFromArgb(argb);
  const float rgba[4] = {c.r, c.g, c.b, c.a};
  return MakeBlendColorEffect(rgba, nullptr, mode);
}

bool GetBlendColorEffect(const PaintColorFilter& effect, float rgba[4], int32_t* mode) {
  const auto* blend = dynamic_cast<const BlendColorEffect*>(&effect);
  if (!blend) return false;
  std::memcpy(rgba, blend->color_, sizeof(blend->color_));
  *mode = blend->mode_;
  return true;
}

void WriteBlendColorEffect(const PaintColorFilter& effect, EffectWriter& writer) {
  float rgba[4];
  int32_t mode;
  if (!GetBlendColorEffect(effect, rgba, &mode)) return;
  writer.WriteColor4f(rgba);
  writer.WriteU32(static_cast<uint32_t>(mode));
}

Flattenable* ReadBlendColorEffect(EffectReader& reader) {
  float rgba[4];
  if (reader.version() >= 1 && reader.version() <= 92) {
    const FloatColor c = ColorFromArgb(reader.ReadColor32());
    rgba[0] = c.r;
    rgba[1] = c.g;
    rgba[2] = c.b;
    rgba[3] = c.a;
  } else {
    const uint32_t all_ones = 0xFFFFFFFFu;
    for (float& f : rgba) std::memcpy(&f, &all_ones, 4);
    reader.ReadColor4f(rgba);
  }
  const uint32_t mode = reader.ReadU32();
  if (!reader.IsValid()) return nullptr;
  // The mode is capped before the cast, so a stored 0xFFFFFFFF arrives as 2147483647 and is
  // refused as above the last mode. A null result does not make the reader invalid, since it can
  // also stand for a blend that changes nothing.
  return MakeBlendColorEffect(rgba, nullptr, static_cast<int32_t>(mode > 0x7FFFFFFF ? 0x7FFFFFFF : mode)).release();
}

RefPtr<PaintColorFilter> MakeComposedColorEffect(const RefPtr<PaintColorFilter>& outer, RefPtr<PaintColorFilter> inner) {
  if (!inner) return outer;
  if (!outer) return inner;
  return RefPtr<PaintColorFilter>(new ComposedColorEffect(outer, std::move(inner)));
}

RefPtr<PaintColorFilter> MakeMatrixColorEffect(const float matrix[20], int32_t domain) {
  // Tests all twenty entries for being finite at once. Starting from 0 the product stays 0 for
  // finite entries, but 0 times an infinity or a NaN is NaN, which compares unequal to 0 and stays
  // NaN to the end.
  float product = 0;
  for (int i = 0; i < 20; ++i) product *= matrix[i];
  if (product != 0 || domain < 0 || domain > 1) return nullptr;
  return RefPtr<PaintColorFilter>(new MatrixColorEffect(matrix, domain));
}

RefPtr<PaintColorFilter> MakeRgbaMatrixColorEffect(const float matrix[20]) { return MakeMatrixColorEffect(matrix, 0); }

bool GetMatrixColorEffectMatrix(const PaintColorFilter& effect, float* matrix) {
  const auto* m = dynamic_cast<const MatrixColorEffect*>(&effect);
  if (!m) return false;
  if (matrix) std::memcpy(matrix, m->matrix_, sizeof(m->matrix_));
  return true;
}

bool MatrixColorEffectKeepsAlpha(const PaintColorFilter& effect) {
  const auto* m = dynamic_cast<const MatrixColorEffect*>(&effect);
  return m && m->keeps_alpha_;
}

RefPtr<PaintColorFilter> GetLinearToSrgbEffect() {
  // Created on first use and never deleted; the static holds its own reference, and callers get an
  // additional one.
  static PaintColorFilter* effect = new ColorSpaceConvertEffect(GetSharedLinearSrgbColorSpace(), GetSharedSrgbColorSpace());
  return RetainRef(effect);
}

RefPtr<PaintColorFilter> GetSrgbToLinearEffect() {
  static PaintColorFilter* effect = new ColorSpaceConvertEffect(GetSharedSrgbColorSpace(), GetSharedLinearSrgbColorSpace());
  return RetainRef(effect);
}

void RegisterColorEffectFactories() {
  RegisterFlattenableFactory("BlendColorEffect", ReadBlendColorEffect);
  RegisterFlattenableFactory("ConstantBlendEffect", ReadBlendColorEffect);
  RegisterFlattenableFactory("ColorSpaceConvertEffect", ColorSpaceConvertEffect::Read);
  RegisterFlattenableFactory("ComposedColorEffect", ComposedColorEffect::Read);
  RegisterFlattenableFactory("MatrixColorEffect", MatrixColorEffect::Read);
  RegisterFlattenableFactory("RgbaMatrixColorEffect", MatrixColorEffect::Read);
}

}  // namespace graphics
