// The path boolean operations on outside geometry. An input starting with a printable byte is an
// operation file (an operation name, a path file, "--", a second path file); otherwise the first
// byte picks the operation and the fill types, the second the coordinate scale, and the rest make
// two paths (verbs and 16-bit coordinates, NaN and infinity among them). Every operation that
// answers false must leave its output as it was; every result it writes must be finite. The same
// paths also go through SimplifyPath into themselves and through ConvertFillToWinding.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_assert.h"
#include "fuzz/graphics/fuzz_geometry.h"
#include "graphics/core/vector_path.h"
#include "graphics/pathops/path_file.h"
#include "graphics/pathops/path_operations.h"

namespace {

using graphics::VectorPath;

size_t ReadPath(const uint8_t* data, size_t size, size_t at, float scale, VectorPath* path) {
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

VectorPath Sentinel() {
  VectorPath p;
  p.MoveTo({1, 1});
  p.LineTo({2, 1});
  p.LineTo({1, 2});
  p.Close();
  return p;
}

// The same bytes (NaN coordinates compare equal to themselves here).
bool SamePath(const VectorPath& a, const VectorPath& b) {
  const auto same = [](const void* x, const void* y, size_t bytes) { return bytes == 0 || std::memcmp(x, y, bytes) == 0; };
  return a.fill_type() == b.fill_type() && a.verb_count() == b.verb_count() && a.point_count() == b.point_count() &&
         a.weight_count() == b.weight_count() && same(a.verbs(), b.verbs(), a.verb_count()) &&
         same(a.points(), b.points(), sizeof(graphics::Point) * a.point_count()) &&
         same(a.weights(), b.weights(), sizeof(float) * a.weight_count());
}

void CheckResult(bool ok, const VectorPath& result, const VectorPath& before) {
  if (!ok) {
    FUZZ_ASSERT(SamePath(result, before));
    return;
  }
  for (int32_t i = 0; i < result.point_count(); ++i)
    FUZZ_ASSERT(std::isfinite(result.points()[i].x) && std::isfinite(result.points()[i].y));
}

void Run(int operation, const VectorPath& a, const VectorPath& b) {
  using namespace graphics::pathops;
  const VectorPath sentinel = Sentinel();
  VectorPath result = sentinel;
  if (operation < 5) {
    CheckResult(CombinePaths(a, b, static_cast<PathOperation>(operation), &result), result, sentinel);
    VectorPath in_place = a;
    CheckResult(CombinePaths(in_place, b, static_cast<PathOperation>(operation), &in_place), in_place, a);
  }
  result = sentinel;
  CheckResult(SimplifyPath(a, &result), result, sentinel);
  VectorPath in_place = a;
  CheckResult(SimplifyPath(in_place, &in_place), in_place, a);
  VectorPath converted = a;
  CheckResult(ConvertFillToWinding(&converted), converted, a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  if (data[0] >= 0x20) {
    int operation;
    VectorPath a, b;
    std::string error;
    if (!graphics::pathops::ParseOperationFile({reinterpret_cast<const char*>(data), size}, &operation, &a, &b,
                                               &error)) {
      FUZZ_ASSERT(!error.empty());
      return 0;
    }
    Run(operation, a, b);
    return 0;
  }
  const float scale = fuzz_geometry::kScales[data[1] & 7];
  VectorPath a, b;
  a.set_fill_type(data[0] & 3);
  b.set_fill_type((data[0] >> 2) & 3);
  const size_t at = ReadPath(data, size, 2, scale, &a);
  ReadPath(data, size, at, scale, &b);
  Run((data[0] >> 4) % 6, a, b);
  return 0;
}
