// Drawing through a paint's mask filter. A filled rect or a pair of nested rects may come back from
// the filter as a small nine-patch mask (corners and one stretchable row and column) stretched over
// the destination; blurred nine-patches are kept in the resource cache under the blur and the rect
// geometry. Any other path is rasterised into an 8-bit mask, filtered, and blitted through the clip.
#ifndef BRONTILE_GRAPHICS_RASTER_MASK_FILTER_H_
#define BRONTILE_GRAPHICS_RASTER_MASK_FILTER_H_

#include <cstdint>

#include "graphics/core/geometry.h"
#include "graphics/core/paint.h"
#include "graphics/core/resource_cache.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/coverage_mask.h"
#include "graphics/raster/raster_clip.h"

namespace graphics {

// A stretchable mask: the column at centre.x and the row at centre.y (mask coordinates) stretch
// to fill `outer`. The image belongs to `cache_block` when it came from the cache, else to the mask.
struct NinePatchMask {
  CoverageMask mask;
  IntRect outer;
  int32_t centre_x = 0;
  int32_t centre_y = 0;
  SharedCacheBlock* cache_block = nullptr;
};
// Drops the block's use, or frees the mask image.
void ReleaseNinePatchMask(NinePatchMask* patch);

struct BlurMaskCacheKeyData {
  float sigma;
  int32_t style;
  float sizes[4];      // width and height of the first rect, then of the second (0, 0 for one)
  float offset[2];     // first left - second left, first top - second top (0, 0 for one)
  float fraction[2];   // left - floor(left), top - floor(top) of the first rect
};
static_assert(sizeof(BlurMaskCacheKeyData) == 40);
struct BlurMaskCacheKey {
  CacheKey header;
  BlurMaskCacheKeyData data;
};
void BuildBlurMaskCacheKey(BlurMaskCacheKey* key, float sigma, int32_t style, const Rect* rects, int32_t count);

class CachedBlurMaskRecord final : public CacheRecord {
 public:
  // Takes the cache's use of `block`; the mask's image is not kept (it is the block's data).
  CachedBlurMaskRecord(const BlurMaskCacheKey& key, const CoverageMask& mask, SharedCacheBlock* block);
  ~CachedBlurMaskRecord() override;
  const CacheKey& key() const override { return key_.header; }
  uint64_t bytes_used() const override { return block_->size() + sizeof(*this); }
  bool CanBePurged() const override { return block_->IsHeldOnlyByCache(); }
  const CoverageMask& mask() const { return mask_; }
  SharedCacheBlock* block() const { return block_; }

 private:
  BlurMaskCacheKey key_;
  CoverageMask mask_;
  SharedCacheBlock* block_;
};

// The cached block (with one use for the caller) or null; `out_mask` gets the mask over the block's
// data. Without a cache, the process-wide one. A record whose data was discarded is removed.
SharedCacheBlock* FindCachedBlurMask(float sigma, int32_t style, const Rect* rects, int32_t count,
                                     CoverageMask* out_mask, GraphicsResourceCache* cache);
void AddCachedBlurMask(float sigma, int32_t style, const Rect* rects, int32_t count, const CoverageMask& mask,
                       SharedCacheBlock* block, GraphicsResourceCache* cache);

// The modes of DrawPathToMask: bounds only, render into a mask whose bounds are given, or both.
enum PathMaskMode : int32_t { kMaskComputeBounds = 0, kMaskRender = 1, kMaskComputeBoundsAndRender = 2 };
// The device bounds a path's mask needs within the clip (grown by what the filter adds, so that
// the blur sees the geometry just outside the clip); false when empty.
bool ComputeMaskBounds(const Rect& device_bounds, const IntRect& clip_bounds, const PaintMaskFilter* filter,
                       const TransformMatrix* matrix, IntRect* out);
// The path (device space) as an anti-aliased 8-bit mask; the image is the caller's (FreeMaskImage).
bool DrawPathToMask(const VectorPath& device_path, const IntRect& clip_bounds, const PaintMaskFilter* filter,
                    const TransformMatrix* matrix, CoverageMask* mask, int32_t mode, int32_t style);

// False when nothing was drawn (the filter refused).
bool FilterPathWithMaskFilter(const PaintMaskFilter& filter, const VectorPath& device_path,
                              const TransformMatrix& matrix, const RasterClip& clip, Blitter* blitter, int32_t style);
void DrawNinePatchMask(const CoverageMask& mask, const IntRect& outer, int32_t centre_x, int32_t centre_y,
                       bool fill_centre,
const RasterClip& clip, Blitter* blitter);

// Writes coverage into an 8-bit mask (device coordinates; what falls outside is dropped).
class MaskWriterBlitter final : public Blitter {
 public:
  explicit MaskWriterBlitter(CoverageMask* mask) : mask_(mask) {}
  void BlitH(int32_t x, int32_t y, int32_t width) override;
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override;

 private:
  void Write(int32_t x, int32_t y, int32_t width, uint8_t value);
  CoverageMask* mask_;
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_MASK_FILTER_H_
