// Geometric questions asked of a VectorPath: the direction of its first contour, point containment
// by the fill rule (points on the outline included), a conservative rect containment test, nested
// rect pairs; and elliptical arcs given as end point, radii, rotation and the two arc flags. Also
// PathMeasure, the contour-by-contour length measurement of a path.
#ifndef BRONTILE_GRAPHICS_CORE_PATH_QUERIES_H_
#define BRONTILE_GRAPHICS_CORE_PATH_QUERIES_H_

#include <cstdint>

#include "graphics/core/contour_measure.h"
#include "graphics/core/geometry.h"
#include "graphics/core/vector_path.h"

namespace graphics {

enum PathDirection : uint8_t { kDirectionClockwise = 0, kDirectionCounterClockwise = 1, kDirectionUnknown = 2 };

// Crossings and tangents this close count as touching.
inline constexpr float kPathNearlyZero = 1.0f / 4096;
// Sweeps below this (radians) are drawn as a line.
inline constexpr float kTinyArcSweep = 1.0f / 16384;
// The largest sweep one conic of an arc covers (a quarter turn and a little).
inline constexpr float kMaxConicSweep = 1.5707963f + 1.0f / 1024;

// Computed and cached in the path when known.
uint8_t ComputeFirstDirection(const VectorPath& path);
bool ConservativelyContainsRect(const VectorPath& path, const Rect& rect);
bool PathContainsPoint(const VectorPath& path, float x, float y);
// A closed or closable axis-aligned rect contour starting at verb `*verb` (point `*point`), advanced
// past it; `allow_partial` accepts three sides whose closing side is implied.
bool IsRectContour(const VectorPath& path, int32_t* verb, int32_t* point, bool allow_partial, Rect* rect,
                   uint8_t* direction);
bool IsNestedFillRects(const VectorPath& path, Rect rects[2], uint8_t directions[2]);

void ArcToSvg(VectorPath* path, float rx, float ry, float rotation_degrees, bool large_arc, bool sweep, float x,
              float y);
void RelativeArcToSvg(VectorPath* path, float rx, float ry, float rotation_degrees, bool large_arc, bool sweep,
                      float dx, float dy);

struct PathMeasure {
  ContourLengthTableIterator iterator;
  RefPtr<ContourLengthTable> current;
};
// The bounds of the filled path's curves themselves (not of their control points); false, with an
// empty rect, when it has no points or a point is not finite.
bool ComputeTightPathBounds(const VectorPath& path, Rect* out);
// The least and greatest x of the filled path's outline within the band top..bottom (inclusive);
// false when the outline does not meet it.
bool FindPathBandExtent(const VectorPath& path, float top, float bottom, float* left, float* right);

void InitPathMeasure(PathMeasure* measure, const VectorPath& path, bool force_closed, float resolution_scale);
void DestroyPathMeasure(PathMeasure* measure);
float GetPathMeasureLength(const PathMeasure& measure);
bool GetPathMeasureSegment(const PathMeasure& measure, float start, float stop, VectorPath* destination,
                           bool start_with_move_to);
bool IsPathMeasureClosed(const PathMeasure& measure);
bool NextPathMeasureContour(PathMeasure* measure);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_CORE_PATH_QUERIES_H_
