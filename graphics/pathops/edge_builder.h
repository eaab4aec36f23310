// Turns one or two VectorPaths into contours of segments in an operation's arena: the verbs and
// points are first copied and cleaned (tiny coordinates to zero, degenerate curves reduced or
// dropped, zero-length lines dropped, contours closed), then walked into contours. A line
// followed at once by its exact reverse cancels out.
#ifndef BRONTILE_GRAPHICS_PATHOPS_EDGE_BUILDER_H_
#define BRONTILE_GRAPHICS_PATHOPS_EDGE_BUILDER_H_

#include <cstdint>

#include "graphics/core/vector_path.h"
#include "graphics/pathops/edge_records.h"
#include "graphics/pathops/operation_arena.h"

namespace graphics::pathops {

// Cleaned verbs: the path verbs plus the end of input.
inline constexpr uint8_t kFetchedEnd = 6;

struct ContourBuilder {
  EdgeContour* contour = nullptr;
  Point pending[2];
  bool havePending = false;
};

struct EdgeBuilder {
  OperationContext* context = nullptr;
  const VectorPath* path = nullptr;
  ArenaArray<Point> points;
  ArenaArray<float> weights;
  ArenaArray<uint8_t> verbs;
  ContourBuilder contourBuilder;
  EdgeContour* contour = nullptr;
  EdgeContour* contourList = nullptr;
  int32_t xorMask[2] = {-1, -1};
  int32_t firstOperandVerbs = 0;
  uint8_t operand = 0;
  bool allowOpenContours = false;
  bool unparseable = false;
};

// `first` is zeroed storage for the first contour (the head of the list).
void InitEdgeBuilder(EdgeBuilder* builder, const VectorPath* path, EdgeContour* first, OperationContext* context,
                     bool allow_open_contours = false);
void AddOperandPath(EdgeBuilder* builder, const VectorPath* path);
int32_t FetchPathVerbs(EdgeBuilder* builder);
void CloseFetchedContour(EdgeBuilder* builder, Point last_point, Point contour_start);
bool FinishEdgeBuilding(EdgeBuilder* builder);

bool AddPendingLine(ContourBuilder* builder, Point a, Point b);
void FlushPendingLine(ContourBuilder* builder);
void AddQuadSegment(ContourBuilder* builder, const Point pts[3]);
void AddConicSegment(ContourBuilder* builder, const Point pts[3], float weight);
// Any reduced piece (verb 1 to 4), its points copied into the arena.
void AddCurveSegment(ContourBuilder* builder, int32_t verb, const Point* pts, float weight);

// The contours with segments, in list order, from the first one.
template <typename Visit>
void ForEachContour(EdgeContour* first, Visit&& visit) {
  for (EdgeContour* c = first; c; c = c->next)
    if (c->count > 0) visit(c);
}

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_EDGE_BUILDER_H_
