/*
 * Turns pixels, or one colour, from one colour type, alpha kind and colour space into another.
 * ConvertPixels checks its arguments before it writes, works out the needed steps once, then takes
 * the first route that fits: a copy, an 8888 row routine, an alpha extraction, or a raster
 * pipeline of load, steps and store. The step record is used in two ways that must keep the same
 * order: Apply on floats and AppendColorTransformSteps on a pipeline. The filter functions use
 * Apply to premultiply a colour in the filter's space, run the filter, then divide the alpha out
 * again.
 */
#include "graphics/core/pixel_conversion.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "graphics/core/color_type.h"
#include "graphics/core/half_float.h"
#include "graphics/core/pixel_format.h"
#include "graphics/core/row_routines.h"

namespace graphics {
namespace {

// Compared exactly, with no tolerance: curves that differ in the last bit of one parameter count
// as different and bring in colour steps.
bool SameCurve(const TransferFunction& a, const TransferFunction& b) {
  return a.g == b.g && a.a == b.a && a.b == b.b && a.c == b.c && a.d == b.d && a.e == b.e && a.f == b.f;
}
bool SameMatrix(const Matrix3x3& a, const Matrix3x3& b) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (a.m[r][c] != b.m[r][c]) return false;
  return true;
}

bool CarriesAlpha(int32_t alpha_type) { return alpha_type == kPremulAlphaType || alpha_type == kUnpremulAlphaType; }

}  // namespace

ColorTransformSteps::ColorTransformSteps(const ColorSpace* source, int32_t source_alpha_type,
                                         const ColorSpace* destination, int32_t destination_alpha_type) {
  // Holds the shared space for the whole constructor, because source and destination are raw
  // pointers into it. With both null they point to the same object, so no colour step is set.
  RefPtr<ColorSpace> srgb;
  if (!source || !destination) srgb = GetSharedSrgbColorSpace();
  if (!source) source = srgb.get();
  if (!destination) destination = srgb.get();

  const bool same_curve = SameCurve(source->transfer_function(), destination->transfer_function());
  const bool same_matrix = SameMatrix(source->to_xyz_d50(), destination->to_xyz_d50());
  // One difference is enough to consider both curves: the matrix works on linear values, so spaces
  // with equal curves but different matrices still need linearize before it and encode after it.
  if (!same_curve || !same_matrix) {
    linearize_curve = source->transfer_function();
    encode_curve = destination->inverse_transfer_function();
    flags.linearize = !SameCurve(linearize_curve, kLinearTransferFunction);
    flags.encode = !SameCurve(destination->transfer_function(), kLinearTransferFunction);
    if (!same_matrix) {
      flags.gamut_transform = 1;
      ComputeGamutTransform(source, destination, &gamut_matrix);
    }
  }

  // Leaves the colour steps set above in place. Unpremultiplied to opaque, for example, keeps the
  // colour values without multiplying them by alpha.
  if (!CarriesAlpha(source_alpha_type) || !CarriesAlpha(destination_alpha_type)) return;
  const bool source_premultiplied = source_alpha_type == kPremulAlphaType;
  const bool destination_premultiplied = destination_alpha_type == kPremulAlphaType;
  // Must follow the colour flags, which HasColorSteps reads. Premultiplied to premultiplied sets
  // neither alpha flag when the spaces match and both when they differ, since curves have to see
  // colours without alpha in them.
  if (source_premultiplied && (!destination_premultiplied || HasColorSteps())) flags.unpremultiply = 1;
  if (destination_premultiplied && (!source_premultiplied || HasColorSteps())) flags.premultiply = 1;
}

void ColorTransformSteps::Apply(float rgba[4]) const {
  if (flags.unpremultiply) {
    // Zero alpha scales by 0, not by infinity, so the colour becomes black and no NaN reaches the
    // curves. Otherwise (0.25, 0, 0, 0.5) is scaled by 2 to red 0.5. Alpha itself stays as it is
    // for the premultiply step.
    const float scale = rgba[3] == 0 ? 0.0f : 1.0f / rgba[3];
    for (int i = 0; i < 3; ++i) rgba[i] *= scale;
  }
  if (flags.linearize)
    for (int i = 0; i < 3; ++i) rgba[i] = EvalTransferFunction(linearize_curve, rgba[i]);
  if (flags.gamut_transform) {
    // The inputs are copied out first because each pass of the loop overwrites a channel that the
    // next rows still need.
    const float r = rgba[0], g = rgba[1], b = rgba[2];
    for (int i = 0; i < 3; ++i) rgba[i] = gamut_matrix.m[i][0] * r + gamut_matrix.m[i][1] * g + gamut_matrix.m[i][2] * b;
  }
  if (flags.encode)
    for (int i = 0; i < 3; ++i) rgba[i] = EvalTransferFunction(encode_curve, rgba[i]);
  if (flags.premultiply)
    for (int i = 0; i < 3; ++i) rgba[i] *= rgba[3];
}

// Keeps the order of Apply, so a colour gets the same steps on either route.
void AppendColorTransformSteps(const ColorTransformSteps& steps, PipelineBuilder* builder) {
  if (steps.flags.unpremultiply) AppendPipelineStage(builder, kStageUnpremultiply, nullptr);
  if (steps.flags.linearize) AppendTransferFunctionStages(builder, steps.linearize_curve);
  if (steps.flags.gamut_transform)
    AppendPipelineStage(builder, kStageMatrix3x3, const_cast<Matrix3x3*>(&steps.gamut_matrix));
  if (steps.flags.encode) AppendTransferFunctionStages(builder, steps.encode_curve);
  if (steps.flags.premultiply) AppendPipelineStage(builder, kStagePremultiply, nullptr);
}

namespace {

// Comes before StrideInPixels in ConvertPixels, which divides by the pixel size of the type.
bool KnownTypes(const ImageDescription& d) {
  return d.color_type() > kUnknownColorType && d.color_type() <= kLastColorType &&
         d.alpha_type() > kUnknownAlphaType && d.alpha_type() <= kLastAlphaType;
}

// The stride as a whole number of pixels that a 32-bit count holds, at least one row long.
bool StrideInPixels(const ImageDescription& d, uint64_t row_bytes, int32_t* pixels) {
  const uint64_t bpp = static_cast<uint64_t>(BytesPerPixelForColorType(d.color_type()));
  // The division drops a remainder, which the multiplication below brings to light: with 4-byte
  // pixels, 402 bytes give 100 pixels, and 100 * 4 is not 402, so the stride is refused. The width
  // has to be positive already, as the cast to unsigned would turn a negative one into a huge
  // count.
  const uint64_t count = row_bytes / bpp;
  if (count > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
  if (count * bpp != row_bytes || count < static_cast<uint64_t>(d.width)) return false;
  *pixels = static_cast<int32_t>(count);
  return true;
}

template <typename Row>
void ForEachRow(void* dst, uint64_t dst_row_bytes, const void* src, uint64_t src_row_bytes, int32_t height,
                Row row) {
  auto* d = static_cast<uint8_t*>(dst);
  auto* s = static_cast<const uint8_t*>(src);
  // The strides step from row to row while the callback decides how much of a row it touches, so
  // padding after the last pixel is left alone.
  for (int32_t y = 0; y < height; ++y, d += dst_row_bytes, s += src_row_bytes) row(d, s);
}

// The argument order matters: std::max returns its first argument when the comparison with NaN is
// false, which gives 0. An alpha of 0.5 becomes 127.5 and is stored as 127.
uint8_t AlphaByteFromFloat(float a) {
  // Truncated; out-of-range and NaN alphas are held to [0, 255] first.
  return static_cast<uint8_t>(std::min(std::max(0.0f, a * 255.0f), 255.0f));
}

}  // namespace

// Checks neither pointers, strides nor the source size, and takes width and height from dst;
// ConvertPixels has compared them before it calls. A false return comes before the first write, so
// the caller can still choose another route.
bool ConvertToAlphaOnly(const ImageDescription& dst, void* dst_pixels, uint64_t dst_row_bytes,
                        const ImageDescription& src, const void* src_pixels, uint64_t src_row_bytes) {
  if (dst.color_type() != kAlpha8ColorType) return false;
  const int32_t width = dst.width;
  auto rows = [&](auto pixel_alpha) {
    const size_t bpp = static_cast<size_t>(BytesPerPixelForColorType(src.color_type()));
    ForEachRow(dst_pixels, dst_row_bytes, src_pixels, src_row_bytes, dst.height, [&](uint8_t* d, const uint8_t* s) {
      for (int32_t x = 0; x < width; ++x, s += bpp) d[x] = pixel_alpha(s);
    });
  };
  // Copied with memcpy because a pixel address need not be aligned for a 16-bit read.
  auto read16 = [](const uint8_t* p, size_t offset) {
    uint16_t v;
    std::memcpy(&v, p + offset, 2);
    return v;
  };
  switch (src.color_type()) {
    case kRgba8888ColorType:
    case kBgra8888ColorType:
    case kSrgba8888ColorType:
      // Red and blue may trade places among these types, but alpha is the fourth byte in each.
      rows([](const uint8_t* p) { return p[3]; });
      return true;
    case kRgba1010102ColorType:
    case kBgra1010102ColorType:
      rows([](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        // The top two bits hold 0 to 3, and 85 spreads them over the byte: 0, 85, 170, 255.
        return static_cast<uint8_t>((v >> 30) * 85);
      });
      return true;
    case kArgb4444ColorType:
      // Alpha is the low nibble of the first byte; times 17 it repeats in both nibbles, so 8 gives
      // 136 and 15 gives 255.
      rows([](const uint8_t* p) { return static_cast<uint8_t>((p[0] & 15) * 17); });
      return true;
    case kA16UnormColorType:
      // Takes the high byte of a little-endian 16-bit alpha, which truncates: 0x80FF gives 0x80.
      rows([](const uint8_t* p) { return p[1]; });
      return true;
    case kR16g16b16a16UnormColorType:
    case kRgba10x6ColorType:
      // Alpha is the fourth 16-bit channel, bytes 6 and 7, and again its high byte is kept.
      rows([](const uint8_t* p) { return p[7]; });
      return true;
    case kRgbaF16NormColorType:
    case kRgbaF16ColorType:
      rows([&](const uint8_t* p) { return AlphaByteFromFloat(HalfToFloat(read16(p, 6))); });
      return true;
    case kA16FloatColorType:
      rows([&](const uint8_t* p) { return AlphaByteFromFloat(HalfToFloat(read16(p, 0))); });
      return true;
    case kRgbaF32ColorType:
      rows([](const uint8_t* p) {
        float a;
        std::memcpy(&a, p + 12, 4);
        return AlphaByteFromFloat(a);
      });
      return true;
    case kRgb565ColorType:
    case kRgb888xColorType:
    case kRgb101010xColorType:
    case kBgr101010xColorType:
    case kBgr101010xXrColorType:
    case kGray8ColorType:
    case kR8UnormColorType:
    case kR8g8UnormColorType:
    case kR16g16FloatColorType:
    case kR16g16UnormColorType:
      // These types store no alpha, so each pixel counts as opaque and the source is not read.
      ForEachRow(dst_pixels, dst_row_bytes, src_pixels, src_row_bytes, dst.height,
                 [width](uint8_t* d, const uint8_t*) { std::memset(d, 255, static_cast<size_t>(width)); });
      return true;
    default:
      return false;
  }
}

bool ConvertPixels(const ImageDescription& dst, void* dst_pixels, uint64_t dst_row_bytes,
                   const ImageDescription& src, const void* src_pixels, uint64_t src_row_bytes) {
  if (!dst_pixels || !src_pixels || !KnownTypes(dst) || !KnownTypes(src)) return false;
  // One size for both sides: the copies and the pipeline then agree on what they touch.
  if (dst.width != src.width || dst.height != src.height || dst.width <= 0 || dst.height <= 0) return false;
  int32_t dst_stride = 0, src_stride = 0;
  if (!StrideInPixels(dst, dst_row_bytes, &dst_stride) || !StrideInPixels(src, src_row_bytes, &src_stride))
    return false;
  // Runs before the whole-image copy below multiplies the row size by the height.
  if (ComputeImageByteSize(dst, dst_row_bytes) == kInvalidByteSize ||
      ComputeImageByteSize(src, src_row_bytes) == kInvalidByteSize)
    return false;

  const ColorTransformSteps steps(src.color_space(), src.alpha_type(), dst.color_space(), dst.alpha_type());
  const int32_t dst_type = dst.color_type();
  const int32_t src_type = src.color_type();

  // Alpha-only pixels have no colour for the steps to change, so equal types are copied even when
  // steps are set.
  if (dst_type == src_type && (IsAlphaOnlyColorType(dst_type) || !steps.HasAnyStep())) {
    const size_t row = static_cast<size_t>(dst.width) * static_cast<size_t>(BytesPerPixelForColorType(dst_type));
    // Only when neither side has padding is the image one block that a single move can cover;
    // otherwise the rows go one by one and the destination's padding keeps its bytes.
    if (row == dst_row_bytes && row == src_row_bytes) {
      std::memmove(dst_pixels, src_pixels, row * static_cast<size_t>(dst.height));
    } else {
      ForEachRow(dst_pixels, dst_row_bytes, src_pixels, src_row_bytes, dst.height,
                 [row](uint8_t* d, const uint8_t* s) { std::memmove(d, s, row); });
    }
    return true;
  }

  auto is_8888 = [](int32_t type) { return type == kRgba8888ColorType || type == kBgra8888ColorType; };
  if (is_8888(dst_type) && is_8888(src_type) && !steps.HasColorSteps() && !steps.flags.unpremultiply) {
    // Without a premultiply step the two types must differ here, since equal types with no step
    // were copied above. A bare swap is therefore the right default.
    RowRoutineIndex index = kRowSwapRedBlue;
    if (steps.flags.premultiply) index = dst_type == src_type ? kRowPremultiply : kRowPremultiplySwapRedBlue;
    const RowRoutine routine = GetRowRoutines().routines[index];
    const int32_t width = dst.width;
    ForEachRow(dst_pixels, dst_row_bytes, src_pixels, src_row_bytes, dst.height,
               [routine, width](uint8_t* d, const uint8_t* s) { routine(d, s, width); });
    return true;
  }

  // The steps are not consulted because none of them changes alpha. For other destinations this
  // returns false at once.
  if (ConvertToAlphaOnly(dst, dst_pixels, dst_row_bytes, src, src_pixels, src_row_bytes)) return true;

  alignas(16) uint8_t first_block[256];
  ScratchArena arena(first_block, sizeof(first_block));
  PipelineBuilder builder(&arena);
  // The stages are given pointers to these two records and to the gamut matrix, so the records and
  // the steps have to stay in scope until the runner has finished. Their stride counts pixels, not
  // bytes.
  PipelineMemoryContext load{const_cast<void*>(src_pixels), static_cast<size_t>(src_stride)};
  PipelineMemoryContext store{dst_pixels, static_cast<size_t>(dst_stride)};
  AppendLoadStages(&builder, src_type, &load);
  AppendColorTransformSteps(steps, &builder);
  AppendStoreStages(&builder, dst_type, &store);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  runner(0, 0, static_cast<size_t>(src.width), static_cast<size_t>(src.height));
  return true;
}

bool ColorFilterKeepsAlpha(const PaintColorFilter& filter) { return filter.KeepsAlpha(); }

namespace {

// Unpremultiplies a filter's result: alpha held to [0, 1] (NaN gives 0), transparent black for 0.
void UnpremultiplyFiltered(const float in[4], float out[4]) {
  const float a = std::min(std::max(0.0f, in[3]), 1.0f);
  if (a == 0) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  // Only alpha was clamped, so colours can leave here outside [0, 1]; the 32-bit path clamps them
  // in ToByte, while the float path returns them as they are.
  for (int i = 0; i < 3; ++i) out[i] = in[i] / a;
  out[3] = a;
}

void FilterThrough(const PaintColorFilter& filter, float out[4], const float in[4], const ColorSpace* source,
                   const ColorSpace* destination, const ColorSpace* filter_space) {
  float color[4] = {in[0], in[1], in[2], in[3]};
  // From unpremultiplied to premultiplied the premultiply step is set in every case, with colour
  // steps before it only if the spaces differ. Red 1 at alpha 0.5 reaches the filter as 0.5.
  ColorTransformSteps(source, kUnpremulAlphaType, destination, kPremulAlphaType).Apply(color);
  float filtered[4];
  const uint32_t all_ones = 0xFFFFFFFFu;
  // All bits set is a NaN. If the filter leaves alpha unwritten, UnpremultiplyFiltered reads that
  // NaN as 0 and the result is transparent black.
  for (float& f : filtered) std::memcpy(&f, &all_ones, 4);
  filter.FilterColor(filtered, color, filter_space);
  UnpremultiplyFiltered(filtered, out);
}

// Rounds to nearest, unlike AlphaByteFromFloat: 0.5 gives 128 here. NaN gives 0.
uint32_t ToByte(float v) { return static_cast<uint32_t>(std::min(std::max(0.0f, v), 1.0f) * 255.0f + 0.5f); }

}  // namespace

uint32_t FilterColorThroughColorFilter(const PaintColorFilter& filter, uint32_t argb) {
  const FloatColor color = ColorFromArgb(argb);
  const float in[4] = {color.r, color.g, color.b, color.a};
  float out[4];
  FilterThrough(filter, out, in, nullptr, nullptr, nullptr);
  return ToByte(out[3]) << 24 | ToByte(out[0]) << 16 | ToByte(out[1]) << 8 | ToByte(out[2]);
}

void FilterColor4fThroughColorFilter(const PaintColorFilter& filter, float out[4], const float in[4],
                                     const ColorSpace* source, const ColorSpace* destination) {
  // The space the colour is converted to is also the one the filter is told it works in; the two
  // must match.
  FilterThrough(filter, out, in, source, destination, destination);
}

}  // namespace graphics

namespace graphics {

// FilterColorThroughEffect calls AppendStages and not FilterColor, so this default does not
// recurse.
void PaintColorFilter::FilterColor(float out[4], const float in[4], const ColorSpace* destination) const {
  FilterColorThroughEffect(*this, out, in, destination);
}

void FilterColorThroughEffect(const PaintColorFilter& effect, float out[4], const float in[4],
                              const ColorSpace* destination) {
  alignas(16) uint8_t storage[2048];
  ScratchArena arena(storage, sizeof(storage));
  PipelineBuilder builder(&arena);
  // The constant colour stage takes a pointer, so the colour is put in the arena, which outlives
  // the run. That stage stands where a load stage would.
  float* color = arena.MakeArray<float>(4);
  for (int i = 0; i < 4; ++i) color[i] = in[i];
  AppendPipelineStage(&builder, kStageConstantColor, color);
  StageContext context;
  context.builder = &builder;
  context.arena = &arena;
  context.color_type = 16;
  context.destination = destination;
  // The paint colour is unpremultiplied while the input is premultiplied, hence the division; zero
  // alpha gives black instead of a division by zero.
  for (int i = 0; i < 3; ++i) context.paint_color[i] = in[3] == 0 ? 0 : in[i] / in[3];
  context.paint_color[3] = in[3];
  // Only an alpha of exactly 1 is announced as opaque. On failure the pipeline is dropped without
  // being run.
  if (!effect.AppendStages(context, in[3] == 1)) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  // Reserves a full batch of pixels although only the first four floats are read back, so a store
  // of a whole batch would still stay inside the array.
  float* result = arena.MakeArray<float>(4 * kHighPrecisionBatch);
  PipelineMemoryContext* memory = arena.Make<PipelineMemoryContext>();
  memory->pixels = result;
  memory->stride = 1;
  AppendPipelineStage(&builder, kStageStoreF32, memory);
  PipelineRunner runner;
  CompilePipeline(&builder, &runner);
  runner(0, 0, 1, 1);
  for (int i = 0; i < 4; ++i) out[i] = result[i];
}

}  // namespace graphics
