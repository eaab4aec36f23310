// After every contour pair is intersected: duplicate and nearby span ends are merged, coincident
// runs are completed, corrected and turned into wind and opposite values on one side, and the
// bearings of every junction are built and sorted into rings.
#ifndef BRONTILE_GRAPHICS_PATHOPS_COINCIDENCE_RESOLUTION_H_
#define BRONTILE_GRAPHICS_PATHOPS_COINCIDENCE_RESOLUTION_H_

#include "graphics/pathops/coincidence_list.h"
#include "graphics/pathops/edge_records.h"

namespace graphics::pathops {

bool ResolveCoincidence(EdgeContour* first, CoincidenceList* list);

bool MoveMultiples(EdgeSegment* segment);
bool MoveNearby(EdgeSegment* segment);
// True when it added a coincident run.
bool MissingCoincidence(EdgeSegment* segment);
void CalcBearings(EdgeSegment* segment);
bool SortBearings(EdgeSegment* segment);

bool SpansNearby(EdgeSegment* segment, EdgeSpanBase* ref_span, EdgeSpanBase* check_span, bool* found);
bool MergeMatches(EdgeSpanBase* span, EdgeSpanBase* opp);
// Whether the stretch of `segment` between the two span points lies on `opp`.
bool TestForCoincidence(const EdgeSegment* segment, const SpanPoint* prior_root, const SpanPoint* root,
                        const EdgeSpanBase* prior_span, const EdgeSpanBase* span, const EdgeSegment* opp);
// The segment takes no further part in the walk: every span is cancelled and done.
void ClearAllSpans(EdgeSegment* segment);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_COINCIDENCE_RESOLUTION_H_
