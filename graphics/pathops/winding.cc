/*
 * Works out the winding sums of edge spans and decides from them which edges bound the result.
 * FindSeedSpan supplies a span whose sum is known, casting rays where needed; the ring functions
 * carry sums from bearing to bearing around a junction, and the chase functions carry them along
 * chains that do not branch. A sum is written once: a different second value raises windingFailed
 * in the shared context, and a chase that runs too long raises budgetExhausted. The order of start
 * and end matters throughout, as it selects the side of the edge being asked about.
 */
#include "graphics/pathops/winding.h"

#include <algorithm>
#include <cmath>

#include "graphics/pathops/intersection_set.h"
#include "graphics/pathops/tolerances.h"

namespace graphics::pathops {

namespace {

// 32-bit wrapping arithmetic on sums (an unset sum may be adjusted by the set-up rules).
int32_t Minus(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// Negated as unsigned because the magnitude of the most negative int32, 2147483648, does not fit
// in an int32.
uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); }

EdgeSpanBase* NextOf(EdgeSpanBase* s) {
  EdgeSpan* span = s->AsSpan();
  return span ? span->next : nullptr;
}

OperationContext* ContextOfSegment(const EdgeSegment* segment) { return segment->contour->context; }

}  // namespace

// The values of the stretch between two span points are kept on the one with the lower t,
// whichever way the stretch is travelled.
EdgeSpan* Starter(EdgeSpanBase* a, EdgeSpanBase* b) { return (a->t() < b->t() ? a : b)->AsSpan(); }

// Negative when travelling toward larger t: from 0.25 to 0.75 with windValue 1 the result is -1,
// and the other way it is 1. Callers subtract it, so forward travel adds windValue.
int32_t SpanSign(EdgeSpanBase* a, EdgeSpanBase* b) {
  const EdgeSpan* lesser = Starter(a, b);
  return a->t() < b->t() ? -lesser->windValue : lesser->windValue;
}

int32_t OppositeSign(EdgeSpanBase* a, EdgeSpanBase* b) {
  const EdgeSpan* lesser = Starter(a, b);
  return a->t() < b->t() ? -lesser->oppValue : lesser->oppValue;
}

// True if the inner sum has the larger magnitude. On a tie the inner one wins only when outer is
// negative, so of -1 and 1 the choice is 1 in either order.
bool PreferInnerWinding(int32_t outer, int32_t inner) {
  const uint32_t out = Magnitude(outer), in = Magnitude(inner);
  return out == in ? outer < 0 : out < in;
}

// A span stores one sum for its two sides, the one PreferInnerWinding favours; this recovers the
// sum for the side chosen by the argument order. With windSum 1 and windValue 1, forward travel
// compares 2 with 1 and returns 1, while backward travel compares 0 with 1 and returns 0. An unset
// sum triggers ray casts, so the call may write sums on this and other spans.
int32_t UpdatedWinding(EdgeSpanBase* a, EdgeSpanBase* b) {
  EdgeSpan* lesser = Starter(a, b);
  int32_t w = lesser->windSum;
  if (w == kUnsetWindSum) w = ComputeSpanWindSum(lesser);
  if (w == kUnsetWindSum) return w;
  const int32_t s = SpanSign(a, b);
  if (w != 0 && w != kMaxWindSum && PreferInnerWinding(Minus(w, s), w)) return Minus(w, s);
  return w;
}

// Starts no ray cast of its own. Callers run UpdatedWinding on the same pair first, because a cast
// that fills windSum also deals with oppSum.
int32_t UpdatedOppositeWinding(EdgeSpanBase* a, EdgeSpanBase* b) {
  const EdgeSpan* lesser = Starter(a, b);
  const int32_t w = lesser->oppSum;
  // An unset sum stays unset, so that callers can tell.
  if (w == kUnsetWindSum) return w;
  const int32_t s = OppositeSign(a, b);
  if (w != kMaxWindSum && PreferInnerWinding(Minus(w, s), w)) return Minus(w, s);
  return w;
}

int32_t ReverseWindingOfBearing(const SpanBearing* bearing) { return UpdatedWinding(bearing->start, bearing->end); }
int32_t ReverseOppositeWindingOfBearing(const SpanBearing* bearing) {
  return UpdatedOppositeWinding(bearing->start, bearing->end);
}
// Reads the stored sum as it is, without casting, so that the ring walk can tell known bearings
// from unknown ones.
int32_t BearingWindSum(const SpanBearing* bearing) { return Starter(bearing->start, bearing->end)->windSum; }

void SetUpWinding(EdgeSpanBase* start, EdgeSpanBase* end, int32_t* max, int32_t* sum) {
  const int32_t delta = SpanSign(start, end);
  *max = *sum;
  // With an unset sum, max and sum stay equal, so IsActiveForWinding answers false.
  if (*sum == kUnsetWindSum) return;
  *sum = Minus(*sum, delta);
}

// Moves both running sums across the edge: max and opp_max receive the values before it, sum and
// opp_sum those after it. sum_one and sum_two always belong to the first and second operand and
// are updated in place, while max and sum refer to the segment's own operand, hence the pointer
// swap.
void SetUpWindings(const EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, int32_t* sum_one,
                   int32_t* sum_two, int32_t* max, int32_t* sum, int32_t* opp_max, int32_t* opp_sum) {
  const int32_t d = SpanSign(start, end), od = OppositeSign(start, end);
  int32_t* own = segment->operand() ? sum_two : sum_one;
  int32_t* other = segment->operand() ? sum_one : sum_two;
  *max = *own;
  *sum = *own = Minus(*own, d);
  *opp_max = *other;
  *opp_sum = *other = Minus(*other, od);
}

// An edge is kept when the operation's result differs between its two sides. For a union, an edge
// of the first path lying inside the second has one || two true on both sides and is dropped;
// outside the second path it changes from false to true and is kept.
bool KeepsEdge(PathOperation operation, bool one_from, bool one_to, bool two_from, bool two_to) {
  const auto f = [operation](bool one, bool two) {
    switch (operation) {
      case kDifference: return one && !two;
      case kIntersect: return one && two;
      case kUnion: return one || two;
      case kXor: return one != two;
      case kReverseDifference: return two && !one;
    }
    return false;
  };
  return f(one_from, two_from) != f(one_to, two_to);
}

bool IsActiveForWinding(EdgeSpanBase* start, EdgeSpanBase* end, int32_t* sum) {
  int32_t max;
  SetUpWinding(start, end, &max, sum);
  return (max != 0) != (*sum != 0);
}

// The sum is fetched with end and start exchanged, which gives the side the edge is entered from;
// SetUpWinding then steps across in the start to end direction.
bool IsActiveForWinding(EdgeSegment*, EdgeSpanBase* start, EdgeSpanBase* end) {
  int32_t sum = UpdatedWinding(end, start);
  return IsActiveForWinding(start, end, &sum);
}

// The masks turn a sum into inside or outside: with mask 1 a sum of 2 counts as outside, with all
// bits set it counts as inside. Both sums are changed in place, so a caller can go on to the next
// edge with them.
bool IsActiveForOperation(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, int32_t mask_one,
                          int32_t mask_two, PathOperation operation, int32_t* sum_one, int32_t* sum_two) {
  int32_t max, sum, opp_max, opp_sum;
  SetUpWindings(segment, start, end, sum_one, sum_two, &max, &sum, &opp_max, &opp_sum);
  bool one_from, one_to, two_from, two_to;
  if (segment->operand()) {
    one_from = (opp_max & mask_one) != 0, one_to = (opp_sum & mask_one) != 0;
    two_from = (max & mask_two) != 0, two_to = (sum & mask_two) != 0;
  } else {
    one_from = (max & mask_one) != 0, one_to = (sum & mask_one) != 0;
    two_from = (opp_max & mask_two) != 0, two_to = (opp_sum & mask_two) != 0;
  }
  return KeepsEdge(operation, one_from, one_to, two_from, two_to);
}

bool IsActiveForOperation(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, int32_t mask_one,
                          int32_t mask_two, PathOperation operation) {
  int32_t one = UpdatedWinding(end, start), two = UpdatedOppositeWinding(end, start);
  // The two values come back as own and opposite; for a segment of the second operand they are
  // exchanged so that one is the first operand's again.
  if (segment->operand()) std::swap(one, two);
  return IsActiveForOperation(segment, start, end, mask_one, mask_two, operation, &one, &two);
}

// Writing the same value again is harmless. A different value leaves the old sum in place and
// marks the whole operation's winding as failed.
void SetSpanWindSum(EdgeSpan* span, int32_t value) {
  if (span->windSum == kUnsetWindSum || span->windSum == value) span->windSum = value;
  else ContextOf(span)->windingFailed = true;
}

void SetSpanOppositeSum(EdgeSpan* span, int32_t value) {
  if (span->oppSum == kUnsetWindSum || span->oppSum == value) span->oppSum = value;
  else ContextOf(span)->windingFailed = true;
}

bool MarkSpanWinding(EdgeSpan* span, int32_t wind) {
  if (span->done) return false;
  SetSpanWindSum(span, wind);
  return true;
}

bool MarkSpanWinding(EdgeSpan* span, int32_t wind, int32_t opp) {
  if (span->done) return false;
  SetSpanWindSum(span, wind);
  SetSpanOppositeSum(span, opp);
  return true;
}

// Steps from one stretch to the next where the path continues without a choice, and returns null
// where it does not. On success start, step and min describe the new stretch. The out value last
// is written only when the chain stops at a junction, a reversal or a change of winding values;
// for the other stops it keeps what the caller put there.
EdgeSegment* NextChase(EdgeSpanBase** start_ptr, int32_t* step_ptr, EdgeSpan** min_ptr, EdgeSpanBase** last) {
  EdgeSpanBase* orig_start = *start_ptr;
  const int32_t step = *step_ptr;
  EdgeSpanBase* end_span = step > 0 ? NextOf(orig_start) : orig_start->prev;
  if (!end_span) return nullptr;
  SpanBearing* bearing = step > 0 ? end_span->fromBearing : end_span->AsSpan()->toBearing;
  EdgeSegment* other;
  EdgeSpanBase* found;
  EdgeSpanBase* other_end;
  if (!bearing) {
    // Without a bearing, only an end of the segment can lead on to another segment, through the
    // next point in the ring of shared points.
    if (end_span->t() != 0 && end_span->t() != 1) return nullptr;
    SpanPoint* other_point = end_span->ptT.next;
    other = SegmentOfPoint(other_point);
    found = other_point->span;
    other_end = step > 0 ? NextOf(found) : found->prev;
  } else {
    // More than two members: a junction.
    if (bearing->next && bearing->next->next != bearing) {
      if (last) *last = end_span;
      return nullptr;
    }
    SpanBearing* next = bearing->next;
    if (!next) return nullptr;
    other = BearingSegment(next);
    found = end_span = next->start;
    other_end = next->end;
  }
  if (!other_end) return nullptr;
  const int32_t found_step = Step(found, other_end);
  // The neighbour runs the other way in t, so the sums could not be carried over unchanged.
  if (found_step != step) {
    if (last) *last = end_span;
    return nullptr;
  }
  EdgeSpan* orig_min = step < 0 ? orig_start->prev : orig_start->AsSpan();
  EdgeSpan* found_min = Starter(found, other_end);
  // Sums stay constant along a chain only while each stretch contributes the same amounts, so
  // different values end it.
  if (!orig_min || !found_min || found_min->windValue != orig_min->windValue ||
      found_min->oppValue != orig_min->oppValue) {
    if (last) *last = end_span;
    return nullptr;
  }
  *start_ptr = found;
  *step_ptr = found_step;
  if (min_ptr) *min_ptr = found_min;
  return other;
}

// Writes the same sum on the starting span and along the chain after it, stopping at the first
// span that already has one. The return value tells only whether the starting span was still open,
// except that an exhausted budget gives false. In that case last_ptr is left untouched.
bool MarkAndChaseWinding(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, int32_t wind,
                         EdgeSpanBase** last_ptr) {
  EdgeSpan* span_start = Starter(start, end);
  int32_t step = Step(start, end);
  const bool success = MarkSpanWinding(span_start, wind);
  EdgeSpanBase* last = nullptr;
  EdgeSegment* other = segment;
  int32_t budget = kChaseBudget;
  while ((other = NextChase(&start, &step, &span_start, &last))) {
    if (--budget <= 0) {
      ContextOfSegment(segment)->budgetExhausted = true;
      return false;
    }
    if (span_start->windSum != kUnsetWindSum) break;
    MarkSpanWinding(span_start, wind);
  }
  if (last_ptr) *last_ptr = last;
  return success;
}

// As the single-sum version, but it also checks the span it stops at. Conflicting sums on the same
// operand raise windingFailed and still return true; on the other operand they return false.
// Neither of these exits writes last_ptr.
bool MarkAndChaseWinding(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, int32_t wind, int32_t opp,
                         EdgeSpanBase** last_ptr) {
  EdgeSpan* span_start = Starter(start, end);
  int32_t step = Step(start, end);
  const bool success = MarkSpanWinding(span_start, wind, opp);
  EdgeSpanBase* last = nullptr;
  EdgeSegment* other = segment;
  int32_t budget = kChaseBudget;
  while ((other = NextChase(&start, &step, &span_start, &last))) {
    if (--budget <= 0) {
      ContextOfSegment(segment)->budgetExhausted = true;
      return false;
    }
    // windSum refers to a span's own operand, so across operands the pair is exchanged: wind 1 and
    // opp 0 become windSum 0 and oppSum 1.
    const bool same = other->operand() == segment->operand();
    if (span_start->windSum != kUnsetWindSum) {
      if (same) {
        if (span_start->windSum != wind || span_start->oppSum != opp) {
          ContextOfSegment(segment)->windingFailed = true;
          return true;
        }
      } else if (span_start->windSum != opp || span_start->oppSum != wind) {
        return false;
      }
      break;
    }
    if (same) MarkSpanWinding(span_start, wind, opp);
    else MarkSpanWinding(span_start, opp, wind);
  }
  if (last_ptr) *last_ptr = last;
  return success;
}

bool MarkBearingWinding(EdgeSegment* segment, int32_t max, int32_t sum, SpanBearing* bearing,
                        EdgeSpanBase** last) {
  const int32_t wind = PreferInnerWinding(max, sum) ? sum : max;
  return MarkAndChaseWinding(segment, bearing->start, bearing->end, wind, last);
}

bool MarkBearingWinding(EdgeSegment* segment, int32_t max, int32_t sum, int32_t opp_max, int32_t opp_sum,
                        SpanBearing* bearing, EdgeSpanBase** last) {
  const int32_t wind = PreferInnerWinding(max, sum) ? sum : max;
  const int32_t opp = PreferInnerWinding(opp_max, opp_sum) ? opp_sum : opp_max;
  OperationContext* context = ContextOfSegment(segment);
  // windingFailed is never cleared here, so the earlier state is saved in order to react only to a
  // conflict raised by this call.
  const bool failed_before = context->windingFailed;
  if (!MarkAndChaseWinding(segment, bearing->start, bearing->end, wind, opp, last)) return false;
  // A span of the same operand already held other sums: the walk cannot trust this junction.
  return failed_before || !context->windingFailed;
}

namespace {

// Spreads the sums of `base` across the wedge to `next`. Going backwards around the ring (reverse)
// both bearings are read from their other side.
bool ComputeOneSum(SpanBearing* base, SpanBearing* next, int32_t mode, bool reverse) {
  EdgeSegment* base_segment = BearingSegment(base);
  // The base is read on the side facing the wedge, and the next bearing is then crossed from that
  // same wedge.
  EdgeSpanBase* bs = reverse ? base->end : base->start;
  EdgeSpanBase* be = reverse ? base->start : base->end;
  EdgeSpanBase* ns = reverse ? next->end : next->start;
  EdgeSpanBase* ne = reverse ? next->start : next->end;
  int32_t one = UpdatedWinding(bs, be);
  EdgeSegment* next_segment = BearingSegment(next);
  EdgeSpanBase* last = nullptr;
  // Modes from 2 up track both operands; lower modes need one sum only.
  if (mode >= 2) {
    int32_t two = UpdatedOppositeWinding(bs, be);
    if (base_segment->operand()) std::swap(one, two);
    int32_t max, sum, opp_max, opp_sum;
    SetUpWindings(next_segment, ns, ne, &one, &two, &max, &sum, &opp_max, &opp_sum);
    if (!MarkBearingWinding(next_segment, max, sum, opp_max, opp_sum, next, &last)) return false;
  } else {
    int32_t max;
    SetUpWinding(ns, ne, &max, &one);
    if (!MarkBearingWinding(next_segment, max, one, next, &last)) return false;
  }
  next->lastMarked = last;
  return true;
}

bool AnyUnorderable(const SpanBearing* a, const SpanBearing* b, const SpanBearing* c) {
  return a->unorderable || b->unorderable || c->unorderable;
}

}  // namespace

// Public form of the forward step. It returns false if the next bearing's starting span is already
// done, and lastMarked then keeps its old value.
bool ComputeOneBearingSum(SpanBearing* base, SpanBearing* next, int32_t mode) {
  return ComputeOneSum(base, next, mode, false);
}

// Settles a junction by carrying known sums around its ring of bearings, once forward and, if
// useful, once backward, then returns the stored sum of the requested span. That sum can still be
// unset if no known bearing could reach it. A missing ring, a broken link or a spent step budget
// gives kFailedRingSum instead.
int32_t ComputeBearingRingSum(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, int32_t mode) {
  (void)segment;
  SpanBearing* first = end->t() < start->t() ? end->AsSpan()->toBearing : end->fromBearing;
  if (!first || !first->next) return kFailedRingSum;
  SpanBearing* previous = BearingPrevious(first);
  if (!previous) return kFailedRingSum;
  SpanBearing* base = nullptr;
  bool try_reverse = false;
  // Starting one bearing early gives the first step a valid prior. In a ring A, B, C with first A,
  // the loop begins at C and examines A, B and C in turn.
  SpanBearing* bearing = previous;
  SpanBearing* next = bearing->next;
  first = next;
  int32_t budget = kRingStepBudget;
  do {
    if (--budget < 0) return kFailedRingSum;
    SpanBearing* prior = bearing;
    bearing = next;
    next = bearing->next;
    if (!next) return kFailedRingSum;
    // An unorderable bearing here or next to this one drops the base, so no sum is carried across
    // it. The continue still evaluates the loop condition, so the walk ends as usual.
    if (AnyUnorderable(prior, bearing, next)) {
      base = nullptr;
      continue;
    }
    if (BearingWindSum(bearing) != kUnsetWindSum) {
      base = bearing;
      try_reverse = true;
      continue;
    }
    if (base) {
      ComputeOneSum(base, bearing, mode, false);
      // Success is judged by whether the sum was stored. If it was, this bearing becomes the base
      // for the next one.
      base = BearingWindSum(bearing) != kUnsetWindSum ? bearing : nullptr;
    }
  } while (next != first);
  // The last bearing has a sum but the first has none, so the backward pass starts from that known
  // bearing.
  if (base && BearingWindSum(first) == kUnsetWindSum) {
    first = base;
    try_reverse = true;
  }
  // The forward pass cannot reach bearings that precede the first known sum; going backward fills
  // them. The step budget is shared by both passes.
  if (try_reverse) {
    base = nullptr;
    SpanBearing* prior = first;
    do {
      if (--budget < 0) return kFailedRingSum;
      bearing = prior;
      prior = BearingPrevious(bearing);
      if (!prior) return kFailedRingSum;
      next = bearing->next;
      if (AnyUnorderable(prior, bearing, next)) {
        base = nullptr;
        continue;
      }
      if (BearingWindSum(bearing) != kUnsetWindSum) {
        base = bearing;
        continue;
      }
      if (base) {
        ComputeOneSum(base, bearing, mode, true);
        base = BearingWindSum(bearing) != kUnsetWindSum ? bearing : nullptr;
      }
    } while (prior != first);
  }
  return Starter(start, end)->windSum;
}

// Each failed cast advances the span's own try counter, so the next one samples elsewhere, also
// across separate calls. The result is still unset if no try settles the span.
int32_t ComputeSpanWindSum(EdgeSpan* span) {
  EdgeContour* first = ContextOf(span)->firstContour;
  for (int32_t tries = 0; tries < kWindSumTries && span->windSum == kUnsetWindSum; ++tries)
    if (RayCastSpanWinding(span, first)) break;
  return span->windSum;
}

// Ray casting.

double SampleT(int32_t try_count, int32_t* direction_offset) {
  *direction_offset = try_count & 1;
  // Every pair of tries shares one t and differs in direction. Tries 0 and 1 give 0.5, 2 and 3
  // give 0.25, 4 and 5 give 0.375, 6 and 7 give 0.625. The result lies strictly between 0 and 1,
  // so a span's ends are never sampled.
  int32_t bits = 0;
  for (int32_t v = try_count; v >>= 1;) ++bits;
  double t = 0.5 / static_cast<double>(1 << bits);
  if (bits > 0) {
    const int32_t index = ((try_count >> 1) - 1) & ((1 << bits) - 1);
    t += 2 * t * index;
  }
  return t;
}

namespace {

double Along(Point p, int32_t axis) { return axis == 0 ? p.x : p.y; }
double Across(Point p, int32_t axis) { return axis == 0 ? p.y : p.x; }
double Along(DPoint p, int32_t axis) { return axis == 0 ? p.x : p.y; }
double Across(DPoint p, int32_t axis) { return axis == 0 ? p.y : p.x; }
// Directions 0 to 3 point left, up, right and down: the low bit is the axis and the next bit the
// sense along it.
bool TowardSmaller(int32_t direction) { return (direction & 2) == 0; }
double BoundsSide(const Rect& r, int32_t direction) {
  switch (direction) {
    case 0: return r.left;
    case 1: return r.top;
    case 2: return r.right;
    default: return r.bottom;
  }
}
// The coordinate lies behind the ray's start (and is not approximately on it).
bool Behind(double base_along, double side, int32_t direction) {
  // With the start at 5 and direction 0, a side at 8 is behind and one at 2 is ahead. For a box
  // the far side in the ray's direction is passed in, so the whole box is known to be behind.
  return !ApproximatelyEqual(side, base_along) && (base_along < side) == TowardSmaller(direction);
}

int32_t QuadIntercepts(double a, double b, double c, double value, double t[3]) {
  return QuadRootsValidT(a - 2 * b + c, 2 * (b - a), a - value, t);
}

int32_t ConicIntercepts(double a, double b, double c, double w, double value, double t[3]) {
  // Subtracting the value from all three coordinates first accounts for the conic's denominator,
  // leaving a plain quadratic.
  a -= value, b -= value, c -= value;
  return QuadRootsValidT(a - 2 * w * b + c, 2 * (w * b - a), a, t);
}

int32_t CubicIntercepts(double a, double b, double c, double d, double value, double t[3]) {
  return CubicRootsValidT(-a + 3 * b - 3 * c + d, 3 * a - 6 * b + 3 * c, -3 * a + 3 * b, a - value, t);
}

}  // namespace

int32_t SegmentIntercepts(const EdgeSegment* segment, int32_t axis, double value, double t[3]) {
  const Point* p = segment->pts;
  const auto c = [axis, p](int i) { return Across(p[i], axis); };
  switch (segment->verb) {
    case 1: {
      // A line parallel to the ray has no single crossing, and the division below would be by
      // zero.
      if (c(0) == c(1)) return 0;
      const double r = SnapT((value - c(0)) / (c(1) - c(0)));
      if (r < 0 || r > 1) return 0;
      t[0] = r;
      return 1;
    }
    case 2: return QuadIntercepts(c(0), c(1), c(2), value, t);
    case 3: return ConicIntercepts(c(0), c(1), c(2), segment->weight, value, t);
    case 4: return CubicIntercepts(c(0), c(1), c(2), c(3), value, t);
  }
  return 0;
}

DPoint SegmentDerivativeAtT(const EdgeSegment* segment, double t) {
  if (segment->verb == 1) return DPoint::From(segment->pts[1]) - DPoint::From(segment->pts[0]);
  const DCurve curve = segment->Curve();
  const DPoint d = curve.DerivativeAtT(t);
  if (d.x != 0 || d.y != 0) return d;
  // A cusp or a doubled control point: the chord gives the direction of travel.
  return curve.p[curve.Last()] - curve.p[0];
}

// Adds to the front of hits each crossing of the ray with this segment. Ambiguous crossings are
// added too, marked invalid, so that the cast fails rather than miscounting.
void SegmentRayCheck(EdgeSegment* segment, const RayHit& base, int32_t direction, RayHit** hits,
                     OperationArena* arena) {
  const int32_t axis = direction & 1;
  const double p = Across(base.point, axis);
  const Rect& b = segment->bounds;
  const double lo = axis == 0 ? b.top : b.left, hi = axis == 0 ? b.bottom : b.right;
  if (!ApproximatelyBetween(lo, p, hi)) return;
  const double base_along = Along(base.point, axis);
  if (Behind(base_along, BoundsSide(b, direction), direction)) return;
  double roots[3];
  const int32_t n = SegmentIntercepts(segment, axis, p, roots);
  const bool on_base = segment == base.span->segment;
  for (int32_t i = 0; i < n; ++i) {
    const double t = roots[i];
    if (on_base && std::fabs(base.t - t) < kApproxTolerance) continue;
    Point pt;
    DPoint slope = {0, 0};
    bool valid = false;
    // A root at either end takes the exact end point and stays invalid: a ray through a vertex
    // does not tell which of the adjoining edges it crosses.
    if (std::fabs(t) < kApproxTolerance) {
      pt = segment->pts[0];
    } else if (std::fabs(t - 1) < kApproxTolerance) {
      pt = segment->LastPoint();
    } else {
      pt = SegmentPointAtT(segment, t);
      // On the base segment this is the ray's own start and is skipped. On another segment an edge
      // passes through the start, and the hit stays invalid.
      if (ApproximatelyEqualFloatPoints(pt, base.point)) {
        if (on_base) continue;
      } else {
        if (Behind(base_along, Along(pt, axis), direction)) continue;
        slope = SegmentDerivativeAtT(segment, t);
        // On a cubic the base may be found again at a slightly different t, so a wider tolerance,
        // about 7.6e-6 instead of 6e-8, recognises it.
        if (segment->verb == 4 && on_base && RoughlyEqual(t, base.t) &&
            RoughlyEqual(pt.x, base.point.x) && RoughlyEqual(pt.y, base.point.y))
          continue;
        // Rejects crossings almost parallel to the ray, where the slope along it is 65536 times
        // the slope across it or more.
        valid = std::fabs(Across(slope, axis) * kSteepnessRatio) > std::fabs(Along(slope, axis));
      }
    }
    // The span the root falls in.
    EdgeSpan* span = nullptr;
    // A root on a boundary between spans belongs to neither and leaves span null: with boundaries
    // at 0, 0.5 and 1, t 0.7 gives the span starting at 0.5, but t 0.5 gives none.
    for (EdgeSpanBase* s = &segment->head; s && !s->IsTail();) {
      EdgeSpan* sp = s->AsSpan();
      if (ApproximatelyEqual(sp->t(), t)) break;
      if (sp->next->t() > t) {
        if (!ApproximatelyEqual(sp->next->t(), t)) span = sp;
        break;
      }
      s = sp->next;
    }
    if (!span) valid = false;
    else if (span->windValue == 0 && span->oppValue == 0) continue;
    auto* hit = arena->Make<RayHit>();
    *hit = {*hits, span, pt, t, slope, valid};
    *hits = hit;
  }
}

// Casts an axis-parallel ray from a sample point on the span and derives sums for the spans it
// crosses, the span itself included. It returns false when the sample or a crossing is ambiguous;
// sums already written for crossings farther out remain.
bool RayCastSpanWinding(EdgeSpan* span, EdgeContour* first) {
  EdgeSegment* segment = span->segment;
  OperationContext* context = ContextOf(span);
  // While contours are given their directions the count of crossings belongs to this cast alone.
  if (context->phase == kPhaseFixWinding) context->nested = 0;
  int32_t offset;
  const double s = SampleT(span->topTTry, &offset);
  // Advanced before any early return, so that a retry does not repeat the same sample.
  ++span->topTTry;
  RayHit base;
  base.next = nullptr;
  base.t = span->t() * (1 - s) + span->next->t() * s;
  base.slope = SegmentDerivativeAtT(segment, base.t);
  base.point = SegmentPointAtT(segment, base.t);
  base.valid = true;
  base.span = span;
  if (base.slope.x == 0 && base.slope.y == 0) return false;
  // The ray runs across the edge on even tries and uses the next direction on odd ones. A slope of
  // (1, 5) gives direction 0, then 1; a slope of (5, 1) gives 1, then 2.
  const int32_t direction = (std::fabs(base.slope.x) < std::fabs(base.slope.y) ? 0 : 1) + offset;
  const int32_t axis = direction & 1;
  if (segment->verb != 1 && Across(base.slope, axis) == 0) return false;
  alignas(16) char storage[1024];
  OperationArena arena(storage, sizeof storage);
  RayHit* hits = &base;
  for (EdgeContour* c = first; c; c = c->next) {
    if (c->count == 0) continue;
    if (Behind(Along(base.point, axis), BoundsSide(c->bounds, direction), direction)) continue;
    for (EdgeSegment* seg = &c->head; seg; seg = seg->next) SegmentRayCheck(seg, base, direction, &hits, &arena);
  }
  int32_t count = 0;
  for (RayHit* h = hits; h; h = h->next) ++count;
  RayHit** sorted = arena.MakeArray<RayHit*>(count);
  count = 0;
  for (RayHit* h = hits; h; h = h->next) sorted[count++] = h;
  // The farthest crossing comes first, so the sums start at 0 outside all contours and build up
  // inward to the cast span.
  const bool ascending = TowardSmaller(direction);
  std::sort(sorted, sorted + count, [axis, ascending](const RayHit* a, const RayHit* b) {
    const double av = Along(a->point, axis), bv = Along(b->point, axis);
    return ascending ? av < bv : av > bv;
  });
  int32_t wind = 0, opp = 0;
  const Point* last = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    RayHit* hit = sorted[i];
    if (!hit->valid || !hit->span) return false;
    EdgeSpan* crossed = hit->span;
    if (crossed->windValue == 0 && crossed->oppValue == 0) continue;
    // Two crossings at practically the same point have no reliable order, so sums taken between
    // them could be wrong.
    if ((last && ApproximatelyEqualFloatPoints(hit->point, *last)) ||
        (i + 1 < count && ApproximatelyEqualFloatPoints(hit->point, sorted[i + 1]->point)))
      return false;
    // The same edge must count alike from either side: for a slope with y increasing, direction 0
    // gives ccw false and direction 2 gives ccw true.
    const bool ccw = (Across(hit->slope, axis) > 0) == (((direction + 1) & 2) != 0);
    EdgeSegment* hit_segment = crossed->segment;
    const bool swap = hit_segment->operand();
    // The running totals are kept as first and second operand; they are exchanged while an edge of
    // the second is crossed, and back again at the end of the step.
    if (swap) std::swap(wind, opp);
    const int32_t last_wind = wind, last_opp = opp;
    const int32_t wv = ccw ? -crossed->windValue : crossed->windValue;
    const int32_t ov = ccw ? -crossed->oppValue : crossed->oppValue;
    wind = static_cast<int32_t>(static_cast<uint32_t>(wind) + static_cast<uint32_t>(wv));
    opp = static_cast<int32_t>(static_cast<uint32_t>(opp) + static_cast<uint32_t>(ov));
    // Stores the side with the larger magnitude: going from 1 to 2 keeps 2, going from 1 to 0
    // keeps 1. UpdatedWinding relies on this to recover the other side.
    const int32_t wind_sum = PreferInnerWinding(last_wind, wind) ? wind : last_wind;
    const int32_t opp_sum = PreferInnerWinding(last_opp, opp) ? opp : last_opp;
    // While contours are given their directions only the cast span's own contour learns one: the
    // count of crossings (nested) tells its nesting only for the span the ray started from.
    const bool settle = context->phase != kPhaseFixWinding || crossed == span;
    bool set_here = false;
    if (settle && crossed->windSum == kUnsetWindSum) {
      SetSpanWindSum(crossed, wind_sum);
      set_here = true;
    }
    if (settle && crossed->oppSum == kUnsetWindSum) SetSpanOppositeSum(crossed, opp_sum);
    if (set_here) {
      if (context->phase == kPhaseFixWinding) {
        hit_segment->contour->ccw = ccw;
      } else {
        // The new sums are spread both ways along the chain. The crossed span is written again
        // with the same values, which SetSpanWindSum accepts.
        MarkAndChaseWinding(hit_segment, crossed, crossed->next, wind_sum, opp_sum, nullptr);
        MarkAndChaseWinding(hit_segment, crossed->next, crossed, wind_sum, opp_sum, nullptr);
      }
    }
    if (swap) std::swap(wind, opp);
    last = &hit->point;
    ++context->nested;
  }
  return true;
}

// Finds an unfinished span with a known sum to start a walk from, or null if there is none. Each
// pass gives a span without a sum just one cast, so the easy spans elsewhere are tried before a
// difficult one is retried. Rays still see finished contours, as the full list is passed on.
EdgeSpan* FindSeedSpan(EdgeContour* first) {
  for (int32_t pass = 0; pass < 10; ++pass) {
    for (EdgeContour* c = first; c; c = c->next) {
      if (c->done) continue;
      if (c->count == 0) {
        c->done = true;
        continue;
      }
      bool all_done = true;
      for (EdgeSegment* segment = &c->head; segment; segment = segment->next) {
        if (segment->done()) continue;
        all_done = false;
        for (EdgeSpan* s = &segment->head; s; s = s->next->AsSpan()) {
          if (!s->done && (s->windSum != kUnsetWindSum || RayCastSpanWinding(s, first))) return s;
          if (s->next->t() == 1) break;
        }
      }
      // Remembered on the contour, so later passes and calls skip it without visiting its
      // segments.
      if (all_done) c->done = true;
    }
  }
  return nullptr;
}

}  // namespace graphics::pathops
