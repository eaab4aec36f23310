// The stroke record (width, miter limit, cap, join, stroke-and-fill, resolution scale) and the
// stroker that turns a path into the outline its stroke covers.
//
// The outline is a union of closed pieces, all wound the same way, to be filled with the non-zero
// rule: one quadrilateral per segment of the flattened path, the path's join between segments
// (and, inside a curve, a disk at every flattened vertex), and a cap at each end of an open
// contour.
#ifndef BRONTILE_GRAPHICS_CORE_STROKER_H_
#define BRONTILE_GRAPHICS_CORE_STROKER_H_

#include <cstdint>

#include "graphics/core/vector_path.h"

namespace graphics {

enum StrokeCap : uint32_t { kButtCap = 0, kRoundCap = 1, kSquareCap = 2 };
enum StrokeJoin : uint32_t { kMiterJoin = 0, kRoundJoin = 1, kBevelJoin = 2 };
// The factor of a square cap's corner: its distance from the end point over the half width.
inline constexpr float kSquareCapFactor = 1.41421356f;
// The largest distance, in device pixels, between a flattened curve or arc and the true one.
inline constexpr float kStrokeTolerance = 0.02f;

struct StrokeParams {
  float resolution_scale = 1;
  float width = -1;  // -1 fill, 0 hairline, above 0 stroke
  float miter_limit = 4;
  uint32_t packed = 0;  // cap in bits 0-15, join in bits 16-23, stroke-and-fill in bit 31

  uint32_t cap() const { return packed & 0xFFFF; }
  uint32_t join() const { return (packed >> 16) & 0xFF; }
  bool stroke_and_fill() const { return (packed >> 31) != 0; }
  bool IsFill() const { return width < 0; }
  bool IsHairline() const { return width == 0; }
};

// A stroke of `width` (below 0: a fill) with the given parts.
StrokeParams MakeStrokeParams(float width, float miter_limit, uint32_t cap, uint32_t join, bool stroke_and_fill,
                              float resolution_scale = 1);
void SetStrokeStyle(StrokeParams* record, float width, bool stroke_and_fill);
float GetStrokeInflationRadius(const StrokeParams& record);

// Writes the outline of `source`'s stroke into `destination` (non-zero fill) and answers true;
// with stroke-and-fill the source's own contours come first. A fill or a hairline declines: false,
// with `destination` untouched.
bool ApplyStrokeToPath(const StrokeParams& record, const VectorPath& source, VectorPath* destination);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_STROKER_H_
