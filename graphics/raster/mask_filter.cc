/*
 * Turns a filled path into blurred or otherwise filtered coverage and sends it to a blitter
 * through the clip. FilterPathWithMaskFilter drives it: rects and nested rects are first offered
 * to the filter as a nine-patch, and what it leaves goes through DrawPathToMask, the filter and
 * BlitMask. Sizes come from ComputeMaskBounds, which widens the clip by the filter's margins so
 * that edges outside the clip still bleed in. The cache functions share one key builder, so a
 * lookup matches what was added for the same sigma, style and rects. Image ownership passes by
 * hand between these steps, so each exit has to free what it holds.
 */
#include "graphics/raster/mask_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "graphics/core/path_queries.h"
#include "graphics/raster/mask_blur.h"

namespace graphics {
namespace {

// The address of this constant, not its value, marks a cache key as belonging to blur masks.
const char kBlurMaskDomain = 0;

// Works in double because 2147483647 has no exact float form. NaN gives 0 and far values stick to
// the limits: -0.25 gives -1, 3e9 gives 2147483647.
int32_t SaturatedFloor(float v) {
  const double f = std::floor(static_cast<double>(v));
  if (!(f == f)) return 0;
  return static_cast<int32_t>(std::clamp(f, -2147483648.0, 2147483647.0));
}

int32_t SaturatedCeil(float v) {
  const double f = std::ceil(static_cast<double>(v));
  if (!(f == f)) return 0;
  return static_cast<int32_t>(std::clamp(f, -2147483648.0, 2147483647.0));
}

// The sum is made in 64 bits and then clamped, so a coordinate near the limit sticks there instead
// of wrapping. Callers negate a margin as int64_t first, since negating INT32_MIN in 32 bits would
// overflow.
int32_t SatAdd(int32_t a, int64_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
}

// Carries the result out of CopyCachedBlurMask. A null `mask` means the caller wants the block
// alone.
struct FoundBlurMask {
  CoverageMask* mask;
  SharedCacheBlock* block = nullptr;
};

// Takes a use of the block before asking for its data, and gives it back when the data is gone. On
// success that use stays with the finder's caller.
bool CopyCachedBlurMask(const CacheRecord& base, void* context) {
  const auto& record = static_cast<const CachedBlurMaskRecord&>(base);
  auto* found = static_cast<FoundBlurMask*>(context);
  RetainSharedCacheBlock(record.block(), false);
  if (!record.block()->data()) {
    ReleaseSharedCacheBlock(record.block(), false);
    return false;
  }
  found->block = record.block();
  if (found->mask) {
    *found->mask = record.mask();
    // The record stores its mask with a null image, so the pointer is filled in here from the
    // block now held.
    found->mask->image = static_cast<uint8_t*>(record.block()->data());
  }
  return true;
}

}  // namespace

// A cached image belongs to its block and must not go to FreeMaskImage, so the block is tested
// first. Both pointers end up null, which makes a second call do nothing.
void ReleaseNinePatchMask(NinePatchMask* patch) {
  if (patch->cache_block) {
    ReleaseSharedCacheBlock(patch->cache_block, false);
    patch->cache_block = nullptr;
  } else if (patch->mask.image) {
    FreeMaskImage(patch->mask.image);
  }
  patch->mask.image = nullptr;
}

// The position enters the key only as a fraction of a pixel, so a mask is reused after a
// whole-pixel move: a rect from 10.25 to 30.25 and one from 110.25 to 130.25 both give size 20 and
// fraction 0.25.
void BuildBlurMaskCacheKey(BlurMaskCacheKey* key, float sigma, int32_t style, const Rect* rects, int32_t count) {
  // Clears the slots a single rect leaves unset, so that equal rects give equal key bytes.
  std::memset(&key->data, 0, sizeof key->data);
  key->data.sigma = sigma;
  key->data.style = style;
  key->data.sizes[0] = rects[0].right - rects[0].left;
  key->data.sizes[1] = rects[0].bottom - rects[0].top;
  if (count == 2) {
    key->data.sizes[2] = rects[1].right - rects[1].left;
    key->data.sizes[3] = rects[1].bottom - rects[1].top;
    key->data.offset[0] = rects[0].left - rects[1].left;
    key->data.offset[1] = rects[0].top - rects[1].top;
  }
  // Floor, not truncation, keeps the fraction from going negative: a left edge of -0.25 gives
  // 0.75.
  key->data.fraction[0] = rects[0].left - static_cast<float>(SaturatedFloor(rects[0].left));
  key->data.fraction[1] = rects[0].top - static_cast<float>(SaturatedFloor(rects[0].top));
  InitCacheKey(&key->header, &kBlurMaskDomain, 0, sizeof key->data);
}

CachedBlurMaskRecord::CachedBlurMaskRecord(const BlurMaskCacheKey& key, const CoverageMask& mask,
                                           SharedCacheBlock* block)
    : key_(key), mask_(mask), block_(block) {
  mask_.image = nullptr;
  RetainSharedCacheBlock(block_, true);
}

// Gives back the use the constructor took, with the same flag (true) that marks it as the cache's.
CachedBlurMaskRecord::~CachedBlurMaskRecord() { ReleaseSharedCacheBlock(block_, true); }

// On a hit the caller owes ReleaseSharedCacheBlock(block, false); storing the block as a
// NinePatchMask's `cache_block` leaves that to ReleaseNinePatchMask.
SharedCacheBlock* FindCachedBlurMask(float sigma, int32_t style, const Rect* rects, int32_t count,
                                     CoverageMask* out_mask, GraphicsResourceCache* cache) {
  BlurMaskCacheKey key;
  BuildBlurMaskCacheKey(&key, sigma, style, rects, count);
  FoundBlurMask found{out_mask};
  const bool hit = cache ? FindCacheRecord(cache, key.header, CopyCachedBlurMask, &found)
                         : FindInGraphicsCache(key.header, CopyCachedBlurMask, &found);
  return hit ? found.block : nullptr;
}

// The record takes its own use of `block`, so the use the caller already has is still the caller's
// to release.
void AddCachedBlurMask(float sigma, int32_t style, const Rect* rects, int32_t count, const CoverageMask& mask,
                       SharedCacheBlock* block, GraphicsResourceCache* cache) {
  BlurMaskCacheKey key;
  BuildBlurMaskCacheKey(&key, sigma, style, rects, count);
  auto* record = new CachedBlurMaskRecord(key, mask, block);
  if (cache) AddCacheRecord(cache, record, nullptr);
  else AddToGraphicsCache(record, nullptr);
}

// Clips the span to the mask, then overwrites rather than adds. With bounds from 10, a span at 8
// of width 5 becomes 10 to 13: three bytes from column 0. The row offset is 64-bit.
void MaskWriterBlitter::Write(int32_t x, int32_t y, int32_t width, uint8_t value) {
  const IntRect& b = mask_->bounds;
  if (y < b.top || y >= b.bottom) return;
  const int32_t start = std::max(x, b.left), stop = std::min(x + width, b.right);
  if (start < stop) std::memset(mask_->image + int64_t{y - b.top} * mask_->row_bytes + (start - b.left), value,
                                static_cast<size_t>(stop - start));
}
void MaskWriterBlitter::BlitH(int32_t x, int32_t y, int32_t width) { Write(x, y, width, 255); }
// A run's length and coverage both sit at the index where the run starts, and a length of 0 ends
// the row: lengths 3 at index 0 and 2 at index 3 use aa[0] and aa[3]. Runs of zero coverage are
// skipped, which relies on the image having been cleared.
void MaskWriterBlitter::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  while (*runs > 0) {
    const int32_t n = *runs;
    if (*aa) Write(x, y, n, *aa);
    x += n;
    aa += n;
    runs += n;
  }
}
void MaskWriterBlitter::BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) {
  for (int32_t r = 0; r < height; ++r) Write(x, y + r, 1, alpha);
}

// Rounds outward, so partly covered pixels are kept: 1.2 to 3.5 becomes 1 to 4. With a filter
// margin of 6, a clip of 0 to 100 is treated as -6 to 106 before the two are intersected.
bool ComputeMaskBounds(const Rect& device_bounds, const IntRect& clip_bounds, const PaintMaskFilter* filter,
                       const TransformMatrix* matrix, IntRect* out) {
  const IntRect path = {SaturatedFloor(device_bounds.left), SaturatedFloor(device_bounds.top),
                        SaturatedCeil(device_bounds.right), SaturatedCeil(device_bounds.bottom)};
  IntRect clip = clip_bounds;
  if (filter && matrix) {
    // The filter reaches this far: geometry that far outside the clip still shows inside it.
    CoverageMask probe;
    // One pixel and no image: a blur answers such a source with its margins alone and computes no
    // coverage.
    probe.bounds = {0, 0, 1, 1};
    CoverageMask grown;
    int32_t margin[2] = {0, 0};
    if (!filter->FilterMask(&grown, probe, *matrix, margin)) return false;
    clip = {SatAdd(clip.left, -int64_t{margin[0]}), SatAdd(clip.top, -int64_t{margin[1]}),
            SatAdd(clip.right, margin[0]), SatAdd(clip.bottom, margin[1])};
  }
  return IntersectIntRects(path, clip, out);
}

bool DrawPathToMask(const VectorPath& device_path, const IntRect& clip_bounds, const PaintMaskFilter* filter,
                    const TransformMatrix* matrix, CoverageMask* mask, int32_t mode, int32_t style) {
  if (style != kFillStyle) return false;
  if (mode != kMaskRender) {
    // An inverse fill covers what lies outside the path, so its extent comes from the clip and not
    // from the path's bounds.
    const bool inverse = (device_path.fill_type() & 2) != 0;
    const Rect bounds = inverse ? Rect{static_cast<float>(clip_bounds.left), static_cast<float>(clip_bounds.top),
                                       static_cast<float>(clip_bounds.right), static_cast<float>(clip_bounds.bottom)}
                                : device_path.bounds();
    if (!ComputeMaskBounds(bounds, clip_bounds, filter, matrix, &mask->bounds)) return false;
    mask->format = kMaskA8;
    mask->row_bytes = static_cast<uint32_t>(mask->bounds.width());
    mask->image = nullptr;
  }
  if (mode == kMaskComputeBounds) return true;
  // Zero stands for an empty mask as well as for one too large to allocate, and both end the draw
  // here.
  const uint64_t size = ComputeMaskImageSize(*mask);
  if (size == 0) return false;
  // Must be cleared, since the writer touches covered pixels and leaves the others as they are.
  mask->image = AllocMaskImage(size, true);
  RasterClip clip;
  RasterClipFromRect(&clip, mask->bounds);
  MaskWriterBlitter writer(mask);
  FillPathAntiAliasedInRasterClip(device_path, clip, &writer);
  return true;
}

bool FilterPathWithMaskFilter(const PaintMaskFilter& filter, const VectorPath& device_path,
                              const TransformMatrix& matrix, const RasterClip& clip, Blitter* blitter, int32_t style) {
  if (clip.empty) return false;
  if (style == kFillStyle && (device_path.fill_type() & 2) == 0) {
    Rect rects[2];
    int32_t count = 0;
    if (IsNestedFillRects(device_path, rects, nullptr)) {
      count = 2;
    } else {
      int32_t verb = 0, point = 0;
      uint8_t direction;
      // The rect has to use up the path's verbs; a rect followed by more contours goes the general
      // way.
      if (IsRectContour(device_path, &verb, &point, true, &rects[0], &direction) && verb >= device_path.verb_count())
        count = 1;
    }
    if (count) {
      NinePatchMask patch;
      const int32_t result =
          filter.FilterRectsToNinePatch(rects, count, matrix, clip.bounds(), &patch);
      // A single rect has a solid middle to fill. A nested pair is a frame, so its middle stays
      // undrawn.
      if (result == kNinePatchMade)
        DrawNinePatchMask(patch.mask, patch.outer, patch.centre_x, patch.centre_y, count == 1, clip, blitter);
      // Released whatever the result, before the result decides the exit. An answer that is
      // neither made nor nothing falls through to the general mask below.
      ReleaseNinePatchMask(&patch);
      if (result == kNinePatchMade) return true;
      if (result == kNinePatchNothing) return false;
    }
  }
  CoverageMask source;
  if (!DrawPathToMask(device_path, clip.bounds(), &filter, &matrix, &source, kMaskComputeBoundsAndRender, style))
    return false;
  CoverageMask destination;
  int32_t margin[2] = {0, 0};
  if (!filter.FilterMask(&destination, source, matrix, margin)) {
    FreeMaskImage(source.image);
    return false;
  }
  ClipBlitterWrapper wrapper;
  InitClipBlitterWrapperFor(&wrapper, clip, blitter);
  // Walks the parts of the clip that meet the filtered mask, whose bounds may be larger than the
  // source's.
  RegionClipIterator pieces(*wrapper.clip, destination.bounds);
  IntRect piece;
  while (pieces.Next(&piece))
    if (destination.image) wrapper.blitter->BlitMask(destination, piece);
  FreeMaskImage(source.image);
  // A filter may hand back the source's own image, which must not be freed twice.
  if (destination.image != source.image) FreeMaskImage(destination.image);
  return true;
}

// The mask's centre column and row stretch while the parts around them keep their size. A mask 13
// wide with cx 6 has 6 columns on either side; over an outer rect from 100 to 150 the stretched
// part runs from 106 to 144.
void DrawNinePatchMask(const CoverageMask& mask, const IntRect& outer, int32_t cx, int32_t cy, bool fill_centre,
                       const RasterClip& clip, Blitter* blitter) {
  if (clip.empty || !mask.image) return;
  const int32_t ml = mask.bounds.left, mt = mask.bounds.top, mr = mask.bounds.right, mb = mask.bounds.bottom;
  const IntRect& r = outer;
  // Mask column cx and row cy are relative to the mask's left and top.
  const int32_t cxa = ml + cx, cya = mt + cy;
  const int32_t left_w = cxa - ml, top_h = cya - mt, right_w = mr - (cxa + 1), bottom_h = mb - (cya + 1);
  const IntRect inner = {SatAdd(r.left, left_w), SatAdd(r.top, top_h), SatAdd(r.right, -int64_t{right_w}),
                         SatAdd(r.bottom, -int64_t{bottom_h})};
  ClipBlitterWrapper wrapper;
  InitClipBlitterWrapperFor(&wrapper, clip, blitter);
  Blitter* b = wrapper.blitter;
  // A view of the same pixels placed at a new device position; nothing is copied, so the view must
  // not be freed. `mx` and `my` are in the mask's coordinates.
  const auto sub_mask = [&](int32_t mx, int32_t my, int32_t dx, int32_t dy, int32_t w, int32_t h, uint32_t rows) {
    CoverageMask m;
    m.image = mask.image + int64_t{my - mt} * mask.row_bytes + (mx - ml);
    m.row_bytes = rows;
    m.format = kMaskA8;
    m.bounds = {dx, dy, SatAdd(dx, w), SatAdd(dy, h)};
    return m;
  };
  RegionClipIterator pieces(*wrapper.clip, outer);
  IntRect c;
  while (pieces.Next(&c)) {
    const auto blit_mask = [&](const CoverageMask& m) {
      IntRect part;
      if (!m.bounds.IsEmpty() && IntersectIntRects(m.bounds, c, &part)) b->BlitMask(m, part);
    };
    if (left_w >= 1 && top_h >= 1) blit_mask(sub_mask(ml, mt, r.left, r.top, left_w, top_h, mask.row_bytes));
    if (right_w >= 1 && top_h >= 1)
      blit_mask(sub_mask(cxa + 1, mt, SatAdd(r.right, -int64_t{right_w}), r.top, right_w, top_h, mask.row_bytes));
    if (left_w >= 1 && bottom_h >= 1)
      blit_mask(sub_mask(ml, cya + 1, r.left, SatAdd(r.bottom, -int64_t{bottom_h}), left_w, bottom_h, mask.row_bytes));
    if (right_w >= 1 && bottom_h >= 1)
      blit_mask(sub_mask(cxa + 1, cya + 1, SatAdd(r.right, -int64_t{right_w}), SatAdd(r.bottom, -int64_t{bottom_h}),
                         right_w, bottom_h, mask.row_bytes));
    IntRect centre;
    // The middle is drawn at full coverage without reading the mask.
    if (fill_centre && IntersectIntRects(inner, c, &centre))
      b->BlitRect(centre.left, centre.top, centre.width(), centre.height());
    // Top and bottom edges: one run per row of the mask's centre column (a run of n ends at index n).
    const auto edge_rows = [&](int32_t y0, int32_t y1, int32_t mask_row0) {
      IntRect e;
      if (!IntersectIntRects({inner.left, y0, inner.right, y1}, c, &e)) return;
      // Run lengths are 16-bit, so wide edges go out in pieces: 40000 pixels become 32767 and
      // 7233.
      const int32_t chunk = std::min<int32_t>(e.width(), INT16_MAX);
      std::vector<int16_t> runs(static_cast<size_t>(chunk) + 1, 0);
      std::vector<uint8_t> aa(static_cast<size_t>(chunk) + 1, 0);
      for (int32_t y = e.top; y < e.bottom; ++y) {
        aa[0] = mask.image[int64_t{mask_row0 + (y - y0) - mt} * mask.row_bytes + (cxa - ml)];
        if (!aa[0]) continue;
        for (int32_t x = e.left; x < e.right;) {
          const int32_t n = std::min(e.right - x, chunk);
          runs[0] = static_cast<int16_t>(n);
          // Ends the run list right after this piece, as the last one may be shorter than `chunk`.
          runs[static_cast<size_t>(n)] = 0;
          b->BlitAntiH(x, y, aa.data(), runs.data());
          x += n;
        }
      }
    };
    edge_rows(r.top, inner.top, mt);
    edge_rows(inner.bottom, r.bottom, cya + 1);
    // Left and right edges: the mask's centre row repeated down every row (row bytes 0).
    IntRect e;
    // `e` serves just as a test here, since blit_mask clips again. With row bytes 0 each row reads
    // the same mask row, so the height can be anything.
    if (IntersectIntRects({r.left, inner.top, inner.left, inner.bottom}, c, &e))
      blit_mask(sub_mask(ml, cya, r.left, inner.top, left_w, inner.bottom - inner.top, 0));
    if (IntersectIntRects({inner.right, inner.top, r.right, inner.bottom}, c, &e))
      blit_mask(sub_mask(cxa + 1, cya, inner.right, inner.top, right_w, inner.bottom - inner.top, 0));
  }
}

}  // namespace graphics
