// Coincident runs between segments: a start and an end span point on each of two segments that
// lie on top of each other. Runs are collected while intersecting, grown and corrected, then one
// side of each run takes the winding of both.
#ifndef BRONTILE_GRAPHICS_PATHOPS_COINCIDENCE_LIST_H_
#define BRONTILE_GRAPHICS_PATHOPS_COINCIDENCE_LIST_H_

#include "graphics/pathops/edge_records.h"

namespace graphics::pathops {

struct CoincidentSpanPair {
  CoincidentSpanPair* next;
  SpanPoint* coinStart;
  SpanPoint* coinEnd;
  SpanPoint* oppStart;
  SpanPoint* oppEnd;
  bool Flipped() const { return oppStart->t > oppEnd->t; }
};

struct CoincidenceList {
  CoincidentSpanPair* head = nullptr;
  CoincidentSpanPair* top = nullptr;
  OperationContext* context = nullptr;
};

// Registers the list with the context.
void InitCoincidenceList(CoincidenceList* list, OperationContext* context);

void AddCoincidentPair(CoincidenceList* list, SpanPoint* coin_start, SpanPoint* coin_end, SpanPoint* opp_start,
                       SpanPoint* opp_end);
bool ExpandCoincidentPair(CoincidentSpanPair* pair);
bool ExpandCoincidence(CoincidenceList* list);
bool AddEndMovedCoincidence(CoincidenceList* list);
bool AddExpandedCoincidence(CoincidenceList* list);
// `added` (false on entry) is set when a run was added.
bool AddMissingCoincidence(CoincidenceList* list, bool* added);
void CorrectCoincidenceEnds(CoincidenceList* list);
bool MarkCoincidence(CoincidenceList* list);
bool FindCoincidenceOverlaps(CoincidenceList* list, CoincidenceList* result);
bool ApplyCoincidence(CoincidenceList* list);
void ReleaseDeletedCoincidence(CoincidenceList* list);
void MarkCollapsedCoincidence(CoincidenceList* list, const SpanPoint* point);

// True when the two segments lie on each other at t of the first.
bool SegmentsCoincideAt(const EdgeSegment* segment, double t, const EdgeSegment* other);
// The t of a point lying on the segment; -1 when it does not.
double SegmentNearT(const EdgeSegment* segment, Point point);
int32_t CountPairs(const CoincidenceList* list);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_COINCIDENCE_LIST_H_
