#include "graphics/pathops/path_services.h"

namespace graphics::pathops {

uint8_t PathFirstDirection(const VectorPath& path) {
  const uint8_t cached = path.first_direction();
  if (cached == 0 || cached == 1) return cached;
  // Twice the signed area, contour by contour (each closed back to its first point).
  double area = 0;
  const Point* p = path.points();
  int32_t start = -1, previous = -1, index = 0;
  const auto close = [&]() {
    if (start >= 0 && previous > start)
      area += static_cast<double>(p[previous].x) * p[start].y - static_cast<double>(p[start].x) * p[previous].y;
  };
  for (int32_t v = 0; v < path.verb_count(); ++v) {
    const uint8_t verb = path.verbs()[v];
    const int32_t n = PointsForVerb(verb);
    if (verb == kPathMove) {
      close();
      start = previous = index;
    }
    for (int32_t i = verb == kPathMove ? 1 : 0; i < n; ++i) {
      const int32_t at = index + i;
      if (previous >= 0)
        area += static_cast<double>(p[previous].x) * p[at].y - static_cast<double>(p[at].x) * p[previous].y;
      previous = at;
    }
    index += n;
  }
  close();
  const uint8_t direction = area > 0 ? 0 : area < 0 ? 1 : 2;
  path.CacheFirstDirection(direction);
  return direction;
}

}  // namespace graphics::pathops
