/*
 * Answers geometric queries about a stored path and appends elliptical arcs to one as conics.
 * Point containment, tight bounds and band extents share one route: NextRawPathVerb reads the
 * stored verbs, ForEachFillSegment turns them into self-contained segments, and curves are cut
 * where a coordinate turns so that bisection works on each piece. The rect containment test
 * instead walks the raw verbs and needs the direction from ComputeFirstDirection, which stores a
 * known answer in the path. The PathMeasure functions step through contours and depend on
 * InitPathMeasure having run first.
 */
#include "graphics/core/path_queries.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "graphics/core/curve_geometry.h"
#include "graphics/core/fatal_error.h"
#include "graphics/core/transform_matrix.h"

namespace graphics {

void InitRawPathIterator(RawPathIterator* iterator, const VectorPath& path) {
  iterator->verb = path.verbs();
  iterator->verb_end = path.verb_count() > 0 ? path.verbs() + path.verb_count() : path.verbs();
  iterator->first_point = path.points();
  iterator->point = path.points();
  // Starting one before the first weight lets NextRawPathVerb advance on a conic before the caller
  // reads it, so RawPathConicWeight sees the weight of the conic just returned.
  iterator->conic_weight = path.weights() && path.weight_count() > 0 ? path.weights() - 1 : nullptr;
  iterator->state = kRawPathOutside;
}

uint8_t NextRawPathVerb(RawPathIterator* iterator, Point pts[4]) {
  if (iterator->verb == iterator->verb_end) return kRawPathDone;
  const uint8_t verb = *iterator->verb++;
  // Every segment follows a move (paths inject one), so the point before the cursor is its start.
  const bool at_first = iterator->point == iterator->first_point && iterator->state == kRawPathOutside;
  const Point start = at_first ? Point{0, 0} : iterator->point[-1];
  switch (verb) {
    case kPathMove:
      // The move's address is kept before the cursor passes it, because a later close returns this
      // point as its end.
      iterator->first_point = iterator->point;
      pts[0] = *iterator->point++;
      iterator->state = kRawPathAfterMove;
      break;
    case kPathClose:
      pts[0] = start;
      pts[1] = *iterator->first_point;
      iterator->state = kRawPathOutside;
      break;
    case kPathLine:
    case kPathQuad:
    case kPathConic:
    case kPathCubic: {
      const int32_t n = PointsForVerb(verb);
      pts[0] = start;
      for (int32_t i = 0; i < n; ++i) pts[i + 1] = iterator->point[i];
      iterator->point += n;
      if (verb == kPathConic) ++iterator->conic_weight;
      iterator->state = kRawPathInSegments;
      break;
    }
    default:
      ReportGraphicsFatalError("unknown path verb");
  }
  return verb;
}

namespace {

// One piece of outline that can be evaluated without the path. pts[0] is the start, LastIndex
// gives the slot of the end, and weight matters to conics alone.
struct Segment {
  uint8_t verb;  // kPathLine, kPathQuad, kPathConic or kPathCubic
  Point pts[4];
  float weight = 1;
};

// Every segment of the path as filled: open contours are closed by a line back to their start.
void ForEachFillSegment(const VectorPath& path, const std::function<void(const Segment&)>& visit) {
  RawPathIterator it;
  InitRawPathIterator(&it, path);
  Point first{}, last{};
  // An explicit close has already set the state to outside, so this adds no second closing line
  // after one. For move (0,0), line (4,0), line (4,4) and then the end, it visits (4,4) to (0,0)
  // as a third segment.
  const auto close = [&] {
    if (it.state == kRawPathInSegments && (last.x != first.x || last.y != first.y)) visit({kPathLine, {last, first}});
    last = first;
  };
  for (;;) {
    // A move or the end closes the open contour: look before the iterator leaves it.
    if (it.verb == it.verb_end || *it.verb == kPathMove) close();
    Point pts[4];
    const uint8_t verb = NextRawPathVerb(&it, pts);
    if (verb == kRawPathDone) break;
    switch (verb) {
      case kPathMove:
        first = last = pts[0];
        break;
      case kPathClose:
        if (last.x != first.x || last.y != first.y) visit({kPathLine, {last, first}});
        last = first;
        break;
      default: {
        Segment s{verb, {pts[0], pts[1], pts[2], pts[3]}};
        // The weight must be copied before the next NextRawPathVerb call, since the iterator's
        // weight pointer moves on at the next conic.
        if (verb == kPathConic) s.weight = RawPathConicWeight(it);
        last = pts[PointsForVerb(verb)];
        visit(s);
        break;
      }
    }
  }
}

// Returns one coordinate at t in Bernstein form, using double so that the bisection in SolveForY
// can resolve small steps. Conics are rational and need the division by d; with weight 1, d is 1
// and the result equals the quad's.
double EvalCoord(const Segment& s, double t, bool y) {
  const auto c = [&](int i) { return static_cast<double>(y ? s.pts[i].y : s.pts[i].x); };
  const double u = 1 - t;
  switch (s.verb) {
    case kPathQuad: return u * u * c(0) + 2 * u * t * c(1) + t * t * c(2);
    case kPathConic: {
      const double w = s.weight;
      const double d = u * u + 2 * w * u * t + t * t;
      return (u * u * c(0) + 2 * w * u * t * c(1) + t * t * c(2)) / d;
    }
    case kPathCubic: return u * u * u * c(0) + 3 * u * u * t * c(1) + 3 * u * t * t * c(2) + t * t * t * c(3);
    default: return u * c(0) + t * c(1);
  }
}

// Estimates the derivative by a difference over t plus and minus 1e-4. At the ends the interval is
// clamped to one side, so for t in [0, 1] the divisor stays at about 1e-4 or more.
Point EvalDerivative(const Segment& s, double t) {
  const double h = 1e-4;
  const double t0 = std::max(0.0, t - h), t1 = std::min(1.0, t + h);
  return {static_cast<float>((EvalCoord(s, t1, false) - EvalCoord(s, t0, false)) / (t1 - t0)),
          static_cast<float>((EvalCoord(s, t1, true) - EvalCoord(s, t0, true)) / (t1 - t0))};
}

int32_t LastIndex(const Segment& s) { return s.verb == kPathCubic ? 3 : s.verb == kPathLine ? 1 : 2; }

// The parameters in (0, 1) where y (or x) turns, ascending.
std::vector<double> Extrema(const Segment& s, bool y_axis) {
  std::vector<double> ts;
  const auto c = [&](int i) { return static_cast<double>(y_axis ? s.pts[i].y : s.pts[i].x); };
  const double y0 = c(0), y1 = c(1), y2 = c(2);
  const auto add = [&](double t) {
    // The ends are left out because the callers handle 0 and 1 themselves. A NaN parameter fails
    // this test too.
    if (t > 0 && t < 1) ts.push_back(t);
  };
  if (s.verb == kPathQuad) {
    // The quad's derivative is zero at (y0 - y1) / d. For coordinates 0, 2, 0, d is -4 and the
    // turn is at -2 / -4 = 0.5. A zero d means the coordinate changes at a constant rate and has
    // no turn.
    const double d = y0 - 2 * y1 + y2;
    if (d != 0) add((y0 - y1) / d);
  } else if (s.verb == kPathConic) {
    float t;
    const Conic conic{{s.pts[0], s.pts[1], s.pts[2]}, s.weight};
    if (y_axis ? FindConicYExtremum(conic, &t) : FindConicXExtremum(conic, &t)) add(t);
  } else if (s.verb == kPathCubic) {
    const double y3 = c(3);
    // These are the coefficients of a third of the cubic's derivative, a*t*t + b*t + c. The local
    // c hides the lambda of that name from here on, so y3 has to be read first.
    const double a = -y0 + 3 * y1 - 3 * y2 + y3, b = 2 * (y0 - 2 * y1 + y2), c = y1 - y0;
    // When the squared term all but vanishes the derivative is linear; solving it as such avoids
    // dividing by a tiny a.
    if (std::fabs(a) < 1e-12) {
      if (b != 0) add(-c / b);
    } else {
      const double disc = b * b - 4 * a * c;
      if (disc >= 0) {
        const double r = std::sqrt(disc);
        add((-b - r) / (2 * a));
        add((-b + r) / (2 * a));
      }
    }
  }
  std::sort(ts.begin(), ts.end());
  return ts;
}

std::vector<double> YExtrema(const Segment& s) { return Extrema(s, true); }

// The parameter in [t0, t1] (y monotonic there) where the curve reaches y.
double SolveForY(const Segment& s, double t0, double t1, double y) {
  const double y0 = EvalCoord(s, t0, true);
  const bool rising = EvalCoord(s, t1, true) >= y0;
  double lo = t0, hi = t1;
  for (int32_t i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    const double ym = EvalCoord(s, mid, true);
    // Comparing with rising lets one test serve both slopes: the half kept is the one whose end
    // values still enclose y.
    if ((ym < y) == rising) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2;
}

// Tally for one query point: w sums the signed crossings to its left, +1 where the outline runs
// towards greater y and -1 where it runs back, while on counts how often the outline passes
// through the point itself.
struct Winding {
  int32_t w = 0;
  int32_t on = 0;
};

void WindLine(Point p0, Point p1, float x, float y, Winding* winding) {
  const float x0 = p0.x, y0 = p0.y, x1 = p1.x, y1 = p1.y;
  const int32_t dir = y0 <= y1 ? 1 : -1;
  if (y < std::min(y0, y1) || y > std::max(y0, y1)) return;
  if (y0 == y1) {
    // The end x1 is excluded because the segment that starts there counts it. The same rule holds
    // for sloped lines, so a corner shared by two lines adds one to on.
    if (x >= std::min(x0, x1) && x <= std::max(x0, x1) && x != x1) ++winding->on;
    return;
  }
  if (x == x0 && y == y0) {
    ++winding->on;
    return;
  }
  if (y == y1) return;
  // The sign tells on which side of the line the point lies. For (0,0) to (0,10) and the point
  // (5,5) it is -50, opposite to dir = 1, so the line is to the left and counts. For (-5,5) it is
  // 50, and the line is passed over.
  const float cross = (x1 - x0) * (y - y0) - (y1 - y0) * (x - x0);
  if (cross == 0) {
    if (!(x == x1 && y == y1)) ++winding->on;
    return;
  }
  if ((cross > 0 ? 1 : -1) == dir) return;
  winding->w += dir;
}

// Applies the same left-side counting to a curve, one y-monotonic piece at a time, so that a piece
// crosses the height y at most once and SolveForY can find where.
void WindCurve(const Segment& s, float x, float y, Winding* winding) {
  std::vector<double> cuts = YExtrema(s);
  cuts.insert(cuts.begin(), 0.0);
  cuts.push_back(1.0);
  for (size_t i = 0; i + 1 < cuts.size(); ++i) {
    const double t0 = cuts[i], t1 = cuts[i + 1];
    const Point a = {static_cast<float>(EvalCoord(s, t0, false)), static_cast<float>(EvalCoord(s, t0, true))};
    const Point b = {static_cast<float>(EvalCoord(s, t1, false)), static_cast<float>(EvalCoord(s, t1, true))};
    // The outermost ends use the stored points instead of evaluated ones, so they compare exactly
    // equal to the ends of the neighbouring segments.
    const Point start = i == 0 ? s.pts[0] : a;
    const Point end = i + 2 == cuts.size() ? s.pts[LastIndex(s)] : b;
    const int32_t dir = start.y <= end.y ? 1 : -1;
    if (y < std::min(start.y, end.y) || y > std::max(start.y, end.y)) continue;
    if (start.y == end.y) continue;
    if (x == start.x && y == start.y) {
      ++winding->on;
      continue;
    }
    if (y == end.y) continue;
    const double t = SolveForY(s, t0, t1, y);
    const double xc = EvalCoord(s, t, false);
    // The crossing comes from a numeric solution and will seldom equal x exactly, so a hit within
    // kPathNearlyZero counts as lying on the outline.
    if (std::fabs(xc - x) <= kPathNearlyZero) {
      ++winding->on;
      continue;
    }
    if (xc < x) winding->w += dir;
  }
}

// The tangents of the outline where it passes through (x, y).
void GatherTangents(const VectorPath& path, float x, float y, std::vector<Point>* tangents) {
  const auto add = [&](Point t) {
    if (t.x * t.x + t.y * t.y <= kPathNearlyZero) return;
    for (size_t i = 0; i < tangents->size(); ++i) {
      const Point o = (*tangents)[i];
      // Two tangents cancel when they are nearly parallel and neither component agrees in sign.
      // With (3,0) held, adding (-5,0) gives a cross product of 0 and products -15 and 0, so both
      // are gone.
      if (std::fabs(t.x * o.y - t.y * o.x) <= kPathNearlyZero && t.x * o.x <= 0 && t.y * o.y <= 0) {
        tangents->erase(tangents->begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    }
    tangents->push_back(t);
  };
  ForEachFillSegment(path, [&](const Segment& s) {
    if (s.verb == kPathLine) {
      const Point a = s.pts[0], b = s.pts[1];
      const float cross = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
      if (std::fabs(cross) > kPathNearlyZero) return;
      if (x < std::min(a.x, b.x) || x > std::max(a.x, b.x) || y < std::min(a.y, b.y) || y > std::max(a.y, b.y))
        return;
      add({b.x - a.x, b.y - a.y});
      return;
    }
    std::vector<double> cuts = YExtrema(s);
    cuts.insert(cuts.begin(), 0.0);
    cuts.push_back(1.0);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      const double ya = EvalCoord(s, cuts[i], true), yb = EvalCoord(s, cuts[i + 1], true);
      if (y < std::min(ya, yb) || y > std::max(ya, yb) || ya == yb) continue;
      const double t = SolveForY(s, cuts[i], cuts[i + 1], y);
      if (std::fabs(EvalCoord(s, t, false) - x) <= kPathNearlyZero) add(EvalDerivative(s, t));
    }
  });
}

// The inputs are widened before subtracting, so close or large float coordinates do not lose the
// small difference that decides the sign.
double Cross(Point o, Point a, Point b) {
  return (static_cast<double>(a.x) - o.x) * (static_cast<double>(b.y) - o.y) -
         (static_cast<double>(a.y) - o.y) * (static_cast<double>(b.x) - o.x);
}

// Convex: one closed contour whose turns all go one way and add up to one full turn.
bool IsConvexSingleContour(const VectorPath& path) {
  std::vector<Point> pts;
  int32_t moves = 0;
  const uint8_t* verbs = path.verbs();
  int32_t p = 0;
  for (int32_t v = 0; v < path.verb_count(); ++v) {
    const int32_t n = verbs[v] == kPathMove ? 1 : PointsForVerb(verbs[v]);
    // A second move fails the test unless it is the path's last verb.
    if (verbs[v] == kPathMove && ++moves > 1 && v + 1 < path.verb_count()) return false;
    for (int32_t i = 0; i < n; ++i) {
      const Point q = path.points()[p++];
      if (pts.empty() || q.x != pts.back().x || q.y != pts.back().y) pts.push_back(q);
    }
  }
  while (pts.size() > 1 && pts.front().x == pts.back().x && pts.front().y == pts.back().y) pts.pop_back();
  if (pts.size() < 3) return false;
  int32_t sign = 0;
  double turning = 0;
  const size_t n = pts.size();
  for (size_t i = 0; i < n; ++i) {
    const Point a = pts[i], b = pts[(i + 1) % n], c = pts[(i + 2) % n];
    const double cross = Cross(a, b, c);
    if (cross != 0) {
      const int32_t s = cross > 0 ? 1 : -1;
      if (sign && s != sign) return false;
      sign = s;
    }
    const double a1 = std::atan2(b.y - a.y, b.x - a.x), a2 = std::atan2(c.y - b.y, c.x - b.x);
    // The difference of two atan2 results can pass half a turn, so it is wrapped back. Headings 3
    // and -3 give -6, which becomes about 0.28, the short turn between them.
    double d = a2 - a1;
    while (d > M_PI) d -= 2 * M_PI;
    while (d < -M_PI) d += 2 * M_PI;
    turning += d;
  }
  // Equal turn signs are not enough: a five-pointed star turns one way throughout but adds up to
  // two full turns. A square gives four quarter turns, exactly one full turn.
  return sign != 0 && std::fabs(std::fabs(turning) - 2 * M_PI) < 1e-3;
}

}  // namespace

// Picks the contour that reaches the greatest y and judges the turn at that extreme point, where
// the bend has the same sense as the contour as a whole. An unknown result is not cached, so
// asking again repeats the scan.
uint8_t ComputeFirstDirection(const VectorPath& path) {
  if (path.first_direction() != kDirectionUnknown) return path.first_direction();
  if (path.convexity() == 0) return kDirectionUnknown;
  const Rect bounds = path.bounds();
  float best_y = bounds.top;
  double best_cross = 0;
  const uint8_t* verbs = path.verbs();
  const Point* points = path.points();
  int32_t p = 0;
  int32_t v = 0;
  const int32_t verb_count = path.verb_count();
  while (v < verb_count) {
    // One contour: the move and the points up to the next move.
    const int32_t start = p;
    int32_t n = 0;
    if (verbs[v] == kPathMove) {
      n = 1;
      ++v;
    }
    while (v < verb_count && verbs[v] != kPathMove) {
      n += verbs[v] == kPathClose ? 0 : PointsForVerb(verbs[v]);
      ++v;
    }
    // The cursor moves on before the early exits below, which keeps points and verbs in step when
    // a contour is skipped.
    p = start + n;
    if (n < 3) continue;
    const Point* pts = points + start;
    int32_t index = 0;
    for (int32_t i = 1; i < n; ++i)
      if (pts[i].y > pts[index].y) index = i;
    // A contour that ties with the best y is still examined and replaces the earlier result if its
    // cross is not zero.
    if (pts[index].y < best_y) continue;
    double cross = 0;
    bool done = false;
    // On a flat stretch at the greatest y, the order of its leftmost and rightmost points gives
    // the direction. For (0,0), (10,0), (10,10), (0,10) the rightmost is index 2 and the leftmost
    // index 3, so cross is 1: clockwise with y pointing down.
    if (index + 1 < n && pts[index + 1].y == pts[index].y) {
      int32_t min_index = index, max_index = index;
      for (int32_t i = index + 1; i < n && pts[i].y == pts[index].y; ++i) {
        if (pts[i].x < pts[min_index].x) min_index = i;
        else if (pts[i].x > pts[max_index].x) max_index = i;
      }
      if (min_index != max_index) {
        cross = static_cast<double>(min_index - max_index);
        done = true;
      }
    }
    if (!done) {
      // Copies of the extreme point are stepped over on both sides, as they would give a zero
      // cross product. Coming back to index means the points all coincide, and the contour has no
      // direction.
      int32_t prev = index;
      do {
        prev = prev > 0 ? prev - 1 : n - 1;
      } while (prev != index && pts[prev].x == pts[index].x && pts[prev].y == pts[index].y);
      if (prev == index) continue;
      int32_t next = index;
      do {
        next = next + 1 < n ? next + 1 : 0;
      } while (next != index && pts[next].x == pts[index].x && pts[next].y == pts[index].y);
      const Point a = pts[prev], b = pts[index], c = pts[next];
      float cf = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
      cross = cf;
      // A float product can round to zero, so the turn is computed again in double. Rounding to a
      // whole number keeps values below one half as no turn.
      if (cross == 0) cross = std::nearbyint(Cross(a, b, c));
      // With the three points level at the greatest y, moving on towards smaller x means
      // clockwise, which makes b.x - c.x positive.
      if (cross == 0 && a.y == b.y && b.y == c.y) cross = b.x - c.x;
    }
    if (cross != 0) {
      best_y = pts[index].y;
      best_cross = cross;
    }
  }
  if (best_cross == 0) return kDirectionUnknown;
  const uint8_t direction = best_cross > 0 ? kDirectionClockwise : kDirectionCounterClockwise;
  path.CacheFirstDirection(direction);
  return direction;
}

// Bit 0 of the fill type selects even-odd and bit 1 inverts the answer. Crossings decide first;
// the on count and the tangents matter when those come to zero.
bool PathContainsPoint(const VectorPath& path, float x, float y) {
  const int32_t fill = path.fill_type();
  const bool even_odd = (fill & 1) != 0, inverse = (fill & 2) != 0;
  if (path.verb_count() == 0) return inverse;
  const Rect b = path.bounds();
  // The condition is written as a negation so that a NaN coordinate lands outside rather than
  // falling through to the crossing count.
  if (!(x >= b.left && x <= b.right && y >= b.top && y <= b.bottom)) return inverse;
  Winding winding;
  ForEachFillSegment(path, [&](const Segment& s) {
    if (s.verb == kPathLine) WindLine(s.pts[0], s.pts[1], x, y, &winding);
    else WindCurve(s, x, y, &winding);
  });
  int32_t w = winding.w;
  if (even_odd) w &= 1;
  if (w != 0) return !inverse;
  // A point touched once by the outline counts as inside, one not touched as outside.
  if (winding.on <= 1) return (winding.on != 0) != inverse;
  if ((winding.on & 1) || even_odd) return ((winding.on & 1) != 0) != inverse;
  // An even number of touches under the nonzero rule is ambiguous. An outline that goes from (0,0)
  // to (5,0) and back touches (2,0) twice, but its tangents cancel and the point is outside; a
  // tangent left over means inside.
  std::vector<Point> tangents;
  GatherTangents(path, x, y, &tangents);
  return !tangents.empty() != inverse;
}

// Checks the rect's corners against the chord of each segment. In a convex outline the chords lie
// within the curves, so true means contained, while false can also be returned for a rect that
// fits only between a chord and its curve.
bool ConservativelyContainsRect(const VectorPath& path, const Rect& rect) {
  if (path.convexity() != 0 && !IsConvexSingleContour(path)) return false;
  const uint8_t direction = ComputeFirstDirection(path);
  if (direction == kDirectionUnknown || !path.storage().BoundsFinite() || path.verb_count() == 0) return false;
  const Point corners[4] = {{rect.left, rect.top}, {rect.right, rect.top}, {rect.right, rect.bottom},
                            {rect.left, rect.bottom}};
  // Counter-clockwise edges are reversed so that one inequality serves both directions. For the
  // clockwise edge (0,0) to (10,0), corner (2,3) compares 0 > 30 and passes, while (2,-1) compares
  // 0 > -10 and fails. A corner on the edge passes.
  const auto edge_ok = [&](Point a, Point b) {
    const Point v = direction == kDirectionClockwise ? Point{b.x - a.x, b.y - a.y} : Point{a.x - b.x, a.y - b.y};
    const Point base = direction == kDirectionClockwise ? a : b;
    for (const Point& c : corners)
      if ((c.x - base.x) * v.y > (c.y - base.y) * v.x) return false;
    return true;
  };
  RawPathIterator it;
  InitRawPathIterator(&it, path);
  int32_t segments = 0;
  Point first{}, current{};
  Point pts[4];
  for (uint8_t verb; (verb = NextRawPathVerb(&it, pts)) != kRawPathDone;) {
    if (verb == kPathMove) {
      if (segments > 0) break;
      first = current = pts[0];
      continue;
    }
    if (verb == kPathClose) continue;
    const int32_t n = PointsForVerb(verb);
    bool all_same = true;
    for (int32_t i = 1; i <= n; ++i)
      if (pts[i].x != current.x || pts[i].y != current.y) all_same = false;
    const Point end = pts[n];
    // A segment with no extent would pass every corner, so it must not count; otherwise a path
    // made up of such segments would be reported as containing the rect.
    if (all_same) continue;
    if (!edge_ok(current, end)) return false;
    current = end;
    ++segments;
  }
  if (segments == 0) return false;
  if (current.x != first.x || current.y != first.y) return edge_ok(current, first);
  return true;
}

// Collects the contour's corners, then checks that the sides alternate between horizontal and
// vertical. The outputs and both cursors are written on success alone, so a caller's position
// survives a failed attempt.
bool IsRectContour(const VectorPath& path, int32_t* verb, int32_t* point, bool allow_partial, Rect* rect,
                   uint8_t* direction) {
  const uint8_t* verbs = path.verbs();
  const Point* points = path.points();
  int32_t v = *verb, p = *point;
  if (v >= path.verb_count() || verbs[v] != kPathMove) return false;
  std::vector<Point> corners = {points[p++]};
  ++v;
  bool closed = false;
  while (v < path.verb_count() && verbs[v] != kPathMove) {
    if (verbs[v] == kPathClose) {
      closed = true;
      ++v;
      break;
    }
    if (verbs[v] != kPathLine) return false;
    const Point q = points[p++];
    ++v;
    const Point last = corners.back();
    if (q.x == last.x && q.y == last.y) continue;
    if (q.x != last.x && q.y != last.y) return false;  // not axis-aligned
    if (corners.size() >= 2) {
      // Collinear lines that go on the same way merge into one side. A line that doubles back
      // becomes a corner of its own instead, and the alternation check below rejects it.
      const Point prev = corners[corners.size() - 2];
      // Continuing in the same direction extends the side.
      if ((prev.x == last.x && last.x == q.x && (q.y - last.y) * (last.y - prev.y) > 0) ||
          (prev.y == last.y && last.y == q.y && (q.x - last.x) * (last.x - prev.x) > 0)) {
        corners.back() = q;
        continue;
      }
    }
    corners.push_back(q);
  }
  if (corners.size() >= 2 && corners.back().x == corners.front().x && corners.back().y == corners.front().y)
    corners.pop_back();
  // Three sides with the fourth implied only when partial contours are allowed.
  if (corners.size() == 3 && !closed && allow_partial) {
    const Point a = corners[0], c = corners[2];
    if (a.x == c.x || a.y == c.y) return false;
    corners.push_back({corners[1].x == a.x ? c.x : a.x, corners[1].x == a.x ? a.y : c.y});
  }
  if (corners.size() != 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    const Point a = corners[i], b = corners[(i + 1) % 4];
    if (a.x != b.x && a.y != b.y) return false;
    const Point c = corners[(i + 2) % 4];
    if ((a.x == b.x) == (b.x == c.x) && (a.y == b.y) == (b.y == c.y)) return false;
  }
  // The sum is twice the signed area, positive for clockwise with y pointing down: (0,0), (10,0),
  // (10,10), (0,10) gives 200. A crossed or flat outline comes to zero and is refused.
  double area = 0;
  for (size_t i = 0; i < 4; ++i)
    area += static_cast<double>(corners[i].x) * corners[(i + 1) % 4].y -
            static_cast<double>(corners[(i + 1) % 4].x) * corners[i].y;
  if (area == 0) return false;
  float l = corners[0].x, t = corners[0].y, r = l, bt = t;
  for (const Point& c : corners) {
    l = std::min(l, c.x);
    r = std::max(r, c.x);
    t = std::min(t, c.y);
    bt = std::max(bt, c.y);
  }
  *rect = {l, t, r, bt};
  *direction = area > 0 ? kDirectionClockwise : kDirectionCounterClockwise;
  *verb = v;
  *point = p;
  return true;
}

// The cursors left by the first contour are where the second one starts. The outer rect is
// reported first whichever was drawn first, two equal rects keep their drawing order, and either
// output array may be null.
bool IsNestedFillRects(const VectorPath& path, Rect rects[2], uint8_t directions[2]) {
  int32_t v = 0, p = 0;
  Rect a, b;
  uint8_t da, db;
  if (!IsRectContour(path, &v, &p, true, &a, &da)) return false;
  if (!IsRectContour(path, &v, &p, false, &b, &db)) return false;
  const auto contains = [](const Rect& outer, const Rect& inner) {
    return !outer.IsEmpty() && outer.left <= inner.left && outer.top <= inner.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
  };
  if (!b.IsEmpty() && contains(a, b)) {
    if (rects) rects[0] = a, rects[1] = b;
    if (directions) directions[0] = da, directions[1] = db;
    return true;
  }
  if (contains(b, a)) {
    if (rects) rects[0] = b, rects[1] = a;
    if (directions) directions[0] = db, directions[1] = da;
    return true;
  }
  return false;
}

void ArcToSvg(VectorPath* path, float rx, float ry, float rotation, bool large_arc, bool sweep, float x, float y) {
  path->InjectMoveToIfNeeded();
  const Point start = path->LastPoint();
  const Point end = {x, y};
  if (rx == 0 || ry == 0 || (start.x == end.x && start.y == end.y)) {
    path->LineTo(end);
    return;
  }
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  const Point half = {(start.x - end.x) * 0.5f, (start.y - end.y) * 0.5f};
  const Point rotated = MapPointThroughMatrix(MakeRotationMatrixDegrees(-rotation), half);
  // Squared length of half the chord, measured in radii. Above 1 the ellipse cannot reach both
  // ends, so both radii grow by the root: radius 5 over a distance of 20 gives 100 / 25 = 4, and
  // the radii become 10.
  const float scale = rotated.x * rotated.x / (rx * rx) + rotated.y * rotated.y / (ry * ry);
  if (scale > 1) {
    const float s = std::sqrt(scale);
    rx *= s;
    ry *= s;
  }
  TransformMatrix unit;
  SetScaleMatrix(&unit, 1 / rx, 1 / ry);
  PrependRotationToMatrix(&unit, -rotation);
  Point u0 = MapPointThroughMatrix(unit, start), u1 = MapPointThroughMatrix(unit, end);
  const Point delta = {u1.x - u0.x, u1.y - u0.y};
  const float d = delta.x * delta.x + delta.y * delta.y;
  // The centre lies on the chord's perpendicular bisector, this many chord lengths from its
  // middle. A squared chord of 2 gives 0.5 and one of 4, a diameter, gives 0. The clamp absorbs
  // rounding that would make the root's argument negative.
  float factor = std::sqrt(std::max(0.0f, 1 / d - 0.25f));
  // Two unit circles pass through both ends; the flags choose the side on which the centre lies.
  if (sweep != large_arc) factor = -factor;
  const Point centre = {(u0.x + u1.x) * 0.5f - delta.y * factor, (u0.y + u1.y) * 0.5f + delta.x * factor};
  u0 = {u0.x - centre.x, u0.y - centre.y};
  u1 = {u1.x - centre.x, u1.y - centre.y};
  const float theta1 = std::atan2(u0.y, u0.x), theta2 = std::atan2(u1.y, u1.x);
  float theta = theta2 - theta1;
  // Brings the angle to the requested sense: sweep false gives an increasing angle, sweep true a
  // decreasing one.
  if (theta < 0 && !sweep) theta += 2 * static_cast<float>(M_PI);
  else if (theta > 0 && sweep) theta -= 2 * static_cast<float>(M_PI);
  if (std::fabs(theta) < kTinyArcSweep) {
    path->LineTo(end);
    return;
  }
  TransformMatrix arc = MakeRotationMatrixDegrees(rotation);
  PrependScaleToMatrix(&arc, rx, ry);
  // The limit sits slightly above a quarter turn, so rounding does not add a conic: a half turn
  // divides to about 1.999 and yields 2.
  const double count_f = std::ceil(std::fabs(theta) / kMaxConicSweep);
  const int32_t count = count_f >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(count_f);
  const float step = theta / count;
  // On the unit circle the control point lies this far back along the tangent from the conic's
  // end. A quarter turn from angle 0 ends at (0,1) with t = 1, which puts the control point at
  // (1,1) relative to the centre.
  const float t = std::tan(step / 2);
  if (!std::isfinite(t)) return;
  // By the half-angle identity this is the cosine of half the step, the weight with which a conic
  // traces a circle exactly; for a quarter turn it is about 0.707.
  const float weight = std::sqrt(0.5f + std::cos(step) * 0.5f);
  const auto integral = [](float v) { return std::floor(v) == v; };
  // With quarter-turn steps and whole radii and end coordinates, the points are rounded to whole
  // numbers, which removes the small errors of the trigonometry.
  const bool round = std::fabs(static_cast<float>(M_PI / 2) - std::fabs(step)) <= kPathNearlyZero && integral(rx) &&
                     integral(ry) && integral(x) && integral(y);
  float direction = theta1;
  for (int32_t i = 0; i < count; ++i) {
    direction += step;
    float c = std::cos(direction), s = std::sin(direction);
    if (std::fabs(c) <= 1.0f / 65536) c = 0;
    if (std::fabs(s) <= 1.0f / 65536) s = 0;
    const Point unit_end = {centre.x + c, centre.y + s};
    const Point unit_control = {unit_end.x + t * s, unit_end.y - t * c};
    Point p_end = MapPointThroughMatrix(arc, unit_end), p_control = MapPointThroughMatrix(arc, unit_control);
    if (round) {
      p_end = {std::nearbyint(p_end.x), std::nearbyint(p_end.y)};
      p_control = {std::nearbyint(p_control.x), std::nearbyint(p_control.y)};
    }
    path->ConicTo(p_control, p_end, weight);
  }
  // Replaces the computed last point with the requested end, so that rounding over the steps
  // leaves no gap before the next segment.
  path->SetLastPoint(end);
}

void RelativeArcToSvg(VectorPath* path, float rx, float ry, float rotation, bool large_arc, bool sweep, float dx,
                      float dy) {
  // On a path without points the offsets are taken from the origin.
  const Point last = path->point_count() ? path->LastPoint() : Point{0, 0};
  ArcToSvg(path, rx, ry, rotation, large_arc, sweep, last.x + dx, last.y + dy);
}

// Loads the first contour at once, so the query functions can follow directly. On a path that
// yields no contour, current is null and they report length 0 or false.
void InitPathMeasure(PathMeasure* measure, const VectorPath& path, bool force_closed, float resolution_scale) {
  InitContourLengthTableIterator(&measure->iterator, path, force_closed, resolution_scale);
  measure->current = NextContourLengthTable(&measure->iterator);
}

void DestroyPathMeasure(PathMeasure* measure) {
  measure->current = nullptr;
  measure->iterator.state.reset();
}

float GetPathMeasureLength(const PathMeasure& measure) { return measure.current ? measure.current->length() : 0; }

bool GetPathMeasureSegment(const PathMeasure& measure, float start, float stop, VectorPath* destination,
                           bool start_with_move_to) {
  if (!measure.current) return false;
  return GetContourSegment(*measure.current, start, stop, destination, start_with_move_to);
}

bool IsPathMeasureClosed(const PathMeasure& measure) { return measure.current && measure.current->closed(); }

bool NextPathMeasureContour(PathMeasure* measure) {
  // The check on state lets this be called after DestroyPathMeasure, where it returns false.
  measure->current = measure->iterator.state ? NextContourLengthTable(&measure->iterator) : nullptr;
  return measure->current != nullptr;
}

bool ComputeTightPathBounds(const VectorPath& path, Rect* out) {
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  const auto add = [&](double x, double y) {
    left = std::min(left, x);
    right = std::max(right, x);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  };
  ForEachFillSegment(path, [&](const Segment& s) {
    add(s.pts[0].x, s.pts[0].y);
    add(s.pts[LastIndex(s)].x, s.pts[LastIndex(s)].y);
    if (s.verb == kPathLine) return;
    // A curve's extremes lie at its ends or where a coordinate turns. For (0,0), (1,2), (2,0), y
    // turns at 0.5 with the value 1, so the bottom is 1 and not the control point's 2.
    for (const bool y_axis : {false, true})
      for (const double t : Extrema(s, y_axis)) add(EvalCoord(s, t, false), EvalCoord(s, t, true));
  });
  *out = {};
  // With no segment visited, as for a path of moves alone, left stays at plus infinity and right
  // at minus infinity, and the first comparison fails.
  if (!(left <= right && top <= bottom) || !std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) ||
      !std::isfinite(bottom))
    return false;
  *out = {static_cast<float>(left), static_cast<float>(top), static_cast<float>(right), static_cast<float>(bottom)};
  return true;
}

bool FindPathBandExtent(const VectorPath& path, float top, float bottom, float* left, float* right) {
  if (!(top <= bottom)) return false;
  double lo = INFINITY, hi = -INFINITY;
  ForEachFillSegment(path, [&](const Segment& s) {
    // Each piece on which y is monotonic, clipped to the band by parameter.
    std::vector<double> cuts = s.verb == kPathLine ? std::vector<double>{} : YExtrema(s);
    cuts.insert(cuts.begin(), 0.0);
    cuts.push_back(1.0);
    const std::vector<double> x_turns = s.verb == kPathLine ? std::vector<double>{} : Extrema(s, false);
    for (size_t i = 0; i + 1 < cuts.size(); ++i) {
      double t0 = cuts[i], t1 = cuts[i + 1];
      double y0 = EvalCoord(s, t0, true), y1 = EvalCoord(s, t1, true);
      // After the swap y0 is the smaller y, but t0 may be the larger parameter, which is why the
      // parameters are put back in order for SolveForY.
      if (y0 > y1) {
        std::swap(t0, t1);
        std::swap(y0, y1);
      }
      if (y1 < top || y0 > bottom) continue;
      // Each end outside the band is replaced by the parameter where the piece meets the band's
      // edge. The line (0,0) to (10,10) with the band 2 to 5 is cut to 0.2 and 0.5, giving x from
      // 2 to 5.
      const double ta = y0 < top ? SolveForY(s, std::min(t0, t1), std::max(t0, t1), top) : t0;
      const double tb = y1 > bottom ? SolveForY(s, std::min(t0, t1), std::max(t0, t1), bottom) : t1;
      const double from = std::min(ta, tb), to = std::max(ta, tb);
      for (const double t : {from, to}) {
        const double x = EvalCoord(s, t, false);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
      for (const double t : x_turns) {
        // A turn in x matters only strictly inside the clipped range; the range's ends were added
        // just above.
        if (t <= from || t >= to) continue;
        const double x = EvalCoord(s, t, false);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
      }
    }
  });
  // When no piece met the band lo is still above hi, and left and right keep the caller's values.
  if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi)) return false;
  *left = static_cast<float>(lo);
  *right = static_cast<float>(hi);
  return true;
}

}  // namespace graphics
