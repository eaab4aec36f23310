#include "graphics/effects/blur_mask_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/core/path_builder.h"
#include "graphics/core/resource_cache.h"
#include "graphics/text/flattenable_registry.h"

namespace graphics {
namespace {

// Divides by 255 with rounding and no division, for products of two 8-bit values: 128 * 128 =
// 16384 gives 64, and 255 * 255 gives exactly 255.
uint32_t Div255Round(uint32_t x) { return (x + ((x + 128) >> 8) + 128) >> 8; }

// The source's 8-bit coverage at device (x, y).
uint8_t SourceCoverage(const CoverageMask& s, int32_t x, int32_t y) {
  // The row difference is widened before the multiply, so a tall mask with long rows can't
  // overflow 32 bits.
  const int64_t row = int64_t{y - s.bounds.top} * s.row_bytes;
  const int32_t column = x - s.bounds.left;
  switch (s.format) {
    // The leftmost pixel is the high bit of its byte: column 10 reads byte 1 with mask 0x20.
    case kMaskOneBit: return (s.image[row + (column >> 3)] & (0x80 >> (column & 7))) ? 255 : 0;
    case kMaskArgb32: {
      uint32_t pixel;
      std::memcpy(&pixel, s.image + row + int64_t{column} * 4, 4);
      return static_cast<uint8_t>(pixel >> 24);
    }
    case kMaskLcd16: {
      uint16_t pixel;
      std::memcpy(&pixel, s.image + row + int64_t{column} * 2, 2);
      // The green channel (six bits) stands for the pixel's coverage.
      const uint32_t g = (pixel >> 5) & 0x3F;
      // Repeating the top two bits at the bottom stretches six bits over the full range: 63
      // becomes 255, where a plain shift would stop at 252.
      return static_cast<uint8_t>((g << 2) | (g >> 4));
    }
    default: return s.image[row + column];
  }
}

// Clamping comes before the cast because converting an out-of-range double to int32_t is
// undefined.
int32_t SaturatedFloor(double v) { return static_cast<int32_t>(std::clamp(std::floor(v), -2147483648.0, 2147483647.0)); }
int32_t SaturatedCeil(double v) { return static_cast<int32_t>(std::clamp(std::ceil(v), -2147483648.0, 2147483647.0)); }

// Asks the blur for its margins alone: the probe gets bounds and row bytes but no pixels.
BlurMargins MarginsFor(float sigma, const IntRect& bounds) {
  CoverageMask probe;
  probe.bounds = bounds;
  probe.row_bytes = static_cast<uint32_t>(std::max(0, bounds.width()));
  CoverageMask grown;
  const BlurSigmas sigmas = ClampBlurSigmas({sigma, sigma});
  if (AreBlurSigmasNegligible(sigmas)) return {};
  return BlurCoverageMask(sigmas, probe, &grown);
}

// The rects (one, or the outer and the inner) filled into a fresh 8-bit mask.
bool RenderRects(const Rect* rects, int32_t count, CoverageMask* mask) {
  VectorPath path = MakeRectPath(rects[0], 0, 0);
  if (count == 2) {
    // This contour runs down the left side first, counter-clockwise with y pointing down. Under a
    // winding fill it cuts a hole only while the outer rect runs the other way.
    path.MoveTo({rects[1].left, rects[1].top});
    path.LineTo({rects[1].left, rects[1].bottom});
    path.LineTo({rects[1].right, rects[1].bottom});
    path.LineTo({rects[1].right, rects[1].top});
    path.Close();
  }
  // Halving the limits keeps the width and height at INT32_MAX; the full limits would overflow
  // when subtracted.
  const IntRect huge = {INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};
  return DrawPathToMask(path, huge, nullptr, nullptr, mask, kMaskComputeBoundsAndRender, kFillStyle);
}

}  // namespace

RefPtr<GaussianMaskFilter> MakeGaussianMaskFilter(int32_t style, float sigma, bool respect_transform) {
  // Written as !(sigma > 0) so that NaN is refused too.
  if (!(sigma > 0) || !std::isfinite(sigma) || style < kBlurNormal || style > kBlurInner) return nullptr;
  return RefPtr<GaussianMaskFilter>(new GaussianMaskFilter(sigma, style, respect_transform));
}

Flattenable* GaussianMaskFilter::Read(EffectReader& reader) {
  const float sigma = reader.ReadF32();
  const uint32_t style = reader.ReadU32();
  const uint32_t flags = reader.ReadU32();
  // Filters come from other processes: a bad sigma or style is refused, never built.
  if (!reader.Validate(style <= 3 && flags <= 3)) return nullptr;
  if (!reader.Validate(sigma > 0 && std::isfinite(sigma))) return nullptr;
  return MakeGaussianMaskFilter(static_cast<int32_t>(style), sigma, (flags & 1) == 0).release();
}

void GaussianMaskFilter::Flatten(EffectWriter& writer) const {
  writer.WriteF32(sigma_);
  writer.WriteU32(static_cast<uint32_t>(style_));
  // The flag is stored inverted: 0 means the transform is respected, which Read undoes by testing
  // bit 0 for zero.
  writer.WriteU32(respect_transform_ ? 0 : 1);
}

bool GaussianMaskFilterAsBlur(const GaussianMaskFilter& filter, BlurDescription* out) {
  if (filter.respect_transform() && out) *out = {filter.sigma(), filter.style()};
  return filter.respect_transform();
}

float GaussianMaskFilter::DeviceSigma(const TransformMatrix& matrix) const {
  double sigma = sigma_;
  if (respect_transform_) {
    // The geometric mean of how far the matrix stretches a unit vector along each axis.
    const double ax = std::hypot(matrix[kScaleX], matrix[kSkewY]);
    const double ay = std::hypot(matrix[kSkewX], matrix[kScaleY]);
    // A scale of 2 by 8 turns sigma 3 into 3 * sqrt(16) = 12, while a pure rotation leaves it
    // unchanged.
    sigma *= std::sqrt(ax * ay);
  }
  return static_cast<float>(std::min(sigma, kMaxBlurSigma));
}

bool GaussianMaskFilter::FilterMask(CoverageMask* destination, const CoverageMask& source,
                                    const TransformMatrix& matrix, int32_t margin[2]) const {
  BlurMargins m;
  const bool ok = BlurMaskWithStyle(destination, source, DeviceSigma(matrix), style_, &m);
  // The margins are copied out even when the blur failed, so they mean something only with a true
  // result.
  if (margin) margin[0] = m.x, margin[1] = m.y;
  return ok;
}

void GaussianMaskFilter::ComputeFastBounds(const Rect& source, Rect* out) const {
  const float d = sigma_ * kBlurBoundsSigmas;
  *out = {source.left - d, source.top - d, source.right + d, source.bottom + d};
}

bool BlurMaskWithStyle(CoverageMask* d, const CoverageMask& s, float sigma, int32_t style, BlurMargins* margin) {
  if (s.format == kMaskThreePlanes || s.format > kMaskLcd16) return false;
  const BlurSigmas sigmas = ClampBlurSigmas({sigma, sigma});
  if (AreBlurSigmasNegligible(sigmas)) {
    // Without a visible blur nothing spills outside the shape, so the outer style succeeds with an
    // empty mask and the other styles report false.
    if (style != kBlurOuter) return false;
    *d = CoverageMask{};
    d->format = kMaskA8;
    if (margin) *margin = {};
    return true;
  }
  const BlurMargins m = BlurCoverageMask(sigmas, s, d);
  if (s.image && !d->image) return false;
  if (margin) *margin = m;
  // A source without pixels is a query for bounds and margins, so it ends before the style step,
  // which reads both images.
  if (!s.image) return true;
  const IntRect& sb = s.bounds;
  // Addresses one byte per pixel in the blurred mask; the coordinates must lie inside its bounds,
  // which the loops ensure by staying within the source's bounds.
  const auto blurred = [d](int32_t x, int32_t y) {
    return d->image + int64_t{y - d->bounds.top} * d->row_bytes + (x - d->bounds.left);
  };
  switch (style) {
    // Union of the two coverages: 128 with 128 gives 256 - 64 = 192, and full source coverage
    // stays 255 whatever the blur holds.
    case kBlurSolid:
      for (int32_t y = sb.top; y < sb.bottom; ++y)
        for (int32_t x = sb.left; x < sb.right; ++x) {
          const uint32_t c = SourceCoverage(s, x, y);
          uint8_t* b = blurred(x, y);
          *b = static_cast<uint8_t>(c + *b - Div255Round(c * *b));
        }
      break;
    case kBlurOuter:
      for (int32_t y = sb.top; y < sb.bottom; ++y)
        for (int32_t x = sb.left; x < sb.right; ++x) {
          const uint32_t c = SourceCoverage(s, x, y);
          uint8_t* b = blurred(x, y);
          // Full coverage leaves (b * 1) >> 8 = 0, so the shape's interior is cleared, and 128
          // over a blur of 200 leaves 100. Pixels beyond the source's bounds keep their blur.
          if (c) *b = static_cast<uint8_t>((*b * (256 - c)) >> 8);
        }
      break;
    // The result covers just the source's bounds, so it needs its own tightly packed buffer.
    // Scaling by c + 1 keeps the blur exactly at coverage 255 and gives 0 at coverage 0.
    case kBlurInner: {
      CoverageMask inner;
      inner.bounds = sb;
      inner.format = kMaskA8;
      inner.row_bytes = static_cast<uint32_t>(sb.width());
      const uint64_t size = ComputeMaskImageSize(inner);
      if (size == 0) {
        FreeMaskImage(d->image);
        d->image = nullptr;
        return false;
      }
      inner.image = AllocMaskImage(size, false);
      for (int32_t y = sb.top; y < sb.bottom; ++y)
        for (int32_t x = sb.left; x < sb.right; ++x) {
          const uint32_t c = SourceCoverage(s, x, y);
          inner.image[int64_t{y - sb.top} * inner.row_bytes + (x - sb.left)] =
              static_cast<uint8_t>((*blurred(x, y) * (c + 1)) >> 8);
        }
      // The blurred pixels may go only after the loop has read them; the destination then takes
      // over the new buffer.
      FreeMaskImage(d->image);
      *d = inner;
      break;
    }
    default: break;
  }
  return true;
}

// Blurs a shrunken copy of the rects whose middle can be stretched back to full size. Unsupported
// is returned before anything is rendered, and Nothing when rendering, blurring or allocation
// fails.
int32_t GaussianMaskFilter::FilterRectsToNinePatch(const Rect* rects, int32_t count, const TransformMatrix& matrix,
                                                   const IntRect& clip_bounds, NinePatchMask* out) const {
  if ((count != 1 && count != 2) || style_ == kBlurOuter || style_ == kBlurInner) return kNinePatchUnsupported;
  const Rect& o = rects[0];
  // A NaN coordinate fails this comparison and is refused as well.
  const auto within = [](float v) { return std::fabs(v) <= kNinePatchRectLimit; };
  if (!within(o.left) || !within(o.top) || !within(o.right) || !within(o.bottom) ||
      !within(o.right - o.left) || !within(o.bottom - o.top))
    return kNinePatchUnsupported;
  const float sigma = DeviceSigma(matrix);
  const IntRect outer = {SaturatedFloor(o.left), SaturatedFloor(o.top), SaturatedCeil(o.right), SaturatedCeil(o.bottom)};
  const BlurMargins m = MarginsFor(sigma, outer);
  if (m.x == 0 && m.y == 0 && AreBlurSigmasNegligible(ClampBlurSigmas({sigma, sigma}))) return kNinePatchUnsupported;
  // The stretchable middle.
  Rect measured = o;
  IntRect inner_in{};
  if (count == 2) {
    const Rect& i = rects[1];
    // The hole rounds inward, opposite to the outer rect, so the measured middle counts only whole
    // pixels inside it.
    inner_in = {SaturatedCeil(i.left), SaturatedCeil(i.top), SaturatedFloor(i.right), SaturatedFloor(i.bottom)};
    measured = {static_cast<float>(inner_in.left), static_cast<float>(inner_in.top),
                static_cast<float>(inner_in.right), static_cast<float>(inner_in.bottom)};
  }
  // Two margins and three pixels must remain. A width of 100 with margin 6 has an excess of 85 and
  // shrinks to 15; a width of 14 gives -1 and is refused.
  const float excess_x = (measured.right - measured.left) - 2 * m.x - 3;
  const float excess_y = (measured.bottom - measured.top) - 2 * m.y - 3;
  if (excess_x < 0 || excess_y < 0) return kNinePatchUnsupported;
  // Whole-pixel shrinking keeps the fractional position of the right and bottom edges, and with it
  // their partial coverage.
  const float shrink_x = std::floor(excess_x), shrink_y = std::floor(excess_y);
  Rect small[2];
  small[0] = {o.left, o.top, o.right - shrink_x, o.bottom - shrink_y};
  if (count == 2) small[1] = {rects[1].left, rects[1].top, rects[1].right - shrink_x, rects[1].bottom - shrink_y};
  if (small[0].right - small[0].left < 2 || small[0].bottom - small[0].top < 2) return kNinePatchUnsupported;

  CoverageMask mask;
  // The shrunken rects are the key, so widths 100 and 140 from the same corner share one entry at
  // the same sigma and style.
  SharedCacheBlock* block = FindCachedBlurMask(sigma, style_, small, count, &mask, nullptr);
  if (!block) {
    CoverageMask source;
    if (!RenderRects(small, count, &source)) return kNinePatchNothing;
    CoverageMask blurred;
    BlurMargins unused;
    const bool ok = BlurMaskWithStyle(&blurred, source, sigma, style_, &unused);
    // Freed before the result is tested, so success and failure both release the rendered source.
    FreeMaskImage(source.image);
    if (!ok || !blurred.image) return kNinePatchNothing;
    const uint64_t size = ComputeMaskImageSize(blurred);
    block = NewGraphicsCachedData(static_cast<size_t>(size));
    if (!block || !block->data()) {
      FreeMaskImage(blurred.image);
      if (block) ReleaseSharedCacheBlock(block, false);
      return kNinePatchNothing;
    }
    std::memcpy(block->data(), blurred.image, static_cast<size_t>(size));
    FreeMaskImage(blurred.image);
    // This copies a pointer to pixels just freed; the image must be redirected into the block
    // before the mask is used or cached. Bounds move to the origin because the position travels
    // separately in out->outer.
    mask = blurred;
    mask.bounds = {0, 0, blurred.bounds.width(), blurred.bounds.height()};
    mask.image = static_cast<uint8_t*>(block->data());
    AddCachedBlurMask(sigma, style_, small, count, mask, block, nullptr);
  }
  (void)clip_bounds;
  out->mask = mask;
  out->cache_block = block;
  // Built from the full-size rect, not the shrunken one, since this is the area the patch is
  // stretched over.
  out->outer = {outer.left - m.x, outer.top - m.y, outer.right + m.x, outer.bottom + m.y};
  // With margin 6 the centre is at 14; a hole starting 10 pixels right of the outer edge moves it
  // to 24.
  out->centre_x = m.x + m.x + 2;
  out->centre_y = m.y + m.y + 2;
  if (count == 2) {
    out->centre_x += inner_in.left - outer.left;
    out->centre_y += inner_in.top - outer.top;
  }
  return kNinePatchMade;
}

// The name is the same string GetTypeName returns, so the two must change together.
void RegisterGaussianMaskFilter() { RegisterFlattenableFactory("GaussianMaskFilter", GaussianMaskFilter::Read); }
void RegisterMaskFilterFactories() { RegisterGaussianMaskFilter(); }

}  // namespace graphics
