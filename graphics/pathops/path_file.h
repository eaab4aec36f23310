// Path files: a fill rule on the first line ("nonzero", "evenodd", "inverse-nonzero",
// "inverse-evenodd"), then one verb a line: "M x y", "L x y", "Q x1 y1 x y",
// "C x1 y1 x2 y2 x y", "K x1 y1 x y w" (a conic of weight w), "Z". Blank lines and lines starting with '#' are skipped.
#ifndef BRONTILE_GRAPHICS_PATHOPS_PATH_FILE_H_
#define BRONTILE_GRAPHICS_PATHOPS_PATH_FILE_H_

#include <string>
#include <string_view>
#include <vector>

#include "graphics/core/geometry.h"
#include "graphics/core/vector_path.h"

namespace graphics::pathops {

// False with `error` ("line N: ...") for text that is not a path file.
bool ParsePathFile(std::string_view text, VectorPath* path, std::string* error);
// A diagnostic of the file named `file` for the tools' standard error: "FILE:N:1: error: ..." for
// an error of ParsePathFile at line N, "FILE: error: ..." otherwise.
std::string FormatPathFileError(std::string_view file, std::string_view error);

// The path in that format (coordinates written so that they read back exactly).
std::string FormatPathFile(const VectorPath& path);

// Operation files: a first line naming the operation ("difference", "intersect", "union", "xor",
// "reverse-difference" or "simplify"), then a path file, then for the two-path operations a line
// "--" and the second path file. `operation` is 0 to 4 (a PathOperation) or 5 for simplify.
bool ParseOperationFile(std::string_view text, int* operation, VectorPath* one, VectorPath* two, std::string* error);

// The points where contours of `a` cross contours of `b` (each place once, in the order found);
// false when a path cannot be built into contours (non-finite coordinates) or a walk or search
// ran out of its step budget.
bool FindPathIntersections(const VectorPath& a, const VectorPath& b, std::vector<Point>* points);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_PATH_FILE_H_
