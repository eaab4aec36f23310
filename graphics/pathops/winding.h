// Winding sums of spans: how a span's sums follow from a neighbour's, their propagation along
// unambiguous chains of spans and around the bearing ring of a junction, the rules that keep an
// edge on the boundary of the result, and the seeding of the first sums by casting a ray from a
// point inside a span.
#ifndef BRONTILE_GRAPHICS_PATHOPS_WINDING_H_
#define BRONTILE_GRAPHICS_PATHOPS_WINDING_H_

#include <cstdint>

#include "graphics/pathops/edge_records.h"
#include "graphics/pathops/span_bearing.h"

namespace graphics::pathops {

// A ring sum that could not be computed.
inline constexpr int32_t kFailedRingSum = static_cast<int32_t>(0x80000000u);
// A sum that is never adjusted.
inline constexpr int32_t kMaxWindSum = 0x7FFFFFFF;
// Continuations a chase may take before it fails.
inline constexpr int32_t kChaseBudget = 100000;
// Ray casts a span may try when it is asked for its wind sum.
inline constexpr int32_t kWindSumTries = 10;

// Bearing-sum modes: below 2 the one-operand rules, 2 and above the two-operand rules.
enum BearingSumMode : int32_t { kWindingSum = 0, kOperationSum = 3 };

enum PathOperation : int32_t {
  kDifference = 0,
  kIntersect = 1,
  kUnion = 2,
  kXor = 3,
  kReverseDifference = 4,
};

// The span that covers the edge between two span ends of one segment (the one with smaller t).
EdgeSpan* Starter(EdgeSpanBase* a, EdgeSpanBase* b);
inline int32_t Step(const EdgeSpanBase* a, const EdgeSpanBase* b) { return a->t() < b->t() ? 1 : -1; }
int32_t SpanSign(EdgeSpanBase* a, EdgeSpanBase* b);
int32_t OppositeSign(EdgeSpanBase* a, EdgeSpanBase* b);
bool PreferInnerWinding(int32_t outer, int32_t inner);

int32_t UpdatedWinding(EdgeSpanBase* a, EdgeSpanBase* b);
int32_t UpdatedOppositeWinding(EdgeSpanBase* a, EdgeSpanBase* b);
int32_t ReverseWindingOfBearing(const SpanBearing* bearing);
int32_t ReverseOppositeWindingOfBearing(const SpanBearing* bearing);
int32_t BearingWindSum(const SpanBearing* bearing);

void SetUpWinding(EdgeSpanBase* start, EdgeSpanBase* end, int32_t* max, int32_t* sum);
void SetUpWindings(const EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, int32_t* sum_one,
                   int32_t* sum_two, int32_t* max, int32_t* sum, int32_t* opp_max, int32_t* opp_sum);

// Whether the result's inside changes across an edge, by the operation's set function.
bool KeepsEdge(PathOperation operation, bool one_from, bool one_to, bool two_from, bool two_to);
bool IsActiveForWinding(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end);
// The same with a caller-held running sum (advanced over the edge).
bool IsActiveForWinding(EdgeSpanBase* start, EdgeSpanBase* end, int32_t* sum);
bool IsActiveForOperation(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, int32_t mask_one,
                          int32_t mask_two, PathOperation operation);
bool IsActiveForOperation(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, int32_t mask_one,
                          int32_t mask_two, PathOperation operation, int32_t* sum_one, int32_t* sum_two);

void SetSpanWindSum(EdgeSpan* span, int32_t value);
void SetSpanOppositeSum(EdgeSpan* span, int32_t value);
bool MarkSpanWinding(EdgeSpan* span, int32_t wind);
bool MarkSpanWinding(EdgeSpan* span, int32_t wind, int32_t opp);

// The unambiguous continuation of the edge from *start (by *step) across its far end: the next
// segment with *start, *step and *min_span moved onto it; null where the edge meets a junction of
// three or more edges or a span of other wind values (then *last is that far end).
EdgeSegment* NextChase(EdgeSpanBase** start, int32_t* step, EdgeSpan** min_span, EdgeSpanBase** last);

bool MarkAndChaseWinding(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, int32_t wind,
                         EdgeSpanBase** last);
// Answers true when it meets a span of the same operand with other sums; it then raises the
// context's winding-failed flag, which the callers below turn into a failure.
bool MarkAndChaseWinding(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, int32_t wind, int32_t opp,
                         EdgeSpanBase** last);
bool MarkBearingWinding(EdgeSegment* segment, int32_t max, int32_t sum, SpanBearing* bearing,
                        EdgeSpanBase** last);
bool MarkBearingWinding(EdgeSegment* segment, int32_t max, int32_t sum, int32_t opp_max, int32_t opp_sum,
                        SpanBearing* bearing, EdgeSpanBase** last);
bool ComputeOneBearingSum(SpanBearing* base, SpanBearing* next, int32_t mode);
int32_t ComputeBearingRingSum(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, int32_t mode);

// The span's wind sum, seeded by ray casting (up to kWindSumTries casts) when unset; unset when
// every cast failed.
int32_t ComputeSpanWindSum(EdgeSpan* span);

// Ray casting. Directions: 0 left, 1 up, 2 right, 3 down.
struct RayHit {
  RayHit* next;
  EdgeSpan* span;
  Point point;
  double t;
  DPoint slope;
  bool valid;
};

// Tries 0 to 9 give 0.5, 0.5, 0.25, 0.25, 0.375, 0.375, 0.625, 0.625, 0.4375, 0.4375; the
// direction offset is the try's low bit.
double SampleT(int32_t try_count, int32_t* direction_offset);
// Parameters in [0, 1] where the segment's coordinate across `axis` (0: y, 1: x) equals `value`.
int32_t SegmentIntercepts(const EdgeSegment* segment, int32_t axis, double value, double t[3]);
DPoint SegmentDerivativeAtT(const EdgeSegment* segment, double t);
void SegmentRayCheck(EdgeSegment* segment, const RayHit& base, int32_t direction, RayHit** hits,
                     OperationArena* arena);
bool RayCastSpanWinding(EdgeSpan* span, EdgeContour* first);
// The first span (contours top to bottom) that has a wind sum or gets one by a ray cast; null when
// ten passes find none.
EdgeSpan* FindSeedSpan(EdgeContour* first);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_WINDING_H_
