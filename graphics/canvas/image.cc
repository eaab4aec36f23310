/*
 * Implements images held in memory and the functions that make them from raw data, foreign pixels
 * or bitmaps. Copies and colour conversions allocate a tightly packed block, read the pixels into
 * it and finish in MakeBitmapImageFromData, which checks the arguments and ties the block's
 * lifetime to the bitmap. The sharing route skips allocation and checks, and takes over the bitmap
 * as it is. Image ids link the pixels to cached mipmaps, so the code takes care over when an id
 * may be reused.
 */
#include "graphics/canvas/image.h"

#include <cstring>

#include "graphics/core/color_space.h"
#include "graphics/core/color_type.h"
#include "graphics/core/pixel_storage.h"

namespace graphics {
namespace {

constexpr int32_t kMaxImageSide = 536870911;  // 2^29 - 1
constexpr int32_t kHighestColorType = 24;

// The context is the SharedBytes block itself, so the pixel address is ignored. This gives back
// the reference that MakeBitmapImageFromData released into the bitmap.
void DropSharedBytes(void*, void* context) { static_cast<SharedBytes*>(context)->Unref(); }

}  // namespace

ImmutableImage::ImmutableImage(const ImageDescription& description, uint32_t unique_id)
    : description_(description), unique_id_(unique_id ? unique_id : NextImageUniqueId()) {}

bool BitmapImage::GetReadOnlyBitmap(Bitmap* out) const {
  *out = bitmap_;
  return bitmap_.pixels() != nullptr;
}

// Converts into a new block and keeps the size and alpha type. A target that fails validation, or
// pixels that cannot be read in the new format, gives null.
RefPtr<ImmutableImage> BitmapImage::Recolor(int32_t color_type, RefPtr<ColorSpace> space) const {
  const ImageDescription target = MakeImageDescriptionWithColorSpace(
      MakeImageDescription(width(), height(), color_type, alpha_type()), std::move(space));
  const uint64_t row_bytes = MinRowBytes(target);
  uint64_t size = 0;
  if (!ValidBitmapImageArgs(target, row_bytes, &size)) return nullptr;
  RefPtr<SharedBytes> pixels = AllocateSharedBytes(size);
  if (!ReadBitmapPixels(bitmap_, target, pixels->writable_bytes(), row_bytes, 0, 0)) return nullptr;
  return MakeBitmapImageFromData(target, std::move(pixels), row_bytes);
}

RefPtr<ColorSpace> GetImageColorSpace(const ImmutableImage& image) {
  return RetainRef(image.description().color_space());
}

RefPtr<ImmutableImage> MakeImageWithColorSpace(const ImmutableImage& image, RefPtr<ColorSpace> target) {
  if (!target) return nullptr;
  RefPtr<ColorSpace> own = GetImageColorSpace(image);
  if (!own) own = GetSharedSrgbColorSpace();
  // An alpha-only image has no colours to convert. Returning the same object also keeps its id,
  // and with it any cached mipmaps; the const_cast is there because retaining changes the
  // reference count.
  if (ColorSpaceEquals(own.get(), target.get()) || IsAlphaOnlyColorType(image.description().color_type()))
    return RetainRef(const_cast<ImmutableImage*>(&image));
  return image.Recolor(image.description().color_type(), std::move(target));
}

// Unlike MakeImageWithColorSpace, this has no shortcut: it goes to Recolor even when the space
// already matches, and passes a null target on.
RefPtr<ImmutableImage> MakeImageWithColorTypeAndSpace(const ImmutableImage& image, RefPtr<ColorSpace> target) {
  return image.Recolor(image.description().color_type(), std::move(target));
}

bool IsImageLazilyGenerated(const ImmutableImage& image) {
  return image.Kind() == kGeneratedImageKind || image.Kind() == kPictureImageKind;
}

// `size` may be null and is written only on success.
bool ValidBitmapImageArgs(const ImageDescription& d, uint64_t row_bytes, uint64_t* size) {
  if (d.width < 1 || d.width > kMaxImageSide || d.height < 1 || d.height > kMaxImageSide) return false;
  if (d.color_type() < 1 || d.color_type() > kHighestColorType || d.alpha_type() < 0 ||
      d.alpha_type() > kLastAlphaType)
    return false;
  const uint64_t pixel = static_cast<uint64_t>(BytesPerPixelForColorType(d.color_type()));
  // Rows must hold the full width and be a whole number of pixels apart. With 4-byte pixels and a
  // width of 3, 12 and 16 pass, 8 is too short and 14 is not a multiple of 4. The side limit
  // checked above keeps the product within 64 bits.
  if (pixel == 0 || row_bytes < pixel * uint64_t(d.width) || row_bytes % pixel != 0) return false;
  const uint64_t bytes = ComputeImageByteSize(d, row_bytes);
  // All bits set is the byte count's failure value, so it must not be taken for a size.
  if (bytes == ~uint64_t{0}) return false;
  if (size) *size = bytes;
  return true;
}

// The data may be larger than needed, but not smaller. The image gets a fresh id.
RefPtr<ImmutableImage> MakeBitmapImageFromData(const ImageDescription& description, RefPtr<SharedBytes> data,
                                               uint64_t row_bytes) {
  uint64_t size = 0;
  if (!data || !ValidBitmapImageArgs(description, row_bytes, &size) || data->size < size) return nullptr;
  RefPtr<BitmapImage> image(new BitmapImage(description, 0));
  SharedBytes* held = data.release();
  // The bitmap's storage holds the data's reference and drops it when it dies.
  if (!InstallBitmapPixels(&image->bitmap_, description, const_cast<void*>(held->data), row_bytes,
                           DropSharedBytes, held))
    return nullptr;
  // Once marked, these pixels can be shared by MakeBitmapImageFromBitmap in copy mode 0 instead of
  // being copied.
  SetBitmapImmutable(&image->bitmap_);
  return image;
}

RefPtr<ImmutableImage> MakeBitmapImageWithRelease(const PixelView& view, SharedBytes::ReleaseCallback release,
                                                  void* context) {
  uint64_t size = 0;
  // Checked before the SharedBytes block exists, since that block is what would call `release`.
  if (!ValidBitmapImageArgs(view.info, view.row_bytes, &size) || !view.pixels) return nullptr;
  return MakeBitmapImageFromData(view.info,
                                 MakeSharedBytesWithReleaseCallback(view.pixels, size, release, context),
                                 view.row_bytes);
}

// Nothing is checked: a bitmap without pixels gives an image whose GetReadOnlyBitmap returns
// false. The caller must see to it that shared pixels no longer change.
RefPtr<ImmutableImage> MakeBitmapImageSharing(const Bitmap& bitmap, uint32_t unique_id) {
  RefPtr<BitmapImage> image(new BitmapImage(bitmap.info(), unique_id));
  image->bitmap_ = bitmap;
  return image;
}

RefPtr<ImmutableImage> MakeBitmapImageFromBitmap(const Bitmap& bitmap, int32_t copy_mode) {
  if (copy_mode != 1 && (copy_mode == 2 || IsBitmapImmutable(bitmap))) {
    const PixelStorage* storage = bitmap.storage();
    // The storage's generation id may stand for the image only if the bitmap covers all of the
    // storage. Two different 50x50 windows into a 100x100 storage would otherwise share one id,
    // and so one cached mipmap.
    const bool whole = storage && storage->width() == bitmap.width() && storage->height() == bitmap.height();
    return MakeBitmapImageSharing(bitmap, whole ? GetBitmapGenerationId(bitmap) : 0);
  }
  PixelView view;
  if (!PeekBitmapPixels(bitmap, &view)) return nullptr;
  // The copy uses the smallest row spacing, which drops any padding the source rows had.
  const uint64_t row_bytes = MinRowBytes(view.info);
  uint64_t size = 0;
  if (!ValidBitmapImageArgs(view.info, row_bytes, &size)) return nullptr;
  RefPtr<SharedBytes> copy = AllocateSharedBytes(size);
  if (!ReadBitmapPixels(bitmap, view.info, copy->writable_bytes(), row_bytes, 0, 0)) return nullptr;
  return MakeBitmapImageFromData(view.info, std::move(copy), row_bytes);
}

// The sharing route does no validation, so the limits are tested up front. Alpha type 0 is refused
// here, though ValidBitmapImageArgs accepts it.
RefPtr<ImmutableImage> MakeBitmapImageFromBitmapChecked(const Bitmap& bitmap, int32_t copy_mode) {
  if (bitmap.width() < 1 || bitmap.width() > kMaxImageSide || bitmap.height() < 1 ||
      bitmap.height() > kMaxImageSide || bitmap.color_type() == 0 || bitmap.alpha_type() == 0 ||
      bitmap.row_bytes() < MinRowBytes(bitmap.info()))
    return nullptr;
  return MakeBitmapImageFromBitmap(bitmap, copy_mode);
}

RefPtr<ImmutableImage> MakeBitmapImageFromBitmapIfPixels(const Bitmap& bitmap) {
  if (!bitmap.storage()) return nullptr;
  return MakeBitmapImageFromBitmap(bitmap, 0);
}

RefPtr<ImmutableImage> MakeImageFromBitmap(const Bitmap& bitmap) { return MakeBitmapImageFromBitmapIfPixels(bitmap); }

// Returns true even for an empty bitmap, unlike GetReadOnlyBitmap.
bool GetBitmapImageBitmap(const BitmapImage& image, Bitmap* out) {
  *out = image.bitmap();
  return true;
}

void BitmapImage::OnAddedToCache() const { MarkBitmapImagePixelsCached(*this); }

// An image sharing a whole storage carries that storage's generation id, so the purge posted when
// the pixels die reaches the mipmaps cached for the image. Without storage there is nothing to
// mark.
void MarkBitmapImagePixelsCached(const BitmapImage& image) {
  if (PixelStorage* storage = image.bitmap().storage()) storage->MarkAddedToCache();
}

}  // namespace graphics
