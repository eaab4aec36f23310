/*
 * Finds where two curves meet by repeated halving. Each curve has a SubdivisionSet, a list of
 * parameter spans, and a span holds links to the opposite spans it may still meet.
 * SubdivisionSearch halves the largest span, TrimSpan tests both halves against their links, and
 * spans left without links are dropped. Stretches where the curves run together go to a coincident
 * list; survivors are matched at the curve ends or refined into points. Links held by one set may
 * lie in the other's arena, so both sets must last for the whole search.
 */
#include "graphics/pathops/curve_pair_intersection.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "graphics/pathops/tolerances.h"

namespace graphics::pathops {

// ---------------------------------------------------------------------------------------------
// SpanArena

SpanArena::SpanArena(size_t first_block) : cursor_(inline_), end_(inline_ + sizeof inline_), next_block_(first_block) {}

// The destructor records lie in the arena's own memory, so they are run, newest first, before the
// blocks are freed.
SpanArena::~SpanArena() {
  for (Destructor* d = destructors_; d; d = d->next) d->run(d->item);
  while (blocks_) {
    Block* next = blocks_->next;
    std::free(blocks_);
    blocks_ = next;
  }
}

// Hands out zeroed memory, from the inline buffer first and then from heap blocks of doubling
// size; what is left of the previous block is not used again. align must be a power of two: with
// align 8 a cursor at 13 moves to (13 + 7) & ~7 = 16.
void* SpanArena::Allocate(size_t size, size_t align) {
  auto aligned = [&](char* p) {
    return reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(p) + align - 1) & ~(uintptr_t{align} - 1));
  };
  char* at = aligned(cursor_);
  if (at + size > end_) {
    // Adding align leaves room for the rounding, so a request larger than the usual block still
    // fits.
    const size_t payload = std::max(next_block_, size + align);
    next_block_ *= 2;
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + 16 + payload));
    block->next = blocks_;
    blocks_ = block;
    ++heap_blocks_;
    cursor_ = reinterpret_cast<char*>(block) + sizeof(Block);
    end_ = cursor_ + 16 + payload;
    at = aligned(cursor_);
  }
  cursor_ = at + size;
  std::memset(at, 0, size);
  return at;
}

void SpanArena::RegisterDestructor(void* item, void (*run)(void*)) {
  auto* d = static_cast<Destructor*>(Allocate(sizeof(Destructor), alignof(Destructor)));
  d->run = run;
  d->item = item;
  d->next = destructors_;
  destructors_ = d;
}

// ---------------------------------------------------------------------------------------------
// Adapters

namespace {

// out needs room for PointCount() points, at most four for the adapters instantiated below.
int ControlPoints(const CurveAdapter& c, DPoint out[4]) {
  const int n = c.PointCount();
  for (int i = 0; i < n; ++i) out[i] = c[i];
  return n;
}

double LargestCoordinate(const DPoint* p, int n) {
  double m = 0;
  for (int i = 0; i < n; ++i) m = std::max({m, std::fabs(p[i].x), std::fabs(p[i].y)});
  return m;
}

// The largest distance of an inner control point from the chord (from the first point when the
// chord is empty).
double ChordDeviation(const DPoint* p, int n) {
  const DPoint chord = p[n - 1] - p[0];
  const double len = chord.Length();
  double worst = 0;
  for (int i = 1; i < n - 1; ++i) {
    const DPoint v = p[i] - p[0];
    // The cross product over the chord's length is the distance from the chord's line: chord (0,0)
    // to (10,0) with control (5,2) gives 20 / 10 = 2.
    worst = std::max(worst, len == 0 ? v.Length() : std::fabs(chord.Cross(v)) / len);
  }
  return worst;
}

// Whether the convex hulls of two point sets overlap: no axis normal to a pair of points of
// either set separates their projections.
bool PointHullsTouch(const DPoint* a, int na, const DPoint* b, int nb) {
  // The lines through all pairs of points include every hull edge, so a separating normal is found
  // without building the hulls. Sets that lie apart on one common line are not separated by these
  // normals and count as touching; HullsIntersect compares bounds first and catches that case.
  const DPoint origin = a[0];
  const auto separates = [&](DPoint axis) {
    // Two equal points give no direction and so separate nothing.
    if (axis.x == 0 && axis.y == 0) return false;
    double amin = INFINITY, amax = -INFINITY, bmin = INFINITY, bmax = -INFINITY;
    for (int i = 0; i < na; ++i) {
      const double d = axis.Dot(a[i] - origin);
      amin = std::min(amin, d), amax = std::max(amax, d);
    }
    for (int i = 0; i < nb; ++i) {
      const double d = axis.Dot(b[i] - origin);
      bmin = std::min(bmin, d), bmax = std::max(bmax, d);
    }
    // The comparison is strict: hulls that share just a boundary point count as touching.
    return bmin > amax || amin > bmax;
  };
  for (const auto& [p, n] : {std::pair{a, na}, std::pair{b, nb}})
    for (int i = 0; i < n; ++i)
      for (int k = i + 1; k < n; ++k) {
        const DPoint e = p[k] - p[i];
        if (separates({-e.y, e.x})) return false;
      }
  return true;
}

// A nearly straight hull makes the answer true without a look at the other points, so a caller has
// to read *is_linear before relying on it. The tolerance grows with the largest coordinate, taken
// as at least 1.
bool HullOfPointsIntersects(const DPoint* own, int n, const DPoint* other, int m, bool* is_linear) {
  *is_linear = ChordDeviation(own, n) <= kLinearSpanTolerance * std::max(1.0, LargestCoordinate(own, n));
  if (*is_linear) return true;
  return PointHullsTouch(own, n, other, m);
}

}  // namespace

template <typename Curve, int kLast, int kMax>
DCurve CurveAdapterOf<Curve, kLast, kMax>::AsCurve() const {
  if constexpr (std::is_same_v<Curve, DQuad>) return DCurve::FromQuad(curve);
  else if constexpr (std::is_same_v<Curve, DConic>) return DCurve::FromConic(curve);
  else return DCurve::FromCubic(curve);
}

// Every control point is compared, so a closed curve whose ends coincide but whose inner points
// lie elsewhere is not collapsed.
template <typename Curve, int kLast, int kMax>
bool CurveAdapterOf<Curve, kLast, kMax>::Collapsed() const {
  for (int i = 1; i <= kLast; ++i)
    if (!ApproximatelyEqualPoints(curve.p[0], curve.p[i])) return false;
  return true;
}

// Each inner control must project onto the chord between its ends. With ends (0,0) and (10,0) a
// control at (12,0) fails, because (2,0) . (-10,0) is -20.
template <typename Curve, int kLast, int kMax>
bool CurveAdapterOf<Curve, kLast, kMax>::ControlsInside() const {
  const DPoint a = curve.p[0], b = curve.p[kLast];
  for (int i = 1; i < kLast; ++i)
    if ((curve.p[i] - a).Dot(b - a) < 0 || (curve.p[i] - b).Dot(a - b) < 0) return false;
  return true;
}

template <typename Curve, int kLast, int kMax>
bool CurveAdapterOf<Curve, kLast, kMax>::HullIntersects(const CurveAdapter& other, bool* is_linear) const {
  DPoint pts[4];
  const int n = ControlPoints(other, pts);
  return HullOfPointsIntersects(curve.p, kLast + 1, pts, n, is_linear);
}

template <typename Curve, int kLast, int kMax>
bool CurveAdapterOf<Curve, kLast, kMax>::HullIntersects(const DConic& conic, bool* is_linear) const {
  return HullOfPointsIntersects(curve.p, kLast + 1, conic.p, 3, is_linear);
}

template <typename Curve, int kLast, int kMax>
bool CurveAdapterOf<Curve, kLast, kMax>::HullIntersects(const DQuad& quad, bool* is_linear) const {
  return HullOfPointsIntersects(curve.p, kLast + 1, quad.p, 3, is_linear);
}

// Writes the first two point indices other than odd_man: for a cubic with odd_man 1 these are 0
// and 2.
template <typename Curve, int kLast, int kMax>
void CurveAdapterOf<Curve, kLast, kMax>::OtherPoints(int odd_man, int out[2]) const {
  int k = 0;
  for (int i = 0; i <= kLast && k < 2; ++i)
    if (i != odd_man) out[k++] = i;
}

// The cast is unchecked, so into must be an adapter of this same type; AddSpanToSet gets it from
// the curve's own Make.
template <typename Curve, int kLast, int kMax>
void CurveAdapterOf<Curve, kLast, kMax>::Subdivide(double t1, double t2, CurveAdapter* into) const {
  static_cast<CurveAdapterOf*>(into)->curve = curve.Subdivide(t1, t2);
}

// The member templates are defined in this source file, so the curve kinds in use have to be
// instantiated here.
template class CurveAdapterOf<DQuad, 2, 4>;
template class CurveAdapterOf<DConic, 2, 4>;
template class CurveAdapterOf<DCubic, 3, 9>;

// ---------------------------------------------------------------------------------------------
// Spans and sets

namespace {

// Stops at 2, since callers only need to tell one link from several.
int BoundedCount(const SubdivisionSpan* span) {
  int n = 0;
  for (const BoundedLink* l = span->bounded; l && n < 2; l = l->next) ++n;
  return n;
}

// Links in one direction only; callers make the opposite link as well.
void PushBounded(SubdivisionSpan* span, SubdivisionSpan* opp, SpanArena* arena) {
  auto* link = arena->Make<BoundedLink>();
  link->span = opp;
  link->next = span->bounded;
  span->bounded = link;
}

void Unlink(SubdivisionSet* set, SubdivisionSpan* span) {
  if (span->prev) span->prev->next = span->next;
  else if (set->head == span) set->head = span->next;
  if (span->next) span->next->prev = span->prev;
  span->prev = span->next = nullptr;
}

// Must run while the span still has its range. The search reads these flags at the end, to test
// curve ends whose spans were dropped.
void NoteRemovedEnds(SubdivisionSet* set, const SubdivisionSpan* span) {
  if (span->startT == 0) set->removedStart = true;
  if (span->endT == 1) set->removedEnd = true;
}

// Drops a span whose bounded list emptied; false when the set is inconsistent.
bool RemoveSpan(SubdivisionSet* set, SubdivisionSpan* span) {
  // A second removal does nothing and succeeds.
  if (span->deleted) return true;
  NoteRemovedEnds(set, span);
  if (span->next && span->next->startT > span->next->endT) return false;
  Unlink(set, span);
  if (--set->active < 0) {
    set->active = 0;
    return false;
  }
  span->bounded = nullptr;
  span->deleted = true;
  // From here next chains the free list that AddSpanToSet draws from, so a caller walking the set
  // has to read next beforehand.
  span->next = set->deletedSpans;
  set->deletedSpans = span;
  return true;
}

// Keeps only `keep` among the span's bounded spans; the others forget the span.
void RemoveAllBut(SubdivisionSpan* span, SubdivisionSpan* keep, SubdivisionSet* opp_set, SpanArena* arena) {
  // Called once a span has shrunk to a single meeting with keep. Opposite spans left without links
  // leave their set, and a link to keep is made if there was none, so the list ends with exactly
  // one.
  BoundedLink* kept = nullptr;
  for (BoundedLink* l = span->bounded; l;) {
    BoundedLink* next = l->next;
    SubdivisionSpan* opp = l->span;
    if (opp == keep) {
      kept = l;
    } else if (RemoveBoundedSpan(opp, span)) {
      RemoveSpan(opp_set, opp);
    }
    l = next;
  }
  if (!kept) {
    kept = arena->Make<BoundedLink>();
    kept->span = keep;
  }
  kept->next = nullptr;
  span->bounded = kept;
}

// Takes a span out of its set onto the coincident list (in t order), detaching it from the
// opposite spans.
void MoveToCoincident(SubdivisionSet* set, SubdivisionSpan* span, SubdivisionSet* opp_set) {
  // Losing this span can leave an opposite span with nothing to meet; it is then removed too.
  for (BoundedLink* l = span->bounded; l; l = l->next)
    if (RemoveBoundedSpan(l->span, span)) RemoveSpan(opp_set, l->span);
  span->bounded = nullptr;
  Unlink(set, span);
  if (set->active > 0) --set->active;
  // The coincident list is linked through next alone and sorted by startT, which lets the search
  // join adjoining spans into runs.
  SubdivisionSpan** at = &set->coincident;
  while (*at && (*at)->startT < span->startT) at = &(*at)->next;
  span->next = *at;
  *at = span;
}

// Compares endT instead of taking the last in the list; an empty set gives null.
SubdivisionSpan* Tail(SubdivisionSet* set) {
  SubdivisionSpan* tail = set->head;
  for (SubdivisionSpan* s = set->head; s; s = s->next)
    if (s->endT > tail->endT) tail = s;
  return tail;
}

// The largest span (not collapsed first); none when the set passes its span limit.
SubdivisionSpan* BoundsMax(SubdivisionSet* set) {
  // A span that is not collapsed beats any collapsed one, so a collapsed result means the whole
  // set is collapsed. An empty set and one past its limit both give null; hung tells them apart.
  SubdivisionSpan* largest = set->head;
  if (!largest) return nullptr;
  int32_t count = 0;
  for (SubdivisionSpan* test = largest->next; test; test = test->next) {
    if (++count > kSubdivisionSpanLimit) {
      set->hung = true;
      return nullptr;
    }
    if ((largest->collapsed && !test->collapsed) ||
        (largest->collapsed == test->collapsed && test->boundsMax > largest->boundsMax))
      largest = test;
  }
  return largest;
}

void SetSpanPerpendiculars(SubdivisionSpan* span, const CurveAdapter& curve, const CurveAdapter& opp) {
  // The matches are kept until something clears the flag, such as new bounds or the loss of the
  // opposite span that held a foot.
  if (span->hasPerpendicular) return;
  SetPerpendicular(&span->coinStart, curve, span->startT, (*span->part)[0], opp);
  SetPerpendicular(&span->coinEnd, curve, span->endT, (*span->part)[span->part->PointLast()], opp);
  span->hasPerpendicular = true;
}

bool BothEndsMatch(const SubdivisionSpan* span) {
  return span->hasPerpendicular && span->coinStart.match && span->coinEnd.match;
}

// The span lies on the other curve: both ends and its middle meet it along perpendiculars (the
// middle is not asked when forced).
bool SpanOnCurve(SubdivisionSpan* span, const CurveAdapter& curve, const CurveAdapter& opp, bool forced) {
  SetSpanPerpendiculars(span, curve, opp);
  if (!BothEndsMatch(span)) return false;
  // Both ends landing on nearly one t of the other curve while they lie apart in space cannot be a
  // stretch the curves share.
  if (std::fabs(span->coinStart.t - span->coinEnd.t) < kApproxTolerance &&
      !ApproximatelyEqualPoints((*span->part)[0], (*span->part)[span->part->PointLast()]))
    return false;
  if (forced) return true;
  const double mid = (span->startT + span->endT) * 0.5;
  PerpendicularMatch m;
  SetPerpendicular(&m, curve, mid, curve.PointAtT(mid), opp);
  // The middle's foot must fall between those of the ends, which rules out a match on some other
  // part of the curve.
  return m.match && Between(span->coinStart.t, m.t, span->coinEnd.t);
}

// Marks the runs of set one lying on curve two as coincident (over [lo, hi] of curve one).
bool CoincidentCheck(SubdivisionSet* set1, SubdivisionSet* set2, bool forced, double lo, double hi) {
  int32_t count = 0;
  for (SubdivisionSpan* span = set1->head; span;) {
    if (++count > kSubdivisionSpanLimit) return false;
    // MoveToCoincident reuses next for the coincident list, so the successor is read first.
    SubdivisionSpan* next = span->next;
    if (!span->collapsed && span->startT >= lo && span->endT <= hi &&
        SpanOnCurve(span, *set1->curve, *set2->curve, forced))
      MoveToCoincident(set1, span, set2);
    span = next;
  }
  return true;
}

void ComputePerpendiculars(SubdivisionSet* set, const SubdivisionSet& opp) {
  for (SubdivisionSpan* span = set->head; span; span = span->next)
    SetSpanPerpendiculars(span, *set->curve, *opp.curve);
}

// The values may come in falling order when the curves run opposite ways. Both must lie in the
// same coincident span, give or take kSnapZeroBelow.
bool CoveredByCoincident(const SubdivisionSet& set, double t0, double t1) {
  for (const SubdivisionSpan* c = set.coincident; c; c = c->next)
    if (std::min(t0, t1) >= c->startT - kSnapZeroBelow && std::max(t0, t1) <= c->endT + kSnapZeroBelow) return true;
  return false;
}

// Spans lying on the other curve inside a run the other set already found coincident go too.
bool RemoveByPerpendicular(SubdivisionSet* set1, SubdivisionSet* set2) {
  // A span's coinStart.t and coinEnd.t are parameters of the opposite curve, so they are compared
  // with the opposite set's coincident spans.
  for (auto [set, opp] : {std::pair{set1, set2}, std::pair{set2, set1}}) {
    int32_t count = 0;
    for (SubdivisionSpan* span = set->head; span;) {
      if (++count > kSubdivisionSpanLimit) return false;
      SubdivisionSpan* next = span->next;
      if (BothEndsMatch(span) && CoveredByCoincident(*opp, span->coinStart.t, span->coinEnd.t))
        MoveToCoincident(set, span, opp);
      span = next;
    }
  }
  return true;
}

// The parameter of `curve` within [t0, t1] nearest to `point`.
double ClosestTInRange(const CurveAdapter& curve, double t0, double t1, DPoint point) {
  // Seventeen even samples choose the neighbourhood to refine. The result stays within [t0, t1],
  // and an empty range gives t0.
  double best = t0, best_d = INFINITY;
  for (int i = 0; i <= 16; ++i) {
    const double t = t0 + (t1 - t0) * i / 16;
    const double d = (curve.PointAtT(t) - point).LengthSquared();
    if (d < best_d) best = t, best_d = d;
  }
  // Newton steps on (C(t) - point) . C'(t) = 0, kept inside the range.
  double step = (t1 - t0) / 16;
  // Only distances are compared: a nearer point one step to either side is taken, otherwise the
  // step is halved, for at most 24 passes. On the range 0 to 1 the first step is 1/16.
  for (int i = 0; i < 24 && step > 0; ++i) {
    const double lo = std::max(t0, best - step), hi = std::min(t1, best + step);
    const double dl = (curve.PointAtT(lo) - point).LengthSquared(), dh = (curve.PointAtT(hi) - point).LengthSquared();
    if (dl < best_d) best = lo, best_d = dl;
    else if (dh < best_d) best = hi, best_d = dh;
    else step *= 0.5;
  }
  return best;
}

// Gives -1 when the span has no links, which the caller has to check.
double ClosestBoundedT(const SubdivisionSpan* span, const CurveAdapter& opp_curve, DPoint point) {
  double best = -1, best_d = INFINITY;
  for (const BoundedLink* l = span->bounded; l; l = l->next) {
    const double t = ClosestTInRange(opp_curve, l->span->startT, l->span->endT, point);
    const double d = (opp_curve.PointAtT(t) - point).LengthSquared();
    if (d < best_d) best = t, best_d = d;
  }
  return best;
}

// Newton steps on one(s) = two(u); true when it met at a point of both.
bool RefinePair(const CurveAdapter& one, const CurveAdapter& two, double* s, double* u) {
  // Each pass solves the two tangent lines for their crossing. With one(s) = (10s, 0) and two(u) =
  // (5, 10u - 5), starting at s = u = 0: f is (-5, 5), det is -100, ds and du are both 0.5, and
  // both curves are then at (5, 0). Clamping keeps the parameters on the curves.
  for (int i = 0; i < 16; ++i) {
    const DPoint f = one.PointAtT(*s) - two.PointAtT(*u);
    const DPoint da = one.DerivativeAtT(*s), db = two.DerivativeAtT(*u);
    const double det = db.Cross(da);
    // Parallel tangents or a vanishing derivative leave no step to take; the points reached so far
    // are judged as they are.
    if (det == 0 || !std::isfinite(det)) break;
    const double ds = -db.Cross(f) / det, du = -da.Cross(f) / det;
    *s = std::clamp(*s + ds, 0.0, 1.0);
    *u = std::clamp(*u + du, 0.0, 1.0);
    if (std::fabs(ds) < 1e-15 && std::fabs(du) < 1e-15) break;
  }
  const DPoint a = one.PointAtT(*s), b = two.PointAtT(*u);
  return std::isfinite(a.x) && std::isfinite(a.y) && ApproximatelyEqualPoints(a, b);
}

// The closest pairs of points of surviving span pairs, kept until they are added to the set.
class ClosestPairCollector {
 public:
  explicit ClosestPairCollector(double scale) : scale_(std::max(1.0, scale)) {}
  void Find(const SubdivisionSpan& s1, const CurveAdapter& c1, const SubdivisionSpan& s2, const CurveAdapter& c2) {
    // Spans whose bounds are farther apart than the larger of their extents and the scaled
    // tolerance are not worth refining.
    const double slack = std::max({s1.boundsMax, s2.boundsMax, scale_ * kRoughTolerance}) + kApproxTolerance;
    if (s1.bounds.left > s2.bounds.right + slack || s2.bounds.left > s1.bounds.right + slack ||
        s1.bounds.top > s2.bounds.bottom + slack || s2.bounds.top > s1.bounds.bottom + slack)
      return;
    // Start, middle and end of each span give nine pairs, and the closest is the seed for
    // RefinePair.
    double best_s = s1.startT, best_u = s2.startT, best_d = INFINITY;
    for (int i = 0; i <= 2; ++i)
      for (int k = 0; k <= 2; ++k) {
        const double s = s1.startT + (s1.endT - s1.startT) * i * 0.5, u = s2.startT + (s2.endT - s2.startT) * k * 0.5;
        const double d = (c1.PointAtT(s) - c2.PointAtT(u)).LengthSquared();
        if (d < best_d) best_s = s, best_u = u, best_d = d;
      }
    double s = best_s, u = best_u;
    // The refined pair may leave each span by about that span's own length. One that ran farther
    // belongs to another stretch; the seed is then used instead, provided its points already meet.
    const double w1 = s1.endT - s1.startT + kSnapZeroBelow, w2 = s2.endT - s2.startT + kSnapZeroBelow;
    const bool refined = RefinePair(c1, c2, &s, &u) && s >= s1.startT - w1 && s <= s1.endT + w1 &&
                         u >= s2.startT - w2 && u <= s2.endT + w2;
    if (!refined) {
      s = best_s, u = best_u;
      if (!ApproximatelyEqualPoints(c1.PointAtT(s), c2.PointAtT(u))) return;
    }
    Add(SnapT(s), SnapT(u), c1, c2);
  }

  void Finish(IntersectionSet* set) const {
    for (int i = 0; i < count_; ++i) {
      const Pair& p = pairs_[i];
      bool seen = false;
      // The same place alone is not a repeat, because a curve that crosses itself there has
      // another t. One of the two parameters must agree as well.
      for (int k = 0; k < set->used && !seen; ++k)
        seen = ApproximatelyEqualPoints(set->points[k], p.point) &&
               (std::fabs(set->t[0][k] - p.t1) < 1e-6 || std::fabs(set->t[1][k] - p.t2) < 1e-6);
      if (!seen && set->AddIntersection(p.t1, p.t2, p.point) == 0 && set->used == 0) return;
    }
  }

 private:
  struct Pair {
    double t1, t2;
    DPoint point;
  };
  void Add(double s, double u, const CurveAdapter& c1, const CurveAdapter& c2) {
    DPoint pt = c1.PointAtT(s);
    // When only the second curve is at an end, its end point is kept in preference to a computed
    // inner point of the first.
    if (s != 0 && s != 1 && (u == 0 || u == 1)) pt = c2.PointAtT(u);
    for (int i = 0; i < count_; ++i)
      if (ApproximatelyEqualPoints(pairs_[i].point, pt) &&
          (std::fabs(pairs_[i].t1 - s) < 1e-6 || std::fabs(pairs_[i].t2 - u) < 1e-6))
        return;
    // Pairs beyond the capacity are dropped.
    if (count_ < kMaxPairs) pairs_[count_++] = {s, u, pt};
  }
  static constexpr int kMaxPairs = IntersectionSet::kMaxEntries;
  Pair pairs_[kMaxPairs];
  int count_ = 0;
  double scale_;
};

// Brings collapsed spans back from the deleted list, in startT order, so that the final pairing
// sees them too. They return without links: the check of curve ends passes them by, while
// ClosestPairCollector compares spans directly.
void RestoreCollapsed(SubdivisionSet* set) {
  SubdivisionSpan** link = &set->deletedSpans;
  while (*link) {
    SubdivisionSpan* span = *link;
    if (!span->collapsed) {
      link = &span->next;
      continue;
    }
    *link = span->next;
    span->deleted = false;
    span->bounded = nullptr;
    InitSpanBounds(span, *set->curve);
    SubdivisionSpan* prev = nullptr;
    SubdivisionSpan* at = set->head;
    while (at && at->startT < span->startT) prev = at, at = at->next;
    span->prev = prev;
    span->next = at;
    if (prev) prev->next = span;
    else set->head = span;
    if (at) at->prev = span;
    ++set->active;
  }
}

}  // namespace

// Starts the set as one span over 0 to 1. Only the curve's address is stored, so the curve has to
// outlive the set.
void InitSubdivisionSet(SubdivisionSet* set, const CurveAdapter& curve) {
  set->curve = &curve;
  set->head = set->coincident = set->deletedSpans = nullptr;
  set->active = 0;
  set->removedStart = set->removedEnd = set->hung = false;
  // Needs set->curve, which supplies the span's part.
  SubdivisionSpan* span = AddSpanToSet(set);
  span->prev = span->next = nullptr;
  span->startT = 0;
  span->endT = 1;
  span->bounded = nullptr;
  span->isLinear = span->isLine = false;
  InitSpanBounds(span, curve);
  set->head = span;
}

// Counts the span as active at once but does not link it into the list; the caller sets the range
// and does that. A recycled span keeps its part, whose content is stale until InitSpanBounds runs.
SubdivisionSpan* AddSpanToSet(SubdivisionSet* set) {
  SubdivisionSpan* span = set->deletedSpans;
  if (span) {
    set->deletedSpans = span->next;
    span->prev = span->next = nullptr;
  } else {
    span = set->arena.Make<SubdivisionSpan>();
    span->coinStart.Reset();
    span->coinEnd.Reset();
    span->part = set->curve->Make(&set->arena);
  }
  span->bounded = nullptr;
  span->hasPerpendicular = false;
  span->deleted = false;
  span->collapsed = false;
  ++set->active;
  return span;
}

// Recomputes what is derived from the t range, so it has to follow a change of startT or endT
// before the span is compared again. False means a NaN parameter or bounds that are not valid.
bool InitSpanBounds(SubdivisionSpan* span, const CurveAdapter& curve) {
  if (std::isnan(span->startT) || std::isnan(span->endT)) return false;
  curve.Subdivide(span->startT, span->endT, span->part);
  span->part->SetBounds(&span->bounds);
  span->coinStart.Reset();
  span->coinEnd.Reset();
  span->boundsMax = std::max(span->bounds.bottom - span->bounds.top, span->bounds.right - span->bounds.left);
  span->collapsed = span->part->Collapsed();
  span->hasPerpendicular = false;
  span->deleted = false;
  return span->bounds.Valid();
}

// work keeps the range below t and span takes the rest: splitting 0.5 to 1 at 0.75 leaves 0.5 to
// 0.75 and 0.75 to 1. If t equals either end the interval cannot be divided; the empty piece is
// marked collapsed and span is not linked in.
bool SplitSpanAt(SubdivisionSpan* span, SubdivisionSpan* work, double t, SpanArena* arena) {
  span->startT = t;
  span->endT = work->endT;
  if (span->startT == span->endT) {
    span->collapsed = true;
    return false;
  }
  work->endT = t;
  if (work->startT == work->endT) {
    work->collapsed = true;
    return false;
  }
  span->prev = work;
  span->next = work->next;
  if (work->next) work->next->prev = span;
  work->next = span;
  span->isLinear = work->isLinear;
  span->isLine = work->isLine;
  span->bounded = nullptr;
  // The new half may meet whatever work could meet, so the links are copied in both directions;
  // TrimSpan weeds them out afterwards.
  for (BoundedLink* l = work->bounded; l; l = l->next) {
    PushBounded(span, l->span, arena);
    PushBounded(l->span, span, arena);
  }
  return true;
}

// Answers true when the link to opp was the last one, which tells the caller to remove the span. A
// link that is not found gives false.
bool RemoveBoundedSpan(SubdivisionSpan* span, const SubdivisionSpan* opp) {
  if (span->hasPerpendicular) {
    bool start_inside = false, end_inside = false;
    for (const BoundedLink* l = span->bounded; l; l = l->next) {
      if (l->span == opp) continue;
      const SubdivisionSpan* test = l->span;
      // A product at or below zero puts the foot inside the test span: 0.3 in 0.25 to 0.5 gives
      // 0.2 * -0.05. If no remaining span holds one of the feet, the stored matches no longer
      // apply and are cleared.
      start_inside |= (test->endT - span->coinStart.t) * (test->startT - span->coinStart.t) <= 0;
      end_inside |= (test->endT - span->coinEnd.t) * (test->startT - span->coinEnd.t) <= 0;
    }
    if (!start_inside || !end_inside) {
      span->hasPerpendicular = false;
      span->coinStart.Reset();
      span->coinEnd.Reset();
    }
  }
  BoundedLink* prev = nullptr;
  for (BoundedLink* l = span->bounded; l; prev = l, l = l->next) {
    if (l->span != opp) continue;
    if (!prev) {
      span->bounded = l->next;
      return span->bounded == nullptr;
    }
    prev->next = l->next;
    return false;
  }
  return false;
}

// True when the spans share an end exactly and leave it in opposing directions, so that they meet
// nowhere else. *start and *opp_start are written only if an end is shared; *pts_in_common is
// written either way.
bool ShareOnlyEndPoints(const SubdivisionSpan& span, const SubdivisionSpan& opp, bool* start, bool* opp_start,
                        bool* pts_in_common) {
  const CurveAdapter& part = *span.part;
  const CurveAdapter& o = *opp.part;
  const int last = part.PointLast(), olast = o.PointLast();
  if (o[0] == part[0]) {
    *start = *opp_start = true;
  } else if (o[0] == part[last]) {
    *start = false, *opp_start = true;
  } else if (o[olast] == part[0]) {
    *start = true, *opp_start = false;
  } else if (o[olast] == part[last]) {
    *start = *opp_start = false;
  } else {
    *pts_in_common = false;
    return false;
  }
  *pts_in_common = true;
  const int base_index = *start ? 0 : last, opp_base = *opp_start ? 0 : olast;
  const DPoint base = part[base_index];
  for (int i = 0; i <= last; ++i) {
    if (i == base_index) continue;
    const DPoint v = part[i] - base;
    for (int k = 0; k <= olast; ++k) {
      if (k == opp_base) continue;
      // Zero or more means the two controls are at most a right angle apart as seen from the
      // shared end, so the curves could meet again.
      if (v.Dot(o[k] - base) >= 0) return false;
    }
  }
  return true;
}

namespace {

// The hull check of one span against another: -1 undecided (a linear hull), 0 apart, 1 touching,
// 2 only end points in common.
int32_t HullCheck(SubdivisionSpan* span, const SubdivisionSpan* opp, bool* start, bool* opp_start) {
  // The linear finding is stored on the span, so later checks of it answer undecided at once.
  if (span->isLinear) return -1;
  bool pts_in_common;
  if (ShareOnlyEndPoints(*span, *opp, start, opp_start, &pts_in_common)) return 2;
  bool linear;
  if (span->part->HullIntersects(*opp->part, &linear)) {
    if (!linear) return 1;
    span->isLinear = true;
    span->isLine = span->part->ControlsInside();
    return pts_in_common ? 1 : -1;
  }
  return pts_in_common ? 2 : 0;
}

// Whether a linear span's hull touches the other's: 0 no, 1 yes, 2 undecided (not linear).
int32_t LinearIntersects(const SubdivisionSpan* span, const SubdivisionSpan* opp) {
  if (!span->isLinear) return 2;
  DPoint a[4], b[4];
  const int na = ControlPoints(*span->part, a), nb = ControlPoints(*opp->part, b);
  return PointHullsTouch(a, na, b, nb) ? 1 : 0;
}

// The crossing of two chords (spans short enough that the f32 line tests would call them
// parallel): 0 none, 1 one (its parameters on both), 2 parallel and overlapping.
int ChordCrossing(const CurveAdapter& a, const CurveAdapter& b, double* ta, double* tb) {
  const DPoint a0 = a[0], b0 = b[0];
  const DPoint da = a[a.PointLast()] - a0, db = b[b.PointLast()] - b0;
  const DPoint ab = b0 - a0;
  const double denom = da.Cross(db);
  const double scale = da.Length() * db.Length();
  // |denom| / scale is the sine of the angle between the chords; at 1e-12 or less they count as
  // parallel. Overlap then depends on the offset from the first chord's line and on the projection
  // onto it.
  if (std::fabs(denom) <= scale * 1e-12) {
    if (std::fabs(ab.Cross(da)) > da.Length() * std::max(ab.Length(), db.Length()) * 1e-12) return 0;
    const double len2 = da.LengthSquared(), p0 = ab.Dot(da), p1 = (ab + db).Dot(da);
    return std::max(p0, p1) < 0 || std::min(p0, p1) > len2 ? 0 : 2;
  }
  // Chords (0,0) to (10,0) and (4,-2) to (4,2) have denom 40, which gives s = 16 / 40 = 0.4 and u
  // = 20 / 40 = 0.5.
  const double s = ab.Cross(db) / denom, u = ab.Cross(da) / denom;
  if (s < 0 || s > 1 || u < 0 || u > 1) return 0;
  *ta = s;
  *tb = u;
  return 1;
}

// The part and bounds are stale afterwards until InitSpanBounds is called.
void CollapseOnto(SubdivisionSpan* span, bool at_start) {
  if (at_start) span->endT = span->startT;
  else span->startT = span->endT;
}

}  // namespace

int32_t HullsIntersect(SubdivisionSpan* span, SubdivisionSpan* opp, bool* start, bool* opp_start) {
  const DRect& a = span->bounds;
  const DRect& b = opp->bounds;
  // Written as a negated conjunction, so a NaN bound counts as apart.
  if (!(a.right >= b.left && b.right >= a.left && a.bottom >= b.top && b.bottom >= a.top)) return 0;
  const int32_t r = HullCheck(span, opp, start, opp_start);
  if (r != -1) return r;
  // The roles are swapped, and the two start flags with them. -1 comes back only if this check is
  // undecided too.
  return HullCheck(opp, span, opp_start, start);
}

// Returns the verdict for span and puts the one for opp_span in *opp_result: 2 is shrunk to a
// point, 1 still touching, 0 or less apart. Some paths that return less than 1 leave *opp_result
// unwritten, so it is to be read only after the return value.
int32_t SpanPairIntersects(SubdivisionSet* set, SubdivisionSpan* span, SubdivisionSet* opp_set,
                           SubdivisionSpan* opp_span, int32_t* opp_result) {
  bool span_start = false, opp_start = false;
  int32_t r = HullsIntersect(span, opp_span, &span_start, &opp_start);
  if (r == 2) {
    // A span shrinks to the shared end only if it has no other opposite span to meet; otherwise it
    // keeps its range and counts as touching.
    if (BoundedCount(span) <= 1) CollapseOnto(span, span_start);
    else r = 1;
    if (BoundedCount(opp_span) >= 2) {
      *opp_result = 1;
    } else if (opp_span->bounded && opp_span->bounded->span != span) {
      return 0;
    } else {
      CollapseOnto(opp_span, opp_start);
      *opp_result = 2;
    }
    return r;
  }
  if (r == 0 || r == 1) {
    *opp_result = 1;
    return r;
  }
  if (span->isLine && opp_span->isLine) {
    double t1, t2;
    const int crossings = ChordCrossing(*span->part, *opp_span->part, &t1, &t2);
    if (crossings == 0) return -1;
    if (crossings >= 2) {
      *opp_result = 1;
      return 1;
    }
    // Recorded before the ranges shrink, since afterwards a span no longer shows that it held a
    // curve end.
    NoteRemovedEnds(set, span);
    NoteRemovedEnds(opp_set, opp_span);
    // The chords' crossing, placed on each curve (a part's own parameter is not the curve's for
    // conics).
    const DPoint d1 = (*span->part)[span->part->PointLast()] - (*span->part)[0];
    const DPoint pt = (*span->part)[0] + d1 * t1;
    span->startT = span->endT = ClosestTInRange(*set->curve, span->startT, span->endT, pt);
    opp_span->startT = opp_span->endT = ClosestTInRange(*opp_set->curve, opp_span->startT, opp_span->endT, pt);
    (void)t2;
    *opp_result = 2;
    return 2;
  }
  if (span->isLinear || opp_span->isLinear) {
    // Whichever span is linear gives the answer; 2 from the first only passes the question on.
    int32_t v = LinearIntersects(span, opp_span);
    if (v > 1) v = LinearIntersects(opp_span, span);
    if (v > 1) v = 1;
    *opp_result = v;
    return v;
  }
  *opp_result = 1;
  return 1;
}

// Rebuilds the bounds after a split and retests each linked opposite span. Pairs found apart
// forget each other, and a span left without links leaves its set. False means invalid bounds or
// an inconsistent set, and the search then stops.
bool TrimSpan(SubdivisionSet* set, SubdivisionSpan* span, SubdivisionSet* opp_set) {
  if (!InitSpanBounds(span, *set->curve)) return false;
  for (BoundedLink* l = span->bounded; l;) {
    BoundedLink* next = l->next;
    SubdivisionSpan* test = l->span;
    int32_t opp_sects = 0;
    const int32_t sects = SpanPairIntersects(set, span, opp_set, test, &opp_sects);
    if (sects >= 1) {
      if (opp_sects == 2) {
        InitSpanBounds(test, *opp_set->curve);
        RemoveAllBut(test, span, set, &set->arena);
      }
      if (sects == 2) {
        InitSpanBounds(span, *set->curve);
        // span is now a single point tied to test, so its other links go and nothing remains to be
        // tested.
        RemoveAllBut(span, test, opp_set, &set->arena);
        return true;
      }
    } else {
      if (RemoveBoundedSpan(span, test) && !RemoveSpan(set, span)) return false;
      if (RemoveBoundedSpan(test, span) && !RemoveSpan(opp_set, test)) return false;
    }
    l = next;
  }
  return true;
}

// Exact matches are taken first, then near ones, and the near pass skips a pair if either of its
// ends is matched already. If the start of one equals the end of two, only the end of one against
// the start of two is still tried. The flags returned name the matched ends.
int32_t MatchCurveEnds(const SubdivisionSet& set1, const SubdivisionSet& set2, IntersectionSet* intersections) {
  const CurveAdapter& c1 = *set1.curve;
  const CurveAdapter& c2 = *set2.curve;
  const DPoint ends1[2] = {c1[0], c1[c1.PointLast()]};
  const DPoint ends2[2] = {c2[0], c2[c2.PointLast()]};
  static constexpr int32_t kFlags[2][2] = {{kStartOneMatched | kStartTwoMatched, kStartOneMatched | kEndTwoMatched},
                                           {kEndOneMatched | kStartTwoMatched, kEndOneMatched | kEndTwoMatched}};
  int32_t flags = 0;
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k)
      if (ends1[i] == ends2[k]) {
        intersections->AddIntersection(i, k, ends1[i]);
        flags |= kFlags[i][k];
      }
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k) {
      if (flags & kFlags[i][k]) continue;
      if (!ApproximatelyEqualPoints(ends1[i], ends2[k])) continue;
      intersections->AddNearIntersection(i, k, ends1[i], ends2[k]);
      flags |= kFlags[i][k];
    }
  return flags;
}

// Follows the normal of curve1 through the point to the nearest crossing with curve2; a tangent of
// (1,0) gives the direction (0,-1). match tells whether the crossing is the same point, while t
// and point are set even if it is not. Without a usable tangent or any crossing the match is
// reset.
void SetPerpendicular(PerpendicularMatch* match, const CurveAdapter& curve1, double t, DPoint point,
                      const CurveAdapter& curve2) {
  const DPoint d = curve1.DerivativeAtT(t);
  if ((d.x == 0 && d.y == 0) || !std::isfinite(d.x) || !std::isfinite(d.y)) {
    match->Reset();
    return;
  }
  IntersectionSet sect;
  const int n = curve2.IntersectRay(&sect, {point, {point.x + d.y, point.y - d.x}});
  if (n <= 0) {
    match->Reset();
    return;
  }
  // Two meet a quad or a conic, three a cubic: the nearest is taken.
  int best = 0;
  for (int i = 1; i < n; ++i)
    if ((sect.points[i] - point).LengthSquared() < (sect.points[best] - point).LengthSquared()) best = i;
  match->t = sect.t[0][best];
  match->point = sect.points[best];
  match->match = ApproximatelyEqualPoints(match->point, point);
}

// Halving ends when a set is empty, when the largest span is collapsed or cannot be divided, or
// when a limit is passed. Exceeding the step budget, the pair budget or the span limit in
// BoundsMax sets intersections->failed.
void SubdivisionSearch(SubdivisionSet* set1, SubdivisionSet* set2, IntersectionSet* intersections) {
  const CurveAdapter& c1 = *set1->curve;
  const CurveAdapter& c2 = *set2->curve;
  intersections->Reset();
  intersections->max = static_cast<uint8_t>(std::min(IntersectionSet::kMaxEntries, c1.MaxIntersections() + 4));
  const auto fail = [&] { intersections->failed = true; };
  SubdivisionSpan* head1 = set1->head;
  SubdivisionSpan* head2 = set2->head;
  int32_t opp_r = 0;
  const int32_t first = SpanPairIntersects(set1, head1, set2, head2, &opp_r);
  if (first == 0 || first < 0) return;
  if (first == 2 && opp_r == 2) {
    MatchCurveEnds(*set1, *set2, intersections);
    return;
  }
  // Both links come from set1's arena, though set2's span holds one of them.
  PushBounded(head1, head2, &set1->arena);
  PushBounded(head2, head1, &set1->arena);
  int32_t coincidence_rounds = 0;
  double remembered_start = 0, remembered_end = 1;
  bool remembered = false;
  for (int32_t step = 0;; ++step) {
    if (step >= kSubdivisionStepBudget) return fail();
    SubdivisionSpan* largest1 = BoundsMax(set1);
    SubdivisionSpan* largest2 = BoundsMax(set2);
    if (!largest1) {
      if (set1->hung) return fail();
      break;
    }
    const bool split1 = !largest2 || largest1->boundsMax > largest2->boundsMax ||
                        (!largest1->collapsed && largest2->collapsed);
    SubdivisionSet* split_set = split1 ? set1 : set2;
    SubdivisionSet* other = split1 ? set2 : set1;
    SubdivisionSpan* largest = split1 ? largest1 : largest2;
    if (other->hung) return fail();
    // BoundsMax yields a collapsed span only if the whole set is collapsed, so halving would gain
    // nothing.
    if (largest->collapsed) break;
    SubdivisionSpan* half = AddSpanToSet(split_set);
    if (!SplitSpanAt(half, largest, (largest->startT + largest->endT) * 0.5, &split_set->arena)) {
      // The half never joined the list, so its count is taken back and it goes to the free list.
      --split_set->active;
      half->deleted = true;
      half->next = split_set->deletedSpans;
      split_set->deletedSpans = half;
      if (largest->collapsed) InitSpanBounds(largest, *split_set->curve);
      break;
    }
    if (!TrimSpan(split_set, largest, other) || !TrimSpan(split_set, half, other)) return;
    // Nine or more live spans on both sides hint that the curves run along each other, so
    // coincidence is tested. The outer range of set one is remembered the first time; once
    // kCoincidenceRounds is reached, spans inside that range are accepted without the middle test.
    if (set1->active >= 9 && set2->active >= 9) {
      if (!remembered) {
        remembered = true;
        remembered_start = set1->head->startT;
        remembered_end = Tail(set1)->endT;
      }
      const bool forced = ++coincidence_rounds >= kCoincidenceRounds;
      if (!CoincidentCheck(set1, set2, false, 0, 1)) return;
      if (forced && set1->head && set2->head &&
          !CoincidentCheck(set1, set2, true, remembered_start, remembered_end))
        return;
    }
    // Asked again because the checks above may have taken spans out of both sets.
    if (set1->active >= 9 && set2->active >= 9) {
      if (!set1->head || !set2->head) return;
      // RemoveByPerpendicular looks only at stored matches, so these are filled in for both sets
      // first.
      ComputePerpendiculars(set1, *set2);
      ComputePerpendiculars(set2, *set1);
      if (!RemoveByPerpendicular(set1, set2)) return;
      int32_t collapsed = 0;
      for (const SubdivisionSpan* s = set1->head; s; s = s->next) collapsed += s->collapsed;
      if (collapsed > c1.MaxIntersections()) break;
    }
    if (!set1->head || !set2->head) break;
  }
  // Coincident runs of curve one: consecutive spans merge into one run.
  for (SubdivisionSpan* run = set1->coincident; run;) {
    // Spans over 0.25 to 0.5 and 0.5 to 0.75 become one run over 0.25 to 0.75.
    SubdivisionSpan* last = run;
    while (last->next && std::fabs(last->next->startT - last->endT) < kSnapZeroBelow) last = last->next;
    if (run->coinStart.t < 0) return;
    if (run->coinStart.match && last->coinEnd.match) {
      const int first_index =
          intersections->AddCoincidentIntersection(SnapT(run->startT), SnapT(run->coinStart.t), (*run->part)[0]);
      const int second_index = intersections->AddCoincidentIntersection(
          SnapT(last->endT), SnapT(last->coinEnd.t), (*last->part)[last->part->PointLast()]);
      // A run is a pair of marked entries, so a start whose end could not be stored loses its
      // mark.
      if (second_index < 0 && first_index >= 0) intersections->ClearCoincident(first_index);
    }
    run = last->next;
  }
  // The flags keep the steps below from handling an already matched end a second time.
  const int32_t flags = MatchCurveEnds(*set1, *set2, intersections);
  // The span holding a curve end may have been dropped during the search; the end is then tested
  // directly along its normal. AddIntersection takes curve one's parameter first, hence the two
  // orders of arguments.
  const auto end_on_other = [&](const CurveAdapter& curve, double t, const CurveAdapter& other, bool first_curve) {
    PerpendicularMatch m;
    const DPoint pt = curve[t == 0 ? 0 : curve.PointLast()];
    SetPerpendicular(&m, curve, t, pt, other);
    if (!m.match) return;
    if (first_curve) intersections->AddIntersection(t, SnapT(m.t), pt);
    else intersections->AddIntersection(SnapT(m.t), t, pt);
  };
  if (set1->removedStart && !(flags & kStartOneMatched)) end_on_other(c1, 0, c2, true);
  if (set1->removedEnd && !(flags & kEndOneMatched)) end_on_other(c1, 1, c2, true);
  if (set2->removedStart && !(flags & kStartTwoMatched)) end_on_other(c2, 0, c1, false);
  if (set2->removedEnd && !(flags & kEndTwoMatched)) end_on_other(c2, 1, c1, false);
  if (!set1->head || !set2->head) return;
  RestoreCollapsed(set1);
  RestoreCollapsed(set2);
  // Curve ends inside the first and last spans.
  const auto end_check = [&](SubdivisionSpan* span, const CurveAdapter& curve, const CurveAdapter& other, double t,
                             bool first_curve) {
    if (!span->bounded) return;
    const DPoint pt = curve[t == 0 ? 0 : curve.PointLast()];
    const double u = ClosestBoundedT(span, other, pt);
    if (u < 0 || !ApproximatelyEqualPoints(other.PointAtT(u), pt)) return;
    if (first_curve) intersections->AddIntersection(t, SnapT(u), pt);
    else intersections->AddIntersection(SnapT(u), t, pt);
  };
  // An end is looked for only if the outermost surviving span still reaches it.
  if (!(flags & kStartOneMatched) && set1->head->startT < kApproxTolerance) end_check(set1->head, c1, c2, 0, true);
  if (!(flags & kStartTwoMatched) && set2->head->startT < kApproxTolerance) end_check(set2->head, c2, c1, 0, false);
  SubdivisionSpan* tail1 = Tail(set1);
  SubdivisionSpan* tail2 = Tail(set2);
  if (!tail1 || !tail2) return;
  if (!(flags & kEndOneMatched) && tail1->endT > kNearOneAbove) end_check(tail1, c1, c2, 1, true);
  if (!(flags & kEndTwoMatched) && tail2->endT > kNearOneAbove) end_check(tail2, c2, c1, 1, false);
  // Room for two cubics of four points each.
  DPoint all[8];
  const int n1 = ControlPoints(c1, all), n2 = ControlPoints(c2, all + n1);
  ClosestPairCollector collector(LargestCoordinate(all, n1 + n2));
  int32_t pairs = 0;
  for (const SubdivisionSpan* s1 = set1->head; s1; s1 = s1->next) {
    if (s1->coinStart.match && s1->coinEnd.match) continue;
    for (const SubdivisionSpan* s2 = set2->head; s2; s2 = s2->next) {
      if (++pairs > kSubdivisionPairBudget) return fail();
      collector.Find(*s1, c1, *s2, c2);
    }
  }
  collector.Finish(intersections);
  // Consecutive entries joined by the other curve bound a coincident run.
  int last = intersections->used - 1;
  for (int index = 0; index < last;) {
    // A finished run takes up two entries, so both are passed.
    if (intersections->IsCoincident(index) && intersections->IsCoincident(index + 1)) {
      index += 2;
      continue;
    }
    // Two entries bound a run if the point midway between them on curve one also lies on curve
    // two.
    const double mid_t = (intersections->t[0][index] + intersections->t[0][index + 1]) * 0.5;
    const DPoint mid = c1.PointAtT(mid_t);
    PerpendicularMatch m;
    SetPerpendicular(&m, c1, mid_t, mid, c2);
    if (!m.match) {
      ++index;
      continue;
    }
    // Entries at 0.1, 0.4 and 0.7 with both midpoints on the other curve first become a run from
    // 0.1 to 0.4; then 0.4 is removed and 0.7 marked, which leaves one run from 0.1 to 0.7.
    if (intersections->IsCoincident(index)) {
      intersections->RemoveIntersection(index);
      --last;
    } else if (intersections->IsCoincident(index + 1)) {
      // The next entry starts a run of its own; it is removed, and the present entry becomes the
      // start of the longer run.
      intersections->RemoveIntersection(index + 1);
      --last;
    } else {
      intersections->MarkCoincident(index++);
    }
    intersections->MarkCoincident(index);
  }
}

int IntersectCurves(IntersectionSet* set, const DCurve& one, const DCurve& two) {
  set->Reset();
  // A control point that is not finite gives an empty set and a count of 0.
  for (const DCurve* c : {&one, &two})
    for (int i = 0; i <= c->Last(); ++i)
      if (!std::isfinite(c->p[i].x) || !std::isfinite(c->p[i].y)) return 0;
  // A line is searched as the quad with its control at the middle (the same points at every t).
  const auto adapt = [](const DCurve& c, QuadAdapter* q, ConicAdapter* k, CubicAdapter* cu) -> CurveAdapter* {
    switch (c.verb) {
      case 1: q->curve = {c.p[0], (c.p[0] + c.p[1]) * 0.5, c.p[1]}; return q;
      case 2: q->curve = {c.p[0], c.p[1], c.p[2]}; return q;
      case 3: k->curve = {{c.p[0], c.p[1], c.p[2]}, c.weight}; return k;
      default: cu->curve = {c.p[0], c.p[1], c.p[2], c.p[3]}; return cu;
    }
  };
  // The sets keep pointers to these adapters, so the adapters are declared first and outlive them.
  QuadAdapter q1, q2;
  ConicAdapter k1, k2;
  CubicAdapter cu1, cu2;
  const CurveAdapter* a1 = adapt(one, &q1, &k1, &cu1);
  const CurveAdapter* a2 = adapt(two, &q2, &k2, &cu2);
  SubdivisionSet set1, set2;
  InitSubdivisionSet(&set1, *a1);
  InitSubdivisionSet(&set2, *a2);
  SubdivisionSearch(&set1, &set2, set);
  // After a search that gave up, failed is set and the count covers only what was stored before.
  return set->used;
}

// Row 0 of the set's t values belongs to one and row 1 to two.
uint8_t IntersectQuadQuad(IntersectionSet* set, const DQuad& one, const DQuad& two) {
  return static_cast<uint8_t>(IntersectCurves(set, DCurve::FromQuad(one), DCurve::FromQuad(two)));
}

uint8_t IntersectConicQuad(IntersectionSet* set, const DConic& one, const DQuad& two) {
  return static_cast<uint8_t>(IntersectCurves(set, DCurve::FromConic(one), DCurve::FromQuad(two)));
}

}  // namespace graphics::pathops
