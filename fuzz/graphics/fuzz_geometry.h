// Shared pieces of the path-fill and raster-clip fuzzers: coordinates from input bytes, and a
// blitter that checks every pixel it gets lies inside the clip bounds and is written at most once.
#ifndef BRONTILE_FUZZ_GRAPHICS_FUZZ_GEOMETRY_H_
#define BRONTILE_FUZZ_GRAPHICS_FUZZ_GEOMETRY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "graphics/raster/blitter.h"

namespace fuzz_geometry {

// The coordinate scales an input byte chooses from: up to far beyond the fixed-point limits.
inline constexpr float kScales[8] = {1.0f / 256, 1.0f / 16, 1.0f / 512 * 3, 1.0f, 30.0f, 1000.0f, 1e6f, 1e30f};

// A little-endian 16-bit value around 32; the extremes are infinity and NaN.
inline float Coordinate(const uint8_t* p, float scale) {
  const int16_t v = static_cast<int16_t>(p[0] | (p[1] << 8));
  if (v == std::numeric_limits<int16_t>::max()) return std::numeric_limits<float>::infinity();
  if (v == std::numeric_limits<int16_t>::min()) return std::numeric_limits<float>::quiet_NaN();
  return 32 + v * scale;
}

// Pixels of an image `width` wide; each must lie in `bounds` and come once.
class WriteOnceBlitter final : public graphics::Blitter {
 public:
  WriteOnceBlitter(const graphics::IntRect& bounds, int32_t width, int32_t height)
      : bounds_(bounds), width_(width), writes_(size_t(width) * size_t(height), 0) {}
  void BlitH(int32_t x, int32_t y, int32_t width) override {
    FUZZ_ASSERT(width > 0);
    for (int32_t i = 0; i < width; ++i) Put(x + i, y);
  }
  void BlitAntiH(int32_t x, int32_t y, const uint8_t*, const int16_t* runs) override {
    for (int32_t i = 0; runs[i] > 0; i += runs[i])
      for (int32_t k = 0; k < runs[i]; ++k) Put(x + i + k, y);
  }
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t) override {
    for (int32_t i = 0; i < height; ++i) Put(x, y + i);
  }
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override {
    FUZZ_ASSERT(width > 0 && height > 0);
    for (int32_t j = 0; j < height; ++j) BlitH(x, y + j, width);
  }
  void Reset() { std::fill(writes_.begin(), writes_.end(), 0); }

 private:
  void Put(int32_t x, int32_t y) {
    FUZZ_ASSERT(x >= bounds_.left && x < bounds_.right && y >= bounds_.top && y < bounds_.bottom);
    uint8_t& count = writes_[size_t(y) * size_t(width_) + size_t(x)];
    FUZZ_ASSERT(count == 0);
    count = 1;
  }
  graphics::IntRect bounds_;
  int32_t width_;
  std::vector<uint8_t> writes_;
};

}  // namespace fuzz_geometry

#endif  // BRONTILE_FUZZ_GRAPHICS_FUZZ_GEOMETRY_H_
