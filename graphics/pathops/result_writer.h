// Writes the edges a walk keeps into the result path: a contour starts at its first edge's start,
// consecutive collinear lines merge into one, a contour that comes back to its start point (or
// another span point of the same place) closes exactly there, and contours that do not close are
// kept as open pieces that AssembleWriter lengthens, pairs by distance and joins.
#ifndef BRONTILE_GRAPHICS_PATHOPS_RESULT_WRITER_H_
#define BRONTILE_GRAPHICS_PATHOPS_RESULT_WRITER_H_

#include <vector>

#include "graphics/core/vector_path.h"
#include "graphics/pathops/edge_records.h"

namespace graphics::pathops {

struct ResultPathWriter {
  VectorPath current;
  std::vector<VectorPath> partials;
  std::vector<SpanPoint*> endPoints;  // two per open piece: its first, then its last point
  VectorPath* destination = nullptr;
  SpanPoint* deferred[2] = {nullptr, nullptr};
  SpanPoint* first = nullptr;
};

void InitResultPathWriter(ResultPathWriter* writer, VectorPath* destination);
// False when the edge was already written or a line would repeat the writer's last point.
bool AddCurveToWriter(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, ResultPathWriter* writer);
void DeferWriterMove(ResultPathWriter* writer, SpanPoint* p);
bool DeferWriterLine(ResultPathWriter* writer, SpanPoint* p);
Point UpdateWriterForCurve(ResultPathWriter* writer, SpanPoint* p);
void WriterQuadTo(ResultPathWriter* writer, Point control, SpanPoint* p);
void WriterConicTo(ResultPathWriter* writer, Point control, SpanPoint* p, float weight);
void WriterCubicTo(ResultPathWriter* writer, Point c1, Point c2, SpanPoint* p);
bool MatchesLast(const ResultPathWriter* writer, const SpanPoint* p);
bool IsWriterClosed(const ResultPathWriter* writer);
inline bool WriterHasFirst(const ResultPathWriter* writer) { return writer->first != nullptr; }
void FinishWriterContour(ResultPathWriter* writer);
void CloseWriterContour(ResultPathWriter* writer);
void AssembleWriter(ResultPathWriter* writer);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_RESULT_WRITER_H_
