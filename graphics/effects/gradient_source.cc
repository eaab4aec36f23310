/*
 * Turns gradient descriptions into paint sources, computes their pipeline stages and reads and
 * writes them. MakeLinearGradient validates the input, settles the cases that need no gradient
 * (one stop, coincident points) and hands the rest to InitGradientBase, which keeps its own copies
 * of the stops. When drawing, AppendStagesWithRecord maps a position to t, tiles it, interpolates
 * the stops in the chosen colour space and converts the result to the destination. The conversion
 * of the stops happens once, while the pipeline is built; the conversion back is a set of stages.
 * Flatten and Read must agree on field order, and Read goes back through MakeLinearGradient so
 * that stored data meets the same checks.
 */
#include "graphics/effects/gradient_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "graphics/color/icc_profile.h"
#include "graphics/core/color_type.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/effects/image_source.h"
#include "graphics/effects/program_source.h"
#include "graphics/raster/pipeline_builder.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {

namespace {

// Tolerance for treating a stop position as 0 or 1 in SimplifyThreeStopGradient.
constexpr float kNearZero = 1.0f / 4096;

// Compares the four floats bit for bit, so 0 and -0 count as different. A false result only keeps
// a stop that could have been dropped.
bool SameColor(const float* a, const float* b) { return std::memcmp(a, b, 16) == 0; }

// ---- Solid and degenerate sources ------------------------------------------------------------------------

class SolidColorSource final : public PaintShader {
 public:
  // The colour is unpremultiplied and expressed in the given space; the conversions below all
  // start from that pair.
  SolidColorSource(const float rgba[4], RefPtr<ColorSpace> space) : space_(std::move(space)) {
    std::memcpy(color_, rgba, 16);
  }
  // The null space matches Flatten, which converts the colour before writing it, so no colour
  // space needs to be stored.
  static Flattenable* Read(EffectReader& reader) {
    float rgba[4];
    if (!reader.ReadColor4f(rgba)) return nullptr;
    return MakeSolidColorSource(rgba, nullptr).release();
  }
  Factory GetFactory() const override { return Read; }
  const char* GetTypeName() const override { return "SolidColorSource"; }
  void Flatten(EffectWriter& writer) const override {
    float srgb[4];
    std::memcpy(srgb, color_, 16);
    const ColorTransformSteps steps(space_.get(), kUnpremulAlphaType, nullptr, kUnpremulAlphaType);
    steps.Apply(srgb);
    writer.WriteColor4f(srgb);
  }
  bool IsConstantColor() const override { return true; }
  bool IsOpaque() const override { return color_[3] >= 1; }
  // The luminance colour is packed as ARGB bytes, unpremultiplied. Components outside [0, 1] are
  // clamped first, and adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
  bool LuminanceColor(uint32_t* argb) const override {
    float srgb[4];
    std::memcpy(srgb, color_, 16);
    const ColorTransformSteps steps(space_.get(), kUnpremulAlphaType, nullptr, kUnpremulAlphaType);
    steps.Apply(srgb);
    auto byte = [](float v) { return static_cast<uint32_t>(std::min(std::max(v, 0.0f), 1.0f) * 255 + 0.5f); };
    *argb = byte(srgb[3]) << 24 | byte(srgb[0]) << 16 | byte(srgb[1]) << 8 | byte(srgb[2]);
    return true;
  }
  // The colour is the same at every position, so the matrix is ignored. It is converted to the
  // premultiplied destination colour here, once, and the copy is put in the arena because the
  // stage keeps a pointer to it.
  bool AppendStages(const StageContext& context, const TransformMatrix&) const override {
    float* c = context.arena->MakeArray<float>(4);
    std::memcpy(c, color_, 16);
    const ColorTransformSteps steps(space_.get(), kUnpremulAlphaType, context.destination, kPremulAlphaType);
    steps.Apply(c);
    AppendPipelineStage(context.builder, kStageConstantColor, c);
    return true;
  }
  bool AppendStagesWithRecord(const StageContext& context, const SourceMatrixRecord& record) const override {
    return AppendStages(context, record.drawing);
  }

 private:
  float color_[4];
  RefPtr<ColorSpace> space_;
};

// A gradient whose points coincide: decal paints nothing; repeat and mirror the stops' average;
// clamp the last stop (what every position past the start sees).
RefPtr<PaintShader> MakeDegenerateGradient(const float* colors, const float* positions, int32_t count, int32_t tile_mode,
                                           RefPtr<ColorSpace> space) {
  switch (tile_mode) {
    case kTileDecal: return MakeEmptyColorSource();
    case kTileRepeat:
    case kTileMirror: {
      // The average weighted by each stop's share of [0, 1].
      float average[4] = {};
      // Each interval adds the mean of its two end colours times its width, hence the division by
      // 2. Three even stops give w = 0.25 for both intervals, so the stops weigh 0.25, 0.5 and
      // 0.25. Intervals that run backwards count as empty. The division by count - 1 relies on the
      // caller having handled a single stop already.
      for (int32_t i = 0; i + 1 < count; ++i) {
        const float p0 = positions ? positions[i] : float(i) / float(count - 1);
        const float p1 = positions ? positions[i + 1] : float(i + 1) / float(count - 1);
        const float w = std::max(0.0f, p1 - p0) / 2;
        for (int k = 0; k < 4; ++k) average[k] += w * (colors[4 * i + k] + colors[4 * (i + 1) + k]);
      }
      return MakeSolidColorSource(average, std::move(space));
    }
    default: return MakeSolidColorSource(colors + 4 * (count - 1), std::move(space));
  }
}

}  // namespace

RefPtr<PaintShader> MakeSolidColorSource(const float rgba[4], RefPtr<ColorSpace> space) {
  return RefPtr<PaintShader>(new SolidColorSource(rgba, std::move(space)));
}

// ---- Validation and simplification -------------------------------------------------------------------------

bool IsValidGradient(const float* colors, int32_t count, int32_t tile_mode, const GradientColorMixing& mixing) {
  // Positions are not checked, as null is a valid choice meaning even spacing. The upper bounds on
  // the mixing values keep them within the cases that AppendStagesWithRecord and FixHues handle.
  return colors && count >= 1 && tile_mode >= 0 && tile_mode <= 3 && mixing.color_space <= 8 && mixing.hue_method <= 3;
}

// Drops the outer stop of a zero-width interval at either end, leaving two stops. The result
// points into the caller's arrays, so these must stay alive until InitGradientBase has copied
// them.
void SimplifyThreeStopGradient(SimplifiedStops* result, const float* colors, const float* positions, int32_t count,
                               int32_t tile_mode) {
  *result = {colors, positions, count};
  if (!positions || count != 3 || std::fabs(positions[0]) > kNearZero) return;
  const bool tiled = tile_mode == kTileRepeat || tile_mode == kTileMirror;
  if (std::fabs(positions[1]) <= kNearZero && std::fabs(positions[2] - 1) <= kNearZero) {
    // Positions 0, 0, 1: the first colour has no width. Repeat and mirror do not show it, but
    // clamp fills everything before the start with it, so outside those two modes it goes only
    // when it equals the second.
    if (tiled || SameColor(colors, colors + 4)) *result = {colors + 4, positions + 1, 2};
  } else if (std::fabs(positions[1] - 1) <= kNearZero && std::fabs(positions[2] - 1) <= kNearZero) {
    // Positions 0, 1, 1: the mirror image of the case above, where the last colour matters to
    // clamp past the end.
    if (tiled || SameColor(colors + 4, colors + 8)) *result = {colors, positions, 2};
  }
}

// ---- The base --------------------------------------------------------------------------------------------

void GradientSource::InitGradientBase(const GradientDescriptor& d, const TransformMatrix& points_to_unit) {
  points_to_unit_ = points_to_unit;
  tile_mode_ = d.tile_mode;
  count_ = d.count;
  colors_.assign(d.colors, d.colors + 4 * d.count);
  has_positions_ = d.positions != nullptr;
  if (has_positions_) {
    // Positions are held to [0, 1] and made non-decreasing.
    positions_.resize(d.count);
    float last = 0;
    for (int32_t i = 0; i < d.count; ++i) {
      float p = d.positions[i];
      // A NaN position takes the previous one. With the clamping below, 0.2, NaN, 0.1, 1.5 becomes
      // 0.2, 0.2, 0.2, 1. AppendGradientFillStages relies on this order when it skips empty
      // intervals.
      if (!(p == p)) p = last;
      p = std::min(std::max(p, last), 1.0f);
      positions_[i] = last = p;
    }
  }
  color_space_ = d.color_space;
  mixing_ = d.mixing;
  // Opaque means that every stop has an alpha of at least 1; written as a negated comparison, the
  // test also makes a NaN alpha count as not opaque.
  opaque_ = true;
  for (int32_t i = 0; i < d.count; ++i)
    if (!(d.colors[4 * i + 3] >= 1)) opaque_ = false;
}

// On entry color_count is the room in the caller's arrays, on return the real number of stops. The
// arrays are filled only when all stops fit, so a caller can ask with 0 first, allocate, and ask
// again. Absent positions are reported as the even spacing they stand for.
void GradientSource::DescribeGradientBase(GradientInformation* info) const {
  if (!info) return;
  if (info->color_count >= count_) {
    if (info->colors) std::copy(colors_.begin(), colors_.begin() + 4 * count_, info->colors);
    if (info->positions) {
      for (int32_t i = 0; i < count_; ++i) {
        info->positions[i] = has_positions_ ? positions_[size_t(i)]
                             : count_ > 1   ? static_cast<float>(i) / static_cast<float>(count_ - 1)
                                            : 0.0f;
      }
    }
  }
  info->color_count = count_;
  info->tile_mode = tile_mode_;
  info->flags = mixing_.premultiplied ? kGradientInterpolatesPremultiplied : 0;
}

bool GradientSource::LuminanceColor(uint32_t* argb) const { return GetGradientAverageColor(*this, argb); }

// Decal leaves the area outside [0, 1] transparent, so opaque stops are not enough there.
bool GradientSource::IsOpaque() const { return opaque_ && tile_mode_ != kTileDecal; }
bool IsGradientOpaque(const GradientSource& source) { return source.IsOpaque(); }

bool GradientSource::AppendStages(const StageContext& context, const TransformMatrix& matrix) const {
  return AppendRootSourceStages(*this, context, matrix);
}

// Writes the stops as straight lines, one per interval: each component is factor * t + bias. The
// colours must already be in the interpolation space, and premultiplied if they are to be
// interpolated that way. Without positions the stops are evenly spaced.
void AppendGradientFillStages(PipelineBuilder* builder, ScratchArena* arena, const float* c, const float* positions,
                              int32_t count) {
  if (!positions && count == 2) {
    // Two stops at 0 and 1 need no interval lookup: the first four floats are the slope, the last
    // four the colour at t = 0.
    float* data = arena->MakeArray<float>(8);
    for (int k = 0; k < 4; ++k) {
      data[k] = c[4 + k] - c[k];
      data[4 + k] = c[k];
    }
    AppendPipelineStage(builder, kStageTwoStops, data);
    return;
  }
  auto* stops = arena->Make<GradientStopContext>();
  // With positions there can be count - 1 intervals plus a constant entry at each end, which makes
  // count + 1 entries.
  const size_t room = std::max<size_t>(size_t(count) + 1, 8);
  for (int k = 0; k < 4; ++k) {
    stops->factors[k] = arena->MakeArray<float>(room);
    stops->biases[k] = arena->MakeArray<float>(room);
  }
  stops->positions = arena->MakeArray<float>(size_t(count) + 1);
  if (!positions) {
    const float n = float(count - 1);
    for (int32_t i = 0; i + 1 < count; ++i)
      for (int k = 0; k < 4; ++k) {
        // The line passes through stop i at t = i / n. For values 0, 1, 0 the second interval gets
        // factor (0 - 1) * 2 = -2 and bias 1 - 0.5 * -2 = 2, which gives 0.5 at t = 0.75.
        const float factor = (c[4 * (i + 1) + k] - c[4 * i + k]) * n;
        stops->factors[k][i] = factor;
        stops->biases[k][i] = c[4 * i + k] - (float(i) / n) * factor;
      }
    // One more constant entry, so that t = 1, which falls at index count - 1, gives the last
    // colour itself.
    for (int k = 0; k < 4; ++k) {
      stops->factors[k][count - 1] = 0;
      stops->biases[k][count - 1] = c[4 * (count - 1) + k];
    }
    stops->stop_count = uint64_t(count);
    AppendPipelineStage(builder, kStageEvenlySpacedStops, stops);
    return;
  }
  int32_t first = 0, last = count - 1;
  // When the two outermost colours are equal, the constant entry at that end covers their interval
  // too. With just two equal stops, first would become 1 and last 0, so that case is left alone.
  if (count > 2) {
    if (SameColor(c, c + 4)) first = 1;
    if (SameColor(c + 4 * (count - 2), c + 4 * (count - 1))) last = count - 2;
  }
  size_t n = 0;
  for (int k = 0; k < 4; ++k) {
    // The entry before the first stop holds its colour constant. Together with the constant entry
    // after the last stop this clamps the colour, so no separate clamp of t is needed.
    stops->factors[k][0] = 0;
    stops->biases[k][0] = c[4 * first + k];
  }
  stops->positions[0] = 0;
  n = 1;
  for (int32_t i = first; i < last; ++i) {
    // Skipping these avoids a division by zero and still keeps hard edges: with stops at 0, 0.5,
    // 0.5, 1 one line ends at 0.5 in the second colour and the next starts there in the third.
    if (!(positions[i] < positions[i + 1])) continue;  // empty intervals
    stops->positions[n] = positions[i];
    for (int k = 0; k < 4; ++k) {
      const float factor = (c[4 * (i + 1) + k] - c[4 * i + k]) / (positions[i + 1] - positions[i]);
      stops->factors[k][n] = factor;
      stops->biases[k][n] = c[4 * i + k] - positions[i] * factor;
    }
    ++n;
  }
  stops->positions[n] = positions[last];
  for (int k = 0; k < 4; ++k) {
    stops->factors[k][n] = 0;
    stops->biases[k][n] = c[4 * last + k];
  }
  stops->stop_count = n + 1;
  AppendPipelineStage(builder, kStageGradientStops, stops);
}

namespace {

// Colours into the interpolation spaces: Lab and LCH over XYZ (D50), OKLab and OKLCH over linear
// sRGB, HSL and HWB over sRGB. Polar spaces put their hue first, as a fraction of a turn.

void XyzToLab(float c[3]) {
  // Below kEpsilon the cube root is replaced by a straight line, which avoids its steep slope near
  // zero. X and Z are divided by the white point first (Y of white is 1), so white itself comes
  // out as (100, 0, 0).
  constexpr float kEpsilon = 216.0f / 24389, kKappa = 24389.0f / 27;
  auto f = [&](float t) { return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16) / 116; };
  const float fx = f(c[0] / 0.9642957f), fy = f(c[1]), fz = f(c[2] / 0.8251046f);
  c[0] = 116 * fy - 16;
  c[1] = 500 * (fx - fy);
  c[2] = 200 * (fy - fz);
}

// The cube root keeps the sign of a negative input, so colours outside the sRGB gamut still give
// finite values. White (1, 1, 1) comes out as about (1, 0, 0).
void LinearSrgbToOklab(float c[3]) {
  const float l = std::cbrt(0.4122214708f * c[0] + 0.5363325363f * c[1] + 0.0514459929f * c[2]);
  const float m = std::cbrt(0.2119034982f * c[0] + 0.6806995451f * c[1] + 0.1073969566f * c[2]);
  const float s = std::cbrt(0.0883024619f * c[0] + 0.2817188376f * c[1] + 0.6299787005f * c[2]);
  c[0] = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
  c[1] = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
  c[2] = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
}

// (lightness, a, b) to (hue, chroma, lightness).
void RectToPolar(float c[3]) {
  const float l = c[0], a = c[1], b = c[2];
  // The angle arrives in (-0.5, 0.5] turns and is moved to [0, 1]: a = 0, b = -1 gives -0.25 and
  // then 0.75. A grey with a = b = 0 gets hue 0.
  float h = std::atan2(b, a) / 6.2831853f;
  if (h < 0) h += 1;
  c[0] = h;
  c[1] = std::sqrt(a * a + b * b);
  c[2] = l;
}

void RgbToHsl(float c[3]) {
  const float r = c[0], g = c[1], b = c[2];
  const float mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn, l = (mx + mn) / 2;
  float h = 0, sat = 0;
  if (d != 0) {
    // The 6 keeps the hue from going negative between magenta and red: (1, 0, 0.5) gives -0.5 + 6
    // = 5.5, which the division by 6 turns into about 0.917. Greys skip this block and keep hue 0
    // and saturation 0.
    if (mx == r) h = (g - b) / d + (g < b ? 6 : 0);
    else if (mx == g) h = (b - r) / d + 2;
    else h = (r - g) / d + 4;
    h /= 6;
    // At a lightness of 0 or 1 the divisor would be zero, so the saturation is set to 0 there and
    // beyond.
    sat = l > 0 && l < 1 ? d / (1 - std::fabs(2 * l - 1)) : 0;
  }
  c[0] = h;
  c[1] = sat;
  c[2] = l;
}

void RgbToHwb(float c[3]) {
  // Whiteness and blackness must be taken before RgbToHsl overwrites the components; only its hue
  // is kept.
  const float w = std::min({c[0], c[1], c[2]}), black = 1 - std::max({c[0], c[1], c[2]});
  RgbToHsl(c);
  c[1] = w;
  c[2] = black;
}

// The hues of consecutive stops moved by whole turns as the hue method asks: 0 the shorter way,
// 1 the longer, 2 increasing, 3 decreasing.
void FixHues(float* colors, int32_t count, uint8_t method) {
  for (int32_t i = 1; i < count; ++i) {
    // This is the hue as already adjusted in the previous step, so turns add up along the gradient
    // and hues may leave [0, 1]. The loops below first bring the hue within one turn of it, which
    // lets each method get by with a single correction.
    const float previous = colors[4 * (i - 1)];
    float& h = colors[4 * i];
    while (h < previous - 1) h += 1;
    while (h > previous + 1) h -= 1;
    const float d = h - previous;
    switch (method) {
      case 0:
        // From 0.9 to 0.1 the difference is -0.8, so the hue becomes 1.1 and the path is 0.2 of a
        // turn.
        if (d > 0.5f) h -= 1;
        else if (d < -0.5f) h += 1;
        break;
      case 1:
        // Differences under half a turn are sent the other way round. Equal hues fall in the
        // second branch and make a full turn.
        if (d > 0 && d < 0.5f) h -= 1;
        else if (d > -0.5f && d <= 0) h += 1;
        break;
      case 2:
        if (d < 0) h += 1;
        break;
      default:
        if (d > 0) h -= 1;
        break;
    }
  }
}

bool IsPolar(uint8_t id) { return id == 4 || id == 5 || id == 7 || id == 8; }

}  // namespace

// Stage order matters: position to t, tiling, stop interpolation, unpremultiplying, interpolation
// space back to RGB or XYZ, conversion to the destination, and the decal mask last. Returns false
// without a builder or arena, or when the matrices cannot be applied.
bool GradientSource::AppendStagesWithRecord(const StageContext& context, const SourceMatrixRecord& record) const {
  if (!context.builder || !context.arena) return false;
  const uint8_t id = mixing_.color_space;
  std::optional<SourceMatrixRecord> applied = ApplySourceMatrixRecord(record, context, points_to_unit_);
  if (!applied) return false;
  alignas(16) uint8_t inline_block[256];
  ScratchArena secondary_arena(inline_block, sizeof(inline_block));
  PipelineBuilder secondary(&secondary_arena);
  DecalRecord* decal = nullptr;
  switch (tile_mode_) {
    case kTileRepeat: AppendPipelineStage(context.builder, kStageRepeatT, nullptr); break;
    case kTileMirror: AppendPipelineStage(context.builder, kStageMirrorT, nullptr); break;
    case kTileDecal: {
      decal = context.arena->Make<DecalRecord>();
      // These are the bits of the next float above 1, so that a strict less-than test against the
      // limit still admits t = 1.
      uint32_t bits = 0x3f800001u;
      std::memcpy(&decal->limit_x, &bits, 4);
      decal->limit_y = 1;
      decal->test_x = 1;
      // The same record goes to the mask stage at the end, so it lives in the arena. Decal then
      // goes on to the default case, since t must still be valid for the pixels that are masked
      // later.
      AppendPipelineStage(context.builder, kStageDecalX, decal);
      [[fallthrough]];
    }
    default:
      // With positions the constant entries at both ends of the stop table do the clamping.
      if (!has_positions_) AppendPipelineStage(context.builder, kStageClampT, nullptr);
      break;
  }
  // The stops in the interpolation space, and the space the conversion out of it lands in.
  RefPtr<ColorSpace> own = color_space_ ? color_space_ : GetSharedSrgbColorSpace();
  // Ids 0 and 6 interpolate directly in this space; 1 does so in a linear version of the stops'
  // own gamut, or of sRGB's when that gamut cannot be had. The others derive their coordinates
  // from it, and the stages below return to it.
  RefPtr<ColorSpace> intermediate = own;
  Matrix3x3 identity;
  if (id == 1) {
    Matrix3x3 gamut;
    if (!GetColorSpaceToXyzD50(own.get(), &gamut)) gamut = kSrgbToXyzD50;
    intermediate = MakeColorSpace(kLinearTransferFunction, gamut);
  } else if (id == 2 || id == 4) {
    intermediate = MakeColorSpaceFromValues(kLinearTransferFunction, identity);  // XYZ (D50)
  } else if (id == 3 || id == 5) {
    intermediate = GetSharedLinearSrgbColorSpace();
  } else if (id == 6 || id == 7 || id == 8) {
    intermediate = GetSharedSrgbColorSpace();
  }
  float* colors = context.arena->MakeArray<float>(size_t(count_) * 4);
  const ColorTransformSteps into(own.get(), kUnpremulAlphaType, intermediate.get(), kUnpremulAlphaType);
  for (int32_t i = 0; i < count_; ++i) {
    float* c = colors + 4 * i;
    std::memcpy(c, colors_.data() + 4 * i, 16);
    into.Apply(c);
    switch (id) {
      case 2: XyzToLab(c); break;
      case 3: LinearSrgbToOklab(c); break;
      case 4: XyzToLab(c), RectToPolar(c); break;
      case 5: LinearSrgbToOklab(c), RectToPolar(c); break;
      case 7: RgbToHsl(c); break;
      case 8: RgbToHwb(c); break;
      default: break;
    }
  }
  // This needs the hue in the first component, which all four polar conversions put there, and
  // must follow the conversion of every stop because each hue depends on the one before.
  if (IsPolar(id)) FixHues(colors, count_, mixing_.hue_method);
  if (mixing_.premultiplied) {
    // Polar spaces keep their hue as it is.
    for (int32_t i = 0; i < count_; ++i)
      for (int k = IsPolar(id) ? 1 : 0; k < 3; ++k) colors[4 * i + k] *= colors[4 * i + 3];
  }
  AppendGradientFillStages(context.builder, context.arena, colors, positions(), count_);
  int32_t source_alpha = mixing_.premultiplied ? kPremulAlphaType : kUnpremulAlphaType;
  // The conversions out of these spaces are not linear, so they need unpremultiplied colours. For
  // ids 0, 1 and 6 the colour transform below is told that its input is premultiplied instead.
  // Opaque gradients need no division by alpha.
  if (mixing_.premultiplied && !opaque_ && id >= 2 && id != 6) {
    AppendPipelineStage(context.builder, IsPolar(id) ? kStagePolarUnpremultiply : kStageUnpremultiply, nullptr);
    source_alpha = kUnpremulAlphaType;
  }
  switch (id) {
    case 2: AppendPipelineStage(context.builder, kStageLabToXyz, nullptr); break;
    case 3: AppendPipelineStage(context.builder, kStageOklabToLinearSrgb, nullptr); break;
    case 4:
      AppendPipelineStage(context.builder, kStageLchToLab, nullptr);
      AppendPipelineStage(context.builder, kStageLabToXyz, nullptr);
      break;
    case 5:
      AppendPipelineStage(context.builder, kStageOklchToOklab, nullptr);
      AppendPipelineStage(context.builder, kStageOklabToLinearSrgb, nullptr);
      break;
    case 7: AppendPipelineStage(context.builder, kStageHslToRgb, nullptr); break;
    case 8: AppendPipelineStage(context.builder, kStageHwbToRgb, nullptr); break;
    default: break;
  }
  int32_t destination_alpha = kPremulAlphaType;
  // For opaque stops premultiplied and unpremultiplied colours are the same, so declaring both
  // ends unpremultiplied saves the alpha steps.
  if (opaque_) source_alpha = destination_alpha = kUnpremulAlphaType;
  auto* steps = context.arena->Make<ColorTransformSteps>(intermediate.get(), source_alpha, context.destination,
                                                         destination_alpha);
  AppendColorTransformSteps(*steps, context.builder);
  // Masking comes after the conversion to premultiplied destination colours, so that pixels
  // outside [0, 1] end up as transparent black whatever the interpolation space.
  if (decal) AppendPipelineStage(context.builder, kStageDecalMask, decal);
  ExtendPipeline(context.builder, secondary);
  return true;
}

// A plain mean of the stops that ignores their positions and alpha; the result is always opaque.
// Adding n / 2 rounds to nearest: 255 and 0 give (255 + 1) / 2 = 128.
bool GetGradientAverageColor(const GradientSource& source, uint32_t* argb) {
  uint32_t sums[3] = {};
  const int32_t n = source.count();
  for (int32_t i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      const float v = std::min(std::max(source.colors()[4 * i + k], 0.0f), 1.0f);
      sums[k] += static_cast<uint32_t>(v * 255 + 0.5f);
    }
  auto average = [&](uint32_t sum) { return (sum + uint32_t(n) / 2) / uint32_t(n); };
  *argb = 0xFF000000u | average(sums[0]) << 16 | average(sums[1]) << 8 | average(sums[2]);
  return true;
}

// The field order is the one LinearGradientSource::Read expects after the two points. The
// positions written are the clamped ones from InitGradientBase.
void GradientSource::WriteGradientBase(EffectWriter& writer) const {
  writer.WriteI32(tile_mode_);
  // One byte each, lowest first: premultiplied, colour space, hue method. Premultiplied, space 5
  // and hue method 1 give 0x10501.
  writer.WriteU32(uint32_t(mixing_.premultiplied) | uint32_t(mixing_.color_space) << 8 | uint32_t(mixing_.hue_method) << 16);
  writer.WriteScalarArray(colors_.data(), uint32_t(colors_.size()));
  writer.WriteBool(has_positions_);
  if (has_positions_) writer.WriteScalarArray(positions_.data(), uint32_t(positions_.size()));
  uint8_t space[kSerializedColorSpaceSize] = {};
  const bool has_space = color_space_ != nullptr;
  writer.WriteBool(has_space);
  if (has_space) {
    WriteColorSpaceToMemory(color_space_.get(), space);
    writer.WriteByteArray(space, kSerializedColorSpaceSize);
  }
}

// ---- Linear gradients ----------------------------------------------------------------------------------

void InitLinearGradientSource(LinearGradientSource* source, const Point points[2], const GradientDescriptor& d) {
  float vx = points[1].x - points[0].x, vy = points[1].y - points[0].y;
  const float length = std::sqrt(vx * vx + vy * vy);
  const float k = length > 0 ? 1 / length : 0;
  vx *= k;
  vy *= k;
  // Each concatenated matrix applies before those already there, so a point is moved by the start
  // point, turned onto the x axis, then scaled. For a gradient from (10, 0) to (10, 20), the point
  // (10, 5) becomes (0, 5), then x = 5, then t = 5 / 20 = 0.25.
  TransformMatrix m = MakeScaleMatrixAboutPoint(k, k, 0, 0);
  ConcatMatrixBefore(&m, MakeSinCosMatrixAboutPoint(-vy, vx, 0, 0));
  ConcatMatrixBefore(&m, MakeTranslateMatrix(-points[0].x, -points[0].y));
  source->start_ = points[0];
  source->end_ = points[1];
  source->InitGradientBase(d, m);
}

int32_t DescribeLinearGradient(const LinearGradientSource& source, GradientInformation* info, TransformMatrix* local) {
  source.DescribeGradientBase(info);
  if (info) {
    info->points[0] = source.start();
    info->points[1] = source.end();
  }
  if (local) *local = MakeIdentityMatrix();
  return kGradientKindLinear;
}

int32_t LinearGradientSource::DescribeGradient(GradientInformation* info, TransformMatrix* local) const {
  return DescribeLinearGradient(*this, info, local);
}

RefPtr<PaintShader> MakeLinearGradient(const Point* points, const float* colors, RefPtr<ColorSpace> color_space,
                                       const float* positions, int32_t count, int32_t tile_mode,
                                       const GradientColorMixing& mixing, const TransformMatrix* local) {
  if (!points) return nullptr;
  const float dx = points[1].x - points[0].x, dy = points[1].y - points[0].y;
  const float length = std::sqrt(dx * dx + dy * dy);
  // Besides infinite or NaN points, this turns away finite ones so far apart that the squares
  // overflow a float, such as a distance of 1e20.
  if (!std::isfinite(length)) return nullptr;
  if (!IsValidGradient(colors, count, tile_mode, mixing)) return nullptr;
  // A single colour does not depend on position, so this comes before the local matrix is looked
  // at. It also guarantees at least two stops for the code below, which divides by count - 1.
  if (count == 1) return MakeSolidColorSource(colors, std::move(color_space));
  // The inverse itself is not needed here, only whether there is one.
  if (local && !IsIdentity(*local) && !InvertMatrix(*local, nullptr)) return nullptr;
  if (length <= kDegenerateGradientLength)
    return MakeDegenerateGradient(colors, positions, count, tile_mode, std::move(color_space));
  SimplifiedStops stops;
  SimplifyThreeStopGradient(&stops, colors, positions, count, tile_mode);
  GradientDescriptor descriptor;
  descriptor.colors = stops.colors;
  descriptor.color_space = std::move(color_space);
  descriptor.positions = stops.positions;
  descriptor.count = stops.count;
  descriptor.tile_mode = tile_mode;
  descriptor.mixing = mixing;
  RefPtr<LinearGradientSource> source(new LinearGradientSource());
  // From here on the source has its own copies, and the caller's arrays are no longer needed.
  InitLinearGradientSource(source.get(), points, descriptor);
  RefPtr<PaintShader> result(source.release());
  if (local && !IsIdentity(*local)) return MakeLocalMatrixColorSource(std::move(result), *local);
  return result;
}

void LinearGradientSource::Flatten(EffectWriter& writer) const {
  writer.WritePoint(start_.x, start_.y);
  writer.WritePoint(end_.x, end_.y);
  WriteGradientBase(writer);
}

Flattenable* LinearGradientSource::Read(EffectReader& reader) {
  float start[2], end[2];
  if (!reader.ReadPoint(start) || !reader.ReadPoint(end)) return nullptr;
  const int32_t tile = reader.ReadI32();
  const uint32_t mixing_word = reader.ReadU32();
  // Counts floats, four to a stop, so at least 8 stands for two stops. The size check multiplies
  // in 64 bits because a count of 0x40000000 times 4 would wrap to 0 in 32 bits and pass.
  const uint32_t count = reader.ReadU32();
  // Nothing is reserved before the remaining bytes are known to hold the colours.
  if (!reader.Validate(count % 4 == 0 && count >= 8 && uint64_t(count) * 4 <= reader.available())) return nullptr;
  std::vector<float> colors(count);
  for (uint32_t i = 0; i < count; ++i) colors[i] = reader.ReadF32();
  const bool has_positions = reader.ReadBool();
  std::vector<float> positions;
  if (has_positions) {
    const uint32_t n = reader.ReadU32();
    // Exactly one position per stop, since the factory takes a single count for both arrays.
    if (!reader.Validate(n == count / 4 && uint64_t(n) * 4 <= reader.available())) return nullptr;
    positions.resize(n);
    for (uint32_t i = 0; i < n; ++i) positions[i] = reader.ReadF32();
  }
  RefPtr<ColorSpace> space;
  if (reader.ReadBool()) {
    uint8_t bytes[kSerializedColorSpaceSize];
    if (!reader.ReadByteArray(bytes, kSerializedColorSpaceSize)) return nullptr;
    space = ReadColorSpaceFromMemory(bytes, sizeof(bytes));
    if (!reader.Validate(space != nullptr)) return nullptr;
  }
  // Several reads above are not checked one by one; this catches their failure before any value is
  // used to build a source.
  if (reader.failed()) return nullptr;
  const Point points[2] = {{start[0], start[1]}, {end[0], end[1]}};
  const GradientColorMixing mixing{uint8_t(mixing_word & 0xFF), uint8_t((mixing_word >> 8) & 0xFF),
                                   uint8_t((mixing_word >> 16) & 0xFF)};
  // The factory checks the tile mode and mixing bytes and returns null for values out of range,
  // which the Validate call below turns into a reader failure. The caller takes over the reference
  // released at the end.
  RefPtr<PaintShader> source = MakeLinearGradient(points, colors.data(), std::move(space),
                                                  has_positions ? positions.data() : nullptr, int32_t(count / 4), tile,
                                                  mixing, nullptr);
  reader.Validate(source != nullptr);
  return source.release();
}

// Both linear gradient names lead to the same reader, so data stored under either one can be read.
void RegisterGradientFactories() {
  RegisterFlattenableFactory("LinearGradientSource", LinearGradientSource::Read);
  RegisterFlattenableFactory("LinearGradient", LinearGradientSource::Read);
  RegisterFlattenableFactory("SolidColorSource", SolidColorSource::Read);
}

}  // namespace graphics
