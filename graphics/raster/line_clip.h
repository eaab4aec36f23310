// Clipping one line segment to a rectangle before it is drawn (hairlines and stroked lines).
#ifndef BRONTILE_GRAPHICS_RASTER_LINE_CLIP_H_
#define BRONTILE_GRAPHICS_RASTER_LINE_CLIP_H_

#include "graphics/core/geometry.h"

namespace graphics {

// Writes the part of the segment (source[0], source[1]) inside `clip` to `destination` (which may
// be `source`); false when nothing is left. A segment lying on an edge of the clip is kept.
bool IntersectLine(const Point source[2], const Rect& clip, Point destination[2]);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_LINE_CLIP_H_
