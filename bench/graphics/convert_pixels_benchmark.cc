// Converting a 3840x2160 image with ConvertPixels: RGBA8888 to BGRA8888 against pixman's SRC
// composite of the same formats, and RGBA8888 to half floats against a plain per-pixel loop of
// the same arithmetic (code / 255, then the same float-to-half conversion).
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstring>
#include <vector>

#include "graphics/core/pixel_format.h"

namespace graphics {
namespace {

// Times whole-image conversions from RGBA8888, through the library and through two baselines that
// do the same work. All four benchmarks read the one noise image that SourcePixels builds, and
// each allocates its destination before the timed loop, so setup stays out of the figures.
// Throughput is counted in source bytes, 3840 * 2160 * 4 = 33,177,600 per iteration, even where
// the half-float output is twice that size, so the rates can be compared across formats.
constexpr int32_t kWidth = 3840, kHeight = 2160;

const std::vector<uint8_t>& SourcePixels() {
  // Filled on the first call and shared afterwards. The fixed start value gives every run the same
  // bytes.
  static const std::vector<uint8_t> pixels = [] {
    std::vector<uint8_t> p(size_t{kWidth} * kHeight * 4);
    uint32_t state = 12345;
    for (uint8_t& byte : p) {
      state = state * 1103515245u + 12345u;
      // Takes the top byte because the low bits of a power-of-two congruential generator repeat
      // after short periods.
      byte = static_cast<uint8_t>(state >> 24);
    }
    return p;
  }();
  return pixels;
}

// ConvertPixels of the premultiplied RGBA8888 source into a tight destination of `dst_type`.
void ConvertFromRgba(benchmark::State& state, int32_t dst_type) {
  const std::vector<uint8_t>& source = SourcePixels();
  // Widened to 64 bits before multiplying. Rows are tight: 4 bytes a pixel gives 15,360 per row.
  const uint64_t dst_row = uint64_t{kWidth} * static_cast<uint64_t>(BytesPerPixelForColorType(dst_type));
  std::vector<uint8_t> destination(dst_row * kHeight);
  // Size and alpha type match on both sides, so the colour type is the only difference to convert.
  const ImageDescription src = MakeImageDescription(kWidth, kHeight, kRgba8888ColorType, kPremulAlphaType);
  const ImageDescription dst = MakeImageDescription(kWidth, kHeight, dst_type, kPremulAlphaType);
  for (auto _ : state) {
    ConvertPixels(dst, destination.data(), dst_row, src, source.data(), kWidth * 4);
    benchmark::DoNotOptimize(destination.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}

void BM_ConvertRgbaToBgra(benchmark::State& state) { ConvertFromRgba(state, kBgra8888ColorType); }
BENCHMARK(BM_ConvertRgbaToBgra)->Unit(benchmark::kMillisecond);

void BM_PixmanRgbaToBgra(benchmark::State& state) {
  // A copy, because pixman takes a non-const pointer and SourcePixels returns a const reference.
  std::vector<uint8_t> source = SourcePixels();
  std::vector<uint8_t> destination(source.size());
  // Pixman names channels from the top bits of a 32-bit word down, so on a little-endian machine
  // a8b8g8r8 is R, G, B, A in memory and a8r8g8b8 is B, G, R, A.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8b8g8r8, kWidth, kHeight,
                                                 reinterpret_cast<uint32_t*>(source.data()), kWidth * 4);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kWidth, kHeight,
                                                 reinterpret_cast<uint32_t*>(destination.data()), kWidth * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    benchmark::DoNotOptimize(destination.data());
  }
  // Drops only pixman's image objects; the vectors own the pixels and outlive them.
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_PixmanRgbaToBgra)->Unit(benchmark::kMillisecond);

void BM_ConvertRgbaToF16(benchmark::State& state) { ConvertFromRgba(state, kRgbaF16ColorType); }
BENCHMARK(BM_ConvertRgbaToF16)->Unit(benchmark::kMillisecond);

void BM_PlainLoopRgbaToF16(benchmark::State& state) {
  const std::vector<uint8_t>& source = SourcePixels();
  // One half float per source byte, so the element counts are equal.
  std::vector<uint16_t> destination(source.size());
  for (auto _ : state) {
    const uint8_t* s = source.data();
    uint16_t* d = destination.data();
    // Alpha goes through the same arithmetic as colour: 255 becomes 1.0 and 51 becomes 0.2.
    for (size_t i = 0, n = source.size(); i < n; ++i) d[i] = FloatToHalf(static_cast<float>(s[i]) / 255.0f);
    benchmark::DoNotOptimize(destination.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source.size()));
}
BENCHMARK(BM_PlainLoopRgbaToF16)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace graphics
