// Geometry of the views toolkit: integer points, sizes, rectangles and insets in device-independent
// units (DIPs), float points for exact conversions, and the scaling between DIPs and device pixels.
#ifndef BRONTILE_ENGINE_VIEWS_GEOMETRY_H_
#define BRONTILE_ENGINE_VIEWS_GEOMETRY_H_

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

namespace views {

// Sums and differences of int32 values that stop at the limits instead of wrapping.
inline int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}
inline int32_t ClampAdd(int32_t a, int32_t b) { return ClampToInt32(int64_t{a} + b); }
inline int32_t ClampSub(int32_t a, int32_t b) { return ClampToInt32(int64_t{a} - b); }
// Rounds to the nearest int32, saturating (NaN becomes 0).
inline int32_t ClampRound(double v) {
  if (std::isnan(v)) return 0;
  return ClampToInt32(static_cast<int64_t>(std::clamp(std::round(v), -9.2e18, 9.2e18)));
}

struct Point {
  int32_t x = 0;
  int32_t y = 0;
  Point Offset(int32_t dx, int32_t dy) const { return {ClampAdd(x, dx), ClampAdd(y, dy)}; }
  friend bool operator==(const Point&, const Point&) = default;
};

struct PointF {
  double x = 0;
  double y = 0;
  PointF() = default;
  PointF(double px, double py) : x(px), y(py) {}
  explicit PointF(const Point& p) : x(p.x), y(p.y) {}
  friend bool operator==(const PointF&, const PointF&) = default;
};

struct Size {
  int32_t width = 0;
  int32_t height = 0;
  bool IsEmpty() const { return width <= 0 || height <= 0; }
  // Negative sides count as 0.
  void ClampToNonNegative() {
    width = std::max(width, 0);
    height = std::max(height, 0);
  }
  friend bool operator==(const Size&, const Size&) = default;
};

struct SizeF {
  double width = 0;
  double height = 0;
  friend bool operator==(const SizeF&, const SizeF&) = default;
};

struct Insets {
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;
  static Insets All(int32_t v) { return {v, v, v, v}; }
  int32_t width() const { return ClampAdd(left, right); }
  int32_t height() const { return ClampAdd(top, bottom); }
  Insets operator+(const Insets& o) const {
    return {ClampAdd(top, o.top), ClampAdd(left, o.left), ClampAdd(bottom, o.bottom), ClampAdd(right, o.right)};
  }
  friend bool operator==(const Insets&, const Insets&) = default;
};

// A rectangle {x, y, width, height}; a negative width or height is stored as 0.
class Rect {
 public:
  constexpr Rect() = default;
  Rect(int32_t x, int32_t y, int32_t width, int32_t height)
      : x_(x), y_(y), width_(std::max(width, 0)), height_(std::max(height, 0)) {}
  Rect(const Point& origin, const Size& size) : Rect(origin.x, origin.y, size.width, size.height) {}
  explicit Rect(const Size& size) : Rect(0, 0, size.width, size.height) {}

  int32_t x() const { return x_; }
  int32_t y() const { return y_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  int32_t right() const { return ClampAdd(x_, width_); }
  int32_t bottom() const { return ClampAdd(y_, height_); }
  Point origin() const { return {x_, y_}; }
  Size size() const { return {width_, height_}; }
  void set_x(int32_t x) { x_ = x; }
  void set_y(int32_t y) { y_ = y; }
  void set_width(int32_t w) { width_ = std::max(w, 0); }
  void set_height(int32_t h) { height_ = std::max(h, 0); }
  void set_origin(const Point& p) { x_ = p.x, y_ = p.y; }
  void set_size(const Size& s) { set_width(s.width), set_height(s.height); }

  bool IsEmpty() const { return width_ == 0 || height_ == 0; }
  bool Contains(const Point& p) const { return p.x >= x_ && p.x < right() && p.y >= y_ && p.y < bottom(); }
  bool Contains(const PointF& p) const { return p.x >= x_ && p.x < right() && p.y >= y_ && p.y < bottom(); }
  bool Contains(const Rect& r) const {
    return r.x_ >= x_ && r.right() <= right() && r.y_ >= y_ && r.bottom() <= bottom();
  }
  bool Intersects(const Rect& r) const {
    return !IsEmpty() && !r.IsEmpty() && r.x_ < right() && x_ < r.right() && r.y_ < bottom() && y_ < r.bottom();
  }
  // The common part; an empty rectangle at the origin when there is none.
  Rect Intersect(const Rect& r) const;
  // The smallest rectangle holding both (an empty one does not count).
  Rect Union(const Rect& r) const;
  Rect Offset(int32_t dx, int32_t dy) const { return Rect(ClampAdd(x_, dx), ClampAdd(y_, dy), width_, height_); }
  // Shrunk by the insets (sides not below 0).
  Rect Inset(const Insets& i) const {
    return Rect(ClampAdd(x_, i.left), ClampAdd(y_, i.top), ClampSub(width_, i.width()), ClampSub(height_, i.height()));
  }
  Point CenterPoint() const { return {ClampAdd(x_, width_ / 2), ClampAdd(y_, height_ / 2)}; }

  friend bool operator==(const Rect&, const Rect&) = default;

 private:
  int32_t x_ = 0;
  int32_t y_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

inline Rect Rect::Intersect(const Rect& r) const {
  int32_t left = std::max(x_, r.x_), top = std::max(y_, r.y_);
  int32_t rgt = std::min(right(), r.right()), bot = std::min(bottom(), r.bottom());
  if (rgt <= left || bot <= top) return Rect();
  return Rect(left, top, rgt - left, bot - top);
}

inline Rect Rect::Union(const Rect& r) const {
  if (IsEmpty()) return r;
  if (r.IsEmpty()) return *this;
  int32_t left = std::min(x_, r.x_), top = std::min(y_, r.y_);
  return Rect(left, top, ClampSub(std::max(right(), r.right()), left), ClampSub(std::max(bottom(), r.bottom()), top));
}

// Takes `cover` away from `rects` (rectangles that do not overlap): what is left, still without
// overlaps, replaces them (up to four pieces for each rectangle the cover cuts).
void SubtractRect(std::vector<Rect>* rects, const Rect& cover);

// Whether the user interface runs right to left (set by the embedder from the interface's locale;
// left to right until then). Main thread only.
bool IsRightToLeftUi();
void SetRightToLeftUi(bool right_to_left);

// DIPs to device pixels and back. A rectangle goes to the smallest pixel rectangle that covers it.
inline PointF ScalePoint(const PointF& p, double scale) { return {p.x * scale, p.y * scale}; }
Rect ScaleToEnclosingRect(const Rect& rect, double scale);

std::ostream& operator<<(std::ostream& os, const Point& p);
std::ostream& operator<<(std::ostream& os, const PointF& p);
std::ostream& operator<<(std::ostream& os, const Size& s);
std::ostream& operator<<(std::ostream& os, const Rect& r);
std::ostream& operator<<(std::ostream& os, const Insets& i);

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_GEOMETRY_H_
