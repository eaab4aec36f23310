/*
 * Places devices in the canvas's global space and supplies the drawing and clipping fallbacks that
 * devices share. A device's position lives in a pair of matrices, device-to-global and
 * global-to-device, and the 3x3 transform is derived again whenever the 4x4 local-to-device matrix
 * changes. The bounds-only device sends its clips through one path: a pending save is first turned
 * into a record, then the mapped shape shrinks that record's integer bounds or clears its
 * rectangle flag. Filter output and device-into-device draws use the same matrices to find where
 * pixels land.
 */
#include "graphics/canvas/drawing_device.h"

#include "graphics/effects/filter_node.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/raster/subset_image.h"

#include <cmath>
#include <limits>
#include <new>

#include "graphics/core/path_builder.h"
#include "graphics/raster/blitter.h"

namespace graphics {
namespace {

// Normalised: a non-finite matrix becomes the identity.
Matrix44 Normalize(const Matrix44& matrix) {
  for (float v : matrix.m)
    if (!std::isfinite(v)) return Matrix44();
  return matrix;
}

void PreTranslate(Matrix44* matrix, float x, float y) {
  // M x T(x, y): the translation column gains the first two columns scaled by x and y.
  for (int row = 0; row < 4; ++row) matrix->m[12 + row] += matrix->m[row] * x + matrix->m[4 + row] * y;
}

// Casting a double outside the int32_t range is undefined in C++, so out-of-range values stop at
// the limits and NaN, the one value unequal to itself, becomes 0.
int32_t Clamp32(double v) {
  if (!(v == v)) return 0;
  if (v <= std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  if (v >= std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

IntRect RoundOut(const Rect& r) {
  return {Clamp32(std::floor(r.left)), Clamp32(std::floor(r.top)), Clamp32(std::ceil(r.right)),
          Clamp32(std::ceil(r.bottom))};
}
// A span that holds no whole pixel comes out inverted: 10.2 to 10.8 gives left 11 and right 10.
IntRect RoundIn(const Rect& r) {
  return {Clamp32(std::ceil(r.left)), Clamp32(std::ceil(r.top)), Clamp32(std::floor(r.right)),
          Clamp32(std::floor(r.bottom))};
}
// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2. Adding in double keeps a float
// just under 0.5 from being rounded up to 1 by the addition itself.
IntRect RoundNearest(const Rect& r) {
  return {Clamp32(std::floor(double(r.left) + 0.5)), Clamp32(std::floor(double(r.top) + 0.5)),
          Clamp32(std::floor(double(r.right) + 0.5)), Clamp32(std::floor(double(r.bottom) + 0.5))};
}

// What is left of `a` without `b`, when that is one rectangle.
bool SubtractToRect(const IntRect& a, const IntRect& b, IntRect* out) {
  IntRect meet;
  if (!IntersectIntRects(a, b, &meet)) {
    *out = a;
    return true;
  }
  // With a = {0, 0, 100, 50}, cutting {0, 0, 30, 50} leaves {30, 0, 100, 50}. Cutting {40, 0, 60,
  // 50} leaves two pieces and cutting a corner leaves an L, so both answer false with `out`
  // unwritten.
  const bool spans_x = meet.left == a.left && meet.right == a.right;
  const bool spans_y = meet.top == a.top && meet.bottom == a.bottom;
  if (spans_x && spans_y) {
    *out = {0, 0, 0, 0};
    return true;
  }
  if (spans_y) {  // a full-height band
    if (meet.left == a.left) *out = {meet.right, a.top, a.right, a.bottom};
    else if (meet.right == a.right) *out = {a.left, a.top, meet.left, a.bottom};
    else return false;
    return true;
  }
  if (spans_x) {  // a full-width band
    if (meet.top == a.top) *out = {a.left, meet.bottom, a.right, a.bottom};
    else if (meet.bottom == a.bottom) *out = {a.left, a.top, a.right, meet.top};
    else return false;
    return true;
  }
  return false;
}

}  // namespace

TransformMatrix ReduceMatrix44(const Matrix44& m) {
  TransformMatrix out;
  // Skipping index 2 takes input z as 0 and drops output z.
  const int index[3] = {0, 1, 3};
  for (int row = 0; row < 3; ++row)
    for (int column = 0; column < 3; ++column) out.m[row * 3 + column] = m.At(index[row], index[column]);
  out.type_mask = kMaskUnknown;
  return out;
}

Matrix44 MultiplyMatrix44(const Matrix44& a, const Matrix44& b) {
  Matrix44 out;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) {
      // The sum is kept in double and rounded to float once, when stored.
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += double(a.At(row, k)) * b.At(k, column);
      out.m[column * 4 + row] = static_cast<float>(sum);
    }
  return out;
}

void SetDeviceCoordinateSystem(DrawingDevice* device, const Matrix44& device_to_global,
                               const Matrix44& global_to_device, const Matrix44& local_to_device, int32_t x,
                               int32_t y) {
  device->device_to_global_ = Normalize(device_to_global);
  device->global_to_device_ = Normalize(global_to_device);
  device->local_to_device_ = Normalize(local_to_device);
  // The origin is a translation on the device side of each matrix, so it enters the two directions
  // with opposite signs. With identity matrices and x = 10, device column 0 maps to global 10, and
  // global 10 maps back to 0. The caller must pass matrices that are inverses of each other, as
  // nothing here checks it.
  if (x != 0 || y != 0) {
    PreTranslate(&device->device_to_global_, static_cast<float>(x), static_cast<float>(y));
    PostTranslateMatrix44(&device->global_to_device_, static_cast<float>(-x), static_cast<float>(-y), 0);
    PostTranslateMatrix44(&device->local_to_device_, static_cast<float>(-x), static_cast<float>(-y), 0);
  }
  // Must follow the translations above, or the 3x3 would lack the origin offset that the 4x4
  // holds.
  device->local_to_device33_ = ReduceMatrix44(device->local_to_device_);
  device->transforms_set_ = 1;
}

void DrawingDevice::SetGlobalTransform(const Matrix44& global) {
  // Most devices sit at the global origin: no product to form.
  static const Matrix44 kIdentity;
  // Normalising the result rather than the input also catches a product that overflowed to
  // infinity.
  local_to_device_ = Normalize(global_to_device_ == kIdentity ? global : MultiplyMatrix44(global_to_device_, global));
  local_to_device33_ = ReduceMatrix44(local_to_device_);
  transforms_set_ = 1;
}

// A rectangle is clipped as a round rect with zero radii, so a device that overrides only
// ClipRRect, as BoundsOnlyDevice does, handles both.
void DrawingDevice::ClipRect(const Rect& rect, int32_t op, bool anti_alias) {
  RoundedRect rounded;
  const Point radii[4] = {};
  SetRoundedRectRectAndRadii(&rounded, rect, radii);
  ClipRRect(rounded, op, anti_alias);
}

void DrawingDevice::DrawDRRect(const RoundedRect& outer, const RoundedRect& inner, const Paint& paint) {
  PathBuilder builder;
  builder.AddRoundRect(outer, 0, 0);
  builder.AddRoundRect(inner, 0, 0);
  // A point within `inner` lies in both contours, an even count, and stays unfilled. `inner` has
  // to lie within `outer`: a part sticking out would be counted once and filled.
  builder.set_fill_type(1);
  DrawPath(builder.Detach(), paint, true);
}

void DrawingDevice::DrawEdgeAAQuad(const Rect& rect, const Point* clip, uint32_t edge_flags, const float color[4],
                                   int32_t blend_mode) {
  Paint paint;
  InitPaintWithColor(&paint, color, nullptr);
  SetPaintBlender(&paint, GetBlendModeBlender(blend_mode));
  // The paint has one anti-alias switch for the whole shape, so flags 1 and 15 give the same
  // result here.
  SetPaintAntiAlias(&paint, (edge_flags & 0xF) != 0);
  if (!clip) {
    DrawRect(rect, paint);
    return;
  }
  PathBuilder builder;
  builder.MoveTo(clip[0]);
  for (int i = 1; i < 4; ++i) builder.LineTo(clip[i]);
  builder.Close();
  DrawPath(builder.Detach(), paint, true);
}

// Goes from A up to global space and down into B. With A's origin at (10, 20) and B's at (4, 5),
// A's pixel (0, 0) lands on B's (6, 15). The 4x4 matrices are multiplied before the reduction, so
// their z terms still count.
TransformMatrix GetDeviceRelativeTransform(const DrawingDevice& a, const DrawingDevice& b) {
  return ReduceMatrix44(MultiplyMatrix44(b.global_to_device(), a.device_to_global()));
}

void DrawDeviceIntoDevice(DrawingDevice* device, DrawingDevice* source, const SamplingChoice& sampling,
                          const Paint& paint) {
  Bitmap snapshot;
  if (!source->SnapshotBitmap(&snapshot)) return;
  device->DrawImageWithMatrix(snapshot, GetDeviceRelativeTransform(*source, *device), sampling, paint);
}

BoundsOnlyDevice::BoundsOnlyDevice(const IntRect& bounds, const SurfaceProperties& properties)
    : DrawingDevice(MakeImageDescription(bounds.width(), bounds.height(), 0, 0), properties) {
  records_.reserve(4);
  // The first record has to exist before SetOrigin writes to it. From then on the stack is never
  // empty, which top(), Save and Restore rely on.
  records_.push_back({});
  SetOrigin(bounds);
}

// The clip is kept in device space and starts at (0, 0); the position goes into the matrices
// alone. Bounds {10, 20, 110, 70} give a clip of {0, 0, 100, 50}, and local (10, 20) maps to
// device (0, 0).
void BoundsOnlyDevice::SetOrigin(const IntRect& bounds) {
  records_.front() = ClipBoundsRecord{{0, 0, width(), height()}, 0, 0, 1};
  SetDeviceCoordinateSystem(this, Matrix44(), Matrix44(), Matrix44(), bounds.left, bounds.top);
}

// After Save, Save, clip, Restore, Restore, the first restore pops the record the clip pushed and
// the second takes the base record's count from 1 to 0. A surplus restore leaves the base record
// in place.
void BoundsOnlyDevice::Restore() {
  ClipBoundsRecord& record = records_.back();
  if (record.deferred_saves > 0) --record.deferred_saves;
  else if (records_.size() > 1) records_.pop_back();
}

void BoundsOnlyDevice::ClipRRect(const RoundedRect& rounded, int32_t op, bool anti_alias) {
  ClipBoundsOnlyRRect(this, rounded, op, anti_alias);
}

void BoundsOnlyDevice::ClipPath(const VectorPath& path, int32_t op, bool anti_alias) {
  ClipBoundsOnlyPath(this, path, op, anti_alias);
}

// `storage` must be large enough and aligned for a BoundsOnlyDevice. The destructor still has to
// run, since the record vector has heap memory of its own.
BoundsOnlyDevice* InitBoundsOnlyDevice(void* storage, const IntRect& bounds, const SurfaceProperties& properties) {
  return new (storage) BoundsOnlyDevice(bounds, properties);
}

bool ResetBoundsOnlyDevice(BoundsOnlyDevice* device, const IntRect& bounds) {
  if (bounds.width64() != device->width() || bounds.height64() != device->height()) return false;
  // Drops the pushed records; SetOrigin then overwrites the remaining one, pending saves included,
  // and resets the transforms.
  device->records_.resize(1);
  device->SetOrigin(bounds);
  return true;
}

// Call before changing the clip, so that the state a later Restore returns to stays untouched
// below. The returned pointer holds only until the stack next changes.
ClipBoundsRecord* PushClipRecordIfDeferred(BoundsOnlyDevice* device) {
  ClipBoundsRecord& record = device->records_.back();
  if (record.deferred_saves > 0 && device->records_.size() < size_t{std::numeric_limits<int32_t>::max()}) {
    --record.deferred_saves;
    // The copy is taken before push_back, which may reallocate and leave `record` dangling. It
    // starts with no pending saves, as the others still belong to the record below.
    ClipBoundsRecord copy = record;
    copy.deferred_saves = 0;
    device->records_.push_back(copy);
  }
  return &device->records_.back();
}

void ClipRecordToShape(ClipBoundsRecord* record, int32_t op, const Matrix44& m, const Rect& shape, bool anti_alias,
                       bool shape_is_rectangle) {
  // Only scaling and translation count as keeping a rectangle; a quarter turn fails the test
  // although its result is still upright.
  const bool stays_rectangle = shape_is_rectangle && m.At(1, 0) == 0 && m.At(0, 1) == 0 && m.At(3, 0) == 0 &&
                               m.At(3, 1) == 0 && m.At(3, 3) == 1;
  if (anti_alias) record->anti_aliased = 1;
  Rect device = {0, 0, 0, 0};
  if (!shape.IsEmpty()) device = MapRectThroughMatrix(ReduceMatrix44(m), shape);
  if (op == kBoundsClipIntersect) {
    // Anti-aliased edges keep partly covered pixels: 10.6 to 20.4 becomes 10 to 21, against 11 to
    // 20 without anti-aliasing.
    const IntRect rounded = anti_alias ? RoundOut(device) : RoundNearest(device);
    IntRect meet;
    record->bounds = IntersectIntRects(record->bounds, rounded, &meet) ? meet : IntRect{0, 0, 0, 0};
    record->is_rectangle = stays_rectangle && record->is_rectangle;
    return;
  }
  // The bounds stay as they are, an outer limit that still contains what is left.
  if (!stays_rectangle) {
    record->is_rectangle = 0;
    return;
  }
  // Only wholly covered pixels may be removed under anti-aliasing: 10.4 to 20.6 cuts 11 to 20,
  // against 10 to 21 without it.
  const IntRect hole = anti_alias ? RoundIn(device) : RoundNearest(device);
  IntRect rest;
  if (hole.IsEmpty()) return;
  if (SubtractToRect(record->bounds, hole, &rest)) record->bounds = rest;
  else record->is_rectangle = 0;
}

void ClipBoundsOnlyRRect(BoundsOnlyDevice* device, const RoundedRect& rounded, int32_t op, bool anti_alias) {
  ClipBoundsRecord* record = PushClipRecordIfDeferred(device);
  ClipRecordToShape(record, op, device->local_to_device44(), rounded.rect, anti_alias,
                    rounded.kind == kRoundedRectPlain);
}

void ClipBoundsOnlyPath(BoundsOnlyDevice* device, const VectorPath& path, int32_t op, bool anti_alias) {
  ClipBoundsRecord* record = PushClipRecordIfDeferred(device);
  // Clipping with the outside of a path is the opposite operation with its inside, so 1 - op swaps
  // difference (0) and intersect (1).
  const bool inverse = (path.fill_type() & 2) != 0;
  ClipRecordToShape(record, inverse ? 1 - op : op, device->local_to_device44(), path.bounds(), anti_alias, false);
}

// An empty clip answers false even if its record still carries the rectangle flag.
bool IsBoundsOnlyClipRect(const BoundsOnlyDevice& device) {
  if (!device.top().is_rectangle) return false;
  return !device.IsClipEmpty();
}

void DrawFilteredSource(DrawingDevice* device, const LayerMapping& mapping, const SubsetImage* source, IntSize origin,
                        const PaintImageFilter& filter, const SamplingChoice& sampling, const Paint& paint) {
  int32_t color_type = device->description().color_type();
  if (color_type <= 0) color_type = 4;
  FilterContext context;
  context.backend = MakeRasterFilterBackend(device->surface_properties(), color_type);
  context.mapping = mapping;
  if (source) {
    context.source = MakeFilteredImageAt(RetainRef(const_cast<SubsetImage*>(source)), origin.width, origin.height);
    context.desired_output = context.source.layer_bounds;
  } else {
    // Without a source there is no image to size the output by, so the device's clip is taken back
    // into layer space.
    context.desired_output = MapIntRect(mapping.device_to_layer, device->DeviceClipBounds());
  }
  const FilteredImage result = FilterNodeImage(filter, context);
  const ImageAndOrigin resolved = GetFilteredImageAndOrigin(result, context);
  if (!resolved.image) return;
  TransformMatrix matrix = mapping.layer_to_device;
  // The image's offset is in layer space, so it must apply before layer-to-device: an offset of
  // (5, 7) under a scale of 2 lands at (10, 14).
  ConcatMatrixBefore(&matrix, MakeTranslateMatrix(float(resolved.x), float(resolved.y)));
  const IntSize size = {resolved.image->subset().width(), resolved.image->subset().height()};
  const bool aligned = IsPixelAlignedTransform(matrix, size, SamplingChoice(), true);
  DrawLayerImageThroughMatrix(device, *resolved.image, matrix, aligned ? SamplingChoice() : sampling, paint);
}

}  // namespace graphics
