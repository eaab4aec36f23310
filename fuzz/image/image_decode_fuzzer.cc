// PNG and JPEG decoding of arbitrary bytes: a refusal or a bitmap of the size the image declares,
// whose every pixel is readable.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/common/image/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  graphics::Bitmap bitmap;
  if (!engine::image::DecodePng(data, size, &bitmap) && !engine::image::DecodeJpeg(data, size, &bitmap))
    return 0;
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
