/*
 * Builds, classifies, maps, insets and intersects rounded rectangles, with a few tests on plain
 * rectangles, a mapped quad and a segment. A shape is a rectangle, four corner radii and a kind
 * derived from them. Arbitrary radii go through FitRoundedRectRadii, which shrinks those that
 * overlap and then has ComputeRoundedRectKind set the kind. The other functions branch on that
 * kind, so it must be brought up to date whenever the rectangle or the radii change. Input that
 * cannot be kept falls back to a plain or an empty rectangle.
 */
#include "graphics/core/rounded_rect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace graphics {
namespace {

// 0 times a finite number is 0, while 0 times an infinity or a NaN is NaN, which lasts to the end
// and fails the test. Starting from 0 also keeps large finite sides from overflowing the product.
bool AllFinite(const Rect& r) { return 0 * r.left * r.top * r.right * r.bottom == 0; }

void SetEmpty(RoundedRect* rounded) { *rounded = RoundedRect(); }

Rect Sorted(const Rect& r) {
  return {std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
          std::max(r.top, r.bottom)};
}

bool RadiiEqual(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }

// Radii valid along one axis: 0 <= r, start <= end - r, r <= end - start, end >= r + start.
bool RadiusValid(float r, float start, float end) {
  // These forms of one condition can round differently in float when the coordinates are large and
  // the radius small, so each has to hold; a NaN fails them. A radius is held against the whole
  // side alone: 80 and 60 on a side of 100 both pass, and bringing their sum down is left to
  // FitRoundedRectRadii.
  return r >= 0 && start <= end - r && r <= end - start && end >= r + start;
}

// The rectangle kept, radii 0, kind 1 (or the empty one when the rectangle is).
void SetPlainRect(RoundedRect* rounded, const Rect& rect) {
  if (!AllFinite(rect)) {
    SetEmpty(rounded);
    return;
  }
  rounded->rect = Sorted(rect);
  for (Point& radius : rounded->radii) radius = {0, 0};
  rounded->kind = rounded->rect.IsEmpty() ? kRoundedRectEmpty : kRoundedRectPlain;
}

}  // namespace

void SetRoundedRectEllipse(RoundedRect* rounded, const Rect& rect) {
  if (!AllFinite(rect)) {
    SetEmpty(rounded);
    return;
  }
  rounded->rect = Sorted(rect);
  const Rect& r = rounded->rect;
  for (Point& radius : rounded->radii) radius = {0, 0};
  if (!(r.right > r.left && r.bottom > r.top)) {
    rounded->kind = kRoundedRectEmpty;
    return;
  }
  // The difference is taken in double because it can exceed the float range: from -3e38 to 3e38 it
  // is 6e38, while half of it fits a float again.
  const float rx = static_cast<float>((static_cast<double>(r.right) - r.left) * 0.5);
  const float ry = static_cast<float>((static_cast<double>(r.bottom) - r.top) * 0.5);
  // Half of the smallest positive float rounds to 0, which leaves no curve.
  if (rx == 0 || ry == 0) {
    rounded->kind = kRoundedRectPlain;
    return;
  }
  for (Point& radius : rounded->radii) radius = {rx, ry};
  rounded->kind = kRoundedRectEllipse;
}

bool IsRoundedRectValid(const RoundedRect& rounded) {
  const Rect& r = rounded.rect;
  return AllFinite(r) && r.left <= r.right && r.top <= r.bottom && RoundedRectRadiiValid(r, rounded.radii);
}

// Tests the special kinds first, each test relying on the earlier ones having failed. It may
// change more than the kind: unequal radii that turn out invalid are dropped and the shape becomes
// a plain rectangle.
void ComputeRoundedRectKind(RoundedRect* rounded) {
  const Rect& r = rounded->rect;
  const Point* radii = rounded->radii;
  if (!(r.right > r.left && r.bottom > r.top)) {
    rounded->kind = kRoundedRectEmpty;
    return;
  }
  bool all_plain = true;
  // One zero radius makes a corner square, whatever the other is.
  for (int i = 0; i < 4; ++i) all_plain = all_plain && (radii[i].x == 0 || radii[i].y == 0);
  if (all_plain) {
    rounded->kind = kRoundedRectPlain;
    return;
  }
  if (RadiiEqual(radii[0], radii[1]) && RadiiEqual(radii[0], radii[2]) && RadiiEqual(radii[0], radii[3])) {
    // On a 100 by 50 rectangle, equal radii of (50, 25) make an ellipse, while (50, 20) are merely
    // uniform because the vertical sides keep a straight part.
    rounded->kind = radii[0].x >= (r.right - r.left) * 0.5f && radii[0].y >= (r.bottom - r.top) * 0.5f
                        ? kRoundedRectEllipse
                        : kRoundedRectUniform;
    return;
  }
  // Axis-aligned means that corners on the same vertical side share their x radius and corners on
  // the same horizontal side share their y radius.
  rounded->kind = radii[kUpperLeft].x == radii[kLowerLeft].x && radii[kUpperRight].x == radii[kLowerRight].x &&
                          radii[kUpperLeft].y == radii[kUpperRight].y && radii[kLowerRight].y == radii[kLowerLeft].y
                      ? kRoundedRectAxisAligned
                      : kRoundedRectGeneral;
  if (!IsRoundedRectValid(*rounded)) {
    const Rect rect = rounded->rect;
    SetPlainRect(rounded, rect);
  }
}

// One factor, set by the tightest side, serves all the radii, so the corners keep their
// proportions. Upper x radii of 80 and 120 across a width of 100 give 100 / 200 = 0.5 and become
// 40 and 60, and the y radii are halved too. Radii that fit are never enlarged.
bool FitRoundedRectRadii(RoundedRect* rounded) {
  const Rect& r = rounded->rect;
  Point* radii = rounded->radii;
  const double width = static_cast<double>(r.right) - r.left;
  const double height = static_cast<double>(r.bottom) - r.top;
  double scale = 1.0;
  auto fit = [&scale](double side, double first, double second) {
    const double sum = first + second;
    if (sum > side && sum > 0) scale = std::min(scale, side / sum);
  };
  fit(width, radii[kUpperLeft].x, radii[kUpperRight].x);
  fit(width, radii[kLowerLeft].x, radii[kLowerRight].x);
  fit(height, radii[kUpperLeft].y, radii[kLowerLeft].y);
  fit(height, radii[kUpperRight].y, radii[kLowerRight].y);
  if (scale < 1.0) {
    for (int i = 0; i < 4; ++i) {
      radii[i].x = static_cast<float>(radii[i].x * scale);
      radii[i].y = static_cast<float>(radii[i].y * scale);
    }
  }
  // The kind needs the final radii: 80 all round on a square of 100 shrinks to 50, which is an
  // ellipse.
  ComputeRoundedRectKind(rounded);
  return IsRoundedRectValid(*rounded);
}

void SetRoundedRectRectAndRadii(RoundedRect* rounded, const Rect& rect, const Point radii[4]) {
  if (!AllFinite(rect)) {
    SetEmpty(rounded);
    return;
  }
  rounded->rect = Sorted(rect);
  if (rounded->rect.IsEmpty()) {
    for (Point& radius : rounded->radii) radius = {0, 0};
    rounded->kind = kRoundedRectEmpty;
    return;
  }
  for (int i = 0; i < 4; ++i) {
    Point radius = radii[i];
    // Negative, infinite and NaN radii count as 0, so InsetRoundedRect can pass radii it has taken
    // below zero.
    if (!std::isfinite(radius.x) || radius.x < 0) radius.x = 0;
    if (!std::isfinite(radius.y) || radius.y < 0) radius.y = 0;
    // A corner with one zero radius is square.
    if (radius.x == 0 || radius.y == 0) radius = {0, 0};
    rounded->radii[i] = radius;
  }
  if (!FitRoundedRectRadii(rounded)) SetPlainRect(rounded, rounded->rect);
}

// Expects a point already within the rectangle: away from the corner boxes it answers true without
// looking at the bounds.
bool RoundedRectCornerContains(const RoundedRect& rounded, float x, float y) {
  const Rect& r = rounded.rect;
  const Point* radii = rounded.radii;
  double cx, cy;
  Point radius;
  // The four arcs of an ellipse share one centre, so no corner has to be picked.
  if (rounded.kind == kRoundedRectEllipse) {
    cx = (static_cast<double>(r.left) + r.right) * 0.5;
    cy = (static_cast<double>(r.top) + r.bottom) * 0.5;
    radius = radii[kUpperLeft];
  } else if (x < r.left + radii[kUpperLeft].x && y < r.top + radii[kUpperLeft].y) {
    radius = radii[kUpperLeft];
    cx = r.left + radius.x;
    cy = r.top + radius.y;
  } else if (x < r.left + radii[kLowerLeft].x && y > r.bottom - radii[kLowerLeft].y) {
    radius = radii[kLowerLeft];
    cx = r.left + radius.x;
    cy = r.bottom - radius.y;
  } else if (x > r.right - radii[kUpperRight].x && y < r.top + radii[kUpperRight].y) {
    radius = radii[kUpperRight];
    cx = r.right - radius.x;
    cy = r.top + radius.y;
  } else if (x > r.right - radii[kLowerRight].x && y > r.bottom - radii[kLowerRight].y) {
    radius = radii[kLowerRight];
    cx = r.right - radius.x;
    cy = r.bottom - radius.y;
  } else {
    return true;
  }
  const double rx = radius.x, ry = radius.y;
  const double dx = x - cx, dy = y - cy;
  // The ellipse inequality multiplied out, so a zero radius causes no division. With radii of 10
  // at the corner (0, 0) the centre is (10, 10): the point (2, 2) gives 10000 >= 12800, which is
  // outside, and (3, 3) gives 10000 >= 9800, which is inside.
  return (rx * ry) * (rx * ry) >= rx * rx * dy * dy + ry * ry * dx * dx;
}

bool RoundedRectContainsRect(const RoundedRect& rounded, const Rect& rect) {
  const Rect& r = rounded.rect;
  if (rect.IsEmpty() || r.IsEmpty()) return false;
  if (!(r.left <= rect.left && r.top <= rect.top && r.right >= rect.right && r.bottom >= rect.bottom))
    return false;
  if (rounded.kind == kRoundedRectPlain) return true;
  // The shape is convex, so a rectangle whose four corners are inside is inside as a whole.
  return RoundedRectCornerContains(rounded, rect.left, rect.top) &&
         RoundedRectCornerContains(rounded, rect.right, rect.top) &&
         RoundedRectCornerContains(rounded, rect.right, rect.bottom) &&
         RoundedRectCornerContains(rounded, rect.left, rect.bottom);
}

bool RoundedRectCornersCircular(const RoundedRect& rounded, float tolerance) {
  // Written as a negated <= so that a NaN radius is refused.
  for (const Point& radius : rounded.radii)
    if (!(std::fabs(radius.x - radius.y) <= tolerance)) return false;
  return true;
}

bool RoundedRectRadiiValid(const Rect& rect, const Point radii[4]) {
  if (!AllFinite(rect) || !(rect.left <= rect.right) || !(rect.top <= rect.bottom)) return false;
  for (int i = 0; i < 4; ++i)
    if (!RadiusValid(radii[i].x, rect.left, rect.right) || !RadiusValid(radii[i].y, rect.top, rect.bottom))
      return false;
  return true;
}

// Works in a local result and writes `destination` only on success, so a false return leaves it
// untouched and it may be `source` itself.
bool MapRoundedRect(const RoundedRect& source, const TransformMatrix& matrix, RoundedRect* destination) {
  if (!destination) return false;
  const int32_t mask = GetTypeMask(matrix);
  if ((mask & kMaskAllTransforms) == 0) {
    *destination = source;
    return true;
  }
  if (!(mask & kMaskRectStaysRect)) return false;
  const Rect mapped = MapRectThroughMatrix(matrix, source.rect);
  if (!AllFinite(mapped) || mapped.IsEmpty()) return false;
  RoundedRect result;
  result.rect = mapped;
  result.kind = source.kind;
  if (source.kind == kRoundedRectPlain || source.kind == kRoundedRectEmpty) {
    *destination = result;
    return true;
  }
  if (source.kind == kRoundedRectEllipse) {
    // Taken from the mapped rectangle rather than scaled, so the radii stay half its sides and the
    // kind still holds.
    const float rx = (mapped.right - mapped.left) * 0.5f, ry = (mapped.bottom - mapped.top) * 0.5f;
    for (Point& radius : result.radii) radius = {rx, ry};
    *destination = result;
    return true;
  }
  float x_scale = matrix.m[kScaleX], y_scale = matrix.m[kScaleY];
  const bool swaps_axes = x_scale == 0 && y_scale == 0;
  if (swaps_axes) {
    x_scale = matrix.m[kSkewX];
    y_scale = matrix.m[kSkewY];
    const bool next = matrix.m[kSkewX] >= 0;
    for (int i = 0; i < 4; ++i) {
      const Point& from = source.radii[next ? (i + 1) % 4 : (i + 3) % 4];
      result.radii[i] = {from.y, from.x};
    }
  } else {
    std::memcpy(result.radii, source.radii, sizeof(result.radii));
  }
  for (Point& radius : result.radii) {
    radius.x *= std::fabs(x_scale);
    radius.y *= std::fabs(y_scale);
  }
  if (x_scale < 0 && y_scale < 0) {
    std::swap(result.radii[kUpperLeft], result.radii[kLowerRight]);
    std::swap(result.radii[kUpperRight], result.radii[kLowerLeft]);
  } else if (x_scale < 0) {
    // Without an axis swap, a negative x scale mirrors the shape, so the left and right radii
    // trade places.
    std::swap(result.radii[kUpperLeft], result.radii[kUpperRight]);
    std::swap(result.radii[kLowerLeft], result.radii[kLowerRight]);
  } else if (y_scale < 0) {
    std::swap(result.radii[kUpperLeft], result.radii[kLowerLeft]);
    std::swap(result.radii[kUpperRight], result.radii[kLowerRight]);
  }
  if (!RoundedRectRadiiValid(result.rect, result.radii)) return false;
  FitRoundedRectRadii(&result);
  *destination = result;
  return true;
}

// Positive amounts shrink the shape and negative ones grow it. The radii change by the same
// amounts, which keeps the arcs on their old centres: a radius of 10 inset by 4 becomes 6. Inset
// by 12 it becomes -2, which SetRoundedRectRectAndRadii turns into a square corner.
void InsetRoundedRect(const RoundedRect& source, float dx, float dy, RoundedRect* destination) {
  Rect r = {source.rect.left + dx, source.rect.top + dy, source.rect.right - dx, source.rect.bottom - dy};
  bool collapsed = false;
  if (r.left >= r.right) {
    // Sides that have crossed meet in the middle: 0 to 10 inset by 6 gives 6 and 4, so both become
    // 5. The empty result keeps that position.
    r.left = r.right = (r.left + r.right) * 0.5f;
    collapsed = true;
  }
  if (r.top >= r.bottom) {
    r.top = r.bottom = (r.top + r.bottom) * 0.5f;
    collapsed = true;
  }
  if (collapsed) {
    *destination = RoundedRect();
    destination->rect = r;
    return;
  }
  if (!AllFinite(r)) {
    *destination = RoundedRect();
    return;
  }
  Point radii[4];
  for (int i = 0; i < 4; ++i) {
    radii[i] = source.radii[i];
    // A zero radius stays zero, so a square corner does not turn round when a negative inset grows
    // the shape.
    if (radii[i].x != 0) radii[i].x -= dx;
    if (radii[i].y != 0) radii[i].y -= dy;
  }
  SetRoundedRectRectAndRadii(destination, r, radii);
}

// With null memory nothing is written, and the return value tells how much room is needed. The
// kind is left out, so a reader of the bytes has to derive it again.
size_t WriteRoundedRect(const RoundedRect& rounded, void* memory) {
  if (memory) {
    std::memcpy(memory, &rounded.rect, sizeof(Rect));
    std::memcpy(static_cast<uint8_t*>(memory) + sizeof(Rect), rounded.radii, sizeof(rounded.radii));
  }
  return kRoundedRectSerializedSize;
}

// Picks the largest of three candidates: full height between the left and right radii, full width
// between the top and bottom ones, and one pulled in on all sides by a fixed share of the radii.
// On 100 by 40 with radii of 10, the first has 80 * 40 = 3200 and the second 100 * 20 = 2000.
Rect RoundedRectInnerRect(const RoundedRect& rounded) {
  const Rect& r = rounded.rect;
  if (rounded.kind == kRoundedRectEmpty || rounded.kind == kRoundedRectPlain) return r;
  const Point* radii = rounded.radii;
  const float left = std::max(radii[kUpperLeft].x, radii[kLowerLeft].x);
  const float right = std::max(radii[kUpperRight].x, radii[kLowerRight].x);
  const float top = std::max(radii[kUpperLeft].y, radii[kUpperRight].y);
  const float bottom = std::max(radii[kLowerRight].y, radii[kLowerLeft].y);
  const Rect horizontal = {r.left + left, r.top, r.right - right, r.bottom};
  const Rect vertical = {r.left, r.top + top, r.right, r.bottom - bottom};
  const float f = kRoundedRectCornerFactor;
  const Rect diagonal = {r.left + f * left, r.top + f * top, r.right - f * right, r.bottom - f * bottom};
  auto area = [](const Rect& rect) {
    const float w = rect.right - rect.left, h = rect.bottom - rect.top;
    // Checking both sides keeps two negative ones from multiplying into a positive area.
    return (w > 0 && h > 0) ? w * h : 0.0f;
  };
  const float h_area = area(horizontal), v_area = area(vertical), d_area = area(diagonal);
  if (h_area > v_area && h_area > d_area) return horizontal;
  if (v_area > d_area) return vertical;
  if (d_area > 0) return diagonal;
  return Rect();
}

// Leaves the default shape when the overlap cannot be expressed with one ellipse per corner, so an
// empty result does not prove that the shapes are apart. `destination` is cleared before `a` and
// `b` are read, so it must be neither of them.
void IntersectRoundedRects(RoundedRect* destination, const RoundedRect& a, const RoundedRect& b) {
  *destination = RoundedRect();
  Rect rect;
  if (!IntersectFloatRects(&rect, a.rect, b.rect)) return;
  // The order has to match the corner constants that index `radii`.
  const Point corners[4] = {{rect.left, rect.top}, {rect.right, rect.top}, {rect.right, rect.bottom},
                            {rect.left, rect.bottom}};
  auto corner_of = [](const Rect& r, int i) -> Point {
    switch (i) {
      case kUpperLeft:
        return {r.left, r.top};
      case kUpperRight:
        return {r.right, r.top};
      case kLowerRight:
        return {r.right, r.bottom};
      default:
        return {r.left, r.bottom};
    }
  };
  RoundedRect result;
  result.rect = rect;
  for (int i = 0; i < 4; ++i) {
    const bool on_a = corner_of(a.rect, i) == corners[i];
    const bool on_b = corner_of(b.rect, i) == corners[i];
    const Point& ra = a.radii[i];
    const Point& rb = b.radii[i];
    if (on_a && on_b) {
      // At a shared corner the larger radii cut away more and so bound the overlap: (10, 10) wins
      // over (5, 5). With (10, 5) against (5, 10) neither arc lies within the other, and the
      // function gives up.
      if (ra.x >= rb.x && ra.y >= rb.y) {
        result.radii[i] = ra;
      } else if (rb.x >= ra.x && rb.y >= ra.y) {
        result.radii[i] = rb;
      } else {
        return;
      }
    } else if (on_a || on_b) {
      const RoundedRect& own = on_a ? a : b;
      const RoundedRect& other = on_a ? b : a;
      result.radii[i] = own.radii[i];
      // Equal radii need no test, since this arc is then the other shape's arc moved inward.
      if (!RadiiEqual(own.radii[i], other.radii[i]) &&
          !RoundedRectCornerContains(other, corners[i].x, corners[i].y))
        return;
    } else {
      // Here an edge of one shape crosses an edge of the other, so the corner is square and holds
      // only if neither shape rounds it away.
      result.radii[i] = {0, 0};
      if (!RoundedRectCornerContains(a, corners[i].x, corners[i].y) ||
          !RoundedRectCornerContains(b, corners[i].x, corners[i].y))
        return;
    }
  }
  if (!RoundedRectRadiiValid(result.rect, result.radii) || !FitRoundedRectRadii(&result)) return;
  ComputeRoundedRectKind(&result);
  *destination = result;
}

// `destination` is written only when there is an overlap.
bool IntersectFloatRects(Rect* destination, const Rect& a, const Rect& b) {
  const Rect r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
  if (r.IsEmpty()) return false;
  *destination = r;
  return true;
}

// Keeps the largest strip of `a` beside `b`; false means that other parts of `a` were dropped.
bool SubtractRectKeepLargest(const IntRect& a, const IntRect& b, IntRect* destination) {
  constexpr int64_t kLimit = int64_t{1} << 31;
  IntRect both;
  if (a.IsEmpty() || b.IsEmpty() || a.width64() >= kLimit || a.height64() >= kLimit || b.width64() >= kLimit ||
      b.height64() >= kLimit || !IntersectIntRects(a, b, &both) || both.width64() >= kLimit ||
      both.height64() >= kLimit) {
    *destination = a;
    return true;
  }
  const float width = static_cast<float>(a.width64()), height = static_cast<float>(a.height64());
  auto positive = [](float v) { return v > 0 ? v : 0.0f; };
  // Each strip spans the full other side of `a`, so its share of the width or height is also its
  // share of the area, and the four compare directly. With `a` from (0, 0) to (100, 100) and `b`
  // from (20, 10) to (100, 100), left is 0.2 and top 0.1: the left strip is kept and the answer is
  // false.
  const float left = positive(static_cast<float>(int64_t{b.left} - a.left) / width);
  const float right = positive(static_cast<float>(int64_t{a.right} - b.right) / width);
  const float top = positive(static_cast<float>(int64_t{b.top} - a.top) / height);
  const float bottom = positive(static_cast<float>(int64_t{a.bottom} - b.bottom) / height);
  const int positives = (left > 0) + (right > 0) + (top > 0) + (bottom > 0);
  // `b` covers `a`, so nothing is left.
  if (positives == 0) {
    *destination = IntRect();
    return true;
  }
  IntRect result = a;
  // Equal shares fall through to a later branch, so right wins a tie with left, top one with
  // either, and bottom one with any.
  if (left > right && left > top && left > bottom) {
    result.right = b.left;
  } else if (right > top && right > bottom) {
    result.left = b.right;
  } else if (top > bottom) {
    result.bottom = b.top;
  } else {
    result.top = b.bottom;
  }
  *destination = result;
  return positives == 1;
}

// Maps the corners of `source` without dividing by the third coordinate, then tests each corner of
// `target` against each edge.
bool QuadContainsRect(const TransformMatrix& matrix, const IntRect& source, const IntRect& target) {
  const Rect src = {static_cast<float>(source.left), static_cast<float>(source.top),
                    static_cast<float>(source.right), static_cast<float>(source.bottom)};
  if (src.IsEmpty()) return false;
  const float* m = matrix.m;
  const Point corners[4] = {{src.left, src.top}, {src.right, src.top}, {src.right, src.bottom}, {src.left, src.bottom}};
  double h[4][3];
  int negative = 0;
  for (int i = 0; i < 4; ++i) {
    const double x = corners[i].x, y = corners[i].y;
    h[i][0] = m[kScaleX] * x + m[kSkewX] * y + m[kTranslateX];
    h[i][1] = m[kSkewY] * x + m[kScaleY] * y + m[kTranslateY];
    h[i][2] = m[kPerspective0] * x + m[kPerspective1] * y + m[kPerspective2];
    if (h[i][2] < 0) ++negative;
  }
  if (negative == 4) return false;
  // Edge lines through consecutive homogeneous points; the winding's sign puts the inside positive.
  double lines[4][3];
  // Each line is the cross product of two corners. From (0, 0, 1) to (10, 0, 1) it is (0, 10, 0),
  // which is positive for points with y above 0; the third corner (10, 10, 1) gives 100, so that
  // side is the inside.
  for (int i = 0; i < 4; ++i) {
    const double* p = h[i];
    const double* q = h[(i + 1) % 4];
    lines[i][0] = p[1] * q[2] - p[2] * q[1];
    lines[i][1] = p[2] * q[0] - p[0] * q[2];
    lines[i][2] = p[0] * q[1] - p[1] * q[0];
  }
  // The winding: the value of the first edge's line at the third corner.
  const double* third = h[2];
  const double winding = lines[0][0] * third[0] + lines[0][1] * third[1] + lines[0][2] * third[2];
  const double sign = winding < 0 ? -1.0 : 1.0;
  const double targets[4][2] = {{static_cast<double>(target.left), static_cast<double>(target.top)},
                                {static_cast<double>(target.right), static_cast<double>(target.top)},
                                {static_cast<double>(target.right), static_cast<double>(target.bottom)},
                                {static_cast<double>(target.left), static_cast<double>(target.bottom)}};
  // A value of 0 passes, so the target may touch the edges.
  for (const auto& line : lines)
    for (const auto& t : targets)
      if (sign * (line[0] * t[0] + line[1] * t[1] + line[2]) < 0) return false;
  return true;
}

// Projects `p` onto the segment's line. From (0, 0) to (10, 0) with `p` at (5, 3), dot is 50 and
// v2 is 100, so the nearest point lies between the ends; cross is 30, and 30 / 100 * 30 = 9.
float PointToSegmentDistanceSquared(const Point& p, const Point& a, const Point& b) {
  const float vx = b.x - a.x, vy = b.y - a.y;
  const float wx = p.x - a.x, wy = p.y - a.y;
  const float dot = vx * wx + vy * wy;
  const float w2 = wx * wx + wy * wy;
  // The nearest point is `a`. This also catches a segment of no length, where dot is 0, so the
  // division below never has a zero divisor.
  if (dot <= 0) return w2;
  const float v2 = vx * vx + vy * vy;
  if (dot > v2) {
    const float ux = p.x - b.x, uy = p.y - b.y;
    return ux * ux + uy * uy;
  }
  const float cross = vx * wy - vy * wx;
  // Dividing before the second multiplication avoids squaring cross, which could overflow although
  // the result fits.
  const float result = cross / v2 * cross;
  // Very large coordinates can still overflow; the squared distance to `a` then stands in.
  return std::isfinite(result) ? result : w2;
}

}  // namespace graphics
