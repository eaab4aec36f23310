// The choice of the edge that continues the result's boundary at the end of an edge, the marking
// of edges the walk passes over without keeping, and the chase steps that revisit junctions whose
// windings were not yet settled when the walk first met them.
#ifndef BRONTILE_GRAPHICS_PATHOPS_EDGE_WALK_H_
#define BRONTILE_GRAPHICS_PATHOPS_EDGE_WALK_H_

#include <vector>

#include "graphics/pathops/edge_records.h"
#include "graphics/pathops/span_bearing.h"
#include "graphics/pathops/winding.h"

namespace graphics::pathops {

// Spans remembered for a later chase step: pushed and popped at the back.
using ChaseArray = std::vector<EdgeSpanBase*>;

// The bearing that leaves `a` toward `b` (span ends of one segment).
SpanBearing* BearingOfEdge(EdgeSpanBase* a, EdgeSpanBase* b);

SpanBearing* ActiveBearing(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase** start_out,
                           EdgeSpanBase** end_out, bool* done);
SpanBearing* BearingWinding(EdgeSpanBase* start, EdgeSpanBase* end, int32_t* winding, bool* sortable);
EdgeSegment* FindNextOperationEdge(EdgeSegment* segment, ChaseArray* chase, EdgeSpanBase** next_start,
                                   EdgeSpanBase** next_end, bool* unsortable, bool* simple, PathOperation operation,
                                   int32_t mask_one, int32_t mask_two);
EdgeSegment* FindNextWindingEdge(EdgeSegment* segment, ChaseArray* chase, EdgeSpanBase** next_start,
                                 EdgeSpanBase** next_end, bool* unsortable);
// Under the even-odd rule: the first edge around the junction after the current one that is not
// done (the simple continuation when there is one).
EdgeSegment* FindNextEvenOddEdge(EdgeSegment* segment, EdgeSpanBase** next_start, EdgeSpanBase** next_end,
                                 bool* unsortable);
bool MarkDoneAndChase(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, EdgeSpanBase** found);
bool ChaseOperation(ChaseArray* chase, EdgeSpanBase** start, EdgeSpanBase** end, EdgeSegment** segment_out);
EdgeSegment* ChaseWinding(ChaseArray* chase, EdgeSpanBase** start, EdgeSpanBase** end);
// A span that is not done (contours in list order); null when every span is done.
EdgeSpan* FindUndoneSpan(EdgeContour* first);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_EDGE_WALK_H_
