/*
 * Turns edges handed over one at a time into contours of the destination path. AddCurveToWriter
 * first lets DeferWriterMove decide whether the edge continues the current contour, then adds a
 * line or curve; lines are held back so that collinear ones merge. FinishWriterContour sends a
 * closed contour to the destination and stores an open one in `partials`. AssembleWriter runs
 * after the last edge and joins the open pieces by their nearest ends. InitResultPathWriter must
 * come first, and the span points and destination must outlive the writer, which holds only
 * pointers to them.
 */
#include "graphics/pathops/result_writer.h"

#include <algorithm>
#include <cstdint>

#include "graphics/core/transform_matrix.h"
#include "graphics/pathops/path_services.h"
#include "graphics/pathops/winding.h"

namespace graphics::pathops {

namespace {

// Marks a piece end with no partner. It cannot be mistaken for the complement of a piece index,
// which is negative.
constexpr int32_t kUnlinked = 0x7FFFFFFF;

bool InRing(const SpanPoint* of, const SpanPoint* member) { return PointRingContains(of, member); }

// The next contour is written into the same storage when nothing else holds it (a result of many
// contours then takes no allocation per contour).
void ResetContour(ResultPathWriter* w) {
  // ResetPathStorage works on the storage in place, which would change another path that shares
  // it, so shared storage is dropped for a new path.
  if (w->current.storage().IsShared() || &w->current.storage() == SharedEmptyPathStorage()) {
    w->current = VectorPath();
  } else {
    const int32_t fill = w->current.fill_type();
    ResetPathStorage(w->current.EditPathStorage());
    w->current.set_fill_type(fill);
  }
  w->deferred[0] = w->deferred[1] = w->first = nullptr;
}

// Writes the line from deferred[0] to deferred[1]. Only its end is needed: `current` already
// stands at deferred[0], or is empty and gets its opening move here.
void EmitPendingLine(ResultPathWriter* w) {
  if (w->current.verb_count() == 0) w->current.MoveTo(w->first->point);
  w->current.LineTo(w->deferred[1]->point);
}

// The last contour of `path` continued by `piece` drawn backwards (its last point is where the
// path stands).
void AppendReversedContinuing(VectorPath* path, const VectorPath& piece) {
  const Point* pts = piece.points();
  const uint8_t* verbs = piece.verbs();
  const float* weights = piece.weights();
  // The index of each drawing verb's first point (the point before it).
  struct Entry {
    uint8_t verb;
    int32_t at;
    float weight;
  };
  std::vector<Entry> entries;
  int32_t at = 0, weight_at = 0;
  for (int32_t v = 0; v < piece.verb_count(); ++v) {
    const uint8_t verb = verbs[v];
    if (verb == kPathMove) {
      if (!entries.empty()) break;  // the first contour only
      at += 1;
      continue;
    }
    if (verb == kPathClose) break;
    const int32_t n = PointsForVerb(verb);
    // Only conics have a weight, so `weight_at` advances just for them. For move p0, line p1, quad
    // p2 p3 the entries start at 0 and 1; backwards they give QuadTo(p2, p1), LineTo(p0).
    entries.push_back({verb, at - 1, verb == kPathConic ? weights[weight_at++] : 1.0f});
    at += n;
  }
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    const Point* p = pts + e->at;
    switch (e->verb) {
      case kPathLine: path->LineTo(p[0]); break;
      case kPathQuad: path->QuadTo(p[1], p[0]); break;
      case kPathConic: path->ConicTo(p[1], p[0], e->weight); break;
      case kPathCubic: path->CubicTo(p[2], p[1], p[0]); break;
    }
  }
}

}  // namespace

void InitResultPathWriter(ResultPathWriter* writer, VectorPath* destination) {
  writer->current = VectorPath();
  writer->partials.clear();
  writer->endPoints.clear();
  writer->endPoints.reserve(8);
  writer->destination = destination;
  writer->deferred[0] = writer->deferred[1] = writer->first = nullptr;
}

bool MatchesLast(const ResultPathWriter* w, const SpanPoint* p) {
  // Also true when both are null, so a writer with nothing deferred counts as matched.
  if (p == w->deferred[1]) return true;
  return p && w->deferred[1] && InRing(p, w->deferred[1]);
}

bool IsWriterClosed(const ResultPathWriter* w) { return MatchesLast(w, w->first); }

void DeferWriterMove(ResultPathWriter* w, SpanPoint* p) {
  if (!w->deferred[1]) {
    w->first = w->deferred[0] = p;
    return;
  }
  // The edge starts where the last one ended, so the contour goes on.
  if (MatchesLast(w, p)) return;
  FinishWriterContour(w);
  w->first = w->deferred[0] = p;
}

bool DeferWriterLine(ResultPathWriter* w, SpanPoint* p) {
  if (p == w->deferred[0] || (w->deferred[0] && InRing(p, w->deferred[0]))) return true;
  if (MatchesLast(w, p)) return false;
  if (w->deferred[1]) {
    bool changed = !MatchesLast(w, w->deferred[0]);
    if (changed) {
      const Point d0 = w->deferred[0]->point, d1 = w->deferred[1]->point, pp = p->point;
      // Equal products mean parallel lines. With (0,0) to (2,2) pending and p at (5,5) both are 6,
      // and the pending line now ends at (5,5); with p at (6,5) they are 6 and 8, so the line to
      // (2,2) is written first.
      changed = (d1.x - d0.x) * (pp.y - d1.y) != (d1.y - d0.y) * (pp.x - d1.x);
    }
    if (changed) {
      EmitPendingLine(w);
      w->deferred[0] = w->deferred[1];
    }
  }
  w->deferred[1] = p;
  return true;
}

Point UpdateWriterForCurve(ResultPathWriter* w, SpanPoint* p) {
  if (!w->deferred[1]) {
    w->current.MoveTo(w->first->point);
  } else if (!MatchesLast(w, w->deferred[0])) {
    EmitPendingLine(w);
  }
  Point at = p->point;
  // Points of one ring can differ in their coordinates. An end that meets the contour's start
  // takes the start's point, so the contour closes without a gap.
  if (w->first && !(w->first->point == p->point) && InRing(w->first, p)) at = w->first->point;
  // Two equal entries mean that no line is pending and the next one starts here.
  w->deferred[0] = w->deferred[1] = p;
  return at;
}

void WriterQuadTo(ResultPathWriter* w, Point control, SpanPoint* p) {
  // Must run before the curve is added, as it writes the opening move or the pending line.
  const Point end = UpdateWriterForCurve(w, p);
  w->current.QuadTo(control, end);
}

void WriterConicTo(ResultPathWriter* w, Point control, SpanPoint* p, float weight) {
  const Point end = UpdateWriterForCurve(w, p);
  w->current.ConicTo(control, end, weight);
}

void WriterCubicTo(ResultPathWriter* w, Point c1, Point c2, SpanPoint* p) {
  const Point end = UpdateWriterForCurve(w, p);
  w->current.CubicTo(c1, c2, end);
}

bool AddCurveToWriter(EdgeSegment* segment, EdgeSpanBase* start, EdgeSpanBase* end, ResultPathWriter* w) {
  EdgeSpan* s = Starter(start, end);
  if (s->alreadyAdded) return false;
  s->alreadyAdded = true;
  DCurve piece;
  SubdivideEdge(segment, start, end, &piece);
  CurveHullSweep sweep;
  const int32_t last = piece.Last();
  for (int32_t i = 0; i < 4; ++i) sweep.pts[i] = i <= last ? piece.p[i] : DPoint{};
  sweep.weight = piece.weight;
  SetCurveHullSweep(&sweep, segment->verb);
  const int32_t verb = sweep.curved ? segment->verb : 1;
  // The ends go in as span points, not as the computed ends of `piece`, because the writer matches
  // them by identity and ring.
  DeferWriterMove(w, &start->ptT);
  switch (verb) {
    case 1: return DeferWriterLine(w, &end->ptT);
    case 2: WriterQuadTo(w, piece.p[1].ToFloat(), &end->ptT); break;
    case 3: WriterConicTo(w, piece.p[1].ToFloat(), &end->ptT, piece.weight); break;
    case 4: WriterCubicTo(w, piece.p[1].ToFloat(), piece.p[2].ToFloat(), &end->ptT); break;
  }
  return true;
}

void CloseWriterContour(ResultPathWriter* w) {
  if (w->current.verb_count() == 0) return;
  w->current.Close();
  AppendPathWithMatrix(w->destination, w->current, TransformMatrix(), 0);
  ResetContour(w);
}

void FinishWriterContour(ResultPathWriter* w) {
  if (!MatchesLast(w, w->deferred[0])) {
    // Only a move was deferred, so there is no edge to keep.
    if (!w->deferred[1]) return;
    EmitPendingLine(w);
  }
  if (w->current.verb_count() == 0) return;
  if (IsWriterClosed(w)) {
    CloseWriterContour(w);
    return;
  }
  // The ends of partials[i] are endPoints[2i] and endPoints[2i + 1]; AssembleWriter relies on this
  // order.
  w->endPoints.push_back(w->first);
  w->endPoints.push_back(w->deferred[1]);
  w->partials.push_back(w->current);
  ResetContour(w);
}

void AssembleWriter(ResultPathWriter* w) {
  FinishWriterContour(w);
  if (w->endPoints.empty()) return;
  const int32_t n = static_cast<int32_t>(w->endPoints.size());
  const int32_t pieces = n / 2;
  // Lengthen each open end along unambiguous edges that were not written.
  for (int32_t i = 0; i < n; ++i) {
    ResultPathWriter scratch;
    VectorPath scratch_out;
    InitResultPathWriter(&scratch, &scratch_out);
    SpanPoint* end_point = w->endPoints[i];
    // Goes on only from an end of a segment. An edge already written stops it, also one written
    // for another piece's end, since the flag is on the span.
    for (int32_t budget = kRingStepBudget; budget > 0 && (end_point->t == 0 || end_point->t == 1); --budget) {
      EdgeSpanBase* s = end_point->span;
      EdgeSpanBase* start = end_point->t != 0 ? static_cast<EdgeSpanBase*>(s->prev) : s->AsSpan() ? s->AsSpan()->next : nullptr;
      if (!start) break;
      int32_t step = end_point->t != 0 ? 1 : -1;
      EdgeSegment* next = NextChase(&start, &step, nullptr, nullptr);
      if (!next) break;
      EdgeSpanBase* other_end = start->t() != 0 ? static_cast<EdgeSpanBase*>(start->prev)
                                                : (start->AsSpan() ? start->AsSpan()->next : nullptr);
      if (!other_end) break;
      EdgeSpan* starter = Starter(start, other_end);
      if (!starter || starter->alreadyAdded) break;
      AddCurveToWriter(next, start, other_end, &scratch);
      end_point = &other_end->ptT;
    }
    FinishWriterContour(&scratch);
    if (scratch.partials.empty()) continue;
    const VectorPath& extension = scratch.partials[0];
    VectorPath& piece = w->partials[i / 2];
    if (i & 1) {
      AppendPathWithMatrix(&piece, extension, TransformMatrix(), 1);
      w->endPoints[i] = scratch.endPoints[1];
    } else {
      VectorPath joined;
      // The extension runs away from the piece's start, so it is reversed to lead into it; its far
      // end becomes the new start.
      AppendReversedPath(&joined, extension);
      AppendPathWithMatrix(&joined, piece, TransformMatrix(), 1);
      piece = joined;
      w->endPoints[i] = scratch.endPoints[1];
    }
  }
  // A link holds the partner's index when a start meets an end, and the complement of that index
  // when two starts or two ends meet, as one piece must then be drawn backwards.
  std::vector<int32_t> start_link(pieces, kUnlinked), end_link(pieces, kUnlinked);
  struct Entry {
    double distance;
    int32_t cell;
  };
  std::vector<Entry> entries;
  entries.reserve(static_cast<size_t>(n) * (n - 1) / 2);
  for (int32_t r = 0; r < n - 1; ++r) {
    const Point a = w->endPoints[r]->point;
    for (int32_t c = r + 1; c < n; ++c) {
      const Point b = w->endPoints[c]->point;
      const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
      entries.push_back({dx * dx + dy * dy, r * n + c});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.distance < b.distance; });
  // Each link uses up two of the 2 * pieces ends, so this many links use them all.
  int32_t remaining = pieces;
  for (const Entry& e : entries) {
    // With n = 4, cell 6 is row 1 and column 2, the end of piece 0 and the start of piece 1, which
    // gives end_link[0] = 1 and start_link[1] = 0.
    const int32_t row = e.cell / n, col = e.cell % n;
    const int32_t r_piece = row / 2, c_piece = col / 2;
    const bool r_end = row & 1, c_end = col & 1;
    int32_t& r_link = r_end ? end_link[r_piece] : start_link[r_piece];
    int32_t& c_link = c_end ? end_link[c_piece] : start_link[c_piece];
    // Nearer pairs came first, so an end already linked keeps its partner. Both ends may belong to
    // one piece, which then closes on itself.
    if (r_link != kUnlinked || c_link != kUnlinked) continue;
    const bool flip = r_end == c_end;
    r_link = flip ? ~c_piece : c_piece;
    c_link = flip ? ~r_piece : r_piece;
    if (--remaining == 0) break;
  }
  const auto take = [](int32_t& link) {
    const int32_t v = link;
    link = kUnlinked;
    return v;
  };
  int32_t r = 0;
  for (int32_t contours = 0; contours <= pieces; ++contours) {
    bool forward = true, first = true;
    const int32_t s_index = take(start_link[r]);
    if (s_index == kUnlinked) return;
    int32_t e_index = s_index >= 0 ? take(end_link[s_index]) : take(start_link[~s_index]);
    if (e_index == kUnlinked) return;
    for (int32_t steps = 0; steps <= pieces; ++steps) {
      const VectorPath& piece = w->partials[r];
      if (!first && w->destination->point_count() == 0) return;
      if (forward) AppendPathWithMatrix(w->destination, piece, TransformMatrix(), first ? 0 : 1);
      else AppendReversedContinuing(w->destination, piece);
      first = false;
      // Complete when the piece just added is the one linked to the first piece's start. For two
      // pieces joined start to start and end to end, s_index is -2; piece 0 goes forward, its end
      // link is -2, so piece 1 goes backwards and -2 == -2 closes the contour.
      if (s_index == ((forward != (r == e_index)) ? ~e_index : e_index)) {
        w->destination->Close();
        break;
      }
      if (forward) {
        e_index = take(end_link[r]);
        if (e_index == kUnlinked) return;
        // The partner records the same join, so its side is cleared too.
        if (e_index >= 0) start_link[e_index] = kUnlinked;
        else end_link[~e_index] = kUnlinked;
      } else {
        e_index = take(start_link[r]);
        if (e_index == kUnlinked) return;
        if (e_index >= 0) end_link[e_index] = kUnlinked;
        else start_link[~e_index] = kUnlinked;
      }
      r = e_index;
      if (r < 0) {
        forward = !forward;
        r = ~r;
      }
    }
    // A start link still set marks a piece that can begin the next contour.
    for (r = 0; r < pieces && start_link[r] == kUnlinked; ++r) {
    }
    if (r == pieces) return;
  }
}

}  // namespace graphics::pathops
