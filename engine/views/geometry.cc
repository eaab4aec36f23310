/*
 * Scales a rectangle to whole pixels, cuts one rectangle out of a list, prints the geometry types
 * and holds the process-wide right-to-left flag.
 */
#include "engine/views/geometry.h"

namespace views {
namespace {
bool g_right_to_left = false;
}  // namespace

bool IsRightToLeftUi() { return g_right_to_left; }
void SetRightToLeftUi(bool right_to_left) { g_right_to_left = right_to_left; }

// The edges are rounded outward, not the width: x = 3 and width = 2 at scale 1.25 span 3.75 to
// 6.25, which becomes 3 to 7, a width of 4. Rounding the width alone would give 3 and miss the
// last pixel.
Rect ScaleToEnclosingRect(const Rect& rect, double scale) {
  double left = std::floor(rect.x() * scale), top = std::floor(rect.y() * scale);
  double right = std::ceil(int64_t{rect.x()} * scale + rect.width() * scale);
  double bottom = std::ceil(int64_t{rect.y()} * scale + rect.height() * scale);
  return Rect(ClampRound(left), ClampRound(top), ClampRound(right - left), ClampRound(bottom - top));
}

void SubtractRect(std::vector<Rect>* rects, const Rect& cover) {
  if (cover.IsEmpty()) return;
  std::vector<Rect> left;
  left.reserve(rects->size() + 3);
  for (const Rect& r : *rects) {
    // Cutting 2,3 4x4 out of 0,0 10x10 leaves 0,0 10x3 above, 0,7 10x3 below, 0,3 2x4 and 6,3 4x4
    // beside. The bands take the full width and the side pieces only the common height, so no two
    // overlap. A fully covered rectangle leaves nothing.
    const Rect common = r.Intersect(cover);
    if (common.IsEmpty()) {
      left.push_back(r);
      continue;
    }
    // The bands above and below the cover, then the pieces beside it.
    if (common.y() > r.y()) left.emplace_back(r.x(), r.y(), r.width(), common.y() - r.y());
    if (common.bottom() < r.bottom()) left.emplace_back(r.x(), common.bottom(), r.width(), r.bottom() - common.bottom());
    if (common.x() > r.x()) left.emplace_back(r.x(), common.y(), common.x() - r.x(), common.height());
    if (common.right() < r.right())
      left.emplace_back(common.right(), common.y(), r.right() - common.right(), common.height());
  }
  rects->swap(left);
}

std::ostream& operator<<(std::ostream& os, const Point& p) { return os << p.x << "," << p.y; }
std::ostream& operator<<(std::ostream& os, const PointF& p) { return os << p.x << "," << p.y; }
std::ostream& operator<<(std::ostream& os, const Size& s) { return os << s.width << "x" << s.height; }
std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}
std::ostream& operator<<(std::ostream& os, const Insets& i) {
  return os << "t" << i.top << " l" << i.left << " b" << i.bottom << " r" << i.right;
}

}  // namespace views
