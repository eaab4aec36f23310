/*
 * Creates and edits the spans that divide a segment. Each segment keeps its spans in rising t
 * between an embedded head and tail, and InitSegment must set these up before AddSpanAtT can
 * insert between them or ReleaseSpan can unlink one. Spans of different segments are tied together
 * by circular lists through ptT, coincident and coinEnd, which start with one member and are
 * joined by swapping links. The segment's count and doneCount follow every insertion, release and
 * completion.
 */
#include "graphics/pathops/edge_records.h"

#include <algorithm>
#include <cmath>

#include "graphics/pathops/intersection_set.h"
#include "graphics/pathops/tolerances.h"

namespace graphics::pathops {

void InitOperationContext(OperationContext* context, OperationArena* arena, EdgeContour* first) {
  *context = OperationContext();
  context->arena = arena;
  context->firstContour = first;
}


bool EdgeSegment::operand() const { return contour->operand; }
bool EdgeSegment::evenOdd() const { return contour->evenOdd; }
bool EdgeSegment::oppEvenOdd() const { return contour->oppEvenOdd; }

OperationContext* ContextOf(const EdgeSpanBase* span) { return span->segment->contour->context; }

// Each ring starts as the span alone, pointing to itself, so ring walks need no null test.
void InitSpanBase(EdgeSpanBase* span, EdgeSegment* segment, EdgeSpan* prev, double t, Point point) {
  span->ptT = {t, point, span, &span->ptT, false, false, false};
  span->segment = segment;
  span->coinEnd = span;
  span->fromBearing = nullptr;
  span->prev = prev;
  span->spanAdds = 0;
  span->aligned = true;
  span->chased = false;
}

// Leaves span->next for the caller to set. The tail is set up through InitSpanBase alone, so count
// covers every span but the tail.
void InitSpan(EdgeSpan* span, EdgeSegment* segment, EdgeSpan* prev, double t, Point point) {
  InitSpanBase(span, segment, prev, t, point);
  span->coincident = span;
  span->toBearing = nullptr;
  span->windSum = span->oppSum = kUnsetWindSum;
  span->windValue = 1;
  span->oppValue = 0;
  span->topTTry = 0;
  span->done = span->alreadyAdded = false;
  ++segment->count;
}

// Keeps pts without copying it and does not touch segment->prev. The counters are cleared before
// the head is set up because InitSpan raises count, which is 1 for a fresh segment.
void InitSegment(EdgeSegment* segment, const Point* pts, float weight, EdgeContour* contour, int32_t verb) {
  segment->contour = contour;
  segment->pts = pts;
  segment->weight = weight;
  segment->verb = verb;
  segment->next = nullptr;
  segment->count = segment->doneCount = 0;
  segment->visited = false;
  InitSpan(&segment->head, segment, nullptr, 0, pts[0]);
  segment->head.next = &segment->tail;
  InitSpanBase(&segment->tail, segment, &segment->head, 1, pts[LastPointOfVerb(verb)]);
}

Point SegmentPointAtT(const EdgeSegment* segment, double t) { return segment->Curve().PointAtT(t).ToFloat(); }

// Tells whether the curve strays between two parameters whose points may coincide, as at a loop's
// crossing. With equal points and a middle point 5 units away, 25 is compared with kUlpMargin2.
// Distances are squared, so the factor 2 allows about 1.41 times the gap.
bool PointsDisjoint(const EdgeSegment* segment, double t1, Point p1, double t2, Point p2) {
  if (segment->verb == 1) return false;
  const Point m = SegmentPointAtT(segment, (t1 + t2) * 0.5);
  const auto d2 = [](Point a, Point b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
  };
  const float limit = std::max(2 * d2(p1, p2), kUlpMargin2);
  return d2(m, p1) > limit || d2(m, p2) > limit;
}

// Returns the span point at t, reusing a matching span or inserting a new one. Null means that t
// lies outside the segment or that the step budget ran out; only the latter sets budgetExhausted.
SpanPoint* AddSpanAtT(EdgeSegment* segment, double t, Point point) {
  EdgeSpanBase* s = &segment->head;
  for (int32_t budget = kRingStepBudget; budget > 0; --budget) {
    // The ends 0 and 1 match only by exact t, so a request for an end cannot settle on a span
    // close to it.
    const bool interior = t != 0 && t != 1;
    if (t == s->ptT.t ||
        (interior && (std::fabs(s->ptT.t - t) < kSnapZeroBelow ||
                      (ApproximatelyEqualFloatPoints(point, s->ptT.point) &&
                       !PointsDisjoint(segment, s->ptT.t, s->ptT.point, t, point))))) {
      ++s->spanAdds;
      return &s->ptT;
    }
    // Since the match is tested first, a t just below a span joins it instead of making a near
    // duplicate. With spans at 0, 0.5 and 1, t = 0.3 passes the head and is inserted before 0.5.
    if (t < s->ptT.t) {
      EdgeSpan* prev = s->prev;
      if (!prev) return nullptr;
      OperationContext* context = segment->contour->context;
      context->allocatedOppositeSpan = true;
      auto* span = context->arena->Make<EdgeSpan>();
      EdgeSpanBase* old_next = prev->next;
      prev->next = span;
      InitSpan(span, segment, prev, t, point);
      span->next = old_next;
      old_next->prev = span;
      ++span->spanAdds;
      return &span->ptT;
    }
    if (s->IsTail()) return nullptr;
    s = s->AsSpan()->next;
  }
  segment->contour->context->budgetExhausted = true;
  return nullptr;
}

SpanPoint* AddSpanAtT(EdgeSegment* segment, double t) { return AddSpanAtT(segment, t, SegmentPointAtT(segment, t)); }

// Writes the part from start to end, which may run backwards. True means that the inner control
// points were newly computed; false means a line or the whole curve.
bool SubdivideEdge(const EdgeSegment* segment, const EdgeSpanBase* start, const EdgeSpanBase* end, DCurve* part) {
  const int last = LastPointOfVerb(segment->verb);
  part->verb = segment->verb;
  part->weight = 1;
  // The ends are the points stored in the spans, not evaluated ones, so neighbouring parts meet
  // exactly.
  part->p[0] = DPoint::From(start->ptT.point);
  part->p[last] = DPoint::From(end->ptT.point);
  if (segment->verb == 1) return false;
  const double t1 = start->ptT.t, t2 = end->ptT.t;
  if ((t1 == 0 && t2 == 1) || (t1 == 1 && t2 == 0)) {
    if (segment->verb == 4) {
      // Run backwards, a whole cubic swaps its two control points; a quad or conic has just one
      // and needs no swap.
      part->p[1] = DPoint::From(segment->pts[t1 == 0 ? 1 : 2]);
      part->p[2] = DPoint::From(segment->pts[t1 == 0 ? 2 : 1]);
    } else {
      part->p[1] = DPoint::From(segment->pts[1]);
      part->weight = segment->verb == 3 ? segment->weight : 1;
    }
    return false;
  }
  const DCurve piece = segment->Curve().Subdivide(t1, t2);
  for (int i = 1; i < last; ++i) part->p[i] = piece.p[i];
  part->weight = piece.weight;
  return true;
}

// Each ring walk gives up (as if it found nothing) after kRingStepBudget steps.
bool PointRingContains(const SpanPoint* a, const SpanPoint* b) {
  int32_t budget = kRingStepBudget;
  for (const SpanPoint* p = a->next; p != a && --budget > 0; p = p->next)
    if (p == b) return true;
  return false;
}

// A ring of one returns p itself; null means that the budget ran out.
SpanPoint* PointRingPrevious(const SpanPoint* p) {
  SpanPoint* walk = p->next;
  for (int32_t budget = kRingStepBudget; walk->next != p; walk = walk->next)
    if (--budget < 0) return nullptr;
  return walk;
}

// Compares exact coordinates from `from` up to, but not including, p.
bool PointAlreadySeen(const SpanPoint* p, const SpanPoint* from) {
  int32_t budget = kRingStepBudget;
  for (const SpanPoint* walk = from; walk != p && --budget > 0; walk = walk->next)
    if (walk->point == p->point) return true;
  return false;
}

SpanPoint* FindSpanPointOnSegment(const SpanPoint* p, const EdgeSegment* segment) {
  int32_t budget = kRingStepBudget;
  // Starts after p, so p is never its own answer, and accepts only a live point that is its span's
  // own ptT.
  for (SpanPoint* walk = p->next; walk != p && --budget > 0; walk = walk->next)
    if (!walk->deleted && walk->span->segment == segment && &walk->span->ptT == walk) return walk;
  return nullptr;
}

bool CoinEndRingContains(const EdgeSpanBase* span, const EdgeSegment* segment) {
  int32_t budget = kRingStepBudget;
  for (const EdgeSpanBase* walk = span->coinEnd; walk != span && --budget > 0; walk = walk->coinEnd)
    if (walk->segment == segment) return true;
  return false;
}

bool CoincidentRingContains(const EdgeSpan* span, const EdgeSegment* segment) {
  int32_t budget = kRingStepBudget;
  for (const EdgeSpan* walk = span->coincident; walk != span && --budget > 0; walk = walk->coincident)
    if (walk->segment == segment) return true;
  return false;
}

void InsertCoincidentSpan(EdgeSpan* span, EdgeSpan* other) {
  if (span == other) return;
  int32_t budget = kRingStepBudget;
  for (EdgeSpan* walk = span->coincident; walk != span; walk = walk->coincident)
    if (walk == other || --budget < 0) return;
  // Swapping the links of two separate rings joins them: a-b and c-d become a-d-c-b. Within one
  // ring the same swap would split it, hence the search above.
  std::swap(span->coincident, other->coincident);
}

void InsertCoinEndSpan(EdgeSpanBase* span, EdgeSpanBase* other) {
  if (span == other) return;
  int32_t budget = kRingStepBudget;
  for (EdgeSpanBase* walk = span->coinEnd; walk != span; walk = walk->coinEnd)
    if (walk == other || --budget < 0) return;
  std::swap(span->coinEnd, other->coinEnd);
}

void AddOppositeSpan(EdgeSpanBase* span, EdgeSpanBase* other) {
  SpanPoint* a = &span->ptT;
  SpanPoint* b = &other->ptT;
  if (a == b || PointRingContains(a, b)) return;
  std::swap(a->next, b->next);
}

// The span's point ring is joined to that of `keep` before unlinking, so points tied to this span
// stay reachable. The record remains in the ring, marked deleted for walkers to skip.
void ReleaseSpan(EdgeSpanBase* span, SpanPoint* keep) {
  EdgeSpan* s = span->AsSpan();
  if (!s || !s->prev) return;  // the head and the tail stay
  AddOppositeSpan(keep->span, span);
  s->prev->next = s->next;
  s->next->prev = s->prev;
  s->ptT.deleted = true;
  EdgeSegment* segment = span->segment;
  // A finished span was counted twice, so both counters drop; otherwise doneCount could no longer
  // match count.
  if (s->done) --segment->doneCount;
  --segment->count;
}

// The early return lets callers repeat the call without counting a span twice.
void MarkSpanDone(EdgeSpan* span) {
  if (span->done) return;
  span->done = true;
  ++span->segment->doneCount;
}

void MarkSegmentDone(EdgeSegment* segment) {
  // AsSpan gives null for the tail, which ends the loop. Winding values are cleared even on spans
  // already done.
  for (EdgeSpan* s = &segment->head; s; s = s->next->AsSpan()) {
    s->windValue = s->oppValue = 0;
    MarkSpanDone(s);
  }
}

}  // namespace graphics::pathops
