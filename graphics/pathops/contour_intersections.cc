#include "graphics/pathops/contour_intersections.h"

#include <algorithm>
#include <cmath>

#include "graphics/pathops/curve_pair_intersection.h"
#include "graphics/pathops/tolerances.h"

namespace graphics::pathops {

namespace {

enum SegmentKind { kHorizontal, kVertical, kLine, kCurve };

SegmentKind KindOf(const EdgeSegment* s) {
  if (s->verb != 1) return kCurve;
  if (s->bounds.top == s->bounds.bottom) return kHorizontal;
  if (s->bounds.left == s->bounds.right) return kVertical;
  return kLine;
}

bool BoundsTouch(const Rect& a, const Rect& b) {
  return LessOrEqualUlps16(a.left, b.right) && LessOrEqualUlps16(b.left, a.right) &&
         LessOrEqualUlps16(a.top, b.bottom) && LessOrEqualUlps16(b.top, a.bottom);
}

DLine LineOf(const EdgeSegment* s) { return {DPoint::From(s->pts[0]), DPoint::From(s->pts[1])}; }

// An axis-aligned segment given by its bounds, against `first` (the set's first curve).
void AgainstAxis(const EdgeSegment* axis, SegmentKind kind, const EdgeSegment* first, IntersectionSet* set) {
  const Rect& b = axis->bounds;
  if (kind == kHorizontal) {
    const bool flipped = b.left != axis->pts[0].x;
    if (first->verb == 1) IntersectHorizontalLine(set, LineOf(first), b.left, b.right, b.top, flipped);
    else IntersectCurveHorizontal(set, first->Curve(), b.left, b.right, b.top, flipped);
  } else {
    const bool flipped = b.top != axis->pts[0].y;
    if (first->verb == 1) IntersectVerticalLine(set, LineOf(first), b.top, b.bottom, b.left, flipped);
    else IntersectCurveVertical(set, first->Curve(), b.top, b.bottom, b.left, flipped);
  }
}

bool IsWhole(float v) { return std::floor(v) == v; }

// True when both ends of `a` lie on one side of the line through `b`, farther from it than any
// near-point test reaches: the segments then share no exact, near or crossing point.
bool OneSideOf(const DLine& a, const DLine& b) {
  const DPoint along = b.p[1] - b.p[0];
  const double d0 = along.Cross(a.p[0] - b.p[0]), d1 = along.Cross(a.p[1] - b.p[0]);
  if (!(d0 * d1 > 0)) return false;
  double largest = 1;
  for (const DLine* l : {&a, &b})
    for (const DPoint& p : l->p) largest = std::max(largest, std::max(std::fabs(p.x), std::fabs(p.y)));
  // Near tests accept at most 16 ULPs of the largest coordinate, about largest * 2^-19; the
  // distances are |d| / |along|, compared squared.
  const double margin = largest * 0x1p-12, nearest = std::min(std::fabs(d0), std::fabs(d1));
  return nearest * nearest > margin * margin * along.LengthSquared();
}

bool LinesApart(const EdgeSegment* a, const EdgeSegment* b) {
  const DLine la = LineOf(a), lb = LineOf(b);
  return OneSideOf(la, lb) || OneSideOf(lb, la);
}

}  // namespace

void IntersectSegments(const EdgeSegment* wt, const EdgeSegment* wn, IntersectionSet* set, int* test_row) {
  set->Reset();
  set->max = 2;
  const SegmentKind kt = KindOf(wt), kn = KindOf(wn);
  const bool axis_t = kt == kHorizontal || kt == kVertical, axis_n = kn == kHorizontal || kn == kVertical;
  *test_row = 0;
  // Line pairs whose boxes touch are mostly far apart; they are told apart cheaply.
  if (kt != kCurve && kn != kCurve && LinesApart(wt, wn)) return;
  if (axis_t) {
    // The test segment by its bounds, always second.
    AgainstAxis(wt, kt, wn, set);
    *test_row = 1;
  } else if (axis_n) {
    AgainstAxis(wn, kn, wt, set);
  } else if (kt == kLine && kn == kLine) {
    IntersectLines(set, LineOf(wt), LineOf(wn));
  } else if (kt == kLine) {
    IntersectCurveLine(set, wn->Curve(), LineOf(wt));
    *test_row = 1;
  } else if (kn == kLine) {
    IntersectCurveLine(set, wt->Curve(), LineOf(wn));
  } else if (wt->verb >= wn->verb) {
    IntersectCurves(set, wt->Curve(), wn->Curve());
  } else {
    IntersectCurves(set, wn->Curve(), wt->Curve());
    *test_row = 1;
  }
}

namespace {

// Runs of consecutive segments with the union of their bounds: a pair of runs whose bounds do not
// touch holds no pair of segments whose bounds touch, so whole runs are skipped at once.
constexpr int32_t kRunLength = 16;

struct SegmentRun {
  EdgeSegment* first;
  int32_t count;
  Rect bounds;
};

SegmentRun* MakeRuns(EdgeContour* contour, int32_t* count) {
  *count = (contour->count + kRunLength - 1) / kRunLength;
  auto* runs = contour->context->arena->MakeArray<SegmentRun>(*count);
  EdgeSegment* s = &contour->head;
  for (int32_t r = 0; r < *count; ++r) {
    runs[r].first = s;
    Rect b = s->bounds;
    int32_t n = 0;
    for (; s && n < kRunLength; s = s->next, ++n)
      b = {std::min(b.left, s->bounds.left), std::min(b.top, s->bounds.top), std::max(b.right, s->bounds.right),
           std::max(b.bottom, s->bounds.bottom)};
    runs[r].count = n;
    runs[r].bounds = b;
  }
  return runs;
}

void AddSegmentIntersections(EdgeSegment* wt, EdgeSegment* wn, IntersectionSet& set, CoincidenceList* list) {
  int test_row = 0;
  IntersectSegments(wt, wn, &set, &test_row);
  OperationContext* context = wt->contour->context;
  if (set.failed) context->budgetExhausted = true;
  SpanPoint* run_start[2] = {nullptr, nullptr};
  bool run_open = false;
  for (int i = 0; i < set.used; ++i) {
    const Point fp = set.points[i].ToFloat();
    const double tt = set.t[test_row][i], nt = set.t[1 - test_row][i];
    SpanPoint* tp;
    SpanPoint* np;
    if (IsWhole(fp.x) && IsWhole(fp.y)) {
      tp = AddSpanAtT(wt, tt, fp);
      np = AddSpanAtT(wn, nt, fp);
    } else {
      tp = AddSpanAtT(wt, tt);
      np = AddSpanAtT(wn, nt);
    }
    if (!tp || !np) continue;
    if (tp != np && !PointRingContains(tp, np)) {
      // np's predecessor; meeting tp on the way means the rings are one already.
      SpanPoint* pred = np;
      bool joined = false;
      int32_t budget = kRingStepBudget;
      for (SpanPoint* walk = np->next; walk != np; walk = walk->next) {
        if (--budget < 0) {
          context->budgetExhausted = true;
          return;
        }
        if (walk == tp) {
          joined = true;
          break;
        }
        if (walk->next == np) pred = walk;
      }
      if (!joined) {
        SpanPoint* old_next = tp->next;
        tp->next = np;
        pred->next = old_next;
      }
    }
    if (tp->point.x != np->point.x || tp->point.y != np->point.y) {
      tp->span->aligned = false;
      np->span->aligned = false;
    }
    if (!((set.coincidentMask[0] >> i) & 1)) continue;
    // Row 0's curve is the first side of a run.
    SpanPoint* first = test_row == 0 ? tp : np;
    SpanPoint* second = test_row == 0 ? np : tp;
    if (!run_open) {
      run_start[0] = first, run_start[1] = second;
      run_open = true;
      continue;
    }
    run_open = false;
    SpanPoint* t_start = test_row == 0 ? run_start[0] : run_start[1];
    SpanPoint* n_start = test_row == 0 ? run_start[1] : run_start[0];
    if (t_start == tp || n_start == np) continue;
    if (run_start[0]->deleted || first->deleted) continue;
    AddCoincidentPair(list, run_start[0], first, run_start[1], second);
  }
}

}  // namespace

bool AddContourIntersections(EdgeContour* test, EdgeContour* next, CoincidenceList* list) {
  if (test != next) {
    if (LessByUlps16(test->bounds.bottom, next->bounds.top)) return false;
    if (!BoundsTouch(test->bounds, next->bounds)) return true;
  }
  if (test->count == 0 || next->count == 0) return true;
  IntersectionSet set;
  if (next->count <= kRunLength) {
    for (EdgeSegment* wt = &test->head; wt; wt = wt->next)
      for (EdgeSegment* wn = test == next ? wt->next : &next->head; wn; wn = wn->next)
        if (BoundsTouch(wt->bounds, wn->bounds)) AddSegmentIntersections(wt, wn, set, list);
    return true;
  }
  int32_t run_count = 0, test_run_count = 0;
  SegmentRun* runs = MakeRuns(next, &run_count);
  SegmentRun* test_runs = test == next ? runs : MakeRuns(test, &test_run_count);
  if (test == next) test_run_count = run_count;
  // The runs of `next` that touch the current run of `test`, in order.
  int32_t* touching = test->context->arena->MakeArray<int32_t>(run_count);
  for (int32_t own_run = 0; own_run < test_run_count; ++own_run) {
    int32_t touching_count = 0;
    for (int32_t r = test == next ? own_run : 0; r < run_count; ++r)
      if (BoundsTouch(test_runs[own_run].bounds, runs[r].bounds)) touching[touching_count++] = r;
    EdgeSegment* wt = test_runs[own_run].first;
    for (int32_t own_index = 0; own_index < test_runs[own_run].count; ++own_index, wt = wt->next) {
      for (int32_t k = 0; k < touching_count; ++k) {
        const int32_t r = touching[k];
        if (!BoundsTouch(wt->bounds, runs[r].bounds)) continue;
        EdgeSegment* wn = runs[r].first;
        int32_t n = runs[r].count;
        if (test == next && r == own_run) {
          // A contour against itself: only the segments after wt.
          for (int32_t skip = 0; skip <= own_index; ++skip) wn = wn->next;
          n -= own_index + 1;
        }
        for (; n > 0; --n, wn = wn->next)
          if (BoundsTouch(wt->bounds, wn->bounds)) AddSegmentIntersections(wt, wn, set, list);
      }
    }
  }
  return true;
}

}  // namespace graphics::pathops
