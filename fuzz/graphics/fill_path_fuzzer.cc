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
#include "fuzz/graphics/fuzz_geometry.h"
#include "graphics/core/vector_path.h"
#include "graphics/raster/scan_convert.h"

namespace {

constexpr int32_t kWidth = 64, kHeight = 48;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t fill = data[0] & 3;
  const bool complex_clip = (data[0] & 4) != 0;
  const float scale = fuzz_geometry::kScales[data[1] & 7];
  graphics::VectorPath path;
  size_t at = 2;
  while (at < size) {
    const uint8_t verb = data[at++] % 6;
    const int points = verb == 0 || verb == 1 ? 1 : verb == 4 ? 3 : verb == 5 ? 0 : 2;
    if (at + size_t(points) * 4 + (verb == 3 ? 1 : 0) > size) break;
    graphics::Point p[3];
    for (int i = 0; i < points; ++i) {
      p[i] = {fuzz_geometry::Coordinate(data + at, scale), fuzz_geometry::Coordinate(data + at + 2, scale)};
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
  fuzz_geometry::WriteOnceBlitter blitter(clip.bounds(), kWidth, kHeight);
  graphics::FillPathInRegion(path, clip, &blitter);
  blitter.Reset();
  graphics::FillPathAntiAliasedInRegion(path, clip, &blitter, (data[0] & 8) != 0);
  return 0;
}
