// ImageDescription: the format of an image's pixels (colour space, colour type, alpha type) and
// its size, with the byte-size arithmetic that allocators and pixel readers trust, the makers of
// descriptions, ImageProducer and the heap pixel storage sized from a description.
#ifndef BRONTILE_GRAPHICS_CORE_IMAGE_DESCRIPTION_H_
#define BRONTILE_GRAPHICS_CORE_IMAGE_DESCRIPTION_H_

#include <cstdint>
#include <limits>

#include "graphics/core/color_space.h"
#include "graphics/core/color_type.h"
#include "graphics/core/geometry.h"
#include "graphics/core/pixel_storage.h"
#include "graphics/core/ref_counted.h"

namespace graphics {

// A value: copying takes a new reference on the colour space.
struct ColorInfo {
  RefPtr<ColorSpace> color_space;
  int32_t color_type = kUnknownColorType;
  int32_t alpha_type = kUnknownAlphaType;
};

// A ColorInfo followed by the size. Width and height are signed and not checked by the makers;
// each consumer validates them.
struct ImageDescription {
  ColorInfo color_info;
  int32_t width = 0;
  int32_t height = 0;

  int32_t color_type() const { return color_info.color_type; }
  int32_t alpha_type() const { return color_info.alpha_type; }
  ColorSpace* color_space() const { return color_info.color_space.get(); }
};

// The byte size that means "cannot be represented".
inline constexpr uint64_t kInvalidByteSize = std::numeric_limits<uint64_t>::max();
// The largest byte size the library allocates or addresses: below 2^31.
inline constexpr uint64_t kMaxImageByteSize = uint64_t{1} << 31;

// The bytes an image with this stride spans: (height - 1) * stride + width * bytes per pixel;
// 0 for height 0; kInvalidByteSize on any overflow or when the result reaches 2^31.
uint64_t ComputeImageByteSize(const ImageDescription& description, uint64_t row_bytes);

// Bytes per pixel times width as a signed 64-bit product; 0 when negative or at least 2^31.
uint64_t MinRowBytes(const ImageDescription& description);

// Equal colour types, equal alpha types, then equal colour spaces.
bool ColorInfoEquals(const ColorInfo& a, const ColorInfo& b);

ImageDescription MakeImageDescription(int32_t width, int32_t height, int32_t color_type,
                                      int32_t alpha_type);
ImageDescription MakeImageDescriptionForSize(IntSize size, int32_t color_type, int32_t alpha_type);
ImageDescription MakeNative32ImageDescription(int32_t width, int32_t height, int32_t alpha_type);
ImageDescription MakeNative32ImageDescriptionWithColorSpace(int32_t width, int32_t height,
                                                            int32_t alpha_type,
                                                            RefPtr<ColorSpace> color_space);
ImageDescription MakeAlphaOnlyImageDescription(int32_t width, int32_t height);
ImageDescription MakeImageDescriptionWithColorSpace(const ImageDescription& description,
                                                    RefPtr<ColorSpace> color_space);
ColorInfo MakeColorInfoWithColorType(const ColorInfo& info, int32_t color_type);
ColorInfo MakeColorInfoWithAlphaType(const ColorInfo& info, int32_t alpha_type);

// A new even, non-zero id from the process-wide counter that also gives pixel storages their
// generation ids, safe from any thread.
uint32_t NextImageUniqueId();

struct PixelView;

// Base of the objects that produce an image's pixels on demand.
class ImageProducer {
 public:
  // An id of 0 draws a fresh one from NextImageUniqueId().
  ImageProducer(const ImageDescription& description, uint32_t unique_id);
  virtual ~ImageProducer();

  const ImageDescription& description() const { return description_; }
  uint32_t unique_id() const { return unique_id_; }
  // Writes the pixels into `view` (of the producer's size); false when it cannot. The caller
  // serialises calls.
  virtual bool GeneratePixels(const PixelView& view);

 private:
  ImageDescription description_;
  uint32_t unique_id_;
};

// A storage owning one zero-filled heap block, freed when the storage dies.
class HeapPixelStorage final : public PixelStorage {
 public:
  HeapPixelStorage(int32_t width, int32_t height, void* block, uint64_t row_bytes);
  ~HeapPixelStorage() override;
};

// Zero-filled heap pixels for the description; a stride of 0 means MinRowBytes. Null unless the
// size and types are valid, the stride holds a row and is a multiple of the pixel size, the byte
// size is representable and the allocation succeeds.
RefPtr<PixelStorage> MakeHeapPixelStorage(const ImageDescription& description, uint64_t row_bytes);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_IMAGE_DESCRIPTION_H_
