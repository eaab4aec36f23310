// PNG and JPEG decoding of arbitrary bytes: a refusal or a bitmap of the size the image declares
// (the size its header reader answers too), within the harness's pixel bound, whose every pixel
// is readable.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/common/image/codecs.h"

// The harness's bound: a 256 MiB bitmap, well within libFuzzer's 2 GB of resident memory.
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t width = 0, height = 0;
  const bool sized = engine::image::ReadImageSize(data, size, &width, &height);
  graphics::Bitmap bitmap;
  if (!engine::image::DecodePng(data, size, kMaxPixels, &bitmap) &&
      !engine::image::DecodeJpeg(data, size, kMaxPixels, &bitmap))
    return 0;
  // What decodes has the size its header announced.
  if (!sized || static_cast<uint32_t>(bitmap.width()) != width || static_cast<uint32_t>(bitmap.height()) != height)
    __builtin_trap();
  if (static_cast<uint64_t>(bitmap.width()) * static_cast<uint64_t>(bitmap.height()) > kMaxPixels) __builtin_trap();
  // Touch the last pixel and encode small results again.
  const auto* last = static_cast<const uint8_t*>(bitmap.view().AddressOf(bitmap.width() - 1, bitmap.height() - 1));
  volatile uint8_t sink = last[3];
  (void)sink;
  if (static_cast<int64_t>(bitmap.width()) * bitmap.height() <= 64 * 64) {
    std::vector<uint8_t> png;
    if (!engine::image::EncodePng(bitmap, false, &png)) __builtin_trap();
  }
  return 0;
}
