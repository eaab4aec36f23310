// What the path operations take from the graphics core, under the names they use: the cached or
// computed direction of a path, appending a path through a matrix, and cutting a conic.
#ifndef BRONTILE_GRAPHICS_PATHOPS_PATH_SERVICES_H_
#define BRONTILE_GRAPHICS_PATHOPS_PATH_SERVICES_H_

#include <cstdint>

#include "graphics/core/curve_geometry.h"
#include "graphics/core/transform_matrix.h"
#include "graphics/core/vector_path.h"

namespace graphics::pathops {

// The path's direction byte when it is 0 or 1; otherwise computed from the signed area of its
// points (0 positive, 1 negative, 2 none) and stored in the path.
uint8_t PathFirstDirection(const VectorPath& path);
// Mode 0 appends the source's contours as new contours, mode 1 continues the last contour with the
// source's first one.
inline VectorPath& AppendPathWithMatrix(VectorPath* destination, const VectorPath& source,
                                        const TransformMatrix& matrix, int32_t mode) {
  return AddPathToPath(destination, source, matrix, mode);
}
// The path has no verbs.
inline bool PathIsEmpty(const VectorPath& path) { return path.verb_count() == 0; }
// The path is one axis-aligned rect contour (closed or closable), stored in `box`.
bool PathIsBox(const VectorPath& path, Rect* box);
// One contour whose points (control points included) turn one way only and go around once; false
// for non-finite points and for paths of several contours.
bool PathIsConvex(const VectorPath& path);
// A box contour clockwise from the top-left corner.
void AddBoxToPath(VectorPath* path, const Rect& box);
// Two conics cut at t, each with its own weight; true only when every value is finite.
inline bool SplitConicAt(const Conic& conic, float t, Conic out[2]) { return ChopConicAt(conic, t, out); }

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_PATH_SERVICES_H_
