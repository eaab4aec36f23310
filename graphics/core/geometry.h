// Small geometry values of the graphics library: integer and float points, sizes and rects.
#ifndef BRONTILE_GRAPHICS_CORE_GEOMETRY_H_
#define BRONTILE_GRAPHICS_CORE_GEOMETRY_H_

#include <algorithm>
#include <cstdint>

namespace graphics {

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct IntSize {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const IntSize&, const IntSize&) = default;
};

// Integer rect {left, top, right, bottom}; empty unless left < right and top < bottom.
struct IntRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  static constexpr IntRect FromSize(int32_t w, int32_t h) { return {0, 0, w, h}; }
  static constexpr IntRect FromOriginAndSize(int32_t x, int32_t y, int32_t w, int32_t h) {
    return {x, y, x + w, y + h};
  }
  int64_t width64() const { return int64_t{right} - left; }
  int64_t height64() const { return int64_t{bottom} - top; }
  int32_t width() const { return static_cast<int32_t>(width64()); }
  int32_t height() const { return static_cast<int32_t>(height64()); }
  bool IsEmpty() const { return !(left < right && top < bottom); }
  friend bool operator==(const IntRect&, const IntRect&) = default;
};

// The intersection of a and b; false (and `out` untouched) when it is empty.
inline bool IntersectIntRects(const IntRect& a, const IntRect& b, IntRect* out) {
  IntRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
  if (r.IsEmpty()) return false;
  *out = r;
  return true;
}

// Float rect {left, top, right, bottom}.
struct Rect {
  float left = 0;
  float top = 0;
  float right = 0;
  float bottom = 0;

  static constexpr Rect FromSize(float w, float h) { return {0, 0, w, h}; }
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  // Empty unless left < right and top < bottom, so a NaN side makes it empty.
  bool IsEmpty() const { return !(left < right && top < bottom); }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_GEOMETRY_H_
