// Intersection of two contours (or one contour with itself): every pair of segments whose bounds
// touch is intersected by the routine that fits the two kinds; each intersection is added to both
// segments as a span point, the two points are joined into one ring, and coincident runs go to
// the coincidence list.
#ifndef BRONTILE_GRAPHICS_PATHOPS_CONTOUR_INTERSECTIONS_H_
#define BRONTILE_GRAPHICS_PATHOPS_CONTOUR_INTERSECTIONS_H_

#include "graphics/pathops/coincidence_list.h"
#include "graphics/pathops/edge_records.h"
#include "graphics/pathops/intersection_set.h"

namespace graphics::pathops {

// False only when the test contour lies wholly above the next one (the caller, visiting contours
// by their tops, then stops).
bool AddContourIntersections(EdgeContour* test, EdgeContour* next, CoincidenceList* list);

// The intersections of two segments into the set, with the test segment in row `*test_row`.
void IntersectSegments(const EdgeSegment* wt, const EdgeSegment* wn, IntersectionSet* set, int* test_row);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_CONTOUR_INTERSECTIONS_H_
