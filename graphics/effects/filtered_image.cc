/*
 * Places, crops, transforms, tints and blurs layer images for filter nodes, putting off pixel work
 * where it can. A FilteredImage is an image with a pending transform, sampling, tile mode, colour
 * effect and layer bounds, and the crop, transform and colour functions edit those fields on a
 * copy where that is enough. Where it is not, ResolveFilteredImage turns the pending state into
 * pixels, either as a subset or by drawing into a device charged to the backend's pixel budget.
 * RenderTransformed does the resampling, and functions that return an image report failure as a
 * result without one.
 */
#include "graphics/effects/filtered_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "graphics/canvas/raster_device.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/color_type.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/filter_node.h"
#include "graphics/raster/blitter.h"

namespace graphics {
namespace {

IntRect Intersect(const IntRect& a, const IntRect& b) {
  // No overlap gives the zero rectangle, so callers can chain intersections and test IsEmpty once
  // at the end.
  IntRect r;
  return IntersectIntRects(a, b, &r) ? r : IntRect{};
}

// One pixel more on every side, saturating.
IntRect OutsetByOne(const IntRect& r) {
  // The sums are made in 64 bits: a right edge of 2147483647 stays there instead of wrapping to a
  // negative number.
  auto clamp = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, -2147483647, 2147483647)); };
  return {clamp(int64_t(r.left) - 1), clamp(int64_t(r.top) - 1), clamp(int64_t(r.right) + 1),
          clamp(int64_t(r.bottom) + 1)};
}

bool Meets(const IntRect& a, const IntRect& b) {
  IntRect r;
  return IntersectIntRects(a, b, &r);
}

bool Contains(const IntRect& outer, const IntRect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// In the image's own space (0, 0) is the corner of its subset, wherever that subset lies in the
// backing pixels.
IntRect ImageRect(const LayerImage& image) { return {0, 0, image.subset().width(), image.subset().height()}; }

// Runs `first`, then `then`. MakeComposedColorEffect takes the outer effect as its first argument,
// hence the swapped order.
RefPtr<PaintColorFilter> ComposeEffects(const RefPtr<PaintColorFilter>& first, const PaintColorFilter* then) {
  if (!then) return first;
  return MakeComposedColorEffect(RetainRef(const_cast<PaintColorFilter*>(then)), first);
}

// Runs transparent black through the effect. A non-zero answer means that areas without content
// gain colour, so callers cannot limit their work to the image's bounds.
bool ChangesTransparentBlack(const PaintColorFilter* effect) {
  return effect && FilterColorThroughColorFilter(*effect, 0) != 0;
}

// Premultiplied pixel of a native 32-bit bitmap as four floats (r, g, b, a).
struct Texel {
  float c[4];
};

// The coordinates must lie inside the bitmap; FetchTiled makes sure of it through TileCoordinate.
Texel Fetch(const Bitmap& bitmap, int32_t x, int32_t y) {
  const uint32_t p = static_cast<const uint32_t*>(bitmap.view().AddressOf(x, y))[0];
  return {{float(p >> 16 & 0xFF), float(p >> 8 & 0xFF), float(p & 0xFF), float(p >> 24)}};
}

// Tiles an integer coordinate into [0, n); -1 for decal outside.
int32_t TileCoordinate(int64_t i, int32_t n, int32_t mode) {
  // For n = 4, index -1 gives 0 clamped, 3 repeated, 0 mirrored and -1 for decal; index 5 gives 3,
  // 1, 2 and -1.
  switch (mode) {
    case kTileClamp:
      return int32_t(std::clamp<int64_t>(i, 0, n - 1));
    case kTileRepeat: {
      int64_t m = i % n;
      // The remainder of a negative index is zero or negative in C++, so one more n brings it back
      // into range.
      return int32_t(m < 0 ? m + n : m);
    }
    case kTileMirror: {
      int64_t period = 2 * int64_t(n);
      int64_t m = i % period;
      if (m < 0) m += period;
      return int32_t(m < n ? m : period - 1 - m);
    }
    default:
      return i >= 0 && i < n ? int32_t(i) : -1;
  }
}

Texel FetchTiled(const Bitmap& bitmap, int64_t x, int64_t y, int32_t mode) {
  const int32_t tx = TileCoordinate(x, bitmap.width(), mode), ty = TileCoordinate(y, bitmap.height(), mode);
  // Being outside on one axis is enough to make the texel transparent.
  if (tx < 0 || ty < 0) return {{0, 0, 0, 0}};
  return Fetch(bitmap, tx, ty);
}

// The cubic filter of coefficients (B, C) at distance x.
float CubicWeight(float x, float b, float c) {
  // The weight depends on distance alone: one polynomial below 1, another below 2, and nothing
  // beyond, so four texels per axis count. With b = 0 and c = 0.5, distance 0 gives 1 and
  // distances 1 and 2 give 0, so a sample on a texel centre returns that texel unchanged.
  x = std::fabs(x);
  if (x < 1)
    return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
  if (x < 2)
    return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
  return 0;
}

Texel Sample(const Bitmap& bitmap, float u, float v, const SamplingChoice& sampling, int32_t mode) {
  // Far outside every tile period pattern is still exact at 2^40, and stays in the integer range.
  u = std::clamp(u, -1099511627776.0f, 1099511627776.0f);
  v = std::clamp(v, -1099511627776.0f, 1099511627776.0f);
  if (sampling.use_cubic) {
    // Texel centres lie at half coordinates, so u = 2.5 becomes 2 and lands exactly on texel 2.
    // floor rather than a plain cast keeps negative positions right: -0.5 must go to texel -1,
    // where a cast would give 0.
    const float fu = u - 0.5f, fv = v - 0.5f;
    const int64_t iu = int64_t(std::floor(fu)), iv = int64_t(std::floor(fv));
    Texel sum{{0, 0, 0, 0}};
    for (int32_t j = -1; j <= 2; ++j) {
      const float wy = CubicWeight(fv - float(iv + j), sampling.cubic_b, sampling.cubic_c);
      for (int32_t i = -1; i <= 2; ++i) {
        const float w = wy * CubicWeight(fu - float(iu + i), sampling.cubic_b, sampling.cubic_c);
        const Texel t = FetchTiled(bitmap, iu + i, iv + j, mode);
        for (int k = 0; k < 4; ++k) sum.c[k] += w * t.c[k];
      }
    }
    // Some cubic weights are negative, so sums can leave the valid range. Alpha is clamped first
    // because it is then the upper limit for the colours: a premultiplied colour of 210 over alpha
    // 200 becomes 200.
    sum.c[3] = std::clamp(sum.c[3], 0.0f, 255.0f);
    for (int k = 0; k < 3; ++k) sum.c[k] = std::clamp(sum.c[k], 0.0f, sum.c[3]);
    return sum;
  }
  // Anisotropic sampling is done as plain linear here. For u = 2.0, fu is 1.5, iu is 1 and au is
  // 0.5, so texels 1 and 2 count equally; for u = 2.5, au is 0 and texel 2 counts alone.
  if (sampling.filter == FilterMode::kLinear || sampling.max_anisotropy > 0) {
    const float fu = u - 0.5f, fv = v - 0.5f;
    const int64_t iu = int64_t(std::floor(fu)), iv = int64_t(std::floor(fv));
    const float au = fu - float(iu), av = fv - float(iv);
    const Texel t00 = FetchTiled(bitmap, iu, iv, mode), t10 = FetchTiled(bitmap, iu + 1, iv, mode);
    const Texel t01 = FetchTiled(bitmap, iu, iv + 1, mode), t11 = FetchTiled(bitmap, iu + 1, iv + 1, mode);
    Texel out;
    for (int k = 0; k < 4; ++k)
      out.c[k] = (t00.c[k] * (1 - au) + t10.c[k] * au) * (1 - av) + (t01.c[k] * (1 - au) + t11.c[k] * au) * av;
    return out;
  }
  return FetchTiled(bitmap, int64_t(std::floor(u)), int64_t(std::floor(v)), mode);
}

// The image's pixels with its transform and tile mode over `region` (layer space), transparent
// outside its layer bounds.
bool RenderTransformed(const FilteredImage& image, const IntRect& region, Bitmap* out) {
  Bitmap source;
  if (!image.image->GetBitmap(&source) || source.width() <= 0 || source.height() <= 0) return false;
  if (!TryAllocNative32BitmapPixels(out, region.width(), region.height(), false)) return false;
  // The loop writes only inside the layer bounds, so the rest of the region must already be
  // transparent.
  std::memset(out->pixels(), 0, size_t(out->row_bytes()) * size_t(out->height()));
  TransformMatrix inverse;
  // A singular transform squeezes the image to nothing, which is a valid transparent result and
  // not a failure.
  if (!InvertMatrix(image.transform, &inverse)) return true;
  const IntRect live = Intersect(region, image.layer_bounds);
  for (int32_t y = live.top; y < live.bottom; ++y) {
    auto* row = static_cast<uint32_t*>(out->view().AddressOf(0, y - region.top));
    for (int32_t x = live.left; x < live.right; ++x) {
      // Each output pixel is mapped back from its centre; mapping its corner would shift the image
      // by half a pixel.
      const Point p = MapPointThroughMatrix(inverse, {float(x) + 0.5f, float(y) + 0.5f});
      // Perspective can send a pixel to infinity or NaN, which Sample could not turn into an
      // integer; such pixels stay transparent.
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      const Texel t = Sample(source, p.x, p.y, image.sampling, image.tile_mode);
      // Adds a half before the cast truncates, so 127.6 becomes 128, and the clamp keeps the value
      // within a byte.
      auto byte = [](float v) { return uint32_t(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
      row[x - region.left] = byte(t.c[3]) << 24 | byte(t.c[0]) << 16 | byte(t.c[1]) << 8 | byte(t.c[2]);
    }
  }
  return true;
}

FilteredImage EmptyImage() { return FilteredImage(); }

}  // namespace

// The part of `r` that overlaps `target`, or the nearest edge strip, at least one pixel wide, when
// they miss. For r = {0, 0, 10, 10} and target = {20, 3, 30, 5}, left clamps to 9 and right to 10,
// giving {9, 3, 10, 5}. `r` must not be empty, or the limits passed to clamp would be reversed.
IntRect ClosestRectPart(const IntRect& r, const IntRect& target) {
  IntRect out;
  out.left = std::clamp(target.left, r.left, r.right - 1);
  out.right = std::clamp(target.right, out.left + 1, r.right);
  out.top = std::clamp(target.top, r.top, r.bottom - 1);
  out.bottom = std::clamp(target.bottom, out.top + 1, r.bottom);
  return out;
}

bool IsNearestSampling(const SamplingChoice& s) {
  return s.max_anisotropy == 0 && !s.use_cubic && s.cubic_b == 0 && s.cubic_c == 0 &&
         s.filter == FilterMode::kNearest && s.mipmap == MipmapMode::kNone;
}

uint64_t LayerImageByteSize(const LayerImage& image) {
  // Sides are clamped at 0 before the unsigned cast, since a negative side would turn into a huge
  // size and upset the cache's byte count.
  return uint64_t(std::max(image.subset().width64(), int64_t{0})) * uint64_t(std::max(image.subset().height64(), int64_t{0})) * 4;
}

FilterBackend::FilterBackend(RefPtr<FilterResultCache> cache, const SurfaceProperties& surface, int32_t color_type,
                             uint64_t pixel_budget)
    : cache_(std::move(cache)), surface_(surface), color_type_(color_type), pixel_budget_(pixel_budget) {}

FilterBackend::~FilterBackend() = default;

// Claims pixels from the budget, or claims none and answers false. The total never passes the
// budget, so the subtraction cannot wrap, whereas testing taken + pixels could overflow. When
// another thread gets in first, the failed exchange reloads `taken` and the test runs again. With
// a budget of 100 and 70 taken, a request for 30 passes and one for 31 does not.
bool FilterBackend::TakePixels(uint64_t pixels) const {
  uint64_t taken = pixels_taken_.load(std::memory_order_relaxed);
  do {
    if (pixels > pixel_budget_ - taken) return false;
  } while (!pixels_taken_.compare_exchange_weak(taken, taken + pixels, std::memory_order_relaxed));
  return true;
}

RefPtr<DrawingDevice> FilterBackend::MakeDevice(IntSize size, const SurfaceProperties& surface) const {
  // The size is tested first, so a zero or negative side takes nothing from the budget and never
  // reaches the unsigned casts.
  if (size.width <= 0 || size.height <= 0 || !TakePixels(uint64_t(size.width) * uint64_t(size.height))) return nullptr;
  const ImageDescription description =
      MakeImageDescription(size.width, size.height, kNative32ColorType, kPremulAlphaType);
  return CreateRasterDevice(description, surface, nullptr);
}

RefPtr<FilterBackend> MakeRasterFilterBackend(const SurfaceProperties& surface, int32_t color_type) {
  // The backend shares the process-wide cache, which is the one that node destructors purge.
  return MakeRef<FilterBackend>(GetProcessFilterResultCache(), surface, color_type);
}

FilterContext FilterContext::WithDesiredOutput(const IntRect& desired) const {
  FilterContext copy = *this;
  copy.desired_output = desired;
  return copy;
}

FilterContext FilterContext::WithNewSource(const FilteredImage& new_source) const {
  FilterContext copy = *this;
  copy.source = new_source;
  return copy;
}

FilteredImage MakeFilteredImageAt(RefPtr<LayerImage> image, int32_t x, int32_t y) {
  FilteredImage out;
  out.transform = MakeTranslateMatrix(float(x), float(y));
  // The bounds are read before the image is moved from on the next step; swapping the two would
  // leave a null pointer here.
  if (image) out.layer_bounds = MapIntRect(out.transform, ImageRect(*image));
  out.image = std::move(image);
  return out;
}

// Cuts the image, placed with its corner at (x, y), down to `area` and returns the piece with its
// new position. A 10 by 10 image at (5, 5) with area {8, 8, 20, 20} gives the pixels {3, 3, 10,
// 10} of the image, placed at (8, 8). Without overlap the result has no image, unless
// `allow_nearest` asks for the edge strip closest to the area. The far edges saturate, so a
// position near the integer limit does not overflow.
ImageAndOrigin MakeSubsetAtOrigin(const LayerImage& image, int32_t x, int32_t y, const IntRect& area,
                                  bool allow_nearest) {
  const IntRect placed = {x, y, int32_t(std::min<int64_t>(int64_t(x) + image.subset().width(), INT32_MAX)),
                          int32_t(std::min<int64_t>(int64_t(y) + image.subset().height(), INT32_MAX))};
  IntRect part;
  if (!IntersectIntRects(placed, area, &part)) {
    if (!allow_nearest || placed.IsEmpty()) return {};
    part = ClosestRectPart(placed, area);
  }
  ImageAndOrigin out;
  // SubsetImageAsImage takes image coordinates, so the position is taken off again.
  const IntRect relative = {part.left - x, part.top - y, part.right - x, part.bottom - y};
  if (!SubsetImageAsImage(image, &out.image, relative)) return {};
  out.x = part.left;
  out.y = part.top;
  return out;
}

// Compares two areas: where the image's pixels land under both transforms, and where its layer
// bounds let them show. A plain copy will not do when tiling has to fill the destination or the
// mapping skews or has perspective. A clip is needed when pixels would show outside the bounds.
// `force` and a missing image ask for both.
uint32_t ComputeDrawNeeds(const FilteredImage& image, const TransformMatrix& matrix, const IntRect& destination,
                          bool force) {
  if (force) return kDrawNeedsImageShader | kDrawNeedsBoundsClip;
  uint32_t needs = 0;
  TransformMatrix total = matrix;
  // The image's own transform runs first and `matrix` after it; the layer bounds already include
  // the former, so they go through `matrix` alone.
  ConcatMatrixBefore(&total, image.transform);
  if (!image.image) return kDrawNeedsImageShader | kDrawNeedsBoundsClip;
  const IntRect image_rect = RoundOutWithTolerance(MapFloatRect(total, Rect::FromSize(float(image.image->subset().width()),
                                                                                         float(image.image->subset().height()))));
  // Outside the image only decal draws nothing; a tiled image needs its shader there.
  if (image.tile_mode != kTileDecal && !Contains(image_rect, destination)) needs |= kDrawNeedsImageShader;
  if (HasPerspective(total) || (GetTypeMask(total) & kMaskAffine)) needs |= kDrawNeedsImageShader;
  const IntRect bounds = MapIntRect(matrix, image.layer_bounds);
  if (!Contains(bounds, Intersect(destination, image_rect))) needs |= kDrawNeedsBoundsClip;
  return needs;
}

// Draws the image with its pending effect, then `extra`, over `area`. `origin` is the layer
// position of the device's (0, 0), so it is subtracted from each placement. Untouched pixels of a
// cleared device remain transparent, which is why the region can shrink to the layer bounds unless
// the effect colours transparent black.
void DrawFilteredImage(const FilteredImage& image, const FilterContext& context, DrawingDevice* device, Point origin,
                       const IntRect& area, const PaintColorFilter* extra) {
  const RefPtr<PaintColorFilter> effect = ComposeEffects(image.color_effect, extra);
  const bool covers_all = ChangesTransparentBlack(effect.get());
  IntRect region = covers_all ? area : Intersect(area, image.layer_bounds);
  if (region.IsEmpty()) return;
  Paint paint;
  // Source mode replaces the device's pixels, so transparent results overwrite what is there
  // instead of blending with it.
  SetPaintBlender(&paint, GetBlendModeBlender(static_cast<int32_t>(BlendMode::kSource)));
  SetPaintColorFilter(&paint, effect);
  int32_t t[2];
  const bool integer = IsIntegerTranslation(image.transform, t);
  // A whole-pixel move needs no resampling, so the pixels are drawn directly. An effect that
  // colours transparent black rules this out, because the area beyond the image must be drawn too.
  if (image.image && integer && !covers_all &&
      (ComputeDrawNeeds(image, MakeIdentityMatrix(), region, false) & kDrawNeedsImageShader) == 0) {
    // Straight from the image's pixels: the part inside the region.
    ImageAndOrigin part = MakeSubsetAtOrigin(*image.image, t[0], t[1], region, false);
    if (!part.image) return;
    device->DrawSubsetImage(*part.image, MakeTranslateMatrix(float(part.x) - origin.x, float(part.y) - origin.y),
                            SamplingChoice(), paint);
    return;
  }
  Bitmap pixels;
  if (image.image) {
    if (!RenderTransformed(image, region, &pixels)) return;
  } else {
    if (!TryAllocNative32BitmapPixels(&pixels, region.width(), region.height(), false)) return;
    // With no image the effect still runs, over transparent pixels;
    // ApplyColorEffectToFilteredImage gets a solid colour this way.
    std::memset(pixels.pixels(), 0, size_t(pixels.row_bytes()) * size_t(pixels.height()));
  }
  RefPtr<SubsetImage> rendered;
  // This path reads context.backend, so a context without one must not reach it.
  if (!MakeRasterSubsetImage(&rendered, {0, 0, region.width(), region.height()}, pixels, context.backend->surface()))
    return;
  device->DrawSubsetImage(*rendered, MakeTranslateMatrix(float(region.left) - origin.x, float(region.top) - origin.y),
                          SamplingChoice(), paint);
}

void DrawLayerImageThroughMatrix(DrawingDevice* device, const LayerImage& image, const TransformMatrix& matrix,
                                 const SamplingChoice& sampling, const Paint& paint) {
  // Both paths limit their work to the device's clip, so a huge scale does not allocate a huge
  // bitmap.
  const IntRect clip = device->DeviceClipBounds();
  int32_t t[2];
  // After a whole-pixel move the samples fall on texel centres, so `sampling` is not consulted.
  if (IsIntegerTranslation(matrix, t)) {
    ImageAndOrigin part = MakeSubsetAtOrigin(image, t[0], t[1], clip, false);
    if (part.image)
      device->DrawSubsetImage(*part.image, MakeTranslateMatrix(float(part.x), float(part.y)), SamplingChoice(), paint);
    return;
  }
  const Rect mapped = MapRectThroughMatrix(matrix, Rect::FromSize(float(image.subset().width()),
                                                                  float(image.subset().height())));
  IntRect region;
  if (!IntersectIntRects(RoundOutWithTolerance(mapped), clip, &region)) return;
  FilteredImage placed;
  placed.image = RetainRef(const_cast<LayerImage*>(&image));
  placed.transform = matrix;
  placed.sampling = sampling;
  placed.layer_bounds = region;
  Bitmap pixels;
  RefPtr<SubsetImage> rendered;
  if (!RenderTransformed(placed, region, &pixels) ||
      !MakeRasterSubsetImage(&rendered, {0, 0, region.width(), region.height()}, pixels, image.surface()))
    return;
  device->DrawSubsetImage(*rendered, MakeTranslateMatrix(float(region.left), float(region.top)), SamplingChoice(),
                          paint);
}

namespace {

// Draws the image with its pending work into a cleared device over `area` and takes its pixels.
ImageAndOrigin ResolveByDrawing(const FilteredImage& image, const FilterContext& context, const IntRect& area) {
  if (area.IsEmpty()) return {};
  RefPtr<DrawingDevice> device = context.backend->MakeDevice({area.width(), area.height()}, context.backend->surface());
  if (!device) return {};
  // Passing the area's corner as the origin puts that layer pixel at the device's (0, 0), and the
  // result is later placed back at the same corner.
  DrawFilteredImage(image, context, device.get(), {float(area.left), float(area.top)}, area, nullptr);
  ImageAndOrigin out;
  if (!device->SnapSubset(&out.image, {0, 0, area.width(), area.height()}, false)) return {};
  out.x = area.left;
  out.y = area.top;
  return out;
}

}  // namespace

// Turns the pending transform, effect and tiling into plain pixels for `area`, with their
// position. The cheap way is a subset of the existing pixels; otherwise the image is drawn into a
// new device, which takes from the pixel budget and can fail.
ImageAndOrigin ResolveFilteredImage(const FilteredImage& image, const FilterContext& context, const IntRect& area,
                                    bool keep_whole) {
  if (!image.image) return {};
  // The test is left out for keep_whole, because `area` is then in layer space while the bounds
  // are still in parameter space.
  if (!keep_whole && !Meets(area, image.layer_bounds)) return {};
  int32_t t[2];
  // A subset can stand for the result only when nothing is pending but a whole-pixel move: an
  // effect, tiling or a fractional transform has to be drawn.
  if (image.image && !image.color_effect && image.tile_mode == kTileDecal && !keep_whole &&
      IsIntegerTranslation(image.transform, t)) {
    const IntRect part = Intersect(area, image.layer_bounds);
    return MakeSubsetAtOrigin(*image.image, t[0], t[1], part, false);
  }
  if (!keep_whole) return ResolveByDrawing(image, context, area);
  // Kept whole, the image is drawn through the context's layer transform as well: its transform
  // and bounds are taken in parameter space.
  const TransformMatrix& layer = context.mapping.param_to_layer;
  if (IsIdentity(layer)) return ResolveByDrawing(image, context, area);
  FilteredImage placed = image;
  ConcatMatrixAfter(&placed.transform, layer);
  placed.layer_bounds = MapIntRect(layer, image.layer_bounds);
  return ResolveByDrawing(placed, context, area);
}

ImageAndOrigin GetFilteredImageAndOrigin(const FilteredImage& image, const FilterContext& context) {
  return ResolveFilteredImage(image, context, image.layer_bounds, false);
}

// Limits the image to `crop` and fills the rest of the desired output by `mode`. Repeat and mirror
// first try to show a single period by moving the image. Otherwise `fitted` becomes the part of
// the crop that is needed, and the image is cut to it, narrowed to it or resolved over it. Empty
// rectangles, or content that misses the crop, give the empty image.
FilteredImage CropFilteredImage(const FilteredImage& image, const FilterContext& context, const IntRect& crop,
                                int32_t mode) {
  const IntRect& desired = context.desired_output;
  if (crop.IsEmpty() || desired.IsEmpty() || !image.image || !Meets(crop, image.layer_bounds)) return EmptyImage();
  IntRect fitted = crop;
  if (mode == kTileDecal) {
    // Decal shows nothing outside the crop, so only the overlap with the output matters.
    if (!IntersectIntRects(crop, desired, &fitted)) return EmptyImage();
  } else if (mode == kTileClamp && !Meets(crop, desired)) {
    // The output lies wholly beside the crop, so clamping can only repeat the edge strip nearest
    // to it.
    fitted = ClosestRectPart(crop, desired);
  }
  if (Intersect(Intersect(crop, image.layer_bounds), fitted).IsEmpty()) return EmptyImage();
  if (mode == kTileRepeat || mode == kTileMirror) {
    // Within one period of the crop the result is the crop's content moved by whole periods.
    const int64_t w = crop.width64(), h = crop.height64();
    // Finds which period of the crop holds the range and tells whether one is enough. With start 0
    // and size 10, the range 12 to 18 gives first 1 and last 2, so period 1 holds it. The range 8
    // to 12 gives 0 and 2, so it crosses a boundary and fails.
    auto period = [](int64_t low, int64_t high, int64_t start, int64_t size, int64_t* index) {
      // In 64 bits: the edges of two 32-bit rectangles cannot overflow.
      const int64_t first = int64_t(std::floor(double(low - start) / double(size)));
      const int64_t last = int64_t(std::ceil(double(high - start) / double(size)));
      *index = first;
      return last - first <= 1;
    };
    int64_t ix = 0, iy = 0;
    if (period(desired.left, desired.right, crop.left, w, &ix) && period(desired.top, desired.bottom, crop.top, h, &iy)) {
      TransformMatrix move = MakeTranslateMatrix(float(ix * w), float(iy * h));
      if (mode == kTileMirror) {
        // An odd period shows the crop reflected about its own centre.
        const float sx = (ix & 1) ? -1.0f : 1.0f, sy = (iy & 1) ? -1.0f : 1.0f;
        TransformMatrix reflect = MakeScaleMatrixAboutPoint(sx, sy, float((double(crop.left) + crop.right) / 2),
                                                            float((double(crop.top) + crop.bottom) / 2));
        // The reflection runs before the move. With a crop from 0 to 10 and period 1, position 7.5
        // reflects to 2.5 and then moves to 12.5.
        ConcatMatrixBefore(&move, reflect);
      }
      int32_t t[2];
      if (IsIntegerTranslation(move, t) || mode == kTileMirror) {
        FilteredImage inner = image;
        // Content beyond the crop must be cut away before the move, or it would be carried into
        // the output.
        inner.layer_bounds = Intersect(crop, image.layer_bounds);
        FilteredImage moved = TransformFilteredImage(inner, context, move, SamplingChoice());
        // An empty move falls through to the general path below.
        if (moved.image) {
          moved.tile_mode = kTileDecal;
          return moved;
        }
      }
    }
  }
  int32_t effective = mode;
  // Nothing outside the crop or the image is sampled: the mode does not matter.
  if (Contains(crop, desired) && Contains(image.layer_bounds, desired)) effective = kTileDecal;
  if (effective == kTileClamp && image.tile_mode == kTileDecal) {
    // The transparent edge of a decal image is what clamping repeats.
    fitted = Intersect(OutsetByOne(fitted), crop);
  }
  FilteredImage out;
  int32_t t[2];
  if (IsIntegerTranslation(image.transform, t) && image.tile_mode == kTileDecal &&
      (ComputeDrawNeeds(image, MakeIdentityMatrix(), fitted, false) & kDrawNeedsImageShader) == 0) {
    const IntRect part = Intersect(fitted, image.layer_bounds);
    ImageAndOrigin sub = MakeSubsetAtOrigin(*image.image, t[0], t[1], part, effective != kTileDecal);
    if (!sub.image) return EmptyImage();
    out = MakeFilteredImageAt(sub.image, sub.x, sub.y);
    // The subset carries pixels only, so the pending effect is copied over. The branch that
    // resolves has already drawn the effect into its pixels, and copying it there would apply it
    // twice.
    out.color_effect = image.color_effect;
  } else if (effective == kTileDecal) {
    out = image;
    out.layer_bounds = Intersect(image.layer_bounds, fitted);
  } else {
    ImageAndOrigin resolved = ResolveFilteredImage(image, context, fitted, false);
    if (!resolved.image) return EmptyImage();
    out = MakeFilteredImageAt(resolved.image, resolved.x, resolved.y);
  }
  if (!out.image || out.layer_bounds.IsEmpty()) return EmptyImage();
  out.tile_mode = effective;
  // Tiling reaches beyond the image's own rectangle, so the bounds widen to the whole desired
  // output.
  if (effective != kTileDecal) out.layer_bounds = desired;
  return out;
}

namespace {

// The one sampling that does both, when there is one.
bool MergeSamplings(const FilteredImage& image, const SamplingChoice& next, SamplingChoice* out) {
  const SamplingChoice& current = image.sampling;
  const bool image_integer = IsIntegerTranslation(image.transform, nullptr);
  if (IsNearestSampling(next)) {
    *out = current;
    return true;
  }
  // Nearest sampling after a whole-pixel move has changed no pixel yet, so the next choice can
  // take over. After a scale its blocky look is part of the result and has to be resolved first.
  if (IsNearestSampling(current)) {
    if (image_integer) {
      *out = next;
      return true;
    }
    return false;
  }
  // Two anisotropic steps keep the stronger of the two: 4 and 8 give 8.
  if (current.max_anisotropy > 0 && next.max_anisotropy > 0) {
    *out = current;
    out->max_anisotropy = std::max({current.max_anisotropy, next.max_anisotropy, 1});
    return true;
  }
  // From here a linear step gives way to an anisotropic one on either side, but to a cubic one
  // only when the cubic is already on the image.
  const bool current_linear = !current.use_cubic && current.max_anisotropy == 0 && current.filter == FilterMode::kLinear;
  const bool next_linear = !next.use_cubic && next.max_anisotropy == 0 && next.filter == FilterMode::kLinear;
  if (current.max_anisotropy > 0 && next_linear) {
    *out = current;
    return true;
  }
  if (next.max_anisotropy > 0 && current_linear) {
    *out = next;
    return true;
  }
  if (current.use_cubic && next_linear) {
    *out = current;
    return true;
  }
  if (next.use_cubic && current_linear) return false;  // a linear image under a cubic draw resolves first
  // Two cubics merge only when both coefficients are equal; different ones describe different
  // curves.
  if (current.use_cubic && next.use_cubic && current.cubic_b == next.cubic_b && current.cubic_c == next.cubic_c) {
    *out = current;
    return true;
  }
  if (current_linear && next_linear) {
    *out = current;
    return true;
  }
  return false;
}

}  // namespace

// Adds `matrix` to the pending transform without touching pixels when the samplings can merge. If
// they cannot, the part of the image that the output reads is resolved first, and the new
// transform and sampling then apply to those pixels. An image whose new bounds miss the desired
// output becomes the empty image.
FilteredImage TransformFilteredImage(const FilteredImage& image, const FilterContext& context,
                                     const TransformMatrix& matrix, const SamplingChoice& sampling) {
  if (!image.image) return EmptyImage();
  SamplingChoice next = sampling;
  // A whole-pixel move needs no filtering, and the plain choice lets MergeSamplings keep whatever
  // the image already has.
  if (IsIntegerTranslation(matrix, nullptr)) next = SamplingChoice();
  SamplingChoice merged;
  FilteredImage base = image;
  if (!MergeSamplings(image, next, &merged)) {
    // Resolve what the new transform reads, then transform the resolved pixels.
    IntRect need;
    if (!InverseMapIntRect(matrix, context.desired_output, &need)) return EmptyImage();
    need = OutsetByOne(need);
    ImageAndOrigin resolved = ResolveFilteredImage(image, context, Intersect(need, image.layer_bounds), false);
    if (!resolved.image) return EmptyImage();
    base = MakeFilteredImageAt(resolved.image, resolved.x, resolved.y);
    base.tile_mode = image.tile_mode;
    merged = next;
  }
  FilteredImage out = base;
  out.sampling = merged;
  TransformMatrix total = matrix;
  // The image's transform runs first, then `matrix`; the other order would scale or turn about the
  // wrong point.
  ConcatMatrixBefore(&total, base.transform);
  out.transform = total;
  out.layer_bounds = Intersect(MapIntRect(matrix, base.layer_bounds), context.desired_output);
  if (out.layer_bounds.IsEmpty()) return EmptyImage();
  return out;
}

// Leaves the effect pending where that is enough. The hard case is an effect that colours
// transparent black, because it must fill the whole desired output and not just the content. A
// null effect returns the image as it is, and an empty output gives the empty image.
FilteredImage ApplyColorEffectToFilteredImage(const FilteredImage& image, const FilterContext& context,
                                              RefPtr<PaintColorFilter> effect) {
  const IntRect& desired = context.desired_output;
  if (desired.IsEmpty()) return EmptyImage();
  if (!effect) return image;
  const bool meets = image.image && Meets(image.layer_bounds, desired);
  if (ChangesTransparentBlack(effect.get())) {
    if (meets && Contains(image.layer_bounds, desired)) {
      // The content covers the output, so no transparent surroundings are needed and the effect
      // can simply join the pending one. The new effect is the outer one and runs last.
      FilteredImage out = image;
      out.color_effect = MakeComposedColorEffect(effect, image.color_effect);
      out.layer_bounds = desired;
      return out;
    }
    if (meets) {
      // One transparent pixel around the content carries the effect's colour over the rest.
      const IntRect grown = Intersect(OutsetByOne(image.layer_bounds), desired);
      // With content {0, 0, 10, 10} and output {5, 5, 20, 20}, the grown rectangle is {5, 5, 11,
      // 11}. The added column and row lie on the sides where the output goes on; on the left and
      // top the content already reaches the output's edge.
      FilteredImage padded = image;
      padded.layer_bounds = grown;
      ImageAndOrigin resolved = ResolveByDrawing(padded, context, grown);
      if (!resolved.image) return EmptyImage();
      FilteredImage out = MakeFilteredImageAt(resolved.image, resolved.x, resolved.y);
      // Drawing has used up the image's earlier effect, so only the new one remains pending. It
      // runs on the clamped transparent edge as well as on the content.
      out.color_effect = std::move(effect);
      out.tile_mode = kTileClamp;
      out.layer_bounds = desired;
      return out;
    }
    // No content: one pixel of the effect over transparent black, clamped over the output.
    RefPtr<DrawingDevice> device = context.backend->MakeDevice({1, 1}, context.backend->surface());
    if (!device) return EmptyImage();
    // An image without pixels makes DrawFilteredImage run the effect over a transparent bitmap,
    // here a single pixel.
    FilteredImage nothing;
    nothing.layer_bounds = {desired.left, desired.top, desired.left + 1, desired.top + 1};
    DrawFilteredImage(nothing, context, device.get(), {float(desired.left), float(desired.top)},
                      nothing.layer_bounds, effect.get());
    RefPtr<LayerImage> pixel;
    if (!device->SnapSubset(&pixel, {0, 0, 1, 1}, false)) return EmptyImage();
    FilteredImage out = MakeFilteredImageAt(pixel, desired.left, desired.top);
    out.tile_mode = kTileClamp;
    out.layer_bounds = desired;
    return out;
  }
  // An effect that keeps transparent black adds nothing where there is no content, so the bounds
  // can stay as they are.
  if (!meets) return EmptyImage();
  FilteredImage out = image;
  out.color_effect = MakeComposedColorEffect(effect, image.color_effect);
  return out;
}

void InitFilteredImageBuilder(FilteredImageBuilder* builder, const FilterContext& context) {
  // The builder keeps a pointer to the context and no copy, so the context must outlive its use by
  // BlurWithBuilder.
  builder->context = &context;
  builder->inputs.clear();
  builder->inputs.reserve(2);
  builder->images.clear();
  builder->images.reserve(2);
}

void DestroyFilteredImageBuilder(FilteredImageBuilder* builder) {
  builder->inputs.clear();
  builder->images.clear();
  builder->context = nullptr;
}

void AddBuilderInput(FilteredImageBuilder* builder, const FilteredImage& image, const IntRect& sample_bounds,
                     uint32_t flags) {
  builder->inputs.push_back({image, sample_bounds, flags, SamplingChoice()});
}

// Blurs the first input over the desired output. The result is the empty image when there is no
// engine or input, when the engine does not support the sigma and colour type, or when the input
// has nothing within reach.
FilteredImage BlurWithBuilder(FilteredImageBuilder* builder, Point sigma) {
  const FilterContext& context = *builder->context;
  const FilterBlurEngine* engine = context.backend->GetBlurEngine();
  if (!engine || builder->inputs.empty() ||
      !engine->Supports(sigma, kTileDecal, context.backend->color_type()))
    return EmptyImage();
  const IntRect& output = context.desired_output;
  const IntSize radius = RoundUpVector(3 * sigma.x, 3 * sigma.y);
  // Output pixels draw on neighbours up to three sigmas away, so the input is resolved over a
  // wider area. A sigma of 2 gives a radius of 6, and output {0, 0, 10, 10} needs {-6, -6, 16,
  // 16}. The edges are computed in 64 bits and saturate.
  const IntRect need = {int32_t(std::max<int64_t>(int64_t(output.left) - radius.width, -2147483647)),
                        int32_t(std::max<int64_t>(int64_t(output.top) - radius.height, -2147483647)),
                        int32_t(std::min<int64_t>(int64_t(output.right) + radius.width, 2147483647)),
                        int32_t(std::min<int64_t>(int64_t(output.bottom) + radius.height, 2147483647))};
  const FilteredImageBuilder::Input& input = builder->inputs.front();
  ImageAndOrigin resolved = ResolveFilteredImage(input.image, context, need, false);
  if (!resolved.image) return EmptyImage();
  // The builder keeps a reference, so the resolved pixels live on after this call until the
  // builder is cleared.
  builder->images.push_back(resolved.image);
  RefPtr<LayerImage> blurred = engine->Blur(sigma, *resolved.image, resolved.image->subset(), kTileDecal, output,
                                            {float(resolved.x), float(resolved.y)});
  if (!blurred) return EmptyImage();
  // The engine was asked for the `output` rectangle, so its image is placed at that rectangle's
  // corner and not at the wider input's.
  return MakeFilteredImageAt(blurred, output.left, output.top);
}

}  // namespace graphics
