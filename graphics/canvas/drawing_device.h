// DrawingDevice: the base of every drawing device. It keeps the device's place in the canvas's
// global coordinate system (device-to-global and its inverse) and the current local-to-device
// transform, as 4x4 matrices and as the 3x3 transform the raster code uses. BoundsOnlyDevice is the
// device without pixels of recording canvases: it only follows its clip as a stack of integer
// rectangles.
#ifndef BRONTILE_GRAPHICS_CANVAS_DRAWING_DEVICE_H_
#define BRONTILE_GRAPHICS_CANVAS_DRAWING_DEVICE_H_

#include <cstdint>
#include <vector>

#include "graphics/core/bitmap.h"
#include "graphics/core/image_description.h"
#include "graphics/core/matrix44.h"
#include "graphics/core/paint.h"
#include "graphics/core/pixel_conversion.h"
#include "graphics/core/ref_counted.h"
#include "graphics/core/rounded_rect.h"
#include "graphics/core/sampling_choice.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"
#include "graphics/effects/layer_mapping.h"

namespace graphics {

struct GlyphRunList;

class DrawingCanvas;
class ImmutableImage;
class SubsetImage;

// Allocates a device's pixels and answers an opaque handle for them (0: none).
class RasterHandleAllocator {
 public:
  virtual ~RasterHandleAllocator() = default;
  virtual uintptr_t AllocateBitmap(const ImageDescription& description, Bitmap* bitmap) = 0;
  // Told the device's transform and clip rectangle when a caller asks for the handle.
  virtual void UpdateHandle(uintptr_t handle, const TransformMatrix& local_to_device, const IntRect& clip) {}
};

// What a device makes a compatible device (a layer) from.
struct RasterDeviceCreateRequest {
  ImageDescription description;
  uint32_t pixel_geometry = 0;
  RasterHandleAllocator* allocator = nullptr;
};

// A whole-pixel position in the canvas's global space.
struct IntPoint {
  int32_t x = 0;
  int32_t y = 0;
};

// One image of an edge-anti-aliased image set: `source` of the image drawn into `destination`,
// edge i (left, top, right, bottom) anti-aliased when bit i of `edge_flags` is set, the paint's
// alpha times `alpha`.
inline constexpr uint32_t kImageSetAllEdges = 15;
struct ImageSetEntry {
  const ImmutableImage* image = nullptr;
  Rect source;
  Rect destination;
  uint32_t edge_flags = 0;
  float alpha = 1;
};

// Clip operations of every device.
enum DeviceClipOp : int32_t { kDeviceClipDifference = 0, kDeviceClipIntersect = 1 };

class DrawingDevice : public RefCountedObject {
 public:
  DrawingDevice(const ImageDescription& description, const SurfaceProperties& properties)
      : description_(description), properties_(properties) {}
  ~DrawingDevice() override = default;

  const ImageDescription& description() const { return description_; }
  const SurfaceProperties& surface_properties() const { return properties_; }
  int32_t width() const { return description_.width; }
  int32_t height() const { return description_.height; }
  const Matrix44& local_to_device44() const { return local_to_device_; }
  const Matrix44& device_to_global() const { return device_to_global_; }
  const Matrix44& global_to_device() const { return global_to_device_; }
  const TransformMatrix& local_to_device() const { return local_to_device33_; }
  bool transforms_set() const { return transforms_set_ != 0; }

  // A copy of the device's pixels as a bitmap; false for a device without pixels.
  virtual bool SnapshotBitmap(Bitmap* out) { return false; }
  // Draws the bitmap through `matrix` (bitmap space to this device's space).
  virtual void DrawImageWithMatrix(const Bitmap& bitmap, const TransformMatrix& matrix,
                                   const SamplingChoice& sampling, const Paint& paint) {}
  // Whether the current clip holds no pixel.
  virtual bool IsClipEmpty() const { return false; }

  // The operations a canvas calls. The base draws nothing and keeps no clip.
  // The clip's bounds in device space.
  virtual IntRect DeviceClipBounds() const { return {0, 0, width(), height()}; }
  // Counts a save; the matching restore takes back what clips changed since.
  virtual void Save() {}
  virtual void Restore() {}
  virtual void ClipRect(const Rect& rect, int32_t op, bool anti_alias);
  virtual void ClipRRect(const RoundedRect& rounded, int32_t op, bool anti_alias) {}
  virtual void ClipPath(const VectorPath& path, int32_t op, bool anti_alias) {}
  // The device's writable pixels, with (each when asked for) their description, their row bytes
  // and the global position of the device's pixel (0, 0). Null, and nothing written, for a device
  // without pixels, with immutable pixels, or not placed in global space by a whole-pixel offset.
  virtual void* AccessPixels(ImageDescription* description, uint64_t* row_bytes, IntPoint* origin) {
    return nullptr;
  }
  virtual uintptr_t RasterHandle() const { return 0; }
  // A device for a layer over this one; null when this kind of device makes none.
  virtual RefPtr<DrawingDevice> CreateCompatibleDevice(const RasterDeviceCreateRequest& request,
                                                       const Paint* layer_paint) {
    return nullptr;
  }
  virtual void DrawPaint(const Paint& paint) {}
  virtual void DrawRect(const Rect& rect, const Paint& paint) {}
  virtual void DrawRRect(const RoundedRect& rounded, const Paint& paint) {}
  virtual void DrawPath(const VectorPath& path, const Paint& paint, bool path_may_be_modified) {}
  // Text; devices without text draw nothing.
  virtual void DrawGlyphRunList(DrawingCanvas* canvas, const GlyphRunList& list, const Paint& paint) {}
  // The area inside `outer` and outside `inner`; the base fills the two as one even-odd path.
  virtual void DrawDRRect(const RoundedRect& outer, const RoundedRect& inner, const Paint& paint);
  virtual void DrawImageRect(const ImmutableImage& image, const Rect* source, const Rect& destination,
                             const SamplingChoice& sampling, const Paint& paint, int32_t constraint) {}
  // A device's own route for an image-rect draw; true when it drew.
  virtual bool OfferImageRect(DrawingCanvas* canvas, const ImmutableImage& image, const Rect* source,
                              const Rect& destination, const SamplingChoice& sampling, const Paint& paint,
                              int32_t constraint) {
    return false;
  }
  // `clip` (four points or null) is the quad inside `rect`; bit i of `edge_flags` anti-aliases edge
  // i (left, top, right, bottom). The base fills the quad with the colour and blend mode.
  virtual void DrawEdgeAAQuad(const Rect& rect, const Point* clip, uint32_t edge_flags, const float color[4],
                              int32_t blend_mode);
  // Whether the device draws image sets (edge-anti-aliased image runs) itself.
  virtual bool SupportsImageSet(const ImmutableImage& image, const Rect& source, const Rect& destination) const {
    return false;
  }
  // Draws an image set through the device's own route; false when it declines (the caller then
  // draws the images another way). The base declines.
  virtual bool DrawEdgeAAImageSet(const ImageSetEntry* entries, int32_t count, const SamplingChoice& sampling,
                                  const Paint& paint, int32_t constraint) {
    return false;
  }
  // An image of `subset` of the device's pixels (shared unless `force_copy`); false without pixels.
  virtual bool SnapSubset(RefPtr<SubsetImage>* out, const IntRect& subset, bool force_copy) { return false; }
  // Draws the image through `matrix` (image space to this device's space).
  virtual void DrawSubsetImage(const SubsetImage& image, const TransformMatrix& matrix,
                               const SamplingChoice& sampling, const Paint& paint) {}

  // The canvas's transform for this device: local-to-device = global-to-device x `global`.
  void SetGlobalTransform(const Matrix44& global);

  friend void SetDeviceCoordinateSystem(DrawingDevice* device, const Matrix44& device_to_global,
                                        const Matrix44& global_to_device, const Matrix44& local_to_device,
                                        int32_t x, int32_t y);

 protected:
  ImageDescription description_;
  SurfaceProperties properties_;
  Matrix44 local_to_device_;
  Matrix44 device_to_global_;
  Matrix44 global_to_device_;
  TransformMatrix local_to_device33_;
  uint8_t transforms_set_ = 0;
};

// The 3x3 of a 4x4: its x, y and w rows and columns; type mask unknown.
TransformMatrix ReduceMatrix44(const Matrix44& matrix);
Matrix44 MultiplyMatrix44(const Matrix44& a, const Matrix44& b);

void SetDeviceCoordinateSystem(DrawingDevice* device, const Matrix44& device_to_global,
                               const Matrix44& global_to_device, const Matrix44& local_to_device, int32_t x,
                               int32_t y);
// From A's device space to B's.
TransformMatrix GetDeviceRelativeTransform(const DrawingDevice& a, const DrawingDevice& b);
// Draws a snapshot of the source's contents into the device, where it lies in global space.
void DrawDeviceIntoDevice(DrawingDevice* device, DrawingDevice* source, const SamplingChoice& sampling,
                          const Paint& paint);

// Draws what `filter` makes of `source` (layer space, placed with its pixel (0, 0) at `origin`; null:
// nothing, the output over the device's clip) into the device through the mapping's layer-to-device
// transform, with `sampling` and `paint`.
void DrawFilteredSource(DrawingDevice* device, const LayerMapping& mapping, const SubsetImage* source, IntSize origin,
                        const PaintImageFilter& filter, const SamplingChoice& sampling, const Paint& paint);

// Clip operations of the bounds-only device.
enum BoundsClipOp : int32_t { kBoundsClipDifference = 0, kBoundsClipIntersect = 1 };

struct ClipBoundsRecord {
  IntRect bounds;
  int32_t deferred_saves = 0;
  uint8_t anti_aliased = 0;
  uint8_t is_rectangle = 1;
};

class BoundsOnlyDevice final : public DrawingDevice {
 public:
  BoundsOnlyDevice(const IntRect& bounds, const SurfaceProperties& properties);
  bool IsClipEmpty() const override { return top().bounds.IsEmpty(); }

  // Counts a deferred save on the top record; the restore pops a record a clip materialised, or
  // takes back a save that was never materialised.
  void Save() override { ++records_.back().deferred_saves; }
  void Restore() override;
  IntRect DeviceClipBounds() const override { return top().bounds; }
  void ClipRRect(const RoundedRect& rounded, int32_t op, bool anti_alias) override;
  void ClipPath(const VectorPath& path, int32_t op, bool anti_alias) override;

  const ClipBoundsRecord& top() const { return records_.back(); }
  ClipBoundsRecord& top() { return records_.back(); }
  int32_t record_count() const { return static_cast<int32_t>(records_.size()); }
  const ClipBoundsRecord& record(int32_t i) const { return records_[static_cast<size_t>(i)]; }

  friend ClipBoundsRecord* PushClipRecordIfDeferred(BoundsOnlyDevice* device);
  friend bool ResetBoundsOnlyDevice(BoundsOnlyDevice* device, const IntRect& bounds);

 private:
  void SetOrigin(const IntRect& bounds);
  std::vector<ClipBoundsRecord> records_;
};

BoundsOnlyDevice* InitBoundsOnlyDevice(void* storage, const IntRect& bounds, const SurfaceProperties& properties);
// False (and nothing changed) when the size differs from the device's.
bool ResetBoundsOnlyDevice(BoundsOnlyDevice* device, const IntRect& bounds);
ClipBoundsRecord* PushClipRecordIfDeferred(BoundsOnlyDevice* device);
void ClipRecordToShape(ClipBoundsRecord* record, int32_t op, const Matrix44& local_to_device, const Rect& shape,
                       bool anti_alias, bool shape_is_rectangle);
void ClipBoundsOnlyRRect(BoundsOnlyDevice* device, const RoundedRect& rounded, int32_t op, bool anti_alias);
void ClipBoundsOnlyPath(BoundsOnlyDevice* device, const VectorPath& path, int32_t op, bool anti_alias);
bool IsBoundsOnlyClipRect(const BoundsOnlyDevice& device);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CANVAS_DRAWING_DEVICE_H_
