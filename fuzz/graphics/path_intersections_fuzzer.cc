// Path intersections of outside geometry. An input starting with a printable byte is a path file,
// intersected with a fixed star and with itself; otherwise the bytes make two paths (verbs and
// 16-bit coordinates at a scale the second byte picks, NaN and infinity among them) that are
// intersected with each other. Every reported point must be finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "fuzz/graphics/fuzz_geometry.h"
#include "graphics/core/vector_path.h"
#include "graphics/pathops/path_file.h"

namespace {

graphics::VectorPath Star() {
  graphics::VectorPath star;
  for (int i = 0; i < 10; ++i) {
    const double a = i * M_PI / 5, r = i % 2 ? 8 : 20;
    const graphics::Point p = {static_cast<float>(32 + r * std::cos(a)), static_cast<float>(32 + r * std::sin(a))};
    if (i == 0) star.MoveTo(p);
    else star.LineTo(p);
  }
  star.Close();
  return star;
}

// Verbs and points from the bytes until a verb byte of 6 or 7 (the next path) or the end.
size_t ReadPath(const uint8_t* data, size_t size, size_t at, float scale, graphics::VectorPath* path) {
  while (at < size) {
    const uint8_t code = data[at++] % 8;
    if (code >= 6) break;
    const int points = code == 0 || code == 1 ? 1 : code == 4 ? 3 : code == 5 ? 0 : 2;
    if (at + size_t(points) * 4 + (code == 3 ? 1 : 0) > size) return size;
    graphics::Point p[3];
    for (int i = 0; i < points; ++i) {
      p[i] = {fuzz_geometry::Coordinate(data + at, scale), fuzz_geometry::Coordinate(data + at + 2, scale)};
      at += 4;
    }
    switch (code) {
      case 0: path->MoveTo(p[0]); break;
      case 1: path->LineTo(p[0]); break;
      case 2: path->QuadTo(p[0], p[1]); break;
      case 3: path->ConicTo(p[0], p[1], data[at++] / 64.0f); break;
      case 4: path->CubicTo(p[0], p[1], p[2]); break;
      default: path->Close(); break;
    }
  }
  return at;
}

void Check(const graphics::VectorPath& a, const graphics::VectorPath& b) {
  std::vector<graphics::Point> points;
  if (!graphics::pathops::FindPathIntersections(a, b, &points)) {
    FUZZ_ASSERT(points.empty());
    return;
  }
  for (const graphics::Point& p : points) FUZZ_ASSERT(std::isfinite(p.x) && std::isfinite(p.y));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if (data[0] >= 0x20) {
    graphics::VectorPath path;
    std::string error;
    if (!graphics::pathops::ParsePathFile({reinterpret_cast<const char*>(data), size}, &path, &error)) {
      FUZZ_ASSERT(!error.empty());
      return 0;
    }
    Check(path, Star());
    Check(path, path);
    return 0;
  }
  const float scale = fuzz_geometry::kScales[data[1] & 7];
  graphics::VectorPath a, b;
  a.set_fill_type(data[0] & 3);
  b.set_fill_type((data[0] >> 2) & 3);
  const size_t at = ReadPath(data, size, 2, scale, &a);
  ReadPath(data, size, at, scale, &b);
  Check(a, b);
  return 0;
}
