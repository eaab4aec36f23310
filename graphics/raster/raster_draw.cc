/*
 * Draws paints, masks, points, rectangles, paths and bitmaps into a pixel destination through a
 * raster clip. A draw asks the chooser for a blitter, which lives in scratch memory on the stack,
 * and feeds it rectangles, spans or masks cut to the clip. Points and rectangles have short
 * routes; what does not fit them goes to DrawRasterPath, which turns strokes and effects into an
 * outline, maps it to device space and passes it to DrawRasterDevicePath. Bitmaps are copied as
 * sprites when they land on whole pixels inside the clip, and otherwise are drawn as a rectangle
 * with a shader.
 */
#include "graphics/raster/raster_draw.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "graphics/core/path_builder.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/effects/image_source.h"
#include "graphics/raster/coverage_accumulator.h"
#include "graphics/raster/hairline.h"
#include "graphics/raster/mask_filter.h"
#include "graphics/raster/pipeline_blitter.h"
#include "graphics/raster/rect_coverage.h"
#include "graphics/raster/scan_convert.h"

namespace graphics {
namespace {

constexpr int32_t kAlphaOnlyColorType = 1;
// Even, so that a full batch of line points holds whole pairs.
constexpr int32_t kPointBatch = 32;

// Casting a double outside the int32_t range is undefined, so the ends are clamped first: 3e9
// gives 2147483647. NaN is the one value not equal to itself and gives 0.
int32_t Saturate(double v) {
  if (!(v == v)) return 0;
  if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// NaN fails the comparisons, so a rectangle with a NaN edge counts as outside.
bool RectInside(const Rect& r, float limit) {
  return r.left >= -limit && r.top >= -limit && r.right <= limit && r.bottom <= limit;
}
bool RectFinite(const Rect& r) {
  return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

RasterBlitterChooser* Chooser(const RasterDraw& draw) {
  return draw.chooser ? draw.chooser : DefaultRasterBlitterChooser();
}

// The blitters of one draw and their scratch.
struct DrawScratch {
  // The arena points into this buffer, so a DrawScratch must not be copied, and it has to stay in
  // scope until the last blit of the blitter made in it.
  alignas(16) uint8_t storage[kDrawScratchBytes];
  ScratchArena arena{storage, sizeof storage};
};

// Puts the edges in order, so that growing or insetting the rectangle later moves them the right
// way: {10, 0, 4, 8} becomes {4, 0, 10, 8}.
Rect SortedRect(const Rect& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
          std::max(r.top, r.bottom)};
}

void FillDevicePath(const VectorPath& path, const RasterClip& clip, Blitter* blitter, bool anti_alias) {
  if (anti_alias) FillPathAntiAliasedInRasterClip(path, clip, blitter);
  else FillPathInRasterClip(path, clip, blitter);
}

// A one-pixel device-space stroke, filled like any path.
void HairlineDevicePath(const VectorPath& path, uint32_t cap, const RasterClip& clip, Blitter* blitter,
                        bool anti_alias) {
  if (anti_alias) {
    // Cap 0 ends at the end points; the others lengthen the line by an outset, with 2 taking the
    // square one and any other value the round one.
    if (cap == 0) DrawAntiAliasedHairPath(path, clip, blitter);
    else DrawAntiAliasedCappedHairPath(path, clip, blitter, cap == 2 ? kSquareCapHairOutset : kRoundCapHairOutset);
    return;
  }
  // The aliased hairline is widened into an outline instead. The path is in device space already,
  // so width 1 at scale 1 is one pixel.
  Paint stroke;
  SetPaintStyle(&stroke, kStrokeStyle);
  SetPaintStrokeWidth(&stroke, 1);
  SetPaintCap(&stroke, cap);
  // The outline comes back to be filled (the answer only says that no hairline is left).
  VectorPath outline;
  ComputePaintFillPathAtScale(path, stroke, &outline, nullptr, 1);
  if (outline.verb_count() == 0) return;
  // Type 0 lacks the inverse bit (2), so the outline's inside is painted whatever fill type the
  // path had.
  outline.set_fill_type(0);
  FillDevicePath(outline, clip, blitter, anti_alias);
}

// The outer rectangle with the inner one as a hole (opposite winding).
VectorPath FramePath(const Rect& outer, const Rect& inner) {
  VectorPath path = MakeRectPath(outer, 0, 0);
  // Without a hole the path stays the solid outer rectangle, as when a stroke is wider than the
  // rectangle it frames.
  if (!inner.IsEmpty()) {
    path.MoveTo({inner.left, inner.top});
    path.LineTo({inner.left, inner.bottom});
    path.LineTo({inner.right, inner.bottom});
    path.LineTo({inner.right, inner.top});
    path.Close();
  }
  return path;
}

// The pixel edge an aliased fill takes for a coordinate: the scan converter's rounding (26.6, then
// the pixel whose centre the edge passes).
int32_t AliasedPixelEdge(float v) {
  // 10.5 becomes 672, and (672 + 32) >> 6 is 11; 10.49 becomes 671 and gives 10. Left and right
  // edges round alike, so two rectangles sharing an edge neither overlap nor leave a gap. The sum
  // is made in 64 bits, and the shift rounds negative values down.
  const double fixed = std::nearbyint(static_cast<double>(v) * 64);
  return static_cast<int32_t>((static_cast<int64_t>(fixed) + 32) >> 6);
}

// Adds what the rect fills write into a mask accumulator, so that bands meeting inside a pixel sum
// their coverage there instead of blending twice.
class AddingMaskBlitter final : public Blitter {
 public:
  explicit AddingMaskBlitter(MaskCoverageAccumulator* mask) : mask_(mask) {}
  // Full coverage goes in as 255, on the same scale as the partial alphas it is summed with.
  void BlitH(int32_t x, int32_t y, int32_t width) override { mask_->AddSpan(x, y, width, 255); }
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override {
    mask_->BlitAntiH(x, y, aa, runs);
  }
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override {
    for (int32_t r = 0; r < height; ++r) mask_->AddSpan(x, y + r, 1, alpha);
  }
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override {
    for (int32_t r = 0; r < height; ++r) mask_->AddSpan(x, y + r, width, 255);
  }

 private:
  MaskCoverageAccumulator* mask_;
};

// Draws a sorted device rectangle. Anti-aliased edges get partial coverage; aliased ones are
// rounded to pixel edges, so that the result can be blitted as whole rectangles without scan
// conversion.
void FillDeviceRect(const Rect& r, const RasterClip& clip, Blitter* blitter, bool anti_alias) {
  if (anti_alias) {
    FillRectAntiAliasedInRasterClip(r, clip, blitter);
    return;
  }
  // Aliased: the covered pixels are a rectangle, blitted through the clip.
  const IntRect covered = {AliasedPixelEdge(r.left), AliasedPixelEdge(r.top), AliasedPixelEdge(r.right),
                           AliasedPixelEdge(r.bottom)};
  // A rectangle that passes no pixel centre is empty here: edges at 10.1 and 10.4 both round to
  // 10.
  if (covered.IsEmpty() || clip.empty) return;
  ClipBlitterWrapper wrapper;
  InitClipBlitterWrapperFor(&wrapper, clip, blitter);
  // For an alpha clip the region is just its bounds, and the wrapper's blitter applies the
  // coverage to the pieces.
  RegionClipIterator pieces(*wrapper.clip, covered);
  IntRect piece;
  while (pieces.Next(&piece)) wrapper.blitter->BlitRect(piece.left, piece.top, piece.width(), piece.height());
}

// The anti-aliased frame between outer and inner: four bands summed in a mask, then blitted through
// the clip. A frame whose hole is empty is the outer rect.
void FillAntiAliasedFrame(const Rect& outer, const Rect& inner, const RasterClip& clip, Blitter* blitter) {
  // Written as a negated test so that a NaN edge also counts as an empty hole.
  if (!(inner.left < inner.right && inner.top < inner.bottom)) {
    FillRectAntiAliasedInRasterClip(outer, clip, blitter);
    return;
  }
  if (clip.empty) return;
  // The mask is limited to the clip's bounds, so a huge frame costs no more than its visible part.
  MaskCoverageAccumulator mask(blitter, RoundOutSaturated(outer), clip.bounds());
  if (mask.mask().bounds.IsEmpty()) return;
  AddingMaskBlitter adder(&mask);
  // The top and bottom bands take the full width and the side bands only the height between them,
  // so no area is counted twice. With inner.top at 2.5, a pixel of row 2 under the left side gets
  // half its coverage from the top band and half from the left one.
  const Rect bands[4] = {{outer.left, outer.top, outer.right, inner.top},
                         {outer.left, inner.bottom, outer.right, outer.bottom},
                         {outer.left, inner.top, inner.left, inner.bottom},
                         {inner.right, inner.top, outer.right, inner.bottom}};
  // No clip is passed, because the bands only fill the mask; the clip is applied once when the
  // mask is blitted below.
  for (const Rect& band : bands) FillRectAntiAliasedInRegion(band, nullptr, &adder);
  ClipBlitterWrapper wrapper;
  InitClipBlitterWrapperFor(&wrapper, clip, blitter);
  const CoverageMask& m = mask.mask();
  RegionClipIterator pieces(*wrapper.clip, m.bounds);
  IntRect piece;
  while (pieces.Next(&piece)) wrapper.blitter->BlitMask(m, piece);
}

void FrameDeviceRect(const Rect& r, Point stroke, const RasterClip& clip, Blitter* blitter, bool anti_alias) {
  // r is grown by half the stroke already.
  const Rect inner = {r.left + stroke.x, r.top + stroke.y, r.right - stroke.x, r.bottom - stroke.y};
  if (anti_alias) {
    FillAntiAliasedFrame(r, inner, clip, blitter);
    return;
  }
  FillDevicePath(FramePath(r, inner), clip, blitter, anti_alias);
}
void HairlineDeviceRect(const Rect& r, const RasterClip& clip, Blitter* blitter, bool anti_alias) {
  // r is the hairline rect grown by one pixel; the frame is the centre line +- 0.5.
  const Rect outer = {r.left + 0.5f, r.top + 0.5f, r.right - 0.5f, r.bottom - 0.5f};
  // An edge at 10 arrives as 9, so outer is at 9.5 and inner at 10.5. A rectangle one pixel wide
  // or less leaves no hole and is filled solid.
  const Rect inner = {r.left + 1.5f, r.top + 1.5f, r.right - 1.5f, r.bottom - 1.5f};
  if (anti_alias) {
    FillAntiAliasedFrame(outer, inner, clip, blitter);
    return;
  }
  FillDevicePath(FramePath(outer, inner), clip, blitter, anti_alias);
}

// The point routine of the fast route: squares of radius r per point, or hairline segments.
void DrawPointBatch(int32_t mode, const Point* points, int32_t count, float radius, const Paint& paint,
                    const RasterClip& clip, Blitter* blitter) {
  const bool aa = paint.anti_alias();
  if (mode == kPointsMode) {
    VectorPath squares;
    // The squares are gathered into one path and filled in one pass, rather than blended point by
    // point.
    for (int32_t i = 0; i < count; ++i) {
      const Point p = points[i];
      AddPathToPath(&squares, MakeRectPath({p.x - radius, p.y - radius, p.x + radius, p.y + radius}, 0, 0),
                    MakeIdentityMatrix(), 0);
    }
    FillDevicePath(squares, clip, blitter, aa);
    return;
  }
  VectorPath segments;
  // Lines take separate pairs of points; a polygon joins each point to the next. A last point
  // without a partner draws nothing.
  const int32_t step = mode == kLinesMode ? 2 : 1;
  for (int32_t i = 0; i + 1 < count; i += step) {
    segments.MoveTo(points[i]);
    segments.LineTo(points[i + 1]);
  }
  // DrawRasterPoints gives these modes no radius but the exact 0.5f it sets for zero width, so
  // comparing floats for equality works here.
  if (radius == 0.5f) HairlineDevicePath(segments, paint.cap(), clip, blitter, aa);
}

bool AllFinite(const Point* points, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (!std::isfinite(points[i].x) || !std::isfinite(points[i].y)) return false;
  return true;
}

}  // namespace

// Rounds outwards so that any touched pixel is inside: {1.2, 2, 3.1, 4} becomes {1, 2, 4, 4}.
// Edges beyond int32_t are clamped, and a NaN edge becomes 0.
IntRect RoundOutSaturated(const Rect& r) {
  return {Saturate(std::floor(r.left)), Saturate(std::floor(r.top)), Saturate(std::ceil(r.right)),
          Saturate(std::ceil(r.bottom))};
}

// Tries the special blitters before the general pipeline one. The result lives in the arena, so it
// is valid only as long as the arena is.
Blitter* RasterBlitterChooser::ChooseBlitter(const PixelView& destination, const TransformMatrix& matrix,
                                             const Paint& paint, ScratchArena* arena, bool coverage_mode) {
  if (destination.color_type() == kAlphaOnlyColorType) {
    // A null answer is not a failure of the draw: the choice goes on to the cases below.
    if (Blitter* b = MakeAlphaOnlyBlitter(destination, matrix, paint, arena, coverage_mode, nullptr)) return b;
  }
  // A plain colour drawn source-over onto native 32-bit premultiplied pixels without a colour
  // space to convert into: the solid-colour span blitter.
  if (destination.color_type() == kNative32ColorType && destination.pixels &&
      (destination.alpha_type() == 1 || destination.alpha_type() == 2) && !destination.info.color_space() &&
      !paint.shader && !paint.color_filter && !paint.blender && !paint.dither() && !coverage_mode) {
    // Alpha is tested after conversion to 8 bits, but the colour channels must be exactly 0.
    if (PaintColorToArgb(paint) >> 24 == 0xFF && paint.color[0] == 0 && paint.color[1] == 0 && paint.color[2] == 0)
      return arena->MakeDestroyed<OpaqueBlackBlitter>(destination, paint);
    return arena->MakeDestroyed<SolidColorBlitter>(destination, paint);
  }
  return MakePipelineBlitter(destination, paint, matrix, arena, nullptr, surface);
}

Blitter* RasterBlitterChooser::ChooseSpriteBlitter(const PixelView& destination, const Paint& paint,
                                                   const PixelView& source, int32_t left, int32_t top,
                                                   ScratchArena* arena) {
  return ChooseImageCopyBlitter(destination, paint, source, left, top, arena, nullptr);
}

RefPtr<PaintShader> RasterBlitterChooser::MakeColorSourceForBitmap(const Paint& paint, const Bitmap& bitmap,
                                                                   const SamplingChoice& sampling,
                                                                   const TransformMatrix& local) {
  // The namespace is spelled out because the plain name would find this member function instead of
  // the free one.
  return graphics::MakeColorSourceForBitmap(paint, bitmap, kTileClamp, kTileClamp, sampling, &local, 0);
}

RasterBlitterChooser* DefaultRasterBlitterChooser() {
  // Made on the first call and then shared by the draws that name no chooser.
  static RasterBlitterChooser chooser;
  return &chooser;
}

void TranslateRasterClip(const RasterClip& source, int32_t dx, int32_t dy, RasterClip* destination) {
  *destination = source;
  // The assignment has carried over the flags, which stay right because moving a clip changes
  // neither its shape nor whether it is empty. What remains is to shift the positions of the form
  // in force.
  if (source.aliased) {
    RegionTranslate(source.region, dx, dy, &destination->region);
  } else if (!source.alpha.IsEmpty()) {
    IntRect& b = destination->alpha.bounds;
    b = {b.left + dx, b.top + dy, b.right + dx, b.bottom + dy};
  }
}

// True only when the whole rectangle is known to be inside at full coverage, so that a caller may
// draw without clipping. False can also mean undecided, as for an alpha clip, and an empty
// rectangle gives false.
bool ClipContainsRect(const RasterClip& clip, const IntRect& rect) {
  if (rect.IsEmpty() || clip.empty) return false;
  if (clip.rect) {
    const IntRect& b = clip.bounds();
    return rect.left >= b.left && rect.top >= b.top && rect.right <= b.right && rect.bottom <= b.bottom;
  }
  if (!clip.aliased) return false;  // coverage below 255 somewhere inside
  int64_t covered = 0;
  // The region's rectangles do not overlap, so the areas add up to the whole only when no pixel is
  // left out. A 10 by 4 rectangle needs 40: pieces 6 and 4 wide give 24 + 16 and pass. The sums
  // are 64-bit because an area can exceed int32_t.
  ForEachRegionRect(clip.region, [&](const IntRect& r) {
    IntRect meet;
    if (IntersectIntRects(r, rect, &meet)) covered += meet.width64() * meet.height64();
  });
  return covered == rect.width64() * rect.height64();
}

// Maps the clip's bounds, grown by a pixel on each side, back into local space, where strokes and
// effects are computed. On false, for an empty clip or a matrix without an inverse, out is not
// written and must not be used.
bool ComputeConservativeLocalBounds(const RasterDraw& draw, Rect* out) {
  if (draw.clip->empty) return false;
  const IntRect& b = draw.clip->bounds();
  // Widened to 64 bits first, since an edge at the int32_t limit would overflow when moved by one.
  const Rect grown = {float(int64_t{b.left} - 1), float(int64_t{b.top} - 1), float(int64_t{b.right} + 1),
                      float(int64_t{b.bottom} + 1)};
  TransformMatrix inverse;
  if (!InvertMatrix(draw.transform, &inverse)) return false;
  *out = MapRectThroughMatrix(inverse, grown);
  return true;
}

void DrawRasterPaint(const RasterDraw& draw, const Paint& paint) {
  if (draw.clip->empty) return;
  DrawScratch scratch;
  Blitter* blitter = Chooser(draw)->ChooseBlitter(draw.destination, draw.transform, paint, &scratch.arena, false);
  if (!blitter) return;
  const IntRect& b = draw.clip->bounds();
  // The bounds are whole pixels, so an aliased fill covers them exactly; coverage from an alpha
  // clip is still applied.
  FillDevicePath(MakeRectPath({float(b.left), float(b.top), float(b.right), float(b.bottom)}, 0, 0), *draw.clip,
                 blitter, false);
}

void DrawRasterMasks(const RasterDraw& draw, const CoverageMask* masks, int32_t count, int32_t dx, int32_t dy,
                     const Paint& paint) {
  if (draw.clip->empty || count <= 0) return;
  DrawScratch scratch;
  Blitter* blitter = Chooser(draw)->ChooseBlitter(draw.destination, draw.transform, paint, &scratch.arena, false);
  if (!blitter) return;
  ClipBlitterWrapper wrapper;
  InitClipBlitterWrapperFor(&wrapper, *draw.clip, blitter);
  for (int32_t i = 0; i < count; ++i) {
    // A copy of the mask record, so that its bounds can be moved without changing the caller's.
    CoverageMask mask = masks[i];
    if (!mask.image) continue;
    // Adds in 64 bits and clamps, so a mask shifted far away stops at the int32_t limits instead
    // of wrapping round to the visible side.
    const auto add = [](int32_t a, int32_t b) {
      return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, INT32_MIN, INT32_MAX));
    };
    mask.bounds = {add(mask.bounds.left, dx), add(mask.bounds.top, dy), add(mask.bounds.right, dx),
                   add(mask.bounds.bottom, dy)};
    RegionClipIterator pieces(*wrapper.clip, mask.bounds);
    IntRect piece;
    while (pieces.Next(&piece)) wrapper.blitter->BlitMask(mask, piece);
  }
}

void DrawRasterPoints(const RasterDraw& draw, int32_t mode, size_t count, const Point* points, const Paint& paint,
                      RasterPathSink* device) {
  // Lines use points in pairs, so an odd last one is dropped.
  if (mode == kLinesMode) count &= ~size_t{1};
  if (count == 0 || draw.clip->empty) return;
  const TransformMatrix& m = draw.transform;
  // The fast route draws mapped points directly. It needs no sink, since a sink expects paths, and
  // no effect or mask filter, since those work on whole paths.
  if (!device && mode <= kPolygonMode && !paint.path_effect && !paint.mask_filter) {
    // Stays 0 when the fast route cannot draw the points; the test below then leaves them to the
    // general route.
    float radius = 0;
    const float width = paint.stroke_width;
    if (width == 0) {
      radius = 0.5f;
    } else if (mode == kPointsMode && paint.cap() != 1 && (GetTypeMask(m) & (kMaskAffine | kMaskPerspective)) == 0 &&
               std::fabs(std::fabs(m[0]) - std::fabs(m[4])) <= kPointScaleTolerance) {
      // Half the width in device pixels: width 4 at scale 3 gives 6. One radius serves both axes,
      // hence the test that the scales agree, and without skew or rotation the squares stay
      // upright.
      radius = width * std::fabs(m[0]) * 0.5f;
    }
    const IntRect& b = draw.clip->bounds();
    const bool clip_in_range = b.left >= -kFastRouteLimit && b.top >= -kFastRouteLimit &&
                               b.right <= kFastRouteLimit && b.bottom <= kFastRouteLimit;
    if (radius > 0 && clip_in_range) {
      DrawScratch scratch;
      Blitter* blitter = Chooser(draw)->ChooseBlitter(draw.destination, m, paint, &scratch.arena, false);
      if (!blitter) return;
      Point mapped[kPointBatch];
      // Polygon batches share a point so that the segment between them is drawn: the first takes
      // points 0 to 31 and the next starts at 31, not 32.
      const size_t overlap = mode == kPolygonMode ? 1 : 0;
      size_t start = 0;
      while (start < count) {
        size_t n = std::min<size_t>(kPointBatch, count - start);
        if (mode == kLinesMode) n &= ~size_t{1};
        MapPointsThroughMatrix(m, mapped, points + start, static_cast<int32_t>(n));
        // A point that does not map to finite coordinates ends the draw; batches before it are
        // already on the destination.
        if (!AllFinite(mapped, n)) return;
        DrawPointBatch(mode, mapped, static_cast<int32_t>(n), radius, paint, *draw.clip, blitter);
        // Has to be tested before stepping: with the overlap taken off, start would still be below
        // count after the last polygon batch.
        if (start + n >= count) break;
        start += n - overlap;
        if (n <= overlap) break;
      }
      return;
    }
  }
  // The general route.
  if (count >= (size_t{1} << 30) || !AllFinite(points, count)) return;
  Paint copy = paint;
  auto draw_path = [&](const VectorPath& path, const Paint& p) {
    if (device) device->DrawPath(path, p);
    else DrawRasterPath(draw, path, p, nullptr, true, false, nullptr);
  };
  if (mode == kPointsMode) {
    SetPaintStyle(&copy, kFillStyle);
    // Here the size is in local units and the transform is applied to the finished shape, so a
    // skewed or uneven scale distorts the points too.
    const float r = paint.stroke_width * 0.5f;
    for (size_t i = 0; i < count; ++i) {
      const Point p = points[i];
      if (paint.cap() == 1) {
        VectorPath circle;
        AddCircleToPath(&circle, p.x, p.y, r, 0);
        draw_path(circle, copy);
      } else {
        const Rect square = {p.x - r, p.y - r, p.x + r, p.y + r};
        if (device) draw_path(MakeRectPath(square, 0, 0), copy);
        else DrawRasterRect(draw, square, copy, nullptr, nullptr);
      }
    }
    return;
  }
  SetPaintStyle(&copy, kStrokeStyle);
  const size_t step = mode == kLinesMode ? 2 : 1;
  // Segments are stroked one at a time, so the corners of a polygon get the caps of two segments
  // and no join.
  for (size_t i = 0; i + 1 < count; i += step) {
    VectorPath segment;
    segment.MoveTo(points[i]);
    segment.LineTo(points[i + 1]);
    draw_path(segment, copy);
  }
}

// Picks the cheapest way to draw a rectangle; kRectPath is the answer for what the direct routes
// cannot reproduce. The stroke size is written only for kRectStroke, so callers must not read it
// for another type.
int32_t ComputeRectType(const Paint& paint, const TransformMatrix& matrix, Point* device_stroke_size) {
  if (paint.path_effect || paint.mask_filter) return kRectPath;
  uint32_t style = paint.style();
  const float width = paint.stroke_width;
  // A stroke without width adds nothing to the fill, so this can still be a plain fill.
  if (style == kStrokeAndFillStyle && width == 0) style = kFillStyle;
  // The direct routes work with upright device rectangles, so the matrix has to map a rectangle to
  // a rectangle.
  if (style != kStrokeAndFillStyle && (GetTypeMask(matrix) & kMaskRectStaysRect) != 0) {
    if (style == kFillStyle) return kRectFill;
    if (width == 0) return kRectHairline;
    // Only mitred corners within the limit come out square, as the outer edge of the frame must
    // be.
    if (paint.join() == 0 && paint.miter_limit >= kSquareCornerMiterLimit) {
      // The mapped vector (width, width), without translation.
      const Point v = {matrix[0] * width + matrix[1] * width, matrix[3] * width + matrix[4] * width};
      device_stroke_size->x = std::fabs(v.x);
      device_stroke_size->y = std::fabs(v.y);
      return kRectStroke;
    }
  }
  return kRectPath;
}

void DrawRasterRect(const RasterDraw& draw, const Rect& rect, const Paint& paint, const TransformMatrix* pre_matrix,
                    const Rect* device_bounds) {
  if (draw.clip->empty) return;
  TransformMatrix matrix = draw.transform;
  if (pre_matrix) ConcatMatrixBefore(&matrix, *pre_matrix);
  Point stroke = {0, 0};
  int32_t type = ComputeRectType(paint, matrix, &stroke);
  // A rectangle without area has no frame to build from, so its stroke goes through the path code.
  if (type == kRectStroke && rect.IsEmpty()) type = kRectPath;
  if (type == kRectPath) {
    VectorPath path = MakeRectPath(rect, 0, 0);
    // Passes pre_matrix along with the untouched draw, not the joined matrix, which would apply it
    // twice.
    DrawRasterPath(draw, path, paint, pre_matrix, true, false, nullptr);
    return;
  }
  // Sorted before it is grown, or a swapped pair of edges would move towards each other.
  Rect device = SortedRect(MapRectThroughMatrix(matrix, rect));
  if (type == kRectStroke) {
    // A stroke is centred on the edge, so half goes outside: edges 10 and 20 with stroke 4 become
    // 8 and 22. FrameDeviceRect finds the inside from this.
    device = {device.left - stroke.x / 2, device.top - stroke.y / 2, device.right + stroke.x / 2,
              device.bottom + stroke.y / 2};
  } else if (type == kRectHairline) {
    device = {device.left - 1, device.top - 1, device.right + 1, device.bottom + 1};
  }
  // Coordinates past the limit would not fit the fixed-point steps that follow, so such a
  // rectangle is not drawn.
  if (!RectFinite(device) || !RectInside(device, kDrawFixedPointLimit)) return;
  IntRect meet;
  // Only the answer counts; leaving here saves making a blitter for a rectangle out of view.
  if (!IntersectIntRects(RoundOutSaturated(device), draw.clip->bounds(), &meet)) return;
  DrawScratch scratch;
  // The blitter gets the joined matrix, so a shader follows pre_matrix as the geometry does.
  // DrawRasterBitmap relies on this.
  Blitter* blitter = Chooser(draw)->ChooseBlitter(draw.destination, matrix, paint, &scratch.arena, false);
  if (!blitter) return;
  const bool aa = paint.anti_alias();
  // Large rectangles (beyond the fast routes) take the same fills: the clip bounds them.
  switch (type) {
    case kRectFill: FillDeviceRect(device, *draw.clip, blitter, aa); break;
    case kRectStroke: FrameDeviceRect(device, stroke, *draw.clip, blitter, aa); break;
    default: HairlineDeviceRect(device, *draw.clip, blitter, aa); break;
  }
}

void DrawRasterPath(const RasterDraw& draw, const VectorPath& source, const Paint& source_paint,
                    const TransformMatrix* pre_matrix, bool path_is_mutable, bool draw_coverage, Blitter* blitter) {
  if (draw.clip->empty) return;
  // A copy, since a fill may add pre_matrix to the transform without touching the caller's draw.
  RasterDraw local = draw;
  VectorPath path = source;  // shares the storage; edits copy it
  const bool effect_or_stroke = source_paint.path_effect || source_paint.style() != kFillStyle;
  if (pre_matrix) {
    // Stroke widths and effects are measured after pre_matrix, so it goes into the points first:
    // with a pre_matrix scale of 2, a stroke of width 3 stays 3 wide. A plain fill has no width to
    // protect and joins the matrices, which maps the points once.
    if (effect_or_stroke) {
      VectorPath mapped;
      AddPathToPath(&mapped, path, *pre_matrix, 0);
      mapped.set_fill_type(path.fill_type());
      path = mapped;
    } else {
      ConcatMatrixBefore(&local.transform, *pre_matrix);
    }
  }
  const TransformMatrix& m = local.transform;
  const Paint* paint = &source_paint;
  // Declared out here because paint may point to it until the end of the function.
  Paint thin;
  bool hairline_stroke = false;
  // An anti-aliased stroke at most a pixel wide on the device is drawn as a hairline, its thinness
  // shown by a lower alpha. Perspective is left out because the device width then varies along the
  // path.
  if (paint->style() != kFillStyle && paint->stroke_width > 0 && paint->anti_alias() && !HasPerspective(m)) {
    const float w = paint->stroke_width;
    const float ax = std::fabs(m[0] * w), ay = std::fabs(m[3] * w);  // (w, 0) mapped
    const float bx = std::fabs(m[1] * w), by = std::fabs(m[4] * w);  // (0, w) mapped
    const float mx = std::max(ax, bx) + std::min(ax, bx) / 2;
    const float my = std::max(ay, by) + std::min(ay, by) / 2;
    if (mx <= 1 && my <= 1) {
      const float coverage = (mx + my) / 2;
      thin = *paint;
      SetPaintStrokeWidth(&thin, 0);
      int32_t mode = 3;
      if (coverage != 1 && GetPaintBlendMode(thin, &mode) && BlendModeTakesCoverageAsAlpha(mode, false)) {
        // Width 0.5 under the identity matrix gives mx = my = 0.5 and coverage 0.5, so scale is
        // 128; an alpha of 255 becomes (128 * 255) >> 8 = 127.
        const int32_t scale = static_cast<int32_t>(coverage * 256);
        const int32_t alpha = static_cast<int32_t>(std::lround(thin.color[3] * 255));
        SetPaintAlpha(&thin, float((scale * alpha) >> 8) / 255.0f);
      }
      paint = &thin;
      hairline_stroke = true;
    }
  }
  bool fill = true;
  if (paint->path_effect || paint->style() != kFillStyle) {
    if (hairline_stroke || (paint->style() == kStrokeStyle && paint->stroke_width == 0 && !paint->path_effect)) {
      fill = false;  // a hairline: drawn from the path itself
    } else {
      Rect cull;
      // Lets the stroker skip what cannot be seen. Without an inverse matrix there is no cull
      // rectangle, and the whole path is stroked.
      const bool have_cull = ComputeConservativeLocalBounds(local, &cull);
      VectorPath filled;
      ComputePaintFillPath(path, *paint, &filled, have_cull ? &cull : nullptr, m);
      // Strokes come back as outlines to fill; only hairline records leave a hairline.
      fill = !StrokeParamsFromPaint(*paint, StrokeResolutionScale(m)).IsHairline();
      path = filled;
    }
  }
  VectorPath device_path;
  AddPathToPath(&device_path, path, m, 0);
  // DrawRasterDevicePath reads the inverse bit from this type, so it has to survive the mapping.
  device_path.set_fill_type(path.fill_type());
  (void)path_is_mutable;
  DrawRasterDevicePath(local, device_path, *paint, fill, blitter, draw_coverage);
}

// Takes a path in device coordinates; the draw's transform serves only the blitter and the mask
// filter, and does not move the path again. A blitter given by the caller is used as it is.
void DrawRasterDevicePath(const RasterDraw& draw, const VectorPath& device_path, const Paint& paint, bool fill,
                          Blitter* blitter, bool coverage) {
  const Rect bounds = device_path.bounds();
  const bool inverse = (device_path.fill_type() & 2) != 0;
  // An inverse path paints outside its outline and can cover the clip even when its own bounds are
  // huge, so the size limit applies only to the others.
  if (!inverse && (!RectFinite(bounds) || !RectInside(bounds, kDrawFixedPointLimit))) return;
  if (inverse && !RectFinite(bounds)) return;
  DrawScratch scratch;
  if (!blitter)
    blitter = Chooser(draw)->ChooseBlitter(draw.destination, draw.transform, paint, &scratch.arena, coverage);
  if (!blitter) return;
  // The mask filter makes its own coverage from the path and draws it, so the normal fill must not
  // follow.
  if (fill && paint.mask_filter && !coverage) {
    FilterPathWithMaskFilter(*paint.mask_filter, device_path, draw.transform, *draw.clip, blitter, kFillStyle);
    return;
  }
  if (fill) FillDevicePath(device_path, *draw.clip, blitter, paint.anti_alias());
  else HairlineDevicePath(device_path, paint.cap(), *draw.clip, blitter, paint.anti_alias());
}

void DrawRasterBitmap(const RasterDraw& draw, const Bitmap& bitmap, const TransformMatrix& matrix,
                      const Rect* destination_bounds, const SamplingChoice& sampling, const Paint& source_paint) {
  if (draw.clip->empty || bitmap.width() <= 0 || bitmap.height() <= 0 || !bitmap.pixels()) return;
  Paint paint = source_paint;
  // The bitmap is drawn as a filled rectangle, so a stroke style would outline it instead.
  if (paint.style() != kFillStyle) SetPaintStyle(&paint, kFillStyle);
  TransformMatrix total = draw.transform;
  ConcatMatrixBefore(&total, matrix);
  const Rect source = Rect::FromSize(float(bitmap.width()), float(bitmap.height()));
  const Rect device = MapRectThroughMatrix(total, source);
  // An infinite or NaN edge would saturate to a false rectangle, so it is refused before the
  // rounding.
  if (!RectFinite(device)) return;
  const IntRect device_bounds = RoundOutSaturated(device);
  IntRect meet;
  if (!IntersectIntRects(device_bounds, draw.clip->bounds(), &meet)) return;
  const int32_t type = bitmap.color_type();
  // These colour types are kept from the sprite copy and drawn with a shader.
  const bool shader_only = type == kAlphaOnlyColorType || type == 18 || type == 20;
  if (!shader_only && IsPixelAlignedTransform(total, {bitmap.width(), bitmap.height()}, sampling, paint.anti_alias())) {
    // The bitmap lands on whole pixels at its rounded corner. A translation by a fraction (an
    // aliased draw takes any) rounds the corner, so the pixels it covers are those from there,
    // not the rounded-out bounds of where it was asked to go, which reach a row or column past it.
    const int32_t left = Saturate(std::floor(total[2] + 0.5));
    // An offset of 10.4 lands on 10 and 10.6 on 11, since floor(11.1) is 11.
    const int32_t top = Saturate(std::floor(total[5] + 0.5));
    // The far edges are added as doubles, so a sprite near the int32_t limit is clamped instead of
    // overflowing.
    const IntRect sprite = {left, top, Saturate(double(left) + bitmap.width()), Saturate(double(top) + bitmap.height())};
    IntRect covered;
    if (!IntersectIntRects(sprite, draw.clip->bounds(), &covered)) return;
    // The sprite blitter is called without a clip wrapper, so the whole sprite must be inside the
    // clip at full coverage. A partly clipped one takes the shader route below.
    if (ClipContainsRect(*draw.clip, sprite)) {
      DrawScratch scratch;
      Blitter* blitter = Chooser(draw)->ChooseSpriteBlitter(draw.destination, paint, bitmap.view(), left, top,
                                                            &scratch.arena);
      // The chooser may have no copy for this pair of formats or this paint; the shader route then
      // draws the bitmap.
      if (blitter) {
        blitter->BlitRect(covered.left, covered.top, covered.width(), covered.height());
        return;
      }
    }
  }
  // The rectangle is drawn in the bitmap's own space.
  RefPtr<PaintShader> shader = Chooser(draw)->MakeColorSourceForBitmap(paint, bitmap, sampling, MakeIdentityMatrix());
  if (!shader) return;
  // Changes the local copy of the paint, not the caller's.
  SetPaintShader(&paint, std::move(shader));
  // The bitmap's matrix goes in as pre_matrix, which places the rectangle and the shader alike;
  // that is why the shader was made with an identity matrix.
  DrawRasterRect(draw, source, paint, &matrix, nullptr);
}

}  // namespace graphics
