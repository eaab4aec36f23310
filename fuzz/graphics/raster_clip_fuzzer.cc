// Raster clips cut by outside geometry: each operation takes a byte (bit 0 difference or
// intersect, bit 1 anti-aliased, bit 2 even-odd, bits 3-5 the coordinate scale, bit 6 a
// translation by a further byte, bit 7 an inverse fill), a byte of verb count, then verbs and
// 16-bit coordinates (NaN and infinity among them). After every operation the clip's storage must
// be well formed (rows in order and ending on the last row, each row's runs adding up to the
// width, bounds inside the start rectangle), and a full paint through it must stay inside its
// bounds and write each pixel at most once.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "fuzz/graphics/fuzz_geometry.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"
#include "graphics/raster/raster_clip.h"
#include "graphics/raster/scan_convert.h"

namespace {

constexpr int32_t kWidth = 64, kHeight = 48;

void CheckClip(const graphics::RasterClip& clip) {
  const graphics::IntRect& b = clip.bounds();
  if (clip.empty) return;
  FUZZ_ASSERT(b.left >= 0 && b.top >= 0 && b.right <= kWidth && b.bottom <= kHeight && !b.IsEmpty());
  if (!clip.aliased) {
    const graphics::AlphaRunData* data = clip.alpha.data;
    FUZZ_ASSERT(data && data->row_count > 0);
    int32_t previous = -1;
    for (int32_t i = 0; i < data->row_count; ++i) {
      const graphics::AlphaRunRow& row = data->rows()[i];
      FUZZ_ASSERT(row.last_y > previous);
      previous = row.last_y;
      int32_t width = 0;
      for (uint64_t at = row.offset; width < clip.alpha.width(); at += 2) {
        FUZZ_ASSERT(at + 1 < data->run_size);
        FUZZ_ASSERT(data->runs()[at] > 0);
        width += data->runs()[at];
      }
      FUZZ_ASSERT(width == clip.alpha.width());
    }
    FUZZ_ASSERT(previous == clip.alpha.height() - 1);
  }
  fuzz_geometry::WriteOnceBlitter blitter(b, kWidth, kHeight);
  graphics::ClipBlitterWrapper wrapper;
  graphics::InitClipBlitterWrapper(&wrapper);
  graphics::InitClipBlitterWrapperFor(&wrapper, clip, &blitter);
  graphics::BlitRegionRects(wrapper.blitter, *wrapper.clip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  graphics::RasterClip clip;
  graphics::RasterClipFromRect(&clip, {0, 0, kWidth, kHeight});
  size_t at = 0;
  for (int ops = 0; ops < 8 && at + 2 <= size; ++ops) {
    const uint8_t flags = data[at++];
    const int verbs = data[at++] % 16;
    graphics::TransformMatrix matrix;
    if ((flags & 0x40) && at < size) {
      const float d = static_cast<int8_t>(data[at++]) / 4.0f;
      matrix.Set(2, d);
      matrix.Set(5, -d);
    }
    const float scale = fuzz_geometry::kScales[(flags >> 3) & 7];
    graphics::VectorPath path;
    for (int v = 0; v < verbs && at < size; ++v) {
      const uint8_t verb = data[at++] % 5;  // move, line, quad, cubic, close
      const int points = verb < 2 ? 1 : verb == 2 ? 2 : verb == 3 ? 3 : 0;
      if (at + size_t(points) * 4 > size) break;
      graphics::Point p[3];
      for (int i = 0; i < points; ++i, at += 4) p[i] = {fuzz_geometry::Coordinate(data + at, scale), fuzz_geometry::Coordinate(data + at + 2, scale)};
      if (verb == 0) path.MoveTo(p[0]);
      else if (verb == 1) path.LineTo(p[0]);
      else if (verb == 2) path.QuadTo(p[0], p[1]);
      else if (verb == 3) path.CubicTo(p[0], p[1], p[2]);
      else path.Close();
    }
    path.set_fill_type(((flags & 4) ? 1 : 0) | ((flags & 0x80) ? 2 : 0));
    const bool not_empty = graphics::RasterClipOpPath(&clip, path, matrix, (flags & 1) ? graphics::kClipIntersect
                                                                                      : graphics::kClipDifference,
                                                      (flags & 2) != 0);
    FUZZ_ASSERT(not_empty == !clip.empty);
    CheckClip(clip);
  }
  return 0;
}
