/*
 * Builds contours in two passes. The fetch pass runs once for each operand path and appends
 * cleaned verbs, points and weights to flat arrays. The walk pass, inside FinishEdgeBuilding,
 * reads these arrays with running cursors, splits curves that turn back or loop, and appends
 * segments to arena contours. InitEdgeBuilder comes first, then AddOperandPath if there is a
 * second path, then FinishEdgeBuilding, after which segments still point into the point array.
 * Lines wait in a buffer of one inside ContourBuilder, which has to be flushed before a curve is
 * appended or the contour changes.
 */
#include "graphics/pathops/edge_builder.h"

#include <algorithm>
#include <cmath>

#include "graphics/core/curve_geometry.h"
#include "graphics/pathops/intersection_set.h"
#include "graphics/pathops/path_services.h"
#include "graphics/pathops/tolerances.h"

namespace graphics::pathops {

namespace {

// NaN fails the comparison and comes back unchanged, so a finiteness check made after cleaning
// still catches it.
float Clean(float v) { return std::fabs(v) < kTinyCoordinate ? 0.0f : v; }
Point Clean(Point p) { return {Clean(p.x), Clean(p.y)}; }
bool Finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool IsCurveVerb(uint8_t verb) { return verb >= kPathQuad && verb <= kPathCubic; }

// The first segment uses the storage inside the contour and later ones come from the arena, so
// contour->context must be set before a second one is added. InitSegment, called afterwards,
// resets next but leaves the prev link written here.
EdgeSegment* AppendSegment(EdgeContour* contour) {
  EdgeSegment* segment = contour->count == 0 ? &contour->head : contour->context->arena->Make<EdgeSegment>();
  if (contour->count > 0) {
    contour->tail->next = segment;
    segment->prev = contour->tail;
  } else {
    segment->prev = nullptr;
  }
  contour->tail = segment;
  ++contour->count;
  return segment;
}

Point* CopyPoints(OperationArena* arena, const Point* pts, int32_t n) {
  Point* copy = arena->MakeArray<Point>(n);
  std::copy(pts, pts + n, copy);
  return copy;
}

// Reads the head without a test, so the contour must already hold a segment. A pending line is
// left out of the union until it is flushed.
void UnionBounds(EdgeContour* contour) {
  EdgeSegment* s = &contour->head;
  Rect b = s->bounds;
  for (s = s->next; s; s = s->next) {
    b.left = std::min(b.left, s->bounds.left), b.top = std::min(b.top, s->bounds.top);
    b.right = std::max(b.right, s->bounds.right), b.bottom = std::max(b.bottom, s->bounds.bottom);
  }
  contour->bounds = b;
}

// The whole path is checked before anything is copied, so a rejected path adds no verbs or points.
bool PathIsFinite(const VectorPath& path) {
  for (int32_t i = 0; i < path.point_count(); ++i)
    if (!Finite(path.points()[i])) return false;
  for (int32_t i = 0; i < path.weight_count(); ++i)
    if (!std::isfinite(path.weights()[i])) return false;
  return true;
}

// The parameters where a looping cubic crosses itself, and the middle of its loop; 0 without a loop.
int CubicSplitParameters(const Point pts[4], double t[3]) {
  const DPoint p0 = DPoint::From(pts[0]), p1 = DPoint::From(pts[1]), p2 = DPoint::From(pts[2]),
               p3 = DPoint::From(pts[3]);
  // P(t) = A t^3 + B t^2 + C t + D; P(s) = P(u) with s != u gives A (sigma^2 - pi) + B sigma + C = 0.
  const DPoint A = p3 - p0 + (p1 - p2) * 3, B = (p0 - p1 * 2 + p2) * 3, C = (p1 - p0) * 3;
  // With x = sigma^2 - pi, sigma = s + u and pi = s u, the equation is A x + B sigma = -C, solved
  // by Cramer's rule; a zero det means A and B are parallel and there is no single solution. For
  // (0,0), (2,1), (-1,1), (1,0): A = (10,0), B = (-15,-3), C = (6,3), so det = -30, x = 0.9, sigma
  // = 1 and pi = 0.1.
  const double det = A.Cross(B);
  if (det == 0 || !std::isfinite(det)) return 0;
  const double x = (C * -1).Cross(B) / det, sigma = A.Cross(C * -1) / det;
  const double pi = sigma * sigma - x;
  // s and u are the roots of z^2 - sigma z + pi, real and distinct when disc is positive. The
  // example gives disc = 0.6, crossings near 0.113 and 0.887, and 0.5 as the middle.
  const double disc = sigma * sigma - 4 * pi;
  if (!(disc > 0)) return 0;
  const double root = std::sqrt(disc);
  const double s = (sigma - root) / 2, u = (sigma + root) / 2;
  if (!(s > kSnapZeroBelow && u < kSnapOneAbove && u - s > kSnapZeroBelow)) return 0;
  t[0] = s, t[1] = (s + u) / 2, t[2] = u;
  return 3;
}

// pts may be last_point itself, as for an implied move, so the points are appended before
// last_point is written.
void AppendVerb(EdgeBuilder* b, uint8_t verb, const Point* pts, int32_t n, Point* last_point) {
  b->verbs.Append(verb);
  for (int32_t i = 0; i < n; ++i) b->points.Append(pts[i]);
  if (n > 0) *last_point = pts[n - 1];
}

}  // namespace

void InitEdgeBuilder(EdgeBuilder* builder, const VectorPath* path, EdgeContour* first, OperationContext* context,
                     bool allow_open_contours) {
  builder->context = context;
  builder->path = path;
  builder->contourBuilder = ContourBuilder();
  builder->contourBuilder.contour = first;
  builder->contour = first;
  builder->contourList = first;
  builder->allowOpenContours = allow_open_contours;
  builder->points.set_arena(context->arena);
  builder->weights.set_arena(context->arena);
  builder->verbs.set_arena(context->arena);
  first->context = context;
  builder->operand = 0;
  // An odd fill type gives mask 1, which Walk reads as even-odd. The second entry holds the first
  // path's rule until AddOperandPath replaces it.
  builder->xorMask[0] = builder->xorMask[1] = (path->fill_type() & 1) ? 1 : -1;
  builder->unparseable = false;
  // The fetch appends to the arrays, so their arena must be set by now. The count leaves out the
  // end mark and is therefore the index where a second path's verbs will start.
  builder->firstOperandVerbs = FetchPathVerbs(builder);
}

void AddOperandPath(EdgeBuilder* builder, const VectorPath* path) {
  // Without the first path's end mark, the second path's first verb lands exactly at index
  // firstOperandVerbs, where Walk changes the operand.
  if (builder->verbs.count() > 0 && builder->verbs.back() == kFetchedEnd) builder->verbs.RemoveLast();
  builder->path = path;
  builder->xorMask[1] = (path->fill_type() & 1) ? 1 : -1;
  builder->operand = 1;
  FetchPathVerbs(builder);
}

// Makes the contour end on exactly the same coordinates as its start: a nearly closed contour has
// its last point moved there, and any other gets a closing line.
void CloseFetchedContour(EdgeBuilder* b, Point last_point, Point contour_start) {
  if (ApproximatelyEqualFloatPoints(last_point, contour_start)) {
    const int32_t n = b->points.count();
    // A last line that also begins at the start would have zero length after the move, so it goes
    // together with its point.
    if (b->verbs.back() == kPathLine && n >= 2 && b->points[n - 2] == contour_start) {
      b->verbs.RemoveLast();
      b->points.RemoveLast();
    } else if (n > 0) {
      b->points[n - 1] = contour_start;
    }
  } else {
    b->verbs.Append(kPathLine);
    b->points.Append(contour_start);
  }
  b->verbs.Append(kPathClose);
}

// Returns the number of verbs added, without the end mark. `open` tells that the current contour
// has its move, and `drawing` that it has something to close.
int32_t FetchPathVerbs(EdgeBuilder* b) {
  const VectorPath& path = *b->path;
  if (!PathIsFinite(path)) {
    b->unparseable = true;
    return 0;
  }
  const int32_t start_verbs = b->verbs.count();
  Point last_point = {}, contour_start = {};
  bool open = false, drawing = false;
  const Point* p = path.points();
  const float* w = path.weights();
  // Drawing may go on after a close without a move. The new contour then begins at last_point,
  // which the close has put back to the old start.
  const auto ensure_open = [&]() {
    if (open) return;
    AppendVerb(b, kPathMove, &last_point, 1, &last_point);
    contour_start = last_point;
    open = true;
  };
  for (int32_t v = 0; v < path.verb_count(); ++v) {
    const uint8_t verb = path.verbs()[v];
    Point pts[4];
    const int32_t n = PointsForVerb(verb);
    for (int32_t i = 0; i < n; ++i) pts[i] = Clean(p[i]);
    p += n;
    switch (verb) {
      case kPathMove:
        if (!b->allowOpenContours && drawing) CloseFetchedContour(b, last_point, contour_start);
        AppendVerb(b, kPathMove, pts, 1, &last_point);
        contour_start = last_point;
        open = true;
        drawing = false;
        break;
      case kPathLine:
        ensure_open();
        // A line this short is dropped. After a curve, the curve's end moves to the line's end;
        // otherwise last_point stays, so a run of tiny lines is measured from the last kept point
        // and is not lost once it adds up.
        if (ApproximatelyEqualFloatPoints(pts[0], last_point)) {
          if (b->verbs.count() > 0 && IsCurveVerb(b->verbs.back())) {
            b->points.back() = pts[0];
            last_point = pts[0];
          }
          break;
        }
        AppendVerb(b, kPathLine, pts, 1, &last_point);
        drawing = true;
        break;
      case kPathQuad:
      case kPathConic: {
        ensure_open();
        // The weight is consumed even if the conic is then reduced or dropped; otherwise later
        // conics would read the wrong one.
        const float weight = verb == kPathConic ? *w++ : 1;
        const Point quad[3] = {last_point, pts[0], pts[1]};
        Point reduced[3];
        const int32_t r = QuadReduceToVerb(quad, reduced);
        if (r == 1) {
          AppendVerb(b, kPathLine, reduced + 1, 1, &last_point);
          drawing = true;
        } else if (r == 2) {
          // A conic of weight 1 is the same curve as the quad on its points, so it is stored as a
          // quad and no weight is appended.
          const uint8_t as = verb == kPathConic && weight != 1 ? kPathConic : kPathQuad;
          if (as == kPathConic) b->weights.Append(weight);
          AppendVerb(b, as, pts, 2, &last_point);
          drawing = true;
        }
        break;
      }
      case kPathCubic: {
        ensure_open();
        const Point cubic[4] = {last_point, pts[0], pts[1], pts[2]};
        Point reduced[4];
        const int32_t r = CubicReduceToVerb(cubic, reduced);
        if (r != 0) {
          // The reduced verb number serves directly as the path verb. The first point is skipped
          // because it is already stored as the end of the verb before.
          AppendVerb(b, static_cast<uint8_t>(r), reduced + 1, LastPointOfVerb(r), &last_point);
          drawing = true;
        }
        break;
      }
      case kPathClose:
        if (drawing) CloseFetchedContour(b, last_point, contour_start);
        last_point = contour_start;
        open = drawing = false;
        break;
    }
  }
  if (!b->allowOpenContours && drawing) CloseFetchedContour(b, last_point, contour_start);
  const int32_t fetched = b->verbs.count() - start_verbs;
  b->verbs.Append(kFetchedEnd);
  return fetched;
}

// Holds each line back for one step so that its reverse can still cancel it; false means both are
// gone. Cancelling does not cascade: for AB, BC, CB, BA, the arrival of BC has already flushed AB,
// so AB and BA both stay.
bool AddPendingLine(ContourBuilder* builder, Point a, Point b) {
  if (builder->havePending && builder->pending[0] == b && builder->pending[1] == a) {
    builder->havePending = false;
    return false;
  }
  FlushPendingLine(builder);
  builder->pending[0] = a;
  builder->pending[1] = b;
  builder->havePending = true;
  return true;
}

void FlushPendingLine(ContourBuilder* builder) {
  if (!builder->havePending) return;
  EdgeContour* contour = builder->contour;
  // The segment keeps its point pointer and the buffer will be overwritten by the next line, so
  // the points need their own copy.
  Point* pts = CopyPoints(contour->context->arena, builder->pending, 2);
  EdgeSegment* segment = AppendSegment(contour);
  InitSegment(segment, pts, 1.0f, contour, 1);
  segment->bounds = {std::min(pts[0].x, pts[1].x), std::min(pts[0].y, pts[1].y), std::max(pts[0].x, pts[1].x),
                     std::max(pts[0].y, pts[1].y)};
  builder->havePending = false;
}

namespace {

// The pending line goes first to keep the segments in path order. pts is stored, not copied, and
// must outlive the segment.
void AddCurve(ContourBuilder* builder, int32_t verb, const Point* pts, float weight) {
  FlushPendingLine(builder);
  EdgeContour* contour = builder->contour;
  EdgeSegment* segment = AppendSegment(contour);
  InitSegment(segment, pts, verb == 3 ? weight : 1.0f, contour, verb);
  segment->bounds = SegmentBounds(pts, weight, verb);
}

}  // namespace

void AddQuadSegment(ContourBuilder* builder, const Point pts[3]) { AddCurve(builder, 2, pts, 1.0f); }
void AddConicSegment(ContourBuilder* builder, const Point pts[3], float weight) { AddCurve(builder, 3, pts, weight); }

void AddCurveSegment(ContourBuilder* builder, int32_t verb, const Point* pts, float weight) {
  if (verb == 1) {
    AddPendingLine(builder, pts[0], pts[1]);
    return;
  }
  // Callers pass pieces from the stack, hence the arena copy.
  AddCurve(builder, verb, CopyPoints(builder->contour->context->arena, pts, LastPointOfVerb(verb) + 1), weight);
}

namespace {

struct Piece {
  int32_t verb;
  Point pts[4];
  float weight;
};

// A quad or conic piece reduced: 0 (nothing), 1 line, 2 quad, 3 conic.
Piece ReduceQuadPiece(const Point in[3], float weight, bool conic) {
  Piece piece{0, {}, weight};
  Point cleaned[3] = {Clean(in[0]), Clean(in[1]), Clean(in[2])};
  Point reduced[3];
  const int32_t r = QuadReduceToVerb(cleaned, reduced);
  if (r == 1) {
    piece.verb = 1;
    piece.pts[0] = reduced[0], piece.pts[1] = reduced[1];
  } else if (r == 2) {
    piece.verb = conic && weight != 1 ? 3 : 2;
    // A surviving curve keeps its cleaned points; the reduction only decides its kind here.
    std::copy(cleaned, cleaned + 3, piece.pts);
  }
  return piece;
}

bool AllFinite(const Point* pts, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (!Finite(pts[i])) return false;
  return true;
}

void AddPieces(ContourBuilder* cb, const Piece& a, const Piece& b) {
  AddCurveSegment(cb, a.verb, a.pts, a.weight);
  AddCurveSegment(cb, b.verb, b.pts, b.weight);
}

// Adds a cubic whole unless it loops, in which case it is cut at both crossings and the middle of
// the loop into four pieces. Fails when a piece has a coordinate that is not finite.
bool WalkCubic(ContourBuilder* cb, const Point* pts) {
  double split[3];
  const int n = CubicSplitParameters(pts, split);
  if (n == 0) {
    AddCurve(cb, 4, pts, 1.0f);
    return true;
  }
  const DCubic cubic = {DPoint::From(pts[0]), DPoint::From(pts[1]), DPoint::From(pts[2]), DPoint::From(pts[3])};
  double bounds[5] = {0, split[0], split[1], split[2], 1};
  const int pieces = n + 1;
  // Cuts from the original cubic each time, so errors do not build up from piece to piece. Verb 0
  // in the result means that the piece shrank to nothing.
  const auto cut = [&](double t1, double t2, Piece* piece) {
    const DCubic part = cubic.Subdivide(t1, t2);
    Point f[4];
    for (int i = 0; i < 4; ++i) f[i] = Clean(part.p[i].ToFloat());
    if (!AllFinite(f, 4)) return false;
    piece->weight = 1;
    piece->verb = CubicReduceToVerb(f, piece->pts);
    return true;
  };
  Piece cut_pieces[4];
  bool accepted[4];
  for (int i = 0; i < pieces; ++i) {
    if (!cut(bounds[i], bounds[i + 1], &cut_pieces[i])) return false;
    accepted[i] = cut_pieces[i].verb != 0;
  }
  for (int i = 0; i < pieces; ++i) {
    if (!accepted[i]) continue;
    // A vanished piece would leave a gap, so an accepted neighbour is cut again over the wider
    // range. If piece 0 vanished, piece 1 is recut from bounds[0] to bounds[2].
    int lo = i, hi = i + 1;
    while (lo > 0 && !accepted[lo - 1]) --lo;
    while (hi < pieces && !accepted[hi]) ++hi;
    Piece piece = cut_pieces[i];
    if (lo != i || hi != i + 1) {
      if (!cut(bounds[lo], bounds[hi], &piece)) return false;
      if (piece.verb == 0) continue;
    }
    AddCurveSegment(cb, piece.verb, piece.pts, 1.0f);
  }
  return true;
}

bool Walk(EdgeBuilder* b) {
  const Point* points = b->points.data();
  int32_t cursor = 0;
  const float* weight = b->weights.data();
  ContourBuilder* cb = &b->contourBuilder;
  int32_t verb_index = 0;
  for (; verb_index < b->verbs.count(); ++verb_index) {
    // With a single path this index is that of the end mark, so no contour is affected.
    if (verb_index == b->firstOperandVerbs) b->operand = 1;
    const uint8_t verb = b->verbs[verb_index];
    // A verb stores only its new points, so its curve starts one point before the cursor.
    const Point* pts = cursor > 0 ? points + cursor - 1 : points;
    switch (verb) {
      case kPathMove: {
        // An empty contour is reused, which also puts the caller's first contour to use and
        // absorbs repeated moves. Operand and fill rule are set again below because the reused one
        // may have been left by the other path.
        if (!b->contour || b->contour->count > 0) {
          if (b->contour) {
            FlushPendingLine(cb);
            UnionBounds(b->contour);
          }
          auto* contour = b->context->arena->Make<EdgeContour>();
          EdgeContour* last = b->contourList;
          while (last->next) last = last->next;
          last->next = contour;
          b->contour = contour;
        }
        FlushPendingLine(cb);
        EdgeContour* c = b->contour;
        c->context = b->context;
        c->operand = b->operand != 0;
        c->evenOdd = b->xorMask[b->operand] == 1;
        cb->contour = c;
        cursor += 1;
        break;
      }
      case kPathLine:
        AddPendingLine(cb, pts[0], pts[1]);
        cursor += 1;
        break;
      case kPathQuad:
      case kPathConic: {
        const bool conic = verb == kPathConic;
        const float w = conic ? *weight++ : 1.0f;
        cursor += 2;
        // A negative dot product of the two control legs means the curve turns by more than 90
        // degrees and is worth splitting.
        const float dot = (pts[2].x - pts[1].x) * (pts[1].x - pts[0].x) + (pts[2].y - pts[1].y) * (pts[1].y - pts[0].y);
        if (!(dot < 0)) {
          AddCurve(cb, conic ? 3 : 2, pts, w);
          break;
        }
        Piece halves[2];
        bool split = false;
        if (!conic) {
          Point out[5];
          if (SplitQuadAtMaxCurvature(pts, out) == 2 && AllFinite(out, 5)) {
            halves[0] = ReduceQuadPiece(out, 1, false);
            halves[1] = ReduceQuadPiece(out + 2, 1, false);
            split = halves[0].verb != 0 && halves[1].verb != 0;
          }
        } else {
          const DPoint a = DPoint::From(pts[0]), m = DPoint::From(pts[1]), c = DPoint::From(pts[2]);
          const DPoint d = a - m * 2 + c;
          // This is where the quad on the same points, ignoring the weight, has its velocity at
          // right angles to d, its point of sharpest bend. For (0,0), (10,0), (5,5): d = (-15,5),
          // so t = 150 / 250 = 0.6.
          const double t = d.LengthSquared() == 0 ? -1 : -((m - a).Dot(d)) / d.LengthSquared();
          if (t > 0 && t < 1) {
            Conic whole{{pts[0], pts[1], pts[2]}, std::isfinite(w) && w > 0 ? w : 1.0f};
            Conic out[2];
            if (SplitConicAt(whole, static_cast<float>(t), out)) {
              halves[0] = ReduceQuadPiece(out[0].points, out[0].weight, true);
              halves[1] = ReduceQuadPiece(out[1].points, out[1].weight, true);
              split = halves[0].verb != 0 && halves[1].verb != 0;
            }
          }
        }
        // Both halves must survive reduction; with one missing the curve would have a gap, so it
        // is added whole.
        if (split) AddPieces(cb, halves[0], halves[1]);
        else AddCurve(cb, conic ? 3 : 2, pts, w);
        break;
      }
      case kPathCubic:
        cursor += 3;
        if (!WalkCubic(cb, pts)) return false;
        break;
      case kPathClose:
        FlushPendingLine(cb);
        if (b->contour && b->contour->count > 0) UnionBounds(b->contour);
        // Forces the next move to make a new contour, even if this one stayed empty because its
        // lines cancelled.
        b->contour = nullptr;
        break;
      case kFetchedEnd:
        FlushPendingLine(cb);
        break;
    }
  }
  return true;
}

}  // namespace

bool FinishEdgeBuilding(EdgeBuilder* b) {
  // AddOperandPath may have left this at 1, but the walk starts with the first path's verbs.
  b->operand = 0;
  if (b->unparseable || !Walk(b)) return false;
  FlushPendingLine(&b->contourBuilder);
  if (EdgeContour* c = b->contour) {
    if (c->count > 0) {
      UnionBounds(c);
      FlushPendingLine(&b->contourBuilder);
    } else if (c != b->contourList) {
      // A trailing move leaves an empty contour, which is unlinked here. The list head belongs to
      // the caller and stays even when empty.
      for (EdgeContour* prev = b->contourList; prev; prev = prev->next)
        if (prev->next == c) {
          prev->next = c->next;
          break;
        }
    }
  }
  return true;
}

}  // namespace graphics::pathops
