/*
 * Computes strides and byte sizes for image descriptions, builds descriptions, and hands out ids.
 * The makers store sizes and types unchecked; the checks come when MakeHeapPixelStorage turns a
 * description into memory, using MinRowBytes for a default stride and ComputeImageByteSize for the
 * block. Both arithmetic helpers report failure through their return value (0 and
 * kInvalidByteSize), so callers have to test it before use.
 */
#include "graphics/core/image_description.h"

#include <atomic>
#include <cstdlib>
#include <utility>

namespace graphics {

// The last row counts without its padding: 10 x 3 pixels of 4 bytes with a stride of 48 span 2 *
// 48 + 40 = 136 bytes, not 144.
uint64_t ComputeImageByteSize(const ImageDescription& description, uint64_t row_bytes) {
  const int32_t height = description.height;
  if (height == 0) return 0;
  const uint64_t bytes_per_pixel =
      static_cast<uint64_t>(BytesPerPixelForColorType(description.color_type()));
  // Must come before `height - 1`, which would overflow for this one value.
  if (height == std::numeric_limits<int32_t>::min()) return kInvalidByteSize;
  // Negative heights wrap to huge unsigned values and overflow unless the stride is 0.
  const uint64_t rows = static_cast<uint64_t>(static_cast<int64_t>(height - 1));
  uint64_t row_part;
  if (__builtin_mul_overflow(rows, row_bytes, &row_part)) return kInvalidByteSize;
  // A negative width turns into a huge unsigned value. If the product does not overflow, as with
  // width -1 at 1 byte per pixel, the addition or the 2^31 limit below rejects it.
  const uint64_t width = static_cast<uint64_t>(static_cast<int64_t>(description.width));
  uint64_t pixel_part;
  if (__builtin_mul_overflow(width, bytes_per_pixel, &pixel_part)) return kInvalidByteSize;
  uint64_t total;
  if (__builtin_add_overflow(row_part, pixel_part, &total)) return kInvalidByteSize;
  return total >= kMaxImageByteSize ? kInvalidByteSize : total;
}

uint64_t MinRowBytes(const ImageDescription& description) {
  const int64_t product = int64_t{BytesPerPixelForColorType(description.color_type())} *
                          int64_t{description.width};
  // At 4 bytes per pixel, width 536870911 gives 2147483644, and one pixel more reaches 2^31 and
  // gives 0. A width of 0 also gives 0, so the result alone does not tell failure from an empty
  // row.
  if (product < 0 || product >= int64_t{1} << 31) return 0;
  return static_cast<uint64_t>(product);
}

bool ColorInfoEquals(const ColorInfo& a, const ColorInfo& b) {
  return a.color_type == b.color_type && a.alpha_type == b.alpha_type &&
         ColorSpaceEquals(a.color_space.get(), b.color_space.get());
}

ImageDescription MakeImageDescription(int32_t width, int32_t height, int32_t color_type,
                                      int32_t alpha_type) {
  return {{nullptr, color_type, alpha_type}, width, height};
}

ImageDescription MakeImageDescriptionForSize(IntSize size, int32_t color_type, int32_t alpha_type) {
  return MakeImageDescription(size.width, size.height, color_type, alpha_type);
}

ImageDescription MakeNative32ImageDescription(int32_t width, int32_t height, int32_t alpha_type) {
  return MakeImageDescription(width, height, kNative32ColorType, alpha_type);
}

ImageDescription MakeNative32ImageDescriptionWithColorSpace(int32_t width, int32_t height,
                                                            int32_t alpha_type,
                                                            RefPtr<ColorSpace> color_space) {
  return {{std::move(color_space), kNative32ColorType, alpha_type}, width, height};
}

ImageDescription MakeAlphaOnlyImageDescription(int32_t width, int32_t height) {
  return MakeImageDescription(width, height, kAlpha8ColorType, kPremulAlphaType);
}

ImageDescription MakeImageDescriptionWithColorSpace(const ImageDescription& description,
                                                    RefPtr<ColorSpace> color_space) {
  return {{std::move(color_space), description.color_type(), description.alpha_type()},
          description.width, description.height};
}

ColorInfo MakeColorInfoWithColorType(const ColorInfo& info, int32_t color_type) {
  ColorInfo result = info;
  result.color_type = color_type;
  return result;
}

ColorInfo MakeColorInfoWithAlphaType(const ColorInfo& info, int32_t alpha_type) {
  ColorInfo result = info;
  result.alpha_type = alpha_type;
  return result;
}

uint32_t NextImageUniqueId() {
  // One counter for image ids and pixel storages' generation ids (an image that shows a whole
  // storage takes the storage's id), so no two of them meet. Ids advance by 2 (a storage keeps a
  // flag in the low bit of its word) and 0 is skipped, also after wrapping.
  static std::atomic<uint32_t> next_id{0};
  uint32_t id;
  do {
    // fetch_add returns the value before the step, so the first call draws 0, goes round again and
    // returns 2. Relaxed order is enough, as callers need distinct numbers and nothing else is
    // published through the counter.
    id = next_id.fetch_add(2, std::memory_order_relaxed);
  } while (id == 0);
  return id;
}

ImageProducer::ImageProducer(const ImageDescription& description, uint32_t unique_id)
    : description_(description), unique_id_(unique_id ? unique_id : NextImageUniqueId()) {}

ImageProducer::~ImageProducer() = default;

// The default produces nothing; a subclass that has pixels overrides it.
bool ImageProducer::GeneratePixels(const PixelView&) { return false; }

HeapPixelStorage::HeapPixelStorage(int32_t width, int32_t height, void* block, uint64_t row_bytes)
    : PixelStorage(width, height, block, row_bytes) {}

// Pairs with the calloc in MakeHeapPixelStorage, so a block passed to the constructor must come
// from the malloc family and belong to this storage alone.
HeapPixelStorage::~HeapPixelStorage() { std::free(pixels()); }

RefPtr<PixelStorage> MakeHeapPixelStorage(const ImageDescription& description, uint64_t row_bytes) {
  // The type ranges are checked before anything asks for the pixel size of the colour type.
  if (description.width < 0 || description.height < 0 || description.color_type() < 0 ||
      description.color_type() > kLastColorType || description.alpha_type() < 0 ||
      description.alpha_type() > kLastAlphaType)
    return nullptr;
  // A row too wide for MinRowBytes leaves the stride at 0, and the comparison below then refuses
  // it because the 64-bit product is larger.
  if (row_bytes == 0) row_bytes = MinRowBytes(description);
  const int32_t bytes_per_pixel = BytesPerPixelForColorType(description.color_type());
  if (static_cast<uint64_t>(int64_t{bytes_per_pixel} * description.width) > row_bytes) return nullptr;
  // A shift of 2 gives the mask 3, so a stride of 44 passes and 42 is refused.
  const uint64_t low_bits = (uint64_t{1} << ShiftPerPixelForColorType(description.color_type())) - 1;
  if (row_bytes & low_bits) return nullptr;
  // An image of height 0 has size 0, which is valid and still yields a storage.
  const uint64_t size = ComputeImageByteSize(description, row_bytes);
  if (size == kInvalidByteSize) return nullptr;
  // calloc of 0 bytes may return null; ask for at least one so that success is visible.
  void* block = std::calloc(size ? size : 1, 1);
  if (!block) return nullptr;
  // From here the storage owns the block and frees it in its destructor.
  return RefPtr<PixelStorage>(
      new HeapPixelStorage(description.width, description.height, block, row_bytes));
}

}  // namespace graphics
