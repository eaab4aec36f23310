// Save layers: opening a layer device for a canvas level, its mapping and format, the backdrop
// copy, and the colour filter a layer's image filter folds into its restore paint.
#include <algorithm>
#include <cmath>
#include <limits>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/raster_device.h"
#include "graphics/core/color_type.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/filter_node.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/subset_image.h"
#include "tracing/client/trace_event.h"

namespace graphics {
namespace {

constexpr char kTraceCategory[] = "graphics";
constexpr int32_t kMinLayerSizeCap = 2048;

// Multiplying by 0 gives 0 for a finite value but NaN for an infinity or a NaN, and NaN never
// equals 0, so one test catches both.
bool IsFiniteMatrix(const TransformMatrix& m) {
  for (float v : m.m)
    if (!(v * 0 == 0)) return false;
  return true;
}

Rect ToRect(const IntRect& r) { return {float(r.left), float(r.top), float(r.right), float(r.bottom)}; }

// Tells whether the caller's bounds may shrink the layer. They may only if a transparent layer
// pixel leaves the destination as it was, because the pixels cut away count as transparent. With a
// backdrop, or a restore that alters the destination there, the layer has to cover the whole clip.
bool HonoursBounds(const SaveLayerRequest& request, const Paint& restore_paint) {
  if (request.backdrop) return false;
  // Colour 0 is transparent black: a filter that turns it into anything else would paint the empty
  // parts of the layer too.
  if (restore_paint.color_filter && FilterColorThroughColorFilter(*restore_paint.color_filter, 0) != 0) return false;
  int32_t mode = 0;
  if (!GetPaintBlendMode(restore_paint, &mode)) return false;
  int32_t source = 0, destination = 0;
  if (!GetBlendModeCoefficients(mode, &source, &destination)) return true;
  // For a transparent source, colour and alpha are 0, so each of these three factors comes to 1
  // and the destination is kept. kSource, by contrast, has a destination factor of 0 and would
  // clear what lies outside the bounds.
  return destination == kCoeffOne || destination == kCoeffInverseSourceColor ||
         destination == kCoeffInverseSourceAlpha;
}

// The layer's backdrop: what lies under it, copied straight into the new device, or taken into the
// backdrop filter's layer space (scaled down by `scale`) and drawn through the filter.
void DrawLayerBackdrop(DrawingDevice* under, DrawingDevice* layer, const PaintImageFilter* filter, const Paint& paint,
                       bool direct, float scale) {
  const TransformMatrix layer_to_under = GetDeviceRelativeTransform(*layer, *under);
  const IntRect under_bounds = {0, 0, under->width(), under->height()};
  if (direct) {
    IntRect area;
    // The layer may reach past the edges of the device under it, and only the overlap can be
    // copied.
    if (!IntersectIntRects(RoundOutSaturated(MapRectThroughMatrix(
                               layer_to_under, Rect::FromSize(float(layer->width()), float(layer->height())))),
                           under_bounds, &area))
      return;
    RefPtr<SubsetImage> snapshot;
    if (!under->SnapSubset(&snapshot, area, false)) return;
    TransformMatrix matrix = GetDeviceRelativeTransform(*under, *layer);
    // Pixel (0, 0) of the snapshot is (area.left, area.top) on the device under, so this shift
    // must act before the mapping into the layer.
    ConcatMatrixBefore(&matrix, MakeTranslateMatrix(float(area.left), float(area.top)));
    layer->DrawSubsetImage(*snapshot, matrix, SamplingChoice(), paint);
    return;
  }
  // std::clamp hands a NaN straight back, so it is turned into 0 first.
  scale = std::clamp(std::isnan(scale) ? 0.0f : scale, 0.0f, 1.0f);
  LayerMappingResult result;
  // Here the new layer device is itself the target, and no bounds are requested, since the
  // backdrop has to fill all of it.
  ComputeLayerMapping(&result, filter, layer->local_to_device(), {0, 0, layer->width(), layer->height()}, nullptr,
                      true, scale);
  if (!result.valid || result.bounds.IsEmpty()) return;
  // M: the backdrop's layer space into the device under; R: what of that device it covers.
  TransformMatrix to_under = layer_to_under;
  ConcatMatrixBefore(&to_under, result.mapping.layer_to_device);
  IntRect covered;
  if (!IntersectIntRects(RoundOutWithTolerance(MapFloatRect(to_under, Rect{float(result.bounds.left),
                                                                           float(result.bounds.top),
                                                                           float(result.bounds.right),
                                                                           float(result.bounds.bottom)})),
                         under_bounds, &covered))
    return;
  RefPtr<SubsetImage> snapshot;
  if (!under->SnapSubset(&snapshot, covered, false)) return;
  RefPtr<SubsetImage> backdrop;
  IntSize origin;
  int32_t t[2];
  // A whole-pixel shift needs no resampling: the snapshot is used as it is and only its origin is
  // moved back into layer space. With t = (10, 5) and covered starting at (30, 25), the origin is
  // (20, 20).
  if (IsIntegerTranslation(to_under, t)) {
    backdrop = snapshot;
    origin = {covered.left - t[0], covered.top - t[1]};
  } else {
    // Resampled into the backdrop's layer pixels.
    TransformMatrix from_under;
    if (!InvertMatrix(to_under, &from_under)) return;
    const IntRect& bounds = result.bounds;
    RefPtr<DrawingDevice> temporary =
        CreateRasterDevice(MakeImageDescription(bounds.width(), bounds.height(), kNative32ColorType, kPremulAlphaType),
                           layer->surface_properties(), nullptr);
    if (!temporary) return;
    // The steps act on a snapshot pixel in reverse order of the calls: shift to its place on the
    // device under, map into the backdrop's layer space, then shift so that the top left of bounds
    // lands on (0, 0) of the temporary device.
    TransformMatrix matrix = MakeTranslateMatrix(float(-bounds.left), float(-bounds.top));
    ConcatMatrixBefore(&matrix, from_under);
    ConcatMatrixBefore(&matrix, MakeTranslateMatrix(float(covered.left), float(covered.top)));
    Paint copy;
    SetPaintBlender(&copy, GetBlendModeBlender(static_cast<int32_t>(BlendMode::kSource)));
    DrawLayerImageThroughMatrix(temporary.get(), *snapshot, matrix, SamplingChoice::Linear(), copy);
    if (!temporary->SnapSubset(&backdrop, {0, 0, bounds.width(), bounds.height()}, false)) return;
    origin = {bounds.left, bounds.top};
  }
  const bool aligned = IsPixelAlignedTransform(result.mapping.layer_to_device,
                                               {backdrop->subset().width(), backdrop->subset().height()},
                                               SamplingChoice(), true);
  // Linear sampling would only soften the image when its pixels already line up with the layer's,
  // so it is kept for the other cases.
  const SamplingChoice sampling = aligned ? SamplingChoice() : SamplingChoice::Linear();
  if (filter) {
    DrawFilteredSource(layer, result.mapping, backdrop.get(), origin, *filter, sampling, paint);
    return;
  }
  TransformMatrix matrix = result.mapping.layer_to_device;
  ConcatMatrixBefore(&matrix, MakeTranslateMatrix(float(origin.width), float(origin.height)));
  DrawLayerImageThroughMatrix(layer, *backdrop, matrix, sampling, paint);
}

}  // namespace

// The longest side a layer may have without a filter: twice the longer side of the target, but at
// least 2048. A 500 x 300 target gives 2048 and a 1920 x 1080 one gives 3840. The sum is done in
// 64 bits because doubling a large side would overflow int32_t.
int32_t ComputeLayerSizeCap(const IntRect& target) {
  const int64_t side = std::max(target.width64(), target.height64());
  return static_cast<int32_t>(
      std::clamp<int64_t>(2 * side, kMinLayerSizeCap, std::numeric_limits<int32_t>::max()));
}

// Coverage takes precedence over the F16 flag. Otherwise a device of four bytes per pixel or fewer
// gets an 8888 layer, so a layer over an opaque 16-bit device still has an alpha channel, and
// wider formats are kept as they are.
int32_t ChooseLayerColorType(int32_t device_color_type, bool coverage, uint32_t flags) {
  if (coverage) return kAlpha8ColorType;
  if (flags & kSaveLayerF16ColorType) return kRgbaF16ColorType;
  if (BytesPerPixelForColorType(device_color_type) < 5)
    return device_color_type == kRgba8888ColorType ? kRgba8888ColorType : kBgra8888ColorType;
  return device_color_type;
}

// The image filter is dropped here because OpenCanvasLayer takes it from the request's paint and
// stores it beside this paint. Left in, it would be held in both places.
Paint MakeLayerRestorePaint(const Paint* paint) {
  Paint restore = paint ? *paint : Paint();
  SetPaintMaskFilter(&restore, nullptr);
  SetPaintImageFilter(&restore, nullptr);
  SetPaintAntiAlias(&restore, true);
  return restore;
}

// When the filter's outermost node is just a colour effect, moves that effect into the paint and
// returns the node's input, which may be null; otherwise returns the filter unchanged and leaves
// the paint alone. Only one node is folded per call.
RefPtr<PaintImageFilter> FoldColorFilterIntoPaint(RefPtr<PaintImageFilter> filter, Paint* paint) {
  if (!filter) return nullptr;
  RefPtr<PaintColorFilter> color;
  if (!filter->QueryNodeColorEffect(&color) || !color) return filter;
  // The paint's alpha belongs between the node's effect and the paint's own colour filter, so it
  // becomes an effect of its own there. Destination-in multiplies by the source alpha: with alpha
  // 0.5 the colours are halved. The paint's alpha then goes to 1, or it would be applied twice.
  if (paint->color[3] < 1) {
    const float rgba[4] = {paint->color[0], paint->color[1], paint->color[2], paint->color[3]};
    color = MakeComposedColorEffect(
        MakeBlendColorEffect(rgba, nullptr, static_cast<int32_t>(BlendMode::kDestinationIn)), std::move(color));
    SetPaintAlpha(paint, 1);
  }
  if (RefPtr<PaintColorFilter> existing = GetPaintColorFilter(*paint))
    color = MakeComposedColorEffect(existing, std::move(color));
  SetPaintColorFilter(paint, std::move(color));
  return filter->GetFilterNodeInput(0);
}

// Splits the matrix into a layer space and a remaining mapping to the device, then finds which
// part of layer space the target needs. On failure valid stays false and the mapping may be half
// written, so callers must test valid before using it.
void ComputeLayerMapping(LayerMappingResult* out, const PaintImageFilter* filter, const TransformMatrix& matrix,
                         const IntRect& target, const Rect* bounds, bool ignore_bounds, float scale) {
  out->valid = false;
  out->bounds = IntRect{};
  if (!IsFiniteMatrix(matrix)) return;
  TransformMatrix inverse = MakeIdentityMatrix();
  if (!IsIdentity(matrix) && !InvertMatrix(matrix, &inverse)) return;
  Point centre;
  if (bounds) {
    // The sums are made in double, so that two large edges do not overflow or lose precision
    // before halving. This centre is used even when ignore_bounds is set, which is why the bounds
    // are dropped only afterwards.
    centre = {float((double(bounds->left) + bounds->right) * 0.5), float((double(bounds->top) + bounds->bottom) * 0.5)};
  } else {
    centre = MapPointThroughMatrix(inverse, {float((double(target.left) + target.right) * 0.5),
                                             float((double(target.top) + target.bottom) * 0.5)});
  }
  if (ignore_bounds) bounds = nullptr;
  LayerMapping& mapping = out->mapping;
  if (!DecomposeLayerMapping(&mapping, matrix, filter, centre)) return;
  if (scale != 1) {
    TransformMatrix s;
    SetScaleMatrix(&s, scale, scale);
    if (!ConcatLayerMatrix(&mapping, s)) return;
  }
  int64_t cap = ComputeLayerSizeCap(target);
  IntRect layer;
  if (filter) {
    layer = ComputeFilterRequiredBounds(*filter, mapping, target, std::nullopt);
    // A filter can need far more input than the target's size, for example a wide blur. The
    // requirement is measured again with an identity mapping between layer and device, and the cap
    // rises to that size, so that only growth due to the mapping is scaled away.
    if (layer.width64() > cap || layer.height64() > cap) {
      LayerMapping unscaled{MakeIdentityMatrix(), mapping.param_to_layer, MakeIdentityMatrix()};
      const IntRect again = ComputeFilterRequiredBounds(*filter, unscaled, target, std::nullopt);
      cap = std::max(cap, std::max(again.width64(), again.height64()));
    }
  } else {
    layer = MapIntRect(mapping.device_to_layer, target);
    if (bounds) {
      const IntRect requested = RoundOutWithTolerance(MapFloatRect(mapping.param_to_layer, *bounds));
      if (!IntersectIntRects(layer, requested, &layer)) return;
    }
  }
  // Each side is limited by itself and the shrink is added to the mapping, so the content still
  // lands in the same place on the device. With a cap of 2048, a 5000 x 1000 layer becomes 2048 x
  // 1000, starting at (0, 0).
  if (layer.width64() > cap || layer.height64() > cap) {
    const IntRect fitted = {0, 0, int32_t(std::min<int64_t>(cap, layer.width64())),
                            int32_t(std::min<int64_t>(cap, layer.height64()))};
    const TransformMatrix fill = ReduceMatrix44(MakeRectToRectMatrix44(ToRect(layer), ToRect(fitted)));
    if (!ConcatLayerMatrix(&mapping, fill)) return;
    layer = fitted;
  }
  out->bounds = layer;
  out->valid = true;
}

int32_t SaveCanvasLayer(DrawingCanvas* canvas, const Rect* bounds, const Paint* paint) {
  SaveLayerRequest request;
  request.bounds = bounds;
  request.paint = paint;
  return SaveCanvasLayerWithRequest(canvas, request);
}

int32_t SaveCanvasLayerAlpha(DrawingCanvas* canvas, const Rect* bounds, float alpha) {
  // An opaque layer needs no paint at all.
  if (alpha >= 1) return SaveCanvasLayer(canvas, bounds, nullptr);
  Paint paint;
  SetPaintAlpha(&paint, alpha);
  return SaveCanvasLayer(canvas, bounds, &paint);
}

int32_t SaveCanvasLayerWithRequest(DrawingCanvas* canvas, const SaveLayerRequest& request) {
  TRACE_EVENT0(kTraceCategory, "SaveCanvasLayer");
  // Read before either path opens a level, so the value returned is the depth to restore to.
  const int32_t count = canvas->save_count_;
  if (request.paint && PaintDrawsNothing(*request.paint)) {
    // A plain save whose level draws nothing.
    SaveCanvas(canvas);
    ClipCanvasRect(canvas, Rect{}, kDeviceClipIntersect, kClipEdgeHard);
    return count;
  }
  const int32_t strategy = canvas->SaveLayerStrategy(request);
  ++canvas->save_count_;
  // A save still pending must get its own record before the layer pushes one, or the two levels
  // would share a record.
  MaterializeDeferredSave(canvas);
  OpenCanvasLayer(canvas, request, strategy, false);
  return count;
}

// Pushes the layer's record, works out its size, makes its device, fills in any backdrop and
// points the record at the device. Each early return leaves a pushed record with no layer, whose
// device is still the one below.
void OpenCanvasLayer(DrawingCanvas* canvas, const SaveLayerRequest& request, int32_t strategy, bool coverage) {
  TRACE_EVENT0(kTraceCategory, "OpenCanvasLayer");
  CanvasRecord* below = canvas->top_;
  CanvasRecord* record = canvas->PushRecord();
  record->device = below->device;
  record->transform = below->transform;
  DrawingDevice* under = record->device;
  // Done ahead of every early return, so that each level has a matching save on the device under
  // it. That save also confines the empty clip set further down to this level.
  under->Save();
  if (under->IsClipEmpty()) return;

  Paint restore_paint = MakeLayerRestorePaint(request.paint);
  RefPtr<PaintImageFilter> filter =
      FoldColorFilterIntoPaint(request.paint ? request.paint->image_filter : nullptr, &restore_paint);
  // Must follow the folding above: an effect moved into the restore paint can give transparent
  // pixels a colour, and the bounds must then be ignored.
  const bool ignore_bounds = !HonoursBounds(request, restore_paint);

  LayerMappingResult result;
  // The device's transform, computed again: the device keeps the identity in place of a transform
  // that is not finite.
  const TransformMatrix matrix = ReduceMatrix44(MultiplyMatrix44(under->global_to_device(), record->transform));
  ComputeLayerMapping(&result, filter.get(), matrix, under->DeviceClipBounds(), request.bounds, ignore_bounds, 1);
  if (!result.valid || result.bounds.IsEmpty()) {
    // Nothing of the layer's content can show, but a filter that makes colour from nothing still
    // draws its output. The level itself draws nothing until its restore.
    if (filter && result.valid) {
      const std::optional<IntRect> output = filter->OutputBounds(result.mapping, IntRect{});
      IntRect met;
      const IntRect clip = MapIntRect(result.mapping.device_to_layer, under->DeviceClipBounds());
      // The filter runs on an empty source. An output without a value counts as unbounded and is
      // drawn; otherwise it must meet the clip, which is first taken into layer space to be
      // compared with it.
      if (!output || IntersectIntRects(*output, clip, &met))
        DrawFilteredSource(under, result.mapping, nullptr, {}, *filter, SamplingChoice::Linear(), restore_paint);
    }
    under->ClipRect(Rect{}, kDeviceClipIntersect, false);
    canvas->quick_reject_bounds_ = Rect{};
    return;
  }
  const IntRect& bounds = result.bounds;
  const int32_t color_type = ChooseLayerColorType(under->description().color_type(), coverage, request.flags);
  ImageDescription description = MakeImageDescriptionWithColorSpace(
      MakeImageDescription(bounds.width(), bounds.height(), color_type, kPremulAlphaType),
      RetainRef(under->description().color_space()));

  RefPtr<DrawingDevice> device;
  if (strategy == 0) {
    RasterDeviceCreateRequest create{description,
                                     (request.flags & kSaveLayerKeepPixelGeometry)
                                         ? uint32_t(canvas->properties_.pixel_geometry)
                                         : 0u,
                                     canvas->allocator_.get()};
    device = under->CreateCompatibleDevice(create, request.paint);
  }
  const bool real = device != nullptr;
  // Covers both a strategy other than 0 and a device that could not be created, so the level
  // always has a device of the right size.
  if (!real) device = MakeRef<BoundsOnlyDevice>(IntRect{0, 0, bounds.width(), bounds.height()}, canvas->properties_);

  const LayerMapping& mapping = result.mapping;
  // Chains the layer's mapping onto the coordinates of the device under it, in both directions,
  // with bounds.left and bounds.top as the origin. This has to come before the backdrop is drawn,
  // which relies on the transforms between the two devices.
  SetDeviceCoordinateSystem(device.get(),
                            MultiplyMatrix44(under->device_to_global(), MakeMatrix44FromTransform(mapping.layer_to_device)),
                            MultiplyMatrix44(MakeMatrix44FromTransform(mapping.device_to_layer), under->global_to_device()),
                            MakeMatrix44FromTransform(mapping.param_to_layer), bounds.left, bounds.top);
  if (real && (request.backdrop || (request.flags & kSaveLayerInitWithPrevious))) {
    Paint paint;
    RefPtr<PaintImageFilter> backdrop = FoldColorFilterIntoPaint(request.backdrop, &paint);
    // A backdrop filter that was only a colour effect has been folded into the paint by now, so it
    // can still take the direct copy.
    const bool direct = !filter && !backdrop && request.backdrop_scale == 1;
    DrawLayerBackdrop(under, device.get(), backdrop.get(), paint, direct, request.backdrop_scale);
  }
  auto layer = std::make_unique<LayerRecord>();
  layer->device = device;
  layer->image_filter = filter;
  layer->mapping = mapping;
  layer->bounds = bounds;
  layer->restore_paint = std::move(restore_paint);
  layer->coverage = coverage ? 1 : 0;
  record->layer = std::move(layer);
  // The layer record holds the reference that keeps this device alive after the local one goes.
  record->device = device.get();
  ComputeCanvasQuickRejectBounds(canvas);
}

}  // namespace graphics
