/*
 * Gives out a canvas and snapshots for a block of pixels, creating each on first request and
 * keeping it. Every write made through WriteSurfacePixels first goes through AboutToChange, which
 * drops the cached snapshot and generation id so that the next request makes new ones. Bitmap
 * surfaces either wrap the caller's memory or allocate zeroed memory, and both ways check size,
 * format and stride before a surface exists.
 */
#include "graphics/canvas/drawing_surface.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "graphics/core/color_type.h"
#include "graphics/core/pixel_conversion.h"

namespace graphics {
namespace {

// Limits each side on its own; once a stride is known, ValidBitmapSurfaceArgs also limits the
// total bytes.
constexpr int32_t kMaxSurfaceSide = 536870911;

std::atomic<uint32_t> g_next_surface_generation{1};

// Zero marks a surface without an id, so it is skipped when the counter wraps past 4294967295. The
// counter is shared, so different surfaces draw different ids until then.
uint32_t NextGeneration() {
  uint32_t id = g_next_surface_generation.fetch_add(1);
  while (id == 0) id = g_next_surface_generation.fetch_add(1);
  return id;
}

}  // namespace

DrawingSurface::DrawingSurface(const ImageDescription& description, const SurfaceProperties* properties)
    : properties_(properties ? *properties : SurfaceProperties{}),
      width_(description.width),
      height_(description.height) {}

DrawingSurface::~DrawingSurface() = default;

uint32_t DrawingSurface::generation_id() {
  // An id is taken only when asked for, so several changes in a row without a request use up none.
  if (generation_id_ == 0) generation_id_ = NextGeneration();
  return generation_id_;
}

// The surface keeps the canvas and the caller only borrows it. If NewCanvas gives null, null is
// returned and the next call tries again.
DrawingCanvas* DrawingSurface::canvas() {
  if (!canvas_) {
    canvas_ = NewCanvas();
    if (canvas_) AttachCanvasSurface(canvas_.get(), this);
  }
  return canvas_.get();
}

// Has to run before the pixels change. This version ignores `mode` and always permits the change.
bool DrawingSurface::AboutToChange(int32_t mode) {
  snapshot_ = nullptr;
  generation_id_ = 0;
  return true;
}

// Repeated calls share one image until AboutToChange clears it.
RefPtr<ImmutableImage> GetSurfaceSnapshot(DrawingSurface* surface) {
  if (!surface->snapshot_) surface->snapshot_ = surface->NewSnapshot();
  return surface->snapshot_;
}

bool ValidBitmapSurfaceArgs(const ImageDescription& description, uint64_t row_stride) {
  const int32_t w = description.width, h = description.height;
  if (w < 1 || h < 1 || w > kMaxSurfaceSide || h > kMaxSurfaceSide) return false;
  if (description.color_type() == 0 || description.alpha_type() == 0) return false;
  // Passes without any check on total bytes, so callers that need one must come with the real
  // stride.
  if (row_stride == kComputeRowStride) return true;
  const uint64_t pixel = uint64_t(BytesPerPixelForColorType(description.color_type()));
  // Also keeps the remainder below from dividing by zero.
  if (pixel == 0) return false;
  // For 100 pixels of 4 bytes, 400 and 404 pass, 396 is too short and 402 would split a pixel.
  if (row_stride < pixel * uint64_t(w) || row_stride % pixel != 0) return false;
  // The block must stay below 2^31 bytes: a stride of 65536 passes with 32767 rows and fails with
  // 32768.
  return row_stride * uint64_t(h) < (uint64_t{1} << 31);
}

BitmapSurface::BitmapSurface(const Bitmap& bitmap, bool owns_pixels, const SurfaceProperties* properties)
    : DrawingSurface(bitmap.info(), properties), bitmap_(bitmap), owns_pixels_(owns_pixels ? 1 : 0) {}

std::unique_ptr<DrawingCanvas> BitmapSurface::NewCanvas() { return MakeBitmapSurfaceCanvas(*this); }

RefPtr<ImmutableImage> BitmapSurface::NewSnapshot() { return MakeBitmapImageFromBitmap(bitmap_, 1); }

void BitmapSurface::OnWritePixels(const PixelView& view, int32_t x, int32_t y) {
  // The part of the view inside the surface, converted into the bitmap's format.
  const int32_t left = std::max(x, 0), top = std::max(y, 0);
  // The sum is formed in 64 bits because x plus the width may exceed int32_t; the minimum then
  // fits again.
  const int32_t right = int32_t(std::min<int64_t>(int64_t(x) + view.width(), width()));
  const int32_t bottom = int32_t(std::min<int64_t>(int64_t(y) + view.height(), height()));
  if (left >= right || top >= bottom) return;
  ImageDescription source = view.info;
  source.width = right - left;
  source.height = bottom - top;
  ImageDescription destination = bitmap_.info();
  destination.width = source.width;
  destination.height = source.height;
  // Skips what was cut off at the left and top: a view 10 wide at x = -3 fills columns 0 to 6 from
  // its own column 3 onwards.
  const void* from = view.AddressOf(left - x, top - y);
  void* to = bitmap_.view().AddressOf(left, top);
  ConvertPixels(destination, to, bitmap_.row_bytes(), source, from, view.row_bytes);
}

std::unique_ptr<DrawingCanvas> MakeBitmapSurfaceCanvas(const BitmapSurface& surface) {
  return MakeBitmapCanvas(surface.bitmap(), surface.properties());
}

RefPtr<DrawingSurface> MakeBitmapSurface(const ImageDescription& description, void* pixels, uint64_t row_stride,
                                         PixelReleaseCallback release, void* context,
                                         const SurfaceProperties* properties) {
  // A stride to compute is the minimum, and is checked like any given one.
  if (row_stride == kComputeRowStride) row_stride = MinRowBytes(description);
  if (!pixels || !ValidBitmapSurfaceArgs(description, row_stride)) {
    // Rejected pixels are released here, so the caller must not free them again after this null.
    if (release && pixels) release(pixels, context);
    return nullptr;
  }
  Bitmap bitmap;
  if (!InstallBitmapPixels(&bitmap, description, pixels, row_stride, release, context)) return nullptr;
  return MakeRef<BitmapSurface>(bitmap, false, properties);
}

// With no callback, the caller has to keep the pixels alive for as long as the surface uses them.
RefPtr<DrawingSurface> MakeBitmapSurfaceNoRelease(const ImageDescription& description, void* pixels,
                                                  uint64_t row_stride, const SurfaceProperties* properties) {
  return MakeBitmapSurface(description, pixels, row_stride, nullptr, nullptr, properties);
}

RefPtr<DrawingSurface> MakeRasterSurface(const ImageDescription& description, const SurfaceProperties* properties) {
  if (!ValidBitmapSurfaceArgs(description, kComputeRowStride)) return nullptr;
  const uint64_t stride = MinRowBytes(description);
  // The first check covers sides and formats, this one the bytes: 40000 x 20000 at 4 bytes per
  // pixel passes the first but needs 3200000000 bytes and fails here.
  if (!ValidBitmapSurfaceArgs(description, stride)) return nullptr;
  Bitmap bitmap;
  if (!TryAllocBitmapPixelsWithFlags(&bitmap, description, 1)) return nullptr;
  // Clears whole rows, padding included, so a new surface starts with all bytes zero.
  if (bitmap.pixels()) std::memset(bitmap.pixels(), 0, size_t(bitmap.row_bytes()) * size_t(bitmap.height()));
  return MakeRef<BitmapSurface>(bitmap, true, properties);
}

void WriteSurfacePixels(DrawingSurface* surface, const PixelView& view, int32_t x, int32_t y) {
  if (!view.pixels || view.width() < 1 || view.height() < 1) return;
  // The far edges stop at 2147483647 instead of wrapping: x = 2147483640 with a width of 100 ends
  // there.
  const IntRect source = {x, y, int32_t(std::min<int64_t>(int64_t(x) + view.width(), 2147483647)),
                          int32_t(std::min<int64_t>(int64_t(y) + view.height(), 2147483647))};
  const IntRect bounds = {0, 0, surface->width(), surface->height()};
  IntRect met;
  // Returning before AboutToChange lets a write that misses the surface keep its snapshot and id.
  if (!IntersectIntRects(source, bounds, &met)) return;
  // A 120 x 60 view at (-10, -5) spans {-10, -5, 110, 55} and covers a 100 x 50 surface, so none
  // of the old content needs keeping.
  const bool covers = source.left <= 0 && source.top <= 0 && source.right >= bounds.right &&
                      source.bottom >= bounds.bottom;
  if (!surface->AboutToChange(covers ? kSurfaceDiscardContent : kSurfaceRetainContent)) return;
  // Gets the unclipped view and position, as OnWritePixels does its own clipping.
  surface->OnWritePixels(view, x, y);
}

RefPtr<DrawingSurface> DrawingCanvas::OnNewSurface(const ImageDescription& description,
                                                   const SurfaceProperties* properties) {
  return MakeRasterSurface(description, properties);
}

RefPtr<DrawingSurface> MakeCanvasSurface(DrawingCanvas* canvas, const ImageDescription& description) {
  // Null properties are passed on, so the canvas's own are not carried over here.
  return canvas->OnNewSurface(description, nullptr);
}

}  // namespace graphics
