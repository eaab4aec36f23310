#include "graphics/pathops/span_bearing.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "graphics/pathops/tolerances.h"

namespace graphics::pathops {

namespace {

constexpr int32_t X = kNoDirection;

// [sign of d][sign of dy][sign of dx], each 0 negative (or NaN), 1 zero, 2 positive. The classes
// run from the open region just past +x towards +y (class 0) through +x (class 1) towards -y:
// clockwise in the mathematical sense, counter-clockwise on a y-down screen, which is the sense in
// which the winding of a region on the left of an edge (seen along it) carries over to the next
// edge around a point.
constexpr int32_t kDirectionTable[3][3][3] = {
    // d < 0: |dy| > |dx|.
    {{6, 5, 4}, {X, X, X}, {12, 13, 14}},
    // d = 0: diagonals.
    {{7, X, 3}, {X, X, X}, {11, X, 15}},
    // d > 0: |dx| > |dy|.
    {{8, X, 2}, {9, X, 1}, {10, X, 0}},
};

int SignClass(double v) { return v > 0 ? 2 : v == 0 ? 1 : 0; }

DPoint WidenPoint(Point p) { return {static_cast<double>(p.x), static_cast<double>(p.y)}; }

void LineThrough(DPoint s, DPoint far, double line[3]) {
  line[0] = s.y - far.y;
  line[1] = far.x - s.x;
  line[2] = s.x * far.y - s.y * far.x;
}

double Evaluate(const double line[3], DPoint p) { return line[0] * p.x + line[1] * p.y + line[2]; }

// The tangent line at the piece's start (through its first point along the first control point
// that differs from it), scaled to unit normal so that it measures distances.
void StartTangentLine(const CurveHullSweep& part, int last, double line[3]) {
  DPoint far = part.pts[1];
  for (int i = 1; i <= last && far == part.pts[0]; ++i) far = part.pts[i];
  LineThrough(part.pts[0], far, line);
  const double len = std::hypot(line[0], line[1]);
  if (len > 0)
    for (int i = 0; i < 3; ++i) line[i] /= len;
}

// Parameters where a cubic of f32 points turns from bending one way to the other (at most 2) and
// where it is farthest from its chord (1); the count.
int CubicSpecialParameters(const Point pts[4], double t[3]) {
  const DPoint p0 = WidenPoint(pts[0]), p1 = WidenPoint(pts[1]), p2 = WidenPoint(pts[2]), p3 = WidenPoint(pts[3]);
  // B'(t) x B''(t) = 0 reduces to a quadratic.
  const DPoint a = p1 - p0, b = p2 - p1 - a, c = p3 - p0 + (p1 - p2) * 3;
  double roots[2];
  int n = QuadRootsValidT(b.Cross(c), a.Cross(c), a.Cross(b), roots);
  for (int i = 0; i < n; ++i) t[i] = roots[i];
  // Farthest from the chord: the chord-normal component's derivative is a quadratic.
  const DPoint chord = p3 - p0;
  const DPoint normal = {-chord.y, chord.x};
  const double d0 = (p1 - p0).Dot(normal), d1 = (p2 - p1).Dot(normal), d2 = (p3 - p2).Dot(normal);
  double far[2];
  const int m = QuadRootsValidT(d0 - 2 * d1 + d2, 2 * (d1 - d0), d0, far);
  if (m > 0 && n < 3) t[n++] = far[0];
  return n;
}

}  // namespace

int32_t DirectionClass(double d, double dy, double dx) { return kDirectionTable[SignClass(d)][SignClass(dy)][SignClass(dx)]; }

void SetBearingSpans(SpanBearing* bearing, EdgeSpanBase* start, EdgeSpanBase* end) {
  bearing->start = start;
  bearing->end = end;
  bearing->computedEnd = end;
  bearing->next = nullptr;
  bearing->computeSector = false;
  bearing->checkedTangents = bearing->tangentsAmbiguous = bearing->secondPassInverted = false;
  SetBearingCurve(bearing);
  SetBearingSector(bearing);
}

void SetBearingCurve(SpanBearing* bearing) {
  bearing->unorderable = false;
  bearing->lastMarked = nullptr;
  if (!bearing->start) {
    bearing->unorderable = true;
    return;
  }
  const EdgeSegment* segment = bearing->start->segment;
  DCurve piece;
  SubdivideEdge(segment, bearing->start, bearing->end, &piece);
  const int last = piece.Last();
  for (int i = 0; i < 4; ++i) bearing->part.pts[i] = i <= last ? piece.p[i] : DPoint{};
  bearing->part.weight = piece.weight;
  for (int i = 0; i < 4; ++i) bearing->originalCurve[i] = bearing->part.pts[i];
  SetCurveHullSweep(&bearing->part, segment->verb);
  if (segment->verb == 1) {
    const DPoint far = WidenPoint(segment->pts[bearing->end->t() > bearing->start->t() ? 1 : 0]);
    LineThrough(WidenPoint(bearing->start->ptT.point), far, bearing->tangentLine);
    bearing->side = 0;
    return;
  }
  if (!bearing->part.curved) {
    bearing->part.pts[1] = bearing->part.pts[last];
    bearing->originalCurve[1] = bearing->part.pts[last];
    const auto rounded = [](DPoint p) { return WidenPoint(p.ToFloat()); };
    LineThrough(rounded(bearing->part.pts[0]), rounded(bearing->part.pts[1]), bearing->tangentLine);
    bearing->side = 0;
  }
  double tangent[3];
  StartTangentLine(bearing->part, last, tangent);
  if (segment->verb != 4) {
    bearing->side = -Evaluate(tangent, bearing->originalCurve[2]);
    return;
  }
  bearing->side = -Evaluate(tangent, bearing->originalCurve[3]);
  // The piece's point farthest from its start tangent decides, among its ends, its special
  // parameters and the midpoints between them.
  double t[5];
  int n = CubicSpecialParameters(segment->pts, t);
  const double lo = std::min(bearing->start->t(), bearing->end->t());
  const double hi = std::max(bearing->start->t(), bearing->end->t());
  for (int i = 0; i < n; ++i)
    if (t[i] < lo || t[i] > hi) t[i] = -1;
  t[n++] = bearing->start->t();
  t[n++] = bearing->end->t();
  // At most five values: an insertion sort.
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && t[j] < t[j - 1]; --j) std::swap(t[j], t[j - 1]);
  int first = 0;
  while (first < n && t[first] == -1) ++first;
  const DCurve cubic = segment->Curve();
  double best = 0;
  for (int j = 2 * first; j <= 2 * (n - 1); ++j) {
    const double at = (j & 1) ? (t[j / 2] + t[j / 2 + 1]) * 0.5 : t[j / 2];
    const double v = Evaluate(tangent, cubic.PointAtT(at));
    if (std::fabs(v) > std::fabs(best)) best = v;
  }
  bearing->side = -best;
}

namespace {

void SetNoSector(SpanBearing* bearing) {
  bearing->sectorStart = bearing->sectorEnd = -1;
  bearing->sectorMask = 0;
  bearing->computeSector = true;
}

int32_t SectorOf(DPoint v, bool line) {
  const double ax = std::fabs(v.x), ay = std::fabs(v.y);
  const double d = !line && WithinUlps16(static_cast<float>(ax), static_cast<float>(ay)) ? 0 : ax - ay;
  const int32_t h = DirectionClass(d, v.y, v.x);
  return (h & kNoDirection) ? -1 : 2 * h + 1;
}

}  // namespace

void SetBearingSector(SpanBearing* bearing) {
  if (!bearing->start) {
    bearing->unorderable = true;
    return;
  }
  const bool line = bearing->start->segment->verb == 1;
  const int32_t start = SectorOf(bearing->part.sweep[0], line);
  if (start < 0) return SetNoSector(bearing);
  bearing->sectorStart = static_cast<int8_t>(start);
  if (!bearing->part.curved) {
    bearing->sectorEnd = bearing->sectorStart;
    bearing->sectorMask = 1u << start;
    return;
  }
  // The end direction of a curve: the sector of its second sweep vector.
  const int32_t end = SectorOf(bearing->part.sweep[1], false);
  if (end < 0) return SetNoSector(bearing);
  bearing->sectorEnd = static_cast<int8_t>(end);
  if (end == start && (start & 3) != 3) {
    bearing->sectorMask = 1u << end;
    return;
  }
  int8_t lo = std::min(bearing->sectorStart, bearing->sectorEnd), hi = std::max(bearing->sectorStart, bearing->sectorEnd);
  const bool increasing = (bearing->sectorStart == lo) != (hi - lo >= 17);
  if ((bearing->sectorStart & 3) == 3) bearing->sectorStart = static_cast<int8_t>((bearing->sectorStart + (increasing ? 1 : 31)) & 31);
  if ((bearing->sectorEnd & 3) == 3) bearing->sectorEnd = static_cast<int8_t>((bearing->sectorEnd + (increasing ? 31 : 1)) & 31);
  lo = std::min(bearing->sectorStart, bearing->sectorEnd);
  hi = std::max(bearing->sectorStart, bearing->sectorEnd);
  const auto bits_from_to = [](int a, int b) {  // bits a to b inclusive
    return (b >= 31 ? ~0u : (1u << (b + 1)) - 1) & ~((1u << a) - 1);
  };
  bearing->sectorMask = hi - lo <= 16 ? bits_from_to(lo, hi) : bits_from_to(0, lo) | bits_from_to(hi, 31);
  // A cubic whose hull folds over (its first sweep vector is not its start tangent) leaves the point
  // along its tangent: that sector starts it, and the mask covers the way from there too, so that
  // neighbours in those sectors are ordered by geometry.
  if (!bearing->part.ordered) {
    DPoint tangent = bearing->part.pts[1] - bearing->part.pts[0];
    if (tangent.x == 0 && tangent.y == 0) tangent = bearing->part.pts[2] - bearing->part.pts[0];
    const int32_t t = SectorOf(tangent, false);
    if (t < 0) return;
    const int32_t e = bearing->sectorEnd;
    const int32_t tlo = std::min(t, e), thi = std::max(t, e);
    bearing->sectorMask |= thi - tlo <= 16 ? bits_from_to(tlo, thi) : bits_from_to(0, tlo) | bits_from_to(thi, 31);
    bearing->sectorStart = static_cast<int8_t>(t);
  }
}

EdgeSegment* BearingSegment(const SpanBearing* bearing) { return bearing->start->segment; }

int32_t BearingRingCount(const SpanBearing* bearing) {
  if (!bearing->next) return 1;
  int32_t count = 1;
  for (const SpanBearing* b = bearing->next; b != bearing; b = b->next) {
    if (!b || count >= kRingStepBudget) return 0;
    ++count;
  }
  return count;
}

SpanBearing* BearingPrevious(const SpanBearing* bearing) {
  SpanBearing* b = bearing->next;
  for (int32_t steps = 0; b && steps < kRingStepBudget; ++steps, b = b->next)
    if (b->next == bearing) return b;
  return nullptr;
}

EdgeSpanBase* BearingMinTSpan(const SpanBearing* bearing) {
  return bearing->start->t() < bearing->end->t() ? bearing->start : bearing->end;
}

bool RingHasReverseBearing(const SpanBearing* ring, const SpanBearing* other) {
  if (!ring->next) return false;
  const SpanBearing* b = ring;
  for (int32_t steps = 0; steps < kRingStepBudget; ++steps) {
    if (BearingSegment(b) == BearingSegment(other) && b->start->t() == other->end->t() &&
        b->end->t() == other->start->t())
      return true;
    b = b->next;
    if (!b || b == ring) return false;
  }
  return false;
}

EdgeSpanBase* TakeLastMarked(SpanBearing* bearing) {
  EdgeSpanBase* marked = bearing->lastMarked;
  if (!marked || marked->chased) return nullptr;
  marked->chased = true;
  return marked;
}

}  // namespace graphics::pathops

namespace graphics::pathops {

namespace {

int32_t SectorRule(int32_t difference) {
  const int32_t d = difference & 31;
  return d < 12 ? 1 : d < 21 ? -1 : 0;
}

bool MasksOverlap(const SpanBearing* a, const SpanBearing* b) { return (a->sectorMask & b->sectorMask) != 0; }

int LastOf(const SpanBearing* b) { return LastPointOfVerb(b->start->segment->verb); }

// The direction a working part leaves its first point in.
DPoint LeavingDirection(const SpanBearing* b) {
  const int last = LastOf(b);
  for (int i = 1; i <= last; ++i)
    if (!(b->part.pts[i] == b->part.pts[0])) return b->part.pts[i] - b->part.pts[0];
  return {0, 0};
}

void ResetWorkingPart(SpanBearing* b, DPoint first) {
  for (int i = 0; i < 4; ++i) b->part.pts[i] = b->originalCurve[i];
  b->part.pts[0] = first;
  SetCurveHullSweep(&b->part, b->start->segment->verb);
}

// On which side of b's line a's far end lies: 1 on the negative side (the side the ring turns
// towards), else 0.
int SideOfLine(const SpanBearing* a, const SpanBearing* b) {
  const DPoint p = a->originalCurve[LastOf(a)];
  return b->tangentLine[0] * p.x + b->tangentLine[1] * p.y + b->tangentLine[2] < 0 ? 1 : 0;
}

// How far apart (as the sine of their angle) the tangents of two pieces may seem when they are the
// same: their first control points are rounded to f32 at the shared point.
double TangentUncertainty(const SpanBearing* a, const SpanBearing* b, DPoint la, DPoint lb) {
  const DPoint p = a->part.pts[0];
  const double size = std::max({std::fabs(p.x), std::fabs(p.y), 1.0});
  return 4 * FLT_EPSILON * size * (1 / la.Length() + 1 / lb.Length());
}

}  // namespace

int32_t BearingOrder(const SpanBearing* left, const SpanBearing* right) {
  const DPoint l = LeavingDirection(left), r = LeavingDirection(right);
  const double cross = l.Cross(r);
  const double scale = l.Length() * r.Length();
  if (scale == 0) return -1;
  if (l.Dot(r) < 0) {
    // Opposite tangents (the two pieces of one curve at a span, or curves meeting head on): the
    // sign of a cross product this small only tells how the control points were rounded, so the
    // order is undecided.
    if (std::fabs(cross) <= scale * std::max(kRoughTolerance, TangentUncertainty(left, right, l, r))) return -1;
    return cross < 0 ? 1 : 0;
  }
  // Tangents apart decide (whatever the pieces sweep later on).
  if (std::fabs(cross) > scale * kRoughTolerance) return cross < 0 ? 1 : 0;
  // Same tangent: the piece bending further clockwise (its side over its squared chord, more
  // positive) comes after.
  const auto bend = [](const SpanBearing* b) {
    const double chord = (b->originalCurve[LastOf(b)] - b->originalCurve[0]).LengthSquared();
    return chord == 0 ? 0.0 : b->side / chord;
  };
  const double lb = bend(left), rb = bend(right);
  if (lb == rb) return -1;
  return rb > lb ? 1 : 0;
}

bool BearingIsAfter(SpanBearing* bearing, SpanBearing* lh) {
  SpanBearing* rh = lh->next;
  if (!rh) return true;
  const DPoint first = bearing->originalCurve[0];
  for (SpanBearing* b : {lh, bearing, rh})
    if (b->start) ResetWorkingPart(b, b == bearing ? b->originalCurve[0] : first);
  for (SpanBearing* b : {lh, bearing, rh}) {
    if (!b->computeSector) continue;
    if (!b->start) return true;
    b->computeSector = false;
    SetBearingSector(b);
    if (b->computeSector) return true;
  }
  if (!bearing->start || !lh->start || !rh->start) return true;
  const int8_t ts = bearing->sectorStart, ls = lh->sectorStart, le = lh->sectorEnd, rs = rh->sectorStart;
  if ((lh->sectorMask & rh->sectorMask) == 0 && ((lh->sectorMask | rh->sectorMask) & bearing->sectorMask) == 0)
    return (le > rs) ^ (ts > le) ^ (ts > rs);
  int32_t lr;
  if (MasksOverlap(lh, rh)) {
    lr = BearingOrder(lh, rh);
    if (!MasksOverlap(bearing, lh) && !MasksOverlap(bearing, rh) && lr >= 0) return lr == 0;
  } else {
    lr = SectorRule(rs - ls);
  }
  const int32_t lt = MasksOverlap(lh, bearing) ? BearingOrder(lh, bearing) : SectorRule(ts - ls);
  const int32_t tr = MasksOverlap(bearing, rh) ? BearingOrder(bearing, rh) : SectorRule(rs - ts);
  if (lr >= 0 && lt >= 0 && tr >= 0) return (lr != 0 ? lt & tr : lt | tr) != 0;
  if (lt == 0 && lr == 0) return std::abs(ts - ls) >= 8;
  if (lt == 1 && tr == 0) return std::abs(rs - ts) >= 8;
  if (lr == 1 && tr == 1) return std::abs(rs - ls) >= 8;
  const bool any_unorderable = bearing->unorderable || lh->unorderable || rh->unorderable;
  if (any_unorderable && !bearing->part.curved && !lh->part.curved && !rh->part.curved) {
    const bool lr_same = lh->originalCurve[0] == rh->originalCurve[0];
    const bool lt_same = lh->originalCurve[0] == bearing->originalCurve[0];
    const bool tr_same = bearing->originalCurve[0] == rh->originalCurve[0];
    if (lr_same + lt_same + tr_same == 1) {
      if (lr_same) {
        const int a = SideOfLine(lh, bearing), b = SideOfLine(rh, bearing);
        if ((a ^ b) == 1) return a != 0;
      } else if (lt_same) {
        const int a = SideOfLine(bearing, lh), b = SideOfLine(rh, lh);
        if ((a ^ b) == 1) return b != 0;
      } else {
        const int a = SideOfLine(rh, bearing), b = SideOfLine(lh, rh);
        if ((a ^ b) == 1) return a != 0;
      }
    }
  }
  if (lr >= 0) return lr == 0;
  if (lt >= 0) return lt != 0;
  return tr != 0;
}

namespace {

int32_t RingSteps(const SpanBearing* start) {
  int32_t count = 1;
  for (const SpanBearing* b = start->next; b && b != start; b = b->next)
    if (++count >= kRingStepBudget) break;
  return count;
}

}  // namespace

bool BearingRingContains(const SpanBearing* ring, const SpanBearing* member) {
  const SpanBearing* b = ring;
  for (int32_t steps = 0; b && steps < kRingStepBudget; ++steps) {
    if (b == member) return true;
    b = b->next;
    if (b == ring) return false;
  }
  return false;
}

namespace {

bool RingContains(const SpanBearing* ring, const SpanBearing* member) { return BearingRingContains(ring, member); }

// Moves every member of `from`'s ring, one at a time, into `into`'s ring.
bool MoveRing(SpanBearing* into, SpanBearing* from) {
  SpanBearing* b = from;
  bool placed = true;
  for (int32_t steps = 0; b && steps < kRingStepBudget; ++steps) {
    SpanBearing* next = b->next;
    b->next = nullptr;
    placed &= InsertBearing(into, b);
    if (!next || next == from) return placed;
    b = next;
  }
  return false;
}

}  // namespace

bool InsertBearing(SpanBearing* member, SpanBearing* bearing) {
  if (bearing->next) {
    if (RingSteps(member) >= RingSteps(bearing)) {
      if (RingContains(bearing, member)) return true;
      return MoveRing(member, bearing);
    }
    if (member->next) return MoveRing(bearing, member);
    std::swap(member, bearing);
  }
  if (!member->next) {
    member->next = bearing;
    bearing->next = member;
    return true;
  }
  SpanBearing* second = member->next;
  if (second->next == member) {
    SpanBearing* after = BearingIsAfter(bearing, member) ? member : second;
    bearing->next = after->next;
    after->next = bearing;
    return true;
  }
  bool wrapped = false;
  SpanBearing* n = member;
  for (int32_t steps = 0; steps < kRingStepBudget; ++steps) {
    if (BearingIsAfter(bearing, n) != (bearing->secondPassInverted && wrapped)) {
      bearing->next = n->next;
      n->next = bearing;
      return true;
    }
    n = n->next;
    if (n == member) {
      if (wrapped) return false;
      wrapped = true;
    }
  }
  return false;
}

}  // namespace graphics::pathops
