/*
 * Combines two paths, simplifies one, or rewrites a path for the nonzero rule. Combining and
 * simplifying follow one course: the paths become contours of segments, these are sorted,
 * intersected and cleared of coincidences, and a walk then follows the edges that bound the result
 * and hands them to a writer. The walks mark spans done as they go, and that shared state is what
 * brings them to an end. Boxes, empty paths and convex paths take shortcuts. Steps are counted
 * against budgets, and when one runs out the operation fails and the caller's path keeps its old
 * contents.
 */
#include "graphics/pathops/path_operations.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "graphics/pathops/coincidence_list.h"
#include "graphics/pathops/coincidence_resolution.h"
#include "graphics/pathops/contour_intersections.h"
#include "graphics/pathops/edge_builder.h"
#include "graphics/pathops/edge_walk.h"
#include "graphics/pathops/path_services.h"
#include "graphics/pathops/result_writer.h"

namespace graphics::pathops {

namespace {

#include "operation_tables.inc"

// Steps a whole walk may take (each step settles at least one span).
constexpr int32_t kWalkBudget = 1 << 22;

// Bit 2 of the fill type marks the inverse rules, so types 2 and 3 answer true.
bool IsInverse(const VectorPath& path) { return (path.fill_type() & 2) != 0; }

void ResetTo(VectorPath* path, int32_t fill) {
  *path = VectorPath();
  path->set_fill_type(fill);
}

// Every span the walk could write is settled; a walk that stops with spans left unreached would
// drop edges from the result.
bool EverySpanSettled(EdgeContour* first) {
  for (EdgeContour* c = first; c; c = c->next) {
    // A contour without segments has nothing to settle, and its embedded head segment is not
    // looked at.
    if (c->count == 0) continue;
    for (EdgeSegment* s = &c->head; s; s = s->next)
      for (EdgeSpan* span = &s->head; span; span = span->next->AsSpan())
        if (!span->done && (span->windValue != 0 || span->oppValue != 0)) return false;
  }
  return true;
}

// The working records of one operation; they all go when it returns.
struct OperationRecords {
  // The members are given each other's addresses here, so the records must stay where they were
  // built and not be copied.
  OperationRecords() {
    InitOperationContext(&context, &arena, &first);
    InitCoincidenceList(&coincidence, &context);
  }
  // The arena starts on 4 KiB inside the records (on the entry's stack).
  alignas(16) char inline_storage[OperationArena::kBlockSize];
  // Must be declared after inline_storage, whose address it takes. Small operations can then
  // finish without a heap block for the arena.
  OperationArena arena{inline_storage, sizeof inline_storage};
  EdgeContour first = {};
  OperationContext context;
  CoincidenceList coincidence;
  EdgeBuilder builder;
};

// Every contour against itself and the ones after it (sorted by top: a false answer ends the run).
bool IntersectContours(EdgeContour* list, CoincidenceList* coincidence) {
  // The inner loop starts at `c` itself to find self-crossings: three contours make at most six
  // pairs. A false answer skips only the remaining partners of `c`; the outer loop goes on.
  for (EdgeContour* c = list; c; c = c->next)
    for (EdgeContour* d = c; d; d = d->next)
      if (!AddContourIntersections(c, d, coincidence)) break;
  return !list->context->budgetExhausted;
}

// Ends the contour a walk wrote: the edge it stopped on goes in too when it is still to be written.
bool CloseWalkContour(EdgeSegment* current, EdgeSpanBase* start, EdgeSpanBase* end, ResultPathWriter* writer) {
  // The walks write an edge only once they know its successor, so the edge they stop on is still
  // pending here. The done test keeps an edge from being written twice, and the contour is
  // finished in either case.
  if (IsActiveForWinding(current, start, end) && !IsWriterClosed(writer)) {
    EdgeSpan* starter = Starter(start, end);
    if (!starter->done) {
      if (!AddCurveToWriter(current, start, end, writer)) return false;
      MarkSpanDone(starter);
    }
  }
  FinishWriterContour(writer);
  return true;
}

// An edge the result does not keep: marks it done along its chain and queues the chain's last span
// for the chase, once.
bool SettleInactiveEdge(EdgeSegment* current, EdgeSpanBase* start, EdgeSpanBase* end, ChaseArray* chase) {
  EdgeSpanBase* last = nullptr;
  // The `chased` flag stays set on the span, so a span reached again over another chain is not
  // queued a second time.
  if (!MarkDoneAndChase(current, start, end, &last)) return false;
  if (last && !last->chased) {
    last->chased = true;
    chase->push_back(last);
  }
  return true;
}

}  // namespace

// Each round of the outer loop takes a seed span and follows edges from it. An active edge starts
// a contour that is written until it closes or cannot go on; an inactive one is settled.
// ChaseOperation then picks the next edge from the queued spans, and when it has none a new seed
// is sought. The masks carry the fill rule of each operand.
bool OperationWalk(EdgeContour* list, PathOperation operation, int32_t mask_one, int32_t mask_two,
                   ResultPathWriter* writer) {
  OperationContext* context = list->context;
  ChaseArray chase;
  chase.reserve(8);
  int32_t budget = kWalkBudget;
  for (;;) {
    EdgeSpan* span = FindSeedSpan(list);
    // Running out of seeds is success only if no winding span was left behind and the budget held.
    if (!span) return EverySpanSettled(list) && !context->budgetExhausted;
    EdgeSegment* current = span->segment;
    // The edge is taken from the span's far end back to the span, so `start` is the later of the
    // two.
    EdgeSpanBase* start = span->next;
    EdgeSpanBase* end = span;
    chase.clear();
    bool unsortable = false, simple = false, last_simple = false;
    for (;;) {
      // One budget covers both loops, 4194304 steps in all, so edges that keep leading to each
      // other end in failure and not in an endless loop.
      if (--budget < 0) return false;
      if (IsActiveForOperation(current, start, end, mask_one, mask_two, operation)) {
        do {
          if (--budget < 0) return false;
          if (!unsortable && current->done()) break;
          EdgeSpanBase* next_start = start;
          EdgeSpanBase* next_end = end;
          // Keeps the answer of the step before, because the call below may overwrite `simple` and
          // the branch without a next edge needs the earlier one.
          last_simple = simple;
          EdgeSegment* next = FindNextOperationEdge(current, &chase, &next_start, &next_end, &unsortable, &simple,
                                                    operation, mask_one, mask_two);
          if (context->windingFailed || context->budgetExhausted) return false;
          if (!next) {
            // No edge follows. A curve (verb 1 is a line) may still be a contour alone when the
            // writer has not begun one, so it is written; otherwise the edge goes in only if the
            // step before was simple.
            if (!unsortable && !WriterHasFirst(writer) && current->verb != 1 && !IsWriterClosed(writer)) {
              if (!AddCurveToWriter(current, start, end, writer)) return false;
            } else if (last_simple) {
              if (!AddCurveToWriter(current, start, end, writer)) return false;
            }
            break;
          }
          if (!AddCurveToWriter(current, start, end, writer)) return false;
          current = next;
          start = next_start;
          // With unsortable edges the done flag of the segment is not trusted to stop the loop, so
          // it ends at a starter span that is already done.
          end = next_end;
        } while (!IsWriterClosed(writer) && (!unsortable || !Starter(start, end)->done));
        if (!CloseWalkContour(current, start, end, writer)) return false;
      } else if (!SettleInactiveEdge(current, start, end, &chase)) {
        return false;
      }
      // False is a failure, whereas true with a null `current` only means that the queue gave no
      // more edges.
      if (!ChaseOperation(&chase, &start, &end, &current)) return false;
      if (context->windingFailed || context->budgetExhausted) return false;
      if (!current) break;
    }
  }
}

// The same course as OperationWalk for a single path: no operand masks, and activity depends on
// the winding alone. When no next edge is found the loop just breaks, and CloseWalkContour decides
// about the last edge.
bool WindingWalk(EdgeContour* list, ResultPathWriter* writer) {
  OperationContext* context = list->context;
  ChaseArray chase;
  chase.reserve(8);
  int32_t budget = kWalkBudget;
  for (;;) {
    EdgeSpan* span = FindSeedSpan(list);
    if (!span) return EverySpanSettled(list) && !context->budgetExhausted;
    EdgeSegment* current = span->segment;
    EdgeSpanBase* start = span->next;
    EdgeSpanBase* end = span;
    chase.clear();
    bool unsortable = false;
    for (;;) {
      if (--budget < 0) return false;
      if (IsActiveForWinding(current, start, end)) {
        do {
          if (--budget < 0) return false;
          if (!unsortable && current->done()) break;
          EdgeSpanBase* next_start = start;
          EdgeSpanBase* next_end = end;
          EdgeSegment* next = FindNextWindingEdge(current, &chase, &next_start, &next_end, &unsortable);
          if (context->budgetExhausted) return false;
          if (!next) break;
          if (!AddCurveToWriter(current, start, end, writer)) return false;
          current = next;
          start = next_start;
          end = next_end;
        } while (!IsWriterClosed(writer) && (!unsortable || !Starter(start, end)->done));
        if (!CloseWalkContour(current, start, end, writer)) return false;
      } else if (!SettleInactiveEdge(current, start, end, &chase)) {
        return false;
      }
      current = ChaseWinding(&chase, &start, &end);
      if (context->budgetExhausted) return false;
      if (!current) break;
    }
  }
}

// Follows undone edges without asking for windings, so there is no inactive edge to settle and no
// chase queue. Each round writes one contour, starting from an undone span.
bool EvenOddWalk(EdgeContour* list, ResultPathWriter* writer) {
  int64_t budget = 1000000;
  for (;;) {
    EdgeSpan* span = FindUndoneSpan(list);
    if (!span) return !list->context->budgetExhausted;
    if (budget <= 0) return false;
    // With the charges below, a contour that closes costs as much as it has edges. For four edges:
    // plus 1 here, minus 1 after each of the first three, minus 2 at the end, so 4 less.
    ++budget;
    EdgeSegment* current = span->segment;
    EdgeSpanBase* start = span->next;
    EdgeSpanBase* end = span;
    bool unsortable = false;
    for (;;) {
      if (!unsortable && current->done()) break;
      EdgeSpanBase* next_start = start;
      EdgeSpanBase* next_end = end;
      EdgeSegment* next = FindNextEvenOddEdge(current, &next_start, &next_end, &unsortable);
      if (!next) break;
      if (!AddCurveToWriter(current, start, end, writer)) return false;
      current = next;
      start = next_start;
      end = next_end;
      if (IsWriterClosed(writer) || (unsortable && Starter(start, end)->done)) break;
      if (--budget < 2) return false;
    }
    // Stopping on an open contour is accepted only if the edge it stopped on is already done;
    // otherwise an edge would be lost from the result.
    if (!IsWriterClosed(writer) && !Starter(start, end)->done) return false;
    FinishWriterContour(writer);
    budget -= 2;
  }
}

namespace {

// Builds one or two paths into sorted, intersected contours with their coincidences resolved.
// *empty is set when no contour has a segment.
bool PrepareEdges(OperationRecords* r, EdgeContour** list, bool* empty, bool even_odd, bool opposite_even_odd) {
  *empty = false;
  if (!FinishEdgeBuilding(&r->builder)) return false;
  *list = &r->first;
  // Sorting comes before intersecting, because the pair loop stops early on the order of the tops.
  // With no segments at all this returns true, so callers must test *empty before they use the
  // list.
  if (!SortContours(list, even_odd, opposite_even_odd)) {
    *empty = true;
    return true;
  }
  // Coincident runs are recorded while contours are intersected, so they can be resolved only
  // afterwards.
  if (!IntersectContours(*list, &r->coincidence)) return false;
  return ResolveCoincidence(*list, &r->coincidence) && !r->context.budgetExhausted;
}

}  // namespace

PathOperation OperationRun(PathOperation requested, bool inverse_one, bool inverse_two) {
  // The table has four entries for each operation: operation 2 with only the first path inverse
  // reads entry 2 * 4 + 2 + 0 = 10. The highest index is 4 * 4 + 3 = 19.
  return static_cast<PathOperation>(kOperationRun[requested * 4 + inverse_one * 2 + inverse_two]);
}

// The lookup goes by the operation that OperationRun returned, not by the one requested.
bool ResultInverse(PathOperation run, bool inverse_one, bool inverse_two) {
  return kResultInverse[run * 4 + inverse_one * 2 + inverse_two] != 0;
}

// Relinks the contours by top, then left, and drops the empty ones from the chain. False means
// that none had a segment; the list is then left as it was.
bool SortContours(EdgeContour** list, bool even_odd, bool opposite_even_odd) {
  std::vector<EdgeContour*> sorted;
  for (EdgeContour* c = *list; c; c = c->next) {
    if (c->count == 0) continue;
    // Each contour records the rule of the other path: contours of the second operand get the
    // first path's rule, and the reverse.
    c->oppEvenOdd = c->operand ? even_odd : opposite_even_odd;
    sorted.push_back(c);
  }
  if (sorted.empty()) return false;
  if (sorted.size() > 1)
    std::sort(sorted.begin(), sorted.end(), [](const EdgeContour* a, const EdgeContour* b) {
      if (a->bounds.top != b->bounds.top) return a->bounds.top < b->bounds.top;
      return a->bounds.left < b->bounds.left;
    });
  for (size_t i = 0; i + 1 < sorted.size(); ++i) sorted[i]->next = sorted[i + 1];
  sorted.back()->next = nullptr;
  // The builder's first contour may now stand anywhere in the chain or be out of it, so the
  // context has to follow the new front.
  sorted.front()->context->firstContour = sorted.front();
  *list = sorted.front();
  return true;
}

bool CombinePaths(const VectorPath& one_in, const VectorPath& two_in, PathOperation operation, VectorPath* result) {
  // Besides refusing unknown operations, this keeps the table lookups below within range.
  if (operation < kDifference || operation > kReverseDifference) return false;
  // Copies: the result may be one of the inputs.
  VectorPath one = one_in, two = two_in;
  const bool inverse_one = IsInverse(one), inverse_two = IsInverse(two);
  PathOperation run = OperationRun(operation, inverse_one, inverse_two);
  const bool inverse = ResultInverse(run, inverse_one, inverse_two);
  // Results carry an even-odd rule: 1, or 3 when the result is inverse.
  const int32_t fill = inverse ? 3 : 1;
  Rect box_one, box_two;
  // Two boxes need no walk: left, top, right, bottom 0, 0, 10, 10 and 5, 5, 20, 20 give 5, 5, 10,
  // 10. Boxes that do not overlap give a path without contours.
  if (run == kIntersect && PathIsBox(one, &box_one) && PathIsBox(two, &box_two)) {
    ResetTo(result, fill);
    const Rect overlap = {std::max(box_one.left, box_two.left), std::max(box_one.top, box_two.top),
                          std::min(box_one.right, box_two.right), std::min(box_one.bottom, box_two.bottom)};
    if (!overlap.IsEmpty()) AddBoxToPath(result, overlap);
    return true;
  }
  // With one side empty the answer is the other path, the path subtracted from, or nothing. That
  // path may still cross itself, so it goes through SimplifyPath.
  if (PathIsEmpty(one) || PathIsEmpty(two)) {
    VectorPath work;
    switch (run) {
      case kIntersect: break;
      case kUnion:
      case kXor: work = PathIsEmpty(one) ? two : one; break;
      case kDifference: if (!PathIsEmpty(one)) work = one; break;
      case kReverseDifference: if (!PathIsEmpty(two)) work = two; break;
    }
    // SimplifyPath takes the inverse bit of the result from its input, so the bit is set right
    // before the call.
    if (IsInverse(work) != inverse) work.set_fill_type(work.fill_type() ^ 2);
    return SimplifyPath(work, result);
  }
  // The swap must wait until `inverse` is known, as its lookup takes the flags in the original
  // order. From here on only the plain difference remains.
  if (run == kReverseDifference) {
    std::swap(one, two);
    run = kDifference;
  }
  OperationRecords r;
  // The builder is given the addresses of the local copies, so writing to `result` later cannot
  // disturb its input.
  InitEdgeBuilder(&r.builder, &one, &r.first, &r.context);
  if (r.builder.unparseable) return false;
  const int32_t mask_one = r.builder.xorMask[0];
  AddOperandPath(&r.builder, &two);
  if (r.builder.unparseable) return false;
  const int32_t mask_two = r.builder.xorMask[1];
  EdgeContour* list = nullptr;
  bool empty = false;
  if (!PrepareEdges(&r, &list, &empty, mask_one == 1, mask_two == 1)) return false;
  if (empty) {
    ResetTo(result, fill);
    return true;
  }
  // The walk writes straight into `result`, so the old contents are kept to be put back on
  // failure. Failures before this point have not touched it.
  VectorPath saved = *result;
  ResetTo(result, fill);
  ResultPathWriter writer;
  InitResultPathWriter(&writer, result);
  if (!OperationWalk(list, run, mask_one, mask_two, &writer)) {
    *result = saved;
    return false;
  }
  AssembleWriter(&writer);
  return true;
}

bool SimplifyPath(const VectorPath& path_in, VectorPath* result) {
  const VectorPath path = path_in;  // the result may be the input
  const int32_t fill = IsInverse(path) ? 3 : 1;
  if (PathIsConvex(path)) {
    // A convex path whose points all lie on one line fills nothing.
    bool trivial = true;
    Point previous = {0, 0};
    DPoint previous_vector = {0, 0};
    const Point* p = path.points();
    const auto add = [&](Point q) {
      // A repeated point would leave a zero vector, whose cross product with the next step is 0
      // and would hide a real turn.
      if (q == previous) return;
      const DPoint v = {static_cast<double>(q.x) - previous.x, static_cast<double>(q.y) - previous.y};
      // Points lie on one line as long as each step is parallel to the one before. From (0,0) to
      // (5,0) to (5,5) the steps (5,0) and (0,5) have the cross product 25, so the path is not
      // trivial.
      if (previous_vector.Cross(v) != 0) trivial = false;
      previous_vector = v;
      previous = q;
    };
    Point contour_start = {0, 0};
    for (int32_t v = 0, at = 0; v < path.verb_count(); ++v) {
      const uint8_t verb = path.verbs()[v];
      switch (verb) {
        case kPathMove:
          previous = contour_start = p[at];
          previous_vector = {0, 0};
          break;
        case kPathLine: add(p[at]); break;
        case kPathQuad:
        // Control points count as well, since a curve with its ends on the line can still bulge
        // away from it. The order within one curve does not matter for this test.
        case kPathConic: add(p[at + 1]), add(p[at]); break;
        case kPathCubic: add(p[at + 2]), add(p[at + 1]), add(p[at]); break;
        case kPathClose: break;
      }
      at += PointsForVerb(verb);
    }
    add(contour_start);  // the forced close
    if (trivial) ResetTo(result, fill);
    else if (result != &path_in) *result = path;
    // A convex path fills the same area under nonzero and even-odd, so changing the rule needs no
    // change to its points.
    result->set_fill_type(fill);
    return true;
  }
  OperationRecords r;
  InitEdgeBuilder(&r.builder, &path, &r.first, &r.context);
  EdgeContour* list = nullptr;
  bool empty = false;
  if (!PrepareEdges(&r, &list, &empty, false, false)) return false;
  if (empty) {
    ResetTo(result, fill);
    return true;
  }
  VectorPath saved = *result;
  ResetTo(result, fill);
  ResultPathWriter writer;
  InitResultPathWriter(&writer, result);
  // The mask is -1 for a nonzero path, which needs real windings; otherwise the even-odd walk
  // does.
  const bool walked = r.builder.xorMask[0] == -1 ? WindingWalk(list, &writer) : EvenOddWalk(list, &writer);
  if (!walked) {
    *result = saved;
    return false;
  }
  AssembleWriter(&writer);
  return true;
}

namespace {

// Every span done, values kept (the ray casts that settle the other contours still cross it).
void MarkAllSpansDone(EdgeSegment* segment) {
  for (EdgeSpan* s = &segment->head; s; s = s->next->AsSpan()) MarkSpanDone(s);
}

// Reversing turns both the order of the segments and the points within each: lines A to B and B to
// C become a move to C, then lines to B and A. A conic keeps its weight in either direction. The
// contour must have at least one segment.
void AppendContour(VectorPath* path, EdgeContour* contour, bool reverse) {
  std::vector<EdgeSegment*> segments;
  for (EdgeSegment* s = &contour->head; s; s = s->next) segments.push_back(s);
  if (reverse) std::reverse(segments.begin(), segments.end());
  path->MoveTo(reverse ? segments.front()->LastPoint() : segments.front()->pts[0]);
  for (EdgeSegment* s : segments) {
    const Point* p = s->pts;
    switch (s->verb) {
      case 1: path->LineTo(reverse ? p[0] : p[1]); break;
      case 2: path->QuadTo(p[1], reverse ? p[0] : p[2]); break;
      case 3: path->ConicTo(p[1], reverse ? p[0] : p[2], s->weight); break;
      case 4:
        if (reverse) path->CubicTo(p[2], p[1], p[0]);
        else path->CubicTo(p[1], p[2], p[3]);
        break;
    }
  }
  path->Close();
}

}  // namespace

// Contours are not cut, only turned round where needed, so that nested ones alternate in direction
// and the nonzero rule fills what even-odd filled.
bool ConvertFillToWinding(VectorPath* path) {
  const int32_t fill = path->fill_type();
  const int32_t target = fill == 1 ? 0 : fill == 3 ? 2 : fill;
  // A path with a non-finite coordinate cannot be converted (not even by the shortcut below).
  for (int32_t i = 0; i < path->point_count(); ++i)
    if (!std::isfinite(path->points()[i].x) || !std::isfinite(path->points()[i].y)) return false;
  bool several = false;
  // A move after the first verb means a second contour.
  for (int32_t v = 1; v < path->verb_count() && !several; ++v) several = path->verbs()[v] == kPathMove;
  if (!several) {
    const uint8_t direction = PathFirstDirection(*path);
    if (direction != 2) {
      // One contour fills the same area under either rule.
      path->set_fill_type(target);
      return true;
    }
  }
  OperationRecords r;
  InitEdgeBuilder(&r.builder, path, &r.first, &r.context);
  if (r.builder.unparseable || !FinishEdgeBuilding(&r.builder)) return false;
  if (r.first.count == 0) return true;
  if (!r.first.next) return false;
  for (EdgeContour* c = &r.first; c; c = c->next) {
    if (c->count == 0) continue;
    // Ties the end of each segment to the start of the next, and the last to the first, so that
    // neighbours are linked although no intersection pass runs here.
    for (EdgeSegment* s = &c->head; s; s = s->next)
      AddOppositeSpan(&s->tail, s->next ? &s->next->head : &c->head.head);
    c->ccw = -1;
    c->reverse = false;
  }
  // The phase must be set before the first FindSeedSpan, which runs here to find direction and
  // nesting and not to start a walk.
  r.context.phase = kPhaseFixWinding;
  r.context.firstContour = &r.first;
  bool any_reversed = false;
  while (EdgeSpan* span = FindSeedSpan(&r.first)) {
    EdgeContour* contour = span->segment->contour;
    // At an even depth a contour with nonzero `ccw` is reversed, at an odd depth one with zero. So
    // depth 0 and `ccw` 1 turns round, while depth 1 and `ccw` 1 stays.
    contour->reverse = (contour->ccw != 0) == ((r.context.nested & 1) == 0);
    any_reversed |= contour->reverse;
    // Marking the whole contour done makes the next seed come from another contour, so each is
    // decided once and the loop ends.
    for (EdgeSegment* s = &contour->head; s; s = s->next) MarkAllSpansDone(s);
    // Cleared so that the depth found for this contour does not carry over to the next seed.
    r.context.nested = 0;
  }
  if (!EverySpanSettled(&r.first)) return false;
  // When the directions already alternate, the points can stay exactly as they are.
  if (!any_reversed) {
    path->set_fill_type(target);
    return true;
  }
  VectorPath rewritten;
  for (EdgeContour* c = &r.first; c; c = c->next)
    if (c->count > 0) AppendContour(&rewritten, c, c->reverse);
  rewritten.set_fill_type(target);
  *path = rewritten;
  return true;
}

}  // namespace graphics::pathops
