// The entries of the path boolean operations: CombinePaths (difference, intersect, union, xor and
// reverse difference of two paths), SimplifyPath (an equivalent path whose contours do not cross)
// and ConvertFillToWinding (an even-odd path rewritten to fill the same area by the winding rule).
// Each call owns all its working records; a false result leaves the output path as it was.
#ifndef BRONTILE_GRAPHICS_PATHOPS_PATH_OPERATIONS_H_
#define BRONTILE_GRAPHICS_PATHOPS_PATH_OPERATIONS_H_

#include <cstdint>

#include "graphics/core/vector_path.h"
#include "graphics/pathops/edge_records.h"
#include "graphics/pathops/winding.h"

namespace graphics::pathops {

// The operation run for a requested one and the inverse flags of the inputs, and whether the
// result is inverse (from the generated inversion arrays).
PathOperation OperationRun(PathOperation requested, bool inverse_one, bool inverse_two);
bool ResultInverse(PathOperation run, bool inverse_one, bool inverse_two);

// `result` may be either input.
bool CombinePaths(const VectorPath& one, const VectorPath& two, PathOperation operation, VectorPath* result);
// `result` may be the input path.
bool SimplifyPath(const VectorPath& path, VectorPath* result);
bool ConvertFillToWinding(VectorPath* path);

struct ResultPathWriter;
// The walks over prepared contours (sorted, intersected, coincidences resolved) that write the
// result's edges: by the operation's keep rule, by the winding rule, by the even-odd rule. Each
// fails when a step budget runs out, a junction's sums disagree, or spans are left that no ray
// cast could seed.
bool OperationWalk(EdgeContour* list, PathOperation operation, int32_t mask_one, int32_t mask_two,
                   ResultPathWriter* writer);
bool WindingWalk(EdgeContour* list, ResultPathWriter* writer);
bool EvenOddWalk(EdgeContour* list, ResultPathWriter* writer);

// Orders the contours that have segments by the top, then the left of their bounds and relinks
// them from *list; false when no contour has a segment.
bool SortContours(EdgeContour** list, bool even_odd, bool opposite_even_odd);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_PATH_OPERATIONS_H_
