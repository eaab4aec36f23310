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

// A cursor over a path's verbs and points as they are stored: no closing lines are added and
// nothing is skipped. `first_point` is the current contour's move point, `point` the next point
// to read; `conic_weight` sits one before the next conic's weight (null when the path has none).
// `state` is 0 outside a contour, 1 after a move and 2 once the contour has a segment.
struct RawPathIterator {
  const uint8_t* verb = nullptr;
  const uint8_t* verb_end = nullptr;
  const Point* first_point = nullptr;
  const Point* point = nullptr;
  const float* conic_weight = nullptr;
  uint32_t state = 0;
};
enum RawPathIteratorState : uint32_t { kRawPathOutside = 0, kRawPathAfterMove = 1, kRawPathInSegments = 2 };
// What NextRawPathVerb returns when the verbs are used up.
inline constexpr uint8_t kRawPathDone = 6;

// The path must outlive the iterator and stay unchanged while it is used.
void InitRawPathIterator(RawPathIterator* iterator, const VectorPath& path);
// The next verb, with its points in `pts`: a move's point; a segment's start (the previous
// point) followed by its own points; for a close, the last point and the contour's move point.
// kRawPathDone after the last verb.
uint8_t NextRawPathVerb(RawPathIterator* iterator, Point pts[4]);
// The weight of the conic NextRawPathVerb returned last.
inline float RawPathConicWeight(const RawPathIterator& iterator) { return *iterator.conic_weight; }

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
