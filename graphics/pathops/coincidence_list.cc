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
  if (a->verb != b->verb) return a->verb < b->verb ? -1 : 1;
  const int n = LastPointOfVerb(a->verb) + 1;
  for (int i = 0; i < n; ++i) {
    if (a->pts[i].x != b->pts[i].x) return a->pts[i].x < b->pts[i].x ? -1 : 1;
    if (a->pts[i].y != b->pts[i].y) return a->pts[i].y < b->pts[i].y ? -1 : 1;
  }
  return 0;
}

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
  list->context = context;
  context->coincidence = list;
}

int32_t CountPairs(const CoincidenceList* list) {
  int32_t n = 0;
  for (const CoincidentSpanPair* p = list->head; p; p = p->next) ++n;
  return n;
}

void AddCoincidentPair(CoincidenceList* list, SpanPoint* coin_start, SpanPoint* coin_end, SpanPoint* opp_start,
                       SpanPoint* opp_end) {
  // The side with the smaller verb (then the smaller points) is the coincident side.
  for (int round = 0; round < 2; ++round) {
    if (CompareSegments(SegmentOfPoint(coin_start), SegmentOfPoint(opp_start)) <= 0) break;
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
  pair->coinStart = &coin_start->span->ptT;
  pair->coinEnd = &coin_end->span->ptT;
  pair->oppStart = &opp_start->span->ptT;
  pair->oppEnd = &opp_end->span->ptT;
  for (SpanPoint* p : {pair->coinStart, pair->coinEnd, pair->oppStart, pair->oppEnd}) p->coincident = true;
  list->head = pair;
}

bool SegmentsCoincideAt(const EdgeSegment* segment, double t, const EdgeSegment* other) {
  const DCurve c = segment->Curve(), o = other->Curve();
  const DPoint pt = c.PointAtT(t);
  const DPoint d = c.DerivativeAtT(t);
  if (d.x == 0 && d.y == 0) return false;
  IntersectionSet set;
  IntersectCurveRay(&set, o, {pt, {pt.x + d.y, pt.y - d.x}});
  for (int i = 0; i < set.used; ++i)
    if (ApproximatelyEqualPoints(set.points[i], pt)) return true;
  return false;
}

bool ExpandCoincidentPair(CoincidentSpanPair* pair) {
  EdgeSegment* c = SegmentOfPoint(pair->coinStart);
  EdgeSegment* o = SegmentOfPoint(pair->oppStart);
  bool moved = false;
  for (int budget = 0; budget < 1 << 16; ++budget) {
    EdgeSpan* prev = pair->coinStart->span->prev;
    if (!prev) break;
    SpanPoint* on_o = FindSpanPointOnSegment(&prev->ptT, o);
    if (!on_o || !SegmentsCoincideAt(c, (prev->ptT.t + pair->coinStart->t) * 0.5, o)) break;
    pair->coinStart = &prev->ptT;
    pair->oppStart = on_o;
    pair->coinStart->coincident = pair->oppStart->coincident = true;
    moved = true;
  }
  for (int budget = 0; budget < 1 << 16; ++budget) {
    EdgeSpanBase* end = pair->coinEnd->span;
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

bool MarkCoincidence(CoincidenceList* list) {
  for (CoincidentSpanPair* pair = list->head; pair; pair = pair->next) {
    EdgeSpanBase* start_base = pair->coinStart->span;
    EdgeSpanBase* end = pair->coinEnd->span;
    const bool flipped = pair->Flipped();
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
      if (!s || s->IsTail()) return false;
      EdgeSpan* span = s->AsSpan();
      if (SpanPoint* on_opp = FindSpanPointOnSegment(&s->ptT, opp))
        if (EdgeSpan* os = on_opp->span->AsSpan()) InsertCoincidentSpan(span, os);
    }
    for (EdgeSpanBase* s = o_start->next; s != o_end; s = s->AsSpan()->next) {
      if (!s || s->IsTail()) return false;
      EdgeSpan* span = s->AsSpan();
      if (SpanPoint* on_seg = FindSpanPointOnSegment(&s->ptT, segment))
        if (EdgeSpan* cs = on_seg->span->AsSpan()) InsertCoincidentSpan(span, cs);
    }
  }
  return true;
}

bool FindCoincidenceOverlaps(CoincidenceList* list, CoincidenceList* result) {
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
    if (flipped) {
      if (o_end->deleted()) continue;
      // Walk backwards on the opposite side from the span just before its end.
      EdgeSpan* before = o_end->prev;
      if (!before || before->t() == 1) return false;
      o_start = before;
    }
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
      bool start_keeps = w != 0 && (w > signed_(wind_diff) || (w == signed_(wind_diff) && ow <= signed_(o_wind_diff)));
      // A done keeper hands the role to the other side.
      if (start_keeps ? start->done : o_start->done) start_keeps = !start_keeps;
      if (start_keeps) {
        w += flipped ? -wind_diff : wind_diff;
        o += flipped ? -opp_diff : opp_diff;
        if (segment->oppEvenOdd()) o &= 1;
        if (segment->evenOdd()) w &= 1;
        else if (w < 0) return false;
        start->windValue = w, start->oppValue = o;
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
      for (EdgeSpan* s : {start, o_start})
        if (s->windValue == 0 && s->oppValue == 0) MarkSpanDone(s);
      EdgeSpanBase* next = start->next;
      if (next == end) break;
      if (!next || next->IsTail()) return false;
      start = next->AsSpan();
      EdgeSpan* o_next = flipped ? o_start->prev : o_start->next->AsSpan();
      if (o_next && o_next->t() != 1) o_start = o_next;
    }
  }
  return true;
}

void ReleaseDeletedCoincidence(CoincidenceList* list) {
  for (CoincidentSpanPair** head : {&list->head, &list->top})
    for (CoincidentSpanPair** at = head; *at;) {
      if ((*at)->coinStart->deleted) *at = (*at)->next;
      else at = &(*at)->next;
    }
}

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
        if (at_ends(pair->coinStart, pair->coinEnd)) MarkSegmentDone(SegmentOfPoint(pair->coinStart));
        if (at_ends(pair->oppStart, pair->oppEnd)) MarkSegmentDone(SegmentOfPoint(pair->oppStart));
        *at = pair->next;
      } else {
        at = &pair->next;
      }
    }
}

}  // namespace graphics::pathops
