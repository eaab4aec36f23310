// path_intersections A.path B.path: builds both paths into contours, intersects every contour of
// A with every contour of B and prints one line "x y" per intersection point.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphics/pathops/path_file.h"

namespace {

bool ReadPath(const char* name, graphics::VectorPath* path) {
  std::ifstream in(name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: error: cannot read the file\n", name);
    return false;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  if (!graphics::pathops::ParsePathFile(text, path, &error)) {
    std::fprintf(stderr, "%s\n", graphics::pathops::FormatPathFileError(name, error).c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: path_intersections A.path B.path\n");
    return 2;
  }
  graphics::VectorPath a, b;
  if (!ReadPath(argv[1], &a) || !ReadPath(argv[2], &b)) return 1;
  std::vector<graphics::Point> points;
  if (!graphics::pathops::FindPathIntersections(a, b, &points)) {
    std::fprintf(stderr, "path_intersections: error: a path has non-finite coordinates, or the intersection ran "
                         "out of steps\n");
    return 1;
  }
  for (const graphics::Point& p : points) std::printf("%.9g %.9g\n", p.x, p.y);
  return 0;
}
