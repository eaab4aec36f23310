/*
 * Blurs a coverage mask one axis at a time into a larger 8-bit mask. Each axis picks its own
 * kernel from its sigma: a short sampled Gaussian for small ones, three successive box passes for
 * the rest. The source is first brought to 8-bit coverage, the margins fix the destination's
 * bounds, and the passes then run through arena buffers, each reading the buffer the one before it
 * filled. The partial blur plans its work the same way but carries only the columns the requested
 * rectangle depends on. Destination images come from AllocMaskImage and are released with
 * FreeMaskImage.
 */
#include "graphics/raster/mask_blur.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "graphics/core/fatal_error.h"
#include "graphics/raster/scratch_arena.h"

namespace graphics {
namespace {

constexpr int64_t kMaxMaskBytes = std::numeric_limits<int32_t>::max();
// Counts the centre and one side only, so the widest kernel covers 2 x 4 + 1 = 9 pixels.
constexpr int32_t kMaxTaps = 5;
constexpr int32_t kLanes = 8;

// Clamps to plus or minus 2147483647, so the one int32_t value that has no negation never becomes
// an edge.
int32_t SaturateEdge(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, -2147483647, 2147483647));
}

// One row of source coverage as 8-bit values.
void LoadCoverageRow(const CoverageMask& source, int32_t y, uint8_t* out) {
  const int32_t width = source.bounds.width();
  const uint8_t* row = source.image + int64_t(y) * source.row_bytes;
  switch (source.format) {
    // The highest bit of a byte is its leftmost pixel: x = 0 shifts by 7, x = 7 by 0.
    case kMaskOneBit:
      for (int32_t x = 0; x < width; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7)) & 1) ? 255 : 0;
      return;
    case kMaskA8:
      std::memcpy(out, row, size_t(width));
      return;
    case kMaskArgb32:
      // Only the top byte, the alpha, counts as coverage; memcpy reads the pixel without asking
      // for alignment.
      for (int32_t x = 0; x < width; ++x) {
        uint32_t pixel;
        std::memcpy(&pixel, row + 4 * int64_t(x), 4);
        out[x] = uint8_t(pixel >> 24);
      }
      return;
    case kMaskLcd16:
      // The mean of the three sub-pixel coverages (5, 6 and 5 bits widened to 8).
      for (int32_t x = 0; x < width; ++x) {
        uint16_t pixel;
        std::memcpy(&pixel, row + 2 * int64_t(x), 2);
        // Repeating the high bits in the low ones maps full scale to 255: 31 gives 248 | 7 and 63
        // gives 252 | 3. The sum is then 765, and (765 + 1) / 3 is 255 again; adding 1 before the
        // division rounds to nearest.
        const uint32_t r = pixel >> 11 & 31, g = pixel >> 5 & 63, b = pixel & 31;
        const uint32_t sum = (r << 3 | r >> 2) + (g << 2 | g >> 4) + (b << 3 | b >> 2);
        out[x] = uint8_t((sum + 1) / 3);
      }
      return;
    default:
      ReportGraphicsFatalError("a mask of format " + std::to_string(int(source.format)) + " cannot be blurred");
  }
}

// The source as 8-bit coverage, `width` bytes a row.
uint8_t* LoadCoverage(const CoverageMask& source, ScratchArena* arena) {
  // Null means no conversion was needed, and the caller must then step by the source's row_bytes
  // instead of `width`. Any other result is tightly packed and lives only as long as the arena.
  const int32_t width = source.bounds.width(), height = source.bounds.height();
  if (source.format == kMaskA8) return nullptr;  // read in place
  auto* out = static_cast<uint8_t*>(arena->Allocate(size_t(width) * size_t(height), 16));
  for (int32_t y = 0; y < height; ++y) LoadCoverageRow(source, y, out + int64_t(y) * width);
  return out;
}

// The distinct taps of the sampled Gaussian out to three sigmas (at most five), centre first, as
// 16-bit fractions summing (centre plus twice the sides) to 65535.
int32_t PlanGaussianTaps(double sigma, uint16_t taps[kMaxTaps]) {
  // A zero sigma gives a lone centre tap, hence radius 0 and no margin.
  if (!(sigma > 0)) {
    taps[0] = 65535;
    return 1;
  }
  // Three sigmas on one side plus the centre: sigma 0.5 gives ceil(1.5) + 1 = 3 taps. Above 4/3
  // the cap of five cuts the tail off, and dividing by the total of the kept weights makes up for
  // it.
  const int32_t count = int32_t(std::min<double>(kMaxTaps, std::ceil(3 * sigma) + 1));
  double weights[kMaxTaps];
  double total = 0;
  for (int32_t i = 0; i < count; ++i) {
    weights[i] = std::exp(-double(i) * i / (2 * sigma * sigma));
    total += i == 0 ? weights[i] : 2 * weights[i];
  }
  int32_t sides = 0;
  for (int32_t i = 1; i < count; ++i) {
    taps[i] = uint16_t(std::lround(weights[i] / total * kBlurTapScale));
    sides += taps[i];
  }
  // The centre absorbs the rounding of the sides, which keeps the sum exact. Full coverage (65280)
  // then adds up to at most 65279 over all taps, leaving 256 of room in the 16-bit sums for the
  // rounding bias.
  taps[0] = uint16_t(65535 - 2 * sides);
  return count;
}

// Takes coverage x 256 and a 16-bit fraction, and truncates: 65280 x 65535 >> 16 is 65279. Nine
// taps lose less than 9 in total, small against the 256 of one output level.
inline uint16_t TapProduct(uint16_t value16, uint16_t tap) { return uint16_t((uint32_t(value16) * tap) >> 16); }

// Vertical pass: 8 columns a step, down the rows.
void GaussianVertical(const uint8_t* source, int64_t source_stride, int32_t width, int32_t height,
                      const uint16_t* taps, int32_t radius, uint8_t* destination, int64_t destination_stride) {
  // Output row y centres on input row y - radius, so the result starts `radius` rows above the
  // source and ends as many below it. Source and destination must be separate, as an input row is
  // read for several output rows.
  const int32_t out_rows = height + 2 * radius;
  for (int32_t x0 = 0; x0 < width; x0 += kLanes) {
    const int32_t lanes = std::min(kLanes, width - x0);
    for (int32_t y = 0; y < out_rows; ++y) {
      uint16_t sum[kLanes];
      for (int32_t l = 0; l < kLanes; ++l) sum[l] = kBlurRoundingBias;
      for (int32_t k = -radius; k <= radius; ++k) {
        const int32_t sy = y - radius + k;
        // Rows outside the source count as zero and the weights are not rescaled, which is what
        // makes the coverage fade out across the margin.
        if (sy < 0 || sy >= height) continue;
        const uint16_t tap = taps[std::abs(k)];
        const uint8_t* in = source + int64_t(sy) * source_stride + x0;
        // Stops at `lanes`, not kLanes, because the last block may be narrower than 8 and the
        // source has no padding to read into.
        for (int32_t l = 0; l < lanes; ++l) sum[l] = uint16_t(sum[l] + TapProduct(uint16_t(in[l] << 8), tap));
      }
      uint8_t* out = destination + int64_t(y) * destination_stride + x0;
      for (int32_t l = 0; l < lanes; ++l) out[l] = uint8_t(sum[l] >> 8);
    }
  }
}

// Horizontal pass over one destination row of `width` outputs whose inputs sit at [radius,
// width - radius) of the row: 8 outputs a step from a zero-padded copy of the row.
template <int kRadius>
void GaussianHorizontalRow(uint8_t* row, int32_t width, const uint16_t* taps, uint8_t* padded) {
  // The row is overwritten as it is blurred, while later outputs still need the old values to
  // their left; reading from the copy makes that possible.
  std::memset(padded, 0, size_t(kRadius));
  std::memcpy(padded + kRadius, row, size_t(width));
  // The extra kLanes bytes cover the last block, which reads all 8 lanes even when fewer are
  // stored. `padded` must therefore hold width + 2 kRadius + kLanes bytes.
  std::memset(padded + kRadius + width, 0, size_t(kRadius) + kLanes);
  for (int32_t x0 = 0; x0 < width; x0 += kLanes) {
    uint16_t sum[kLanes];
    for (int32_t l = 0; l < kLanes; ++l) sum[l] = kBlurRoundingBias;
    for (int32_t k = -kRadius; k <= kRadius; ++k) {
      const uint16_t tap = taps[k < 0 ? -k : k];
      const uint8_t* in = padded + kRadius + x0 + k;
      for (int32_t l = 0; l < kLanes; ++l) sum[l] = uint16_t(sum[l] + TapProduct(uint16_t(in[l] << 8), tap));
    }
    const int32_t lanes = std::min(kLanes, width - x0);
    for (int32_t l = 0; l < lanes; ++l) row[x0 + l] = uint8_t(sum[l] >> 8);
  }
}

using HorizontalStep = void (*)(uint8_t*, int32_t, const uint16_t*, uint8_t*);

// The template argument is the radius, one less than the tap count. The default serves five taps,
// the most PlanGaussianTaps returns.
HorizontalStep ChooseHorizontalStep(int32_t tap_count) {
  switch (tap_count) {
    case 1:
      return GaussianHorizontalRow<0>;
    case 2:
      return GaussianHorizontalRow<1>;
    case 3:
      return GaussianHorizontalRow<2>;
    case 4:
      return GaussianHorizontalRow<3>;
    default:
      return GaussianHorizontalRow<4>;
  }
}

// One line of `count` inputs `stride` apart into count + 2 (taps - 1) outputs, zero outside.
void GaussianLine(const uint8_t* source, int64_t source_stride, int32_t count, uint8_t* destination,
                  int64_t destination_stride, const uint16_t* taps, int32_t tap_count) {
  // The strides let the same loop run along a row or down a column. With 10 inputs and radius 2
  // there are 14 outputs, and output 2 centres on input 0.
  const int32_t radius = tap_count - 1;
  for (int32_t i = 0; i < count + 2 * radius; ++i) {
    uint16_t sum = kBlurRoundingBias;
    for (int32_t k = -radius; k <= radius; ++k) {
      const int32_t j = i - radius + k;
      if (j >= 0 && j < count)
        sum = uint16_t(sum + TapProduct(uint16_t(source[int64_t(j) * source_stride] << 8), taps[std::abs(k)]));
    }
    destination[int64_t(i) * destination_stride] = uint8_t(sum >> 8);
  }
}

// Box passes keep coverage x 256 in 16 bits between passes and round to 8 bits once, at the end.
// Output i of a pass centres on input i - span.
struct BoxWeights {
  // Weights are fractions of 2^32 and a whole window adds up to about 2^32. Radius 1 with end
  // weight 0.5 has total 4, so `inner` is 2^30, `end` is 2^29, and 3 x 2^30 + 2 x 2^29 = 2^32.
  explicit BoxWeights(const BoxBlurPlan& plan) : span(plan.span()), inner_count(2 * plan.radius + 1) {
    const double total = inner_count + 2 * plan.end_weight;
    inner = uint64_t(std::llround(4294967296.0 / total));
    end = uint64_t(std::llround(4294967296.0 * plan.end_weight / total));
  }
  // Cannot overflow: a window of full coverage comes to roughly 65280 x 2^32, just under 2^48.
  uint64_t Sum(uint32_t inner_sum, uint32_t end_sum) const { return inner_sum * inner + end_sum * end; }
  // Adds one half, then drops the 32 fraction bits; the result is still coverage x 256.
  static uint16_t To16(uint64_t sum) { return uint16_t((sum + (uint64_t{1} << 31)) >> 32); }
  // Drops the 32 fraction bits and the factor 256 in a single rounding. Without the minimum, a sum
  // from 255.5 x 256 upward would round to 256 and wrap to 0.
  static uint8_t To8(uint64_t sum) { return uint8_t(std::min<uint64_t>((sum + (uint64_t{1} << 39)) >> 40, 255)); }
  int32_t span;
  int32_t inner_count;
  uint64_t inner;
  uint64_t end;
};

// The destination's element type decides the rounding, so the same pass code serves intermediate
// and final passes. Intermediates are capped at 65280, which is 255 x 256, so rounding in the
// weights cannot build up beyond full coverage from pass to pass.
template <typename Out>
void Store(Out* out, uint64_t sum) {
  if constexpr (sizeof(Out) == 1)
    *out = BoxWeights::To8(sum);
  else
    *out = std::min<uint16_t>(BoxWeights::To16(sum), 65280);
}

template <typename Out>
void BoxLine16(const uint16_t* source, int32_t count, Out* destination, int64_t destination_stride,
               const BoxBlurPlan& plan) {
  // A running sum makes the cost per output independent of the radius. The destination must be a
  // separate buffer, because input i is still read for outputs after i. For example, a single
  // input of 65280 with radius 1, span 2 and end weight 0.5 becomes 8160, 16320, 16320, 16320,
  // 8160, which again adds up to 65280.
  const BoxWeights weights(plan);
  const int32_t span = weights.span, inner = weights.inner_count;
  const int32_t out_count = count + 2 * span;
  auto at = [&](int32_t j) -> uint32_t { return j >= 0 && j < count ? source[j] : 0; };
  // The inner window of output i is inputs i - span - radius .. i - span + radius.
  const int32_t first = span - plan.radius;  // offset of the newest inner input behind i
  uint32_t sum = 0;
  for (int32_t i = 0; i < out_count; ++i) {
    sum += at(i - first);
    // Whatever is subtracted here was added `inner` outputs earlier, so the unsigned sum never
    // goes below zero.
    sum -= at(i - first - inner);
    // The two partly weighted inputs sit `span` to either side of the centre i - span. When span
    // equals the radius they would fall inside the inner window and be counted twice, so they are
    // left out.
    const uint32_t ends = span > plan.radius ? at(i) + at(i - 2 * span) : 0;
    Store(destination + int64_t(i) * destination_stride, weights.Sum(sum, ends));
  }
}

// Outputs [begin, end) of the same pass into destination[(i - begin) x stride]; input j of the
// pass sits at source[j - base] and reads as zero outside [0, count). Only inputs in
// [begin - 2 span - 1, end) are read.
template <typename Out>
void BoxLine16Window(const uint16_t* source, int32_t base, int32_t count, int32_t begin, int32_t end,
                     Out* destination, int64_t destination_stride, const BoxBlurPlan& plan) {
  // `at` checks j against [0, count) but not against `base`, so the caller must have stored every
  // in-range input this window reads.
  const BoxWeights weights(plan);
  const int32_t span = weights.span, inner = weights.inner_count;
  auto at = [&](int32_t j) -> uint32_t { return j >= 0 && j < count ? source[j - base] : 0; };
  const int32_t first = span - plan.radius;
  // Primes the sum with the window of output begin - 1, which the first step below then slides on
  // by one. With radius 1, span 2 and begin 10 it adds inputs 6 to 8; the loop adds 9 and drops 6,
  // leaving 7 to 9 centred on 8.
  uint32_t sum = 0;
  for (int32_t j = begin - first - inner; j < begin - first; ++j) sum += at(j);
  for (int32_t i = begin; i < end; ++i) {
    sum += at(i - first);
    sum -= at(i - first - inner);
    const uint32_t ends = span > plan.radius ? at(i) + at(i - 2 * span) : 0;
    Store(destination + int64_t(i - begin) * destination_stride, weights.Sum(sum, ends));
  }
}

// The same down the rows, with running column sums.
template <typename Out>
void BoxRows16(const uint16_t* source, int32_t width, int32_t height, Out* destination, int64_t destination_stride,
               const BoxBlurPlan& plan, uint32_t* sums) {
  // Works on whole rows, with one running sum per column, so memory is walked in row order. The
  // source must be packed at `width` values a row.
  const BoxWeights weights(plan);
  const int32_t span = weights.span, inner = weights.inner_count, first = span - plan.radius;
  const bool has_ends = span > plan.radius;
  // Cleared on entry, so successive passes can share one `sums` array of `width` entries.
  std::fill(sums, sums + width, 0u);
  auto row = [&](int32_t y) -> const uint16_t* { return y >= 0 && y < height ? source + int64_t(y) * width : nullptr; };
  const int32_t out_rows = height + 2 * span;
  for (int32_t y = 0; y < out_rows; ++y) {
    if (const uint16_t* in = row(y - first))
      for (int32_t x = 0; x < width; ++x) sums[x] += in[x];
    if (const uint16_t* old = row(y - first - inner))
      for (int32_t x = 0; x < width; ++x) sums[x] -= old[x];
    Out* out = destination + int64_t(y) * destination_stride;
    // A null row stands for zeros, either beyond the source or when the plan has no end weights.
    const uint16_t* low = has_ends ? row(y) : nullptr;
    const uint16_t* high = has_ends ? row(y - 2 * span) : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      const uint32_t ends = uint32_t(low ? low[x] : 0) + (high ? high[x] : 0);
      Store(out + x, weights.Sum(sums[x], ends));
    }
  }
}

}  // namespace

// Zero covers both an empty mask and one above the 32-bit limit, so callers cannot tell the two
// apart. The height is taken in 64 bits because bottom - top may not fit in 32.
uint64_t ComputeMaskImageSize(const CoverageMask& mask) {
  const int64_t size = int64_t(mask.row_bytes) * (int64_t(mask.bounds.bottom) - mask.bounds.top);
  return size >= 1 && size <= kMaxMaskBytes ? uint64_t(size) : 0;
}

// The limit is checked again after tripling: a plane of 800,000,000 bytes passes alone, but three
// of them do not.
uint64_t ComputeMaskTotalImageSize(const CoverageMask& mask) {
  uint64_t size = ComputeMaskImageSize(mask);
  if (mask.format == kMaskThreePlanes) size *= 3;
  return size >= 1 && size <= uint64_t(kMaxMaskBytes) ? size : 0;
}

uint8_t* AllocMaskImage(uint64_t size, bool zero_fill) {
  // Rounds up to a multiple of 4, so 5 becomes 8. A size of zero still allocates one byte, since a
  // null result is treated as running out of memory.
  const size_t bytes = size_t((size + 3) & ~uint64_t{3});
  void* image = zero_fill ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!image) ReportGraphicsFatalError("out of memory for a coverage mask of " + std::to_string(bytes) + " bytes");
  return static_cast<uint8_t*>(image);
}

void FreeMaskImage(uint8_t* image) { std::free(image); }

void PrepareBlurDestinationMask(CoverageMask* destination, int32_t radius_x, int32_t radius_y,
                                const CoverageMask& source) {
  // Resetting first means a refused size leaves an empty mask with no image. An earlier image
  // pointer is dropped here, not freed, so releasing it stays with the caller.
  destination->image = nullptr;
  destination->bounds = IntRect{};
  destination->row_bytes = 0;
  destination->format = kMaskA8;
  const int64_t source_width = source.bounds.width64(), source_height = source.bounds.height64();
  const int64_t width = 2 * int64_t(radius_x) + source_width;
  const int64_t height = 2 * int64_t(radius_y) + source_height;
  const bool valid = width <= kMaxMaskBytes && radius_x >= 0 && radius_y >= 0 && width >= source_width &&
                     height >= source_height && width * height < (int64_t{1} << 31);
  if (!valid) return;
  const int32_t left = SaturateEdge(int64_t(source.bounds.left) - radius_x);
  const int32_t top = SaturateEdge(int64_t(source.bounds.top) - radius_y);
  destination->bounds = {left, top, SaturateEdge(int64_t(left) + width), SaturateEdge(int64_t(top) + height)};
  destination->row_bytes = uint32_t(width);
  // With no source image only the bounds and row_bytes are filled in, which serves as a size
  // query. The new image is not cleared, so the blur has to write every byte of it.
  if (source.image) destination->image = AllocMaskImage(uint64_t(width * height), false);
}

BlurSigmas ClampBlurSigmas(BlurSigmas sigmas) {
  // NaN is tested first because std::clamp would pass it through, all its comparisons being false.
  auto clamp = [](double s) { return std::isnan(s) ? 0.0 : std::clamp(s, 0.0, kMaxBlurSigma); };
  return {clamp(sigmas.x), clamp(sigmas.y)};
}

bool AreBlurSigmasNegligible(BlurSigmas sigmas) {
  return sigmas.x * kBlurNegligibleFactor <= 1 && sigmas.y * kBlurNegligibleFactor <= 1;
}

BoxBlurPlan PlanBoxBlur(double sigma) {
  BoxBlurPlan plan;
  if (!(sigma > 0)) return plan;
  // Each pass carries a third of the variance; a window of 2r + 1 has variance r (r + 1) / 3, and
  // the end weight makes up the rest.
  const double target = 0.985 * sigma;
  const double variance = target * target / 3;
  // Solves r (r + 1) / 3 = variance for the largest whole r that does not exceed it. The loops
  // after it correct r when the square root lands just on the wrong side of an integer.
  int32_t r = int32_t(std::floor((std::sqrt(1 + 12 * variance) - 1) / 2));
  while (double(r + 1) * (r + 2) / 3 <= variance) ++r;
  while (r > 0 && double(r) * (r + 1) / 3 > variance) --r;
  plan.radius = r;
  // Found by setting the variance of the window plus two end samples at distance r + 1 equal to
  // the target. Variance 1 (sigma about 1.76) gives r = 1 and 3 x (2 - 3) / (6 x (1 - 4)) = 1/6,
  // and (2 + 8/6) / (3 + 2/6) is indeed 1. The clamp only takes up rounding.
  const double alpha = (2 * r + 1) * (r * (r + 1) - 3 * variance) / (6 * (variance - double(r + 1) * (r + 1)));
  plan.end_weight = std::clamp(alpha, 0.0, 1.0);
  return plan;
}

void BoxBlurLine(const uint8_t* source, int64_t source_stride, int32_t count, uint8_t* destination,
                 int64_t destination_stride, const BoxBlurPlan& plan) {
  // Performs one box pass, rounded straight to 8 bits. Since the input is copied out first, the
  // destination may overlap the source.
  std::vector<uint16_t> wide(size_t(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) wide[size_t(i)] = uint16_t(source[int64_t(i) * source_stride] << 8);
  BoxLine16(wide.data(), count, destination, destination_stride, plan);
}

BlurMargins BlurCoverageMask(BlurSigmas sigmas, const CoverageMask& source, CoverageMask* destination) {
  sigmas = ClampBlurSigmas(sigmas);
  alignas(16) uint8_t inline_block[1024];
  ScratchArena arena(inline_block, sizeof(inline_block));
  const int32_t width = source.bounds.width(), height = source.bounds.height();

  // Both sigmas small: the exact kernel on both axes, in place in the destination. Otherwise an axis
  // whose own sigma is small keeps the exact kernel and the others take three boxes.
  const bool exact_x = sigmas.x < kSmallBlurSigma, exact_y = sigmas.y < kSmallBlurSigma;
  uint16_t taps_x[kMaxTaps], taps_y[kMaxTaps];
  const int32_t count_x = exact_x ? PlanGaussianTaps(sigmas.x, taps_x) : 0;
  const int32_t count_y = exact_y ? PlanGaussianTaps(sigmas.y, taps_y) : 0;
  const BoxBlurPlan plan_x = PlanBoxBlur(sigmas.x), plan_y = PlanBoxBlur(sigmas.y);
  // The destination is sized from these margins, so for a box axis border() has to equal the
  // growth of three passes, 3 x span on each side.
  const int32_t bx = exact_x ? count_x - 1 : plan_x.border(), by = exact_y ? count_y - 1 : plan_y.border();
  PrepareBlurDestinationMask(destination, bx, by, source);
  if (!source.image) return {bx, by};
  // The source has pixels but the blurred size was refused; zero margins and an empty mask report
  // that.
  if (!destination->image) {
    destination->bounds = IntRect{};
    return {0, 0};
  }
  const uint8_t* coverage = LoadCoverage(source, &arena);
  const int64_t coverage_stride = coverage ? width : int64_t(source.row_bytes);
  if (!coverage) coverage = source.image;
  const int32_t out_width = destination->bounds.width(), out_height = destination->bounds.height();

  if (exact_x && exact_y) {
    const int64_t stride = destination->row_bytes;
    // The vertical pass fills only the middle `width` columns of an uncleared image. The side
    // margins must be zeroed first, because the horizontal pass reads whole rows.
    for (int32_t y = 0; y < out_height; ++y) {
      uint8_t* row = destination->image + int64_t(y) * stride;
      std::memset(row, 0, size_t(bx));
      std::memset(row + bx + width, 0, size_t(bx));
    }
    GaussianVertical(coverage, coverage_stride, width, height, taps_y, by, destination->image + bx, stride);
    // With bx 0 there is a single horizontal tap and the vertical result is already final.
    if (bx > 0) {
      const HorizontalStep step = ChooseHorizontalStep(count_x);
      auto* padded = static_cast<uint8_t*>(arena.Allocate(size_t(out_width) + 2 * kMaxTaps + kLanes, 16));
      for (int32_t y = 0; y < out_height; ++y) step(destination->image + int64_t(y) * stride, out_width, taps_x, padded);
    }
    return {bx, by};
  }

  // Horizontal passes, row by row, into `wide` (out_width x height, 16-bit).
  auto* wide = static_cast<uint16_t*>(arena.Allocate(2 * size_t(out_width) * size_t(height) + 16, 16));
  // The two lines alternate as source and destination. Both have the full output width because
  // line_a also receives the second pass, which is wider than the source row.
  auto* line_a = static_cast<uint16_t*>(arena.Allocate(2 * size_t(out_width) + 16, 16));
  auto* line_b = static_cast<uint16_t*>(arena.Allocate(2 * size_t(out_width) + 16, 16));
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = coverage + int64_t(y) * coverage_stride;
    uint16_t* out_row = wide + int64_t(y) * out_width;
    if (exact_x) {
      // The exact kernel's output is 8-bit; widen it in place.
      auto* bytes = reinterpret_cast<uint8_t*>(line_a);
      GaussianLine(row, 1, width, bytes, 1, taps_x, count_x);
      for (int32_t x = 0; x < out_width; ++x) out_row[x] = uint16_t(bytes[x] << 8);
      continue;
    }
    for (int32_t x = 0; x < width; ++x) line_a[x] = uint16_t(row[x] << 8);
    // Each pass lengthens the line by 2 x span: with width 10 and span 2 the passes write 14, 18
    // and 22 values, the last filling out_row exactly.
    const int32_t grow = 2 * plan_x.span();
    BoxLine16(line_a, width, line_b, 1, plan_x);
    BoxLine16(line_b, width + grow, line_a, 1, plan_x);
    BoxLine16(line_a, width + 2 * grow, out_row, 1, plan_x);
  }
  if (exact_y) {
    auto* column = static_cast<uint8_t*>(arena.Allocate(size_t(height), 16));
    for (int32_t x = 0; x < out_width; ++x) {
      // Rounds back to 8 bits for the exact kernel. Intermediates stop at 65280, so the sum is at
      // most 65408 and yields 255 without overflow.
      for (int32_t y = 0; y < height; ++y) column[y] = uint8_t((wide[int64_t(y) * out_width + x] + 128) >> 8);
      GaussianLine(column, 1, height, destination->image + x, destination->row_bytes, taps_y, count_y);
    }
    return {bx, by};
  }
  // Vertical passes with running column sums, the last into the destination.
  auto* sums = static_cast<uint32_t*>(arena.Allocate(sizeof(uint32_t) * size_t(out_width), 16));
  // Both buffers have room for the final height, although the first two passes fill only height +
  // grow and height + 2 x grow rows.
  auto* tall_a = static_cast<uint16_t*>(arena.Allocate(2 * size_t(out_width) * size_t(out_height) + 16, 16));
  auto* tall_b = static_cast<uint16_t*>(arena.Allocate(2 * size_t(out_width) * size_t(out_height) + 16, 16));
  const int32_t grow = 2 * plan_y.span();
  BoxRows16(wide, out_width, height, tall_a, out_width, plan_y, sums);
  BoxRows16(tall_a, out_width, height + grow, tall_b, out_width, plan_y, sums);
  // The byte destination makes this pass round to 8 bits; the two before it keep 16.
  BoxRows16(tall_b, out_width, height + 2 * grow, destination->image, destination->row_bytes, plan_y, sums);
  return {bx, by};
}

BlurMargins BlurCoverageMaskPart(BlurSigmas sigmas, const CoverageMask& source, const IntRect& part,
                                 CoverageMask* destination, uint64_t* samples) {
  sigmas = ClampBlurSigmas(sigmas);
  // Set before any early return, so a call that blurs nothing reports zero samples.
  if (samples) *samples = 0;
  const bool exact_x = sigmas.x < kSmallBlurSigma, exact_y = sigmas.y < kSmallBlurSigma;
  uint16_t taps_x[kMaxTaps], taps_y[kMaxTaps];
  const int32_t count_x = exact_x ? PlanGaussianTaps(sigmas.x, taps_x) : 0;
  const int32_t count_y = exact_y ? PlanGaussianTaps(sigmas.y, taps_y) : 0;
  const BoxBlurPlan plan_x = PlanBoxBlur(sigmas.x), plan_y = PlanBoxBlur(sigmas.y);
  const int32_t bx = exact_x ? count_x - 1 : plan_x.border(), by = exact_y ? count_y - 1 : plan_y.border();
  *destination = CoverageMask{};
  // A copy of the source without its image yields the full blurred bounds without allocating
  // anything.
  CoverageMask whole_bounds, bounds_only = source;
  bounds_only.image = nullptr;
  PrepareBlurDestinationMask(&whole_bounds, bx, by, bounds_only);
  if (whole_bounds.bounds.IsEmpty()) return {0, 0};
  IntRect want;
  // A part that misses the blurred mask still returns the true margins, with an empty destination.
  if (!IntersectIntRects(whole_bounds.bounds, part, &want) || want.IsEmpty()) return {bx, by};
  const int32_t part_width = want.width(), part_height = want.height();
  destination->bounds = want;
  destination->row_bytes = uint32_t(part_width);
  if (!source.image) return {bx, by};

  if (exact_x && exact_y) {
    // Margins of at most four pixels: the whole blur is hardly larger than the source.
    CoverageMask whole;
    // Blurs everything into a temporary, copies the wanted rows out of it and frees it; the sample
    // count is then that of the whole mask.
    BlurCoverageMask(sigmas, source, &whole);
    if (!whole.image) {
      *destination = CoverageMask{};
      return {0, 0};
    }
    destination->image = AllocMaskImage(uint64_t(part_width) * uint64_t(part_height), false);
    for (int32_t y = want.top; y < want.bottom; ++y)
      std::memcpy(destination->image + int64_t(y - want.top) * part_width, whole.AddressOf8(want.left, y),
                  size_t(part_width));
    if (samples) *samples = uint64_t(whole.row_bytes) * uint64_t(whole.bounds.height());
    FreeMaskImage(whole.image);
    return {bx, by};
  }

  alignas(16) uint8_t inline_block[1024];
  ScratchArena arena(inline_block, sizeof(inline_block));
  const int32_t width = source.bounds.width(), height = source.bounds.height();
  const int32_t out_width = whole_bounds.bounds.width(), out_height = whole_bounds.bounds.height();
  // Where the part begins within the full blurred output; the passes index from that output's
  // corner, not in mask coordinates.
  const int32_t x0 = want.left - whole_bounds.bounds.left, y0 = want.top - whole_bounds.bounds.top;
  const uint8_t* coverage = LoadCoverage(source, &arena);
  const int64_t coverage_stride = coverage ? width : int64_t(source.row_bytes);
  if (!coverage) coverage = source.image;
  uint64_t computed = 0;

  // Each source row is blurred across its whole width (a row reaches every column of its output
  // line); only the part's columns are kept for the vertical passes.
  auto* wide = static_cast<uint16_t*>(arena.Allocate(2 * size_t(part_width) * size_t(height) + 16, 16));
  auto* line_a = static_cast<uint16_t*>(arena.Allocate(2 * size_t(out_width) + 16, 16));
  auto* line_b = static_cast<uint16_t*>(arena.Allocate(2 * size_t(out_width) + 16, 16));
  auto* line_c = static_cast<uint16_t*>(arena.Allocate(2 * size_t(out_width) + 16, 16));
  // The box passes across compute only what the part's columns read: each pass reads 2 span + 1
  // inputs behind its first output.
  const int32_t span_x = plan_x.span(), reach_x = 2 * span_x + 1;
  const int32_t count_1 = width + 2 * span_x, count_2 = width + 4 * span_x;
  // Ranges are worked out backwards from the last pass. With width 100, span 5, x0 60 and a part
  // 20 wide, reach is 11: the second pass computes outputs 49 to 79 and the first 38 to 79,
  // instead of 120 and 110 values.
  const int32_t begin_2 = std::max(x0 - reach_x, 0), end_2 = std::min(x0 + part_width, count_2);
  const int32_t begin_1 = std::max(begin_2 - reach_x, 0), end_1 = std::min(end_2, count_1);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = coverage + int64_t(y) * coverage_stride;
    uint16_t* out_row = wide + int64_t(y) * part_width;
    if (exact_x) {
      auto* bytes = reinterpret_cast<uint8_t*>(line_a);
      GaussianLine(row, 1, width, bytes, 1, taps_x, count_x);
      for (int32_t x = 0; x < part_width; ++x) out_row[x] = uint16_t(bytes[x0 + x] << 8);
      computed += uint64_t(out_width);
      continue;
    }
    for (int32_t x = 0; x < width; ++x) line_a[x] = uint16_t(row[x] << 8);
    // Each pass stores its first output at index 0, so the next one is given that output's
    // position as `base`. The counts stay those of the full line, which keeps the zero padding at
    // the true ends.
    BoxLine16Window(line_a, 0, width, begin_1, end_1, line_b, 1, plan_x);
    BoxLine16Window(line_b, begin_1, count_1, begin_2, end_2, line_c, 1, plan_x);
    BoxLine16Window(line_c, begin_2, count_2, x0, x0 + part_width, out_row, 1, plan_x);
    // Counts the widened inputs, the outputs of the three passes and the inputs that prime the
    // three running sums.
    computed += uint64_t(width) + uint64_t(std::max(end_1 - begin_1, 0)) + uint64_t(std::max(end_2 - begin_2, 0)) +
                uint64_t(part_width) + uint64_t(3) * uint64_t(2 * plan_x.radius + 1);
  }

  // The vertical passes run down the part's columns only; the part's rows are kept.
  auto* column_out = static_cast<uint8_t*>(arena.Allocate(size_t(part_width) * size_t(out_height) + 16, 16));
  // column_out covers every output row of the part's columns, because the vertical passes are not
  // narrowed to the part's rows.
  if (exact_y) {
    auto* column = static_cast<uint8_t*>(arena.Allocate(size_t(height) + 16, 16));
    for (int32_t x = 0; x < part_width; ++x) {
      for (int32_t y = 0; y < height; ++y) column[y] = uint8_t((wide[int64_t(y) * part_width + x] + 128) >> 8);
      GaussianLine(column, 1, height, column_out + x, part_width, taps_y, count_y);
    }
    computed += uint64_t(part_width) * uint64_t(out_height);
  } else {
    auto* sums = static_cast<uint32_t*>(arena.Allocate(sizeof(uint32_t) * size_t(part_width) + 16, 16));
    auto* tall_a = static_cast<uint16_t*>(arena.Allocate(2 * size_t(part_width) * size_t(out_height) + 16, 16));
    auto* tall_b = static_cast<uint16_t*>(arena.Allocate(2 * size_t(part_width) * size_t(out_height) + 16, 16));
    const int32_t grow = 2 * plan_y.span();
    BoxRows16(wide, part_width, height, tall_a, part_width, plan_y, sums);
    BoxRows16(tall_a, part_width, height + grow, tall_b, part_width, plan_y, sums);
    BoxRows16(tall_b, part_width, height + 2 * grow, column_out, part_width, plan_y, sums);
    // The passes write height + grow, height + 2 x grow and height + 3 x grow rows, together 3 x
    // height + 6 x grow.
    computed += uint64_t(part_width) * (uint64_t(3) * uint64_t(height) + uint64_t(6) * uint64_t(grow));
  }
  destination->image = AllocMaskImage(uint64_t(part_width) * uint64_t(part_height), false);
  // One copy is enough because both buffers are packed at part_width; rows above y0 and below the
  // part are discarded with the arena.
  std::memcpy(destination->image, column_out + int64_t(y0) * part_width, size_t(part_width) * size_t(part_height));
  if (samples) *samples = computed;
  return {bx, by};
}

}  // namespace graphics
