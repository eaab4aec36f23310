/*
 * Turns spans, rects, anti-aliased runs, coverage masks and sprites into pixel writes through a
 * family of blitters with one calling interface. The base Blitter builds the richer calls from
 * BlitH and BlitAntiH, while the clipping blitter trims coordinates and forwards to the one it
 * wraps. Solid colours use a packed premultiplied value, shaders fill a row buffer that a row
 * procedure combines, and sprites map destination coordinates back into a source image. Factories
 * return null when they can't serve a paint, so callers need another choice ready. The CPU-chosen
 * procedures and the forced-pipeline flag are process-wide state.
 */
#include "graphics/raster/blitter.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "graphics/core/color_type.h"
#include "graphics/core/cpu_features.h"
#include "graphics/raster/bitmap_sampler.h"
#include "graphics/core/row_routines.h"
#include "graphics/effects/color_effects.h"
#include "graphics/raster/pipeline_blitter.h"

namespace graphics {

// ---- Defaults -------------------------------------------------------------------------------

void Blitter::BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) {
  // Runs are sparse: entry i holds a length, the next entry read is i plus that length, and aa[i]
  // is the coverage of the whole run. One alpha byte is therefore enough for this one-pixel run,
  // and the 0 ends the list.
  int16_t runs[2] = {1, 0};
  for (int32_t i = 0; i < height; ++i) BlitAntiH(x, y + i, &alpha, runs);
}

void Blitter::BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  DefaultBlitRect(this, x, y, width, height);
}

void Blitter::BlitAntiRect(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la, uint8_t ra) {
  DefaultBlitAntiRect(this, x, y, width, height, la, ra);
}

void Blitter::BlitAntiH2(int32_t x, int32_t y, uint8_t a0, uint8_t a1) {
  const uint8_t aa[2] = {a0, a1};
  const int16_t runs[3] = {1, 1, 0};
  BlitAntiH(x, y, aa, runs);
}

// Draws the part of the mask inside clip, row by row: one-bit masks become BlitH spans, eight-bit
// masks become BlitAntiH runs. An empty overlap, a mask without an image or another format draws
// nothing.
void Blitter::BlitMask(const CoverageMask& mask, const IntRect& clip) {
  const IntRect r{std::max(mask.bounds.left, clip.left), std::max(mask.bounds.top, clip.top),
                  std::min(mask.bounds.right, clip.right), std::min(mask.bounds.bottom, clip.bottom)};
  if (r.IsEmpty() || !mask.image) return;
  if (mask.format == kMaskOneBit) {
    for (int32_t y = r.top; y < r.bottom; ++y) {
      // This points at the mask's own left edge, not at r.left, which is why bit() subtracts
      // mask.bounds.left. The row index is widened to 64 bits before it is multiplied by the
      // stride.
      const uint8_t* row = mask.image + static_cast<int64_t>(y - mask.bounds.top) * mask.row_bytes;
      int32_t x = r.left;
      while (x < r.right) {
        auto bit = [&](int32_t at) {
          // The leftmost pixel is the high bit of its byte: i = 10 reads byte 1 and shifts right
          // by 7 - 2 = 5.
          const int32_t i = at - mask.bounds.left;
          return (row[i >> 3] >> (7 - (i & 7))) & 1;
        };
        if (!bit(x)) {
          ++x;
          continue;
        }
        // Neighbouring set bits are joined, so bits 0 1 1 1 0 starting at x = 20 give a single
        // BlitH(21, y, 3).
        const int32_t start = x;
        while (x < r.right && bit(x)) ++x;
        BlitH(start, y, x - start);
      }
    }
    return;
  }
  if (mask.format != kMaskA8 && mask.format != kMaskGlyphA8) return;
  // One run per pixel would do; runs of equal coverage are kinder to the blitter below.
  std::vector<int16_t> runs(static_cast<size_t>(r.width()) + 1);
  // The extra entry leaves room for the terminator. Both buffers are reused from row to row, and
  // stale values inside a run do no harm because readers jump from one run start to the next.
  std::vector<uint8_t> aa(static_cast<size_t>(r.width()) + 1);
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const uint8_t* row = mask.AddressOf8(r.left, y);
    int32_t i = 0;
    while (i < r.width()) {
      // A length must fit in int16_t, so longer stretches are split at 0x7FFF. Coverages 0 0 80 80
      // 80 give runs[0] = 2, runs[2] = 3 and the terminator in runs[5].
      int32_t n = 1;
      while (i + n < r.width() && row[i + n] == row[i] && n < 0x7FFF) ++n;
      aa[i] = row[i];
      runs[i] = static_cast<int16_t>(n);
      i += n;
    }
    runs[r.width()] = 0;
    BlitAntiH(r.left, y, aa.data(), runs.data());
  }
}

void DefaultBlitRect(Blitter* blitter, int32_t x, int32_t y, int32_t width, int32_t height) {
  for (int32_t i = 0; i < height; ++i) blitter->BlitH(x, y + i, width);
}

// width counts just the interior, so the shape covers width + 2 columns. With x = 10 and width = 3
// the left edge is column 10, the interior 11 to 13 and the right edge 14. An edge with zero
// coverage is skipped.
void DefaultBlitAntiRect(Blitter* blitter, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la,
                         uint8_t ra) {
  if (la != 0) blitter->BlitV(x, y, height, la);
  if (width > 0) blitter->BlitRect(x + 1, y, width, height);
  if (ra != 0) blitter->BlitV(x + 1 + width, y, height, ra);
}

// ---- Rect clipping --------------------------------------------------------------------------

void RectClippingBlitter::BlitH(int32_t x, int32_t y, int32_t width) {
  if (y < clip_.top || y >= clip_.bottom) return;
  const int32_t left = std::max(x, clip_.left);
  // Adding in 64 bits lets a span that runs past the int32_t range be cut to the clip instead of
  // wrapping to a negative right edge.
  const int32_t right = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + width, clip_.right));
  if (left < right) blitter_->BlitH(left, y, right - left);
}

// Cuts the runs to the clip and keeps their sparse layout, now counted from the first visible
// column. With clip columns 5 to 9, x = 3 and runs of 4 and 6, start becomes 5, cut_runs[0] = 2,
// cut_runs[2] = 3 and the terminator lands in cut_runs[5].
void RectClippingBlitter::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  if (y < clip_.top || y >= clip_.bottom) return;
  // Rebuild the runs that fall inside [left, right).
  std::vector<int16_t>& cut_runs = cut_runs_;
  std::vector<uint8_t>& cut_aa = cut_aa_;
  // These are member buffers, cleared so that their capacity carries over to the next row. The
  // arrays handed to the wrapped blitter hold good just until the next call, and one clipping
  // blitter can't serve two threads at once.
  cut_runs.clear();
  cut_aa.clear();
  int32_t start = -1;
  int32_t at = x;
  for (int32_t i = 0; runs[i] > 0; i += runs[i]) {
    const int32_t n = runs[i];
    const int32_t left = std::max(at, clip_.left), right = std::min(at + n, clip_.right);
    if (left < right) {
      if (start < 0) start = left;
      const size_t index = static_cast<size_t>(left - start);
      if (cut_runs.size() < index + 1 + static_cast<size_t>(right - left)) {
        // The entry past the run is where the next visible run will start or, after the last run,
        // where the terminator goes.
        cut_runs.resize(index + static_cast<size_t>(right - left) + 1);
        cut_aa.resize(cut_runs.size());
      }
      cut_runs[index] = static_cast<int16_t>(right - left);
      cut_aa[index] = aa[i];
    }
    at += n;
  }
  // No run touched the clip. Leaving here also keeps back() from being called on an empty vector.
  if (start < 0) return;
  cut_runs.back() = 0;
  blitter_->BlitAntiH(start, y, cut_aa.data(), cut_runs.data());
}

void RectClippingBlitter::BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) {
  if (x < clip_.left || x >= clip_.right) return;
  const int32_t top = std::max(y, clip_.top);
  const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + height, clip_.bottom));
  if (top < bottom) blitter_->BlitV(x, top, bottom - top, alpha);
}

void RectClippingBlitter::BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  const IntRect r{std::max(x, clip_.left), std::max(y, clip_.top),
                  static_cast<int32_t>(std::min<int64_t>(int64_t{x} + width, clip_.right)),
                  static_cast<int32_t>(std::min<int64_t>(int64_t{y} + height, clip_.bottom))};
  if (!r.IsEmpty()) blitter_->BlitRect(r.left, r.top, r.width(), r.height());
}

void RectClippingBlitter::BlitAntiRect(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la,
                                       uint8_t ra) {
  // The rect with its two edge columns.
  const int64_t full_right = int64_t{x} + width + 2;
  const IntRect r{std::max(x, clip_.left), std::max(y, clip_.top),
                  static_cast<int32_t>(std::min<int64_t>(full_right, clip_.right)),
                  static_cast<int32_t>(std::min<int64_t>(int64_t{y} + height, clip_.bottom))};
  if (r.IsEmpty()) return;
  // An edge column the clip cut away leaves an interior column there.
  if (r.left > x) la = 0xFF;
  if (r.right < full_right) ra = 0xFF;
  // Two full edges make a plain rect. This also takes the case where the clip left nothing but
  // interior columns.
  if (la == 0xFF && ra == 0xFF) {
    blitter_->BlitRect(r.left, r.top, r.width(), r.height());
    return;
  }
  // The single column left must be an edge, since an interior one has returned above. If it sits
  // at x it is the left edge, otherwise the right.
  if (r.width() == 1) {
    blitter_->BlitV(r.left, r.top, r.height(), r.left == x ? la : ra);
    return;
  }
  // The callee wants the interior width, so the two edge columns come off again. A visible width
  // of 2 passes 0, meaning two edges with nothing between them.
  blitter_->BlitAntiRect(r.left, r.top, r.width() - 2, r.height(), la, ra);
}

// Just the two clips are intersected here. The wrapped blitter still has to limit the result to
// mask.bounds, as Blitter::BlitMask does.
void RectClippingBlitter::BlitMask(const CoverageMask& mask, const IntRect& clip) {
  const IntRect r{std::max(clip.left, clip_.left), std::max(clip.top, clip_.top), std::min(clip.right, clip_.right),
                  std::min(clip.bottom, clip_.bottom)};
  if (!r.IsEmpty()) blitter_->BlitMask(mask, r);
}

void BlitRegionRects(Blitter* blitter, const Region& region) {
  ForEachRegionRect(region, [blitter](const IntRect& r) { blitter->BlitRect(r.left, r.top, r.width(), r.height()); });
}

// ---- Alpha-only destinations ------------------------------------------------------------------

namespace {

// The second term is at most 255 - a, so the sum stays within a byte. With a = 128 and d = 100 the
// result is 128 + 50 = 178.
uint8_t AlphaSrcOverPixel(uint8_t a, uint8_t d) { return static_cast<uint8_t>(a + Div255((255u - a) * d)); }
uint8_t AlphaSrcPixel(uint8_t a, uint8_t) { return a; }
void AlphaSrcSpan(uint8_t* d, uint8_t a, int32_t count) { std::memset(d, a, static_cast<size_t>(count)); }
// The weights c and 255 - c add up to 255. With a = 200, c = 128 and d = 100 this gives (25600 +
// 12700) / 255 = 150.
void AlphaSrcSpanWithCoverage(uint8_t* d, uint8_t a, int32_t count, uint8_t c) {
  // Source with coverage: lerp from the destination toward the source alpha.
  for (int32_t i = 0; i < count; ++i) d[i] = static_cast<uint8_t>(Div255(a * c + d[i] * (255u - c)));
}

constexpr AlphaProcTable kAlphaSrcOver = {AlphaSrcOverPixel, AlphaSrcOverSpan, AlphaSrcOverSpanWithCoverage};
constexpr AlphaProcTable kAlphaSrc = {AlphaSrcPixel, AlphaSrcSpan, AlphaSrcSpanWithCoverage};

uint8_t PaintAlphaByte(const Paint& paint) {
  // Rounds to nearest, so 0.5 becomes 128. The clamp stops values outside 0 to 1 from wrapping
  // when they are narrowed to a byte.
  return static_cast<uint8_t>(std::clamp(std::lround(paint.color[3] * 255.0f), 0L, 255L));
}

}  // namespace

void AlphaSrcOverSpan(uint8_t* d, uint8_t a, int32_t count) {
  for (int32_t i = 0; i < count; ++i) d[i] = static_cast<uint8_t>(a + Div255((255u - a) * d[i]));
}
void AlphaSrcOverSpanWithCoverage(uint8_t* d, uint8_t a, int32_t count, uint8_t c) {
  // Coverage is folded into the source alpha first, then ordinary source-over runs with the
  // reduced alpha: a = 200 at c = 128 blends as alpha 100.
  const uint32_t ac = Div255(uint32_t{a} * c);
  for (int32_t i = 0; i < count; ++i) d[i] = static_cast<uint8_t>(ac + Div255((255u - ac) * d[i]));
}

const AlphaProcTable* GetAlphaProcTable(int32_t blend_mode) {
  if (blend_mode == static_cast<int32_t>(BlendMode::kSourceOver)) return &kAlphaSrcOver;
  if (blend_mode == static_cast<int32_t>(BlendMode::kSource)) return &kAlphaSrc;
  return nullptr;
}

void AlphaOnlyBlitter::BlitH(int32_t x, int32_t y, int32_t width) { procs_.span(Row(x, y), alpha_, width); }

void AlphaOnlyBlitter::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  uint8_t* row = Row(x, y);
  for (int32_t i = 0; runs[i] > 0; i += runs[i]) {
    // Full coverage takes the procedure without weights, and zero coverage must leave the
    // destination as it is, so that run is just stepped over.
    const uint8_t c = aa[i];
    if (c == 0xFF) {
      procs_.span(row + i, alpha_, runs[i]);
    } else if (c != 0) {
      procs_.coverage_span(row + i, alpha_, runs[i], c);
    }
  }
}

void AlphaOnlyBlitter::BlitV(int32_t x, int32_t y, int32_t height, uint8_t c) {
  if (c == 0) return;
  for (int32_t i = 0; i < height; ++i) {
    uint8_t* p = Row(x, y + i);
    if (c == 0xFF) {
      *p = procs_.pixel(alpha_, *p);
    } else {
      procs_.coverage_span(p, alpha_, 1, c);
    }
  }
}

// Stores coverage instead of blending, so the paint's alpha plays no part. BlitAntiH below writes
// runs of zero coverage too: they overwrite the old pixels with 0 rather than keeping them.
void AlphaOnlyCoverageBlitter::BlitH(int32_t x, int32_t y, int32_t width) {
  std::memset(destination_.AddressOf(x, y), 0xFF, static_cast<size_t>(width));
}
void AlphaOnlyCoverageBlitter::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  auto* row = static_cast<uint8_t*>(destination_.AddressOf(x, y));
  for (int32_t i = 0; runs[i] > 0; i += runs[i]) std::memset(row + i, aa[i], static_cast<size_t>(runs[i]));
}
void AlphaOnlyCoverageBlitter::BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) {
  for (int32_t i = 0; i < height; ++i) *static_cast<uint8_t*>(destination_.AddressOf(x, y + i)) = alpha;
}

// Returns null for a destination that isn't 8-bit alpha, for a shader, colour filter or clip
// shader, and for modes with no procedure table. Coverage mode is settled before the blend mode is
// read, because that blitter doesn't blend.
Blitter* MakeAlphaOnlyBlitter(const PixelView& destination, const TransformMatrix&, const Paint& paint,
                              ScratchArena* arena, bool coverage_mode, RefPtr<PaintShader> clip_shader) {
  if (destination.color_type() != kAlpha8ColorType || paint.shader || paint.color_filter || clip_shader) return nullptr;
  if (coverage_mode) return arena->MakeDestroyed<AlphaOnlyCoverageBlitter>(destination, paint);
  int32_t mode = 0;
  if (!GetPaintBlendMode(paint, &mode)) return nullptr;
  const AlphaProcTable* procs = GetAlphaProcTable(mode);
  if (!procs) return nullptr;
  return arena->MakeDestroyed<AlphaOnlyBlitter>(destination, paint, *procs, PaintAlphaByte(paint));
}

// ---- Solid colour on native 32-bit pixels ---------------------------------------------------------

uint32_t PaintColorToArgb(const Paint& paint) {
  auto byte = [](float v) { return static_cast<uint32_t>(std::clamp(std::lround(v * 255.0f), 0L, 255L)); };
  // paint.color holds red, green, blue, alpha in that order, and the result is 0xAARRGGBB. Nothing
  // is premultiplied: red at half alpha gives 0x80FF0000.
  return byte(paint.color[3]) << 24 | byte(paint.color[0]) << 16 | byte(paint.color[1]) << 8 | byte(paint.color[2]);
}

namespace {

// Each channel of a packed pixel times scale (0..256), >> 8.
inline uint32_t ScalePacked(uint32_t c, uint32_t scale) {
  // Two channels are scaled per multiply, each with an empty byte above it to take the product.
  // Alpha and green are shifted down first, so their products land in the right place without a
  // shift afterwards. Scale 256 returns c unchanged; 128 turns 0x80 into 0x40.
  const uint32_t mask = 0x00FF00FF;
  const uint32_t rb = ((c & mask) * scale) >> 8;
  const uint32_t ag = ((c >> 8) & mask) * scale;
  return (rb & mask) | (ag & ~mask);
}

// Each channel times scale (0..255) / 255, rounded.
inline uint32_t MulDiv255Packed(uint32_t c, uint32_t scale) {
  // Div255 in two 16-bit lanes at once (the same results: no lane carries into the next).
  const auto lanes = [](uint32_t v) {
    // The largest lane is 255 x 255 = 65025, and adding 128 and then 254 gives 65407, still below
    // 65536. That bound is what lets two channels share one word.
    const uint32_t t = v + 0x00800080u;
    return ((t + ((t >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  };
  return lanes((c & 0x00FF00FFu) * scale) | lanes(((c >> 8) & 0x00FF00FFu) * scale) << 8;
}

// Premultiplied source-over, rounded per channel.
inline uint32_t SourceOverPacked(uint32_t src, uint32_t dst) { return src + MulDiv255Packed(dst, 255 - (src >> 24)); }

}  // namespace

SolidColorBlitter::SolidColorBlitter(const PixelView& destination, const Paint& paint)
    : PixelWriteBlitter(destination, paint, nullptr) {
  color_ = PaintColorToArgb(paint);
  alpha_ = color_ >> 24;
  // Multiplying by alpha + 1 and shifting by 8 leaves the channels unchanged at alpha 255. Alpha
  // 128 with red 255 gives 129 x 255 >> 8 = 128; a channel never ends up above alpha, which
  // SourceOverPacked depends on.
  const uint32_t s = alpha_ + 1;
  red_ = (s * ((color_ >> 16) & 0xFF)) >> 8;
  green_ = (s * ((color_ >> 8) & 0xFF)) >> 8;
  blue_ = (s * (color_ & 0xFF)) >> 8;
  packed_ = alpha_ << 24 | red_ << 16 | green_ << 8 | blue_;
}

void SolidColorBlitter::BlendRun(uint32_t* row, int32_t count, uint32_t coverage) {
  if (alpha_ == 0 || coverage == 0) return;
  const uint32_t c = coverage == 0xFF ? packed_ : MulDiv255Packed(packed_, coverage);
  // The weighted alpha is 255 just when paint and coverage are both full. The destination then has
  // no influence, so a fill replaces the blend.
  if ((c >> 24) == 0xFF) {
    GetFillRoutines().fill32(row, c, count);
    return;
  }
  for (int32_t i = 0; i < count; ++i) row[i] = SourceOverPacked(c, row[i]);
}

void SolidColorBlitter::BlitH(int32_t x, int32_t y, int32_t width) { BlendRun(Row(x, y), width, 0xFF); }

void SolidColorBlitter::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  uint32_t* row = Row(x, y);
  for (int32_t i = 0; runs[i] > 0; i += runs[i]) BlendRun(row + i, runs[i], aa[i]);
}

void SolidColorBlitter::BlitV(int32_t x, int32_t y, int32_t height, uint8_t a) {
  if (a == 0 || alpha_ == 0) return;
  // This path scales by (a + 1) / 256 and truncates, whereas BlendRun divides by 255 and rounds,
  // so the two can differ slightly for the same coverage.
  const uint32_t c = a == 0xFF ? packed_ : ScalePacked(packed_, uint32_t{a} + 1);
  // With c opaque, k is 1 and ScalePacked reduces the destination to 0, so the colour replaces it.
  // With c's alpha at 127, k is 129 and a destination channel of 200 contributes 100.
  const uint32_t k = 256 - (c >> 24);
  for (int32_t i = 0; i < height; ++i) {
    uint32_t* p = Row(x, y + i);
    *p = c + ScalePacked(*p, k);
  }
}

void SolidColorBlitter::BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  for (int32_t i = 0; i < height; ++i) BlendRun(Row(x, y + i), width, 0xFF);
}

void SolidColorBlitter::BlitMask(const CoverageMask& mask, const IntRect& clip) {
  // Other formats go to the base version, which returns to this class through BlitH for one-bit
  // masks.
  if (mask.format != kMaskA8 && mask.format != kMaskGlyphA8) {
    Blitter::BlitMask(mask, clip);
    return;
  }
  const IntRect r{std::max(mask.bounds.left, clip.left), std::max(mask.bounds.top, clip.top),
                  std::min(mask.bounds.right, clip.right), std::min(mask.bounds.bottom, clip.bottom)};
  if (r.IsEmpty() || !mask.image) return;
  if (alpha_ == 0) return;
  // BlendRun of one pixel, inlined: glyph masks come here pixel by pixel.
  const uint32_t packed = packed_;
  const bool opaque = (packed >> 24) == 0xFF;
  const int32_t width = r.width();
#if defined(__SSE2__)
  // Four pixels at a time with the same rounding: c = colour x a / 255, then c + dst x (255 - c.a) /
  // 255, which also gives dst for a = 0 and the colour for a full, opaque pixel.
  const __m128i zero = _mm_setzero_si128();
  // The colour is widened to 16 bits per channel and repeated for two pixels, so that a product of
  // two bytes fits its lane as an unsigned value.
  const __m128i colour = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int32_t>(packed)), zero);
  const __m128i half = _mm_set1_epi16(128), k255 = _mm_set1_epi16(255);
  const auto div255 = [&](__m128i x) {
    const __m128i t = _mm_add_epi16(x, half);
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
  };
  // Two pixels (16-bit channels) with their coverages broadcast over their channels.
  const auto blend2 = [&](__m128i d, __m128i a) {
    const __m128i c = div255(_mm_mullo_epi16(colour, a));
    // Lane 3 of each pixel is its alpha. The two shuffles copy it over that pixel's four lanes, so
    // the whole destination pixel is scaled by one factor.
    const __m128i ca = _mm_shufflehi_epi16(_mm_shufflelo_epi16(c, 0xFF), 0xFF);
    return _mm_add_epi16(c, div255(_mm_mullo_epi16(d, _mm_sub_epi16(k255, ca))));
  };
#endif
  // Both pointers advance by strides counted in bytes, which is why the destination row is held as
  // uint8_t* and cast again for each row.
  const uint8_t* m = mask.AddressOf8(r.left, r.top);
  auto* row_bytes = reinterpret_cast<uint8_t*>(Row(r.left, r.top));
  for (int32_t y = r.top; y < r.bottom; ++y, m += mask.row_bytes, row_bytes += destination_.row_bytes) {
    auto* row = reinterpret_cast<uint32_t*>(row_bytes);
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= width; i += 4) {
      uint32_t coverage;
      // memcpy reads four coverage bytes with no alignment demand on m + i. Comparing with 0 and
      // with all ones works in either byte order.
      std::memcpy(&coverage, m + i, 4);
      if (coverage == 0) continue;
      if (coverage == 0xFFFFFFFFu && opaque) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_set1_epi32(static_cast<int32_t>(packed)));
        continue;
      }
      const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
      // Each coverage byte over its pixel's four 16-bit channels.
      __m128i a = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(coverage)), zero);
      // Coverages a0 a1 a2 a3 become a0 a0 a1 a1 a2 a2 a3 a3 here. The 32-bit unpacks that follow
      // then give a0 four times and a1 four times in a01, and likewise a2 and a3 in a23.
      a = _mm_unpacklo_epi16(a, a);
      const __m128i a01 = _mm_unpacklo_epi32(a, a), a23 = _mm_unpackhi_epi32(a, a);
      const __m128i lo = blend2(_mm_unpacklo_epi8(pixels, zero), a01);
      const __m128i hi = blend2(_mm_unpackhi_epi8(pixels, zero), a23);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_packus_epi16(lo, hi));
    }
#endif
    // Finishes the last width % 4 pixels, or does the whole row in builds without SSE2. The
    // arithmetic rounds as the vector loop does, so results don't depend on which loop handled a
    // pixel.
    for (; i < width; ++i) {
      const uint32_t a = m[i];
      if (a == 0) continue;
      const uint32_t c = a == 0xFF ? packed : MulDiv255Packed(packed, a);
      row[i] = a == 0xFF && opaque ? packed : SourceOverPacked(c, row[i]);
    }
  }
}

void SolidColorBlitter::BlitAntiH2(int32_t x, int32_t y, uint8_t a0, uint8_t a1) {
  uint32_t* row = Row(x, y);
  const uint8_t coverage[2] = {a0, a1};
  for (int i = 0; i < 2; ++i) {
    const uint32_t s = coverage[i] + (coverage[i] >> 7);
    row[i] = ScalePacked(packed_, s) + ScalePacked(row[i], 256 - s);
  }
}

void OpaqueBlackBlitter::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  uint32_t* row = Row(x, y);
  for (int32_t i = 0; runs[i] > 0; i += runs[i]) {
    const uint32_t a = aa[i];
    if (a == 0xFF) {
      GetFillRoutines().fill32(row + i, 0xFF000000u, runs[i]);
    } else if (a != 0) {
      // Black adds nothing to the colour channels, so just alpha needs a source term. At a = 128
      // an opaque destination keeps alpha 128 + 127 = 255 while its colours are halved.
      for (int32_t k = 0; k < runs[i]; ++k) row[i + k] = (a << 24) + ScalePacked(row[i + k], 256 - a);
    }
  }
}

// ---- Row procedures ---------------------------------------------------------------------------

namespace {

void CopyRow32(uint32_t* d, const uint32_t* s, int32_t n, uint8_t) {
  std::memcpy(d, s, sizeof(uint32_t) * static_cast<size_t>(n));
}
void SrcOverRow32(uint32_t* d, const uint32_t* s, int32_t n, uint8_t) {
  for (int32_t i = 0; i < n; ++i) d[i] = SourceOverPacked(s[i], d[i]);
}
void SrcOverRow32WithAlpha(uint32_t* d, const uint32_t* s, int32_t n, uint8_t a) {
  for (int32_t i = 0; i < n; ++i) d[i] = SourceOverPacked(MulDiv255Packed(s[i], a), d[i]);
}

// Indexed by flags: bit 0 asks for an extra alpha over the whole row, bit 1 says the source has
// alpha of its own. The entries without bit 0 ignore their last argument.
constexpr RowProc32 kRowProcs32[4] = {CopyRow32, LerpRow32, SrcOverRow32, SrcOverRow32WithAlpha};

struct SpanProcs {
  RowProc32 source_over = SrcOverRow32;
  SamplerSampleProc bilinear = BilinearSamplePortable;
};
SpanProcs g_span_procs;
std::once_flag g_span_procs_once;

}  // namespace

void LerpRow32(uint32_t* d, const uint32_t* s, int32_t n, uint8_t a) {
  const uint32_t scale = uint32_t{a} + 1;
  int32_t i = 0;
  // Four pixels at a time in 16-bit lanes: d + ((s - d) * scale >> 8).
  for (; i + 4 <= n; i += 4) {
    for (int k = 0; k < 4; ++k) {
      uint32_t out = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const int32_t sc = (s[i + k] >> shift) & 0xFF, dc = (d[i + k] >> shift) & 0xFF;
        // With s = 200, d = 100 and a = 127, scale is 128 and v is 100 + (100 x 128 >> 8) = 150.
        // The difference may be negative, so this relies on an arithmetic right shift.
        const int32_t v = dc + (((sc - dc) * static_cast<int32_t>(scale)) >> 8);
        out |= static_cast<uint32_t>(v & 0xFF) << shift;
      }
      d[i + k] = out;
    }
  }
  // Handles the last n % 4 pixels with the same formula rearranged: 255 - a equals 256 - scale, so
  // both loops agree. The example above gives (25600 + 12800) >> 8 = 150 here as well.
  for (; i < n; ++i) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const uint32_t sc = (s[i] >> shift) & 0xFF, dc = (d[i] >> shift) & 0xFF;
      out |= (((sc * scale + dc * (255 - a)) >> 8) & 0xFF) << shift;
    }
    d[i] = out;
  }
}

void SelectSpanProcsForCpu() {
  // g_span_procs is written inside call_once, and threads arriving meanwhile wait for it to
  // finish. Code that reads the table must call this function first, as the two accessors below
  // do.
  std::call_once(g_span_procs_once, [] {
    // The bitmap sampling procedure has an SSSE3 form; the row procedures are what the compiler
    // vectorises, so the feature bits leave them in place.
    g_span_procs.bilinear = BilinearSampleProcFor(GetProcessorFeatures());
  });
}

SamplerSampleProc BilinearSampleProc() {
  SelectSpanProcsForCpu();
  return g_span_procs.bilinear;
}

RowProc32 PickRowProc32(uint32_t flags) {
  // Plain source-over is taken from the CPU-selected table, the other three from the constant one.
  // Bits above the low two are ignored.
  if ((flags & 3) == 2) {
    SelectSpanProcsForCpu();
    return g_span_procs.source_over;
  }
  return kRowProcs32[flags & 3];
}

// ---- Shader blitter ---------------------------------------------------------------------------

ShaderBlitter::ShaderBlitter(const PixelView& destination, const Paint& paint, ShaderSpanContext* context)
    : PixelWriteBlitter(destination, paint, context) {
  // Holds one shaded row, at least one pixel long and owned by this object. A span wider than the
  // destination would overrun it, so spans must be clipped before they get here.
  buffer_ = new uint32_t[static_cast<size_t>(std::max(destination.width(), 1))];
  const bool opaque = (context->flags & kShaderSpanOpaque) != 0;
  // An opaque shader gets copy and lerp, one with alpha gets source-over with and without extra
  // alpha. Adding 1 sets the coverage bit in the table index.
  const uint32_t flags = opaque ? 0 : 2;
  proc_ = PickRowProc32(flags);
  coverage_proc_ = PickRowProc32(flags + 1);
  shade_direct_ = opaque;
}

ShaderBlitter::~ShaderBlitter() { delete[] buffer_; }

void ShaderBlitter::BlitH(int32_t x, int32_t y, int32_t width) {
  auto* row = static_cast<uint32_t*>(destination_.AddressOf(x, y));
  // Opaque colours replace the destination, so the shader can write straight into it. Otherwise
  // the old pixels are needed for the blend and shading goes through the buffer.
  if (shade_direct_) {
    context_->ShadeSpan(x, y, row, width);
  } else {
    context_->ShadeSpan(x, y, buffer_, width);
    proc_(row, buffer_, width, 0xFF);
  }
}

void ShaderBlitter::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  auto* row = static_cast<uint32_t*>(destination_.AddressOf(x, y));
  for (int32_t i = 0; runs[i] > 0; i += runs[i]) {
    const uint8_t c = aa[i];
    if (c == 0) continue;
    // Shading follows the zero test, so uncovered runs cost none. The buffer is filled from index
    // 0 for each run, while the destination and the shader position are offset by i.
    context_->ShadeSpan(x + i, y, buffer_, runs[i]);
    if (c == 0xFF) {
      proc_(row + i, buffer_, runs[i], 0xFF);
    } else {
      coverage_proc_(row + i, buffer_, runs[i], c);
    }
  }
}

void ShaderBlitter::BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  for (int32_t i = 0; i < height; ++i) BlitH(x, y + i, width);
}

// ---- Sprite blitters --------------------------------------------------------------------------

namespace {

std::atomic<bool> g_force_pipeline_sprites{false};

bool SourceIsOpaque(const PixelView& source) {
  // The unknown colour type is ruled out before its info is looked up. A format without alpha
  // counts as opaque whatever the alpha type says.
  return source.alpha_type() == kOpaqueAlphaType || (source.color_type() != kUnknownColorType && GetColorTypeInfo(source.color_type()).alpha_rule == AlphaRule::kNoAlpha);
}

// Same colour type: rows are copied.
class CopySpriteBlitter final : public ImageCopyBlitter {
 public:
  using ImageCopyBlitter::ImageCopyBlitter;
  void BlitH(int32_t x, int32_t y, int32_t width) override { BlitRect(x, y, width, 1); }
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override {
    const size_t bytes = static_cast<size_t>(width) * BytesPerPixelForColorType(source_.color_type());
    for (int32_t i = 0; i < height; ++i) {
      // left_ and top_ are where the source's origin sits in the destination: with left_ = 30,
      // column 35 reads source column 5. memcpy requires that the two rows don't overlap.
      std::memcpy(destination_.AddressOf(x, y + i), source_.AddressOf(x - left_, y + i - top_), bytes);
    }
  }
};

class Sprite32Blitter final : public ImageCopyBlitter {
 public:
  Sprite32Blitter(const PixelView& source, RowProc32 proc, uint8_t alpha)
      : ImageCopyBlitter(source), proc_(proc), alpha_(alpha) {}
  void BlitH(int32_t x, int32_t y, int32_t width) override { BlitRect(x, y, width, 1); }
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override {
    for (int32_t i = 0; i < height; ++i) {
      proc_(static_cast<uint32_t*>(destination_.AddressOf(x, y + i)),
            static_cast<const uint32_t*>(source_.AddressOf(x - left_, y + i - top_)), width, alpha_);
    }
  }
  uint8_t alpha() const { return alpha_; }

 private:
  RowProc32 proc_;
  uint8_t alpha_;
};

}  // namespace

bool ImageCopyBlitter::Setup(const PixelView& destination, int32_t left, int32_t top, const Paint& paint) {
  destination_ = destination;
  left_ = left;
  top_ = top;
  // Just the address is kept, so the paint must outlive the blitter's use.
  paint_ = &paint;
  return true;
}

void ImageCopyBlitter::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  // Sprites are drawn as whole rects; partial coverage draws nothing but the covered runs.
  for (int32_t i = 0; runs[i] > 0; i += runs[i]) {
    if (aa[i] == 0xFF) BlitH(x + i, y, runs[i]);
  }
}

bool CanCopySpritePixels(const PixelView& destination, const PixelView& source, const Paint& paint) {
  if (destination.color_type() != source.color_type()) return false;
  if (paint.mask_filter || paint.color_filter || paint.image_filter) return false;
  // Paint alpha below 255 would have to scale the pixels, which a plain copy can't do.
  if (PaintColorToArgb(paint) >> 24 != 0xFF) return false;
  int32_t mode = 0;
  if (!GetPaintBlendMode(paint, &mode)) return false;
  // Source-over with an opaque source leaves nothing of the destination, so it equals a copy.
  return mode == static_cast<int32_t>(BlendMode::kSource) ||
         (mode == static_cast<int32_t>(BlendMode::kSourceOver) && SourceIsOpaque(source));
}

// Checks the source and the paint but not the destination's colour type, so the caller must have
// made sure that it is native 32-bit.
ImageCopyBlitter* ChooseImageCopyBlitter32(const PixelView& source, const Paint& paint, ScratchArena* arena) {
  int32_t mode = 0;
  if (paint.color_filter || paint.mask_filter || source.color_type() != kNative32ColorType ||
      !GetPaintBlendMode(paint, &mode) || mode != static_cast<int32_t>(BlendMode::kSourceOver)) {
    return nullptr;
  }
  const uint8_t alpha = static_cast<uint8_t>(std::floor(std::clamp(paint.color[3], 0.0f, 1.0f) * 255.0f + 0.5f));
  // An opaque source at full alpha ends with flags 0, a row copy; alpha 128 over a source with
  // alpha gives 3, source-over with extra alpha.
  uint32_t flags = 0;
  if (alpha != 0xFF) flags |= 1;
  if (!SourceIsOpaque(source)) flags |= 2;
  return arena->MakeDestroyed<Sprite32Blitter>(source, PickRowProc32(flags), alpha);
}

// Blitters of another class, and a null pointer, report 0xFF, that is, no extra alpha.
uint8_t SpriteBlitterGlobalAlpha(const Blitter* blitter) {
  const auto* sprite = dynamic_cast<const Sprite32Blitter*>(blitter);
  return sprite ? sprite->alpha() : 0xFF;
}

// Relaxed order is enough because the flag stands alone and no other data is published through it.
// Blitters already chosen are not affected.
void SetForcePipelineSprites(bool force) { g_force_pipeline_sprites.store(force, std::memory_order_relaxed); }

Blitter* ChooseImageCopyBlitter(const PixelView& destination, const Paint& paint, const PixelView& source,
                                int32_t left, int32_t top, ScratchArena* arena, RefPtr<PaintShader> clip_shader) {
  if (source.alpha_type() == kUnpremulAlphaType) return nullptr;
  ImageCopyBlitter* blitter = nullptr;
  if (!g_force_pipeline_sprites.load(std::memory_order_relaxed) && !clip_shader) {
    // The direct blitters work on raw pixel values, so they are allowed just when no conversion of
    // colour space or alpha type is needed between source and destination.
    const ColorTransformSteps steps(source.info.color_space(), source.alpha_type(),
                                    destination.info.color_space(), destination.alpha_type());
    if (!steps.HasAnyStep()) {
      if (CanCopySpritePixels(destination, source, paint)) {
        blitter = arena->MakeDestroyed<CopySpriteBlitter>(source);
      } else if (destination.color_type() == kNative32ColorType) {
        blitter = ChooseImageCopyBlitter32(source, paint, arena);
      }
    }
  }
  if (!blitter) {
    if (paint.mask_filter) return nullptr;
    // Fallback for whatever the direct paths declined. clip_shader is moved here and not earlier,
    // since the test above still needs it.
    blitter = MakePipelineSpriteBlitter(source, arena, std::move(clip_shader));
    if (!blitter) return nullptr;
  }
  // Setup stores the destination and the sprite's position, so it has to succeed before the
  // blitter may draw.
  if (!blitter->Setup(destination, left, top, paint)) return nullptr;
  return blitter;
}

// ---- Blend modes ------------------------------------------------------------------------------

bool BlendModeTakesCoverageAsAlpha(int32_t mode, bool per_channel) {
  // True where scaling the source by coverage equals blending fully and then lerping by coverage.
  // For source-over both give c*s + (1 - c*sa)*d. With per-channel coverage each channel would
  // need its own source alpha, so the second group is refused then.
  switch (mode) {
    case 2:
    case 4:
    case 12:
      return true;
    case 3:
    case 8:
    case 9:
    case 11:
      return !per_channel;
    default:
      return false;
  }
}

namespace {

class BlendModeBlender final : public PaintBlender {
 public:
  explicit BlendModeBlender(int32_t mode) : mode_(mode) {}
  Factory GetFactory() const override { return ReadBlendModeBlender; }
  const char* GetTypeName() const override { return "BlendModeBlender"; }
  void Flatten(EffectWriter& writer) const override { writer.WriteU32(static_cast<uint32_t>(mode_)); }
  bool AsBlendMode(int32_t* mode) const override {
    if (mode) *mode = mode_;
    return true;
  }
  bool AppendStages(PipelineBuilder* builder) const override { return AppendBlendModeStages(builder, mode_); }

  static Flattenable* ReadBlendModeBlender(EffectReader& reader) {
    const uint32_t mode = reader.ReadU32();
    // The mode is compared while still unsigned, so a value that would turn negative as int32_t is
    // rejected along with those past the last mode.
    if (!reader.IsValid() || mode > static_cast<uint32_t>(kLastBlendMode)) return nullptr;
    return GetBlendModeBlender(static_cast<int32_t>(mode)).release();
  }

 private:
  int32_t mode_;
};

}  // namespace

RefPtr<PaintBlender> GetBlendModeBlender(int32_t mode) {
  // This range check must come first, since mode indexes both static arrays below.
  if (mode < 0 || mode > kLastBlendMode) return nullptr;
  // One object per mode, made on first request and never released.
  static BlendModeBlender* blenders[kLastBlendMode + 1];
  // One flag per mode means that threads racing for the same mode get the same object, while first
  // requests for different modes don't wait for each other.
  static std::once_flag once[kLastBlendMode + 1];
  std::call_once(once[mode], [mode] { blenders[mode] = new BlendModeBlender(mode); });
  return RetainRef<PaintBlender>(blenders[mode]);
}

bool GetPaintBlendMode(const Paint& paint, int32_t* mode) {
  // No blender means source-over. A blender that can't be expressed as a mode makes AsBlendMode
  // return false, and callers must then not rely on *mode.
  if (!paint.blender) {
    *mode = static_cast<int32_t>(BlendMode::kSourceOver);
    return true;
  }
  return paint.blender->AsBlendMode(mode);
}

int32_t ClassifyPaintBlendMode(const Paint& paint, bool flag) {
  int32_t mode = 0;
  if (!GetPaintBlendMode(paint, &mode)) return 0;
  // A shader or colour filter can yield pixels with a different alpha, so full paint alpha proves
  // an opaque result just when neither is present.
  const bool opaque_solid = PaintAlphaByte(paint) == 0xFF && !paint.color_filter && !paint.shader;
  switch (mode) {
    // An opaque plain colour replaces the destination under source exactly as under source-over,
    // so both get the same answer.
    case 1:  // source
      return opaque_solid ? 1 : 0;
    case 2:  // destination: nothing is drawn
      return flag ? 2 : 0;
    case 3:  // source-over
      return 1;
    case 4:  // destination-over
      return 2;
    case 5:  // source-in
      return opaque_solid ? 2 : 0;
    case 6:  // destination-in
      return flag && opaque_solid ? 1 : 0;
    default:
      return 0;
  }
}

}  // namespace graphics
