/*
 * Chooses the edge on which a result's boundary goes on past the end of an edge, and marks edges
 * done so that walks come to an end. The three next-edge searches first try a plain continuation;
 * failing that, they turn around the ring of bearings at the junction, two of them carrying
 * winding sums from bearing to bearing. Spans put on the chase array during those turns are popped
 * later by the chase step, which settles sums at such a place and hands back an edge to walk from.
 * Start and end pointers serve as both input and output throughout.
 */
#include "graphics/pathops/edge_walk.h"

#include <utility>

namespace graphics::pathops {

namespace {

// A tail is a plain EdgeSpanBase without a next field, so the step up must go through AsSpan; at
// the tail the answer is null.
EdgeSpanBase* NextOf(EdgeSpanBase* s) {
  EdgeSpan* span = s->AsSpan();
  return span ? span->next : nullptr;
}

// The far end of the edge leaving `start` by `step`.
EdgeSpanBase* FarEnd(EdgeSpanBase* start, int32_t step) { return step > 0 ? NextOf(start) : start->prev; }

bool Covered(const EdgeSpan* span) { return span->windValue != 0 || span->oppValue != 0; }

// Looks at the edge above s, then the one below, and returns the bearing of the first that is
// covered, not done and has a sum. A covered, undone edge without a sum clears *done instead. The
// outputs keep the first covered edge met, done or not, so they may name another edge than the
// returned bearing does.
SpanBearing* ActiveBearingInner(EdgeSpanBase* s, EdgeSpanBase** start_out, EdgeSpanBase** end_out, bool* done) {
  if (EdgeSpan* up = s->AsSpan(); up && Covered(up)) {
    if (!*end_out) *start_out = s, *end_out = up->next;
    if (!up->done) {
      if (up->windSum != kUnsetWindSum) return up->toBearing;
      *done = false;
    }
  }
  if (EdgeSpan* down = s->prev; down && Covered(down)) {
    if (!*end_out) *start_out = s, *end_out = down;
    if (!down->done) {
      if (down->windSum != kUnsetWindSum) return s->fromBearing;
      *done = false;
    }
  }
  return nullptr;
}

// The simple continuation across the far end of (start, end): the next segment, with *next_start
// and *next_end set to its edge and the current edge marked done; null (with *simple false) at a
// junction. Also null, with *simple true, when the current edge is already done.
EdgeSegment* SimpleContinuation(EdgeSpanBase* start, EdgeSpanBase* end, EdgeSpanBase** next_start,
                                EdgeSpanBase** next_end, bool* simple) {
  int32_t step = Step(start, end);
  // The step goes by address so that FarEnd below works with the direction NextChase leaves in it.
  // *next_start is handed over for writing too, which is why callers keep copies of the current
  // edge.
  EdgeSegment* other = NextChase(next_start, &step, nullptr, nullptr);
  *simple = other != nullptr;
  if (!other) return nullptr;
  EdgeSpan* starter = Starter(start, end);
  // *simple stays true here: the walk has come back to a used edge, and callers then stop without
  // turning at the junction.
  if (starter->done) return nullptr;
  MarkSpanDone(starter);
  *next_end = FarEnd(*next_start, step);
  return other;
}

}  // namespace

// The ends must differ in t. If a has the smaller t it cannot be the tail, so AsSpan is not null
// there; in the other direction the bearing belongs to the lower side of a.
SpanBearing* BearingOfEdge(EdgeSpanBase* a, EdgeSpanBase* b) {
  return a->t() < b->t() ? a->AsSpan()->toBearing : a->fromBearing;
}

// The caller must pass *end_out null and *done true, since *end_out is filled only while null and
// *done is only ever cleared. After start itself, just its immediate neighbour in the point ring
// is tried.
SpanBearing* ActiveBearing(EdgeSegment*, EdgeSpanBase* start, EdgeSpanBase** start_out, EdgeSpanBase** end_out,
                           bool* done) {
  if (SpanBearing* b = ActiveBearingInner(start, start_out, end_out, done)) return b;
  return ActiveBearingInner(start->ptT.next->span, start_out, end_out, done);
}

// Goes around the ring from the edge's bearing for a sum that is already known, and computes sums
// only if that fails. The bearing returned is the one where the search stopped, not always the
// edge's own. On a null return *sortable is not set, so test the result before reading it.
SpanBearing* BearingWinding(EdgeSpanBase* start, EdgeSpanBase* end, int32_t* winding, bool* sortable) {
  SpanBearing* bearing = BearingOfEdge(start, end);
  if (!bearing) {
    *winding = kUnsetWindSum;
    return nullptr;
  }
  const SpanBearing* first = bearing;
  bool compute = false, looped = false, unorderable = false;
  int32_t w = kUnsetWindSum;
  for (int32_t budget = kRingStepBudget;; ) {
    if (--budget < 0) return nullptr;
    bearing = bearing->next;
    if (!bearing) return nullptr;
    unorderable |= bearing->unorderable;
    // The first return to `first` only sets looped and reads its sum; the second one ends the
    // search. In a ring A, B, C begun at A, the steps are B, C, A, B, C, A, and the sixth switches
    // to computing. An unorderable bearing switches at once.
    if ((compute = unorderable || (bearing == first && looped))) break;
    looped |= bearing == first;
    w = BearingWindSum(bearing);
    if (w != kUnsetWindSum) break;
  }
  if (compute) {
    // The ring's order may be useless: every member's own sum decides.
    const SpanBearing* stop = bearing;
    w = kUnsetWindSum;
    int32_t budget = kRingStepBudget;
    do {
      EdgeSpan* lesser = Starter(bearing->start, bearing->end);
      int32_t test = lesser->windSum;
      if (test == kUnsetWindSum) test = ComputeSpanWindSum(lesser);
      // A later sum replaces an earlier one, so w ends as the sum of the last member that has one,
      // and stays unset only if none does.
      if (test != kUnsetWindSum) w = test;
      bearing = bearing->next;
      if (!bearing || --budget < 0) return nullptr;
    } while (bearing != stop);
  }
  *sortable = !unorderable;
  *winding = w;
  return bearing;
}

// A null result has three readings: *unsortable true when the junction could not be used, *simple
// true when the edge was already done, and neither when no bearing around the junction is active.
// *unsortable is only ever raised here, so the caller must clear it first.
EdgeSegment* FindNextOperationEdge(EdgeSegment* segment, ChaseArray* chase, EdgeSpanBase** next_start,
                                   EdgeSpanBase** next_end, bool* unsortable, bool* simple, PathOperation operation,
                                   int32_t mask_one, int32_t mask_two) {
  EdgeSpanBase* start = *next_start;
  EdgeSpanBase* end = *next_end;
  const int32_t step = Step(start, end);
  if (EdgeSegment* other = SimpleContinuation(start, end, next_start, next_end, simple)) return other;
  if (*simple) return nullptr;
  EdgeSpanBase* end_near = FarEnd(start, step);
  const auto give_up = [&]() -> EdgeSegment* {
    *unsortable = true;
    // Without this mark FindUndoneSpan could offer the same edge again and the search would
    // repeat.
    MarkSpanDone(Starter(start, end));
    return nullptr;
  };
  if (!end_near || ComputeBearingRingSum(segment, start, end_near, kOperationSum) == kFailedRingSum) return give_up();
  // This bearing points from the junction back along the edge just walked, so the turn begins at
  // its neighbour and ends on coming back to it.
  SpanBearing* bearing = BearingOfEdge(end, start);
  if (!bearing || bearing->unorderable) return give_up();
  int32_t one = UpdatedWinding(end, start);
  if (one == kUnsetWindSum) return give_up();
  int32_t two = UpdatedOppositeWinding(end, start);
  // The two sums are relative to the segment's own operand. The swap puts them in a fixed order,
  // which mask_one and mask_two depend on.
  if (segment->operand()) std::swap(one, two);
  SpanBearing* found = nullptr;
  bool found_done = false;
  int32_t active = 0;
  int32_t budget = kRingStepBudget;
  for (SpanBearing* next = bearing->next; next && next != bearing; next = next->next) {
    if (--budget < 0) return give_up();
    EdgeSegment* next_segment = BearingSegment(next);
    // The call carries one and two past this bearing, so it must run for each bearing in ring
    // order, even for done segments and after an edge has been found.
    const bool keep =
        IsActiveForOperation(next_segment, next->start, next->end, mask_one, mask_two, operation, &one, &two);
    if (keep) {
      ++active;
      // A done choice gives way only at an odd count of active edges: if the first active edge is
      // done, the second is passed over and the third is taken. Once an undone edge is held,
      // nothing replaces it.
      if (!found || (found_done && (active & 1))) {
        found = next;
        found_done = Starter(next->start, next->end)->done;
      }
    }
    if (next_segment->done()) continue;
    if (!keep) MarkDoneAndChase(next_segment, next->start, next->end, nullptr);
    if (next->lastMarked) chase->push_back(next->lastMarked);
  }
  MarkSpanDone(Starter(start, end));
  if (!found) return nullptr;
  *next_start = found->start;
  *next_end = found->end;
  return BearingSegment(found);
}

// The same turn with a single sum and no operands. Whether the edge was already done is not
// reported apart: the caller sees null with *unsortable untouched, just as when no edge is active.
EdgeSegment* FindNextWindingEdge(EdgeSegment* segment, ChaseArray* chase, EdgeSpanBase** next_start,
                                 EdgeSpanBase** next_end, bool* unsortable) {
  EdgeSpanBase* start = *next_start;
  EdgeSpanBase* end = *next_end;
  const int32_t step = Step(start, end);
  bool simple;
  if (EdgeSegment* other = SimpleContinuation(start, end, next_start, next_end, &simple)) return other;
  if (simple) return nullptr;
  EdgeSpanBase* end_near = FarEnd(start, step);
  const auto give_up = [&]() -> EdgeSegment* {
    *unsortable = true;
    MarkSpanDone(Starter(start, end));
    return nullptr;
  };
  if (!end_near || ComputeBearingRingSum(segment, start, end_near, kWindingSum) == kFailedRingSum) return give_up();
  SpanBearing* bearing = BearingOfEdge(end, start);
  if (!bearing || bearing->unorderable) return give_up();
  int32_t sum = UpdatedWinding(end, start);
  SpanBearing* found = nullptr;
  bool found_done = false;
  int32_t active = 0;
  int32_t budget = kRingStepBudget;
  for (SpanBearing* next = bearing->next; next && next != bearing; next = next->next) {
    if (--budget < 0) return give_up();
    EdgeSegment* next_segment = BearingSegment(next);
    // This call moves sum past the bearing, so the loop has no early exit after a find and the
    // done test comes later.
    const bool keep = IsActiveForWinding(next->start, next->end, &sum);
    if (keep) {
      ++active;
      if (!found || (found_done && (active & 1))) {
        found = next;
        found_done = Starter(next->start, next->end)->done;
      }
    }
    if (next_segment->done()) continue;
    if (!keep) MarkDoneAndChase(next_segment, next->start, next->end, nullptr);
    if (next->lastMarked) chase->push_back(next->lastMarked);
  }
  MarkSpanDone(Starter(start, end));
  if (!found) return nullptr;
  *next_start = found->start;
  *next_end = found->end;
  return BearingSegment(found);
}

EdgeSegment* FindNextEvenOddEdge(EdgeSegment*, EdgeSpanBase** next_start, EdgeSpanBase** next_end,
                                 bool* unsortable) {
  EdgeSpanBase* start = *next_start;
  EdgeSpanBase* end = *next_end;
  bool simple;
  if (EdgeSegment* other = SimpleContinuation(start, end, next_start, next_end, &simple)) return other;
  if (simple) return nullptr;
  SpanBearing* bearing = BearingOfEdge(end, start);
  if (!bearing || bearing->unorderable) {
    *unsortable = true;
    MarkSpanDone(Starter(start, end));
    return nullptr;
  }
  // Every covered edge bounds an even-odd fill: turning to the neighbour in the ring keeps the
  // boundary to one side. A done neighbour hands the choice on to the next one at an odd count.
  SpanBearing* found = nullptr;
  bool found_done = false;
  int32_t active = 0;
  int32_t budget = kRingStepBudget;
  for (SpanBearing* next = bearing->next; next && next != bearing; next = next->next) {
    if (--budget < 0) break;
    ++active;
    if (!found || (found_done && (active & 1))) {
      found = next;
      // No sums are carried here, so the turn can stop at the first choice that is not done.
      if (!(found_done = Starter(next->start, next->end)->done)) break;
    }
  }
  MarkSpanDone(Starter(start, end));
  if (!found) return nullptr;
  *next_start = found->start;
  *next_end = found->end;
  return BearingSegment(found);
}

// Marks the edge done, then each edge that plainly continues it, until a junction, a finished
// segment or a repeat. False means only that the step budget ran out. `found` may be null;
// otherwise it gets the last span NextChase reported, or null after a repeat.
bool MarkDoneAndChase(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, EdgeSpanBase** found) {
  int32_t step = Step(start, end);
  EdgeSpan* min_span = Starter(start, end);
  MarkSpanDone(min_span);
  EdgeSpanBase* last = nullptr;
  EdgeSegment* other = segment;
  EdgeSpan* prior_done = nullptr;
  EdgeSpan* last_done = nullptr;
  int32_t budget = kChaseBudget;
  while ((other = NextChase(&start, &step, &min_span, &last))) {
    if (--budget <= 0) {
      segment->contour->context->budgetExhausted = true;
      return false;
    }
    if (other->done()) break;
    // Remembering two spans catches a chain that swings between them: after A and B, meeting A
    // again matches prior_done. Longer cycles are left to the done test and the budget.
    if (last_done == min_span || prior_done == min_span) {
      if (found) *found = nullptr;
      return true;
    }
    MarkSpanDone(min_span);
    prior_done = last_done;
    last_done = min_span;
  }
  if (found) *found = last;
  return true;
}

namespace {

// The chase step shared by both walks; `operation` selects the two-operand sums.
bool ChaseStep(ChaseArray* chase, EdgeSpanBase** start_ptr, EdgeSpanBase** end_ptr, EdgeSegment** result,
               bool operation) {
  // A popped span either yields an edge and goes back on the stack, because its junction may hold
  // more edges to walk, or is dropped for good. Returning true with *result null ends the chase
  // without an edge; false is a failure.
  while (!chase->empty()) {
    EdgeSpanBase* span = chase->back();
    chase->pop_back();
    EdgeSegment* segment;
    if (operation) {
      SpanPoint* prev = PointRingPrevious(&span->ptT);
      if (!prev) return false;
      *start_ptr = prev->span;
      segment = (*start_ptr)->segment;
    } else {
      // ActiveBearing ignores its segment argument, so it does not matter that *start_ptr may lie
      // on another segment than span.
      segment = span->segment;
      *start_ptr = span->ptT.next->span;
    }
    bool done = true;
    *end_ptr = nullptr;
    if (SpanBearing* last = ActiveBearing(segment, *start_ptr, start_ptr, end_ptr, &done)) {
      *start_ptr = last->start;
      *end_ptr = last->end;
      chase->push_back(span);
      *result = BearingSegment(last);
      return true;
    }
    // Either no covered edge here is still undone, or there is no covered edge at all, so the span
    // is dropped.
    if (done || !*end_ptr) continue;
    int32_t winding;
    bool sortable;
    SpanBearing* bearing = BearingWinding(*start_ptr, *end_ptr, &winding, &sortable);
    if (!bearing) {
      *result = nullptr;
      return true;
    }
    if (winding == kUnsetWindSum) continue;
    int32_t one = 0, two = 0;
    if (sortable) {
      segment = BearingSegment(bearing);
      one = ReverseWindingOfBearing(bearing);
      if (operation) {
        if (one == kUnsetWindSum) {
          *result = nullptr;
          return true;
        }
        two = ReverseOppositeWindingOfBearing(bearing);
        if (two == kUnsetWindSum) {
          *result = nullptr;
          return true;
        }
        if (segment->operand()) std::swap(one, two);
      }
    }
    EdgeSegment* first = nullptr;
    const SpanBearing* first_bearing = bearing;
    int32_t budget = kRingStepBudget;
    for (SpanBearing* b = bearing->next; b && b != first_bearing; b = b->next) {
      if (--budget < 0) return false;
      segment = BearingSegment(b);
      int32_t max = 0, sum = 0, opp_max = 0, opp_sum = 0;
      if (sortable) {
        // Sums move past a bearing even if its edge is done; skipping it would give the bearings
        // after it wrong sums.
        if (operation) SetUpWindings(segment, b->start, b->end, &one, &two, &max, &sum, &opp_max, &opp_sum);
        else SetUpWinding(b->start, b->end, &max, &one), sum = one;
      }
      if (Starter(b->start, b->end)->done) continue;
      // In a ring without a usable order no sum can be carried around, so only an edge that
      // already has its own sum may be picked.
      if (!first && (sortable || Starter(b->start, b->end)->windSum != kUnsetWindSum)) {
        first = segment;
        *start_ptr = b->start;
        *end_ptr = b->end;
      }
      if (!sortable) continue;
      if (operation) {
        // The loop goes on after `first` is chosen, so that the other undone edges at the junction
        // get their sums as well.
        if (!MarkBearingWinding(segment, max, sum, opp_max, opp_sum, b, nullptr)) return false;
      } else {
        MarkBearingWinding(segment, max, sum, b, nullptr);
      }
    }
    if (first) {
      chase->push_back(span);
      *result = first;
      return true;
    }
  }
  *result = nullptr;
  return true;
}

}  // namespace

bool ChaseOperation(ChaseArray* chase, EdgeSpanBase** start, EdgeSpanBase** end, EdgeSegment** segment_out) {
  return ChaseStep(chase, start, end, segment_out, true);
}

// Null covers both a failed step and an empty chase; ChaseOperation keeps the two apart.
EdgeSegment* ChaseWinding(ChaseArray* chase, EdgeSpanBase** start, EdgeSpanBase** end) {
  EdgeSegment* result = nullptr;
  if (!ChaseStep(chase, start, end, &result, false)) return nullptr;
  return result;
}

EdgeSpan* FindUndoneSpan(EdgeContour* first) {
  for (EdgeContour* c = first; c; c = c->next) {
    // The head segment is embedded in the contour, so its address is never null; the count alone
    // tells that there is nothing to visit.
    if (c->count == 0) continue;
    for (EdgeSegment* segment = &c->head; segment; segment = segment->next) {
      if (segment->done()) continue;
      for (EdgeSpan* s = &segment->head; s; s = s->next->AsSpan())
        if (!s->done) return s;
    }
  }
  return nullptr;
}

}  // namespace graphics::pathops
