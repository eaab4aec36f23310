/*
 * Keeps a device clip in one of two forms, a region or an alpha clip, and combines it with
 * rectangles, paths and other clips. A combining step changes the form in force, then UpdateFlags
 * recomputes empty and rect and returns to the region form when the alpha clip has become a
 * rectangle or nothing. Later operations pick their route by these flags, so they must be current
 * before the next call. Drawing follows the same split: a region clips directly, while an alpha
 * clip is applied by a blitter placed around the caller's.
 */
#include "graphics/raster/raster_clip.h"

#include <cmath>

#include "graphics/core/path_builder.h"
#include "graphics/raster/region_path.h"
#include "graphics/raster/scan_convert.h"

namespace graphics {

namespace {

// Refreshes the flags after an operation; a full-rectangle alpha clip and an empty one go back to
// the aliased form.
void UpdateFlags(RasterClip* clip) {
  if (!clip->aliased) {
    if (IsAlphaRunClipRect(clip->alpha)) {
      // Must come before the alpha clip is emptied, since the rectangle is read from its bounds.
      RegionSetRect(&clip->region, clip->alpha.bounds);
      SetAlphaRunClipEmpty(&clip->alpha);
      clip->aliased = 1;
    } else if (clip->alpha.IsEmpty()) {
      RegionSetEmpty(&clip->region);
      clip->aliased = 1;
    } else {
      clip->empty = 0;
      clip->rect = 0;
      return;
    }
  }
  clip->empty = clip->region.IsEmpty();
  clip->rect = clip->region.IsRect();
}

// Builds the alpha clip before emptying the region it is read from, so that only the form in force
// holds data.
void ToAlphaForm(RasterClip* clip) {
  if (!clip->aliased) return;
  SetAlphaRunClipRegion(&clip->alpha, clip->region);
  RegionSetEmpty(&clip->region);
  clip->aliased = 0;
  clip->empty = clip->alpha.IsEmpty();
  clip->rect = IsAlphaRunClipRect(clip->alpha);
}

VectorPath MapPath(const VectorPath& path, const TransformMatrix& matrix) {
  if (IsIdentity(matrix)) return path;
  VectorPath mapped;
  AddPathToPath(&mapped, path, matrix, 0);
  // The new path starts with a fill type of its own, so the source's has to be set on it.
  mapped.set_fill_type(path.fill_type());
  return mapped;
}

}  // namespace

void RasterClipFromRect(RasterClip* clip, const IntRect& rect) {
  *clip = RasterClip();
  // The one answer drives both flags, so exactly one of empty and rect is set.
  const bool set = RegionSetRect(&clip->region, rect);
  clip->empty = !set;
  clip->rect = set;
}

void RasterClipSetRect(RasterClip* clip, const IntRect& rect) {
  clip->aliased = 1;
  SetAlphaRunClipEmpty(&clip->alpha);
  const bool set = RegionSetRect(&clip->region, rect);
  clip->rect = set;
  clip->empty = !set;
}

bool RasterClipOp(RasterClip* clip, const RasterClip& other_clip, int32_t op) {
  // An unknown op leaves the clip as it was and reports its present state.
  if (op < kClipDifference || op > kClipUnion) return !clip->empty;
  const RasterClip other = other_clip;  // the clip may be the other
  if (clip->aliased && other.aliased) {
    RegionOpInto(&clip->region, clip->region, other.region, op);
  } else {
    // One alpha operand is enough to need coverage, so both sides are brought to the alpha form.
    // The other side is converted into a local.
    ToAlphaForm(clip);
    AlphaRunClip other_alpha = other.alpha;
    if (other.aliased) SetAlphaRunClipRegion(&other_alpha, other.region);
    CombineAlphaRunClips(&clip->alpha, other_alpha, op);
  }
  UpdateFlags(clip);
  clip->reference = nullptr;
  return !clip->empty;
}

bool RasterClipOpPath(RasterClip* clip, const VectorPath& origin_path, const TransformMatrix& matrix, int32_t op,
                      bool anti_alias) {
  const VectorPath path = MapPath(origin_path, matrix);
  clip->reference = nullptr;
  // A rectangular clip needs no separate shape: the path is converted directly within it.
  if (op == kClipIntersect && clip->rect) {
    if (anti_alias && clip->aliased) ToAlphaForm(clip);
    if (clip->aliased) {
      // A copy, because the call below writes the region that limits it.
      const Region within = clip->region;
      RegionSetPath(&clip->region, path, within);
    } else {
      AlphaRunClipOpPath(&clip->alpha, path, kAlphaClipIntersect, anti_alias);
    }
    UpdateFlags(clip);
    return !clip->empty;
  }
  // A clip of the path within the bounds of the form in force, combined by op.
  RasterClip shape;
  const IntRect bounds = clip->bounds();
  if (anti_alias) {
    shape.aliased = 0;
    AlphaRunBuilder builder;
    InitAlphaRunBuilder(&builder, bounds);
    // Empty bounds leave the shape's alpha clip empty, and UpdateFlags then makes it an empty
    // region.
    if (!bounds.IsEmpty()) BuildAlphaRunClipFromPath(&builder, &shape.alpha, path, true);
  } else {
    Region within;
    RegionSetRect(&within, bounds);
    RegionSetPath(&shape.region, path, within);
  }
  // RasterClipOp picks its route by the shape's form, so a shape that came out as a full rectangle
  // must become a region first.
  UpdateFlags(&shape);
  return RasterClipOp(clip, shape, op);
}

bool RasterClipOpRect(RasterClip* clip, const Rect& rect, const TransformMatrix& matrix, int32_t op, bool anti_alias) {
  if (op == kClipIntersect && clip->aliased && (GetTypeMask(matrix) & (kMaskAffine | kMaskPerspective)) == 0) {
    const Rect mapped = MapRectThroughMatrix(matrix, rect);
    // Whole pixels well inside the region's 31 bits; NaN fails the comparisons.
    constexpr float kLimit = 1 << 29;
    const float edges[4] = {mapped.left, mapped.top, mapped.right, mapped.bottom};
    bool whole = true;
    // Edges 10 and 20 pass and convert to int32_t exactly; an edge at 10.5 sends the rectangle to
    // the path route.
    for (float v : edges) whole = whole && v == std::floor(v) && std::fabs(v) <= kLimit;
    if (whole) {
      const IntRect cut{int32_t(mapped.left), int32_t(mapped.top), int32_t(mapped.right), int32_t(mapped.bottom)};
      clip->reference = nullptr;
      if (cut.left < cut.right && cut.top < cut.bottom) {
        RegionOpRect(&clip->region, cut, kRegionOpIntersect);
      } else {
        RegionSetEmpty(&clip->region);
      }
      UpdateFlags(clip);
      return !clip->empty;
    }
  }
  return RasterClipOpPath(clip, MakeRectPath(rect, 0, 0), matrix, op, anti_alias);
}

bool RasterClipOpRoundedRect(RasterClip* clip, const RoundedRect& rounded, const TransformMatrix& matrix, int32_t op,
                             bool anti_alias) {
  return RasterClipOpPath(clip, MakeRoundRectPath(rounded, 0), matrix, op, anti_alias);
}

void InitClipBlitterWrapper(ClipBlitterWrapper* wrapper) {
  RegionSetEmpty(&wrapper->region);
  wrapper->clip = nullptr;
  wrapper->blitter = nullptr;
}

// The wrapper keeps pointers to the clip's region or, for an alpha clip, to its own members. The
// clip and blitter must outlive it, and it must not be copied or moved once set up.
void InitClipBlitterWrapperFor(ClipBlitterWrapper* wrapper, const RasterClip& clip, Blitter* blitter) {
  if (clip.aliased) {
    wrapper->clip = &clip.region;
    wrapper->blitter = blitter;
    return;
  }
  RegionSetRect(&wrapper->region, clip.alpha.bounds);
  wrapper->alpha_blitter.Init(blitter, &clip.alpha);
  wrapper->clip = &wrapper->region;
  wrapper->blitter = &wrapper->alpha_blitter;
}

void FillPathInRasterClip(const VectorPath& path, const RasterClip& clip, Blitter* blitter) {
  if (clip.empty || !path.storage().BoundsFinite()) return;
  if (clip.aliased) {
    FillPathInRegion(path, clip.region, blitter);
    return;
  }
  Region bounds;
  RegionSetRect(&bounds, clip.alpha.bounds);
  // Scan conversion is limited only to the bounds here; the coverage inside them is applied by
  // this blitter.
  AlphaRunClipBlitter through(blitter, &clip.alpha);
  FillPathInRegion(path, bounds, &through);
}

void FillPathAntiAliasedInRasterClip(const VectorPath& path, const RasterClip& clip, Blitter* blitter) {
  if (clip.empty || !path.storage().BoundsFinite()) return;
  if (clip.aliased) {
    FillPathAntiAliasedInRegion(path, clip.region, blitter, false);
    return;
  }
  Region bounds;
  RegionSetRect(&bounds, clip.alpha.bounds);
  AlphaRunClipBlitter through(blitter, &clip.alpha);
  FillPathAntiAliasedInRegion(path, bounds, &through, true);
}

}  // namespace graphics
