// RasterDevice: the drawing device over a bitmap. It follows the canvas's saves and clips with a
// stack of raster clips (saves are counted and materialised by the first clip after them) and hands
// each draw to the raster draw operations. Devices whose clip reaches past 8191 pixels split draws
// into tiles of at most 8191 x 8191 pixels, each drawn with a translated view, clip and transform.
#ifndef BRONTILE_GRAPHICS_CANVAS_RASTER_DEVICE_H_
#define BRONTILE_GRAPHICS_CANVAS_RASTER_DEVICE_H_

#include <cstdint>
#include <deque>

#include "graphics/canvas/drawing_device.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/rounded_rect.h"
#include "graphics/raster/raster_clip.h"
#include "graphics/raster/raster_draw.h"
#include "graphics/raster/subset_image.h"
#include "graphics/text/glyph_run.h"

namespace graphics {

inline constexpr int32_t kMaxTileSize = 8191;

// Zeroed heap pixels; the handle is the pixel address.
class HeapRasterHandleAllocator final : public RasterHandleAllocator {
 public:
  uintptr_t AllocateBitmap(const ImageDescription& description, Bitmap* bitmap) override;
};

struct ClipStackRecord {
  RasterClip clip;
  int32_t deferred_saves = 0;
};

// Records in a deque: the first ones stay put while more are pushed.
struct DeviceClipStack {
  std::deque<ClipStackRecord> records;
  IntRect bounds;
  uint8_t no_anti_alias = 0;
  ClipStackRecord& current() { return records.back(); }
  const ClipStackRecord& current() const { return records.back(); }
};
void InitDeviceClipStack(DeviceClipStack* stack, int32_t width, int32_t height);


class RasterDevice final : public DrawingDevice {
 public:
  RasterDevice(const Bitmap& bitmap, const SurfaceProperties& properties, uintptr_t handle);

  const Bitmap& bitmap() const { return bitmap_; }
  const DeviceClipStack& clip_stack() const { return clip_stack_; }
  const RasterClip& clip() const { return clip_stack_.current().clip; }
  bool IsClipEmpty() const override { return clip().empty != 0; }
  // The blitter chooser of every draw (null: the default); the caller keeps it alive.
  void set_chooser(RasterBlitterChooser* chooser) { chooser_ = chooser; }
  RasterBlitterChooser* chooser() const { return chooser_; }
  // Sets the local-to-device transform (no offset in the global space).
  void SetLocalToDevice(const TransformMatrix& matrix);

  // Counts a save on the current record; the restore takes one back or pops the record a clip
  // materialised.
  void Save() override { ++clip_stack_.current().deferred_saves; }
  void Restore() override;

  IntRect DeviceClipBounds() const override { return clip().bounds(); }
  void ClipRect(const Rect& rect, int32_t op, bool anti_alias) override;
  void ClipRRect(const RoundedRect& rounded, int32_t op, bool anti_alias) override;
  void ClipPath(const VectorPath& path, int32_t op, bool anti_alias) override;
  void* AccessPixels(ImageDescription* description, uint64_t* row_bytes, IntPoint* origin) override;
  uintptr_t RasterHandle() const override { return handle_; }
  RefPtr<DrawingDevice> CreateCompatibleDevice(const RasterDeviceCreateRequest& request,
                                               const Paint* layer_paint) override;
  void DrawPaint(const Paint& paint) override;
  void DrawRect(const Rect& rect, const Paint& paint) override;
  void DrawRRect(const RoundedRect& rounded, const Paint& paint) override;
  void DrawPath(const VectorPath& path, const Paint& paint, bool path_may_be_modified) override;
  void DrawGlyphRunList(DrawingCanvas* canvas, const GlyphRunList& list, const Paint& paint) override;
  GlyphRunDrawer& glyph_runs() { return glyph_runs_; }
  void DrawImageRect(const ImmutableImage& image, const Rect* source, const Rect& destination,
                     const SamplingChoice& sampling, const Paint& paint, int32_t constraint) override;
  bool SnapSubset(RefPtr<SubsetImage>* out, const IntRect& subset, bool force_copy) override;
  void DrawSubsetImage(const SubsetImage& image, const TransformMatrix& matrix, const SamplingChoice& sampling,
                       const Paint& paint) override;

  bool SnapshotBitmap(Bitmap* out) override;
  void DrawImageWithMatrix(const Bitmap& bitmap, const TransformMatrix& matrix, const SamplingChoice& sampling,
                           const Paint& paint) override;

  // What the last path draw was told about modifying the path; for tests.
  bool last_path_mutable_for_testing() const { return last_path_mutable_; }

  friend uintptr_t GetRasterDeviceHandle(const RasterDevice& device);
// The paint's bounds of geometry with `bounds`, grown by the stroke; false for paints whose effects
// or hairlines can reach past any local bounds.
bool ComputePaintFastBounds(const Paint& paint, const Rect& bounds, Rect* out);
  friend class DrawTiler;
  friend bool RasterDeviceClipRRect(RasterDevice*, const RoundedRect&, int32_t, bool);
  friend bool RasterDeviceClipPath(RasterDevice*, const VectorPath&, int32_t, bool);
  friend void RasterDeviceDrawPath(RasterDevice*, const VectorPath&, const Paint&, bool);
  friend void SetRasterDeviceImmutable(RasterDevice*);
  friend void RasterDeviceDrawGlyphRuns(RasterDevice*, DrawingCanvas*, const GlyphRunList&, const Paint&);

 private:
  ClipStackRecord& Materialize();

  Bitmap bitmap_;
  uintptr_t handle_ = 0;
  DeviceClipStack clip_stack_;
  GlyphRunDrawer glyph_runs_;
  RasterBlitterChooser* chooser_ = nullptr;
  bool last_path_mutable_ = false;
};

// Iterates the tiles of one draw.
class DrawTiler {
 public:
  DrawTiler(RasterDevice* device, const Rect* bounds);
  bool done() const { return done_; }
  bool needs_tiling() const { return needs_tiling_; }
  // Moves to the next tile; false after the last one.
  bool Next();
  const RasterDraw& draw() const { return draw_; }
  const IntRect& area() const { return area_; }

 private:
  RasterDevice* device_;
  PixelView view_;
  IntRect area_;
  RasterDraw draw_;
  RasterClip tile_clip_;
  int32_t origin_x_ = 0, origin_y_ = 0;
  bool done_ = false;
  bool needs_tiling_ = false;
};

RasterDevice* ConstructRasterDevice(void* storage, const Bitmap& bitmap, const SurfaceProperties& properties,
                                    uintptr_t handle);
// Null for a negative size, colour type 0, a failed allocation or an allocator without a handle.
RefPtr<RasterDevice> CreateRasterDevice(const ImageDescription& description, const SurfaceProperties& properties,
                                        RasterHandleAllocator* allocator);
RefPtr<RasterDevice> CreateCompatibleRasterDevice(const RasterDevice& device,
                                                  const RasterDeviceCreateRequest& request, const Paint* layer_paint);

bool RasterDeviceClipRRect(RasterDevice* device, const RoundedRect& rounded, int32_t op, bool anti_alias);
bool RasterDeviceClipPath(RasterDevice* device, const VectorPath& path, int32_t op, bool anti_alias);

void RasterDeviceDrawPaint(RasterDevice* device, const Paint& paint);
void RasterDeviceDrawPoints(RasterDevice* device, int32_t mode, size_t count, const Point* points,
                            const Paint& paint);
void RasterDeviceDrawRect(RasterDevice* device, const Rect& rect, const Paint& paint);
void RasterDeviceDrawRRect(RasterDevice* device, const RoundedRect& rounded, const Paint& paint);
void RasterDeviceDrawPath(RasterDevice* device, const VectorPath& path, const Paint& paint, bool path_may_be_modified);
void RasterDeviceDrawGlyphRuns(RasterDevice* device, DrawingCanvas* canvas, const GlyphRunList& list, const Paint& paint);
void RasterDeviceDrawBitmap(RasterDevice* device, const Bitmap& bitmap, const TransformMatrix& matrix,
                            const Rect* destination, const SamplingChoice& sampling, const Paint& paint);
// Constraint 1 is strict: sampling stays inside the source rect.
void RasterDeviceDrawImageRect(RasterDevice* device, const SubsetImage& image, const Rect* source,
                               const Rect& destination, const SamplingChoice& sampling, const Paint& paint,
                               int32_t constraint);
// The image-rect draw over a bitmap (what the image and subset-image forms share).
void RasterDeviceDrawBitmapRect(RasterDevice* device, const Bitmap& bitmap, const Rect* source,
                                const Rect& destination, const SamplingChoice& sampling, const Paint& paint,
                                int32_t constraint);
void RasterDeviceDrawSubsetImage(RasterDevice* device, const SubsetImage& image, const TransformMatrix& matrix,
                                 const SamplingChoice& sampling, const Paint& paint);

bool SnapRasterDeviceSubset(RasterDevice* device, RefPtr<SubsetImage>* out, const IntRect& subset,
                            bool force_copy);
uintptr_t GetRasterDeviceHandle(const RasterDevice& device);
// The paint's bounds of geometry with `bounds`, grown by the stroke; false for paints whose effects
// or hairlines can reach past any local bounds.
bool ComputePaintFastBounds(const Paint& paint, const Rect& bounds, Rect* out);
void SetRasterDeviceImmutable(RasterDevice* device);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CANVAS_RASTER_DEVICE_H_
