#include "engine/views/geometry.h"

namespace views {
namespace {
bool g_right_to_left = false;
}  // namespace

bool IsRightToLeftUi() { return g_right_to_left; }
void SetRightToLeftUi(bool right_to_left) { g_right_to_left = right_to_left; }

Rect ScaleToEnclosingRect(const Rect& rect, double scale) {
  double left = std::floor(rect.x() * scale), top = std::floor(rect.y() * scale);
  double right = std::ceil(int64_t{rect.x()} * scale + rect.width() * scale);
  double bottom = std::ceil(int64_t{rect.y()} * scale + rect.height() * scale);
  return Rect(ClampRound(left), ClampRound(top), ClampRound(right - left), ClampRound(bottom - top));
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
