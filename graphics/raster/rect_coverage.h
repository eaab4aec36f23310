// Anti-aliased fills of axis-aligned device rects without a path: the coverage the four-times
// supersampled fill gives a rect, computed from its edges. Each edge is placed on the sub-pixel
// grid as the edge walker places it (26.6 of the supersampled coordinate, rounded to the nearest
// sub-pixel boundary); a pixel's coverage is its covered sub-rows times its covered sub-columns.
#ifndef BRONTILE_GRAPHICS_RASTER_RECT_COVERAGE_H_
#define BRONTILE_GRAPHICS_RASTER_RECT_COVERAGE_H_

#include <cstdint>

#include "graphics/core/geometry.h"
#include "graphics/raster/blitter.h"

namespace graphics {

// A rect on the sub-pixel grid (four sub-pixels per pixel each way), right and bottom exclusive.
struct RectCoverage {
  int32_t sub_left = 0, sub_top = 0, sub_right = 0, sub_bottom = 0;

  bool IsEmpty() const { return sub_left >= sub_right || sub_top >= sub_bottom; }
  // The pixels with any coverage.
  IntRect PixelBounds() const;
  // The 8-bit coverage of pixel (x, y), as the supersampled fill sums it.
  uint8_t At(int32_t x, int32_t y) const;
};

// False when the rect is not finite or lies (in part) where the supersampled fill does not run
// (beyond kSupersampleLimit); `rect` need not be sorted.
bool ComputeRectCoverage(const Rect& rect, RectCoverage* out);

// Blits the coverage of the pixels inside `clip`: anti-aliased rows for the partly covered top
// and bottom rows, an anti-aliased rect (full interior, partial side columns) for the rest.
void BlitRectCoverage(const RectCoverage& coverage, const IntRect& clip, Blitter* blitter);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_RECT_COVERAGE_H_
