// PNG encoding of a 3840 x 2160 image: the image library's encoder (what a native image's
// encodePng runs: premultiplied native pixels converted row by row) against libpng called directly
// on the same pixels already in unpremultiplied RGBA. Goal: EncodeNativeImage / DirectLibpng <= 1.1.
#include <benchmark/benchmark.h>
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <vector>

#include "engine/common/image/codecs.h"
#include "graphics/core/bitmap.h"

namespace {

constexpr int32_t kWidth = 3840;
constexpr int32_t kHeight = 2160;

// Smooth gradients with a little texture and an alpha ramp: neither trivially compressible nor
// noise.
struct Image {
  graphics::Bitmap bitmap;    // native 32-bit, premultiplied
  std::vector<uint8_t> rgba;  // the same pixels unpremultiplied, as the bitmap encodes them
};

const Image& TestImage() {
  static const Image* image = [] {
    auto* made = new Image;
    graphics::AllocNative32BitmapPixels(&made->bitmap, kWidth, kHeight, false);
    made->rgba.resize(static_cast<size_t>(kWidth) * kHeight * 4);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < kHeight; ++y) {
      auto* out = static_cast<uint8_t*>(made->bitmap.view().AddressOf(0, y));
      for (int32_t x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const uint8_t r = static_cast<uint8_t>((x * 255) / kWidth + ((seed >> 29) & 3));
        const uint8_t g = static_cast<uint8_t>((y * 255) / kHeight);
        const uint8_t b = static_cast<uint8_t>(((x + y) >> 3) & 0xFF);
        const uint8_t a = static_cast<uint8_t>(128 + ((x >> 4) & 127));
        out[x * 4 + 0] = static_cast<uint8_t>((b * a + 127) / 255);
        out[x * 4 + 1] = static_cast<uint8_t>((g * a + 127) / 255);
        out[x * 4 + 2] = static_cast<uint8_t>((r * a + 127) / 255);
        out[x * 4 + 3] = a;
      }
    }
    // The baseline encodes exactly what the bitmap encodes to.
    std::vector<uint8_t> png;
    engine::image::EncodePng(made->bitmap, false, &png);
    png_image decoded{};
    decoded.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&decoded, png.data(), png.size());
    decoded.format = PNG_FORMAT_RGBA;
    png_image_finish_read(&decoded, nullptr, made->rgba.data(), 0, nullptr);
    png_image_free(&decoded);
    return made;
  }();
  return *image;
}

void Append(png_structp png, png_bytep data, size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
void Flush(png_structp) {}

// libpng with its default settings, one row at a time, straight from RGBA memory.
bool DirectEncode(const uint8_t* rgba, std::vector<uint8_t>* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, &Append, &Flush);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int32_t y = 0; y < kHeight; ++y)
    png_write_row(png, const_cast<uint8_t*>(rgba) + static_cast<size_t>(y) * kWidth * 4);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

void BM_DirectLibpng(benchmark::State& state) {
  const Image& image = TestImage();
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out;
    if (!DirectEncode(image.rgba.data(), &out)) state.SkipWithError("libpng failed");
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_DirectLibpng)->Unit(benchmark::kMillisecond);

void BM_EncodeNativeImage(benchmark::State& state) {
  const Image& image = TestImage();
  size_t size = 0;
  for (auto _ : state) {
    std::vector<uint8_t> out;
    if (!engine::image::EncodePng(image.bitmap, false, &out)) state.SkipWithError("encoding failed");
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodeNativeImage)->Unit(benchmark::kMillisecond);

}  // namespace
