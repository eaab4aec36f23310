/*
 * Collects runs where two segments lie on each other, grows and completes them, and at the end
 * folds the winding of both sides into one. A run is four span points, and the two sides
 * correspond start to start and end to end, so the opposite side may run down in t. Passes that
 * add spans come before MarkCoincidence and ApplyCoincidence, which walk the spans of a run side
 * by side and fail where the sides do not match up. Pairs come from the context's arena, so
 * dropping one only unlinks it. Two passes hold the old pairs in top while they work, which leaves
 * head for what they add.
 */
#include "graphics/pathops/coincidence_list.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "graphics/pathops/intersection_set.h"
#include "graphics/pathops/tolerances.h"

namespace graphics::pathops {

namespace {

// -1, 0 or 1: the side order of two segments (verb first, then their f32 coordinates).
int CompareSegments(const EdgeSegment* a, const EdgeSegment* b) {
  // Coordinates are compared exactly, so 0 means the same verb and identical points in the same
  // order. A segment and its reversal do not compare equal unless their points read the same both
  // ways.
  if (a->verb != b->verb) return a->verb < b->verb ? -1 : 1;
  const int n = LastPointOfVerb(a->verb) + 1;
  for (int i = 0; i < n; ++i) {
    if (a->pts[i].x != b->pts[i].x) return a->pts[i].x < b->pts[i].x ? -1 : 1;
    if (a->pts[i].y != b->pts[i].y) return a->pts[i].y < b->pts[i].y ? -1 : 1;
  }
  return 0;
}

// Walking the links rather than the nodes lets the head be removed like any other pair. The
// removed pair keeps its own next, and a pair not in the list changes nothing.
void Unlink(CoincidentSpanPair** list, CoincidentSpanPair* pair) {
  for (CoincidentSpanPair** at = list; *at; at = &(*at)->next)
    if (*at == pair) {
      *at = pair->next;
      return;
    }
}

}  // namespace

void InitCoincidenceList(CoincidenceList* list, OperationContext* context) {
  *list = CoincidenceList();
  // The list and the context point at each other. AddCoincidentPair reaches the arena through this
  // field, so a list needs its context before the first pair is added.
  list->context = context;
  context->coincidence = list;
}

// Counts head only; pairs set aside in top are not included.
int32_t CountPairs(const CoincidenceList* list) {
  int32_t n = 0;
  for (const CoincidentSpanPair* p = list->head; p; p = p->next) ++n;
  return n;
}

// Puts the sides in a fixed order before storing, so a run found from either segment is stored the
// same way round. The new pair goes in front of head, where a walk already past the head does not
// meet it.
void AddCoincidentPair(CoincidenceList* list, SpanPoint* coin_start, SpanPoint* coin_end, SpanPoint* opp_start,
                       SpanPoint* opp_end) {
  // The side with the smaller verb (then the smaller points) is the coincident side.
  for (int round = 0; round < 2; ++round) {
    // After one exchange the comparison can no longer be positive, so the second round just leaves
    // the loop.
    if (CompareSegments(SegmentOfPoint(coin_start), SegmentOfPoint(opp_start)) <= 0) break;
    // With both sides running the same way, the sides simply trade places. Otherwise the ends
    // trade too, which keeps the coincident side rising in t: coin 0.2 to 0.8 with opp 0.9 to 0.1
    // becomes coin 0.1 to 0.9 with opp 0.8 to 0.2.
    if (opp_end->t > opp_start->t) {
      std::swap(coin_start, opp_start);
      std::swap(coin_end, opp_end);
    } else {
      SpanPoint* cs = opp_end;
      SpanPoint* ce = opp_start;
      SpanPoint* os = coin_end;
      SpanPoint* oe = coin_start;
      coin_start = cs, coin_end = ce, opp_start = os, opp_end = oe;
    }
  }
  auto* pair = list->context->arena->Make<CoincidentSpanPair>();
  pair->next = list->head;
  // The span's own ptT is stored, not the point passed in, so later passes can compare ends by
  // pointer and reach the spans directly.
  pair->coinStart = &coin_start->span->ptT;
  pair->coinEnd = &coin_end->span->ptT;
  pair->oppStart = &opp_start->span->ptT;
  pair->oppEnd = &opp_end->span->ptT;
  for (SpanPoint* p : {pair->coinStart, pair->coinEnd, pair->oppStart, pair->oppEnd}) p->coincident = true;
  list->head = pair;
}

// Casts a ray from the point at t at right angles to the tangent and asks whether it meets the
// other curve at that same point. A tangent of (3, 4) gives the ray direction (4, -3).
bool SegmentsCoincideAt(const EdgeSegment* segment, double t, const EdgeSegment* other) {
  const DCurve c = segment->Curve(), o = other->Curve();
  const DPoint pt = c.PointAtT(t);
  const DPoint d = c.DerivativeAtT(t);
  // Without a tangent there is no perpendicular to cast, so the answer is no.
  if (d.x == 0 && d.y == 0) return false;
  IntersectionSet set;
  IntersectCurveRay(&set, o, {pt, {pt.x + d.y, pt.y - d.x}});
  for (int i = 0; i < set.used; ++i)
    if (ApproximatelyEqualPoints(set.points[i], pt)) return true;
  return false;
}

// Finds a candidate t and, for curves, accepts it only if the curve really passes through the
// point there. Callers treat any negative result as a miss.
double SegmentNearT(const EdgeSegment* segment, Point point) {
  const DPoint xy = DPoint::From(point);
  if (segment->verb == 1) return DLine{DPoint::From(segment->pts[0]), DPoint::From(segment->pts[1])}.NearPointT(xy);
  const DCurve curve = segment->Curve();
  // The perpendicular to the chord through the point finds the curve where it is nearly straight.
  const DPoint chord = curve.p[curve.Last()] - curve.p[0];
  const double t = CurveNearT(curve, xy, xy + chord);
  // The perpendicular may cross the curve away from the point, so the crossing is evaluated and
  // compared before its t is trusted.
  if (t < 0 || !ApproximatelyEqualPoints(curve.PointAtT(t), xy)) return -1;
  return t;
}

// Moves the start back and the end forward one span at a time, moving the opposite ends with them.
// The result tells whether either end moved.
bool ExpandCoincidentPair(CoincidentSpanPair* pair) {
  EdgeSegment* c = SegmentOfPoint(pair->coinStart);
  EdgeSegment* o = SegmentOfPoint(pair->oppStart);
  bool moved = false;
  for (int budget = 0; budget < 1 << 16; ++budget) {
    // The first span of a segment has no prev, so growth stops there.
    EdgeSpan* prev = pair->coinStart->span->prev;
    if (!prev) break;
    SpanPoint* on_o = FindSpanPointOnSegment(&prev->ptT, o);
    // Sharing both end points is not enough, since two curves can meet twice and bulge apart
    // between. The midpoint decides: from 0.5 back to 0.25 the test is made at 0.375.
    if (!on_o || !SegmentsCoincideAt(c, (prev->ptT.t + pair->coinStart->t) * 0.5, o)) break;
    pair->coinStart = &prev->ptT;
    pair->oppStart = on_o;
    pair->coinStart->coincident = pair->oppStart->coincident = true;
    moved = true;
  }
  for (int budget = 0; budget < 1 << 16; ++budget) {
    EdgeSpanBase* end = pair->coinEnd->span;
    // The end of the segment has no following span to grow into.
    if (end->ptT.t == 1) break;
    EdgeSpan* span = end->AsSpan();
    if (!span) break;
    EdgeSpanBase* next = span->next;
    if (!next || next->deleted()) break;
    SpanPoint* on_o = FindSpanPointOnSegment(&next->ptT, o);
    if (!on_o || !SegmentsCoincideAt(c, (end->ptT.t + next->ptT.t) * 0.5, o)) break;
    pair->coinEnd = &next->ptT;
    pair->oppEnd = on_o;
    pair->coinEnd->coincident = pair->oppEnd->coincident = true;
    moved = true;
  }
  return moved;
}

// Grows each pair in place. Two runs can grow to the same pair of start points, and then the other
// one is unlinked so that the run is not held twice.
bool ExpandCoincidence(CoincidenceList* list) {
  bool any = false;
  for (CoincidentSpanPair* pair = list->head; pair; pair = pair->next) {
    if (!ExpandCoincidentPair(pair)) continue;
    any = true;
    for (CoincidentSpanPair* other = list->head; other; other = other->next)
      if (other != pair && other->coinStart == pair->coinStart && other->oppStart == pair->oppStart) {
        Unlink(&list->head, other);
        break;
      }
  }
  return any;
}

namespace {

// Exact comparison: 0.9999999 counts as inside the segment, not as its end.
bool IsEnd(double t) { return t == 0 || t == 1; }
bool PointsDiffer(const SpanPoint* a, const SpanPoint* b) {
  return a->point.x != b->point.x || a->point.y != b->point.y;
}

// Sets head aside into top: the walk reads top while new pairs go to head.
void SetAside(CoincidenceList* list) {
  // Overwrites top, so top must be empty or its pairs are lost. Each caller has to reach
  // RestoreAside on every way out, which is why they leave their loops with a flag or break and do
  // not return early.
  list->top = list->head;
  list->head = nullptr;
}

// Appends top behind head and drops pairs whose either segment is wholly done.
void RestoreAside(CoincidenceList* list) {
  // New pairs in head stay in front and the old ones follow in their former order.
  CoincidentSpanPair** tail = &list->head;
  while (*tail) tail = &(*tail)->next;
  *tail = list->top;
  list->top = nullptr;
  // A done segment has no winding left to settle, so its runs are of no more use.
  for (CoincidentSpanPair** at = &list->head; *at;) {
    if (SegmentOfPoint((*at)->coinStart)->done() || SegmentOfPoint((*at)->oppStart)->done()) *at = (*at)->next;
    else at = &(*at)->next;
  }
}

// The partner of a moved end gets a span point on the moved end's segment, joined into its ring.
bool AddMovedEnd(SpanPoint* moved, SpanPoint* partner) {
  EdgeSegment* segment = SegmentOfPoint(moved);
  const double t = SegmentNearT(segment, partner->point);
  if (t < 0) return true;  // the partner is not on this segment: nothing to add
  SpanPoint* added = AddSpanAtT(segment, t, partner->point);
  if (!added) return false;
  AddOppositeSpan(added->span, partner->span);
  return true;
}

}  // namespace

// Repairs runs whose matching ends have different points. If one end lies at a segment's end and
// the other inside its segment, the inner side gets a span at the partner's point: with coinStart
// at t 0 and oppStart at t 0.3, the start point is located on the opposite segment and a span
// added there.
bool AddEndMovedCoincidence(CoincidenceList* list) {
  SetAside(list);
  bool ok = true;
  for (CoincidentSpanPair* pair = list->top; pair && ok; pair = pair->next) {
    if (PointsDiffer(pair->coinStart, pair->oppStart)) {
      // A run cannot start at the last point of its segment. The loop is left by break so that the
      // pairs in top are still put back.
      if (pair->coinStart->t == 1) {
        ok = false;
        break;
      }
      if (pair->coinStart->t == 0 && !IsEnd(pair->oppStart->t)) ok = AddMovedEnd(pair->oppStart, pair->coinStart);
      else if (pair->coinStart->t != 0 && IsEnd(pair->oppStart->t)) ok = AddMovedEnd(pair->coinStart, pair->oppStart);
    }
    if (ok && PointsDiffer(pair->coinEnd, pair->oppEnd)) {
      if (pair->coinEnd->t == 1 && !IsEnd(pair->oppEnd->t)) ok = AddMovedEnd(pair->oppEnd, pair->coinEnd);
      else if (pair->coinEnd->t != 1 && IsEnd(pair->oppEnd->t)) ok = AddMovedEnd(pair->coinEnd, pair->oppEnd);
    }
  }
  RestoreAside(list);
  return ok;
}

namespace {

bool SameRing(SpanPoint* a, SpanPoint* b) { return a == b || PointRingContains(a, b); }

// Gives null past either end of the segment, and the callers check for it.
EdgeSpanBase* Step(EdgeSpanBase* s, bool backwards) {
  if (backwards) return s->prev;
  EdgeSpan* span = s->AsSpan();
  return span ? span->next : nullptr;
}

}  // namespace

// Walks both sides of each run with two cursors and adds a span wherever one side has a span the
// other lacks. On success the inner spans can be paired by MarkCoincidence.
bool AddExpandedCoincidence(CoincidenceList* list) {
  for (CoincidentSpanPair* pair = list->head; pair; pair = pair->next) {
    if (!SameRing(pair->coinStart, pair->oppStart)) return false;
    if (pair->oppEnd->span->deleted() || pair->coinStart->t == 1) return false;
    EdgeSegment* coin_segment = SegmentOfPoint(pair->coinStart);
    EdgeSegment* opp_segment = SegmentOfPoint(pair->oppStart);
    // On a flipped run the opposite cursor moves down in t while the coincident one moves up.
    const bool flipped = pair->Flipped();
    EdgeSpanBase* const coin_end = pair->coinEnd->span;
    EdgeSpanBase* const opp_end = pair->oppEnd->span;
    // Set before the restart label, so restarts share one budget and cannot loop forever.
    int32_t budget = kRingStepBudget;
  restart:
    EdgeSpanBase* test = Step(pair->coinStart->span, false);
    EdgeSpanBase* o_test = Step(pair->oppStart->span, flipped);
    if (!test || !o_test) return false;
    while (test != coin_end || o_test != opp_end) {
      if (--budget < 0) return false;
      SpanPoint* test_on_opp = FindSpanPointOnSegment(&test->ptT, opp_segment);
      SpanPoint* o_test_on_coin = FindSpanPointOnSegment(&o_test->ptT, coin_segment);
      // Both spans have a counterpart, so both cursors advance. One that has reached its end waits
      // there for the other.
      if (test_on_opp && o_test_on_coin) {
        if (test != coin_end) test = Step(test, false);
        if (o_test != opp_end) o_test = Step(o_test, flipped);
        if (!test || !o_test || (test != coin_end && test->t() == 1)) return false;
        continue;
      }
      // A reference pair of corresponding points gives the proportion along the run.
      double ref_coin, ref_opp;
      // Any point known on both segments serves as reference. If neither cursor has one, the walk
      // goes on along the coincident side until it finds one or passes the end of the run.
      if (o_test_on_coin) {
        ref_coin = o_test_on_coin->t, ref_opp = o_test->t();
      } else if (test_on_opp) {
        ref_coin = test->t(), ref_opp = test_on_opp->t;
      } else {
        EdgeSpanBase* walk = test;
        SpanPoint* found = nullptr;
        while (!(found = FindSpanPointOnSegment(&walk->ptT, opp_segment))) {
          if (walk == coin_end || --budget < 0) return false;
          walk = Step(walk, false);
          if (!walk) return false;
        }
        ref_coin = walk->t(), ref_opp = found->t;
      }
      // Both differences carry a sign, so a flipped run needs no special case. With starts 0.2 and
      // 0.9 and a reference at 0.6 and 0.5, ct is 0.4 and ot is -0.4; a span at 0.3 has pc 0.25
      // and lands on the opposite side at 0.9 - 0.4 * 0.25 = 0.8.
      const double ct = ref_coin - pair->coinStart->t, ot = ref_opp - pair->oppStart->t;
      // A reference at the very start gives no length to measure by and would divide by zero.
      if (ct == 0 || ot == 0) return false;
      const double pc = (test->t() - pair->coinStart->t) / ct, po = (o_test->t() - pair->oppStart->t) / ot;
      if (pc == po) return false;
      // The span goes to the side that lacks it. When both lack one, the cursor nearer the start
      // is served first, so points are added in the order of the run.
      const bool on_opp = o_test_on_coin || (!test_on_opp && po > pc);
      EdgeSegment* target = on_opp ? opp_segment : coin_segment;
      EdgeSpanBase* source = on_opp ? test : o_test;
      const double t = on_opp ? pair->oppStart->t + ot * pc : pair->coinStart->t + ct * po;
      // The span count is taken before the insertion, because an unchanged count is how a merge
      // with an existing point is noticed.
      const int32_t spans = target->count;
      SpanPoint* added = AddSpanAtT(target, std::clamp(t, 0.0, 1.0));
      if (!added) return false;
      AddOppositeSpan(added->span, source);
      // Merged with an existing point: the run's cursors start over.
      if (target->count == spans) goto restart;
    }
  }
  return true;
}

// If A lies on B and B lies on C, then A lies on C where the two ranges on B overlap; this adds
// that third run. It returns true throughout and reports additions through added.
bool AddMissingCoincidence(CoincidenceList* list, bool* added) {
  SetAside(list);
  const auto deleted = [](const CoincidentSpanPair* p) {
    return p->coinStart->deleted || p->coinEnd->deleted || p->oppStart->deleted || p->oppEnd->deleted;
  };
  for (CoincidentSpanPair* outer = list->top; outer; outer = outer->next) {
    if (deleted(outer)) continue;
    for (CoincidentSpanPair* inner = outer->next; inner; inner = inner->next) {
      if (deleted(inner)) continue;
      // The ranges of the shared segment and the two other segments.
      SpanPoint* os[2] = {outer->coinStart, outer->oppStart};
      SpanPoint* oe[2] = {outer->coinEnd, outer->oppEnd};
      SpanPoint* is[2] = {inner->coinStart, inner->oppStart};
      SpanPoint* ie[2] = {inner->coinEnd, inner->oppEnd};
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b) {
          EdgeSegment* shared = SegmentOfPoint(os[a]);
          if (shared != SegmentOfPoint(is[b])) continue;
          EdgeSegment* first = SegmentOfPoint(os[1 - a]);
          EdgeSegment* second = SegmentOfPoint(is[1 - b]);
          // Two runs between the same two segments imply nothing new, and RestoreAside would drop
          // a run with a done segment.
          if (first == second || first->done() || second->done()) continue;
          // The larger of the two starts and the smaller of the two ends, in the shared segment's t.
          SpanPoint* lo_o = os[a]->t < oe[a]->t ? os[a] : oe[a];
          SpanPoint* hi_o = lo_o == os[a] ? oe[a] : os[a];
          SpanPoint* lo_i = is[b]->t < ie[b]->t ? is[b] : ie[b];
          SpanPoint* hi_i = lo_i == is[b] ? ie[b] : is[b];
          // Ranges 0.2 to 0.7 and 0.5 to 0.9 on the shared segment overlap from 0.5 to 0.7.
          SpanPoint* start = lo_o->t > lo_i->t ? lo_o : lo_i;
          SpanPoint* end = hi_o->t < hi_i->t ? hi_o : hi_i;
          // Ranges that only touch, or do not meet, give no run.
          if (!(start->t < end->t)) continue;
          SpanPoint* s1 = FindSpanPointOnSegment(start, first);
          SpanPoint* e1 = FindSpanPointOnSegment(end, first);
          SpanPoint* s2 = FindSpanPointOnSegment(start, second);
          SpanPoint* e2 = FindSpanPointOnSegment(end, second);
          if (!s1 || !e1 || !s2 || !e2) {
            // Give the other segments the overlap's ends first.
            for (EdgeSegment* seg : {first, second})
              for (SpanPoint* p : {start, end}) {
                if (FindSpanPointOnSegment(p, seg)) continue;
                const double t = SegmentNearT(seg, p->point);
                // A point that is not on the segment is no error here; the lookup after the loops
                // then fails and this candidate is skipped.
                if (t < 0) continue;
                SpanPoint* np = AddSpanAtT(seg, t, p->point);
                if (!np) continue;
                AddOppositeSpan(np->span, p->span);
              }
            // Looked up again, since the spans just added have joined the rings of start and end.
            s1 = FindSpanPointOnSegment(start, first), e1 = FindSpanPointOnSegment(end, first);
            s2 = FindSpanPointOnSegment(start, second), e2 = FindSpanPointOnSegment(end, second);
            if (!s1 || !e1 || !s2 || !e2) continue;
          }
          // Pairs already added in this pass are checked as well as the old ones, in either order
          // of sides and whatever their range, so at most one new run joins two given segments.
          bool known = false;
          for (CoincidentSpanPair* l : {list->head, list->top})
            for (CoincidentSpanPair* p = l; p && !known; p = p->next) {
              EdgeSegment* pc = SegmentOfPoint(p->coinStart);
              EdgeSegment* po = SegmentOfPoint(p->oppStart);
              known = (pc == first && po == second) || (pc == second && po == first);
            }
          if (known) continue;
          // Both sides swap ends together: the first then rises in t, and s1 still corresponds to
          // s2.
          if (s1->t > e1->t) std::swap(s1, e1), std::swap(s2, e2);
          AddCoincidentPair(list, s1, e1, s2, e2);
          *added = true;
        }
    }
  }
  RestoreAside(list);
  return true;
}

// An end may refer to a span that is no longer the one linked in its segment. The neighbour's link
// leads to the span now in that place, and the end is moved to its ptT.
void CorrectCoincidenceEnds(CoincidenceList* list) {
  for (CoincidentSpanPair* pair = list->head; pair; pair = pair->next) {
    for (SpanPoint** end : {&pair->coinStart, &pair->coinEnd, &pair->oppStart, &pair->oppEnd}) {
      EdgeSpanBase* span = (*end)->span;
      EdgeSpanBase* current_span = span;
      if (span->prev) current_span = span->prev->next;
      else if (EdgeSpan* s = span->AsSpan()) current_span = s->next->prev;
      SpanPoint* current = &current_span->ptT;
      if (current != *end) {
        *end = current;
        current->coincident = true;
      }
    }
  }
}

// Links the spans of both sides into coincident rings, starting with the ends and going on through
// the inner spans. False means that the two sides do not match up.
bool MarkCoincidence(CoincidenceList* list) {
  for (CoincidentSpanPair* pair = list->head; pair; pair = pair->next) {
    EdgeSpanBase* start_base = pair->coinStart->span;
    EdgeSpanBase* end = pair->coinEnd->span;
    const bool flipped = pair->Flipped();
    // For a flipped run the opposite ends trade places, so that side can also be walked upwards
    // through next.
    EdgeSpanBase* o_start_base = (flipped ? pair->oppEnd : pair->oppStart)->span;
    EdgeSpanBase* o_end = (flipped ? pair->oppStart : pair->oppEnd)->span;
    EdgeSpan* start = start_base->AsSpan();
    EdgeSpan* o_start = o_start_base->AsSpan();
    if (!start || !o_start || start->deleted() || o_start->deleted() || o_end->deleted()) return false;
    InsertCoincidentSpan(start, o_start);
    InsertCoinEndSpan(end, o_end);
    EdgeSegment* segment = start->segment;
    EdgeSegment* opp = o_start->segment;
    // Ordered: the opposite points of the inner spans run the run's way.
    bool ordered = true;
    double last_t = pair->oppStart->t;
    for (EdgeSpanBase* s = start->next; s != end; s = s->AsSpan()->next) {
      if (!s || s->IsTail()) {
        ordered = false;
        break;
      }
      SpanPoint* on_opp = FindSpanPointOnSegment(&s->ptT, opp);
      if (!on_opp) return false;
      if (flipped ? on_opp->t > last_t : on_opp->t < last_t) ordered = false;
      last_t = on_opp->t;
    }
    (void)ordered;
    for (EdgeSpanBase* s = start->next; s != end; s = s->AsSpan()->next) {
      // The tail has to be caught before the loop steps on, since it has no next span to read.
      if (!s || s->IsTail()) return false;
      EdgeSpan* span = s->AsSpan();
      if (SpanPoint* on_opp = FindSpanPointOnSegment(&s->ptT, opp))
        if (EdgeSpan* os = on_opp->span->AsSpan()) InsertCoincidentSpan(span, os);
    }
    // The same from the opposite side, for spans the first walk did not reach. A span without a
    // counterpart is passed over here.
    for (EdgeSpanBase* s = o_start->next; s != o_end; s = s->AsSpan()->next) {
      if (!s || s->IsTail()) return false;
      EdgeSpan* span = s->AsSpan();
      if (SpanPoint* on_seg = FindSpanPointOnSegment(&s->ptT, segment))
        if (EdgeSpan* cs = on_seg->span->AsSpan()) InsertCoincidentSpan(span, cs);
    }
  }
  return true;
}

// Looks for the same implied runs as AddMissingCoincidence, but writes them to result and adds no
// spans: an overlap whose ends are not already on both outer segments is skipped.
bool FindCoincidenceOverlaps(CoincidenceList* list, CoincidenceList* result) {
  // Only the two lists are cleared. The context stays, and it must be set, because
  // AddCoincidentPair allocates through it.
  result->head = result->top = nullptr;
  const auto within = [](double t, double a, double b) { return t >= std::min(a, b) && t <= std::max(a, b); };
  for (CoincidentSpanPair* outer = list->head; outer; outer = outer->next) {
    for (CoincidentSpanPair* inner = outer->next; inner; inner = inner->next) {
      EdgeSegment* oc = SegmentOfPoint(outer->coinStart);
      EdgeSegment* oo = SegmentOfPoint(outer->oppStart);
      EdgeSegment* ic = SegmentOfPoint(inner->coinStart);
      EdgeSegment* io = SegmentOfPoint(inner->oppStart);
      if (oc == ic) continue;
      struct Share {
        SpanPoint *s1, *e1, *s2, *e2;  // the two ranges on the shared segment
        EdgeSegment *other1, *other2;
      };
      Share shares[3];
      int n = 0;
      if (oo == ic) shares[n++] = {outer->oppStart, outer->oppEnd, inner->coinStart, inner->coinEnd, oc, io};
      if (oc == io) shares[n++] = {outer->coinStart, outer->coinEnd, inner->oppStart, inner->oppEnd, oo, ic};
      if (oo == io) shares[n++] = {outer->oppStart, outer->oppEnd, inner->oppStart, inner->oppEnd, oc, ic};
      for (int k = 0; k < n; ++k) {
        const Share& sh = shares[k];
        SpanPoint* lo1 = sh.s1->t < sh.e1->t ? sh.s1 : sh.e1;
        SpanPoint* hi1 = lo1 == sh.s1 ? sh.e1 : sh.s1;
        SpanPoint* lo2 = sh.s2->t < sh.e2->t ? sh.s2 : sh.e2;
        SpanPoint* hi2 = lo2 == sh.s2 ? sh.e2 : sh.s2;
        // Takes the low end that lies inside the other range: for 0.2 to 0.7 and 0.5 to 0.9 that
        // is 0.5. Bounds are inclusive, so 0.2 to 0.5 and 0.5 to 0.9 give start and end both 0.5,
        // which the check below rejects.
        SpanPoint* start = within(lo1->t, lo2->t, hi2->t) ? lo1 : within(lo2->t, lo1->t, hi1->t) ? lo2 : nullptr;
        SpanPoint* end = within(hi1->t, lo2->t, hi2->t) ? hi1 : within(hi2->t, lo1->t, hi1->t) ? hi2 : nullptr;
        if (!start || !end || start->t == end->t) continue;
        // The overlap between the two other segments: the points of its ends there.
        SpanPoint* s1 = FindSpanPointOnSegment(start, sh.other1);
        SpanPoint* e1 = FindSpanPointOnSegment(end, sh.other1);
        SpanPoint* s2 = FindSpanPointOnSegment(start, sh.other2);
        SpanPoint* e2 = FindSpanPointOnSegment(end, sh.other2);
        if (!s1 || !e1 || !s2 || !e2) continue;
        if (s1->t > e1->t) std::swap(s1, s2), std::swap(e1, e2), std::swap(s1, e1), std::swap(s2, e2);
        AddCoincidentPair(result, s1, e1, s2, e2);
      }
    }
  }
  return true;
}

// Steps along both sides together and at each stretch moves the winding of one span onto the
// other, which leaves the emptied span done. Changes already made stay in place when it returns
// false.
bool ApplyCoincidence(CoincidenceList* list) {
  for (CoincidentSpanPair* pair = list->head; pair; pair = pair->next) {
    EdgeSpan* start = pair->coinStart->span->AsSpan();
    EdgeSpanBase* end = pair->coinEnd->span;
    if (!start || start->t() == 1) return false;
    if (end != start && end->t() <= start->t()) return false;
    if (start->deleted()) continue;
    const bool flipped = pair->Flipped();
    SpanPoint* o_lo = flipped ? pair->oppEnd : pair->oppStart;
    SpanPoint* o_hi = flipped ? pair->oppStart : pair->oppEnd;
    EdgeSpan* o_start = o_lo->span->AsSpan();
    EdgeSpanBase* o_end = o_hi->span;
    if (!o_start || o_start->t() == 1) return false;
    if (o_start->deleted()) continue;
    // A span stands for the stretch from its t up to the next span. Walking down from an end at
    // 0.8 with spans at 0.2 and 0.5, the first stretch is therefore the one that starts at 0.5.
    if (flipped) {
      if (o_end->deleted()) continue;
      // Walk backwards on the opposite side from the span just before its end.
      EdgeSpan* before = o_end->prev;
      if (!before || before->t() == 1) return false;
      o_start = before;
    }
    // Between different operands the roles cross: what is windValue on one side counts as oppValue
    // on the other.
    const bool operand_diff = start->segment->operand() != o_start->segment->operand();
    EdgeSegment* segment = start->segment;
    EdgeSegment* opp = o_start->segment;
    for (int32_t budget = 0;; ++budget) {
      if (budget > 1 << 20) return false;
      int32_t w = start->windValue, o = start->oppValue;
      int32_t ow = o_start->windValue, oo = o_start->oppValue;
      const int32_t wind_diff = operand_diff ? oo : ow;
      const int32_t o_wind_diff = operand_diff ? o : w;
      const int32_t opp_diff = operand_diff ? ow : oo;
      const int32_t o_opp_diff = operand_diff ? w : o;
      const auto signed_ = [flipped](int32_t v) { return flipped ? v : -v; };
      // The side with the larger winding keeps it, so that subtraction does not go below zero.
      // Flipped with 1 and 2, the opposite side keeps 2 - 1 = 1; flipped with 1 and 1, start keeps
      // 0. Running the same way, 1 and 1 add up to 2 on start.
      bool start_keeps = w != 0 && (w > signed_(wind_diff) || (w == signed_(wind_diff) && ow <= signed_(o_wind_diff)));
      // A done keeper hands the role to the other side.
      if (start_keeps ? start->done : o_start->done) start_keeps = !start_keeps;
      if (start_keeps) {
        w += flipped ? -wind_diff : wind_diff;
        o += flipped ? -opp_diff : opp_diff;
        // Under the even-odd rule only parity counts, so 1 + 1 becomes 0. Without it, a negative
        // windValue is a failure.
        if (segment->oppEvenOdd()) o &= 1;
        if (segment->evenOdd()) w &= 1;
        else if (w < 0) return false;
        start->windValue = w, start->oppValue = o;
        // The other side is cleared so that the same winding is not counted twice.
        o_start->windValue = o_start->oppValue = 0;
      } else {
        ow += flipped ? -o_wind_diff : o_wind_diff;
        oo += flipped ? -o_opp_diff : o_opp_diff;
        if (opp->oppEvenOdd()) oo &= 1;
        if (opp->evenOdd()) ow &= 1;
        else if (ow < 0) return false;
        o_start->windValue = ow, o_start->oppValue = oo;
        start->windValue = start->oppValue = 0;
      }
      // Both can end up done: equal windings running in opposite ways cancel out.
      for (EdgeSpan* s : {start, o_start})
        if (s->windValue == 0 && s->oppValue == 0) MarkSpanDone(s);
      EdgeSpanBase* next = start->next;
      if (next == end) break;
      if (!next || next->IsTail()) return false;
      start = next->AsSpan();
      // When the opposite side has no further span, its cursor stays on the last one while start
      // goes on.
      EdgeSpan* o_next = flipped ? o_start->prev : o_start->next->AsSpan();
      if (o_next && o_next->t() != 1) o_start = o_next;
    }
  }
  return true;
}

// Both lists are cleaned, so this also works while pairs are set aside in top.
void ReleaseDeletedCoincidence(CoincidenceList* list) {
  for (CoincidentSpanPair** head : {&list->head, &list->top})
    for (CoincidentSpanPair** at = head; *at;) {
      if ((*at)->coinStart->deleted) *at = (*at)->next;
      else at = &(*at)->next;
    }
}

// Drops runs that have shrunk to a single place. A side has collapsed when one end is the given
// point and the other is that point or belongs to its ring.
void MarkCollapsedCoincidence(CoincidenceList* list, const SpanPoint* point) {
  const auto collapsed = [point](SpanPoint* a, SpanPoint* b) {
    return (a == point && (b == point || PointRingContains(point, b))) ||
           (b == point && PointRingContains(point, a));
  };
  const auto at_ends = [](SpanPoint* a, SpanPoint* b) {
    return (a->t == 0 || a->t == 1) && (b->t == 0 || b->t == 1);
  };
  for (CoincidentSpanPair** head : {&list->head, &list->top})
    for (CoincidentSpanPair** at = head; *at;) {
      CoincidentSpanPair* pair = *at;
      const bool coin = collapsed(pair->coinStart, pair->coinEnd);
      const bool opp = collapsed(pair->oppStart, pair->oppEnd);
      if (coin || opp) {
        // A side whose ends both lie at segment ends, such as 0 to 1, takes its whole segment with
        // it. Both sides are tested even if only one of them collapsed.
        if (at_ends(pair->coinStart, pair->coinEnd)) MarkSegmentDone(SegmentOfPoint(pair->coinStart));
        if (at_ends(pair->oppStart, pair->oppEnd)) MarkSegmentDone(SegmentOfPoint(pair->oppStart));
        *at = pair->next;
      } else {
        at = &pair->next;
      }
    }
}

}  // namespace graphics::pathops
