// Path fills of outside geometry: the first byte chooses the fill rule and the clip (a rectangle or
// a region of two bands), the second the coordinate scale (up to far beyond the fixed-point
// limits, with NaN and infinity among the values); the rest are verbs and their coordinates. Each
// path is filled aliased and anti-aliased; every pixel must fall inside the clip and be written at
// most once.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "graphics/core/vector_path.h"
#include "graphics/raster/scan_convert.h"

namespace {

constexpr int32_t kWidth = 64, kHeight = 48;

class CheckingBlitter final : public graphics::Blitter {
 public:
  explicit CheckingBlitter(const graphics::Region& clip) : clip_(clip), writes_(size_t{kWidth} * kHeight, 0) {}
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
    const graphics::IntRect& b = clip_.bounds();
    FUZZ_ASSERT(x >= b.left && x < b.right && y >= b.top && y < b.bottom);
    uint8_t& count = writes_[size_t(y) * kWidth + x];
    FUZZ_ASSERT(count == 0);
    count = 1;
  }
  const graphics::Region& clip_;
  std::vector<uint8_t> writes_;
};

float Coordinate(const uint8_t* p, float scale) {
  const int16_t v = static_cast<int16_t>(p[0] | (p[1] << 8));
  if (v == std::numeric_limits<int16_t>::max()) return std::numeric_limits<float>::infinity();
  if (v == std::numeric_limits<int16_t>::min()) return std::numeric_limits<float>::quiet_NaN();
  return 32 + v * scale;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t fill = data[0] & 3;
  const bool complex_clip = (data[0] & 4) != 0;
  static const float kScales[] = {1.0f / 256, 1.0f / 16, 1.0f / 512 * 3, 1.0f, 30.0f, 1000.0f, 1e6f, 1e30f};
  const float scale = kScales[data[1] & 7];
  graphics::VectorPath path;
  size_t at = 2;
  while (at < size) {
    const uint8_t verb = data[at++] % 6;
    const int points = verb == 0 || verb == 1 ? 1 : verb == 4 ? 3 : verb == 5 ? 0 : 2;
    if (at + size_t(points) * 4 + (verb == 3 ? 1 : 0) > size) break;
    graphics::Point p[3];
    for (int i = 0; i < points; ++i) {
      p[i] = {Coordinate(data + at, scale), Coordinate(data + at + 2, scale)};
      at += 4;
    }
    switch (verb) {
      case 0: path.MoveTo(p[0]); break;
      case 1: path.LineTo(p[0]); break;
      case 2: path.QuadTo(p[0], p[1]); break;
      case 3: path.ConicTo(p[0], p[1], data[at++] / 64.0f); break;
      case 4: path.CubicTo(p[0], p[1], p[2]); break;
      default: path.Close(); break;
    }
  }
  path.set_fill_type(fill);
  graphics::Region clip;
  if (complex_clip) {
    FUZZ_ASSERT(graphics::RegionSetBands(&clip, {{4, 30, 40, 60}, {}, {10, 50}}, 2, {20, 25, 46}));
  } else {
    graphics::RegionSetRect(&clip, {0, 0, kWidth, kHeight});
  }
  CheckingBlitter blitter(clip);
  graphics::FillPathInRegion(path, clip, &blitter);
  blitter.Reset();
  graphics::FillPathAntiAliasedInRegion(path, clip, &blitter, (data[0] & 8) != 0);
  return 0;
}
