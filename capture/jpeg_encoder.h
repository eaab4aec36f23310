// JPEG encoding of painted 32-bit pictures (bytes b, g, r, a) with libjpeg-turbo.
#ifndef BRONTILE_CAPTURE_JPEG_ENCODER_H_
#define BRONTILE_CAPTURE_JPEG_ENCODER_H_

#include <cstdint>
#include <vector>

namespace capture {

bool EncodeBgraToJpeg(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride, int quality,
                      std::vector<uint8_t>* out);

}  // namespace capture

#endif  // BRONTILE_CAPTURE_JPEG_ENCODER_H_
