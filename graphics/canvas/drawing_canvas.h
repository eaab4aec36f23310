// DrawingCanvas: the drawing front end. It keeps a stack of records, one per real save level, each
// with the device that level draws into and the canvas transform; saves are deferred (a count)
// until a transform or clip change needs a record of its own. Public calls check their arguments,
// record a trace event in category "graphics" and call the canvas's virtual operations, whose base
// forms hand the work to the top record's device. Save layers redirect drawing into a new device
// until the matching restore composites it back through the layer's restore paint.
#ifndef BRONTILE_GRAPHICS_CANVAS_DRAWING_CANVAS_H_
#define BRONTILE_GRAPHICS_CANVAS_DRAWING_CANVAS_H_

#include <array>
#include <cstdint>
#include <deque>
#include <memory>

#include "graphics/canvas/drawing_device.h"
#include "graphics/canvas/image.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/matrix44.h"
#include "graphics/core/paint.h"
#include "graphics/core/rounded_rect.h"
#include "graphics/core/sampling_choice.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"
#include "graphics/effects/layer_mapping.h"

namespace graphics {

// Save-layer request flags.
inline constexpr uint32_t kSaveLayerKeepPixelGeometry = 2;
inline constexpr uint32_t kSaveLayerInitWithPrevious = 4;
inline constexpr uint32_t kSaveLayerF16ColorType = 0x10;

struct SaveLayerRequest {
  const Rect* bounds = nullptr;
  const Paint* paint = nullptr;
  RefPtr<PaintImageFilter> backdrop;
  uint32_t flags = 0;
  float backdrop_scale = 1;
};

struct LayerRecord {
  RefPtr<DrawingDevice> device;
  RefPtr<PaintImageFilter> image_filter;
  // Where the layer's filter runs; the layer device's pixel (0, 0) is layer point `origin`.
  LayerMapping mapping;
  IntRect bounds;
  Paint restore_paint;
  uint8_t coverage = 0;
  uint8_t reserved = 0;
};

struct CanvasRecord {
  std::unique_ptr<LayerRecord> layer;
  // The base device or a layer's device; kept alive by the canvas or the layer record.
  DrawingDevice* device = nullptr;
  void* reserved = nullptr;
  Matrix44 transform;
  int32_t deferred_saves = 0;
};

// Clip edge styles: 1 anti-aliases.
enum ClipEdgeStyle : int32_t { kClipEdgeHard = 0, kClipEdgeSoft = 1 };

class DrawingSurface;

class DrawingCanvas {
 public:
  static constexpr int32_t kInlineRecords = 32;

  DrawingCanvas(const DrawingCanvas&) = delete;
  DrawingCanvas& operator=(const DrawingCanvas&) = delete;
  virtual ~DrawingCanvas();

  // The virtual operations; subclasses (recording canvases) replace them.
  virtual ImageDescription ImageInfo() const;
  virtual void WillSave() {}
  virtual void WillRestore() {}
  // 0 asks for a real layer device, any other value for a bounds-only one.
  virtual int32_t SaveLayerStrategy(const SaveLayerRequest& request) { return 0; }
  virtual void DidConcat44(const Matrix44& factor) {}
  virtual void DidSetM44(const Matrix44& transform) {}
  virtual void OnDrawPaint(const Paint& paint);
  virtual void OnDrawDRRect(const RoundedRect& outer, const RoundedRect& inner, const Paint& paint);
  virtual void OnDrawRect(const Rect& rect, const Paint& paint);
  virtual void OnDrawRRect(const RoundedRect& rounded, const Paint& paint);
  virtual void OnDrawPath(const VectorPath& path, const Paint& paint);
  virtual void OnDrawImageRect(const ImmutableImage& image, const Rect& source, const Rect& destination,
                               const SamplingChoice& sampling, const Paint* paint, int32_t constraint);
  virtual void OnDrawEdgeAAQuad(const Rect& rect, const Point* clip, uint32_t edge_flags, const float color[4],
                                int32_t blend_mode);
  // The base offers the set to the top device; false when it declines.
  virtual bool OnDrawEdgeAAImageSet(const ImageSetEntry* entries, int32_t count, const SamplingChoice& sampling,
                                    const Paint* paint, int32_t constraint);
  virtual void OnClipRect(const Rect& rect, int32_t op, int32_t edge_style);
  virtual void OnClipRRect(const RoundedRect& rounded, int32_t op, int32_t edge_style);
  virtual void OnClipPath(const VectorPath& path, int32_t op, int32_t edge_style);
  // A surface fit to draw beside this canvas; the base makes a raster surface.
  virtual RefPtr<DrawingSurface> OnNewSurface(const ImageDescription& description,
                                              const SurfaceProperties* properties);

  CanvasRecord* top() const { return top_; }
  DrawingSurface* surface() const { return surface_; }
  DrawingDevice* base_device() const { return base_device_.get(); }
  const SurfaceProperties& surface_properties() const { return properties_; }
  int32_t save_count() const { return save_count_; }
  int32_t record_count() const { return record_count_; }
  const CanvasRecord& record(int32_t index) const { return const_cast<DrawingCanvas*>(this)->RecordAt(index); }
  const Rect& quick_reject_bounds() const { return quick_reject_bounds_; }
  RasterHandleAllocator* raster_handle_allocator() const { return allocator_.get(); }

 protected:
  DrawingCanvas() = default;

 private:
  friend DrawingCanvas* ConstructBitmapCanvas(void*, const Bitmap&, const SurfaceProperties&);
  friend DrawingCanvas* ConstructBitmapCanvasWithAllocator(void*, const Bitmap&,
                                                           std::unique_ptr<RasterHandleAllocator>, uintptr_t,
                                                           const SurfaceProperties*);
  friend DrawingCanvas* ConstructBoundsCanvas(void*, const IntRect&);
  friend void InitCanvas(DrawingCanvas*, RefPtr<DrawingDevice>);
  friend void ResetCanvasForNextPicture(DrawingCanvas*, const IntRect&);
  friend void MaterializeDeferredSave(DrawingCanvas*);
  friend void ComputeCanvasQuickRejectBounds(DrawingCanvas*);
  friend int32_t SaveCanvas(DrawingCanvas*);
  friend void RestoreCanvas(DrawingCanvas*);
  friend void OpenCanvasLayer(DrawingCanvas*, const SaveLayerRequest&, int32_t, bool);
  friend int32_t SaveCanvasLayerWithRequest(DrawingCanvas*, const SaveLayerRequest&);
  friend void AttachCanvasSurface(DrawingCanvas*, DrawingSurface*);

  // Tells the surface, when there is one, that a draw is about to change its content.
  void NotifySurfaceOfDraw(int32_t mode);

  CanvasRecord& RecordAt(int32_t index) {
    return index < kInlineRecords ? inline_records_[size_t(index)] : overflow_records_[size_t(index - kInlineRecords)];
  }
  CanvasRecord* PushRecord();
  void PopRecord();

  std::array<CanvasRecord, kInlineRecords> inline_records_;
  std::deque<CanvasRecord> overflow_records_;
  int32_t record_count_ = 0;
  CanvasRecord* top_ = nullptr;
  RefPtr<DrawingDevice> base_device_;
  SurfaceProperties properties_;
  int32_t save_count_ = 1;
  std::unique_ptr<RasterHandleAllocator> allocator_;
  DrawingSurface* surface_ = nullptr;  // the surface that owns this canvas, when one does
  Rect quick_reject_bounds_;
  std::unique_ptr<std::array<uint8_t, 64>> scratch_;
};

// Sets the surface the canvas's draws are announced to (not owned).
void AttachCanvasSurface(DrawingCanvas* canvas, DrawingSurface* surface);

// Construction. The storage-taking forms build in place (operator new storage of
// sizeof(DrawingCanvas)); the Make forms own the result.
DrawingCanvas* ConstructBitmapCanvas(void* storage, const Bitmap& bitmap, const SurfaceProperties& properties);
DrawingCanvas* ConstructBitmapCanvasWithAllocator(void* storage, const Bitmap& bitmap,
                                                  std::unique_ptr<RasterHandleAllocator> allocator, uintptr_t handle,
                                                  const SurfaceProperties* properties);
// Bounds used only when both sides are positive and fit in 31 bits.
DrawingCanvas* ConstructBoundsCanvas(void* storage, const IntRect& bounds);
std::unique_ptr<DrawingCanvas> MakeBitmapCanvas(const Bitmap& bitmap, const SurfaceProperties& properties = {});
std::unique_ptr<DrawingCanvas> MakeBoundsCanvas(const IntRect& bounds);
// The pixels of `pixels` (release callback, context, pixels, row bytes, handle) or the allocator's.
struct CanvasPixelRecord {
  PixelReleaseCallback release = nullptr;
  void* context = nullptr;
  void* pixels = nullptr;
  uint64_t row_bytes = 0;
  uintptr_t handle = 0;
};
std::unique_ptr<DrawingCanvas> MakeRasterCanvasWithHandleAllocator(std::unique_ptr<RasterHandleAllocator> allocator,
                                                                   const ImageDescription& description,
                                                                   const CanvasPixelRecord* pixels,
                                                                   const SurfaceProperties* properties);
void InitCanvas(DrawingCanvas* canvas, RefPtr<DrawingDevice> device);
void ResetCanvasForNextPicture(DrawingCanvas* canvas, const IntRect& bounds);

// Queries.
DrawingDevice* GetCanvasTopDevice(const DrawingCanvas& canvas);
IntSize GetCanvasBaseLayerSize(const DrawingCanvas& canvas);
ImageDescription GetCanvasImageInfo(const DrawingCanvas& canvas);
bool GetCanvasSurfaceProperties(const DrawingCanvas& canvas, SurfaceProperties* out, bool top);
Rect GetCanvasLocalClipBounds(const DrawingCanvas& canvas);
// The clip bounds in device space of the top device.
IntRect GetCanvasDeviceClipBounds(const DrawingCanvas& canvas);
bool IsCanvasClipEmpty(const DrawingCanvas& canvas);
bool QuickRejectCanvasRect(const DrawingCanvas& canvas, const Rect& rect);
// With the paint's fast bounds of the rect; never rejects what the paint can draw past any bounds.
bool QuickRejectCanvasRectWithPaint(const DrawingCanvas& canvas, const Rect& rect, const Paint& paint);
uintptr_t AccessCanvasTopRasterHandle(DrawingCanvas* canvas);
// The top device's answer to its pixel query (DrawingDevice::AccessPixels), the arguments passed on
// as given: the pixels of the level being drawn (a layer's while one is open), or null.
void* ForwardCanvasTopDeviceQuery(DrawingCanvas* canvas, ImageDescription* description, uint64_t* row_bytes,
                                  IntPoint* origin);
bool QueryCanvasImageSetSupport(const DrawingCanvas& canvas, const ImmutableImage& image, const Rect& source,
                                const Rect& destination);
// The canvas's 3x3 transform.
TransformMatrix GetCanvasMatrix(const DrawingCanvas& canvas);

// Saves: the count before the call is returned; restores below 1 do nothing.
int32_t SaveCanvas(DrawingCanvas* canvas);
void RestoreCanvas(DrawingCanvas* canvas);
void RestoreCanvasToCount(DrawingCanvas* canvas, int32_t count);
void MaterializeDeferredSave(DrawingCanvas* canvas);
void ComputeCanvasQuickRejectBounds(DrawingCanvas* canvas);

// Transforms.
void ConcatCanvasMatrix(DrawingCanvas* canvas, const TransformMatrix& matrix);
void SetCanvasMatrix(DrawingCanvas* canvas, const TransformMatrix& matrix);
void ResetCanvasMatrix(DrawingCanvas* canvas);
void TranslateCanvas(DrawingCanvas* canvas, float dx, float dy);
void ScaleCanvas(DrawingCanvas* canvas, float sx, float sy);
void RotateCanvas(DrawingCanvas* canvas, float degrees);

// Clips (operation 0 difference, 1 intersect).
void ClipCanvasRect(DrawingCanvas* canvas, const Rect& rect, int32_t op, int32_t edge_style);
void ClipCanvasRRect(DrawingCanvas* canvas, const RoundedRect& rounded, int32_t op, int32_t edge_style);
void ClipCanvasPath(DrawingCanvas* canvas, const VectorPath& path, int32_t op, int32_t edge_style);

// Draws.
void DrawCanvasPaint(DrawingCanvas* canvas, const Paint& paint);
void DrawCanvasColor(DrawingCanvas* canvas, const float color[4], int32_t blend_mode);
void DrawCanvasRect(DrawingCanvas* canvas, const Rect& rect, const Paint& paint);
void DrawCanvasRRect(DrawingCanvas* canvas, const RoundedRect& rounded, const Paint& paint);
void DrawCanvasDRRect(DrawingCanvas* canvas, const RoundedRect& outer, const RoundedRect& inner, const Paint& paint);
void DrawCanvasPath(DrawingCanvas* canvas, const VectorPath& path, const Paint& paint);
void DrawCanvasImageRect(DrawingCanvas* canvas, const ImmutableImage* image, const Rect& source,
                         const Rect& destination, const SamplingChoice& sampling, const Paint* paint,
                         int32_t constraint);
void DrawCanvasImage(DrawingCanvas* canvas, const ImmutableImage* image, const Rect& destination,
                     const SamplingChoice& sampling, const Paint* paint);
void DrawCanvasEdgeAAQuad(DrawingCanvas* canvas, const Rect& rect, const Point* clip, uint32_t edge_flags,
                          const float color[4], int32_t blend_mode);
// The edge-anti-aliased image-set route: true when the set was drawn (or lies wholly outside the
// clip), false when it was not, because an entry has no image or no positive finite rects or the
// device declines; the caller then draws the images another way.
bool DrawCanvasEdgeAAImageSet(DrawingCanvas* canvas, const ImageSetEntry* entries, int32_t count,
                              const SamplingChoice& sampling, const Paint* paint, int32_t constraint);

// For its lifetime: with a paint, a layer over `bounds` (mapped through the matrix) drawn with the
// paint, then the matrix; with only a matrix, a save and the matrix. Restores on destruction.
class AutoCanvasMatrixPaint {
 public:
  AutoCanvasMatrixPaint(DrawingCanvas* canvas, const TransformMatrix* matrix, const Paint* paint, const Rect& bounds);
  ~AutoCanvasMatrixPaint();
  AutoCanvasMatrixPaint(const AutoCanvasMatrixPaint&) = delete;
  AutoCanvasMatrixPaint& operator=(const AutoCanvasMatrixPaint&) = delete;

 private:
  DrawingCanvas* canvas_;
  int32_t count_;
};

// The image-rect sampling for a constraint (0 fast, 1 strict).
SamplingChoice AdjustImageRectSampling(const SamplingChoice& sampling, int32_t constraint);
// Whether the paint leaves every pixel as it is.
bool PaintDrawsNothing(const Paint& paint);

// Save layers.
int32_t SaveCanvasLayer(DrawingCanvas* canvas, const Rect* bounds, const Paint* paint);
int32_t SaveCanvasLayerAlpha(DrawingCanvas* canvas, const Rect* bounds, float alpha);
int32_t SaveCanvasLayerWithRequest(DrawingCanvas* canvas, const SaveLayerRequest& request);
void OpenCanvasLayer(DrawingCanvas* canvas, const SaveLayerRequest& request, int32_t strategy, bool coverage);
// The scale, rotate or translate part of `matrix` that a layer's filter takes, and the layer's
// pixel bounds.
struct LayerMappingResult {
  LayerMapping mapping;
  IntRect bounds;
  bool valid = false;
};
void ComputeLayerMapping(LayerMappingResult* out, const PaintImageFilter* filter, const TransformMatrix& matrix,
                         const IntRect& target, const Rect* bounds, bool ignore_bounds, float scale);
// max(2048, twice the target's larger side), saturated.
int32_t ComputeLayerSizeCap(const IntRect& target);
int32_t ChooseLayerColorType(int32_t device_color_type, bool coverage, uint32_t flags);
// The request's paint (or the default) without mask and image filters, anti-aliased.
Paint MakeLayerRestorePaint(const Paint* paint);
RefPtr<PaintImageFilter> FoldColorFilterIntoPaint(RefPtr<PaintImageFilter> filter, Paint* restore_paint);
// Source and destination coefficients of the Porter-Duff modes (and modulate and screen); false
// for the modes without that form.
enum BlendCoefficient : int32_t {
  kCoeffZero = 0,
  kCoeffOne = 1,
  kCoeffSourceColor = 2,
  kCoeffInverseSourceColor = 3,
  kCoeffDestinationColor = 4,
  kCoeffInverseDestinationColor = 5,
  kCoeffSourceAlpha = 6,
  kCoeffInverseSourceAlpha = 7,
  kCoeffDestinationAlpha = 8,
  kCoeffInverseDestinationAlpha = 9,
};
bool GetBlendModeCoefficients(int32_t mode, int32_t* source, int32_t* destination);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CANVAS_DRAWING_CANVAS_H_
