// Coverage of paths rasterised by cairo (no anti-aliasing) on a fixed grid, and the set operation
// of two coverages: the reference the boolean operation tests compare with.
#ifndef BRONTILE_GRAPHICS_PATHOPS_TESTS_PATH_COVERAGE_H_
#define BRONTILE_GRAPHICS_PATHOPS_TESTS_PATH_COVERAGE_H_

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "graphics/core/vector_path.h"
#include "graphics/pathops/winding.h"

namespace graphics::pathops {

// Side of the square raster in pixels. Coverage vectors hold kSize * kSize entries, row by row,
// with pixel (x, y) at y * kSize + x.
inline constexpr int kSize = 256;
constexpr double kClipperScale = 65536;

inline void TracePath(cairo_t* cr, const VectorPath& path) {
  cairo_new_path(cr);
  const Point* p = path.points();
  // Keeps the current point, because a quad's verb stores only its control and end points while
  // the conversion below needs the start as well.
  Point last = {0, 0};
  for (int32_t v = 0; v < path.verb_count(); ++v) {
    const uint8_t verb = path.verbs()[v];
    switch (verb) {
      case kPathMove: cairo_move_to(cr, p[0].x, p[0].y); last = p[0]; break;
      case kPathLine: cairo_line_to(cr, p[0].x, p[0].y); last = p[0]; break;
      case kPathQuad: {
        // cairo has no quadratic segment, so the quad is raised to the cubic with the same shape:
        // each cubic control lies two thirds of the way from an end to the quad's control. For x
        // values 0, 9, 18 the cubic's controls are 6 and 12.
        const double c1x = last.x + 2.0 / 3 * (p[0].x - last.x), c1y = last.y + 2.0 / 3 * (p[0].y - last.y);
        const double c2x = p[1].x + 2.0 / 3 * (p[0].x - p[1].x), c2y = p[1].y + 2.0 / 3 * (p[0].y - p[1].y);
        cairo_curve_to(cr, c1x, c1y, c2x, c2y, p[1].x, p[1].y);
        last = p[1];
        break;
      }
      case kPathCubic: cairo_curve_to(cr, p[0].x, p[0].y, p[1].x, p[1].y, p[2].x, p[2].y); last = p[2]; break;
      case kPathClose: cairo_close_path(cr); break;
      default: ADD_FAILURE() << "unexpected verb " << int(verb);
    }
    // Runs for each verb, drawn or not; otherwise the following verbs would read the wrong points.
    p += PointsForVerb(verb);
  }
}

// Inside pixels of the path by its fill rule (inverse rules invert), or the pixels within a pixel
// of its outline (`outline`).
inline std::vector<uint8_t> Rasterise(const VectorPath& path, const double transform[3], bool outline) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  // Translating before scaling makes a path point p land at p * transform[0] + offset, so the
  // offsets are in pixels.
  cairo_translate(cr, transform[1], transform[2]);
  cairo_scale(cr, transform[0], transform[0]);
  TracePath(cr, path);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  if (outline) {
    // The width is in path units, so dividing by the scale gives a stroke two pixels wide, one on
    // each side of the outline.
    cairo_set_line_width(cr, 2.0 / transform[0]);
    cairo_stroke(cr);
  } else {
    // Bit 0 of the fill type selects even-odd. Bit 1 means inverse, which cairo lacks, so it is
    // applied while copying.
    cairo_set_fill_rule(cr, (path.fill_type() & 1) ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  }
  // cairo requires a flush before the pixels are read directly.
  cairo_surface_flush(surface);
  std::vector<uint8_t> cover(kSize * kSize);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  // Rows may be padded, so they are stepped by the stride and not by kSize.
  const int stride = cairo_image_surface_get_stride(surface);
  const bool invert = !outline && (path.fill_type() & 2);
  // Each entry becomes 0 or 1, so coverages can be compared directly and passed to SetOp as
  // booleans.
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) cover[y * kSize + x] = (data[y * stride + x] > 127) != invert;
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return cover;
}

inline bool SetOp(PathOperation op, bool a, bool b) {
  switch (op) {
    case kDifference: return a && !b;
    case kIntersect: return a && b;
    case kUnion: return a || b;
    case kXor: return a != b;
    case kReverseDifference: return b && !a;
  }
  return false;
}

// Scale and offset that fit both paths into the raster with a margin.
inline void FitTransform(const VectorPath& a, const VectorPath& b, double transform[3]) {
  Rect r = a.bounds();
  const Rect rb = b.bounds();
  r = {std::min(r.left, rb.left), std::min(r.top, rb.top), std::max(r.right, rb.right), std::max(r.bottom, rb.bottom)};
  // One scale for both axes keeps the shapes undistorted, and the floor of 1 prevents a division
  // by zero when the bounds have no size.
  const double extent = std::max({1.0, static_cast<double>(r.right - r.left), static_cast<double>(r.bottom - r.top)});
  // Leaves 8 pixels on each side. Bounds from 100 to 580 give a scale of 240 / 480 = 0.5 and an
  // offset of 8 - 50 = -42, so 100 maps to 8 and 580 to 248.
  transform[0] = (kSize - 16) / extent;
  transform[1] = 8 - r.left * transform[0];
  transform[2] = 8 - r.top * transform[0];
}

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_TESTS_PATH_COVERAGE_H_
