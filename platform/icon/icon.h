// Icons as the Windows-facing code hands them around: one bitmap at one size (native 32-bit,
// premultiplied), owned by whoever holds the handle. The icon-file reader (ico_reader.h) and the
// conversions between icons and bitmaps stand in for the system's icon loading.
#ifndef BRONTILE_PLATFORM_ICON_ICON_H_
#define BRONTILE_PLATFORM_ICON_ICON_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/files/file_path.h"
#include "graphics/core/bitmap.h"

namespace platform {

class Icon {
 public:
  explicit Icon(graphics::Bitmap bitmap) : bitmap_(std::move(bitmap)) {}
  const graphics::Bitmap& bitmap() const { return bitmap_; }
  int32_t width() const { return bitmap_.width(); }
  int32_t height() const { return bitmap_.height(); }

 private:
  graphics::Bitmap bitmap_;
};

// An owned icon; destroying the handle destroys the icon.
using IconHandle = std::unique_ptr<Icon>;

// The widths of the system's large and small icons.
enum class IconMetric : int32_t { kLarge = 0, kSmall = 1 };
inline constexpr int32_t kLargeIconWidth = 32;
inline constexpr int32_t kSmallIconWidth = 16;
int32_t GetSystemIconWidth(IconMetric metric);

// Decodes a PNG entry of an icon file; the image library supplies it.
using IconPngDecoder = bool (*)(const uint8_t* data, size_t size, graphics::Bitmap* out);

// An icon of the bitmap at the bitmap's own size, in the native 32-bit premultiplied type; null
// for a bitmap without readable pixels.
IconHandle CreateIconFromBitmap(const graphics::Bitmap& bitmap);
// An icon of the bitmap scaled to size x size (the bitmap's own size when it has that size); null
// for a bitmap without readable pixels or a size below 1.
IconHandle CreateIconFromBitmapAtSize(const graphics::Bitmap& bitmap, int32_t size);
// The icon's bitmap (a copy sharing pixels); false for a null icon.
bool IconToBitmap(const Icon* icon, graphics::Bitmap* out);
// The desktop's form of a window's icons: for each icon, small first, its width, its height, then
// its unpremultiplied ARGB rows; a null or empty icon, and one whose pixels do not read, are left
// out.
std::vector<uint32_t> IconsToWindowImages(const Icon* small_icon, const Icon* large_icon);

// Loads the icon file's entry that fits `size` best and scales it to size x size (a size of 0 or
// less keeps the entry's own size). Null when the file cannot be read, is not an icon file (or
// holds no entry that decodes), or is larger than an icon file can sensibly be.
IconHandle LoadIconFromFile(const base::FilePath& path, int32_t size, IconPngDecoder decode_png);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_ICON_ICON_H_
