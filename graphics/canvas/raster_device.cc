/*
 * Turns canvas clips and draws into raster operations on one bitmap. The class's virtual methods
 * mostly forward to free functions, which read the bitmap view, local-to-device transform and
 * current clip from the device and pack them into a RasterDraw. Rects, paths, points, bitmaps and
 * glyph masks go through DrawTiler, which either passes that setup on unchanged or repeats the
 * draw per tile. Rounded rects become paths, and image rects end as a bitmap draw or as a rect
 * filled by a shader. Clip changes call Materialize first, so that a later Restore can bring back
 * the earlier clip.
 */
#include "graphics/canvas/raster_device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "graphics/canvas/image.h"
#include "graphics/core/color_type.h"
#include "graphics/core/path_builder.h"
#include "graphics/raster/scan_convert.h"

namespace graphics {
namespace {

constexpr int32_t kOpaqueAlphaTypeValue = 1;
constexpr int32_t kHighestColorType = 24;

Rect SortedRect(const Rect& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
          std::max(r.top, r.bottom)};
}

bool ColorTypeHasNoAlpha(int32_t color_type) {
  return GetColorTypeInfo(color_type).alpha_rule == AlphaRule::kNoAlpha;
}

}  // namespace

// Returns the address of the zeroed pixels as the handle. A bitmap that ends up without pixels
// gives handle 0, which CreateRasterDevice treats as a failed allocation.
uintptr_t HeapRasterHandleAllocator::AllocateBitmap(const ImageDescription& description, Bitmap* bitmap) {
  if (!TryAllocBitmapPixelsWithFlags(bitmap, description, 1)) return 0;
  // Row bytes are multiplied by the height as size_t, so on 64-bit targets a large bitmap does not
  // wrap a 32-bit product.
  if (bitmap->pixels())
    std::memset(bitmap->pixels(), 0, static_cast<size_t>(bitmap->row_bytes()) * size_t(bitmap->height()));
  return reinterpret_cast<uintptr_t>(bitmap->pixels());
}

// Resets the stack to a single record whose clip is the full device rect. From then on the stack
// must never be empty, because current() takes the back of the deque unchecked.
void InitDeviceClipStack(DeviceClipStack* stack, int32_t width, int32_t height) {
  stack->records.clear();
  stack->bounds = {0, 0, width, height};
  // Decided once from the device size and consulted by the three clip operations: on a device
  // beyond the fixed-point limit, clip edges are not anti-aliased even when the caller asks for
  // it.
  stack->no_anti_alias = RectExceedsFixedPointLimit(stack->bounds) ? 1 : 0;
  stack->records.emplace_back();
  RasterClipFromRect(&stack->records.back().clip, stack->bounds);
}

RasterDevice::RasterDevice(const Bitmap& bitmap, const SurfaceProperties& properties, uintptr_t handle)
    : DrawingDevice(bitmap.info(), properties), bitmap_(bitmap), handle_(handle) {
  InitDeviceClipStack(&clip_stack_, bitmap.width(), bitmap.height());
  SetDeviceCoordinateSystem(this, Matrix44(), Matrix44(), Matrix44(), 0, 0);
  glyph_runs_ = GlyphRunDrawer(properties, bitmap.info().color_type(), bitmap.info().color_space());
}

// Replaces only the local part of the coordinate system; the current device-to-global and
// global-to-device matrices are handed back as they are.
void RasterDevice::SetLocalToDevice(const TransformMatrix& matrix) {
  SetDeviceCoordinateSystem(this, device_to_global_, global_to_device_, MakeMatrix44FromTransform(matrix), 0, 0);
}

// Undoes the latest Save. A pending count means no clip followed that save, so dropping the count
// is enough; otherwise the top record was pushed by Materialize and is popped. The size test keeps
// the base record in place when there are more restores than saves.
void RasterDevice::Restore() {
  ClipStackRecord& record = clip_stack_.current();
  if (record.deferred_saves > 0) --record.deferred_saves;
  else if (clip_stack_.records.size() > 1) clip_stack_.records.pop_back();
}

// Gives the caller a record it may change. With a save pending, that save is turned into a pushed
// copy of the clip; with none, the current record itself is returned and changed in place.
// Example: Save, Save, ClipRect leaves the old record with a count of 1 and a new record on top.
// The first Restore pops the new one, the second lowers the count to 0, and the old clip is
// untouched throughout.
ClipStackRecord& RasterDevice::Materialize() {
  ClipStackRecord& record = clip_stack_.current();
  if (record.deferred_saves > 0) {
    // The save moves from the count into the new record, so it must be taken off here; otherwise
    // one Save would need two Restores. The copy starts with a count of 0.
    --record.deferred_saves;
    ClipStackRecord copy;
    copy.clip = record.clip;
    clip_stack_.records.push_back(std::move(copy));
  }
  return clip_stack_.current();
}

// Leaves *out untouched and returns false when the device has no pixels.
bool RasterDevice::SnapshotBitmap(Bitmap* out) {
  if (!bitmap_.pixels()) return false;
  *out = bitmap_;
  return true;
}

void RasterDevice::DrawImageWithMatrix(const Bitmap& bitmap, const TransformMatrix& matrix,
                                       const SamplingChoice& sampling, const Paint& paint) {
  RasterDeviceDrawBitmap(this, bitmap, matrix, nullptr, sampling, paint);
}

// Gives direct access to the pixels, or null if there are none, the bitmap is immutable, or device
// space differs from global space by more than a whole-pixel shift. The outputs are optional and
// are written only once these checks have passed.
void* RasterDevice::AccessPixels(ImageDescription* description, uint64_t* row_bytes, IntPoint* origin) {
  if (!bitmap_.pixels() || IsBitmapImmutable(bitmap_)) return nullptr;
  int32_t at[2];
  if (!IsIntegerTranslation(ReduceMatrix44(device_to_global()), at)) return nullptr;
  if (description) *description = bitmap_.info();
  if (row_bytes) *row_bytes = bitmap_.row_bytes();
  // The origin is the device's top-left pixel in global space, taken from the device-to-global
  // translation.
  if (origin) *origin = {at[0], at[1]};
  return bitmap_.pixels();
}

void RasterDevice::ClipRect(const Rect& rect, int32_t op, bool anti_alias) {
  // Must come before the clip is changed: altering the record while a save is still only counted
  // would lose the clip that Restore has to bring back.
  ClipStackRecord& record = Materialize();
  RasterClipOpRect(&record.clip, rect, local_to_device(), op, anti_alias && !clip_stack_.no_anti_alias);
}
void RasterDevice::ClipRRect(const RoundedRect& rounded, int32_t op, bool anti_alias) {
  RasterDeviceClipRRect(this, rounded, op, anti_alias);
}
void RasterDevice::ClipPath(const VectorPath& path, int32_t op, bool anti_alias) {
  RasterDeviceClipPath(this, path, op, anti_alias);
}
RefPtr<DrawingDevice> RasterDevice::CreateCompatibleDevice(const RasterDeviceCreateRequest& request,
                                                           const Paint* layer_paint) {
  return CreateCompatibleRasterDevice(*this, request, layer_paint);
}
void RasterDevice::DrawPaint(const Paint& paint) { RasterDeviceDrawPaint(this, paint); }
void RasterDevice::DrawRect(const Rect& rect, const Paint& paint) { RasterDeviceDrawRect(this, rect, paint); }
void RasterDevice::DrawRRect(const RoundedRect& rounded, const Paint& paint) {
  RasterDeviceDrawRRect(this, rounded, paint);
}
void RasterDevice::DrawPath(const VectorPath& path, const Paint& paint, bool path_may_be_modified) {
  RasterDeviceDrawPath(this, path, paint, path_may_be_modified);
}
void RasterDevice::DrawGlyphRunList(DrawingCanvas* canvas, const GlyphRunList& list, const Paint& paint) {
  RasterDeviceDrawGlyphRuns(this, canvas, list, paint);
}

// Draws a glyph run list by handing the device's GlyphRunDrawer two callbacks: one for batches of
// glyphs with masks, one for glyphs drawn as images. An empty clip returns before any glyph work
// is done.
void RasterDeviceDrawGlyphRuns(RasterDevice* device, DrawingCanvas* canvas, const GlyphRunList& list,
                               const Paint& paint) {
  if (device->IsClipEmpty()) return;
  const TransformMatrix transform = device->local_to_device();
  // Colour glyphs are images: drawn as bitmaps with the text's alpha, not as coverage.
  const auto draw_image = [device](const Bitmap& image, const TransformMatrix& matrix, const Paint& image_paint) {
    RasterDeviceDrawBitmap(device, image, matrix, nullptr, SamplingChoice::Linear(), image_paint);
  };
  device->glyph_runs_.PaintGlyphRunList(
      canvas, list, paint, transform, [device](const AcceptedGlyph* glyphs, int32_t count, const Paint& mask_paint) {
        std::vector<CoverageMask> masks;
        masks.reserve(static_cast<size_t>(count));
        // Splits the batch in two. ARGB masks are drawn at once as premultiplied bitmaps at their
        // own bounds, while the others are collected and drawn together after the loop, so within
        // a batch the colour glyphs land underneath.
        for (int32_t i = 0; i < count; ++i) {
          CoverageMask mask;
          GetGlyphMaskAt(*glyphs[i].glyph, &mask, float(glyphs[i].x), float(glyphs[i].y));
          if (mask.format != kMaskArgb32) {
            masks.push_back(mask);
            continue;
          }
          Bitmap pixels;
          // A colour glyph without an image, or whose pixels cannot be installed, is skipped and
          // the rest of the batch goes on.
          if (!mask.image ||
              !InstallBitmapPixels(&pixels, MakeNative32ImageDescription(mask.bounds.width(), mask.bounds.height(),
                                                                         kPremulAlphaType),
                                   mask.image, mask.row_bytes, nullptr, nullptr))
            continue;
          RasterDeviceDrawBitmap(device, pixels, MakeTranslateMatrix(float(mask.bounds.left), float(mask.bounds.top)),
                                 nullptr, SamplingChoice(), ColorGlyphPaint(mask_paint));
        }
        // From here count means the collected masks, not the glyphs received; a batch of colour
        // glyphs alone ends here.
        count = static_cast<int32_t>(masks.size());
        if (count == 0) return;
        // No bounds are given, so on a large device the masks are replayed for each tile of the
        // whole clip.
        DrawTiler tiler(device, nullptr);
        const auto draw = [&] {
          // A tile's transform ends with the move to its origin.
          const int32_t dx = static_cast<int32_t>(tiler.draw().transform[kTranslateX] - device->local_to_device()[kTranslateX]);
          const int32_t dy = static_cast<int32_t>(tiler.draw().transform[kTranslateY] - device->local_to_device()[kTranslateY]);
          DrawRasterMasks(tiler.draw(), masks.data(), count, dx, dy, mask_paint);
        };
        if (tiler.done()) return;
        if (!tiler.needs_tiling()) {
          draw();
          return;
        }
        while (tiler.Next()) draw();
      },
      GetGlyphStrikeCache(), draw_image);
}

void RasterDevice::DrawImageRect(const ImmutableImage& image, const Rect* source, const Rect& destination,
                                 const SamplingChoice& sampling, const Paint& paint, int32_t constraint) {
  Bitmap bitmap;
  if (!image.GetReadOnlyBitmap(&bitmap)) return;
  RasterDeviceDrawBitmapRect(this, bitmap, source, destination, sampling, paint, constraint);
}
bool RasterDevice::SnapSubset(RefPtr<SubsetImage>* out, const IntRect& subset, bool force_copy) {
  return SnapRasterDeviceSubset(this, out, subset, force_copy);
}
void RasterDevice::DrawSubsetImage(const SubsetImage& image, const TransformMatrix& matrix,
                                   const SamplingChoice& sampling, const Paint& paint) {
  RasterDeviceDrawSubsetImage(this, image, matrix, sampling, paint);
}

// Builds the device in memory supplied by the caller, which must be large enough and aligned for a
// RasterDevice. The object must not be released with a plain delete; its destructor has to be run
// explicitly.
RasterDevice* ConstructRasterDevice(void* storage, const Bitmap& bitmap, const SurfaceProperties& properties,
                                    uintptr_t handle) {
  return new (storage) RasterDevice(bitmap, properties, handle);
}

// Checks the description, obtains pixels from the allocator or the heap, and wraps them in a
// device. Zero width or height passes the size check.
RefPtr<RasterDevice> CreateRasterDevice(const ImageDescription& source, const SurfaceProperties& properties,
                                        RasterHandleAllocator* allocator) {
  const int32_t type = source.color_type();
  if (source.width < 0 || source.height < 0 || type <= 0 || type > kHighestColorType) return nullptr;
  ImageDescription description = source;
  // Done before allocation because the alpha type then picks the branch below: a colour type
  // without alpha takes the opaque path whatever alpha type the caller asked for.
  if (ColorTypeHasNoAlpha(type))
    description.color_info = MakeColorInfoWithAlphaType(description.color_info, kOpaqueAlphaTypeValue);
  Bitmap bitmap;
  uintptr_t handle = 0;
  if (allocator) {
    handle = allocator->AllocateBitmap(description, &bitmap);
    if (handle == 0) return nullptr;
  } else if (description.alpha_type() == kOpaqueAlphaTypeValue) {
    uint64_t row_bytes = MinRowBytes(description);
    // A row size of 2^31 bytes or more is not passed on; the allocation is asked for with 0
    // instead.
    if (row_bytes >= (uint64_t{1} << 31)) row_bytes = 0;
    if (!TryAllocBitmapPixels(&bitmap, description, row_bytes)) return nullptr;
  } else {
    if (!TryAllocBitmapPixelsWithFlags(&bitmap, description, 1)) return nullptr;
    // Pixels with alpha start as all zero bytes, so a new layer is transparent until something is
    // drawn. The opaque branch above does no such clearing.
    if (bitmap.pixels())
      std::memset(bitmap.pixels(), 0, static_cast<size_t>(bitmap.row_bytes()) * size_t(bitmap.height()));
  }
  return MakeRef<RasterDevice>(bitmap, properties, handle);
}

// Makes a device for a layer: surface properties come from the parent except for the pixel
// geometry, which comes from the request.
RefPtr<RasterDevice> CreateCompatibleRasterDevice(const RasterDevice& device,
                                                  const RasterDeviceCreateRequest& request, const Paint* layer_paint) {
  SurfaceProperties properties = device.surface_properties();
  properties.pixel_geometry = static_cast<int32_t>(request.pixel_geometry);
  ImageDescription description = request.description;
  // A layer whose paint has an image filter is forced to 8888 BGRA, whatever colour type was
  // requested.
  if (layer_paint && layer_paint->image_filter)
    description.color_info = MakeColorInfoWithColorType(description.color_info, kBgra8888ColorType);
  return CreateRasterDevice(description, properties, request.allocator);
}

// Unlike the ClipRRect method, which drops it, this returns the result of the clip operation.
bool RasterDeviceClipRRect(RasterDevice* device, const RoundedRect& rounded, int32_t op, bool anti_alias) {
  ClipStackRecord& record = device->Materialize();
  return RasterClipOpRoundedRect(&record.clip, rounded, device->local_to_device(), op,
                                 anti_alias && !device->clip_stack_.no_anti_alias);
}

bool RasterDeviceClipPath(RasterDevice* device, const VectorPath& path, int32_t op, bool anti_alias) {
  ClipStackRecord& record = device->Materialize();
  return RasterClipOpPath(&record.clip, path, device->local_to_device(), op,
                          anti_alias && !device->clip_stack_.no_anti_alias);
}

// Sets up the draw and decides among three outcomes: nothing to draw (done), one draw with the
// device's own view and clip, or tiling through Next. The draw keeps pointers to the device's clip
// or to this object's tile_clip_, so the device clip must not change while the tiler is in use,
// and the tiler must not be copied.
DrawTiler::DrawTiler(RasterDevice* device, const Rect* bounds) : device_(device) {
  view_ = device->bitmap().view();
  const RasterClip& clip = device->clip();
  const IntRect clip_bounds = clip.bounds();
  draw_.destination = view_;
  draw_.transform = device->local_to_device();
  draw_.clip = &clip;
  draw_.chooser = device->chooser_;
  // Tests the far edges, not the width and height, because coordinates themselves must stay within
  // the limit. A clip from x = 8000 to 8200 is only 200 wide but is still tiled; its single tile
  // is moved to run from 0 to 200.
  if (clip_bounds.right <= kMaxTileSize && clip_bounds.bottom <= kMaxTileSize) return;
  if (bounds) {
    const Rect mapped = MapRectThroughMatrix(device->local_to_device(), *bounds);
    // Bounds are in local space and are mapped to device space first. If they miss the clip, the
    // whole draw is dropped.
    if (!IntersectIntRects(RoundOutSaturated(mapped), clip_bounds, &area_)) {
      done_ = true;
      return;
    }
    // A small shape near the origin of a huge device needs no tiles, even though the clip reaches
    // past the limit.
    if (area_.right <= kMaxTileSize && area_.bottom <= kMaxTileSize) return;
  } else {
    area_ = clip_bounds;
    if (area_.IsEmpty()) {
      done_ = true;
      return;
    }
  }
  needs_tiling_ = true;
  draw_.clip = &tile_clip_;
  // Starts one tile to the left of the area, so that the first call of Next steps onto its left
  // edge. Callers must therefore call Next before using draw() when tiling.
  origin_x_ = area_.left - kMaxTileSize;
  origin_y_ = area_.top;
}

// Walks the area row by row and rebuilds view, clip and transform for each tile. For an area of
// 10000 x 9000 at the origin, tiles start at (0, 0), (8191, 0), (0, 8191) and (8191, 8191), the
// last covering 1809 x 809 pixels; the fifth call returns false.
bool DrawTiler::Next() {
  if (done_) return false;
  // In 64 bits: areas may end near the top of the 32-bit range.
  int64_t x = int64_t{origin_x_} + kMaxTileSize;
  if (x >= area_.right) {
    x = area_.left;
    const int64_t y = int64_t{origin_y_} + kMaxTileSize;
    if (y >= area_.bottom) {
      done_ = true;
      return false;
    }
    origin_y_ = static_cast<int32_t>(y);
  }
  origin_x_ = static_cast<int32_t>(x);
  const IntRect tile = {origin_x_, origin_y_, static_cast<int32_t>(std::min<int64_t>(int64_t{origin_x_} + kMaxTileSize, area_.right)),
                        static_cast<int32_t>(std::min<int64_t>(int64_t{origin_y_} + kMaxTileSize, area_.bottom))};
  // The tile's clip: the device clip inside the tile, moved to the tile's origin.
  RasterClip cut;
  RasterClipFromRect(&cut, tile);
  RasterClipOp(&cut, device_->clip(), kClipIntersect);
  TranslateRasterClip(cut, -origin_x_, -origin_y_, &tile_clip_);
  // The view is cut only at its left and top, so that its pixel (0, 0) is the tile's origin. The
  // right and bottom limits of the tile come from the clip.
  if (!ExtractPixelViewSubset(view_, &draw_.destination, {origin_x_, origin_y_, view_.width(), view_.height()}))
    draw_.destination = view_;
  // Starts again from the device's transform for each tile; adding to the previous tile's
  // transform would pile up the shifts.
  draw_.transform = device_->local_to_device();
  ConcatMatrixAfter(&draw_.transform, MakeTranslateMatrix(float(-origin_x_), float(-origin_y_)));
  return true;
}

namespace {

// Runs `draw` once per tile (once without tiling).
template <typename F>
void ForEachTile(RasterDevice* device, const Rect* bounds, F&& draw) {
  DrawTiler tiler(device, bounds);
  if (tiler.done()) return;
  if (!tiler.needs_tiling()) {
    draw(tiler.draw(), false);
    return;
  }
  while (tiler.Next()) draw(tiler.draw(), true);
}

}  // namespace

// Callers use the result only to narrow the tiled area, so false is no error: they pass null
// bounds and the whole clip is tiled.
bool ComputePaintFastBounds(const Paint& paint, const Rect& bounds, Rect* out) {
  if (paint.path_effect || paint.mask_filter || paint.image_filter) return false;
  float grow = 0;
  if (paint.style() != kFillStyle) {
    const float width = paint.stroke_width == 0 ? 1 : paint.stroke_width;
    float factor = 0.5f;
    // Takes the largest reach of joins and caps as a multiple of the stroke width. Width 10 with
    // join 0 and a miter limit of 4 gives factor 2 and grows each side by 20; with another join
    // and cap 2 it grows by about 7.07.
    if (paint.join() == 0) factor = std::max(factor, 0.5f * std::max(1.0f, paint.miter_limit));
    if (paint.cap() == 2) factor = std::max(factor, 0.70710678f);
    grow = width * factor;
  }
  // Hairlines are a device pixel wide whatever the transform.
  if (paint.style() != kFillStyle && paint.stroke_width == 0) return false;
  *out = {bounds.left - grow, bounds.top - grow, bounds.right + grow, bounds.bottom + grow};
  // Infinite or NaN edges cannot be turned into a tile area, so they count as no bounds, although
  // *out has been written by then.
  return std::isfinite(out->left) && std::isfinite(out->top) && std::isfinite(out->right) &&
         std::isfinite(out->bottom);
}

namespace {
bool PaintFastBounds(const Paint& paint, const Rect& bounds, Rect* out) {
  return ComputePaintFastBounds(paint, bounds, out);
}
}  // namespace

// Bypasses DrawTiler and hands the full view and clip to the raster operation in one draw.
void RasterDeviceDrawPaint(RasterDevice* device, const Paint& paint) {
  RasterDraw draw;
  draw.destination = device->bitmap().view();
  draw.transform = device->local_to_device();
  draw.clip = &device->clip();
  draw.chooser = device->chooser();
  DrawRasterPaint(draw, paint);
}

// Computes no bounds for the points, so a large clip is tiled in full.
void RasterDeviceDrawPoints(RasterDevice* device, int32_t mode, size_t count, const Point* points,
                            const Paint& paint) {
  ForEachTile(device, nullptr,
              [&](const RasterDraw& draw, bool) { DrawRasterPoints(draw, mode, count, points, paint, nullptr); });
}

void RasterDeviceDrawRect(RasterDevice* device, const Rect& rect, const Paint& paint) {
  Rect bounds;
  // The rect is sorted before it is grown, as growing a reversed one would shrink it: left 10,
  // right 0 grown by 2 would become 8 and 2 in place of -2 and 12. The draw itself still gets the
  // caller's rect.
  const bool have = PaintFastBounds(paint, SortedRect(rect), &bounds);
  ForEachTile(device, have ? &bounds : nullptr,
              [&](const RasterDraw& draw, bool) { DrawRasterRect(draw, rect, paint, nullptr, nullptr); });
}

void RasterDeviceDrawRRect(RasterDevice* device, const RoundedRect& rounded, const Paint& paint) {
  // The path is a temporary made for this call, hence the permission to modify it.
  RasterDeviceDrawPath(device, MakeRoundRectPath(rounded, 0), paint, true);
}

void RasterDeviceDrawPath(RasterDevice* device, const VectorPath& path, const Paint& paint,
                          bool path_may_be_modified) {
  Rect bounds;
  const Rect* draw_bounds = nullptr;
  const bool small = device->width() <= kMaxTileSize && device->height() < kMaxTileSize + 1;
  // Bounds are worked out only when the device is large enough to tile. A path whose fill type has
  // the bit of value 2 set gets none, so its draw is not narrowed to the path's bounds.
  if (!small && (path.fill_type() & 2) == 0 && PaintFastBounds(paint, path.bounds(), &bounds)) draw_bounds = &bounds;
  ForEachTile(device, draw_bounds, [&](const RasterDraw& draw, bool tiled) {
    // With tiling the same path is drawn again for the next tile, so permission to modify it is
    // withdrawn.
    const bool may_modify = path_may_be_modified && !tiled;
    device->last_path_mutable_ = may_modify;
    DrawRasterPath(draw, path, paint, nullptr, may_modify, false, nullptr);
  });
}

// The destination, when given, also serves as the tile bounds, in local space. Without one, a
// large device derives them from the bitmap's size mapped by the matrix.
void RasterDeviceDrawBitmap(RasterDevice* device, const Bitmap& bitmap, const TransformMatrix& matrix,
                            const Rect* destination, const SamplingChoice& sampling, const Paint& paint) {
  Rect bounds;
  const Rect* draw_bounds = destination;
  if (!destination && (device->width() > kMaxTileSize || device->height() > kMaxTileSize)) {
    const Rect mapped =
        MapRectThroughMatrix(matrix, Rect::FromSize(float(bitmap.width()), float(bitmap.height())));
    Rect widened;
    Paint fill = paint;
    // The bounds are taken as for a fill, so a stroke style left in the paint neither widens them
    // nor makes them unavailable. The draw still receives the original paint.
    SetPaintStyle(&fill, kFillStyle);
    if (PaintFastBounds(fill, mapped, &widened)) {
      bounds = widened;
      draw_bounds = &bounds;
    }
  }
  ForEachTile(device, draw_bounds, [&](const RasterDraw& draw, bool) {
    DrawRasterBitmap(draw, bitmap, matrix, destination, sampling, paint);
  });
}

void RasterDeviceDrawImageRect(RasterDevice* device, const SubsetImage& image, const Rect* source_rect,
                               const Rect& destination, const SamplingChoice& sampling, const Paint& paint,
                               int32_t constraint) {
  Bitmap bitmap;
  if (!image.GetBitmap(&bitmap)) return;
  RasterDeviceDrawBitmapRect(device, bitmap, source_rect, destination, sampling, paint, constraint);
}

// Maps a source rect of the bitmap onto a destination rect, as a direct bitmap draw where possible
// and otherwise as a rect filled with a bitmap shader. A bitmap without pixels, or a source rect
// wholly outside it, draws nothing.
void RasterDeviceDrawBitmapRect(RasterDevice* device, const Bitmap& bitmap, const Rect* source_rect,
                                const Rect& destination, const SamplingChoice& sampling, const Paint& paint,
                                int32_t constraint) {
  if (!bitmap.pixels()) return;
  const Rect whole = Rect::FromSize(float(bitmap.width()), float(bitmap.height()));
  Rect source = source_rect ? *source_rect : whole;
  Rect dest = destination;
  // Built from the unclipped rects, so that trimming the source below keeps the requested scale
  // and position.
  TransformMatrix matrix = ReduceMatrix44(MakeRectToRectMatrix44(source, dest));
  bool need_subset = false;
  if (source_rect && !(source.left <= 0 && source.top <= 0 && source.right >= whole.right &&
                       source.bottom >= whole.bottom)) {
    Rect adjusted;
    if (!IntersectFloatRects(&adjusted, source, whole)) return;
    source = adjusted;
    // The destination shrinks along with the source. Source x from -10 to 10 drawn to 0 to 40 has
    // scale 2; trimmed to 0 to 10, it lands on 20 to 40.
    dest = MapRectThroughMatrix(matrix, source);
    if (!std::isfinite(dest.left) || !std::isfinite(dest.top) || !std::isfinite(dest.right) ||
        !std::isfinite(dest.bottom))
      return;
    need_subset = true;
  }
  const bool plain_nearest = sampling.max_anisotropy == 0 && !sampling.use_cubic && sampling.cubic_b == 0 &&
                             sampling.cubic_c == 0 && sampling.filter == FilterMode::kNearest &&
                             sampling.mipmap == MipmapMode::kNone;
  Bitmap drawn = bitmap;
  // In this case the whole bitmap stays the shader's image, so no subset is extracted and the
  // matrix needs no offset.
  bool shader_route = constraint == 1 && need_subset && !plain_nearest;
  if (need_subset && !shader_route) {
    // Cuts out the whole pixels that cover the source, then shifts the matrix so the cut bitmap
    // lands where those pixels were. Source x from 1.5 to 4.5 gives pixels 1 to 5 and an offset of
    // 1.
    const IntRect subset = RoundOutSaturated(source);
    if (!ExtractBitmapSubset(bitmap, &drawn, subset)) return;
    if (subset.left > 0 || subset.top > 0)
      ConcatMatrixBefore(&matrix, MakeTranslateMatrix(float(subset.left), float(subset.top)));
    const Rect exact = {float(subset.left), float(subset.top), float(subset.right), float(subset.bottom)};
    // With fractional edges the cut bitmap is larger than the source, and drawing it whole would
    // spill over the destination. The shader route fills exactly dest instead.
    if (!(source == exact)) shader_route = true;
  }
  // A mask filter combined with more than a translation also goes through the shader and the rect
  // draw.
  if (paint.mask_filter && (GetTypeMask(matrix) & ~kMaskTranslate & kMaskAllTransforms) != 0) shader_route = true;
  if (shader_route) {
    RasterBlitterChooser* chooser = device->chooser() ? device->chooser() : DefaultRasterBlitterChooser();
    RefPtr<PaintShader> shader = chooser->MakeColorSourceForBitmap(paint, drawn, sampling, matrix);
    if (!shader) return;
    Paint fill = paint;
    // The shader supplies the image and the rect its outline, so the paint must fill even if the
    // caller's style was a stroke.
    SetPaintStyle(&fill, kFillStyle);
    SetPaintShader(&fill, std::move(shader));
    RasterDeviceDrawRect(device, dest, fill);
    return;
  }
  RasterDeviceDrawBitmap(device, drawn, matrix, &dest, sampling, paint);
}

// The matrix is used as the complete transform to device pixels; the device's own local-to-device
// transform is not applied, and the draw is not tiled.
void RasterDeviceDrawSubsetImage(RasterDevice* device, const SubsetImage& image, const TransformMatrix& matrix,
                                 const SamplingChoice& sampling, const Paint& paint) {
  Bitmap bitmap;
  if (!image.GetBitmap(&bitmap) || !device->bitmap().pixels()) return;
  RasterDraw draw;
  draw.destination = device->bitmap().view();
  draw.transform = matrix;
  draw.clip = &device->clip();
  draw.chooser = device->chooser();
  DrawRasterBitmap(draw, bitmap, MakeIdentityMatrix(), nullptr, sampling, paint);
}

// Without force_copy the image is made from the device's own bitmap. With it, the entire bitmap is
// copied, not just the subset, so the subset's coordinates hold for both cases. A failed
// allocation or read returns false.
bool SnapRasterDeviceSubset(RasterDevice* device, RefPtr<SubsetImage>* out, const IntRect& subset,
                            bool force_copy) {
  if (!force_copy) return MakeRasterSubsetImage(out, subset, device->bitmap(), device->surface_properties());
  Bitmap copy;
  const Bitmap& source = device->bitmap();
  if (!TryAllocBitmapPixels(&copy, source.info(), MinRowBytes(source.info()))) return false;
  if (!ReadBitmapPixels(source, copy.info(), copy.pixels(), copy.row_bytes(), 0, 0)) return false;
  return MakeRasterSubsetImage(out, subset, copy, device->surface_properties());
}

uintptr_t GetRasterDeviceHandle(const RasterDevice& device) { return device.handle_; }

// After this, AccessPixels returns null for the device.
void SetRasterDeviceImmutable(RasterDevice* device) { SetBitmapImmutable(&device->bitmap_); }

}  // namespace graphics
