// Pixel conversion of outside images: the first eight bytes choose the source and destination
// colour and alpha types, colour spaces, size and the extra bytes of each stride; the rest are the
// source pixels. Both buffers are exactly as large as their images, so reads or writes past a row
// or an image are caught.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/core/pixel_format.h"

namespace {

graphics::RefPtr<graphics::ColorSpace> Space(uint8_t choice) {
  switch (choice % 4) {
    case 1:
      return graphics::GetSharedSrgbColorSpace();
    case 2:
      return graphics::GetSharedLinearSrgbColorSpace();
    case 3:
      return graphics::MakeColorSpace(graphics::kPurePowerTransferFunction,
                                      {{{0.7165f, 0.1010f, 0.1468f}, {0.2587f, 0.7247f, 0.0166f}, {0.0f, 0.0512f, 0.7739f}}});
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  const int32_t src_type = data[0] % 26, dst_type = data[1] % 26;
  const int32_t width = data[4] % 40, height = data[5] % 8;
  graphics::ImageDescription src = graphics::MakeImageDescription(width, height, src_type, data[2] % 5);
  graphics::ImageDescription dst = graphics::MakeImageDescription(width, height, dst_type, (data[2] >> 3) % 5);
  src.color_info.color_space = Space(data[3]);
  dst.color_info.color_space = Space(data[3] >> 2);
  const uint64_t src_bpp = src_type >= 1 && src_type <= 24 ? graphics::BytesPerPixelForColorType(src_type) : 1;
  const uint64_t dst_bpp = dst_type >= 1 && dst_type <= 24 ? graphics::BytesPerPixelForColorType(dst_type) : 1;
  // Extra stride bytes: a whole number of pixels, or (odd choices) not.
  const uint64_t src_row = static_cast<uint64_t>(width) * src_bpp + (data[6] & 1 ? data[6] % 7 : (data[6] % 5) * src_bpp);
  const uint64_t dst_row = static_cast<uint64_t>(width) * dst_bpp + (data[7] & 1 ? data[7] % 7 : (data[7] % 5) * dst_bpp);
  const size_t src_bytes = height ? static_cast<size_t>(src_row * (height - 1) + width * src_bpp) : 0;
  const size_t dst_bytes = height ? static_cast<size_t>(dst_row * (height - 1) + width * dst_bpp) : 0;
  std::vector<uint8_t> source(src_bytes), destination(dst_bytes);
  if (src_bytes) std::memcpy(source.data(), data + 8, std::min(src_bytes, size - 8));
  graphics::ConvertPixels(dst, destination.data(), dst_row, src, source.data(), src_row);
  return 0;
}
