/*
 * Works on rectangles of pixel memory described by a view: narrowing, reading, filling and scaling
 * them. Reads are clipped to the source first, which moves the destination pointer along with the
 * rectangle, and then go to ConvertPixels. Scaling takes the cheapest of three routes: an ordinary
 * read for equal sizes, an integer scaler for plain linear 8-bit cases, or drawing the source as a
 * shader onto a surface over the destination.
 */
#include "graphics/core/pixel_view.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "graphics/canvas/drawing_canvas.h"
#include "graphics/canvas/drawing_surface.h"
#include "graphics/canvas/image.h"
#include "graphics/core/bilinear_scaler.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/filtered_image.h"
#include "graphics/effects/image_source.h"
#include "graphics/raster/blitter.h"

namespace graphics {
namespace {

// Sizes a read accepts, with both types set (and inside their tables, so that no later step
// asks the pixel size of a colour type that does not exist).
bool DimensionsReadable(const ImageDescription& d) {
  // The upper limit is exclusive: a side of kMaxReadDimension itself is refused.
  return d.width >= 1 && d.width < kMaxReadDimension && d.height >= 1 &&
         d.height < kMaxReadDimension && d.color_type() > kUnknownColorType &&
         d.color_type() <= kLastColorType && d.alpha_type() > kUnknownAlphaType &&
         d.alpha_type() <= kLastAlphaType;
}

// Lets a sum formed in 64 bits, such as x plus width near the top of the range, end at the limit
// instead of wrapping to a negative edge.
int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

}  // namespace

void ResetPixelView(PixelView* view) {
  view->pixels = nullptr;
  view->row_bytes = 0;
  view->info = ImageDescription();
}

// Changes only the label: the pixel bytes are not converted, so the same numbers now mean colours
// of the new space.
void SetPixelViewColorSpace(PixelView* view, RefPtr<ColorSpace> color_space) {
  view->info.color_info.color_space = std::move(color_space);
}

bool ExtractPixelViewSubset(const PixelView& source, PixelView* result, const IntRect& subset) {
  IntRect bounds;
  if (!IntersectIntRects(subset, IntRect::FromSize(source.width(), source.height()), &bounds))
    return false;
  // Built apart and moved at the end, so result may be the source view itself, and a failed call
  // leaves it as it was.
  PixelView out;
  // A view without memory can still be narrowed; its pointer stays null. The row stride remains
  // that of the source, since rows of the subset lie as far apart as before.
  out.pixels = source.pixels ? source.AddressOf(bounds.left, bounds.top) : nullptr;
  out.row_bytes = source.row_bytes;
  out.info = source.info;
  out.info.width = bounds.width();
  out.info.height = bounds.height();
  *result = std::move(out);
  return true;
}

// The rectangle is the destination, placed at (x, y) in source coordinates, and is changed in
// place. With x = -3, width 10 and a source 5 wide, the columns [-3, 7) are cut to [0, 5): the
// pointer moves 3 pixels right, the width becomes 5 and x becomes 0.
bool ClipReadRectangle(ReadRectangle* rect, int32_t source_width, int32_t source_height) {
  if (!rect->pixels || rect->info.width <= 0 || rect->info.height <= 0) return false;
  const int64_t min_row_bytes =
      int64_t{BytesPerPixelForColorType(rect->info.color_type())} * rect->info.width;
  if (min_row_bytes < (int64_t{1} << 31) && static_cast<uint64_t>(min_row_bytes) > rect->row_bytes)
    return false;
  const IntRect wanted{rect->x, rect->y, ClampToInt32(int64_t{rect->x} + rect->info.width),
                     ClampToInt32(int64_t{rect->y} + rect->info.height)};
  IntRect clipped;
  if (!IntersectIntRects(wanted, IntRect::FromSize(source_width, source_height), &clipped)) return false;
  auto* pixels = static_cast<uint8_t*>(rect->pixels);
  if (rect->x < 0)
    pixels += -int64_t{rect->x} * BytesPerPixelForColorType(rect->info.color_type());
  // Widened before the negation, because the lowest 32-bit value has no positive counterpart in 32
  // bits.
  if (rect->y < 0) pixels += -int64_t{rect->y} * static_cast<int64_t>(rect->row_bytes);
  rect->pixels = pixels;
  rect->info.width = clipped.width();
  rect->info.height = clipped.height();
  // The position is replaced last, as the pointer moves above depend on the original negative
  // values.
  rect->x = clipped.left;
  rect->y = clipped.top;
  return true;
}

bool ReadPixelViewPixels(const PixelView& view, const ImageDescription& dst_info, void* dst_pixels,
                         uint64_t dst_row_bytes, int32_t x, int32_t y) {
  if (!DimensionsReadable(dst_info) || !DimensionsReadable(view.info)) return false;
  if (!view.pixels) return false;
  ReadRectangle rect{dst_pixels, dst_row_bytes, dst_info, x, y};
  if (!ClipReadRectangle(&rect, view.width(), view.height())) return false;
  const void* source = view.AddressOf(rect.x, rect.y);
  // ConvertPixels demands equal sizes, so the source is described with the clipped size.
  // Destination pixels outside the overlap are not written.
  ImageDescription source_info{view.info.color_info, rect.info.width, rect.info.height};
  return ConvertPixels(rect.info, rect.pixels, rect.row_bytes, source_info, source, view.row_bytes);
}

bool ErasePixelViewWithFloatColor(const PixelView& view, const FloatColor& color, const IntRect* area) {
  if (!view.pixels || view.color_type() <= kUnknownColorType || view.color_type() > kLastColorType)
    return false;
  IntRect bounds = IntRect::FromSize(view.width(), view.height());
  // Without an area the whole view is filled. An area that misses the view returns false and
  // writes nothing.
  if (area && !IntersectIntRects(*area, bounds, &bounds)) return false;
  if (bounds.IsEmpty()) return false;
  FloatColor c = color;
  // The colour comes in unpremultiplied. A premultiplied view gets (1, 0, 0, 0.5) as (0.5, 0, 0,
  // 0.5); other views get the colour as given.
  if (view.alpha_type() == kPremulAlphaType) {
    const float a = std::clamp(c.a, 0.0f, 1.0f);
    c = {c.r * a, c.g * a, c.b * a, a};
  }
  const int32_t bpp = BytesPerPixelForColorType(view.color_type());
  uint8_t pixel[16];
  // The colour is encoded once and its bytes are then copied to each pixel, so the pipeline runs
  // once per fill and not once per pixel.
  StorePixel(view.color_type(), c, pixel);
  for (int32_t y = bounds.top; y < bounds.bottom; ++y) {
    auto* row = static_cast<uint8_t*>(view.AddressOf(bounds.left, y));
    for (int32_t x = bounds.left; x < bounds.right; ++x, row += bpp) std::copy_n(pixel, bpp, row);
  }
  return true;
}

bool ErasePixelViewWithColor(const PixelView& view, uint32_t argb, const IntRect* area) {
  return ErasePixelViewWithFloatColor(view, ColorFromArgb(argb), area);
}

bool ScalePixelViewPixels(const PixelView& source, const PixelView& destination,
                          const SamplingChoice& sampling) {
  if (source.width() <= 0 || source.height() <= 0 || destination.width() <= 0 ||
      destination.height() <= 0)
    return false;
  // Equal sizes need no sampling, so the sampling choice is ignored. This route converts between
  // colour spaces, which the scaling below refuses to do.
  if (source.width() == destination.width() && source.height() == destination.height()) {
    return ReadPixelViewPixels(source, destination.info, destination.pixels, destination.row_bytes,
                               0, 0);
  }
  // Repeats the checks that the read route makes for itself, since the routes below use the memory
  // directly.
  if (!source.pixels || !destination.pixels || !DimensionsReadable(source.info) ||
      !DimensionsReadable(destination.info) || source.row_bytes < MinRowBytes(source.info) ||
      destination.row_bytes < MinRowBytes(destination.info))
    return false;
  // Only two spaces that are both set and differ are refused. If just one is set, the call goes
  // on, but same_space is false and the integer scaler is passed over.
  if (source.info.color_space() && destination.info.color_space() &&
      !ColorSpaceEquals(source.info.color_space(), destination.info.color_space()))
    return false;

  // Linear sampling of 8-bit channels in the same order and alpha kind, with nothing to convert:
  // the integer scaler.
  const bool same_space = (!source.info.color_space() && !destination.info.color_space()) ||
                          (source.info.color_space() && destination.info.color_space());
  const bool eight_bit = (source.color_type() == kBgra8888ColorType || source.color_type() == kRgba8888ColorType) &&
                         destination.color_type() == source.color_type();
  // Opaque to premultiplied counts as kept because at full alpha both forms hold the same colour
  // values.
  const bool alpha_kept = source.alpha_type() == destination.alpha_type() ||
                          (source.alpha_type() == kOpaqueAlphaType && destination.alpha_type() == kPremulAlphaType);
  // Every condition must hold for the integer scaler; cubic, mipmapped or anisotropic sampling, or
  // a source only one pixel wide or high, takes the drawing route.
  if (sampling.filter == FilterMode::kLinear && !sampling.use_cubic && sampling.mipmap == MipmapMode::kNone &&
      sampling.max_anisotropy == 0 && same_space && eight_bit && alpha_kept && source.width() >= 2 &&
      source.height() >= 2)
    return ScaleBilinear32(source.pixels, source.row_bytes, source.width(), source.height(), destination.pixels,
                           destination.row_bytes, destination.width(), destination.height());

  // Scaled through an image source drawn over a surface on the destination (blend mode source).
  // Both unpremultiplied: both are read as premultiplied over the same memory and the source clamps
  // as if unpremultiplied.
  const bool unpremul_both = source.alpha_type() == kUnpremulAlphaType &&
                             destination.alpha_type() == kUnpremulAlphaType;
  // Copies of the views, not of the pixels: relabelling them below leaves the caller's views alone
  // while both still point at the same memory.
  PixelView from = source, to = destination;
  if (unpremul_both) {
    from.info = MakeImageDescriptionWithColorSpace(
        MakeImageDescription(source.width(), source.height(), source.color_type(), kPremulAlphaType),
        RetainRef(source.info.color_space()));
    to.info = MakeImageDescriptionWithColorSpace(
        MakeImageDescription(destination.width(), destination.height(), destination.color_type(), kPremulAlphaType),
        RetainRef(destination.info.color_space()));
  }
  Bitmap bitmap;
  if (!InstallBitmapPixelsFromView(&bitmap, from)) return false;
  SetBitmapImmutable(&bitmap);
  // Maps source coordinates onto the destination: 100 pixels drawn to 200 give a factor of 2. The
  // float casts come before the division, which would otherwise drop the fraction.
  const TransformMatrix fill = MakeScaleMatrixAboutPoint(float(destination.width()) / float(source.width()),
                                                         float(destination.height()) / float(source.height()), 0, 0);
  RefPtr<ImmutableImage> image = MakeImageFromBitmap(bitmap);
  RefPtr<PaintShader> shader =
      image ? MakeImageColorSourceFull(image, kTileClamp, kTileClamp, sampling, &fill, unpremul_both) : nullptr;
  RefPtr<DrawingSurface> surface = MakeBitmapSurfaceNoRelease(to.info, to.pixels, to.row_bytes, nullptr);
  // A failed image leaves the shader null as well, so this one test covers it, and nothing has
  // been drawn yet.
  if (!shader || !surface) return false;
  Paint paint;
  SetPaintShader(&paint, std::move(shader));
  // Source mode replaces the destination pixels. A mode that blends would let their old content
  // show through translucent parts of the image.
  SetPaintBlender(&paint, GetBlendModeBlender(static_cast<int32_t>(BlendMode::kSource)));
  DrawCanvasPaint(surface->canvas(), paint);
  return true;
}

}  // namespace graphics
