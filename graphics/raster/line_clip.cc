/*
 * Clips a segment in two stages: an early accept or reject on its bounding box, then a cut against
 * top and bottom followed by one against left and right. The crossing helpers supply the new end
 * points, and the result keeps the order of the source points. When the answer is false, the
 * destination is left unwritten.
 */
#include "graphics/raster/line_clip.h"

#include <algorithm>
#include <cmath>

#include "graphics/core/transform_matrix.h"

namespace graphics {
namespace {

// The y where the segment crosses x = `at` (the axes swapped for the x at a y).
float CrossingY(Point p0, Point p1, float at) {
  // Dividing by a span this small would be unstable, so the midpoint stands in.
  if (std::fabs(p1.x - p0.x) <= kNearlyZero) return (p0.y + p1.y) * 0.5f;
  return float(double(p0.y) + (double(p1.y) - p0.y) * (double(at) - p0.x) / (double(p1.x) - p0.x));
}

float CrossingX(Point p0, Point p1, float at) {
  if (std::fabs(p1.y - p0.y) <= kNearlyZero) return (p0.x + p1.x) * 0.5f;
  return float(double(p0.x) + (double(p1.x) - p0.x) * (double(at) - p0.y) / (double(p1.y) - p0.y));
}

}  // namespace

bool IntersectLine(const Point source[2], const Rect& clip, Point destination[2]) {
  const float l = std::min(source[0].x, source[1].x), r = std::max(source[0].x, source[1].x);
  const float t = std::min(source[0].y, source[1].y), b = std::max(source[0].y, source[1].y);
  if (l >= clip.left && t >= clip.top && r <= clip.right && b <= clip.bottom) {
    const Point p0 = source[0], p1 = source[1];
    destination[0] = p0;
    destination[1] = p1;
    return true;
  }
  const bool vertical = !(r - l > 0), horizontal = !(b - t > 0);
  // Touching an edge from outside is a miss: with clip.left 0, a segment from x -5 to 0 is
  // rejected, while a vertical one at x 0 passes.
  if (clip.left >= r && !(vertical && r == clip.left)) return false;
  if (l >= clip.right && !(vertical && l == clip.right)) return false;
  if (clip.top >= b && !(horizontal && b == clip.top)) return false;
  if (t >= clip.bottom && !(horizontal && t == clip.bottom)) return false;

  Point p[2] = {source[0], source[1]};
  // The point with the smaller y onto the top, the other onto the bottom.
  {
    const int top = p[0].y >= p[1].y ? 1 : 0, bottom = 1 - top;
    if (p[top].y < clip.top) p[top] = {CrossingX(p[0], p[1], clip.top), clip.top};
    if (p[bottom].y > clip.bottom) p[bottom] = {CrossingX(p[0], p[1], clip.bottom), clip.bottom};
  }
  const int left = p[0].x >= p[1].x ? 1 : 0, right = 1 - left;
  // Tested again because the cut in y moves the ends: (5, -5) to (15, 5) in a 0..10 square has
  // become (10, 0) to (15, 5), which only touches the corner.
  if (clip.left >= p[right].x || p[left].x >= clip.right) {
    if (!(p[0].x == p[1].x && p[0].x >= clip.left && p[0].x <= clip.right)) return false;
  }
  if (p[left].x < clip.left) p[left] = {clip.left, CrossingY(p[0], p[1], clip.left)};
  if (p[right].x > clip.right) p[right] = {clip.right, CrossingY(p[0], p[1], clip.right)};
  destination[0] = p[0];
  destination[1] = p[1];
  return true;
}

}  // namespace graphics
