// The path commands a page's 2-D canvas keeps: moves, lines, quadratic and cubic curves and
// closes, as one flat list of numbers, and the reader of SVG path data (Path2D's text) into it.
// No script engine here: the reader is outside input and runs under its fuzzer alone.
#ifndef BRONTILE_ENGINE_RENDERER_CANVAS_PATH_H_
#define BRONTILE_ENGINE_RENDERER_CANVAS_PATH_H_

#include <string_view>
#include <vector>

namespace engine::canvas {

// A command's code, followed by its points' coordinates (none, 2, 4 or 6 numbers).
enum PathVerb : int { kMoveVerb = 0, kLineVerb = 1, kQuadVerb = 2, kCubicVerb = 3, kCloseVerb = 4 };
inline constexpr int kPathVerbNumbers[5] = {2, 2, 4, 6, 0};

// The longest path text read; more is refused as a whole.
inline constexpr size_t kMaxPathTextBytes = 4 * 1024 * 1024;

// Reads SVG path data as SVG does: what reads up to the first error is kept, the rest dropped
// (`error_at` gets the error's byte offset, or the text's size when there is none). Elliptical
// arcs become cubic curves; relative and shorthand commands are made absolute.
std::vector<double> ReadSvgPath(std::string_view text, size_t* error_at = nullptr);

// Appends the cubic curves of the elliptical arc about (cx, cy) with radii rx, ry, rotated by
// `rotation` radians, from angle `start` sweeping `sweep` radians (at most a whole turn either
// way), its first point joined by a line (or a move when `move_first`).
void AppendEllipseArc(std::vector<double>* commands, double cx, double cy, double rx, double ry, double rotation,
                      double start, double sweep, bool move_first);

}  // namespace engine::canvas

#endif  // BRONTILE_ENGINE_RENDERER_CANVAS_PATH_H_
