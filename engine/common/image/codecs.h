// PNG (libpng) and JPEG (libjpeg-turbo) coding between encoded bytes and bitmaps.
//
// Decoders give a bitmap of the native 32-bit colour type: premultiplied, or opaque when the image
// has no alpha (always for JPEG). They refuse whatever the codec library refuses, images of more
// pixels than the caller's bound (at most what the graphics library addresses, kMaxImageByteSize)
// and empty input, and leave `out` untouched then. Encoders read any bitmap the graphics library can convert; they return false and leave
// `out` empty when the bitmap has no readable pixels.
#ifndef BRONTILE_ENGINE_COMMON_IMAGE_CODECS_H_
#define BRONTILE_ENGINE_COMMON_IMAGE_CODECS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/core/bitmap.h"
#include "graphics/core/image_description.h"

namespace engine::image {

// The most pixels a decode gives when its caller names no bound: what the graphics library
// addresses as 32-bit pixels.
inline constexpr uint64_t kMaxDecodedPixels = graphics::kMaxImageByteSize / 4;

bool DecodePng(const uint8_t* data, size_t size, graphics::Bitmap* out);
bool DecodeJpeg(const uint8_t* data, size_t size, graphics::Bitmap* out);
// The same with the caller's bound: an image announcing more than `max_pixels` pixels is refused
// from its header, before anything is allocated for it.
bool DecodePng(const uint8_t* data, size_t size, uint64_t max_pixels, graphics::Bitmap* out);
bool DecodeJpeg(const uint8_t* data, size_t size, uint64_t max_pixels, graphics::Bitmap* out);

// With `discard_transparency` the PNG has no alpha channel (colour as if composited on black).
bool EncodePng(const graphics::Bitmap& bitmap, bool discard_transparency, std::vector<uint8_t>* out);
// Quality goes to the encoder as given; libjpeg clamps it to 1..100.
bool EncodeJpeg(const graphics::Bitmap& bitmap, int quality, std::vector<uint8_t>* out);

// Unpremultiplied RGBA rows (`stride` bytes apart) as an 8-bit RGBA PNG; the encoder under
// EncodePng, also the baseline the encoding benchmark compares with.
bool EncodeRgbaPng(const uint8_t* rgba, int32_t width, int32_t height, size_t stride,
                   std::vector<uint8_t>* out);

// The size a PNG or JPEG announces in its header, read without decoding anything; false for other
// bytes or a header that does not read.
bool ReadImageSize(const uint8_t* data, size_t size, uint32_t* width, uint32_t* height);

// True when the bytes start with the PNG or JPEG signature.
bool HasPngSignature(const uint8_t* data, size_t size);
bool HasJpegSignature(const uint8_t* data, size_t size);

}  // namespace engine::image

#endif  // BRONTILE_ENGINE_COMMON_IMAGE_CODECS_H_
