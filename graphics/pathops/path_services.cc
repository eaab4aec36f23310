/*
 * Answers shape questions about a path from its raw points and verbs: which way it turns, whether
 * it is one rect, whether it is convex; it also writes a rect as a contour. The direction and
 * convexity tests treat control points as polygon corners and do their sums in double. The one
 * thing kept between calls is the direction byte, stored in the path itself.
 */
#include "graphics/pathops/path_services.h"

#include <cmath>

#include "graphics/core/path_queries.h"

namespace graphics::pathops {

uint8_t PathFirstDirection(const VectorPath& path) {
  // A stored 2 falls through, so a path without a net area is measured again on each call.
  const uint8_t cached = path.first_direction();
  if (cached == 0 || cached == 1) return cached;
  // Twice the signed area, contour by contour (each closed back to its first point).
  double area = 0;
  const Point* p = path.points();
  int32_t start = -1, previous = -1, index = 0;
  const auto close = [&]() {
    // A contour of a single point adds nothing. The box (0,0), (2,0), (2,1), (0,1) sums to 0 + 2 +
    // 2, its closing edge adds 0, and the total of 4 gives direction 0.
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
    // A move's point is already `previous`, so it is skipped and no edge joins two contours.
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

bool PathIsBox(const VectorPath& path, Rect* box) {
  int32_t verb = 0, point = 0;
  uint8_t direction = 0;
  if (!IsRectContour(path, &verb, &point, false, box, &direction)) return false;
  // Nothing but a trailing move may follow.
  for (int32_t v = verb; v < path.verb_count(); ++v)
    if (path.verbs()[v] != kPathMove) return false;
  return true;
}

bool PathIsConvex(const VectorPath& path) {
  const Point* p = path.points();
  const int32_t n = path.point_count();
  if (n == 0) return false;
  bool drawn = false;
  for (int32_t v = 0; v < path.verb_count(); ++v) {
    const uint8_t verb = path.verbs()[v];
    if (verb == kPathMove && drawn) {
      // A later move that starts another drawn contour.
      for (int32_t w = v + 1; w < path.verb_count(); ++w)
        if (path.verbs()[w] != kPathMove && path.verbs()[w] != kPathClose) return false;
    }
    if (verb != kPathMove && verb != kPathClose) drawn = true;
  }
  // Of several leading moves the last one counts.
  int32_t first = 0;
  for (int32_t v = 0, at = 0; v < path.verb_count(); ++v) {
    if (path.verbs()[v] == kPathMove) first = at;
    else break;
    at += 1;
  }
  for (int32_t i = 0; i < n; ++i)
    if (!std::isfinite(p[i].x) || !std::isfinite(p[i].y)) return false;
  // The points from the contour's move onwards, closed back to the first one.
  int32_t sign = 0, x_turns = 0, y_turns = 0;
  double last_dx = 0, last_dy = 0;
  Point previous = p[first];
  bool have_vector = false;
  double first_dx = 0, first_dy = 0;
  const auto visit = [&](Point q) {
    const double dx = static_cast<double>(q.x) - previous.x, dy = static_cast<double>(q.y) - previous.y;
    // Repeated points have no direction and are skipped, so the last real edge stays the one to
    // compare with. This also covers a contour whose last point equals its first.
    if (dx == 0 && dy == 0) return true;
    if (have_vector) {
      const double cross = last_dx * dy - last_dy * dx;
      const int32_t s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
      if (s != 0) {
        if (sign != 0 && s != sign) return false;
        sign = s;
      } else if (last_dx * dx + last_dy * dy < 0) {
        return false;  // doubles back on itself
      }
      if ((dx > 0) != (last_dx > 0) && dx != 0 && last_dx != 0) ++x_turns;
      if ((dy > 0) != (last_dy > 0) && dy != 0 && last_dy != 0) ++y_turns;
    } else {
      first_dx = dx, first_dy = dy;
    }
    last_dx = dx, last_dy = dy;
    previous = q;
    have_vector = true;
    return true;
  };
  for (int32_t i = first + 1; i < n; ++i)
    if (!visit(p[i])) return false;
  if (!visit(p[first])) return false;
  if (have_vector) {
    // The turn from the closing edge into the first one.
    const double cross = last_dx * first_dy - last_dy * first_dx;
    const int32_t s = cross > 0 ? 1 : cross < 0 ? -1 : 0;
    if (s != 0 && sign != 0 && s != sign) return false;
    if ((first_dx > 0) != (last_dx > 0) && first_dx != 0 && last_dx != 0) ++x_turns;
    if ((first_dy > 0) != (last_dy > 0) && first_dy != 0 && last_dy != 0) ++y_turns;
  }
  // A convex loop reverses at most twice along each axis. An upright five-pointed star drawn in
  // one stroke turns the same way at every corner, but its dx changes sign four times, so it fails
  // here.
  return x_turns <= 2 && y_turns <= 2;
}

void AddBoxToPath(VectorPath* path, const Rect& box) {
  path->MoveTo({box.left, box.top});
  path->LineTo({box.right, box.top});
  path->LineTo({box.right, box.bottom});
  path->LineTo({box.left, box.bottom});
  path->Close();
}

}  // namespace graphics::pathops
