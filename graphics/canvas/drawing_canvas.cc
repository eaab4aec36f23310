/*
 * Keeps a stack of records, each with a device, a transform and perhaps a layer, and turns canvas
 * calls into device calls on the top record. Saves are only counted until a matrix or clip call
 * needs a record of its own. Draw calls check their arguments, drop what cannot show, notify the
 * surface, open a layer for an image filter and then reach the top device. The clip lives in the
 * device; the canvas caches its padded global bounds, which must be recomputed whenever the clip
 * or the top device changes.
 */
#include "graphics/canvas/drawing_canvas.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "graphics/core/numeric_helpers.h"
#include <new>

#include "graphics/canvas/drawing_surface.h"
#include "graphics/canvas/raster_device.h"
#include "graphics/core/color_type.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/raster/blitter.h"
#include "tracing/client/trace_event.h"

namespace graphics {
namespace {

constexpr char kTraceCategory[] = "graphics";


bool IsFiniteRect(const Rect& r) {
  return std::isfinite(r.left) && std::isfinite(r.top) && std::isfinite(r.right) && std::isfinite(r.bottom);
}

// Swaps edges that are the wrong way round: {10, 5, 2, 8} becomes {2, 5, 10, 8}.
Rect SortRect(const Rect& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
          std::max(r.top, r.bottom)};
}

// NaN fails as well, since comparing it with 0 is false.
bool PositiveFinite(float v) { return v > 0 && std::isfinite(v); }

// The bounds of the four mapped corners; NaN survives into the result.
Rect MapCorners(const TransformMatrix& m, const Rect& r) {
  // All four corners are needed, because under a rotation or skew two opposite ones do not give
  // the bounds.
  Point corners[4] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}};
  MapPointsThroughMatrix(m, corners, corners, 4);
  Rect out{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
  for (const Point& p : corners) {
    // std::min and std::max would keep the old value and lose a NaN, so one bad corner makes the
    // whole result NaN for the caller to detect.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return {NAN, NAN, NAN, NAN};
    out.left = std::min(out.left, p.x);
    out.top = std::min(out.top, p.y);
    out.right = std::max(out.right, p.x);
    out.bottom = std::max(out.bottom, p.y);
  }
  return out;
}

// An axis-aligned rectangle drawn as one contour of four sides (closed or not).
bool IsPathRect(const VectorPath& path, Rect* out) {
  const uint8_t* verbs = path.verbs();
  const int32_t count = path.verb_count();
  // The shortest form is a move and three lines, with the fourth side implied.
  if (count < 4 || verbs[0] != kPathMove) return false;
  int32_t lines = 0, i = 1;
  for (; i < count && verbs[i] == kPathLine; ++i) ++lines;
  if (i < count && verbs[i] == kPathClose) ++i;
  // Verbs left over, such as a second contour or a curve, mean that the path is not a plain
  // rectangle.
  if (i != count || lines < 3 || lines > 4) return false;
  const Point* p = path.points();
  // A fourth line must end on the starting point, otherwise it is not the closing side.
  if (lines == 4 && !(p[4] == p[0])) return false;
  // A side of zero length is neither horizontal nor vertical, so a collapsed rectangle is refused.
  auto horizontal = [](Point a, Point b) { return a.y == b.y && a.x != b.x; };
  auto vertical = [](Point a, Point b) { return a.x == b.x && a.y != b.y; };
  // The sides must alternate, starting either across or down. The last one, from p[3] to p[0], is
  // checked even when the path does not draw it.
  const bool across_first = horizontal(p[0], p[1]) && vertical(p[1], p[2]) && horizontal(p[2], p[3]) &&
                            vertical(p[3], p[0]);
  const bool down_first = vertical(p[0], p[1]) && horizontal(p[1], p[2]) && vertical(p[2], p[3]) &&
                          horizontal(p[3], p[0]);
  // Past this point p[0] and p[2] are opposite corners, which is enough to give the rectangle.
  if (!across_first && !down_first) return false;
  *out = SortRect({p[0].x, p[0].y, p[2].x, p[2].y});
  return true;
}

// Opens a layer for a paint with an image filter; the draw then uses a paint without it.
class AutoImageFilterLayer {
 public:
  AutoImageFilterLayer(DrawingCanvas* canvas, const Paint& paint, const Rect* bounds) : paint_(paint) {
    if (!paint.image_filter) return;
    canvas_ = canvas;
    // Taken before the layer opens, so that the destructor unwinds the layer and whatever was
    // saved above it.
    count_ = canvas->save_count();
    Paint layer;
    SetPaintImageFilter(&layer, paint.image_filter);
    // The filter now belongs to the layer; leaving it in the draw's paint would apply it twice.
    SetPaintImageFilter(&paint_, nullptr);
    Rect local;
    const Rect* layer_bounds = nullptr;
    // The bounds are grown for what the rest of the paint adds. If they cannot be computed, the
    // layer is opened without bounds.
    if (bounds && ComputePaintFastBounds(paint_, *bounds, &local)) layer_bounds = &local;
    SaveCanvasLayer(canvas, layer_bounds, &layer);
  }
  // Restoring is what sends the layer through its filter, so the draw must happen while this
  // object lives. Without a filter canvas_ is null and nothing is restored.
  ~AutoImageFilterLayer() {
    if (canvas_) RestoreCanvasToCount(canvas_, count_);
  }
  const Paint& paint() const { return paint_; }

 private:
  DrawingCanvas* canvas_ = nullptr;
  int32_t count_ = 0;
  Paint paint_;
};

// Checks a description before a canvas is built on it. A null row_bytes means the stride is not
// given by the caller, so only the description is judged.
bool ValidSurfaceArgs(const ImageDescription& d, const uint64_t* row_bytes) {
  if (d.width < 1 || d.height < 1 || d.color_type() < 1 || d.color_type() > kLastColorType) return false;
  int32_t canonical = 0;
  if (!ValidateAlphaType(d.color_type(), d.alpha_type(), &canonical) || d.alpha_type() == kUnknownAlphaType)
    return false;
  const uint64_t min = MinRowBytes(d);
  if (min == 0) return false;
  // A given stride must hold a full row, and the total size must be representable.
  if (row_bytes && (*row_bytes < min || ComputeImageByteSize(d, *row_bytes) == kInvalidByteSize)) return false;
  return true;
}

}  // namespace

DrawingCanvas::~DrawingCanvas() {
  while (record_count_ > 0) PopRecord();
}

CanvasRecord* DrawingCanvas::PushRecord() {
  const int32_t index = record_count_++;
  // The overflow entry has to exist before RecordAt can find it. MaterializeDeferredSave still
  // uses its pointer to the old top after a push, so growing must leave earlier records where they
  // are.
  if (index >= kInlineRecords) overflow_records_.emplace_back();
  CanvasRecord* record = &RecordAt(index);
  top_ = record;
  return record;
}

// Needs at least one record. Inline slots are used again by later pushes, so the fields are put
// back to their defaults here rather than left for the next user.
void DrawingCanvas::PopRecord() {
  CanvasRecord& record = RecordAt(record_count_ - 1);
  record.layer.reset();
  record.device = nullptr;
  record.transform = Matrix44();
  record.deferred_saves = 0;
  if (record_count_ - 1 >= kInlineRecords) overflow_records_.pop_back();
  --record_count_;
  top_ = record_count_ > 0 ? &RecordAt(record_count_ - 1) : nullptr;
}

ImageDescription DrawingCanvas::ImageInfo() const { return base_device_->description(); }

// Builds the canvas in memory the caller supplies, which must be large enough and aligned for a
// DrawingCanvas.
DrawingCanvas* ConstructBitmapCanvas(void* storage, const Bitmap& bitmap, const SurfaceProperties& properties) {
  DrawingCanvas* canvas = new (storage) DrawingCanvas();
  canvas->properties_ = properties;
  InitCanvas(canvas, MakeRef<RasterDevice>(bitmap, properties, 0));
  return canvas;
}

DrawingCanvas* ConstructBitmapCanvasWithAllocator(void* storage, const Bitmap& bitmap,
                                                  std::unique_ptr<RasterHandleAllocator> allocator, uintptr_t handle,
                                                  const SurfaceProperties* properties) {
  DrawingCanvas* canvas = new (storage) DrawingCanvas();
  // Set before the device is made, because the device is given these stored properties; a null
  // argument means the defaults.
  canvas->properties_ = properties ? *properties : SurfaceProperties{};
  canvas->allocator_ = std::move(allocator);
  InitCanvas(canvas, MakeRef<RasterDevice>(bitmap, canvas->properties_, handle));
  return canvas;
}

DrawingCanvas* ConstructBoundsCanvas(void* storage, const IntRect& bounds) {
  DrawingCanvas* canvas = new (storage) DrawingCanvas();
  // Widths are taken in 64 bits, since the distance between two 32-bit edges can reach 4294967295.
  // Bounds that are empty or 2^31 and more on a side become empty bounds, so a canvas is still
  // returned.
  const int64_t w = bounds.width64(), h = bounds.height64();
  const bool usable = w > 0 && h > 0 && w < (int64_t{1} << 31) && h < (int64_t{1} << 31);
  InitCanvas(canvas, MakeRef<BoundsOnlyDevice>(usable ? bounds : IntRect{}, canvas->properties_));
  return canvas;
}

std::unique_ptr<DrawingCanvas> MakeBitmapCanvas(const Bitmap& bitmap, const SurfaceProperties& properties) {
  // The storage comes from ::operator new, so that the delete done by unique_ptr can release it.
  return std::unique_ptr<DrawingCanvas>(
      ConstructBitmapCanvas(::operator new(sizeof(DrawingCanvas)), bitmap, properties));
}

std::unique_ptr<DrawingCanvas> MakeBoundsCanvas(const IntRect& bounds) {
  return std::unique_ptr<DrawingCanvas>(ConstructBoundsCanvas(::operator new(sizeof(DrawingCanvas)), bounds));
}

std::unique_ptr<DrawingCanvas> MakeRasterCanvasWithHandleAllocator(std::unique_ptr<RasterHandleAllocator> allocator,
                                                                   const ImageDescription& description,
                                                                   const CanvasPixelRecord* pixels,
                                                                   const SurfaceProperties* properties) {
  // The allocator is owned by this function from the start, so it is destroyed on the failing
  // paths too.
  if (!allocator || !ValidSurfaceArgs(description, pixels ? &pixels->row_bytes : nullptr)) return nullptr;
  Bitmap bitmap;
  uintptr_t handle = 0;
  if (pixels) {
    // If the pixels cannot be installed, handle stays 0 and the canvas is refused below, just as
    // when the allocator itself returns 0.
    if (InstallBitmapPixels(&bitmap, description, pixels->pixels, pixels->row_bytes, pixels->release,
                            pixels->context))
      handle = pixels->handle;
  } else {
    handle = allocator->AllocateBitmap(description, &bitmap);
  }
  if (handle == 0) return nullptr;
  return std::unique_ptr<DrawingCanvas>(ConstructBitmapCanvasWithAllocator(
      ::operator new(sizeof(DrawingCanvas)), bitmap, std::move(allocator), handle, properties));
}

// Puts a canvas into its starting state, whether new or used before. A null device is replaced by
// one with empty bounds, so the top record has a device to point to.
void InitCanvas(DrawingCanvas* canvas, RefPtr<DrawingDevice> device) {
  if (!device) device = MakeRef<BoundsOnlyDevice>(IntRect{}, canvas->properties_);
  while (canvas->record_count_ > 0) canvas->PopRecord();
  // The count starts at 1, not 0; RestoreCanvas takes 1 to mean that nothing is left to undo.
  canvas->save_count_ = 1;
  CanvasRecord* record = canvas->PushRecord();
  // The record holds a plain pointer and base_device_ holds the reference. It must be taken before
  // the move below, which leaves device null.
  record->device = device.get();
  canvas->surface_ = nullptr;
  canvas->base_device_ = std::move(device);
  canvas->scratch_ = std::make_unique<std::array<uint8_t, 64>>();
  ComputeCanvasQuickRejectBounds(canvas);
}

void ResetCanvasForNextPicture(DrawingCanvas* canvas, const IntRect& bounds) {
  // Drops saved state first, so that the base record is on top for the steps below.
  RestoreCanvasToCount(canvas, 1);
  auto* bounds_device = dynamic_cast<BoundsOnlyDevice*>(canvas->base_device_.get());
  // The bounds device is kept if it accepts the new bounds; otherwise a new one takes over the old
  // one's surface properties.
  if (!bounds_device || !ResetBoundsOnlyDevice(bounds_device, bounds))
    canvas->base_device_ = MakeRef<BoundsOnlyDevice>(bounds, canvas->base_device_->surface_properties());
  // The device may have been replaced, and the record would then point to the released one. The
  // transform is cleared as well, since restoring does not undo changes made on the base record.
  canvas->top_->device = canvas->base_device_.get();
  canvas->top_->transform = Matrix44();
  ComputeCanvasQuickRejectBounds(canvas);
}

DrawingDevice* GetCanvasTopDevice(const DrawingCanvas& canvas) { return canvas.top()->device; }

IntSize GetCanvasBaseLayerSize(const DrawingCanvas& canvas) {
  return {canvas.base_device()->width(), canvas.base_device()->height()};
}

ImageDescription GetCanvasImageInfo(const DrawingCanvas& canvas) { return canvas.ImageInfo(); }

// A null out is allowed, and the result is true either way. With top set, the properties come from
// the current device, which can be a layer's, instead of the canvas's own.
bool GetCanvasSurfaceProperties(const DrawingCanvas& canvas, SurfaceProperties* out, bool top) {
  if (out) *out = top ? canvas.top()->device->surface_properties() : canvas.surface_properties();
  return true;
}

TransformMatrix GetCanvasMatrix(const DrawingCanvas& canvas) { return ReduceMatrix44(canvas.top()->transform); }

bool IsCanvasClipEmpty(const DrawingCanvas& canvas) { return canvas.top()->device->IsClipEmpty(); }

// The clip is kept in device pixels and is mapped to global ones. For a device placed at (100,
// 50), a clip of {0, 0, 20, 10} gives {100, 50, 120, 60}.
IntRect GetCanvasDeviceClipBounds(const DrawingCanvas& canvas) {
  const DrawingDevice* device = canvas.top()->device;
  if (device->IsClipEmpty()) return IntRect{};
  const IntRect clip = device->DeviceClipBounds();
  return RoundOutSaturated(MapRectThroughMatrix(
      ReduceMatrix44(device->device_to_global()),
      {float(clip.left), float(clip.top), float(clip.right), float(clip.bottom)}));
}

// Refreshes the cache that the quick reject tests read. An empty clip stores an empty rectangle,
// which nothing can overlap.
void ComputeCanvasQuickRejectBounds(DrawingCanvas* canvas) {
  const DrawingDevice* device = canvas->top_->device;
  if (device->IsClipEmpty()) {
    canvas->quick_reject_bounds_ = Rect{};
    return;
  }
  const IntRect clip = device->DeviceClipBounds();
  const Rect mapped = MapRectThroughMatrix(ReduceMatrix44(device->device_to_global()),
                                           {float(clip.left), float(clip.top), float(clip.right), float(clip.bottom)});
  // One unit is added on each side, so shapes that just touch the clip edge are not dropped.
  canvas->quick_reject_bounds_ = {mapped.left - 1, mapped.top - 1, mapped.right + 1, mapped.bottom + 1};
}

// True means that the rectangle cannot show and the draw may be skipped. With cached bounds {-1,
// -1, 101, 101} a mapped left edge of 100 is kept, while 101 is rejected, because the overlap must
// be larger than zero. A mapped rectangle without width or height is therefore rejected even
// inside the clip.
bool QuickRejectCanvasRect(const DrawingCanvas& canvas, const Rect& rect) {
  const Rect m = MapCorners(GetCanvasMatrix(canvas), rect);
  if (!IsFiniteRect(m)) return true;
  const Rect& b = canvas.quick_reject_bounds();
  return !(std::max(b.left, m.left) < std::min(b.right, m.right) &&
           std::max(b.top, m.top) < std::min(b.bottom, m.bottom));
}

bool QuickRejectCanvasRectWithPaint(const DrawingCanvas& canvas, const Rect& rect, const Paint& paint) {
  Rect grown;
  // When the paint's reach cannot be computed, the draw is kept unless the rectangle itself is not
  // finite.
  if (!ComputePaintFastBounds(paint, SortRect(rect), &grown)) return !IsFiniteRect(rect);
  return QuickRejectCanvasRect(canvas, grown);
}

// Maps the clip back through the inverse of the canvas transform. The result is empty when the
// clip is empty, too large for 32-bit sizes, or the transform has no inverse.
Rect GetCanvasLocalClipBounds(const DrawingCanvas& canvas) {
  const DrawingDevice* device = canvas.top()->device;
  if (device->IsClipEmpty()) return Rect{};
  const IntRect clip = device->DeviceClipBounds();
  const Rect global = MapRectThroughMatrix(ReduceMatrix44(device->device_to_global()),
                                           {float(clip.left), float(clip.top), float(clip.right), float(clip.bottom)});
  const IntRect r = RoundOutSaturated(global);
  if (r.IsEmpty() || r.width64() > std::numeric_limits<int32_t>::max() ||
      r.height64() > std::numeric_limits<int32_t>::max())
    return Rect{};
  const TransformMatrix matrix = GetCanvasMatrix(canvas);
  TransformMatrix inverse = MakeIdentityMatrix();
  if (!IsIdentity(matrix) && !InvertMatrix(matrix, &inverse)) return Rect{};
  static constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
  // The outset by one is computed in 64 bits and clamped, because a left edge at the lowest 32-bit
  // value would overflow when 1 is taken from it.
  auto outset = [](int64_t v) { return float(std::clamp<int64_t>(v, -kLimit, kLimit)); };
  const Rect grown = {outset(int64_t{r.left} - 1), outset(int64_t{r.top} - 1), outset(int64_t{r.right} + 1),
                      outset(int64_t{r.bottom} + 1)};
  return MapRectThroughMatrix(inverse, grown);
}

// Returns 0 when the canvas has no allocator. Otherwise the handle is brought up to date with the
// current transform and clip before it is returned.
uintptr_t AccessCanvasTopRasterHandle(DrawingCanvas* canvas) {
  RasterHandleAllocator* allocator = canvas->raster_handle_allocator();
  if (!allocator) return 0;
  DrawingDevice* device = canvas->top()->device;
  const uintptr_t handle = device->RasterHandle();
  IntRect clip;
  // The clip is limited to the device's own area; without overlap the handle gets an empty one.
  if (!IntersectIntRects({0, 0, device->width(), device->height()}, device->DeviceClipBounds(), &clip))
    clip = IntRect{};
  allocator->UpdateHandle(handle, device->local_to_device(), clip);
  return handle;
}

void* ForwardCanvasTopDeviceQuery(DrawingCanvas* canvas, ImageDescription* description, uint64_t* row_bytes,
                                  IntPoint* origin) {
  return canvas->top()->device->AccessPixels(description, row_bytes, origin);
}

bool QueryCanvasImageSetSupport(const DrawingCanvas& canvas, const ImmutableImage& image, const Rect& source,
                                const Rect& destination) {
  return canvas.top()->device->SupportsImageSet(image, source, destination);
}

AutoCanvasMatrixPaint::AutoCanvasMatrixPaint(DrawingCanvas* canvas, const TransformMatrix* matrix, const Paint* paint,
                                             const Rect& bounds)
    : canvas_(canvas), count_(canvas->save_count()) {
  if (paint) {
    // The layer is opened before the matrix is applied, so its bounds must already be mapped into
    // the outer space.
    const Rect layer = matrix ? MapRectThroughMatrix(*matrix, bounds) : bounds;
    SaveCanvasLayer(canvas, &layer, paint);
    if (matrix) ConcatCanvasMatrix(canvas, *matrix);
  } else if (matrix) {
    SaveCanvas(canvas);
    ConcatCanvasMatrix(canvas, *matrix);
  }
}

AutoCanvasMatrixPaint::~AutoCanvasMatrixPaint() { RestoreCanvasToCount(canvas_, count_); }

// Gives one counted save a record of its own, and must run before a change that a restore has to
// undo. After three SaveCanvas calls on a new canvas there is one record with 3 deferred saves and
// a save count of 4; the first translate makes that two records with 2 deferred, and the count
// stays 4.
void MaterializeDeferredSave(DrawingCanvas* canvas) {
  CanvasRecord* top = canvas->top_;
  if (top->deferred_saves == 0) return;
  canvas->WillSave();
  --top->deferred_saves;
  CanvasRecord* record = canvas->PushRecord();
  // Device and transform are copied but not the layer, which stays with the record that opened it.
  record->device = top->device;
  record->transform = top->transform;
  // The device keeps the clip, so it has to save too; RestoreCanvas calls the matching Restore.
  record->device->Save();
}

// Returns the count from before the save, which is the value to hand to RestoreCanvasToCount to
// undo it.
int32_t SaveCanvas(DrawingCanvas* canvas) {
  const int32_t count = canvas->save_count_++;
  ++canvas->top_->deferred_saves;
  return count;
}

void RestoreCanvas(DrawingCanvas* canvas) {
  // Restores without a matching save are ignored, so the base record stays.
  if (canvas->save_count_ <= 1) return;
  --canvas->save_count_;
  CanvasRecord* top = canvas->top_;
  // No matrix or clip call has been made since this save, or it would have its own record, so
  // lowering the counter undoes it.
  if (top->deferred_saves > 0) {
    --top->deferred_saves;
    return;
  }
  canvas->WillRestore();
  // Taken out before the pop, which would otherwise destroy the layer and its device before they
  // are drawn.
  std::unique_ptr<LayerRecord> layer = std::move(top->layer);
  canvas->PopRecord();
  CanvasRecord* now = canvas->top_;
  DrawingDevice* device = now->device;
  device->Restore();
  // The device holds its own copy of the transform, so it must be told the one that is in force
  // again.
  device->SetGlobalTransform(now->transform);
  if (layer) {
    // The layer goes back through its restore paint, placed by the two devices' relation.
    DrawingDevice* source = layer->device.get();
    RefPtr<SubsetImage> image;
    if (layer->image_filter) {
      // Through the filter, in layer space, then placed by the layer's mapping.
      if (source->SnapSubset(&image, {0, 0, source->width(), source->height()}, false))
        DrawFilteredSource(device, layer->mapping, image.get(), {layer->bounds.left, layer->bounds.top},
                           *layer->image_filter, SamplingChoice::Linear(), layer->restore_paint);
    } else if (source->SnapSubset(&image, {0, 0, source->width(), source->height()}, false)) {
      const TransformMatrix matrix = GetDeviceRelativeTransform(*source, *device);
      // When layer pixels fall exactly on pixels of the device below, the default sampling is
      // used; any other placement uses linear sampling.
      const bool aligned = IsPixelAlignedTransform(matrix, {source->width(), source->height()}, SamplingChoice(),
                                                   true);
      DrawLayerImageThroughMatrix(device, *image, matrix, aligned ? SamplingChoice() : SamplingChoice::Linear(),
                                  layer->restore_paint);
    }
  }
  ComputeCanvasQuickRejectBounds(canvas);
}

void RestoreCanvasToCount(DrawingCanvas* canvas, int32_t count) {
  // Counts below 1 are raised to 1. RestoreCanvas does nothing at 1, so a target of 0 would keep
  // the loop running forever. A count at or above the present one changes nothing.
  const int32_t target = std::max(count, 1);
  while (canvas->save_count() > target) RestoreCanvas(canvas);
}

void ConcatCanvasMatrix(DrawingCanvas* canvas, const TransformMatrix& matrix) {
  // Returning early leaves a deferred save deferred and skips the DidConcat44 hook.
  if (IsIdentity(matrix)) return;
  MaterializeDeferredSave(canvas);
  // Read after the deferred save is made real, since that can put a new record on top.
  CanvasRecord* top = canvas->top();
  const Matrix44 factor = MakeMatrix44FromTransform(matrix);
  if ((GetTypeMask(matrix) & ~kMaskTranslate & kMaskAllTransforms) == 0) {
    // T x translate(x, y): the translation column gains the first two columns scaled by x and y.
    const float x = matrix[kTranslateX], y = matrix[kTranslateY];
    float* m = top->transform.m;
    // The matrix is stored by columns, with the translation in m[12] to m[15]. With a scale of 2
    // in place, translating by (3, 4) adds 2 * 3 = 6 to m[12] and 2 * 4 = 8 to m[13].
    for (int row = 0; row < 4; ++row) m[12 + row] += m[row] * x + m[4 + row] * y;
  } else {
    // The new factor stands on the right, so it acts on points before the transform already in
    // place.
    top->transform = MultiplyMatrix44(top->transform, factor);
  }
  top->device->SetGlobalTransform(top->transform);
  canvas->DidConcat44(factor);
}

// Replaces the transform instead of adding to it, including whatever outer saves had set up; a
// restore brings the former one back.
void SetCanvasMatrix(DrawingCanvas* canvas, const TransformMatrix& matrix) {
  MaterializeDeferredSave(canvas);
  CanvasRecord* top = canvas->top();
  top->transform = MakeMatrix44FromTransform(matrix);
  top->device->SetGlobalTransform(top->transform);
  canvas->DidSetM44(top->transform);
}

void ResetCanvasMatrix(DrawingCanvas* canvas) { SetCanvasMatrix(canvas, MakeIdentityMatrix()); }

void TranslateCanvas(DrawingCanvas* canvas, float dx, float dy) {
  ConcatCanvasMatrix(canvas, MakeTranslateMatrix(dx, dy));
}

void ScaleCanvas(DrawingCanvas* canvas, float sx, float sy) {
  TransformMatrix m;
  SetScaleMatrix(&m, sx, sy);
  ConcatCanvasMatrix(canvas, m);
}

void RotateCanvas(DrawingCanvas* canvas, float degrees) {
  ConcatCanvasMatrix(canvas, MakeRotationMatrixDegrees(degrees));
}

// Under a transform that is not finite no shape has a place: an intersect keeps nothing and a
// difference takes nothing away. True when the clip was settled so.
bool ClipUnderNonFiniteTransform(DrawingCanvas* canvas, int32_t op, int32_t edge_style) {
  const TransformMatrix matrix = GetCanvasMatrix(*canvas);
  for (float v : matrix.m)
    if (!std::isfinite(v)) {
      // Intersecting with the empty rectangle goes through the usual hook, so the cached bounds
      // are refreshed too.
      if (op == kDeviceClipIntersect) canvas->OnClipRect(Rect{}, op, edge_style);
      return true;
    }
  return false;
}

void ClipCanvasRect(DrawingCanvas* canvas, const Rect& rect, int32_t op, int32_t edge_style) {
  // Done before the clip changes, so that the new clip belongs to the current save and a restore
  // can remove it.
  MaterializeDeferredSave(canvas);
  if (ClipUnderNonFiniteTransform(canvas, op, edge_style)) return;
  // A rect that is not finite clips as the empty rect.
  canvas->OnClipRect(IsFiniteRect(rect) ? SortRect(rect) : Rect{}, op, edge_style);
}

void ClipCanvasRRect(DrawingCanvas* canvas, const RoundedRect& rounded, int32_t op, int32_t edge_style) {
  MaterializeDeferredSave(canvas);
  if (ClipUnderNonFiniteTransform(canvas, op, edge_style)) return;
  // A rounded rectangle with plain corners takes the simpler rectangle call.
  if (rounded.kind == kRoundedRectPlain) canvas->OnClipRect(rounded.rect, op, edge_style);
  else canvas->OnClipRRect(rounded, op, edge_style);
}

void ClipCanvasPath(DrawingCanvas* canvas, const VectorPath& path, int32_t op, int32_t edge_style) {
  MaterializeDeferredSave(canvas);
  if (ClipUnderNonFiniteTransform(canvas, op, edge_style)) return;
  // Shapes are recognised only for fills that are not inverse and under a transform that keeps
  // rectangles rectangular; otherwise the path is passed on as it is.
  if ((path.fill_type() & 2) == 0 && (GetTypeMask(GetCanvasMatrix(*canvas)) & kMaskRectStaysRect) != 0) {
    Rect rect;
    RoundedRect rounded;
    if (IsPathRect(path, &rect)) {
      canvas->OnClipRect(rect, op, edge_style);
      return;
    }
    if (path.storage().is_oval) {
      // An oval is fully described by its bounds, so it can go on as a rounded rectangle.
      SetRoundedRectEllipse(&rounded, path.bounds());
      canvas->OnClipRRect(rounded, op, edge_style);
      return;
    }
    if (GetStorageRoundRect(path.storage(), &rounded)) {
      canvas->OnClipRRect(rounded, op, edge_style);
      return;
    }
  }
  canvas->OnClipPath(path, op, edge_style);
}

// This and the two hooks below change the top device's clip and then refresh the cached bounds;
// without that, later draws would be tested against the old clip.
void DrawingCanvas::OnClipRect(const Rect& rect, int32_t op, int32_t edge_style) {
  top_->device->ClipRect(rect, op, edge_style == kClipEdgeSoft);
  ComputeCanvasQuickRejectBounds(this);
}

void DrawingCanvas::OnClipRRect(const RoundedRect& rounded, int32_t op, int32_t edge_style) {
  top_->device->ClipRRect(rounded, op, edge_style == kClipEdgeSoft);
  ComputeCanvasQuickRejectBounds(this);
}

void DrawingCanvas::OnClipPath(const VectorPath& path, int32_t op, int32_t edge_style) {
  top_->device->ClipPath(path, op, edge_style == kClipEdgeSoft);
  ComputeCanvasQuickRejectBounds(this);
}

// The row is picked by the mode's number, so the table order must follow the mode values, 0 to 14.
// Other modes return false, as they have no pair of coefficients here. Either output may be null.
bool GetBlendModeCoefficients(int32_t mode, int32_t* source, int32_t* destination) {
  static constexpr int32_t kTable[][2] = {
      {kCoeffZero, kCoeffZero},                                        // clear
      {kCoeffOne, kCoeffZero},                                         // source
      {kCoeffZero, kCoeffOne},                                         // destination
      {kCoeffOne, kCoeffInverseSourceAlpha},                           // source-over
      {kCoeffInverseDestinationAlpha, kCoeffOne},                      // destination-over
      {kCoeffDestinationAlpha, kCoeffZero},                            // source-in
      {kCoeffZero, kCoeffSourceAlpha},                                 // destination-in
      {kCoeffInverseDestinationAlpha, kCoeffZero},                     // source-out
      {kCoeffZero, kCoeffInverseSourceAlpha},                          // destination-out
      {kCoeffDestinationAlpha, kCoeffInverseSourceAlpha},              // source-atop
      {kCoeffInverseDestinationAlpha, kCoeffSourceAlpha},              // destination-atop
      {kCoeffInverseDestinationAlpha, kCoeffInverseSourceAlpha},       // xor
      {kCoeffOne, kCoeffOne},                                          // plus
      {kCoeffZero, kCoeffSourceColor},                                 // modulate
      {kCoeffOne, kCoeffInverseSourceColor},                           // screen
  };
  if (mode < 0 || mode >= int32_t(std::size(kTable))) return false;
  if (source) *source = kTable[mode][0];
  if (destination) *destination = kTable[mode][1];
  return true;
}

// True only when the destination is sure to stay as it is; in doubtful cases the answer is false
// and the draw goes ahead.
bool PaintDrawsNothing(const Paint& paint) {
  int32_t mode = 0;
  // A blender that is not one of the plain modes cannot be judged.
  if (!GetPaintBlendMode(paint, &mode)) return false;
  if (mode == static_cast<int32_t>(BlendMode::kDestination)) return true;
  if (paint.image_filter || paint.color[3] != 0) return false;
  // A colour filter can turn transparent into something visible, so transparent black is sent
  // through it and the alpha of the result is checked.
  if (paint.color_filter && (FilterColorThroughColorFilter(*paint.color_filter, 0) >> 24) != 0) return false;
  int32_t source = 0, destination = 0;
  if (!GetBlendModeCoefficients(mode, &source, &destination)) return false;
  // A transparent source leaves the destination as it is where the destination keeps its weight.
  return destination == kCoeffOne || destination == kCoeffInverseSourceColor ||
         destination == kCoeffInverseSourceAlpha;
}

SamplingChoice AdjustImageRectSampling(const SamplingChoice& sampling, int32_t constraint) {
  // Constraint 1 leaves the sampling as requested; under other values mipmaps and anisotropy are
  // taken out.
  if (constraint == 1) return sampling;
  if (sampling.mipmap != MipmapMode::kNone) {
    // Starts from a default choice and copies the filter alone, so other settings are dropped
    // along with the mipmaps.
    SamplingChoice out;
    out.filter = sampling.filter;
    return out;
  }
  // Anisotropic sampling gives way to the fixed linear sampling.
  if (sampling.max_anisotropy != 0) return SamplingChoice::Linear();
  return sampling;
}

void DrawCanvasPaint(DrawingCanvas* canvas, const Paint& paint) {
  TRACE_EVENT0(kTraceCategory, "DrawCanvasPaint");
  canvas->OnDrawPaint(paint);
}

void DrawCanvasColor(DrawingCanvas* canvas, const float color[4], int32_t blend_mode) {
  TRACE_EVENT0(kTraceCategory, "DrawCanvasColor");
  Paint paint;
  SetPaintColor4f(&paint, color, nullptr);
  SetPaintBlender(&paint, GetBlendModeBlender(blend_mode));
  DrawCanvasPaint(canvas, paint);
}

void DrawCanvasRect(DrawingCanvas* canvas, const Rect& rect, const Paint& paint) {
  TRACE_EVENT0(kTraceCategory, "DrawCanvasRect");
  // The edges are sorted here because the hook and the device call after it use the rectangle as
  // given.
  canvas->OnDrawRect(SortRect(rect), paint);
}

void DrawCanvasRRect(DrawingCanvas* canvas, const RoundedRect& rounded, const Paint& paint) {
  TRACE_EVENT0(kTraceCategory, "DrawCanvasRRect");
  if (rounded.kind == kRoundedRectEmpty) return;
  if (rounded.kind == kRoundedRectPlain) canvas->OnDrawRect(rounded.rect, paint);
  else canvas->OnDrawRRect(rounded, paint);
}

// Draws the area between two rounded rectangles. With an empty inner one there is no hole, so the
// outer is drawn alone.
void DrawCanvasDRRect(DrawingCanvas* canvas, const RoundedRect& outer, const RoundedRect& inner, const Paint& paint) {
  TRACE_EVENT0(kTraceCategory, "DrawCanvasDRRect");
  if (outer.kind == kRoundedRectEmpty) return;
  if (inner.kind == kRoundedRectEmpty) {
    DrawCanvasRRect(canvas, outer, paint);
    return;
  }
  const Rect& o = outer.rect;
  const Rect& i = inner.rect;
  const bool positive = o.width() > 0 && o.height() > 0 && i.width() > 0 && i.height() > 0;
  // The inner rectangle must lie within the outer one, though edges may coincide; otherwise
  // nothing is drawn.
  if (!positive || i.left < o.left || i.top < o.top || i.right > o.right || i.bottom > o.bottom) return;
  canvas->OnDrawDRRect(outer, inner, paint);
}

void DrawCanvasPath(DrawingCanvas* canvas, const VectorPath& path, const Paint& paint) {
  TRACE_EVENT0(kTraceCategory, "DrawCanvasPath");
  canvas->OnDrawPath(path, paint);
}

void DrawCanvasImageRect(DrawingCanvas* canvas, const ImmutableImage* image, const Rect& source,
                         const Rect& destination, const SamplingChoice& sampling, const Paint* paint,
                         int32_t constraint) {
  TRACE_EVENT0(kTraceCategory, "DrawCanvasImageRect");
  // Flipped, empty, infinite or NaN sizes draw nothing; unlike in DrawCanvasRect, the edges are
  // not sorted.
  if (!image || !PositiveFinite(source.width()) || !PositiveFinite(source.height()) ||
      !PositiveFinite(destination.width()) || !PositiveFinite(destination.height()))
    return;
  canvas->OnDrawImageRect(*image, source, destination, sampling, paint, constraint);
}

void DrawCanvasImage(DrawingCanvas* canvas, const ImmutableImage* image, const Rect& destination,
                     const SamplingChoice& sampling, const Paint* paint) {
  TRACE_EVENT0(kTraceCategory, "DrawCanvasImage");
  if (!image || !PositiveFinite(destination.width()) || !PositiveFinite(destination.height()) ||
      image->width() <= 0 || image->height() <= 0)
    return;
  // The source is the whole image, and the constraint of 1 keeps mipmaps and anisotropy in the
  // sampling.
  canvas->OnDrawImageRect(*image, Rect::FromSize(float(image->width()), float(image->height())), destination,
                          sampling, paint, 1);
}

void DrawCanvasEdgeAAQuad(DrawingCanvas* canvas, const Rect& rect, const Point* clip, uint32_t edge_flags,
                          const float color[4], int32_t blend_mode) {
  TRACE_EVENT0(kTraceCategory, "DrawCanvasEdgeAAQuad");
  canvas->OnDrawEdgeAAQuad(SortRect(rect), clip, edge_flags, color, blend_mode);
}

bool DrawCanvasEdgeAAImageSet(DrawingCanvas* canvas, const ImageSetEntry* entries, int32_t count,
                              const SamplingChoice& sampling, const Paint* paint, int32_t constraint) {
  TRACE_EVENT0(kTraceCategory, "DrawCanvasEdgeAAImageSet");
  // The hook reads the first entry without checking, so an empty set must stop here. One bad entry
  // refuses the whole set before anything is drawn.
  if (!entries || count <= 0) return false;
  for (int32_t i = 0; i < count; ++i) {
    const ImageSetEntry& e = entries[i];
    if (!e.image || !PositiveFinite(e.source.width()) || !PositiveFinite(e.source.height()) ||
        !PositiveFinite(e.destination.width()) || !PositiveFinite(e.destination.height()) || !std::isfinite(e.alpha))
      return false;
  }
  return canvas->OnDrawEdgeAAImageSet(entries, count, sampling, paint, constraint);
}

namespace {

// An opaque plain colour, replacing or over, on the base level with the whole device in its clip:
// nothing of the old content stays.
bool PaintOverwritesEverything(const DrawingCanvas& canvas, const Paint& paint) {
  // Each of these could make the colour vary or leave parts uncovered, so a paint with one of them
  // is not taken as covering.
  if (paint.shader || paint.color_filter || paint.image_filter || paint.mask_filter || paint.path_effect) return false;
  // A materialized save or an open layer adds a record and makes this false; a save that is still
  // deferred does not.
  if (paint.color[3] < 1 || canvas.record_count() != 1) return false;
  int32_t mode = 0;
  if (!GetPaintBlendMode(paint, &mode)) return false;
  if (mode != static_cast<int32_t>(BlendMode::kSource) && mode != static_cast<int32_t>(BlendMode::kSourceOver))
    return false;
  const DrawingDevice* device = canvas.top()->device;
  return device->DeviceClipBounds() == IntRect{0, 0, device->width(), device->height()} && !device->IsClipEmpty();
}

}  // namespace

// The surface is held by a plain pointer, so it must be detached with null before it goes away.
void AttachCanvasSurface(DrawingCanvas* canvas, DrawingSurface* surface) { canvas->surface_ = surface; }

// Must come before the device is touched. Mode 0 says the old content will be overwritten
// completely, 1 that it is still needed.
void DrawingCanvas::NotifySurfaceOfDraw(int32_t mode) {
  if (surface_) surface_->AboutToChange(mode);
}

void DrawingCanvas::OnDrawPaint(const Paint& paint) {
  // Returns before the surface is told, so a draw without effect does not count as a change.
  if (PaintDrawsNothing(paint) || top_->device->IsClipEmpty()) return;
  NotifySurfaceOfDraw(PaintOverwritesEverything(*this, paint) ? 0 : 1);
  AutoImageFilterLayer layer(this, paint, nullptr);
  // top_ is read after the layer object is built, since opening a layer can change the top record;
  // the paint comes from that object, without the filter.
  top_->device->DrawPaint(layer.paint());
}

void DrawingCanvas::OnDrawRect(const Rect& rect, const Paint& paint) {
  if (QuickRejectCanvasRectWithPaint(*this, rect, paint)) return;
  NotifySurfaceOfDraw(1);
  AutoImageFilterLayer layer(this, paint, &rect);
  top_->device->DrawRect(rect, layer.paint());
}

void DrawingCanvas::OnDrawRRect(const RoundedRect& rounded, const Paint& paint) {
  if (QuickRejectCanvasRectWithPaint(*this, rounded.rect, paint)) return;
  NotifySurfaceOfDraw(1);
  AutoImageFilterLayer layer(this, paint, &rounded.rect);
  top_->device->DrawRRect(rounded, layer.paint());
}

void DrawingCanvas::OnDrawDRRect(const RoundedRect& outer, const RoundedRect& inner, const Paint& paint) {
  // The outer rectangle is enough for the test, because the inner one lies within it.
  if (QuickRejectCanvasRectWithPaint(*this, outer.rect, paint)) return;
  NotifySurfaceOfDraw(1);
  AutoImageFilterLayer layer(this, paint, &outer.rect);
  top_->device->DrawDRRect(outer, inner, layer.paint());
}

void DrawingCanvas::OnDrawPath(const VectorPath& path, const Paint& paint) {
  // Bit 2 of the fill type marks an inverse fill, which covers everything outside the path. Its
  // bounds then say nothing about where it shows, so only an empty clip can skip it.
  const bool inverse = (path.fill_type() & 2) != 0;
  if (!inverse) {
    const Rect bounds = path.bounds();
    if (path.point_count() == 0 || QuickRejectCanvasRectWithPaint(*this, bounds, paint)) return;
  } else if (top_->device->IsClipEmpty()) {
    return;
  }
  const Rect bounds = path.bounds();
  NotifySurfaceOfDraw(1);
  // An inverse fill can reach the whole clip, so its layer gets no bounds.
  AutoImageFilterLayer layer(this, paint, inverse ? nullptr : &bounds);
  top_->device->DrawPath(path, layer.paint(), false);
}

void DrawingCanvas::OnDrawImageRect(const ImmutableImage& image, const Rect& source, const Rect& destination,
                                    const SamplingChoice& sampling, const Paint* paint, int32_t constraint) {
  // Works on a copy, since an image is drawn as a filled area whatever style or path effect the
  // caller's paint has. A null paint means the default one.
  Paint fill = paint ? *paint : Paint();
  SetPaintStyle(&fill, kFillStyle);
  SetPaintPathEffect(&fill, nullptr);
  const SamplingChoice adjusted = AdjustImageRectSampling(sampling, constraint);
  if (QuickRejectCanvasRectWithPaint(*this, destination, fill)) return;
  NotifySurfaceOfDraw(1);
  // The device is offered the draw first, with the image filter still in the paint; if it accepts,
  // no layer is opened.
  if (top_->device->OfferImageRect(this, image, &source, destination, adjusted, fill, constraint)) return;
  AutoImageFilterLayer layer(this, fill, &destination);
  top_->device->DrawImageRect(image, &source, destination, adjusted, layer.paint(), constraint);
}

bool DrawingCanvas::OnDrawEdgeAAImageSet(const ImageSetEntry* entries, int32_t count, const SamplingChoice& sampling,
                                         const Paint* paint, int32_t constraint) {
  Paint fill = paint ? *paint : Paint();
  SetPaintStyle(&fill, kFillStyle);
  SetPaintPathEffect(&fill, nullptr);
  // Joins the destinations into one rectangle, so the set is rejected as a whole only when no part
  // can show.
  Rect bounds = entries[0].destination;
  for (int32_t i = 1; i < count; ++i) {
    const Rect& d = entries[i].destination;
    bounds = {std::min(bounds.left, d.left), std::min(bounds.top, d.top), std::max(bounds.right, d.right),
              std::max(bounds.bottom, d.bottom)};
  }
  // Nothing visible counts as drawn; false would tell the caller that the set was not handled.
  if (QuickRejectCanvasRectWithPaint(*this, bounds, fill)) return true;
  // Support is checked for the whole set before the surface is told, so a false from here leaves
  // nothing half drawn.
  for (int32_t i = 0; i < count; ++i) {
    if (!top_->device->SupportsImageSet(*entries[i].image, entries[i].source, entries[i].destination)) return false;
  }
  NotifySurfaceOfDraw(1);
  return top_->device->DrawEdgeAAImageSet(entries, count, AdjustImageRectSampling(sampling, constraint), fill,
                                          constraint);
}

void DrawingCanvas::OnDrawEdgeAAQuad(const Rect& rect, const Point* clip, uint32_t edge_flags, const float color[4],
                                     int32_t blend_mode) {
  // This paint serves only the reject test; the device gets the colour and the blend mode
  // directly.
  Paint paint;
  InitPaintWithColor(&paint, color, nullptr);
  SetPaintBlender(&paint, GetBlendModeBlender(blend_mode));
  if (QuickRejectCanvasRectWithPaint(*this, rect, paint)) return;
  NotifySurfaceOfDraw(1);
  top_->device->DrawEdgeAAQuad(rect, clip, edge_flags, color, blend_mode);
}

}  // namespace graphics
