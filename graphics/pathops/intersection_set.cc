/*
 * Finds where two edges meet and stores each answer as a parameter on the first edge, a parameter
 * on the second and a point. The line and curve tests record exact hits of end points first, then
 * computed crossings and near misses, and rely on the set to merge answers that fall together.
 * Vertical tests exchange x and y, run the horizontal code and exchange the points back. Answers
 * added through the set stay sorted by the first parameter, which the later clean-up and
 * coincidence marking depend on. None of the tests resets the set, so the caller does that
 * beforehand. Ray tests instead write their roots straight into it.
 */
#include "graphics/pathops/intersection_set.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "graphics/pathops/tolerances.h"

namespace graphics::pathops {

namespace {

// Bits below `index` stay; the bits above it move down one place (bit `index` is dropped).
uint16_t MaskRemove(uint16_t m, int index) {
  // For m = 1011 and index 1 in binary, low is 1: bit 0 stays, the shifted part gives 100, and the
  // result is 101.
  const uint16_t low = static_cast<uint16_t>((1u << index) - 1);
  return static_cast<uint16_t>((m & low) | ((m >> 1) & ~low));
}

// Bits from `index` up move up one place; bit `index` becomes 0.
uint16_t MaskInsert(uint16_t m, int index) {
  // Adding the high part to itself doubles it, which is a shift by one place. For m = 101 and
  // index 1 in binary, 101 + 100 = 1001, with bit 1 clear.
  const uint16_t high = static_cast<uint16_t>(~((1u << index) - 1));
  return static_cast<uint16_t>(m + (m & high));
}

}  // namespace

// Old parameters and points stay in the arrays, since `used` bounds what is read. A caller that
// wants near matches off must clear allowNear after this call, not before.
void IntersectionSet::Reset() {
  used = 0;
  nearCount = 0;
  swapped = 0;
  failed = false;
  coincidentMask[0] = coincidentMask[1] = 0;
  max = kMaxEntries;
  allowNear = true;
}

// Returns the index of the new entry, or -1 if it was a duplicate, out of range or inside a
// coincident run. A full set is emptied and returns 0, so a caller that uses the index must also
// check that `used` is not 0.
int IntersectionSet::AddIntersection(double one, double two, DPoint pt) {
  // Entries 0 and 1 bound a coincident run, and a value between them adds nothing. With 0.2 and
  // 0.8 stored, 0.5 gives 0.3 * -0.3, which is negative, and is refused.
  if (coincidentMask[0] == 3 && (t[0][1] - one) * (t[0][0] - one) <= 0) return -1;
  for (int i = 0; i < used; ++i) {
    if (t[0][i] == one && t[1][i] == two) return -1;
    if (std::fabs(t[0][i] - one) < kMergeTolerance && std::fabs(t[1][i] - two) < kMergeTolerance) {
      // Of two answers that fall together, the stored one wins unless the new one sits at an end
      // of an edge where the stored one does not. Edges are joined at their ends, so an end
      // parameter is worth more than one close to it.
      const bool replace = (ApproximatelyZeroT(one) && !ApproximatelyZeroT(t[0][i])) ||
                           (ApproximatelyOneT(one) && !ApproximatelyOneT(t[0][i])) ||
                           (ApproximatelyZeroT(two) && !ApproximatelyZeroT(t[1][i])) ||
                           (ApproximatelyOneT(two) && !ApproximatelyOneT(t[1][i]));
      if (!replace) return -1;
      // Removing and inserting again, rather than overwriting, keeps the order by t[0] and frees a
      // slot before the capacity test.
      RemoveIntersection(i);
      break;
    }
  }
  if (used >= max || used >= kMaxEntries) {
    used = 0;
    return 0;
  }
  // Written as a negated range test so that NaN is refused too.
  if (!(one >= 0 && one <= 1 && two >= 0 && two <= 1)) return -1;
  int index = 0;
  while (index < used && !(t[0][index] > one)) ++index;
  // The index stops at the first larger t[0], so equal values go after those already stored.
  // Moving from the back keeps each entry from being overwritten before it is copied.
  for (int i = used; i > index; --i) {
    points[i] = points[i - 1];
    t[0][i] = t[0][i - 1];
    t[1][i] = t[1][i - 1];
  }
  coincidentMask[0] = MaskInsert(coincidentMask[0], index);
  coincidentMask[1] = MaskInsert(coincidentMask[1], index);
  points[index] = pt;
  t[0][index] = one;
  t[1][index] = two;
  ++used;
  return index;
}

int IntersectionSet::AddNearIntersection(double one, double two, DPoint pt, DPoint other) {
  const int index = AddIntersection(one, two, pt);
  // Near points are kept in order of arrival and are not tied to an entry's index. After the
  // second one, further points are dropped while their intersections stay.
  if (index >= 0 && used > 0 && nearCount < 2) nearPoints[nearCount++] = other;
  return index;
}

// Looks for a matching entry first, because AddIntersection would answer -1 for it and leave no
// index to mark.
int IntersectionSet::AddCoincidentIntersection(double one, double two, DPoint pt) {
  for (int i = 0; i < used; ++i)
    if (std::fabs(t[0][i] - one) < kMergeTolerance && std::fabs(t[1][i] - two) < kMergeTolerance) {
      MarkCoincident(i);
      return i;
    }
  const int index = AddIntersection(one, two, pt);
  if (index >= 0 && used > 0) MarkCoincident(index);
  return index;
}

void IntersectionSet::RemoveIntersection(int index) {
  if (index < 0 || index >= used) return;
  for (int i = index + 1; i < used; ++i) {
    points[i - 1] = points[i];
    t[0][i - 1] = t[0][i];
    t[1][i - 1] = t[1][i];
  }
  coincidentMask[0] = MaskRemove(coincidentMask[0], index);
  coincidentMask[1] = MaskRemove(coincidentMask[1], index);
  --used;
}

// Used when the second edge was given in reverse. Entries are sorted by t[0], so their order is
// not affected.
void IntersectionSet::FlipSecondT() {
  for (int i = 0; i < used; ++i) t[1][i] = 1 - t[1][i];
}

// The order is kept as it was, so the entries may no longer be sorted by the new t[0].
void IntersectionSet::SwapSides() {
  for (int i = 0; i < used; ++i) std::swap(t[0][i], t[1][i]);
  std::swap(coincidentMask[0], coincidentMask[1]);
  swapped ^= 1;
}

// Leaves at most two entries. Removing entry 1 while there are three or more keeps the two
// outermost along the first edge. Lines that are not parallel cross once, so a pair in which
// neither entry is at an end loses its first.
void IntersectionSet::CleanUpParallelLines(bool parallel) {
  while (used >= 3) RemoveIntersection(1);
  if (used == 2 && !parallel) {
    const bool start_match = t[0][0] == 0 || t[1][0] == 0 || t[1][0] == 1;
    const bool end_match = t[0][1] == 1 || t[1][1] == 0 || t[1][1] == 1;
    if (!start_match && !end_match) {
      RemoveIntersection(0);
    } else if (std::fabs(t[0][0] - t[0][1]) < kApproxTolerance) {
      // Entry 1 joins an end of one line to an end of the other and entry 0 does not, so entry 1
      // is the one to keep.
      if (start_match && end_match && (t[0][0] != 0 || (t[1][0] != 0 && t[1][0] != 1)) && t[0][1] == 1 &&
          (t[1][1] == 0 || t[1][1] == 1)) {
        RemoveIntersection(0);
      } else {
        RemoveIntersection(end_match ? 1 : 0);
      }
    }
  }
  // From here on AddIntersection refuses values between the two, as they bound a shared stretch.
  if (used == 2) coincidentMask[0] = coincidentMask[1] = 3;
}

bool ApproximatelyEqualPoints(DPoint a, DPoint b) {
  if (std::fabs(b.x - a.x) < kApproxTolerance && std::fabs(b.y - a.y) < kApproxTolerance) return true;
  if (!WithinUlps256(static_cast<float>(a.x), static_cast<float>(b.x)) ||
      !WithinUlps256(static_cast<float>(a.y), static_cast<float>(b.y)))
    return false;
  const double largest = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(b.x), std::fabs(b.y)});
  const double distance = (a - b).Length();
  // The distance is judged against the size of the coordinates: it must be small enough to move
  // the largest one by only a few float steps. Near 1024 a float step is about 0.00012, so 16
  // steps allow a gap of roughly 0.002.
  return WithinUlps16(static_cast<float>(largest), static_cast<float>(largest + distance));
}

bool ApproximatelyEqualFloatPoints(Point a, Point b) {
  // Widened to double before subtracting, so that the difference of two close floats is not
  // rounded.
  const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
  if (std::fabs(dx) < kApproxTolerance && std::fabs(dy) < kApproxTolerance) return true;
  if (!WithinUlps256(a.x, b.x) || !WithinUlps256(a.y, b.y)) return false;
  const double largest = std::max({std::fabs(a.x), std::fabs(a.y), std::fabs(b.x), std::fabs(b.y)});
  const double distance = std::sqrt(dx * dx + dy * dy);
  return DoubleWithinUlps16(largest, largest + distance);
}

// The ends must differ in y, since their difference is the divisor.
double LineTAtY(const DLine& line, double y) { return SnapT((y - line.p[0].y) / (line.p[1].y - line.p[0].y)); }

int IntersectLines(IntersectionSet* set, const DLine& a, const DLine& b) {
  set->max = 3;
  double t;
  // The exact tests come first so that a shared end gets a parameter of exactly 0 or 1 together
  // with its own point. A negative result means no hit.
  if ((t = b.ExactPointT(a.p[0])) >= 0) set->AddIntersection(0, t, a.p[0]);
  if ((t = b.ExactPointT(a.p[1])) >= 0) set->AddIntersection(1, t, a.p[1]);
  if ((t = a.ExactPointT(b.p[0])) >= 0) set->AddIntersection(t, 0, b.p[0]);
  if ((t = a.ExactPointT(b.p[1])) >= 0) set->AddIntersection(t, 1, b.p[1]);
  const double ax_len = a.p[1].x - a.p[0].x, ay_len = a.p[1].y - a.p[0].y;
  const double bx_len = b.p[1].x - b.p[0].x, by_len = b.p[1].y - b.p[0].y;
  const double ax_by = ax_len * by_len, ay_bx = ay_len * bx_len;
  // The lines are parallel when the two halves of the cross product agree. With allowNear, halves
  // that nearly agree count as parallel too.
  const bool unparallel = set->allowNear ? FiniteBeyondUlps16(static_cast<float>(ax_by), static_cast<float>(ay_bx))
                                         : static_cast<float>(ax_by) != static_cast<float>(ay_bx);
  // Lines that are not parallel meet once, so an exact end hit already is the crossing.
  if (unparallel && set->used == 0) {
    const double ab0y = a.p[0].y - b.p[0].y, ab0x = a.p[0].x - b.p[0].x;
    const double numer_a = ab0y * bx_len - by_len * ab0x;
    const double numer_b = ab0y * ax_len - ay_len * ab0x;
    const double denom = ax_by - ay_bx;
    // A quotient lies in [0, 1] when its numerator lies between 0 and denom, whatever the sign of
    // denom, so this needs no division. For a from (0,0) to (2,2) and b from (0,2) to (2,0), denom
    // is -8 and both numerators are -4: both parameters are 0.5 and the point is (1,1).
    if ((0 - numer_a) * (denom - numer_a) <= 0 && (0 - numer_b) * (denom - numer_b) <= 0) {
      set->t[0][0] = numer_a / denom;
      set->t[1][0] = numer_b / denom;
      set->points[0] = a.PointAtT(set->t[0][0]);
      set->used = 1;
    }
  }
  const bool parallel = !unparallel;
  if (!parallel && !set->allowNear) {
    set->CleanUpParallelLines(false);
    return set->used;
  }
  bool a_not_b0 = false, a_not_b1 = false, b_not_a[2] = {false, false};
  double near_a0 = b.NearPointT(a.p[0], &a_not_b0);
  double near_a1 = b.NearPointT(a.p[1], &a_not_b1);
  double near_b[2] = {a.NearPointT(b.p[0], &b_not_a[0]), a.NearPointT(b.p[1], &b_not_a[1])};
  int count = (near_a0 >= 0) + (near_a1 >= 0) + (near_b[0] >= 0) + (near_b[1] >= 0);
  if (count > 0) {
    if (!(count == 2 && a_not_b0 != a_not_b1)) {
      if (a_not_b0 && near_a0 >= 0) {
        // An end of a near an end of b should give one answer, not two. With near_a0 = 0.98, k is
        // 1; if b's end 1 is near a as well, the pair (0, 1) is stored with both points, and both
        // near values are cleared so that the code below does not add them again.
        const int k = near_a0 > 0.5 ? 1 : 0;
        if (b_not_a[k] && near_b[k] >= 0) {
          set->AddNearIntersection(0, k, a.p[0], b.p[k]);
          near_b[k] = near_a0 = -1;
          count -= 2;
        }
      }
      if (a_not_b1 && near_a1 >= 0) {
        const int k = near_a1 > 0.5 ? 1 : 0;
        if (b_not_a[k] && near_b[k] >= 0) {
          set->AddNearIntersection(1, k, a.p[1], b.p[k]);
          near_b[k] = near_a1 = -1;
          count -= 2;
        }
      }
    }
    if (count > 0) {
      // Ends left without a partner are added one by one; for overlapping parallel lines they mark
      // where the shared stretch begins and ends.
      if (near_a0 >= 0) set->AddIntersection(0, near_a0, a.p[0]);
      if (near_a1 >= 0) set->AddIntersection(1, near_a1, a.p[1]);
      if (near_b[0] >= 0) set->AddIntersection(near_b[0], 0, b.p[0]);
      if (near_b[1] >= 0) set->AddIntersection(near_b[1], 1, b.p[1]);
    }
  }
  set->CleanUpParallelLines(parallel);
  return set->used;
}

namespace {

DPoint Swap(DPoint p) { return {p.y, p.x}; }
DLine Swap(const DLine& l) { return {Swap(l.p[0]), Swap(l.p[1])}; }
DCurve Swap(const DCurve& c) {
  DCurve s = c;
  for (DPoint& p : s.p) p = Swap(p);
  return s;
}
// Exchanging x and y does not change any parameter, so only the points have to be turned back.
// Whatever the set already held is exchanged too, so it must be empty when a vertical test starts.
void SwapPoints(IntersectionSet* set) {
  for (int i = 0; i < set->used; ++i) set->points[i] = Swap(set->points[i]);
  for (int i = 0; i < set->nearCount; ++i) set->nearPoints[i] = Swap(set->nearPoints[i]);
}

// The horizontal form; a vertical test runs it on exchanged coordinates.
int AxisLine(IntersectionSet* set, const DLine& line, double left, double right, double y, bool flipped,
             bool vertical) {
  set->max = 3;
  const DPoint lp = {left, y}, rp = {right, y};
  double t;
  // t[0] belongs to the line and t[1] to the horizontal edge, measured from left, or from right if
  // flipped; hence the left end counts as 1 when flipped.
  if ((t = line.ExactPointT(lp)) >= 0) set->AddIntersection(t, flipped ? 1 : 0, lp);
  // With left equal to right the edge is a single point: its second end would repeat the first and
  // no parameter along it exists.
  if (left != right) {
    if ((t = line.ExactPointT(rp)) >= 0) set->AddIntersection(t, flipped ? 0 : 1, rp);
    for (int i = 0; i < 2; ++i)
      if ((t = DLine::ExactPointH(line.p[i], left, right, y)) >= 0)
        set->AddIntersection(i, flipped ? 1 - t : t, line.p[i]);
  }
  bool parallel = false;
  const double min_y = std::min(line.p[0].y, line.p[1].y), max_y = std::max(line.p[0].y, line.p[1].y);
  const bool in_range = vertical ? min_y - y < kSnapZeroBelow && y - max_y < kSnapZeroBelow
                                 : y >= min_y && y <= max_y;
  if (in_range) {
    const bool flat = WithinUlps16(static_cast<float>(min_y), static_cast<float>(max_y));
    // A flat line in the horizontal form must also be wider than it is tall, so that a tiny line
    // of nearly equal ends is not taken for a parallel one.
    if (flat && (vertical || std::fabs(line.p[0].x - line.p[1].x) > max_y - min_y)) {
      parallel = true;
    } else if (set->used == 0) {
      const double dy = line.p[1].y - line.p[0].y;
      // For a line from (0,0) to (4,2) with y = 1, left 0 and right 8, lt is 0.5, x is 2 and st is
      // 0.25, stored as 0.75 when flipped. The zero tests here and at st avoid a division by zero.
      const double lt = dy == 0 ? 0 : SnapT((y - line.p[0].y) / dy);
      const double x = line.p[0].x + (line.p[1].x - line.p[0].x) * lt;
      if ((left - x) * (right - x) <= 0) {
        const double st = right == left ? 0 : (x - left) / (right - left);
        if (lt >= 0 && lt <= 1) {
          set->t[0][0] = lt;
          set->t[1][0] = flipped ? 1 - st : st;
          set->points[0] = {x, y};
          set->used = 1;
        }
      }
    }
  }
  if (parallel || set->allowNear) {
    if ((t = line.NearPointT(lp)) >= 0) set->AddIntersection(t, flipped ? 1 : 0, lp);
    if (left != right) {
      if ((t = line.NearPointT(rp)) >= 0) set->AddIntersection(t, flipped ? 0 : 1, rp);
      for (int i = 0; i < 2; ++i)
        if ((t = DLine::NearPointH(line.p[i], left, right, y)) >= 0)
          set->AddIntersection(i, flipped ? 1 - t : t, line.p[i]);
    }
  }
  set->CleanUpParallelLines(parallel);
  return set->used;
}

}  // namespace

int IntersectHorizontalLine(IntersectionSet* set, const DLine& line, double left, double right, double y,
                            bool flipped) {
  return AxisLine(set, line, left, right, y, flipped, false);
}

int IntersectVerticalLine(IntersectionSet* set, const DLine& line, double top, double bottom, double x,
                          bool flipped) {
  AxisLine(set, Swap(line), top, bottom, x, flipped, true);
  SwapPoints(set);
  return set->used;
}

namespace {

// The limits exceed the number of roots of each curve, leaving room for end hits beside them.
// Going past a limit makes AddIntersection empty the set.
int MaxForCurve(int32_t verb) { return verb == 2 ? 5 : verb == 3 ? 4 : verb == 4 ? 6 : 3; }

// Roots in [0, 1] of the curve's signed distances r (one per control point) from a line.
int DistanceRoots(const DCurve& c, double r[4], double t[3]) {
  // The distances act as Bezier coefficients, so the curve meets the line where their polynomial
  // is zero. For a quadratic with distances 3, -1, -1 this is 4t² - 8t + 3, with roots 0.5 and
  // 1.5, of which only 0.5 is in range.
  switch (c.verb) {
    case 1: return QuadRootsValidT(0, r[1] - r[0], r[0], t);
    case 2: return QuadRootsValidT(r[0] - 2 * r[1] + r[2], 2 * (r[1] - r[0]), r[0], t);
    case 3: {
      // The weight scales the middle term of the numerator; the conic's denominator is left out
      // because it does not move the zeros.
      const double r1 = r[1] * c.weight;
      return QuadRootsValidT(r[0] - 2 * r1 + r[2], 2 * (r1 - r[0]), r[0], t);
    }
    default:
      return CubicRootsValidT(-r[0] + 3 * r[1] - 3 * r[2] + r[3], 3 * r[0] - 6 * r[1] + 3 * r[2],
                              -3 * r[0] + 3 * r[1], r[0], t);
  }
}

// A curve (first) against a line segment (second): horizontal when `horizontal`, else general.
class LineCurveIntersector {
 public:
  LineCurveIntersector(IntersectionSet* set, const DCurve& curve, const DLine& line, bool horizontal)
      : set_(set), curve_(curve), line_(line), horizontal_(horizontal) {}

  int Run(bool flipped) {
    set_->max = static_cast<uint8_t>(MaxForCurve(curve_.verb));
    const DPoint first = curve_.p[0], last = curve_.p[curve_.Last()];
    double t;
    if ((t = ExactOnLine(first)) >= 0) set_->AddIntersection(0, t, first);
    if ((t = ExactOnLine(last)) >= 0) set_->AddIntersection(1, t, last);
    // Horizontal and vertical tests take near ends even with allowNear off.
    if (set_->allowNear || horizontal_) AddNearEnds();
    double r[4], roots[3];
    for (int i = 0; i <= curve_.Last(); ++i) r[i] = Distance(curve_.p[i]);
    const int n = DistanceRoots(curve_, r, roots);
    for (int i = 0; i < n; ++i) {
      double curve_t = roots[i];
      DPoint pt = curve_.PointAtT(curve_t);
      // The roots belong to the endless line, so the parameter along the segment decides whether
      // an answer counts; Pin refuses those beyond its ends.
      double line_t = LineParameter(pt);
      if (Pin(&curve_t, &line_t, &pt, true) && IsUniqueAnswer(curve_t, pt))
        set_->AddIntersection(curve_t, line_t, pt);
    }
    // Flipping waits until everything is added, because AddNearEnds and Pin compare against t[1]
    // in the line's own direction.
    if (flipped) set_->FlipSecondT();
    MarkCoincidentRuns();
    return set_->used;
  }

 private:
  double Distance(DPoint p) const {
    if (horizontal_) return p.y - line_.p[0].y;
    const DPoint d = line_.p[1] - line_.p[0];
    // The cross product is the distance times the line's length; a constant factor leaves the
    // roots where they are.
    return (p.y - line_.p[0].y) * d.x - (p.x - line_.p[0].x) * d.y;
  }
  double LineParameter(DPoint p) const {
    const DPoint d = line_.p[1] - line_.p[0];
    if (horizontal_) return d.x == 0 ? 0 : (p.x - line_.p[0].x) / d.x;
    // Projects the point onto the line's direction. A line of no length gives 0 instead of a
    // division by zero.
    const double len2 = d.LengthSquared();
    return len2 == 0 ? 0 : (p - line_.p[0]).Dot(d) / len2;
  }
  double ExactOnLine(DPoint p) const {
    return horizontal_ ? DLine::ExactPointH(p, line_.p[0].x, line_.p[1].x, line_.p[0].y) : line_.ExactPointT(p);
  }
  double NearOnLine(DPoint p) const {
    return horizontal_ ? DLine::NearPointH(p, line_.p[0].x, line_.p[1].x, line_.p[0].y) : line_.NearPointT(p);
  }

  void AddNearEnds() {
    IntersectionSet& s = *set_;
    double t;
    // Each end is tried only if it is not yet recorded. As t[0] is sorted, the first entry tells
    // about the curve's start and the last about its end.
    if (s.used == 0 || s.t[0][0] != 0)
      if ((t = NearOnLine(curve_.p[0])) >= 0) s.AddIntersection(0, t, curve_.p[0]);
    if (!(s.used > 0 && s.t[0][s.used - 1] == 1))
      if ((t = NearOnLine(curve_.p[curve_.Last()])) >= 0) s.AddIntersection(1, t, curve_.p[curve_.Last()]);
    if (s.used == 0 || (s.t[1][0] != 0 && s.t[1][s.used - 1] != 0))
      if ((t = CurveNearT(curve_, line_.p[0], line_.p[1])) >= 0) s.AddIntersection(t, 0, line_.p[0]);
    if (!(s.used > 0 && (s.t[1][0] == 1 || s.t[1][s.used - 1] == 1)))
      if ((t = CurveNearT(curve_, line_.p[1], line_.p[0])) >= 0) s.AddIntersection(t, 1, line_.p[1]);
  }

  // Moves an answer onto ends it practically touches, so that later steps can compare with 0 and 1
  // exactly. The outputs may have changed even when it returns false, and the caller must then
  // discard them.
  bool Pin(double* curve_t, double* line_t, DPoint* pt, bool point_set) const {
    if (!(kLineTLowerLimit < *line_t && *line_t < kLineTUpperLimit)) return false;
    *curve_t = SnapT(*curve_t);
    *line_t = SnapT(*line_t);
    if (*line_t == 0 || *line_t == 1) {
      *pt = line_.PointAtT(*line_t);
    } else if (!point_set) {
      *pt = *curve_t == 0 || *curve_t == 1 ? curve_.PointAtT(*curve_t) : line_.PointAtT(*line_t);
    }
    const Point fp = pt->ToFloat();
    if (ApproximatelyEqualFloatPoints(fp, line_.p[0].ToFloat())) {
      *pt = line_.p[0];
      *line_t = 0;
    } else if (ApproximatelyEqualFloatPoints(fp, line_.p[1].ToFloat())) {
      *pt = line_.p[1];
      *line_t = 1;
    }
    if (set_->used > 0 && std::fabs(set_->t[1][0] - *line_t) < kApproxTolerance) return false;
    // The curve's ends come last: where an end of the line and an end of the curve coincide, both
    // parameters become exact and the point is the curve's.
    if (fp == curve_.p[0].ToFloat()) {
      *pt = curve_.p[0];
      *curve_t = 0;
    } else if (fp == curve_.p[curve_.Last()].ToFloat()) {
      *pt = curve_.p[curve_.Last()];
      *curve_t = 1;
    }
    return true;
  }

  // A loop can pass one point twice, say at 0.2 and 0.8. The curve at 0.5 is then away from it, so
  // both answers are kept.
  bool IsUniqueAnswer(double curve_t, DPoint pt) const {
    for (int i = 0; i < set_->used; ++i) {
      if (std::fabs(set_->t[0][i] - curve_t) < kMergeTolerance) return false;
      if (!ApproximatelyEqualPoints(set_->points[i], pt)) continue;
      // Equal points at distant parameters are one answer unless the curve leaves in between.
      const DPoint mid = curve_.PointAtT((set_->t[0][i] + curve_t) * 0.5);
      if (ApproximatelyEqualPoints(mid, pt)) return false;
    }
    return true;
  }

  void MarkCoincidentRuns() {
    IntersectionSet& s = *set_;
    int last = s.used - 1;
    int i = 0;
    while (i < last) {
      const double mid = (s.t[0][i] + s.t[0][i + 1]) * 0.5;
      // If the curve halfway between two neighbouring answers is still near the line, it is taken
      // to run along the line from one to the other.
      if (NearOnLine(curve_.PointAtT(mid)) >= 0) {
        // A run keeps only its two outer entries. With answers at 0.1, 0.5 and 0.9 all along the
        // line, the first pass marks 0.1 and 0.5; the second removes 0.5, and the index then names
        // 0.9, which is marked. The index does not advance, so the run can grow further.
        if (s.IsCoincident(i)) {
          s.RemoveIntersection(i);
          --last;
          s.MarkCoincident(i);
        } else if (s.IsCoincident(i + 1)) {
          s.RemoveIntersection(i + 1);
          --last;
          s.MarkCoincident(i);
        } else {
          s.MarkCoincident(i);
          s.MarkCoincident(i + 1);
          ++i;
        }
      } else {
        ++i;
      }
    }
  }

  IntersectionSet* set_;
  // The curve and line are copies, so callers may pass temporaries such as an exchanged curve.
  DCurve curve_;
  DLine line_;
  bool horizontal_;
};

}  // namespace

int IntersectCurveHorizontal(IntersectionSet* set, const DCurve& curve, double left, double right, double y,
                             bool flipped) {
  if (curve.verb == 1) return IntersectHorizontalLine(set, {curve.p[0], curve.p[1]}, left, right, y, flipped);
  return LineCurveIntersector(set, curve, {{{left, y}, {right, y}}}, true).Run(flipped);
}

int IntersectCurveVertical(IntersectionSet* set, const DCurve& curve, double top, double bottom, double x,
                           bool flipped) {
  // IntersectVerticalLine exchanges coordinates itself, so a line is passed on as it is, while
  // other curves are exchanged here.
  if (curve.verb == 1) return IntersectVerticalLine(set, {curve.p[0], curve.p[1]}, top, bottom, x, flipped);
  LineCurveIntersector(set, Swap(curve), {{{top, x}, {bottom, x}}}, true).Run(flipped);
  SwapPoints(set);
  return set->used;
}

int IntersectCurveLine(IntersectionSet* set, const DCurve& curve, const DLine& line) {
  if (curve.verb == 1) return IntersectLines(set, {curve.p[0], curve.p[1]}, line);
  return LineCurveIntersector(set, curve, line, false).Run(false);
}

// Treats the line as endless in both directions and returns all roots within the curve. Earlier
// contents are overwritten, nothing is merged, and the entries stand in the order the root finder
// gives them.
int IntersectCurveRay(IntersectionSet* set, const DCurve& curve, const DLine& line) {
  set->max = static_cast<uint8_t>(MaxForCurve(curve.verb));
  const DPoint d = line.p[1] - line.p[0];
  double r[4];
  for (int i = 0; i <= curve.Last(); ++i)
    r[i] = (curve.p[i].y - line.p[0].y) * d.x - (curve.p[i].x - line.p[0].x) * d.y;
  double roots[3];
  const int n = DistanceRoots(curve, r, roots);
  set->used = static_cast<uint8_t>(n);
  for (int i = 0; i < n; ++i) {
    set->t[0][i] = roots[i];
    // Outside the valid range on purpose of the stored pair: no parameter along the line is
    // computed here.
    set->t[1][i] = -1;
    set->points[i] = curve.PointAtT(roots[i]);
  }
  return n;
}

// The conic and quadratic forms only convert to the common curve type, so t[0] is the parameter on
// the curve given and the rules above apply unchanged.
int IntersectConicHorizontal(IntersectionSet* set, const DConic& conic, double left, double right, double y,
                             bool flipped) {
  return IntersectCurveHorizontal(set, DCurve::FromConic(conic), left, right, y, flipped);
}
int IntersectConicVertical(IntersectionSet* set, const DConic& conic, double top, double bottom, double x,
                           bool flipped) {
  return IntersectCurveVertical(set, DCurve::FromConic(conic), top, bottom, x, flipped);
}
int IntersectConicRay(IntersectionSet* set, const DConic& conic, const DLine& line) {
  return IntersectCurveRay(set, DCurve::FromConic(conic), line);
}
int IntersectQuadHorizontal(IntersectionSet* set, const DQuad& quad, double left, double right, double y,
                            bool flipped) {
  return IntersectCurveHorizontal(set, DCurve::FromQuad(quad), left, right, y, flipped);
}
int IntersectQuadVertical(IntersectionSet* set, const DQuad& quad, double top, double bottom, double x,
                          bool flipped) {
  return IntersectCurveVertical(set, DCurve::FromQuad(quad), top, bottom, x, flipped);
}
int IntersectQuadRay(IntersectionSet* set, const DQuad& quad, const DLine& line) {
  return IntersectCurveRay(set, DCurve::FromQuad(quad), line);
}

}  // namespace graphics::pathops
