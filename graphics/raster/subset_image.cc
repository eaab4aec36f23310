/*
 * Makes bitmap-backed images and cuts new ones from them. A source in another colour type is
 * converted once, when the image is made; later cuts hand on the whole bitmap and change just the
 * rectangle, which stays in the bitmap's coordinates. The free functions at the end forward to the
 * virtual methods, and SubsetImageAsImage first turns a rectangle relative to the image into one
 * in those coordinates.
 */
#include "graphics/raster/subset_image.h"

#include <algorithm>

#include "graphics/core/color_type.h"

namespace graphics {

namespace {
// The sum is formed in 64 bits, so it cannot overflow before the clamp: 2147483647 + 10 stays
// 2147483647.
int32_t SaturatingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, -2147483647, 2147483647));
}
}  // namespace

void InitSubsetImage(SubsetImage* image, const IntRect& subset, uint32_t unique_id, const ColorInfo& info,
                     const SurfaceProperties& surface) {
  image->subset_ = subset;
  image->unique_id_ = unique_id ? unique_id : NextImageUniqueId();
  image->color_info_ = info;
  image->surface_ = surface;
}

bool MakeRasterSubsetImage(RefPtr<SubsetImage>* out, const IntRect& subset, const Bitmap& bitmap,
                           const SurfaceProperties& surface) {
  out->reset();
  if (!bitmap.storage()) return false;
  Bitmap source = bitmap;
  if (bitmap.color_type() != kNative32ColorType) {
    const ColorInfo info = MakeColorInfoWithColorType(bitmap.info().color_info, kNative32ColorType);
    ImageDescription description{info, bitmap.width(), bitmap.height()};
    // An alpha-only source keeps its coverage as premultiplied black.
    if (description.color_info.alpha_type == kUnknownAlphaType) description.color_info.alpha_type = kPremulAlphaType;
    Bitmap converted;
    if (!TryAllocBitmapPixels(&converted, description, 0)) return false;
    if (!ReadBitmapPixels(bitmap, converted.info(), converted.pixels(), converted.row_bytes(), 0, 0)) return false;
    source = std::move(converted);
  }
  auto* image = new RasterSubsetImage;
  // The id and the colour information are read while source still holds the bitmap; the move below
  // takes it away.
  uint32_t id = GetBitmapGenerationId(source);
  InitSubsetImage(image, subset, id, source.info().color_info, surface);
  image->bitmap_ = std::move(source);
  out->reset(image);
  return true;
}

bool RasterSubsetImage::AsImage(RefPtr<SubsetImage>* out, const std::optional<IntRect>& absolute) const {
  const IntRect wanted = absolute.value_or(subset_);
  // The cut is limited by the bitmap and not by subset_, so a request may reach outside what this
  // image shows. On a 100 x 50 bitmap, {-5, 10, 120, 40} becomes {0, 10, 100, 40}.
  const IntRect cut{std::max(wanted.left, 0), std::max(wanted.top, 0), std::min(wanted.right, bitmap_.width()),
                    std::min(wanted.bottom, bitmap_.height())};
  if (cut.IsEmpty()) {
    out->reset();
    return false;
  }
  auto* image = new RasterSubsetImage;
  // An unchanged rectangle keeps the unique id; another one passes 0 and so gets a fresh id, since
  // it shows different pixels.
  InitSubsetImage(image, cut, cut == subset_ ? unique_id_ : 0, color_info_, surface_);
  image->bitmap_ = bitmap_;
  out->reset(image);
  return true;
}

bool RasterSubsetImage::GetBitmap(Bitmap* out) const { return ExtractBitmapSubset(bitmap_, out, subset_); }

bool RasterSubsetImage::MakeBlank(RefPtr<SubsetImage>* out, int32_t width, int32_t height,
                                  const SurfaceProperties& surface) const {
  out->reset();
  if (width <= 0 || height <= 0) return false;
  Bitmap pixels;
  if (!TryAllocBitmapPixels(&pixels, ImageDescription{color_info_, width, height}, 0)) return false;
  EraseBitmap(&pixels, 0);
  auto* image = new RasterSubsetImage;
  // Like a made image, it is known by its pixels' generation id.
  InitSubsetImage(image, IntRect{0, 0, width, height}, GetBitmapGenerationId(pixels), color_info_, surface);
  image->bitmap_ = std::move(pixels);
  out->reset(image);
  return true;
}

// The success flag is not passed on, so a caller has to look at *out: the raster kind leaves it
// empty on failure.
RefPtr<SubsetImage>* MakeBlankSubsetImage(const SubsetImage& image, RefPtr<SubsetImage>* out, int32_t width,
                                          int32_t height, const SurfaceProperties& surface) {
  image.MakeBlank(out, width, height, surface);
  return out;
}

bool GetSubsetImageBitmap(const SubsetImage& image, Bitmap* out) { return image.GetBitmap(out); }

bool SubsetImageAsImage(const SubsetImage& image, RefPtr<SubsetImage>* out, const std::optional<IntRect>& subset) {
  if (!subset) return image.AsImage(out, std::nullopt);
  const IntRect& origin = image.subset();
  // Right and bottom are offset by the origin's left and top as well, which keeps the size unless
  // a side saturates. With an origin at (20, 30), {2, 3, 10, 9} becomes {22, 33, 30, 39}.
  const IntRect absolute{SaturatingAdd(subset->left, origin.left), SaturatingAdd(subset->top, origin.top),
                         SaturatingAdd(subset->right, origin.left), SaturatingAdd(subset->bottom, origin.top)};
  return image.AsImage(out, absolute);
}

}  // namespace graphics
