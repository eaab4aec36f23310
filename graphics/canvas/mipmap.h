// Mipmaps: the successive halvings of an image in one block of cacheable memory, the procedures
// that make each level from the one before, the choice of the level to sample for a transform, and
// the resource-cache records that keep mipmaps by image id (dropped when the image's pixels die).
#ifndef BRONTILE_GRAPHICS_CANVAS_MIPMAP_H_
#define BRONTILE_GRAPHICS_CANVAS_MIPMAP_H_

#include <cstddef>
#include <cstdint>

#include "graphics/canvas/image.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/pixel_view.h"
#include "graphics/core/resource_cache.h"
#include "graphics/core/shared_cache_block.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/raster/scratch_arena.h"

namespace graphics {

struct MipmapLevel {
  PixelView pixels;
  float scale_x = 0;  // the level's size over the base image's
  float scale_y = 0;
};

// Level i of a W x H image is max(1, W >> (i + 1)) x max(1, H >> (i + 1)); the image itself is not
// a level. The block holds the level records, then each level's packed rows. Records keep the
// offset of their pixels in the block, so levels follow the block when discardable memory comes
// back at another address.
class Mipmap final : public SharedCacheBlock {
 public:
  struct LevelRecord {
    uint64_t offset;  // of the pixels, from the block's start
    uint64_t row_bytes;
    int32_t width, height;
    int32_t color_type, alpha_type;
    float scale_x, scale_y;
  };

  int32_t level_count() const { return count_; }
  const RefPtr<ColorSpace>& color_space() const { return color_space_; }
  // Null while the block is unlocked or its memory was purged.
  const LevelRecord* levels() const { return levels_; }

 private:
  friend Mipmap* BuildMipmap(const PixelView&, DiscardableAllocator, bool);
  Mipmap(int32_t kind, void* owner, void* data, size_t size) : SharedCacheBlock(kind, owner, data, size) {}
  void OnDataChanged(void* old_data, void* new_data) override;  // MipmapDataChanged

  RefPtr<ColorSpace> color_space_;
  LevelRecord* levels_ = nullptr;
  int32_t count_ = 0;
};

// 0 when either side is below 1 or the larger below 2, else floor(log2(max)).
int32_t ComputeMipLevelCount(int32_t width, int32_t height);
// The level (fractional) to sample for a scale; -1 when none (s >= 1, s <= 0, not finite).
float ComputeMipLevel(float scale_x, float scale_y);
// Null for a 1 x 1 (or smaller) source, a block past 2^31 - 1 bytes, or an allocator that gives
// nothing. Without an allocator the block is on the heap. The caller holds the one use.
Mipmap* BuildMipmap(const PixelView& source, DiscardableAllocator allocator, bool compute_pixels);
Mipmap* BuildMipmapFromBitmap(const Bitmap& bitmap, DiscardableAllocator allocator);
int32_t GetMipLevelCount(const Mipmap& mipmap);
// False for an index outside the levels or a block without its level array; `out` may be null.
bool GetMipLevel(const Mipmap& mipmap, int32_t index, MipmapLevel* out);
// Drops one use (the caller's): the last frees the block.
inline void ReleaseMipmap(Mipmap* mipmap) { ReleaseSharedCacheBlock(mipmap, false); }

// The reduction procedures of one pixel layout: one destination row of `count` pixels from the
// source rows at `source` (footprint width x height, a footprint of 3 weighted 1, 2, 1).
using MipDownsampleProc = void (*)(void* destination, const void* source, size_t source_row_bytes, int32_t count);
struct MipDownsampler {
  // In order 1x2, 1x3, 2x1, 2x2, 2x3, 3x1, 3x2, 3x3; all null for an unknown colour type.
  MipDownsampleProc procs[8] = {};
  // The procedure for a level made from a source of this size.
  MipDownsampleProc ProcFor(int32_t source_width, int32_t source_height) const;
};
MipDownsampler MakeMipDownsampler(int32_t color_type);

// The levels a draw samples: the upper (and, for linear mip blending, the lower) level with the
// matrices that map image coordinates onto them.
struct MipLevelSelector {
  PixelView upper;
  PixelView lower;
  float lower_weight = 0;
  TransformMatrix upper_scale;
  TransformMatrix lower_scale;
  Bitmap base;
  Mipmap* mipmap = nullptr;  // the use the selector holds

  MipLevelSelector() = default;
  MipLevelSelector(const MipLevelSelector&) = delete;
  MipLevelSelector& operator=(const MipLevelSelector&) = delete;
  ~MipLevelSelector();
};

// Mode 0 none, 1 nearest level, 2 linear between two levels.
void InitMipLevelSelector(MipLevelSelector* selector, const ImmutableImage& image, const TransformMatrix& inverse,
                          int32_t mode);
// In the arena (released when it is reset); null when no pixels can be had.
MipLevelSelector* MakeMipLevelSelector(ScratchArena* arena, const ImmutableImage& image, const TransformMatrix& inverse,
                                       int32_t mode);

// ---- Cache records ------------------------------------------------------------------------------------

struct MipmapCacheDesc {
  uint32_t image_id;
  int32_t left, top, width, height;
};
static_assert(sizeof(MipmapCacheDesc) == 20);

void MakeMipmapCacheDesc(MipmapCacheDesc* out, const ImmutableImage& image);
// The mipmap of the record found (a new use for the caller), or null; with no cache given, the
// process-wide one.
Mipmap* FindCachedMipmap(const MipmapCacheDesc& desc, GraphicsResourceCache* cache);
// Builds the image's mipmap and adds a record; the mipmap with the caller's use, or null when the
// image has no pixels at hand.
Mipmap* AddMipmapToCache(const ImmutableImage& image, GraphicsResourceCache* cache);

class MipmapCacheRecord final : public CacheRecord {
 public:
  MipmapCacheRecord(const MipmapCacheDesc& desc, Mipmap* mipmap);
  ~MipmapCacheRecord() override;  // DeleteMipmapCacheRecord
  const CacheKey& key() const override { return key_.header; }
  uint64_t bytes_used() const override;  // MipmapCacheRecordBytes
  bool CanBePurged() const override { return mipmap_->IsHeldOnlyByCache(); }
  Mipmap* mipmap() const { return mipmap_; }

 private:
  struct {
    CacheKey header;
    MipmapCacheDesc desc;
  } key_;
  Mipmap* mipmap_;
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CANVAS_MIPMAP_H_
