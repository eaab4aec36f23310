/*
 * Measures path contours and cuts or samples them by distance. The iterator flattens one contour
 * per call into short chords, each recording the running length at its end, the index of its
 * piece's first point and the t reached there. The points are kept beside them, so queries find a
 * chord by binary search, interpolate t, and then evaluate or chop the true curve rather than the
 * chord. Building and querying must agree on how each kind of piece lays out its points.
 */
#include "graphics/core/contour_measure.h"

#include <algorithm>
#include <cmath>

#include "graphics/core/curve_geometry.h"
#include "graphics/core/fatal_error.h"

namespace graphics {

namespace {

// The chord fractions the cubic flatness test compares the control points with.
constexpr float kCubicChordK1 = 1.0f / 3;
constexpr float kCubicChordK2 = 2.0f / 3;
// A piece whose t range has shrunk to this span, in units of kMaxSegmentT, is not split again
// however curved it is, which bounds the recursion.
constexpr uint32_t kFlatSpan = 1023;

float Distance(Point a, Point b) { return std::hypot(b.x - a.x, b.y - a.y); }
Point Lerp(Point a, Point b, float t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }
// Zero, negative, infinite and NaN weights all become 1, the weight at which a conic is an
// ordinary parabola.
float SanitizedWeight(float w) { return (std::isfinite(w) && w > 0) ? w : 1.0f; }
float TValue(uint32_t t) { return static_cast<float>(t) / static_cast<float>(kMaxSegmentT); }

// Takes the larger of the x and y offsets, not the straight distance: an offset of (0.4, 0.4)
// passes a tolerance of 0.5 although it is about 0.57 long.
bool TooFar(Point a, Point b, float tolerance) {
  return std::max(std::fabs(a.x - b.x), std::fabs(a.y - b.y)) > tolerance;
}

using State = ContourLengthTableIterator::State;

// `d` is the length from the contour's start to the end of this chord, not the chord's own length.
// The kind takes the top two bits, so `t` must stay below bit 30.
void AddSegment(State* s, float d, int32_t index, uint32_t t, uint32_t kind) {
  s->segments.push_back({d, index, t | kind << 30});
}

// Splits until the control point lies near the chord's midpoint, then adds the chord's length to
// `d` and returns the new total. The curve's own midpoint is half as far from the chord as the
// control point is.
float ComputeQuadSegments(State* s, const Point q[3], float d, uint32_t t_min, uint32_t t_max, int32_t index) {
  if (t_max - t_min > kFlatSpan && TooFar(q[1], Lerp(q[0], q[2], 0.5f), s->tolerance)) {
    Point halves[5];
    ChopQuadAt(q, halves, 0.5f);
    const uint32_t mid = (t_min + t_max) >> 1;
    d = ComputeQuadSegments(s, halves, d, t_min, mid, index);
    // The halves share halves[2]. The left half must go first, because `d` runs on from it and the
    // segments must stay in order of distance.
    return ComputeQuadSegments(s, halves + 2, d, mid, t_max, index);
  }
  const float next = d + Distance(q[0], q[2]);
  // A chord too short to raise the running total is not recorded, so distances in the table
  // strictly increase; the binary search depends on that order.
  if (next > d) AddSegment(s, next, index, t_max, kPieceQuad);
  return next;
}

// Unlike the quad and cubic versions, this never chops: it evaluates the whole conic at each end
// of the t range and tests the curve's own middle point against the chord.
float ComputeConicSegments(State* s, const Conic& conic, float d, uint32_t t_min, uint32_t t_max, int32_t index) {
  const Point a = EvaluateConicAt(conic, TValue(t_min)), b = EvaluateConicAt(conic, TValue(t_max));
  const uint32_t mid = (t_min + t_max) >> 1;
  if (t_max - t_min > kFlatSpan && TooFar(EvaluateConicAt(conic, TValue(mid)), Lerp(a, b, 0.5f), s->tolerance)) {
    d = ComputeConicSegments(s, conic, d, t_min, mid, index);
    return ComputeConicSegments(s, conic, d, mid, t_max, index);
  }
  const float next = d + Distance(a, b);
  if (next > d) AddSegment(s, next, index, t_max, kPieceConic);
  return next;
}

float ComputeCubicSegments(State* s, const Point c[4], float d, uint32_t t_min, uint32_t t_max, int32_t index) {
  // A straight cubic with evenly spaced points has its controls exactly at one and two thirds of
  // the chord, so their offset from there measures the bend.
  const bool curved = t_max - t_min > kFlatSpan &&
                      (TooFar(c[1], Lerp(c[0], c[3], kCubicChordK1), s->tolerance) ||
                       TooFar(c[2], Lerp(c[0], c[3], kCubicChordK2), s->tolerance));
  if (curved) {
    Point halves[7];
    ChopCubicAtHalf(c, halves);
    const uint32_t mid = (t_min + t_max) >> 1;
    d = ComputeCubicSegments(s, halves, d, t_min, mid, index);
    return ComputeCubicSegments(s, halves + 3, d, mid, t_max, index);
  }
  const float next = d + Distance(c[0], c[3]);
  if (next > d) AddSegment(s, next, index, t_max, kPieceCubic);
  return next;
}

// The segment holding `distance` and the t within its piece.
const ContourSegment* FindSegment(const ContourLengthTable& m, float distance, float* t) {
  const std::vector<ContourSegment>& segs = m.segments();
  // Finds the first segment ending at or after the distance; one past the end uses the last
  // segment. The table must not be empty.
  auto it = std::lower_bound(segs.begin(), segs.end(), distance,
                             [](const ContourSegment& s, float d) { return s.distance < d; });
  if (it == segs.end()) it = segs.end() - 1;
  const size_t i = static_cast<size_t>(it - segs.begin());
  const float d0 = i ? segs[i - 1].distance : 0;
  // t starts again at 0 for each piece, so the previous segment's t counts only when it belongs to
  // the same piece.
  const float t0 = (i && segs[i - 1].point_index == it->point_index) ? TValue(segs[i - 1].t()) : 0;
  const float t1 = TValue(it->t());
  // With segments of one piece ending at 10 (t 0.5) and 20 (t 1), distance 15 gives 0.5 + 0.5 * 5
  // / 10 = 0.75.
  const float span = it->distance - d0;
  *t = span > 0 ? t0 + (t1 - t0) * (distance - d0) / span : t1;
  return &*it;
}

const Point* PiecePoints(const ContourLengthTable& m, const ContourSegment& s) {
  // A conic needs 4 entries like a cubic: start, weight, control and end.
  const size_t needed = s.kind() == kPieceLine ? 2 : s.kind() == kPieceQuad ? 3 : 4;
  if (s.point_index < 0 || size_t(s.point_index) + needed > m.points().size())
    ReportGraphicsFatalError("contour segment outside its points");
  return m.points().data() + s.point_index;
}

}  // namespace

void InitContourLengthTableIterator(ContourLengthTableIterator* iterator, const VectorPath& path, bool force_closed,
                                    float resolution_scale) {
  // Reset first, so a path with non-finite bounds leaves no state and the next call returns null.
  iterator->state.reset();
  if (!path.storage().BoundsFinite()) return;
  auto state = std::make_unique<State>();
  state->path = path;
  // A scale of 4 gives a tolerance of 0.125; zero, negative and NaN scales count as 1 and give
  // 0.5.
  state->tolerance = 0.5f / (resolution_scale > 0 ? resolution_scale : 1);
  state->force_closed = force_closed;
  iterator->state = std::move(state);
}

// Returns the next contour that has length, or null at the end. The verb, point and weight cursors
// live in the state, so each call resumes where the last stopped.
RefPtr<ContourLengthTable> NextContourLengthTable(ContourLengthTableIterator* iterator) {
  State* s = iterator->state.get();
  if (!s) return nullptr;
  const VectorPath& path = s->path;
  const uint8_t* verbs = path.verbs();
  const Point* pts = path.points();
  const float* weights = path.weights();
  while (s->verb < path.verb_count()) {
    // Cleared on each pass, because the vectors may hold a skipped contour or have been moved into
    // the previous result.
    s->segments.clear();
    s->points.clear();
    bool closed = s->force_closed, seen_move = false;
    float d = 0;
    // Index of the last entry in `points`, which is where the next piece starts. Every push must
    // advance it by the same amount, or segments would point at the wrong piece.
    int32_t index = -1;
    for (; s->verb < path.verb_count(); ++s->verb) {
      const uint8_t verb = verbs[s->verb];
      if (verb == kPathMove) {
        // Leaves the verb cursor on this move, so the next contour begins with it.
        if (seen_move) break;
        seen_move = true;
        s->points.push_back(pts[s->point]);
        ++index;
        ++s->point;
        continue;
      }
      if (!seen_move) {
        // A contour without its move starts where the last one ended.
        s->points.push_back(s->point > 0 ? pts[s->point - 1] : Point{0, 0});
        ++index;
        seen_move = true;
      }
      const Point previous = s->points.back();
      switch (verb) {
        case kPathLine: {
          const float next = d + Distance(previous, pts[s->point]);
          if (next > d) {
            AddSegment(s, next, index, kMaxSegmentT, kPieceLine);
            s->points.push_back(pts[s->point]);
            ++index;
          }
          d = next;
          // The input cursor advances even when the line had no length and was dropped; otherwise
          // later verbs would read the wrong points.
          s->point += 1;
          break;
        }
        case kPathQuad: {
          const Point q[3] = {previous, pts[s->point], pts[s->point + 1]};
          const float next = ComputeQuadSegments(s, q, d, 0, kMaxSegmentT, index);
          if (next > d) {
            s->points.push_back(q[1]);
            s->points.push_back(q[2]);
            index += 2;
          }
          d = next;
          s->point += 2;
          break;
        }
        case kPathConic: {
          const float w = SanitizedWeight(weights[s->weight]);
          Conic conic;
          conic.points[0] = previous;
          conic.points[1] = pts[s->point];
          conic.points[2] = pts[s->point + 1];
          conic.weight = w;
          const float next = ComputeConicSegments(s, conic, d, 0, kMaxSegmentT, index);
          if (next > d) {
            // The weight travels as the x of an extra point, so a conic takes three new entries
            // where a quad takes two.
            s->points.push_back({w, 0});
            s->points.push_back(conic.points[1]);
            s->points.push_back(conic.points[2]);
            index += 3;
          }
          d = next;
          s->point += 2;
          s->weight += 1;
          break;
        }
        case kPathCubic: {
          const Point c[4] = {previous, pts[s->point], pts[s->point + 1], pts[s->point + 2]};
          const float next = ComputeCubicSegments(s, c, d, 0, kMaxSegmentT, index);
          if (next > d) {
            s->points.push_back(c[1]);
            s->points.push_back(c[2]);
            s->points.push_back(c[3]);
            index += 3;
          }
          d = next;
          s->point += 3;
          break;
        }
        case kPathClose: closed = true; break;
        default: break;
      }
    }
    // A contour without length, such as a lone move, or with a length that overflowed is skipped,
    // and the loop goes on to the next one.
    if (!std::isfinite(d) || s->segments.empty()) continue;
    if (closed) {
      // The closing line is added only if the contour does not already end at its start. `index`
      // still names the last point, and the start is pushed after it as the line's end.
      const float next = d + Distance(s->points.back(), s->points.front());
      if (next > d) {
        AddSegment(s, next, index, kMaxSegmentT, kPieceLine);
        s->points.push_back(s->points.front());
      }
      d = next;
    }
    RefPtr<ContourLengthTable> measure(new ContourLengthTable());
    measure->segments_ = std::move(s->segments);
    measure->points_ = std::move(s->points);
    measure->length_ = d;
    measure->closed_ = closed;
    return measure;
  }
  return nullptr;
}

// Either output may be null. Only the direction of the derivative matters, so constant factors are
// left out; where it vanishes, as at the end of a cubic whose last two points coincide, the
// tangent is (0, 0).
void EvaluateSegmentAt(const Point* p, uint32_t kind, float t, Point* point, Point* tangent) {
  Point position{}, derivative{};
  switch (kind) {
    case kPieceLine:
      position = Lerp(p[0], p[1], t);
      derivative = {p[1].x - p[0].x, p[1].y - p[0].y};
      break;
    case kPieceQuad: {
      const Point a = Lerp(p[0], p[1], t), b = Lerp(p[1], p[2], t);
      position = Lerp(a, b, t);
      derivative = {b.x - a.x, b.y - a.y};
      break;
    }
    case kPieceCubic: {
      const Point a = Lerp(p[0], p[1], t), b = Lerp(p[1], p[2], t), c = Lerp(p[2], p[3], t);
      const Point ab = Lerp(a, b, t), bc = Lerp(b, c, t);
      position = Lerp(ab, bc, t);
      derivative = {bc.x - ab.x, bc.y - ab.y};
      break;
    }
    // Conics arrive here, with the weight in p[1].x and the control and end points after it.
    default: {
      Conic conic;
      conic.points[0] = p[0];
      conic.weight = SanitizedWeight(p[1].x);
      conic.points[1] = p[2];
      conic.points[2] = p[3];
      position = EvaluateConicAt(conic, t);
      const float h = 1e-3f;
      // The tangent comes from two nearby points on the curve. Clamping makes the difference
      // one-sided at the ends, so t stays within 0 to 1.
      const Point before = EvaluateConicAt(conic, std::max(0.0f, t - h)), after = EvaluateConicAt(conic, std::min(1.0f, t + h));
      derivative = {after.x - before.x, after.y - before.y};
      break;
    }
  }
  if (point) *point = position;
  if (tangent) {
    const float length = std::hypot(derivative.x, derivative.y);
    *tangent = length > 0 ? Point{derivative.x / length, derivative.y / length} : Point{0, 0};
  }
}

// Continues from the path's current point and never moves to the piece's point at t0; the caller
// must already have brought the path there.
void AppendSegmentPiece(const Point* p, uint32_t kind, float t0, float t1, VectorPath* path) {
  // An empty range still leaves a zero-length line, provided the path has a point to attach it to.
  if (t0 == t1) {
    if (path->point_count() > 0) path->LineTo(path->LastPoint());
    return;
  }
  switch (kind) {
    // At t1 = 1 the stored end point is used as it is, free of interpolation rounding.
    case kPieceLine: path->LineTo(t1 == 1 ? p[1] : Lerp(p[0], p[1], t1)); return;
    case kPieceQuad: {
      Point q[3] = {p[0], p[1], p[2]};
      Point out[5];
      if (t0 > 0) {
        ChopQuadAt(q, out, t0);
        q[0] = out[2], q[1] = out[3], q[2] = out[4];
        // After the cut at t0 the remainder runs from 0 to 1 again, so t1 is rescaled: 0.25 to
        // 0.75 becomes (0.75 - 0.25) / (1 - 0.25), about 0.667.
        t1 = (t1 - t0) / (1 - t0);
      }
      if (t1 < 1) {
        ChopQuadAt(q, out, t1);
        path->QuadTo(out[1], out[2]);
      } else {
        path->QuadTo(q[1], q[2]);
      }
      return;
    }
    case kPieceCubic: {
      Point c[4] = {p[0], p[1], p[2], p[3]};
      Point out[7];
      if (t0 > 0) {
        ChopCubicAt(c, out, t0);
        c[0] = out[3], c[1] = out[4], c[2] = out[5], c[3] = out[6];
        t1 = (t1 - t0) / (1 - t0);
      }
      if (t1 < 1) {
        ChopCubicAt(c, out, t1);
        path->CubicTo(out[1], out[2], out[3]);
      } else {
        path->CubicTo(c[1], c[2], c[3]);
      }
      return;
    }
    default: {
      Conic conic;
      conic.points[0] = p[0];
      conic.weight = SanitizedWeight(p[1].x);
      conic.points[1] = p[2];
      conic.points[2] = p[3];
      Conic halves[2];
      if (t0 > 0) {
        // When a conic cannot be chopped, nothing is appended for this piece.
        if (!ChopConicAt(conic, t0, halves)) return;
        conic = halves[1];
        t1 = (t1 - t0) / (1 - t0);
      }
      if (t1 < 1) {
        if (!ChopConicAt(conic, t1, halves)) return;
        conic = halves[0];
      }
      path->ConicTo(conic.points[1], conic.points[2], conic.weight);
      return;
    }
  }
}

// Clamps the range to the contour and appends the first piece from t0, whole pieces between, and
// the last up to t1. Returns false without touching the destination when start lies past stop or
// the table is empty.
bool GetContourSegment(const ContourLengthTable& measure, float start, float stop, VectorPath* destination,
                       bool start_with_move_to) {
  stop = std::min(stop, measure.length());
  start = std::max(start, 0.0f);
  if (start > stop || measure.segments().empty()) return false;
  float t0, t1;
  const ContourSegment* first = FindSegment(measure, start, &t0);
  // A NaN start passes the comparisons above and surfaces here as a NaN t.
  if (!std::isfinite(t0)) return false;
  const ContourSegment* last = FindSegment(measure, stop, &t1);
  if (!std::isfinite(t1)) return false;
  t0 = std::clamp(t0, 0.0f, 1.0f);
  t1 = std::clamp(t1, 0.0f, 1.0f);
  if (start_with_move_to) {
    Point p;
    EvaluateSegmentAt(PiecePoints(measure, *first), first->kind(), t0, &p, nullptr);
    destination->MoveTo(p);
  }
  // Chords of one curve share a point_index, so a range within one piece is cut once from t0 to t1
  // even if it spans several chords.
  if (first->point_index == last->point_index) {
    AppendSegmentPiece(PiecePoints(measure, *first), first->kind(), t0, t1, destination);
    return true;
  }
  AppendSegmentPiece(PiecePoints(measure, *first), first->kind(), t0, 1, destination);
  int32_t index = first->point_index;
  for (const ContourSegment* s = first + 1; s < last; ++s) {
    // Adds each piece between once and whole. For point indices 0, 0, 2, 2, 2, 4, the piece at 2
    // is appended at its first chord and skipped for the other two.
    if (s->point_index == index || s->point_index == last->point_index) continue;
    index = s->point_index;
    AppendSegmentPiece(PiecePoints(measure, *s), s->kind(), 0, 1, destination);
  }
  AppendSegmentPiece(PiecePoints(measure, *last), last->kind(), 0, t1, destination);
  return true;
}

bool GetContourPositionAndTangent(const ContourLengthTable& measure, float distance, Point* position, Point* tangent) {
  if (measure.segments().empty()) return false;
  // Distances before the start or past the end give the contour's end points, on closed contours
  // too; they do not wrap around.
  distance = std::clamp(distance, 0.0f, measure.length());
  float t;
  const ContourSegment* s = FindSegment(measure, distance, &t);
  EvaluateSegmentAt(PiecePoints(measure, *s), s->kind(), std::clamp(t, 0.0f, 1.0f), position, tangent);
  return true;
}

}  // namespace graphics
