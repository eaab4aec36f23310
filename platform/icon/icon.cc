/*
 * Turns bitmaps into icons and back, and loads icons out of icon files. A load goes from the
 * file's bytes to its directory, then to one decoded entry, and ends in the scaling function,
 * which hands over to the plain copy when the size already fits. Failures come back as a null
 * handle or false, without a reason. No state is kept between calls.
 */
#include "platform/icon/icon.h"

#include <string>

#include "base/files/file_util.h"
#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "graphics/core/pixel_view.h"
#include "platform/icon/ico_reader.h"

namespace platform {
namespace {

// Icon files hold at most 65535 entries of at most 256 x 256 pixels; anything this large is not
// one worth loading.
constexpr int64_t kMaxIconFileSize = 64 * 1024 * 1024;

}  // namespace

int32_t GetSystemIconWidth(IconMetric metric) {
  return metric == IconMetric::kSmall ? kSmallIconWidth : kLargeIconWidth;
}

IconHandle CreateIconFromBitmap(const graphics::Bitmap& bitmap) {
  if (!bitmap.pixels() || bitmap.width() <= 0 || bitmap.height() <= 0) return nullptr;
  graphics::Bitmap copy;
  const bool opaque = bitmap.alpha_type() == graphics::kOpaqueAlphaType;
  // The source's opacity decides the copy's alpha type, and the read then converts the pixels to
  // the copy's own format and row stride.
  if (!graphics::TryAllocNative32BitmapPixels(&copy, bitmap.width(), bitmap.height(), opaque) ||
      !graphics::ReadBitmapPixels(bitmap, copy.info(), copy.pixels(), copy.row_bytes(), 0, 0))
    return nullptr;
  return std::make_unique<Icon>(std::move(copy));
}

bool IconToBitmap(const Icon* icon, graphics::Bitmap* out) {
  if (!icon || !icon->bitmap().pixels()) return false;
  *out = icon->bitmap();
  return true;
}

std::vector<uint32_t> IconsToWindowImages(const Icon* small_icon, const Icon* large_icon) {
  std::vector<uint32_t> images;
  for (const Icon* icon : {small_icon, large_icon}) {
    if (!icon || icon->width() <= 0 || icon->height() <= 0) continue;
    std::vector<uint32_t> rows(size_t(icon->width()) * size_t(icon->height()));
    // Icons hold premultiplied pixels, so the read has to convert them. A stride of width * 4
    // bytes leaves no padding, which matches `rows` exactly.
    const graphics::ImageDescription unpremultiplied = graphics::MakeImageDescription(
        icon->width(), icon->height(), graphics::kNative32ColorType, graphics::kUnpremulAlphaType);
    if (!graphics::ReadBitmapPixels(icon->bitmap(), unpremultiplied, rows.data(), uint64_t(icon->width()) * 4, 0, 0))
      continue;
    // The size goes in only after a successful read; a header without its rows would shift every
    // word behind it. A 16 x 16 icon adds 2 + 256 = 258 words.
    images.push_back(uint32_t(icon->width()));
    images.push_back(uint32_t(icon->height()));
    // Native 32-bit pixels read as words are ARGB.
    images.insert(images.end(), rows.begin(), rows.end());
  }
  return images;
}

IconHandle LoadIconFromFile(const base::FilePath& path, int32_t size, IconPngDecoder decode_png) {
  const std::optional<int64_t> file_size = base::GetFileSize(path);
  // Checked before the read, so an oversized file is never brought into memory.
  if (!file_size || *file_size > kMaxIconFileSize) return nullptr;
  std::string file;
  if (!base::ReadFileToString(path, &file)) return nullptr;
  std::vector<IcoEntry> entries;
  if (!ReadIcoDirectory(file, &entries)) return nullptr;
  // The best entry first; when it does not decode, the best of the others.
  graphics::Bitmap bitmap;
  // Each failed entry leaves the list, so the loop ends at the latest when the list is empty and
  // the index is -1.
  while (true) {
    const int32_t index = ChooseIcoEntry(entries, size);
    if (index < 0) return nullptr;
    if (DecodeIcoEntry(file, entries[index], decode_png, &bitmap)) break;
    entries.erase(entries.begin() + index);
  }
  // This case must be settled here, since the scaling function gives null for a size below 1.
  if (size <= 0) return std::make_unique<Icon>(std::move(bitmap));
  return CreateIconFromBitmapAtSize(bitmap, size);
}

IconHandle CreateIconFromBitmapAtSize(const graphics::Bitmap& bitmap, int32_t size) {
  if (size <= 0) return nullptr;
  if (bitmap.width() == size && bitmap.height() == size) return CreateIconFromBitmap(bitmap);
  graphics::Bitmap scaled;
  if (bitmap.width() <= 0 || bitmap.height() <= 0 ||
      !graphics::TryAllocNative32BitmapPixels(&scaled, size, size, false) ||
      !graphics::ScalePixelViewPixels(bitmap.view(), scaled.view(),
                                      graphics::SamplingChoice::Cubic(0.0f, 0.5f)))
    return nullptr;
  return std::make_unique<Icon>(std::move(scaled));
}

}  // namespace platform
