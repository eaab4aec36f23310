/*
 * Merges span points that fall together, completes the list of coincident runs and builds sorted
 * bearings at the junctions. ResolveCoincidence drives the work in a fixed order: points are
 * merged first, runs are then corrected, widened and marked, overlaps of runs are applied, and
 * bearings come last because they read the wind values the earlier steps leave behind. The steps
 * share the point rings that link segments, the coincidence list and the context's budgetExhausted
 * flag. Many ring walks count their steps against a budget, so a malformed ring cannot hold them
 * for good.
 */
#include "graphics/pathops/coincidence_resolution.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "graphics/pathops/intersection_set.h"
#include "graphics/pathops/span_bearing.h"
#include "graphics/pathops/tolerances.h"

namespace graphics::pathops {

namespace {

bool IsFinal(const EdgeSpanBase* s) { return s->t() == 1; }
bool Cancelled(const EdgeSpan* s) { return s->windValue == 0 && s->oppValue == 0; }
// Holds for a ring of one or two points: a single point is its own next, so next->next comes back
// to it as well.
bool SimpleRing(const EdgeSpanBase* s) { return s->ptT.next->next == &s->ptT; }
EdgeSpanBase* NextOf(EdgeSpanBase* s) {
  EdgeSpan* span = s->AsSpan();
  return span ? span->next : nullptr;
}
OperationContext* ContextOfSegment(const EdgeSegment* s) { return s->contour->context; }

// Every segment in list order; stops (answering false) at the first visit that answers false.
template <typename Visit>
bool EverySegment(EdgeContour* first, Visit&& visit) {
  for (EdgeContour* c = first; c; c = c->next) {
    // The head segment is embedded in the contour, so its address is never null; only the count
    // tells that there is nothing to visit.
    if (c->count == 0) continue;
    for (EdgeSegment* s = &c->head; s; s = s->next)
      if (!visit(s)) return false;
  }
  return true;
}

// A live ring member of `p` (not p) on `segment`, any span point.
SpanPoint* RingPointOn(SpanPoint* p, const EdgeSegment* segment) {
  int32_t budget = kRingStepBudget;
  for (SpanPoint* walk = p->next; walk != p && --budget > 0; walk = walk->next)
    if (!walk->deleted && SegmentOfPoint(walk) == segment) return walk;
  return nullptr;
}

float DistanceSquared(Point a, Point b) {
  const float dx = a.x - b.x, dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// The coincident-side and opposite-side segments of a pair.
EdgeSegment* CoinSegment(const CoincidentSpanPair* p) { return SegmentOfPoint(p->coinStart); }
EdgeSegment* OppSegment(const CoincidentSpanPair* p) { return SegmentOfPoint(p->oppStart); }

// A run between segments a (points a0, a1) and b (b0, b1, matching a0, a1) given as a pair on one
// side: fills lo/hi on the pair's coincident segment and their partners.
bool OrientRun(const CoincidentSpanPair* pair, SpanPoint* a0, SpanPoint* a1, SpanPoint* b0, SpanPoint* b1,
               SpanPoint** lo, SpanPoint** hi, SpanPoint** lo_partner, SpanPoint** hi_partner) {
  EdgeSegment* a = SegmentOfPoint(a0);
  EdgeSegment* b = SegmentOfPoint(b0);
  if (CoinSegment(pair) == b && OppSegment(pair) == a) std::swap(a0, b0), std::swap(a1, b1);
  else if (!(CoinSegment(pair) == a && OppSegment(pair) == b)) return false;
  // Order is decided by t on the pair's coincident side, and each partner moves with its point: a0
  // at 0.7 and a1 at 0.3 give lo = a1 and lo_partner = b1. The partners may therefore descend in
  // t.
  if (a0->t <= a1->t) *lo = a0, *hi = a1, *lo_partner = b0, *hi_partner = b1;
  else *lo = a1, *hi = a0, *lo_partner = b1, *hi_partner = b0;
  return true;
}

// Containment is judged on the coincident side alone: a pair over 0.2 to 0.8 contains a run over
// 0.3 to 0.5.
bool ListContains(CoincidenceList* list, SpanPoint* a0, SpanPoint* a1, SpanPoint* b0, SpanPoint* b1) {
  for (CoincidentSpanPair* head : {list->head, list->top})
    for (CoincidentSpanPair* p = head; p; p = p->next) {
      SpanPoint *lo, *hi, *lop, *hip;
      if (!OrientRun(p, a0, a1, b0, b1, &lo, &hi, &lop, &hip)) continue;
      if (p->coinStart->t <= lo->t && hi->t <= p->coinEnd->t) return true;
    }
  return false;
}

// Widens a run of the same two segments that overlaps the new one; false when there is none.
bool ExtendRun(CoincidenceList* list, SpanPoint* a0, SpanPoint* a1, SpanPoint* b0, SpanPoint* b1) {
  for (CoincidentSpanPair* p = list->head; p; p = p->next) {
    SpanPoint *lo, *hi, *lop, *hip;
    if (!OrientRun(p, a0, a1, b0, b1, &lo, &hi, &lop, &hip)) continue;
    // Strict comparisons let runs that merely touch be joined. A pair over 0.2 to 0.5 and a run
    // over 0.4 to 0.9 become one pair over 0.2 to 0.9.
    if (lo->t > p->coinEnd->t || hi->t < p->coinStart->t) continue;
    // The opposite side must run the same way as the pair's.
    if ((lop->t > hip->t) != p->Flipped() && lop->t != hip->t) continue;
    if (lo->t < p->coinStart->t) p->coinStart = lo, p->oppStart = lop;
    if (hi->t > p->coinEnd->t) p->coinEnd = hi, p->oppEnd = hip;
    // MergeMatches uses this flag to learn which points the coincidence list depends on, so new
    // ends must carry it.
    for (SpanPoint* q : {p->coinStart, p->coinEnd, p->oppStart, p->oppEnd}) q->coincident = true;
    return true;
  }
  return false;
}

// A false from MoveNearby stops the pass at that segment but does not reach the caller.
bool MoveNearbyQuietly(EdgeContour* first) {
  EverySegment(first, [](EdgeSegment* s) { return MoveNearby(s); });
  return true;
}

}  // namespace

void ClearAllSpans(EdgeSegment* segment) { MarkSegmentDone(segment); }

// Prepares two spans to become one junction. Where both rings have a live point on the same
// segment, one is released in favour of the other. The rings are not joined here; MoveMultiples
// does that afterwards with AddOppositeSpan.
bool MergeMatches(EdgeSpanBase* span, EdgeSpanBase* opp) {
  SpanPoint* test = &span->ptT;
  const SpanPoint* stop = test;
  int32_t budget = 1000000;
  do {
    if (--budget < 0) return false;
    // Read before any release, which may take test out of its ring.
    SpanPoint* test_next = test->next;
    EdgeSegment* segment = SegmentOfPoint(test);
    if (!test->deleted && !segment->done()) {
      SpanPoint* inner = &opp->ptT;
      const SpanPoint* inner_stop = inner;
      int32_t inner_budget = kRingStepBudget;
      do {
        if (--inner_budget < 0) return false;
        if (SegmentOfPoint(inner) != segment || inner->deleted || inner == test) continue;
        // An interior inner gives way first: at 0.4 against test at 1, inner's span is released.
        // If both are segment ends neither can give way; the segment has closed up and is marked
        // done.
        if (inner->t != 0 && inner->t != 1) {
          ReleaseSpan(inner->span, test);
        } else if (test->t != 0 && test->t != 1) {
          ReleaseSpan(test->span, inner);
        } else {
          MarkSegmentDone(segment);
          test->deleted = inner->deleted = true;
        }
        break;
      } while ((inner = inner->next) != inner_stop);
    }
    test = test_next;
  } while (test != stop);
  CoincidenceList* list = ContextOf(span)->coincidence;
  if (list && (list->head || list->top)) {
    SpanPoint* p = &span->ptT;
    int32_t ring_budget = kRingStepBudget;
    do {
      if (p->coincident) MarkCollapsedCoincidence(list, p);
      p = p->next;
    } while (p != &span->ptT && --ring_budget > 0);
    ReleaseDeletedCoincidence(list);
  }
  return true;
}

// Looks for one junction spread over several spans of nearly equal t. For a span with two or more
// adds, the spans around each ring neighbour on another segment are examined, and one that meets a
// segment the tested span also meets is merged with that neighbour.
bool MoveMultiples(EdgeSegment* segment) {
  for (EdgeSpanBase* test = &segment->head; test;) {
    if (test->spanAdds >= 2) {
      int32_t budget = 1000000;
      for (SpanPoint* p = test->ptT.next; p != &test->ptT; p = p->next) {
        if (--budget < 0) return false;
        EdgeSpanBase* opp = p->span;
        if (opp->spanAdds == test->spanAdds || p->deleted || opp->segment == segment) continue;
        EdgeSpanBase* first = opp;
        EdgeSpanBase* last = opp;
        // first and last become the farthest qualifying spans on either side of opp; if both
        // remain opp there is nothing to merge.
        for (EdgeSpanBase* o = opp->prev; o && RoughlyEqual(o->t(), opp->t()); o = o->prev)
          if (o->spanAdds != test->spanAdds && !o->deleted()) first = o;
        if (!IsFinal(opp))
          for (EdgeSpanBase* o = NextOf(opp); o && RoughlyEqual(o->t(), opp->t()); o = NextOf(o)) {
            if (o->spanAdds != test->spanAdds && !o->deleted()) last = o;
            if (IsFinal(o)) break;
          }
        if (first == last) continue;
        bool merged = false;
        for (EdgeSpanBase* c = first; c; c = c == last ? nullptr : NextOf(c)) {
          if (c == opp) continue;
          SpanPoint* c_next = c->ptT.next;
          if (SegmentOfPoint(c_next) == segment) continue;
          if (!RingPointOn(&test->ptT, SegmentOfPoint(c_next))) continue;
          if (!MergeMatches(c, opp)) return false;
          AddOppositeSpan(c, opp);
          merged = true;
          break;
        }
        // The merge has changed the ring being walked, so the walk ends here.
        if (merged) break;
      }
    }
    if (IsFinal(test)) break;
    test = NextOf(test);
  }
  return true;
}

// Decides from the closest pair of live points, one from each ring, and puts the answer in *found.
// The return value is separate: false means only that the walk of the check ring ran out of steps.
bool SpansNearby(EdgeSegment* segment, EdgeSpanBase* ref_span, EdgeSpanBase* check_span, bool* found) {
  const Point r = ref_span->ptT.point, c = check_span->ptT.point;
  const float largest_diff = std::max(r.x - c.x, r.y - c.y);
  const float largest = std::max(std::max(std::fabs(r.x), std::fabs(r.y)), std::max(std::fabs(c.x), std::fabs(c.y)));
  if (largest_diff != 0 && !(std::fabs(largest * kRoughTolerance) > std::fabs(largest_diff))) {
    *found = false;
    return true;
  }
  float best = FLT_MAX;
  SpanPoint* best_ref = nullptr;
  SpanPoint* best_check = nullptr;
  SpanPoint* ref_head = &ref_span->ptT;
  SpanPoint* ref = ref_head;
  do {
    if (ref->deleted || (ref != ref_head && PointAlreadySeen(ref, ref_head))) {
      ref = ref->next;
      continue;
    }
    int32_t budget = 100000;
    SpanPoint* check_head = &check_span->ptT;
    SpanPoint* check = check_head;
    do {
      if (--budget < 0) return false;
      if (!check->deleted && !(check != check_head && PointAlreadySeen(check, check_head))) {
        const float d2 = DistanceSquared(ref->point, check->point);
        if (d2 < best) {
          EdgeSegment* rs = SegmentOfPoint(ref);
          // Two points of one curve can be near in space while the curve between them swings away,
          // so such a pair is also put to PointsDisjoint. Points on two segments, or on one line,
          // are not.
          const bool ok = rs != SegmentOfPoint(check) || rs->verb == 1 ||
                          !PointsDisjoint(rs, ref->t, ref->point, check->t, check->point);
          if (ok) best = d2, best_ref = ref, best_check = check;
        }
      }
      check = check->next;
    } while (check != check_head);
    ref = ref->next;
  } while (ref != ref_head);
  if (!best_ref) {
    *found = false;
    return true;
  }
  EdgeSegment* rs = SegmentOfPoint(best_ref);
  if (rs != SegmentOfPoint(best_check)) {
    *found = ApproximatelyEqualFloatPoints(best_ref->point, best_check->point);
  } else if (std::fabs(best_ref->t - best_check->t) < kSnapZeroBelow) {
    *found = true;
  } else if (ApproximatelyEqualFloatPoints(best_ref->point, best_check->point)) {
    *found = !PointsDisjoint(rs, best_ref->t, best_ref->point, best_check->t, best_check->point);
  } else {
    *found = false;
  }
  (void)segment;
  return true;
}

// Works in two passes: first over spans whose points already share a ring, then over neighbours in
// t that SpansNearby finds close. An interior span gives way to an end; if the two ends themselves
// meet, the whole segment is cleared. False means a step budget ran out.
bool MoveNearby(EdgeSegment* segment) {
  int32_t budget = 9999;
  for (EdgeSpanBase* base = &segment->head; !IsFinal(base);) {
    SpanPoint* head = &base->ptT;
    for (SpanPoint* p = head->next; p != head; p = p->next) {
      if (--budget < 0) return false;
      EdgeSpanBase* test = p->span;
      if (SegmentOfPoint(p) != segment || p->deleted || &test->ptT != p || test == base) continue;
      if (IsFinal(test)) {
        if (base == &segment->head) {
          ClearAllSpans(segment);
          return true;
        }
        ReleaseSpan(base, p);
      } else if (test->prev) {
        // prev is null for the head span, which is never released.
        ReleaseSpan(test, head);
      }
      break;
    }
    EdgeSpanBase* next = NextOf(base);
    if (!next) break;
    base = next;
  }
  for (EdgeSpanBase* base = &segment->head; !IsFinal(base);) {
    EdgeSpanBase* test = NextOf(base);
    if (!test) break;
    bool found;
    if (!SpansNearby(segment, base, test, &found)) return false;
    if (found) {
      if (IsFinal(test)) {
        if (base->prev) {
          ReleaseSpan(base, &test->ptT);
        } else {
          ClearAllSpans(segment);
          return true;
        }
      } else {
        ReleaseSpan(test, &base->ptT);
        continue;  // base stays; its new neighbour is tested next
      }
    }
    base = test;
  }
  return true;
}

namespace {

// The distance from a point to a segment along the segment's perpendiculars (the nearest foot
// found), or -1 when no perpendicular through the point meets it.
double DistanceToSegment(const EdgeSegment* segment, DPoint pt) {
  const DCurve curve = segment->Curve();
  if (segment->verb == 1) {
    const DPoint d = curve.p[1] - curve.p[0];
    const double length2 = d.LengthSquared();
    if (length2 == 0) return (pt - curve.p[0]).Length();
    // For the line (0,0) to (10,0) and the point (4,3), t is 40 / 100 = 0.4, the foot is (4,0) and
    // the distance 3.
    const double t = (pt - curve.p[0]).Dot(d) / length2;
    if (t < -kRoughTolerance || t > 1 + kRoughTolerance) return -1;
    return (curve.p[0] + d * std::clamp(t, 0.0, 1.0) - pt).Length();
  }
  // The feet of the perpendiculars from the point: where the curve's tangent is normal to the
  // line to the point; found among the crossings of the curve with lines through the point.
  double best = -1;
  // One line runs normal to the chord, the other along it. Crossings are points of the curve, so
  // apart from rounding the result is never below the true distance, though it may exceed it.
  // Equal end points leave no chord, and the answer is -1.
  for (int32_t i = 0; i < 2; ++i) {
    const DPoint chord = curve.p[curve.Last()] - curve.p[0];
    const DPoint axis = i == 0 ? DPoint{-chord.y, chord.x} : chord;
    if (axis.x == 0 && axis.y == 0) continue;
    IntersectionSet set;
    IntersectCurveRay(&set, curve, {pt, pt + axis});
    for (int32_t k = 0; k < set.used; ++k) {
      const double d = (set.points[k] - pt).Length();
      if (best < 0 || d < best) best = d;
    }
  }
  return best;
}

}  // namespace

// Samples the stretch at a quarter, half and three quarters: t from 0.2 to 0.6 is tried at 0.3,
// 0.4 and 0.5. The ends are not sampled, as MissingCoincidence passes spans that already share
// points with opp.
bool TestForCoincidence(const EdgeSegment* segment, const SpanPoint* prior_root, const SpanPoint* root,
                        const EdgeSpanBase*, const EdgeSpanBase*, const EdgeSegment* opp) {
  const double t0 = prior_root->t, t1 = root->t;
  if (t0 == t1) return false;
  const DCurve curve = segment->Curve();
  for (double f : {0.25, 0.5, 0.75}) {
    const DPoint pt = curve.PointAtT(t0 + (t1 - t0) * f);
    const double scale = std::max({1.0, std::fabs(pt.x), std::fabs(pt.y)});
    const double d = DistanceToSegment(opp, pt);
    if (d < 0 || d > scale * kRoughTolerance) return false;
  }
  return true;
}

// The first meeting with another segment only sets its visited flag. At a later one the spans are
// searched backwards for the nearest that also touches that segment, and the stretch between is
// tested: meetings at 0.2 and 0.7 lead to a test of 0.2 to 0.7.
bool MissingCoincidence(EdgeSegment* segment) {
  if (segment->done()) return false;
  OperationContext* context = ContextOfSegment(segment);
  CoincidenceList* list = context->coincidence;
  bool result = false;
  int32_t budget = 100000;
  // The flags live on the other segments, so they are reset on the way out; otherwise the next
  // search would take a first meeting for a second.
  const auto clear_visited = [segment]() {
    for (EdgeSpanBase* s = &segment->head; s; s = NextOf(s)) {
      int32_t ring = kRingStepBudget;
      for (SpanPoint* p = s->ptT.next; p != &s->ptT && --ring > 0; p = p->next) SegmentOfPoint(p)->visited = false;
    }
  };
  for (EdgeSpanBase* base = &segment->head; base && !IsFinal(base); base = NextOf(base)) {
    for (SpanPoint* p = base->ptT.next; p != &base->ptT; p = p->next) {
      if (--budget < 0) {
        // False by itself means only that nothing was added; this flag carries the failure to
        // ResolveCoincidence.
        context->budgetExhausted = true;
        clear_visited();
        return false;
      }
      if (p->deleted) continue;
      EdgeSegment* opp = SegmentOfPoint(p);
      if (opp->done()) continue;
      if (!opp->visited) {
        opp->visited = true;
        continue;
      }
      if (base == &segment->head || opp == segment) continue;
      if (CoincidentRingContains(base->AsSpan(), opp) || CoinEndRingContains(base, opp)) continue;
      EdgeSpanBase* prior = base->prev;
      SpanPoint* prior_p = nullptr;
      for (; prior; prior = prior->prev)
        if ((prior_p = RingPointOn(&prior->ptT, opp))) break;
      if (!prior_p || prior_p == p) continue;
      SpanPoint* opp_start = prior_p;
      SpanPoint* opp_end = p;
      EdgeSpanBase* s0 = prior;
      EdgeSpanBase* s1 = base;
      // The pair is stored with t rising on opp, which takes the coincident side; this segment's
      // spans are swapped along and may then descend.
      if (opp_start->t > opp_end->t) std::swap(opp_start, opp_end), std::swap(s0, s1);
      SpanPoint* root_os = &opp_start->span->ptT;
      SpanPoint* root_oe = &opp_end->span->ptT;
      SpanPoint* root_s0 = &s0->ptT;
      SpanPoint* root_s1 = &s1->ptT;
      if (root_os->t == root_oe->t) continue;
      if (ListContains(list, root_os, root_oe, root_s0, root_s1)) continue;
      if (!TestForCoincidence(segment, root_s0, root_s1, s0, s1, opp)) continue;
      if (!ExtendRun(list, root_os, root_oe, root_s0, root_s1)) AddCoincidentPair(list, root_os, root_oe, root_s0, root_s1);
      result = true;
    }
  }
  clear_visited();
  return result;
}

// A stretch belongs to the span that starts it, so a cancelled span gets no toBearing and its
// successor no fromBearing. The segment's two ends get a bearing only when their ring holds more
// than two points.
void CalcBearings(EdgeSegment* segment) {
  OperationArena* arena = ContextOfSegment(segment)->arena;
  const auto make = [arena](EdgeSpanBase* from, EdgeSpanBase* to) {
    auto* b = arena->Make<SpanBearing>();
    SetBearingSpans(b, from, to);
    return b;
  };
  EdgeSpan* head = &segment->head;
  bool active_prior = !Cancelled(head);
  if (active_prior && !SimpleRing(head)) head->toBearing = make(head, head->next);
  EdgeSpan* prior = head;
  EdgeSpanBase* s = head->next;
  while (!s->IsTail()) {
    if (active_prior) s->fromBearing = make(s, prior);
    EdgeSpan* span = s->AsSpan();
    const bool active = !Cancelled(span);
    if (active) span->toBearing = make(span, span->next);
    active_prior = active;
    prior = span;
    s = span->next;
  }
  if (active_prior && !SimpleRing(&segment->tail)) segment->tail.fromBearing = make(&segment->tail, prior);
}

// Gathers the bearings that meet at a junction into one ring: the span's own two first, then those
// of the other spans in its point ring. Bearings already present are passed over, because the same
// junction is reached again from other segments.
bool SortBearings(EdgeSegment* segment) {
  for (EdgeSpanBase* s = &segment->head; s; s = NextOf(s)) {
    SpanBearing* from = s->fromBearing;
    SpanBearing* to = s->IsTail() ? nullptr : s->AsSpan()->toBearing;
    if (!from && !to) continue;
    SpanBearing* base = from ? from : to;
    if (from && to && !InsertBearing(from, to)) return false;
    int32_t budget = 1000000;
    for (SpanPoint* p = s->ptT.next; p != &s->ptT; p = p->next) {
      if (--budget < 0) return false;
      EdgeSpanBase* o = p->span;
      if (o == s) continue;
      if (SpanBearing* ob = o->fromBearing; ob && !BearingRingContains(ob, base)) InsertBearing(base, ob);
      if (!o->IsTail())
        if (SpanBearing* ob = o->AsSpan()->toBearing; ob && !BearingRingContains(ob, base)) InsertBearing(base, ob);
    }
    // A bearing alone in its ring has nothing to be ordered against, so it is dropped.
    if (!base->next) {
      s->fromBearing = nullptr;
      if (to) s->AsSpan()->toBearing = nullptr;
    }
  }
  return true;
}

bool ResolveCoincidence(EdgeContour* first, CoincidenceList* list) {
  OperationContext* context = list->context;
  // Answers true while the budget holds.
  const auto fail_on_budget = [context]() { return !context->budgetExhausted; };
  const auto every = [first](bool (*step)(EdgeSegment*)) { return EverySegment(first, step); };
  if (!AddExpandedCoincidence(list)) return false;
  if (!every(MoveMultiples)) return false;
  if (!every(MoveNearby)) return false;
  CorrectCoincidenceEnds(list);
  if (!AddEndMovedCoincidence(list)) return false;
  for (int32_t round = 1;; ++round) {
    bool added = false;
    if (!AddMissingCoincidence(list, &added)) return false;
    if (!added) break;
    // Two rounds may add something; a third that still does is a failure.
    if (round == 3) return false;
    MoveNearbyQuietly(first);
  }
  if (ExpandCoincidence(list)) {
    bool added = false;
    if (!AddMissingCoincidence(list, &added)) return false;
    if (!AddExpandedCoincidence(list)) return false;
    if (!every(MoveMultiples)) return false;
    MoveNearbyQuietly(first);
  }
  if (!AddExpandedCoincidence(list)) return false;
  MarkCoincidence(list);
  bool found_missing = false;
  // The lambda answers true whatever was found, so no segment is skipped after the first hit.
  EverySegment(first, [&found_missing](EdgeSegment* s) {
    found_missing |= MissingCoincidence(s);
    return true;
  });
  if (!fail_on_budget()) return false;
  ExpandCoincidence(list);
  if (found_missing) {
    if (!AddExpandedCoincidence(list)) return false;
    if (!MarkCoincidence(list)) return false;
  }
  ExpandCoincidence(list);
  // Overlaps of runs become runs of their own, applied in turn; two lists take turns holding them.
  CoincidenceList overlaps[2];
  InitCoincidenceList(&overlaps[0], context);
  InitCoincidenceList(&overlaps[1], context);
  CoincidenceList* working = list;
  bool ok = true;
  for (int32_t round = 1; ok; ++round) {
    CoincidenceList* found = &overlaps[round & 1];
    // Round 1 fills overlaps[1] and round 2 overlaps[0], so the list being applied is never the
    // one being filled. Overlaps still found in round 2 lead to round 3, which always fails.
    if (!ApplyCoincidence(working) || !FindCoincidenceOverlaps(working, found) || round == 3) {
      ok = false;
      break;
    }
    if (!found->head && !found->top) break;
    working = found;
  }
  // Set ahead of the failure exit, so the context cannot be left pointing at a local list.
  context->coincidence = list;
  if (!ok) return false;
  // All bearings must exist before any are sorted, since SortBearings reaches through the rings
  // into other segments.
  EverySegment(first, [](EdgeSegment* s) {
    CalcBearings(s);
    return true;
  });
  if (!every(SortBearings)) return false;
  return fail_on_budget();
}

}  // namespace graphics::pathops
