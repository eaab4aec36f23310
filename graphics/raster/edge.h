// Edges: the monotonic pieces of a path that scan conversion walks. Coordinates are converted to
// 26.6 fixed point after scaling by 2^shift (the supersampling shift, 0 for aliased fills); an
// edge knows its first and last scanline, its x in 16.16 at the centre of the current scanline and
// the change of x per scanline. Quadratic and cubic edges are lines that step themselves to their
// next chord by exact integer forward differences.
//
// The edge builder owns an arena (edges are never freed one by one) and the array of edge pointers
// that the walker sorts. Lines are clipped to the clip rectangle (pieces left or right of it become
// vertical lines on its sides, pieces above or below it vanish); cubics are clipped by the cubic
// clipper into lines and cubics; quadratics and conics (split into quadratics) inside the clip
// stay quadratic edges, others are clipped as the cubics they are equal to.
#ifndef BRONTILE_GRAPHICS_RASTER_EDGE_H_
#define BRONTILE_GRAPHICS_RASTER_EDGE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/core/geometry.h"
#include "graphics/core/vector_path.h"
#include "graphics/raster/scratch_arena.h"

namespace graphics {

struct LineEdge {
  LineEdge* next;
  LineEdge* previous;
  int32_t x;       // 16.16 at the centre of the first (current) scanline
  int32_t slope;   // 16.16 per scanline
  int32_t first_y;
  int32_t last_y;  // inclusive
  int8_t curve_count;  // 0 line, > 0 quadratic chords left, < 0 minus the cubic chords left
  uint8_t curve_shift;
  uint8_t cubic_shift;
  int8_t winding;  // +1 downward, -1 upward
};
static_assert(sizeof(LineEdge) == 40);

// A quadratic stepped in 2^curve_shift chords. The state is exact: x and y in units of
// 2^-(6 + 2 * curve_shift) of a 26.6 coordinate, their first and second differences per chord.
struct QuadEdge : LineEdge {
  int64_t qx, qy, qdx, qdy, qddx, qddy;
  int32_t last_x6, last_y6;  // the end point in 26.6, where the last chord ends exactly
  int32_t x6, y6;            // the current chord's start in 26.6
};

// A cubic stepped in 2^cubic_shift chords (cubic_shift = S + 1); units of 2^-(6 + 3 * cubic_shift).
struct CubicEdge : LineEdge {
  int64_t cx, cy, cdx, cdy, cddx, cddy, cdddx, cdddy;
  int32_t last_x6, last_y6;
  int32_t x6, y6;
};

// The analytic-coverage edge: 16.16 y values, x and slope in 16.16.
struct FractionalEdge {
  FractionalEdge* next;
  FractionalEdge* previous;
  int32_t x;        // 16.16 at upper_y
  int32_t slope;    // 16.16 per pixel of y
  int32_t upper_y;  // 16.16
  int32_t lower_y;  // 16.16
  int32_t upper_x;  // 16.16
  int32_t lower_x;  // 16.16
  int32_t y;        // 16.16, where the walker is
  int32_t kind;     // 0 line, 1 quadratic, 2 cubic
  int8_t curve_count;
  uint8_t curve_shift;
  uint8_t cubic_shift;
  int8_t winding;
  int32_t snapped_y;  // the first y snapped to a quarter pixel
  // The pending trapezoid row: its right edge (set on the left edge while a row is saved), and the
  // row's upper x and upper y (16.16). The row's x step is the edge's slope.
  FractionalEdge* partner;
  int32_t saved_x;
  int32_t saved_y;
};
static_assert(sizeof(FractionalEdge) == 72);

// An analytic quadratic: the fractional edge and the supersampled quadratic it steps.
struct FractionalQuadEdge {
  FractionalEdge edge;
  QuadEdge quad;
};
// An analytic cubic: the fractional edge and the supersampled cubic (shift 2) it steps.
struct FractionalCubicEdge {
  FractionalEdge edge;
  CubicEdge cubic;
};

enum class EdgeKind : uint8_t { kLine = 0, kAnalytic = 1 };

// Edge results of SetLineEdge and the combine operations.
inline constexpr int kKeepEdge = 0;
inline constexpr int kMergedEdge = 1;
inline constexpr int kCancelledEdges = 2;

class EdgeBuilder {
 public:
  explicit EdgeBuilder(EdgeKind kind = EdgeKind::kLine);
  EdgeBuilder(const EdgeBuilder&) = delete;
  EdgeBuilder& operator=(const EdgeBuilder&) = delete;

  EdgeKind kind() const { return kind_; }
  int32_t clip_shift() const { return clip_shift_; }
  void set_clip_shift(int32_t shift) { clip_shift_ = shift; }
  ScratchArena* arena() { return &arena_; }
  // The edges (LineEdge* or FractionalEdge* by kind) of the last build.
  void** edges() { return edge_list_; }
  int32_t edge_count() const { return edge_count_; }

  // Internal to the builders: room for `capacity` edge pointers.
  void** ReserveEdgeList(int64_t capacity);
  void SetEdgeCount(int32_t count) { edge_count_ = count; }
  // Appends a pointer (the list grows when the general builder outgrows its estimate).
  void PushEdge(void* edge);

 private:
  alignas(16) uint8_t first_block_[4096];
  ScratchArena arena_;
  EdgeKind kind_;
  int32_t clip_shift_ = 0;
  void** edge_list_ = nullptr;
  int32_t edge_count_ = 0;
  int32_t edge_capacity_ = 0;
};

// Sets `edge` from the line p0 -> p1 (path units; scaled by 2^builder shift). `list_end` is the
// address just after the last kept edge pointer (the previous edge is list_end[-1]; null or equal
// to `list_begin` for none). 0 keep, 1 merged (or crosses no scanline), 2 cancelled with the
// previous edge.
int SetLineEdge(EdgeBuilder* builder, Point p0, Point p1, LineEdge* edge, void** list_begin, void** list_end);
// Sets `edge` from 26.6 fixed-point end points; false when it crosses no scanline.
bool SetLineEdgeFixed(LineEdge* edge, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
int CombineVerticalEdges(LineEdge* new_edge, LineEdge* last);
int CombineFractionalEdges(EdgeBuilder* builder, FractionalEdge* new_edge, void** list_begin, void** list_end);
// Sets a fractional line edge; false when it covers less than 1/256 of a pixel of y.
bool SetFractionalLineEdge(FractionalEdge* edge, Point p0, Point p1, int32_t shift);

// The cubic's edge (scaled by 2^shift). With `sort`, a cubic going up is reversed and gets winding
// -1. False when the cubic crosses no scanline; otherwise the first chord is set.
bool SetCubicEdge(CubicEdge* edge, const Point points[4], int32_t shift, bool sort);
bool SetQuadEdge(QuadEdge* edge, const Point points[3], int32_t shift);
// Steps a curve edge to its next chord that crosses a scanline; false when none is left.
bool UpdateQuadEdge(QuadEdge* edge);
bool UpdateCubicEdge(CubicEdge* edge);
bool UpdateCurveEdge(LineEdge* edge);
// The cubic's S: min(bit length of the distance estimate / 2, 5), from 26.6 coordinates; `extra`
// reports a combined estimate of 1008 or more.
int32_t CubicEdgeShift(const int32_t x[4], const int32_t y[4], bool* extra);

void AddQuadraticFractionalEdge(EdgeBuilder* builder, const Point points[3]);
// Sets up the analytic cubic edge (zero-filled by its creator) through the supersampled cubic of
// shift 2; false when the cubic crosses no quarter scanline.
bool SetupAnalyticCubicEdge(FractionalCubicEdge* edge, const Point points[4], bool sort_y);
// Steps an analytic cubic to its next chord; false when none is left.
bool UpdateAnalyticCubicEdge(FractionalCubicEdge* edge);
bool UpdateAnalyticQuadEdge(FractionalQuadEdge* edge);

// Memory for n edges of 40 (line) or 72 (fractional) bytes; sizes beyond 2^32 bytes end the process.
void* AllocLineEdges(ScratchArena* arena, int64_t n, size_t* edge_size);
void* AllocFractionalEdges(ScratchArena* arena, int64_t n, size_t* edge_size);

// The number of points of the path (every verb's points, the move points included).
int64_t CountPathPoints(const VectorPath& path);
// A path of lines only: every line (and the closing line of every contour) to an edge.
int32_t BuildPolygonEdges(EdgeBuilder* builder, const VectorPath& path, const IntRect* clip, bool can_cull_to_the_right);
// Any path; the clip is in shifted coordinates (as the walker passes it).
int32_t BuildEdges(EdgeBuilder* builder, const VectorPath& path, const IntRect* clip);

// A line clipped to a rect: at most three lines top to bottom (orientation kept in `reversed`).
// Pieces left and right of the clip are vertical lines on its sides; with `can_cull_to_the_right`
// pieces right of it are dropped. Returns the number of lines (points in `out`, two per line).
int ClipLineToRect(Point p0, Point p1, const Rect& clip, bool can_cull_to_the_right, Point out[6], bool* reversed);

// The cubic clipper's output: verbs (1 line, 4 cubic) and the points they use (2 or 4 per verb,
// each piece going down).
struct CubicClipper {
  std::vector<uint8_t> verbs;
  std::vector<Point> points;
};
// Coordinates beyond this go through the large-cubic clipper.
inline constexpr float kSafeCoordinate = 1 << 22;
void ClipCubicToRect(CubicClipper* clipper, const Point cubic[4], const Rect& clip);

inline void CopyIntRect(IntRect* out, const IntRect& rect) {
  out->left = rect.left;
  out->top = rect.top;
  out->right = rect.right;
  out->bottom = rect.bottom;
}

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_EDGE_H_
