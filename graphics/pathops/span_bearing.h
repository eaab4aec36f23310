// The bearing of a segment end where segments meet: the piece of the segment between two spans,
// its tangent at the shared point, the sectors (32 around the circle) it sweeps through and the
// side it bends to. The bearings of one point form a ring.
#ifndef BRONTILE_GRAPHICS_PATHOPS_SPAN_BEARING_H_
#define BRONTILE_GRAPHICS_PATHOPS_SPAN_BEARING_H_

#include <cstdint>

#include "graphics/pathops/curve_primitives.h"
#include "graphics/pathops/edge_records.h"

namespace graphics::pathops {

// Bit 0x40 of a direction class: the signs name no direction.
inline constexpr int32_t kNoDirection = 0x40;

struct SpanBearing {
  DPoint originalCurve[4];
  CurveHullSweep part;
  double side;
  double tangentLine[3];  // a x + b y + c = 0
  SpanBearing* next;
  EdgeSpanBase* lastMarked;
  EdgeSpanBase* start;
  EdgeSpanBase* end;
  EdgeSpanBase* computedEnd;
  uint32_t sectorMask;
  int8_t sectorStart;
  int8_t sectorEnd;
  bool unorderable;
  bool computeSector;
  bool checkedTangents;
  bool tangentsAmbiguous;
  bool secondPassInverted;
};

// The direction class (0 to 15, odd for the axis and diagonal directions) of the signs of
// d = |dx| - |dy|, dy and dx; kNoDirection set when there is none.
int32_t DirectionClass(double d, double dy, double dx);

void SetBearingSpans(SpanBearing* bearing, EdgeSpanBase* start, EdgeSpanBase* end);
void SetBearingCurve(SpanBearing* bearing);
void SetBearingSector(SpanBearing* bearing);

EdgeSegment* BearingSegment(const SpanBearing* bearing);
// Members of the bearing's ring (1 when alone); 0 when the walk runs out of steps.
int32_t BearingRingCount(const SpanBearing* bearing);
// The ring member whose next is this one; null when alone or when the walk runs out.
SpanBearing* BearingPrevious(const SpanBearing* bearing);
EdgeSpanBase* BearingMinTSpan(const SpanBearing* bearing);
bool RingHasReverseBearing(const SpanBearing* ring, const SpanBearing* other);
EdgeSpanBase* TakeLastMarked(SpanBearing* bearing);
// Whether `member` is in the ring of `ring`.
bool BearingRingContains(const SpanBearing* ring, const SpanBearing* member);

// The order of two bearings leaving one point: 1 when `right` follows `left` turning clockwise in
// the mathematical sense (counter-clockwise on a y-down screen) by less than half a turn, 0 when
// it lies the other way, -1 undecided.
int32_t BearingOrder(const SpanBearing* left, const SpanBearing* right);
// Whether `bearing` lies after `lh` and before lh's next going around the point (also true when
// that cannot be told).
bool BearingIsAfter(SpanBearing* bearing, SpanBearing* lh);
// Places `bearing` (alone or with its ring) into member's ring; false when no place was found.
bool InsertBearing(SpanBearing* member, SpanBearing* bearing);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_SPAN_BEARING_H_
