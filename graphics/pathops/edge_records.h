// The records that hold the edges of one path operation: contours of segments (one line,
// quadratic, conic or cubic each), segments cut into spans at every intersection, and the
// parameter points of span ends, linked into rings of equal points. All come from the
// operation's arena.
#ifndef BRONTILE_GRAPHICS_PATHOPS_EDGE_RECORDS_H_
#define BRONTILE_GRAPHICS_PATHOPS_EDGE_RECORDS_H_

#include <cstdint>

#include "graphics/core/geometry.h"
#include "graphics/pathops/curve_primitives.h"
#include "graphics/pathops/operation_arena.h"

namespace graphics::pathops {

struct CoincidenceList;
struct EdgeContour;
struct EdgeSegment;
struct EdgeSpan;
struct EdgeSpanBase;
struct SpanBearing;

// Steps any walk of a ring or of a segment's spans may take; a walk that runs out fails.
inline constexpr int32_t kRingStepBudget = 1 << 20;

// An unset wind or opposite sum.
inline constexpr int32_t kUnsetWindSum = static_cast<int32_t>(0x80000001u);

enum OperationPhase : uint8_t { kPhaseIntersecting = 1, kPhaseWalking = 2, kPhaseFixWinding = 3 };

struct OperationContext {
  OperationArena* arena = nullptr;
  CoincidenceList* coincidence = nullptr;
  EdgeContour* firstContour = nullptr;
  int32_t nested = 0;
  bool allocatedOppositeSpan = false;
  bool windingFailed = false;
  uint8_t phase = kPhaseIntersecting;
  // A walk or a search ran out of its step budget: the operation fails.
  bool budgetExhausted = false;
};
void InitOperationContext(OperationContext* context, OperationArena* arena, EdgeContour* first);

struct SpanPoint {
  double t;
  Point point;
  EdgeSpanBase* span;
  SpanPoint* next;
  bool deleted;
  bool duplicate;
  bool coincident;
};

struct EdgeSpanBase {
  SpanPoint ptT;  // first: a span end and its point share one address
  EdgeSegment* segment;
  EdgeSpanBase* coinEnd;
  SpanBearing* fromBearing;
  EdgeSpan* prev;
  int32_t spanAdds;
  bool aligned;
  bool chased;
  bool deleted() const { return ptT.deleted; }
  double t() const { return ptT.t; }
  inline bool IsTail() const;
  inline EdgeSpan* AsSpan();  // null for a segment's tail
  inline const EdgeSpan* AsSpan() const;
};

struct EdgeSpan : EdgeSpanBase {
  EdgeSpan* coincident;
  SpanBearing* toBearing;
  EdgeSpanBase* next;
  int32_t windSum;
  int32_t oppSum;
  int32_t windValue;
  int32_t oppValue;
  int32_t topTTry;
  bool done;
  bool alreadyAdded;
};

struct EdgeSegment {
  EdgeSpan head;
  EdgeSpanBase tail;
  EdgeContour* contour;
  EdgeSegment* next;
  EdgeSegment* prev;
  const Point* pts;
  Rect bounds;
  float weight;
  int32_t count;
  int32_t doneCount;
  int32_t verb;
  bool visited;
  bool done() const { return doneCount == count; }
  Point LastPoint() const { return pts[LastPointOfVerb(verb)]; }
  DCurve Curve() const { return DCurve::FromFloat(pts, weight, verb); }
  bool operand() const;
  bool evenOdd() const;
  bool oppEvenOdd() const;
};

struct EdgeContour {
  OperationContext* context;
  EdgeSegment head;
  EdgeSegment* tail;
  EdgeContour* next;
  Rect bounds;
  int32_t ccw;
  int32_t count;
  bool done;
  bool operand;
  bool reverse;
  bool evenOdd;
  bool oppEvenOdd;
};

inline bool EdgeSpanBase::IsTail() const { return this == &segment->tail; }
inline EdgeSpan* EdgeSpanBase::AsSpan() { return IsTail() ? nullptr : static_cast<EdgeSpan*>(this); }
inline const EdgeSpan* EdgeSpanBase::AsSpan() const { return IsTail() ? nullptr : static_cast<const EdgeSpan*>(this); }

// The context of a span end, through its segment and contour.
OperationContext* ContextOf(const EdgeSpanBase* span);

void InitSpanBase(EdgeSpanBase* span, EdgeSegment* segment, EdgeSpan* prev, double t, Point point);
void InitSpan(EdgeSpan* span, EdgeSegment* segment, EdgeSpan* prev, double t, Point point);
void InitSegment(EdgeSegment* segment, const Point* pts, float weight, EdgeContour* contour, int32_t verb);

Point SegmentPointAtT(const EdgeSegment* segment, double t);
// The span end for t (an existing one when t or its point matches); null when t lies outside.
SpanPoint* AddSpanAtT(EdgeSegment* segment, double t, Point point);
SpanPoint* AddSpanAtT(EdgeSegment* segment, double t);
bool PointsDisjoint(const EdgeSegment* segment, double t1, Point p1, double t2, Point p2);
// The piece between two span ends, as a curve; true when control points were computed.
bool SubdivideEdge(const EdgeSegment* segment, const EdgeSpanBase* start, const EdgeSpanBase* end, DCurve* part);

// b is in a's ring (a itself excluded).
bool PointRingContains(const SpanPoint* a, const SpanPoint* b);
SpanPoint* PointRingPrevious(const SpanPoint* p);
bool PointAlreadySeen(const SpanPoint* p, const SpanPoint* from);
inline EdgeSegment* SegmentOfPoint(const SpanPoint* p) { return p->span->segment; }
SpanPoint* FindSpanPointOnSegment(const SpanPoint* p, const EdgeSegment* segment);
bool CoinEndRingContains(const EdgeSpanBase* span, const EdgeSegment* segment);
bool CoincidentRingContains(const EdgeSpan* span, const EdgeSegment* segment);
void InsertCoincidentSpan(EdgeSpan* span, EdgeSpan* other);
void InsertCoinEndSpan(EdgeSpanBase* span, EdgeSpanBase* other);
// Joins the point rings of two span ends (at the same place).
void AddOppositeSpan(EdgeSpanBase* span, EdgeSpanBase* other);
// Retires `span` in favour of the span end owning `keep` (same place, same segment).
void ReleaseSpan(EdgeSpanBase* span, SpanPoint* keep);
void MarkSpanDone(EdgeSpan* span);
void MarkSegmentDone(EdgeSegment* segment);

}  // namespace graphics::pathops

#endif  // BRONTILE_GRAPHICS_PATHOPS_EDGE_RECORDS_H_
