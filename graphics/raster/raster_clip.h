// The clip of a raster device: a Region (aliased clipping) or an AlphaRunClip (anti-aliased
// clipping with 8-bit coverage per pixel). Anti-aliased operations switch it to the alpha form; an
// alpha clip that turns out to be a full rectangle goes back to a region. The wrapper lets any
// blitter draw through a raster clip.
#ifndef BRONTILE_GRAPHICS_RASTER_RASTER_CLIP_H_
#define BRONTILE_GRAPHICS_RASTER_RASTER_CLIP_H_

#include <cstdint>

#include "graphics/core/rounded_rect.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"
#include "graphics/raster/alpha_run_clip.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/region.h"

namespace graphics {

// Clip operations: difference, intersect, union (the region's and the alpha clip's numbers).
enum RasterClipOp : int32_t { kClipDifference = 0, kClipIntersect = 1, kClipUnion = 2 };

struct RasterClip {
  // The bounds of the form in force.
  const IntRect& bounds() const { return aliased ? region.bounds() : alpha.bounds; }

  Region region;
  AlphaRunClip alpha;
  uint8_t aliased = 1;  // 1: the region is in force; 0: the alpha clip
  uint8_t empty = 1;
  uint8_t rect = 0;     // the clip is exactly its bounds
  const void* reference = nullptr;
};

void RasterClipFromRect(RasterClip* clip, const IntRect& rect);
void RasterClipSetRect(RasterClip* clip, const IntRect& rect);
// Combines the clip with the path mapped through the matrix; true when not empty afterwards.
bool RasterClipOpPath(RasterClip* clip, const VectorPath& path, const TransformMatrix& matrix, int32_t op,
                      bool anti_alias);
// The rectangle's clip: as its path's, with an axis-aligned rectangle on whole pixels intersected
// into an aliased clip as a region cut (the same pixels, anti-aliased or not, without scan conversion).
bool RasterClipOpRect(RasterClip* clip, const Rect& rect, const TransformMatrix& matrix, int32_t op, bool anti_alias);
bool RasterClipOpRoundedRect(RasterClip* clip, const RoundedRect& rounded, const TransformMatrix& matrix, int32_t op,
                             bool anti_alias);
// Combines two raster clips (both forms may meet); true when not empty.
bool RasterClipOp(RasterClip* clip, const RasterClip& other, int32_t op);

struct ClipBlitterWrapper {
  Region region;  // the alpha clip's bounds, for alpha clips
  AlphaRunClipBlitter alpha_blitter;
  const Region* clip = nullptr;
  Blitter* blitter = nullptr;
};
void InitClipBlitterWrapper(ClipBlitterWrapper* wrapper);
// Aliased: the clip's region and the blitter itself; alpha: the alpha clip's bounds and the
// wrapper's alpha-clip blitter around the blitter.
void InitClipBlitterWrapperFor(ClipBlitterWrapper* wrapper, const RasterClip& clip, Blitter* blitter);

// Path fills through a raster clip.
void FillPathInRasterClip(const VectorPath& path, const RasterClip& clip, Blitter* blitter);
void FillPathAntiAliasedInRasterClip(const VectorPath& path, const RasterClip& clip, Blitter* blitter);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_RASTER_CLIP_H_
