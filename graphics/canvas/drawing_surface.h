// Drawing surfaces: reference-counted drawing targets that hand out a canvas to draw into them and
// immutable snapshots of their content. A snapshot is a copy made once and shared until the next
// change; the surface's canvas tells the surface before each draw, which drops the cached snapshot
// (holders keep theirs unchanged). BitmapSurface draws into caller pixels, or pixels of its own.
#ifndef BRONTILE_GRAPHICS_CANVAS_DRAWING_SURFACE_H_
#define BRONTILE_GRAPHICS_CANVAS_DRAWING_SURFACE_H_

#include <cstdint>
#include <memory>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/image.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/pixel_view.h"
#include "graphics/core/ref_counted.h"

namespace graphics {

// What a draw may do to the surface's content.
enum SurfaceChangeMode : int32_t { kSurfaceDiscardContent = 0, kSurfaceRetainContent = 1 };

class DrawingSurface : public RefCountedObject {
 public:
  ~DrawingSurface() override;

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  const SurfaceProperties& properties() const { return properties_; }
  // Changes each time the content changes; 0 until first asked.
  uint32_t generation_id();

  // The surface's canvas, made once.
  DrawingCanvas* canvas();
  // Told before the content changes; false refuses the change (a pixel write is then skipped).
  virtual bool AboutToChange(int32_t mode);

 protected:
  DrawingSurface(const ImageDescription& description, const SurfaceProperties* properties);
  virtual std::unique_ptr<DrawingCanvas> NewCanvas() = 0;
  virtual RefPtr<ImmutableImage> NewSnapshot() = 0;
  virtual void OnWritePixels(const PixelView& view, int32_t x, int32_t y) = 0;

 private:
  friend RefPtr<ImmutableImage> GetSurfaceSnapshot(DrawingSurface* surface);
  friend void WriteSurfacePixels(DrawingSurface* surface, const PixelView& view, int32_t x, int32_t y);
  SurfaceProperties properties_;
  int32_t width_;
  int32_t height_;
  uint32_t generation_id_ = 0;
  std::unique_ptr<DrawingCanvas> canvas_;
  RefPtr<ImmutableImage> snapshot_;
};

class BitmapSurface : public DrawingSurface {
 public:
  BitmapSurface(const Bitmap& bitmap, bool owns_pixels, const SurfaceProperties* properties);
  const Bitmap& bitmap() const { return bitmap_; }
  bool owns_pixels() const { return owns_pixels_ != 0; }

 protected:
  std::unique_ptr<DrawingCanvas> NewCanvas() override;
  RefPtr<ImmutableImage> NewSnapshot() override;
  void OnWritePixels(const PixelView& view, int32_t x, int32_t y) override;

 private:
  Bitmap bitmap_;
  uint8_t owns_pixels_;
};

// The snapshot, made when none is cached; shared until the next change. Null when none can be made.
RefPtr<ImmutableImage> GetSurfaceSnapshot(DrawingSurface* surface);

inline constexpr uint64_t kComputeRowStride = ~uint64_t{0};
// Sides in [1, 536870911], colour and alpha types known; a stride of kComputeRowStride is
// accepted (it is computed); any other stride must hold a row, be a whole number of pixels and
// keep the image below 2^31 bytes.
bool ValidBitmapSurfaceArgs(const ImageDescription& description, uint64_t row_stride);
// A surface over caller pixels (released through `release`, when given, with the surface). A
// stride of kComputeRowStride is the description's minimum, checked like any other. Null for
// invalid arguments or no pixels.
RefPtr<DrawingSurface> MakeBitmapSurface(const ImageDescription& description, void* pixels, uint64_t row_stride,
                                         PixelReleaseCallback release, void* context,
                                         const SurfaceProperties* properties);
RefPtr<DrawingSurface> MakeBitmapSurfaceNoRelease(const ImageDescription& description, void* pixels,
                                                  uint64_t row_stride, const SurfaceProperties* properties);
// A surface over cleared pixels of its own.
RefPtr<DrawingSurface> MakeRasterSurface(const ImageDescription& description, const SurfaceProperties* properties);
std::unique_ptr<DrawingCanvas> MakeBitmapSurfaceCanvas(const BitmapSurface& surface);
// Writes the view at (x, y) when it meets the surface, announced as a full overwrite when it covers
// the surface.
void WriteSurfacePixels(DrawingSurface* surface, const PixelView& view, int32_t x, int32_t y);

// The canvas's new-surface operation with no surface properties.
RefPtr<DrawingSurface> MakeCanvasSurface(DrawingCanvas* canvas, const ImageDescription& description);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CANVAS_DRAWING_SURFACE_H_
