/*
 * Turns the segments of a path into edges for a scanline filler. A walk over the path feeds a
 * sink, which clips each segment, cuts curves into pieces monotonic in y, builds an edge in arena
 * memory and appends its pointer to the builder's list. Line edges are 26.6 chords sampled at
 * scanline centres; fractional edges are 16.16 chords that keep their real ends. A curve edge
 * describes one chord at a time: setup prepares forward differences and loads the first chord, and
 * each later update overwrites it with the next until none is left. Winding records the direction
 * the segment had before it was turned to go down.
 */
#include "graphics/raster/edge.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "graphics/core/curve_geometry.h"
#include "graphics/core/fatal_error.h"
#include "graphics/core/path_queries.h"

namespace graphics {

namespace {

// In 26.6 this is 2^24 (sub)pixels. It leaves room to add the rounding 32 in 32 bits, as
// FixedCurvePoints does.
constexpr int64_t kFixedLimit = int64_t{1} << 30;

// Slopes need this: a wide chord of almost no height has a 16.16 slope beyond 32 bits, and a plain
// cast would wrap it to some other direction.
int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// 26.6 of v * 2^shift, rounded to nearest (truncation would move every edge up and left by up to
// 1/64 of a pixel), saturated to +-2^30 (NaN gives 0).
int32_t ToFixed6(float v, int32_t shift) {
  // The product is exact in double, so the only rounding is the one below. With shift 2, 1.5
  // becomes 1.5 * 256 = 384.
  const double scaled = static_cast<double>(v) * static_cast<double>(int64_t{64} << shift);
  if (!(scaled == scaled)) return 0;
  return static_cast<int32_t>(std::clamp<double>(std::nearbyint(scaled), -double(kFixedLimit), double(kFixedLimit)));
}

// 16.16 of v * 2^shift, truncated and saturated.
int32_t ToFixed16(float v, int32_t shift) {
  // Saturation sets in near +-32768 (sub)pixels. The limits are symmetric, so INT32_MIN is never
  // returned.
  const double scaled = static_cast<double>(v) * static_cast<double>(int64_t{65536} << shift);
  if (!(scaled == scaled)) return 0;
  return static_cast<int32_t>(std::clamp<double>(std::trunc(scaled), -2147483647.0, 2147483647.0));
}

// The chord (x0, y0) -> (x1, y1) in 26.6, y0 <= y1: x, slope and rows. False when it crosses no
// scanline centre.
bool SetChord(LineEdge* edge, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  // A row belongs to the chord when its centre lies after y0 and no later than y1. From y0 = 40 to
  // y1 = 200, top is 72 >> 6 = 1 and bottom is 232 >> 6 = 3, so rows 1 and 2 (centres 96 and 160)
  // are taken. Chords that share an end therefore neither skip a row nor take it twice.
  const int64_t top = (y0 + 32) >> 6, bottom = (y1 + 32) >> 6;
  if (top == bottom) return false;
  // Different rows imply y1 > y0, so the divisor is not zero.
  int64_t slope = ClampToInt32(((x1 - x0) * 65536) / (y1 - y0));
  // The distance from y0 down to the first centre, 1 to 64. For y0 = 40 it is 64 - 40 + 32 = 56,
  // which leads to the centre at 96.
  const int64_t dy = ((y0 + 32) & ~int64_t{63}) - y0 + 32;
  // x at the first scanline centre, kept in 16.16 (not rounded to 26.6 first), and within the
  // range the walker's sentinels bound over every row of the edge.
  constexpr int64_t kLow = std::numeric_limits<int32_t>::min() + 2, kHigh = std::numeric_limits<int32_t>::max();
  // The factor 1024 takes 26.6 to 16.16, and the shift by 6 removes the fraction bits of dy. With
  // x0 = 0, slope 65536 and dy = 56, x is 57344, which is 0.875.
  const int64_t x = std::clamp<int64_t>(x0 * 1024 + ((slope * dy) >> 6), kLow, kHigh);
  const int64_t rows = bottom - 1 - top;
  // x is stepped by the slope once per further row, so the last row's x must fit 32 bits too. A
  // slope that would leave the range is replaced by one that ends at the limit; the division
  // truncates towards zero, so it cannot overshoot.
  if (rows > 0) {
    const int64_t end = x + slope * rows;
    if (end < kLow) slope = (kLow - x) / rows;
    if (end > kHigh) slope = (kHigh - x) / rows;
  }
  // Written only once the chord is accepted: a refused chord leaves the edge as it was. last_y is
  // inclusive.
  edge->x = static_cast<int32_t>(x);
  edge->slope = static_cast<int32_t>(slope);
  edge->first_y = static_cast<int32_t>(top);
  edge->last_y = static_cast<int32_t>(bottom - 1);
  return true;
}

// 0 gives 0 and 5 gives 3.
int32_t BitLength(uint64_t v) { return 64 - std::countl_zero(v); }

// Halves go up for both signs: with shift 3, 12 gives 2 and -12 gives -1. Shift 0 returns early
// because the rounding term would shift by -1, which is undefined.
int64_t RoundShift(int64_t v, int32_t shift) {
  if (shift == 0) return v;
  return (v + (int64_t{1} << (shift - 1))) >> shift;
}

}  // namespace

// ---- Builder ----------------------------------------------------------------------------------

EdgeBuilder::EdgeBuilder(EdgeKind kind) : arena_(first_block_, sizeof(first_block_)), kind_(kind) {}

// Starts an empty list, so edges pushed before no longer count. The limit keeps the capacity and
// its doubling in PushEdge within 32 bits, and a capacity of 0 still gets one slot.
void** EdgeBuilder::ReserveEdgeList(int64_t capacity) {
  if (capacity >= (int64_t{1} << 29)) ReportGraphicsFatalError("edge count too large");
  edge_capacity_ = static_cast<int32_t>(std::max<int64_t>(capacity, 1));
  edge_list_ = static_cast<void**>(arena_.Allocate(sizeof(void*) * static_cast<size_t>(edge_capacity_), 8));
  edge_count_ = 0;
  return edge_list_;
}

// A full list is copied into a new array of twice the size. The edges themselves stay where they
// are, but a list pointer taken before the call may be stale afterwards, which is why AddPiece
// asks the builder for it again for each piece.
void EdgeBuilder::PushEdge(void* edge) {
  if (edge_count_ == edge_capacity_) {
    const int64_t capacity = std::max<int64_t>(int64_t{edge_capacity_} * 2, 16);
    if (capacity >= (int64_t{1} << 29)) ReportGraphicsFatalError("edge count too large");
    void** list = static_cast<void**>(arena_.Allocate(sizeof(void*) * static_cast<size_t>(capacity), 8));
    if (edge_count_ > 0) std::memcpy(list, edge_list_, sizeof(void*) * static_cast<size_t>(edge_count_));
    edge_list_ = list;
    edge_capacity_ = static_cast<int32_t>(capacity);
  }
  edge_list_[edge_count_++] = edge;
}

// One block for n edges, with the stride returned through edge_size so that the caller can step
// through it without knowing the type. n = 0 still allocates one edge; a negative or too large n
// is fatal before the size is computed.
void* AllocLineEdges(ScratchArena* arena, int64_t n, size_t* edge_size) {
  *edge_size = sizeof(LineEdge);
  if (n < 0 || n > int64_t{107374182}) ReportGraphicsFatalError("too many line edges");
  return arena->Allocate(sizeof(LineEdge) * static_cast<size_t>(std::max<int64_t>(n, 1)), 8);
}

void* AllocFractionalEdges(ScratchArena* arena, int64_t n, size_t* edge_size) {
  *edge_size = sizeof(FractionalEdge);
  if (n < 0 || n > int64_t{59652323}) ReportGraphicsFatalError("too many fractional edges");
  return arena->Allocate(sizeof(FractionalEdge) * static_cast<size_t>(std::max<int64_t>(n, 1)), 8);
}

// ---- Line edges --------------------------------------------------------------------------------

bool SetLineEdgeFixed(LineEdge* edge, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // Edges always run down. Swapping the ends loses the direction, so the winding keeps it: 1 for a
  // line that went down, -1 for one that went up.
  int8_t winding = 1;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    winding = -1;
  }
  if (!SetChord(edge, x0, y0, x1, y1)) return false;
  // A count of 0 marks an edge with no further chords: UpdateCurveEdge ends it, and
  // CombineVerticalEdges may change it.
  edge->curve_count = 0;
  edge->curve_shift = 0;
  edge->cubic_shift = 0;
  edge->winding = winding;
  return true;
}

// Tries to fold a vertical edge n into the edge pushed just before it. The caller must have
// checked that n is vertical, as only the slope of `last` is tested here. kKeepEdge means n must
// be pushed, kMergedEdge that `last` now stands for both, and kCancelledEdges that the caller must
// remove `last` as well.
int CombineVerticalEdges(LineEdge* n, LineEdge* last) {
  if (last->slope != 0 || last->curve_count != 0 || last->x != n->x) return kKeepEdge;
  if (n->winding == last->winding) {
    // With equal winding, only edges that abut are joined: rows 0-4 and 5-9 become 0-9.
    // Overlapping ones stay apart because their windings add up on the shared rows.
    if (n->last_y + 1 == last->first_y) {
      last->first_y = n->first_y;
      return kMergedEdge;
    }
    if (n->first_y == last->last_y + 1) {
      last->last_y = n->last_y;
      return kMergedEdge;
    }
    return kKeepEdge;
  }
  // Opposite windings cancel on shared rows, which leaves one stretch when the edges start
  // together. If `last` has rows 2-9 and n has 2-5, rows 6-9 remain with the winding of `last`. If
  // n has 2-12, rows 10-12 remain with the winding of n.
  if (n->first_y == last->first_y) {
    if (n->last_y == last->last_y) return kCancelledEdges;
    if (n->last_y < last->last_y) {
      last->first_y = n->last_y + 1;
    } else {
      // The new first row comes from the old last_y, so it must be set before last_y is
      // overwritten.
      last->first_y = last->last_y + 1;
      last->last_y = n->last_y;
      last->winding = n->winding;
    }
    return kMergedEdge;
  }
  // The same with a shared bottom: `last` 0-9 and n 4-9 leave 0-3, while `last` 4-9 and n 0-9
  // leave 0-3 with the winding of n.
  if (n->last_y == last->last_y) {
    if (last->first_y < n->first_y) {
      last->last_y = n->first_y - 1;
    } else {
      last->last_y = last->first_y - 1;
      last->first_y = n->first_y;
      last->winding = n->winding;
    }
    return kMergedEdge;
  }
  // Opposite edges that share neither end may leave two separate stretches, which one edge cannot
  // hold.
  return kKeepEdge;
}

// Besides a real merge, kMergedEdge is also returned for a line that crosses no scanline centre:
// in both cases there is nothing to push. list_end points one past the last entry and may be null
// when there is no list.
int SetLineEdge(EdgeBuilder* builder, Point p0, Point p1, LineEdge* edge, void** list_begin, void** list_end) {
  const int32_t shift = builder->clip_shift();
  if (!SetLineEdgeFixed(edge, ToFixed6(p0.x, shift), ToFixed6(p0.y, shift), ToFixed6(p1.x, shift),
                        ToFixed6(p1.y, shift)))
    return kMergedEdge;
  edge->next = edge->previous = nullptr;
  if (edge->slope == 0 && list_end != nullptr && list_end != list_begin)
    return CombineVerticalEdges(edge, static_cast<LineEdge*>(list_end[-1]));
  return kKeepEdge;
}

// ---- Fractional edges --------------------------------------------------------------------------

bool SetFractionalLineEdge(FractionalEdge* edge, Point p0, Point p1, int32_t shift) {
  // Unlike line edges, the ends are not moved to scanline centres, so partly covered rows can be
  // measured.
  int32_t x0 = ToFixed16(p0.x, shift), y0 = ToFixed16(p0.y, shift);
  int32_t x1 = ToFixed16(p1.x, shift), y1 = ToFixed16(p1.y, shift);
  int8_t winding = 1;
  if (y0 > y1) {
    std::swap(x0, x1);
    std::swap(y0, y1);
    winding = -1;
  }
  // Under 1/256 of a pixel of height covers nothing.
  if (int64_t{y1} - y0 < 256) return false;
  // Clears what is not set below, such as the links and the curve counts.
  std::memset(edge, 0, sizeof(*edge));
  // The height is at least 256 here, so the division is defined. One pixel across in four pixels
  // down gives 65536 * 65536 / 262144 = 16384, a quarter pixel per row.
  edge->slope = ClampToInt32(((int64_t{x1} - x0) * 65536) / (int64_t{y1} - y0));
  edge->x = edge->upper_x = x0;
  edge->lower_x = x1;
  edge->upper_y = edge->y = y0;
  edge->lower_y = y1;
  edge->kind = 0;
  edge->winding = winding;
  return true;
}

// The counterpart of CombineVerticalEdges for 16.16 ends, where the lower end of one edge is the
// upper end of the next instead of being one row apart. The return values mean the same.
int CombineFractionalEdges(EdgeBuilder*, FractionalEdge* n, void** list_begin, void** list_end) {
  if (list_end == nullptr || list_end == list_begin) return kKeepEdge;
  // Curve edges are pushed as pointers to the whole curve object, so this cast needs their
  // FractionalEdge to be the first member. The kind then tells them from lines.
  auto* last = static_cast<FractionalEdge*>(list_end[-1]);
  if (n->slope != 0 || last->slope != 0 || last->kind != 0 || last->x != n->x) return kKeepEdge;
  // Ends up to 255 apart count as equal, just under the 256 that SetFractionalLineEdge demands as
  // height. Whatever remains after a partial cancel below is therefore at least 256 high.
  auto near = [](int32_t a, int32_t b) { return std::abs(int64_t{a} - b) <= 255; };
  if (n->winding == last->winding) {
    if (near(n->lower_y, last->upper_y)) {
      // y moves together with upper_y, as it does wherever the upper end changes.
      last->upper_y = last->y = n->upper_y;
      return kMergedEdge;
    }
    if (near(n->upper_y, last->lower_y)) {
      last->lower_y = n->lower_y;
      return kMergedEdge;
    }
    return kKeepEdge;
  }
  if (near(n->upper_y, last->upper_y)) {
    if (near(n->lower_y, last->lower_y)) return kCancelledEdges;
    if (n->lower_y < last->lower_y) {
      last->upper_y = last->y = n->lower_y;
    } else {
      // What is left starts where `last` ended, so lower_y must be read before the next line
      // replaces it.
      last->upper_y = last->y = last->lower_y;
      last->lower_y = n->lower_y;
      last->winding = n->winding;
    }
    return kMergedEdge;
  }
  // Shared bottom: the stretch above the later start remains, with the winding of the edge that
  // began first.
  if (near(n->lower_y, last->lower_y)) {
    if (last->upper_y < n->upper_y) {
      last->lower_y = n->upper_y;
    } else {
      last->lower_y = last->upper_y;
      last->upper_y = last->y = n->upper_y;
      last->winding = n->winding;
    }
    return kMergedEdge;
  }
  return kKeepEdge;
}

// ---- Curve edges -------------------------------------------------------------------------------

int32_t CubicEdgeShift(const int32_t x[4], const int32_t y[4], bool* extra) {
  // 19 / 512 approximates 1 / 27. The curve at t = 1/3 is (8a + 12b + 6c + d) / 27, so the first
  // sum is its distance from control point b; the second is the distance at t = 2/3 from c. Evenly
  // spaced points on a line give 0.
  auto estimate = [](const int32_t* v, int64_t* d1, int64_t* d2) {
    *d1 = std::abs(((8 * int64_t{v[0]} - 15 * int64_t{v[1]} + 6 * int64_t{v[2]} + v[3]) * 19) >> 9);
    *d2 = std::abs(((int64_t{v[0]} + 6 * int64_t{v[1]} - 15 * int64_t{v[2]} + 8 * int64_t{v[3]}) * 19) >> 9);
  };
  int64_t x1, x2, y1, y2;
  estimate(x, &x1, &x2);
  estimate(y, &y1, &y2);
  const int64_t d1 = std::max(x1, y1), d2 = std::max(x2, y2);
  // The larger plus half the smaller stands in for a length without a square root.
  const int64_t combined = std::max(d1, d2) + std::min(d1, d2) / 2;
  // The same as dist >= 32 in the next step: 1008 + 16 is 1024, and 1024 >> 5 is 32.
  if (extra) *extra = combined >= 1008;
  const int64_t dist = (combined + 16) >> 5;
  if (dist <= 0) return 0;
  // Each halving of the chords cuts the error by about four, so two bits of distance cost one
  // halving: 1 to 3 give 1, 4 to 15 give 2, 16 gives 3. The cap of 5 and the one added by
  // PrepareCubicEdge keep a cubic at 64 chords at most.
  return std::min((BitLength(static_cast<uint64_t>(dist)) + 1) / 2, 5);
}

namespace {

// The next chord end of a cubic (26.6), advancing its differences.
void StepCubic(CubicEdge* e, int64_t* nx, int64_t* ny) {
  // The count rises from -2^n to 0, so -1 is the last chord. It takes the stored end point, so the
  // curve ends exactly where the next segment starts.
  if (e->curve_count == -1) {
    *nx = e->last_x6;
    *ny = e->last_y6;
  } else {
    // Each value is advanced by the old value of the next difference. In another order the
    // differences would already be one chord ahead and the curve would drift.
    e->cx += e->cdx;
    e->cdx += e->cddx;
    e->cddx += e->cdddx;
    e->cy += e->cdy;
    e->cdy += e->cddy;
    e->cddy += e->cdddy;
    // The sums are scaled by 2^(3n), which the rounding shift removes.
    const int32_t units = 3 * e->cubic_shift;
    *nx = RoundShift(e->cx, units);
    // The piece is monotonic in y: rounding never steps back or past the end.
    *ny = std::clamp<int64_t>(RoundShift(e->cy, units), e->y6, e->last_y6);
  }
  e->curve_count = static_cast<int8_t>(e->curve_count + 1);
}

void StepQuad(QuadEdge* e, int64_t* nx, int64_t* ny) {
  // Mirrors StepCubic with a positive count that falls to 0, so 1 is the last chord. There is one
  // difference fewer, and the scale is 2^(2n).
  if (e->curve_count == 1) {
    *nx = e->last_x6;
    *ny = e->last_y6;
  } else {
    e->qx += e->qdx;
    e->qdx += e->qddx;
    e->qy += e->qdy;
    e->qdy += e->qddy;
    const int32_t units = 2 * e->curve_shift;
    *nx = RoundShift(e->qx, units);
    *ny = std::clamp<int64_t>(RoundShift(e->qy, units), e->y6, e->last_y6);
  }
  e->curve_count = static_cast<int8_t>(e->curve_count - 1);
}

}  // namespace

namespace {

// Steps a curve chord by chord (its count runs towards 0) until `set` accepts the chord from the
// current point to the next one; false when no chord is left.
template <typename Curve, typename Step, typename Set>
bool NextChord(Curve* curve, Step step, Set set) {
  // Short chords that `set` refuses are skipped here, so a caller never sees an edge without
  // height. Every step moves the count by one, which ends the loop.
  while (curve->curve_count != 0) {
    int64_t nx, ny;
    step(curve, &nx, &ny);
    const bool accepted = set(curve->x6, curve->y6, nx, ny);
    // The current point moves on even after a refusal. The next chord then starts at the refused
    // one's end, and the y clamp in the step functions has the right lower bound.
    curve->x6 = static_cast<int32_t>(nx);
    curve->y6 = static_cast<int32_t>(ny);
    if (accepted) return true;
  }
  return false;
}

}  // namespace

// Replaces x, slope and rows in place, so the edge keeps its address and its links. False means
// the curve is used up.
bool UpdateCubicEdge(CubicEdge* e) {
  return NextChord(e, StepCubic, [e](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return SetChord(e, x0, y0, x1, y1);
  });
}

bool UpdateQuadEdge(QuadEdge* e) {
  return NextChord(e, StepQuad, [e](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return SetChord(e, x0, y0, x1, y1);
  });
}

// The sign of the count picks the type for the cast: positive for quadratics, negative for cubics.
// 0 is a line or a curve on its last chord.
bool UpdateCurveEdge(LineEdge* edge) {
  if (edge->curve_count > 0) return UpdateQuadEdge(static_cast<QuadEdge*>(edge));
  if (edge->curve_count < 0) return UpdateCubicEdge(static_cast<CubicEdge*>(edge));
  return false;
}

namespace {

// The curve's points in 26.6, going down (reversed when `may_reverse`); the winding, or 0 when the
// curve crosses no scanline (or goes up and may not be reversed).
template <int N>
int8_t FixedCurvePoints(const Point* points, int32_t shift, bool may_reverse, int32_t* x, int32_t* y) {
  for (int i = 0; i < N; ++i) {
    x[i] = ToFixed6(points[i].x, shift);
    y[i] = ToFixed6(points[i].y, shift);
  }
  int8_t winding = 1;
  // Only the ends are compared, so the curve must already be monotonic in y.
  if (y[0] > y[N - 1]) {
    if (!may_reverse) return 0;
    std::reverse(x, x + N);
    std::reverse(y, y + N);
    winding = -1;
  }
  // The row rule of SetChord applied to the whole curve: if both ends fall in the same row, no
  // chord of it can cross a centre.
  if (((y[0] + 32) >> 6) == ((y[N - 1] + 32) >> 6)) return 0;
  return winding;
}

// Everything of SetCubicEdge but the first chord.
bool PrepareCubicEdge(CubicEdge* edge, const Point points[4], int32_t shift, bool sort) {
  int32_t x[4], y[4];
  const int8_t winding = FixedCurvePoints<4>(points, shift, sort, x, y);
  if (winding == 0) return false;
  bool extra = false;
  // n is 1 to 6, so even a straight cubic gets two chords.
  const int32_t n = CubicEdgeShift(x, y, &extra) + 1;
  // Power-basis coefficients scaled by 2^(3n): x + d1 per chord, d1 + d2, d2 + d3, all exact.
  auto differences = [n](const int32_t* v, int64_t* p, int64_t* d1, int64_t* d2, int64_t* d3) {
    const int64_t a = v[0], b = v[1], c = v[2], d = v[3];
    // Example for the values 0, 0, 0, 64 with n = 1: c1 = c2 = 0 and c3 = 64, so d1 = 64 and d2 =
    // d3 = 384. The first step reaches 64, and 64 >> 3 = 8 is the cubic at t = 1/2. The next
    // difference is 448, and 512 >> 3 = 64 is its end.
    const int64_t c1 = 3 * (b - a), c2 = 3 * (a - 2 * b + c), c3 = d + 3 * (b - c) - a;
    *p = a << (3 * n);
    *d1 = c3 + (c2 << n) + (c1 << (2 * n));
    *d2 = 6 * c3 + ((2 * c2) << n);
    *d3 = 6 * c3;
  };
  differences(x, &edge->cx, &edge->cdx, &edge->cddx, &edge->cdddx);
  differences(y, &edge->cy, &edge->cdy, &edge->cddy, &edge->cdddy);
  edge->next = edge->previous = nullptr;
  // The negative sign marks a cubic for UpdateCurveEdge. -64 is the lowest value, which fits 8
  // bits.
  edge->curve_count = static_cast<int8_t>(-(1 << n));
  edge->cubic_shift = static_cast<uint8_t>(n);
  // For cubics this holds the `extra` flag, not a shift; StepCubic takes its scale from
  // cubic_shift.
  edge->curve_shift = extra ? 1 : 0;
  edge->winding = winding;
  edge->x6 = x[0];
  edge->y6 = y[0];
  edge->last_x6 = x[3];
  edge->last_y6 = y[3];
  return true;
}

bool PrepareQuadEdge(QuadEdge* edge, const Point points[3], int32_t shift) {
  int32_t x[3], y[3];
  const int8_t winding = FixedCurvePoints<3>(points, shift, true, x, y);
  if (winding == 0) return false;
  // A quadratic's chord error is |p0 - 2 p1 + p2| / 4 and falls by four per halving: chords until
  // it is under 1/16 of a (sub)pixel, at most 64.
  const int64_t ax = std::abs(int64_t{x[0]} - 2 * int64_t{x[1]} + x[2]);
  const int64_t ay = std::abs(int64_t{y[0]} - 2 * int64_t{y[1]} + y[2]);
  int64_t error = (std::max(ax, ay) + std::min(ax, ay) / 2) / 4;  // 26.6
  int32_t n = 0;
  // An error of 100 falls to 25, 6 and 1, which gives n = 3 and 8 chords. The limit of 4 is 1/16
  // in 26.6. A nearly straight curve keeps n = 0 and becomes one chord.
  while (error > 4 && n < 6) {
    error >>= 2;
    ++n;
  }
  auto differences = [n](const int32_t* v, int64_t* p, int64_t* d1, int64_t* d2) {
    const int64_t a = v[0], b = v[1], c = v[2];
    // For the values 0, 0, 64 with n = 1, c2 = 64, d1 = 64 and d2 = 128. The first step reaches
    // 64, and 64 >> 2 = 16 is the quadratic at t = 1/2.
    const int64_t c1 = 2 * (b - a), c2 = a - 2 * b + c;
    *p = a << (2 * n);
    *d1 = c2 + (c1 << n);
    *d2 = 2 * c2;
  };
  differences(x, &edge->qx, &edge->qdx, &edge->qddx);
  differences(y, &edge->qy, &edge->qdy, &edge->qddy);
  edge->next = edge->previous = nullptr;
  edge->curve_count = static_cast<int8_t>(1 << n);
  edge->curve_shift = static_cast<uint8_t>(n);
  edge->cubic_shift = 0;
  edge->winding = winding;
  edge->x6 = x[0];
  edge->y6 = y[0];
  edge->last_x6 = x[2];
  edge->last_y6 = y[2];
  return true;
}

// The fractional chord between two points of a supersampled (shift 2) curve: 26.6 there is 1/256
// of a pixel here; y snapped to quarter pixels. False when the snapped chord has no height.
bool SetFractionalChord(FractionalEdge* e, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  // A quarter pixel is 2^14 in 16.16 and 0x2000 is half of that, so this rounds to the nearest
  // quarter: 358 / 256 (about 1.4) becomes 91648, which snaps to 98304, or 1.5. Neighbouring
  // chords snap their shared point to the same value, so no gap opens between them.
  auto snap = [](int64_t v) { return ((v + 0x2000) >> 14) << 14; };
  const int64_t upper = snap(y0 << 8), lower = snap(y1 << 8);
  if (lower <= upper || y1 <= y0) return false;
  e->upper_x = e->x = ClampToInt32(x0 << 8);
  e->lower_x = ClampToInt32(x1 << 8);
  e->upper_y = e->y = static_cast<int32_t>(upper);
  e->lower_y = static_cast<int32_t>(lower);
  // Taken from the unsnapped points, so rounding y does not change the chord's direction.
  e->slope = ClampToInt32(((x1 - x0) * 65536) / (y1 - y0));
  return true;
}

}  // namespace

// Preparation must come first, as the update reads the differences and the count it stores. On
// false the edge holds no usable chord and must not be pushed.
bool SetCubicEdge(CubicEdge* edge, const Point points[4], int32_t shift, bool sort) {
  return PrepareCubicEdge(edge, points, shift, sort) && UpdateCubicEdge(edge);
}

bool SetQuadEdge(QuadEdge* edge, const Point points[3], int32_t shift) {
  return PrepareQuadEdge(edge, points, shift) && UpdateQuadEdge(edge);
}

// ---- Analytic curve edges -----------------------------------------------------------------------

bool UpdateAnalyticCubicEdge(FractionalCubicEdge* edge) {
  FractionalEdge* f = &edge->edge;
  // The embedded cubic carries the stepping state, while the fractional edge receives just the
  // current chord.
  return NextChord(&edge->cubic, StepCubic, [f, edge](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (!SetFractionalChord(f, x0, y0, x1, y1)) return false;
    // The step has already moved the count, so the copy says how many chords are left after this
    // one; 0 marks the last.
    f->curve_count = edge->cubic.curve_count;
    return true;
  });
}

bool SetupAnalyticCubicEdge(FractionalCubicEdge* edge, const Point points[4], bool sort_y) {
  edge->edge.next = edge->edge.previous = nullptr;
  CubicEdge* c = &edge->cubic;
  // The shift is fixed at 2, whatever the builder's clip shift. SetFractionalChord depends on it:
  // its shift by 8 reaches 16.16 only from 256 units per pixel.
  if (!PrepareCubicEdge(c, points, 2, sort_y)) return false;
  FractionalEdge* f = &edge->edge;
  f->kind = 2;
  f->curve_count = c->curve_count;
  f->curve_shift = c->curve_shift;
  f->cubic_shift = c->cubic_shift;
  f->winding = c->winding;
  // Must be read before the first update, which moves y6 on to the end of a chord. The rounding
  // matches that of SetFractionalChord.
  f->snapped_y = static_cast<int32_t>((((int64_t{c->y6} << 8) + 0x2000) >> 14) << 14);
  return UpdateAnalyticCubicEdge(edge);
}

bool UpdateAnalyticQuadEdge(FractionalQuadEdge* edge) {
  FractionalEdge* f = &edge->edge;
  return NextChord(&edge->quad, StepQuad, [f, edge](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    if (!SetFractionalChord(f, x0, y0, x1, y1)) return false;
    f->curve_count = edge->quad.curve_count;
    return true;
  });
}

void AddQuadraticFractionalEdge(EdgeBuilder* builder, const Point points[3]) {
  // A curve that is refused below leaves this memory unused in the arena.
  auto* edge = static_cast<FractionalQuadEdge*>(builder->arena()->Allocate(sizeof(FractionalQuadEdge), 8));
  std::memset(edge, 0, sizeof(*edge));
  QuadEdge* q = &edge->quad;
  if (!PrepareQuadEdge(q, points, 2)) return;
  FractionalEdge* f = &edge->edge;
  f->kind = 1;
  f->winding = q->winding;
  f->curve_shift = q->curve_shift;
  f->snapped_y = static_cast<int32_t>((((int64_t{q->y6} << 8) + 0x2000) >> 14) << 14);
  // The first accepted chord also fills in the curve count, so it is not set above.
  if (UpdateAnalyticQuadEdge(edge)) builder->PushEdge(edge);
}

// ---- Line clipping -----------------------------------------------------------------------------

int ClipLineToRect(Point p0, Point p1, const Rect& clip, bool can_cull_to_the_right, Point out[6], bool* reversed) {
  *reversed = false;
  // A horizontal line adds no edge, and x_at below would divide by its zero height.
  if (!(p0.y != p1.y)) return 0;
  Point a = p0, b = p1;
  if (a.y > b.y) {
    std::swap(a, b);
    *reversed = true;
  }
  // A line that only touches the top or bottom has no height inside the clip.
  if (b.y <= clip.top || a.y >= clip.bottom) return 0;
  // Crossings are computed in double from the original ends, so an error made at one side does not
  // carry over to the next.
  const double ax = a.x, ay = a.y, bx = b.x, by = b.y;
  auto x_at = [&](double y) { return static_cast<float>(ax + (y - ay) * (bx - ax) / (by - ay)); };
  auto y_at = [&](double x) { return static_cast<float>(ay + (x - ax) * (by - ay) / (bx - ax)); };
  Point top = a, bottom = b;
  if (top.y < clip.top) top = {x_at(clip.top), clip.top};
  if (bottom.y > clip.bottom) bottom = {x_at(clip.bottom), clip.bottom};
  // The crossings of the sides, in y order (the line is monotonic in both).
  Point pieces[4] = {top};
  int count = 1;
  const float lo = std::min(top.x, bottom.x), hi = std::max(top.x, bottom.x);
  float ys[2];
  int crossings = 0;
  // Only a strict crossing splits the line, which also ensures that y_at does not divide by zero.
  if (lo < clip.left && hi > clip.left) ys[crossings++] = y_at(clip.left);
  if (lo < clip.right && hi > clip.right) ys[crossings++] = y_at(clip.right);
  if (crossings == 2 && ys[0] > ys[1]) std::swap(ys[0], ys[1]);
  for (int i = 0; i < crossings; ++i) {
    // Rounding may put a crossing just past an end; clamping keeps the pieces in y order.
    const float y = std::clamp(ys[i], top.y, bottom.y);
    // The 0 is a placeholder: x is worked out when the piece is emitted. Real ends keep their own
    // x.
    pieces[count++] = {0, y};
  }
  pieces[count++] = bottom;
  int lines = 0;
  for (int i = 0; i + 1 < count; ++i) {
    Point s = pieces[i], e = pieces[i + 1];
    if (!(s.y < e.y)) continue;
    // The piece lies on one side of (or inside) the clip: its midpoint tells which.
    const float mid_x = x_at((double(s.y) + e.y) / 2);
    if (i > 0) s.x = x_at(s.y);
    if (i + 2 < count) e.x = x_at(e.y);
    // Parts to the left are moved onto the side rather than dropped, as they still change the
    // winding of the pixels to their right. With a clip of 0 to 10 both ways, (-5, 0) to (15, 10)
    // gives x = 0 for y 0 to 2.5, a slanted part to y 7.5, then x = 10 down to 10, or nothing
    // there when culling.
    if (mid_x <= clip.left) {
      s.x = e.x = clip.left;
    } else if (mid_x >= clip.right) {
      if (can_cull_to_the_right) continue;
      s.x = e.x = clip.right;
    } else {
      s.x = std::clamp(s.x, clip.left, clip.right);
      e.x = std::clamp(e.x, clip.left, clip.right);
    }
    out[2 * lines] = s;
    out[2 * lines + 1] = e;
    ++lines;
  }
  return lines;
}

// ---- Cubic clipping ----------------------------------------------------------------------------

namespace {

struct DPoint {
  double x, y;
};

// t = 0 and t = 1 give the end points exactly.
DPoint Eval(const DPoint c[4], double t) {
  const double u = 1 - t;
  const double a = u * u * u, b = 3 * u * u * t, cc = 3 * u * t * t, d = t * t * t;
  return {a * c[0].x + b * c[1].x + cc * c[2].x + d * c[3].x, a * c[0].y + b * c[1].y + cc * c[2].y + d * c[3].y};
}

// The sub-cubic over [t0, t1].
void SubCubic(const DPoint c[4], double t0, double t1, DPoint out[4]) {
  // Blossoming: the control points of [t0, t1] are the cubic's polar values.
  auto blossom = [&](double a, double b, double cc) {
    DPoint p[4] = {c[0], c[1], c[2], c[3]};
    const double ts[3] = {a, b, cc};
    for (int level = 0; level < 3; ++level)
      for (int i = 0; i < 3 - level; ++i)
        // (1 - t) a + t b is exact at both ends, where a + t (b - a) loses the small end of a
        // cubic with large coordinates.
        p[i] = {p[i].x * (1 - ts[level]) + p[i + 1].x * ts[level], p[i].y * (1 - ts[level]) + p[i + 1].y * ts[level]};
    return p[0];
  };
  // For [0, 1/2] the second point is the midpoint of c[0] and c[1], as in a plain halving. A piece
  // thus comes from the whole cubic in one go, not from repeated chops.
  out[0] = blossom(t0, t0, t0);
  out[1] = blossom(t0, t0, t1);
  out[2] = blossom(t0, t1, t1);
  out[3] = blossom(t1, t1, t1);
}

// The parameter in [lo, hi] where the coordinate (monotonic there) reaches v.
double SolveMonotonic(const DPoint c[4], bool y_axis, double v, double lo, double hi) {
  // v must lie between the values at lo and hi; otherwise the search just runs to one end. The
  // direction is taken from the two ends, so falling coordinates work too.
  const double vlo = y_axis ? Eval(c, lo).y : Eval(c, lo).x;
  const bool ascending = vlo <= (y_axis ? Eval(c, hi).y : Eval(c, hi).x);
  // Down to neighbouring doubles: with coordinates far beyond the clip, the crossing parameter can
  // be as small as the clip is against them.
  for (int i = 0; i < 300; ++i) {
    const double mid = (lo + hi) / 2;
    // No double is left between lo and hi, so further halving changes nothing.
    if (mid == lo || mid == hi) break;
    const double m = y_axis ? Eval(c, mid).y : Eval(c, mid).x;
    if ((m < v) == ascending) lo = mid; else hi = mid;
  }
  return (lo + hi) / 2;
}

// Parameters in (0, 1) where the derivative of one coordinate vanishes.
int Extrema(const DPoint c[4], bool y_axis, double t[2]) {
  const double p0 = y_axis ? c[0].y : c[0].x, p1 = y_axis ? c[1].y : c[1].x;
  const double p2 = y_axis ? c[2].y : c[2].x, p3 = y_axis ? c[3].y : c[3].x;
  // derivative / 3 = a t^2 + b t + cc
  const double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), cc = p1 - p0;
  int n = 0;
  auto add = [&](double r) {
    // Roots at the ends would cut off empty pieces, and a double root would cut twice, so both are
    // left out. t holds at most two values.
    if (r > 1e-9 && r < 1 - 1e-9 && (n == 0 || std::abs(t[0] - r) > 1e-12)) t[n++] = r;
  };
  const double scale = std::max({std::abs(a), std::abs(b), std::abs(cc)});
  if (scale == 0) return 0;
  // Compared with the largest coefficient, so the test means the same for small and huge
  // coordinates. Dividing by such a small a would ruin the root, so the linear equation is solved
  // instead.
  if (std::abs(a) <= scale * 1e-12) {
    if (b != 0) add(-cc / b);
  } else {
    const double disc = b * b - 4 * a * cc;
    if (disc >= 0) {
      // Adding two terms of equal sign avoids the cancellation of the usual formula. For a = 8, b
      // = -6, cc = 1, disc is 4 and q is 4, so the roots are 1/4 and 4/8 = 1/2.
      const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
      if (q != 0) add(cc / q);
      add(q / a);
    }
  }
  // The callers use the roots as rising cut positions.
  if (n == 2 && t[0] > t[1]) std::swap(t[0], t[1]);
  return n;
}

Point ToPoint(DPoint p) { return {static_cast<float>(p.x), static_cast<float>(p.y)}; }

// A line stores two points and a cubic four. Neighbouring pieces do not share points, so readers
// must advance by the verb's own size.
void EmitLine(CubicClipper* clipper, Point a, Point b, bool reversed) {
  if (reversed) std::swap(a, b);
  clipper->verbs.push_back(kPathLine);
  clipper->points.push_back(a);
  clipper->points.push_back(b);
}

// A piece monotonic in x and y, going down, inside the clip's rows. With `bound_controls` (a cubic
// beyond the safe range) the control points of what stays inside are kept within the box of its
// ends.
void ClipMonotonicInX(CubicClipper* clipper, const DPoint c[4], const Rect& clip, bool reversed, bool bound_controls,
                      std::vector<std::pair<size_t, size_t>>* order) {
  const double left = clip.left, right = clip.right;
  double cuts[4] = {0};
  int count = 1;
  const double x0 = c[0].x, x3 = c[3].x;
  const double lo = std::min(x0, x3), hi = std::max(x0, x3);
  double tl = -1, tr = -1;
  if (lo < left && hi > left) tl = SolveMonotonic(c, false, left, 0, 1);
  if (lo < right && hi > right) tr = SolveMonotonic(c, false, right, 0, 1);
  if (tl > 0) cuts[count++] = tl;
  if (tr > 0) cuts[count++] = tr;
  // A curve running from right to left meets the right side first.
  if (count == 3 && cuts[1] > cuts[2]) std::swap(cuts[1], cuts[2]);
  cuts[count++] = 1;
  for (int i = 0; i + 1 < count; ++i) {
    const double t0 = cuts[i], t1 = cuts[i + 1];
    if (!(t1 > t0)) continue;
    DPoint piece[4];
    SubCubic(c, t0, t1, piece);
    if (i > 0) piece[0].y = Eval(c, t0).y;
    // The ends stay within the part's rows (which lie within the clip) whatever the rounding.
    piece[0].y = std::clamp(piece[0].y, c[0].y, c[3].y);
    // Clamped from the piece's own start, so that no piece ever runs upwards.
    piece[3].y = std::clamp(piece[3].y, piece[0].y, c[3].y);
    const double mid = Eval(c, (t0 + t1) / 2).x;
    const size_t before = clipper->verbs.size();
    // Pieces beyond either side become vertical lines on it, which keeps their winding. There is
    // no culling on the right here, unlike for lines.
    if (mid <= left || mid >= right) {
      const float x = static_cast<float>(mid <= left ? left : right);
      EmitLine(clipper, {x, static_cast<float>(piece[0].y)}, {x, static_cast<float>(piece[3].y)}, reversed);
    } else {
      // The comparison is exact because the cuts are copies of tl and tr. Setting x to the side
      // makes the piece meet the neighbouring vertical line without a gap.
      if (i > 0) piece[0].x = (tl == t0) ? left : right;
      if (i + 2 < count) piece[3].x = (tl == t1) ? left : right;
      // The piece lies within the box of its ends, but its control points need not: a monotonic
      // cubic's control polygon may overshoot the box, and moving them there takes the piece off
      // the curve. Only a cubic beyond the safe range, whose chops lose more to rounding than the
      // overshoot is worth, is held inside the box.
      if (bound_controls) {
        const double lo_x = std::min(piece[0].x, piece[3].x), hi_x = std::max(piece[0].x, piece[3].x);
        for (int k = 1; k <= 2; ++k) {
          piece[k].x = std::clamp(piece[k].x, lo_x, hi_x);
          piece[k].y = std::clamp(piece[k].y, piece[0].y, piece[3].y);
        }
      }
      Point p[4] = {ToPoint(piece[0]), ToPoint(piece[1]), ToPoint(piece[2]), ToPoint(piece[3])};
      // Restores the direction within one piece; the order of the pieces is turned round in
      // ClipMonotonicCubic.
      if (reversed) std::reverse(p, p + 4);
      clipper->verbs.push_back(kPathCubic);
      clipper->points.insert(clipper->points.end(), p, p + 4);
    }
    order->push_back({before, clipper->verbs.size()});
  }
}

// A piece monotonic in y (either way).
void ClipMonotonicCubic(CubicClipper* clipper, const DPoint in[4], const Rect& clip, bool bound_controls) {
  DPoint c[4] = {in[0], in[1], in[2], in[3]};
  const bool reversed = c[0].y > c[3].y;
  if (reversed) std::reverse(c, c + 4);
  if (c[3].y <= clip.top || c[0].y >= clip.bottom) return;
  double t0 = 0, t1 = 1;
  if (c[0].y < clip.top) t0 = SolveMonotonic(c, true, clip.top, 0, 1);
  if (c[3].y > clip.bottom) t1 = SolveMonotonic(c, true, clip.bottom, 0, 1);
  DPoint piece[4];
  SubCubic(c, t0, t1, piece);
  // The solved parameter only comes close to the clip row, so the end is set onto it exactly.
  if (t0 > 0) piece[0].y = clip.top;
  if (t1 < 1) piece[3].y = clip.bottom;
  if (!(piece[0].y < piece[3].y)) return;
  // Split further where x turns.
  double xt[2];
  const int n = Extrema(piece, false, xt);
  double cuts[4] = {0};
  int count = 1;
  for (int i = 0; i < n; ++i) cuts[count++] = xt[i];
  cuts[count++] = 1;
  // Reversed pieces are emitted bottom first, so the clipper's output follows the cubic.
  const size_t first_verb = clipper->verbs.size(), first_point = clipper->points.size();
  std::vector<std::pair<size_t, size_t>> order;
  for (int i = 0; i + 1 < count; ++i) {
    DPoint part[4];
    SubCubic(piece, cuts[i], cuts[i + 1], part);
    if (i > 0) part[0] = Eval(piece, cuts[i]);
    part[0].y = std::max(part[0].y, piece[0].y);
    part[3].y = std::min(part[3].y, piece[3].y);
    ClipMonotonicInX(clipper, part, clip, reversed, bound_controls, &order);
  }
  // A single verb already has its points in the right direction.
  if (reversed && clipper->verbs.size() > first_verb + 1) {
    std::vector<uint8_t> verbs(clipper->verbs.begin() + first_verb, clipper->verbs.end());
    std::vector<Point> points(clipper->points.begin() + first_point, clipper->points.end());
    clipper->verbs.resize(first_verb);
    clipper->points.resize(first_point);
    std::vector<size_t> starts;
    size_t at = 0;
    for (uint8_t v : verbs) {
      starts.push_back(at);
      at += v == kPathLine ? 2 : 4;
    }
    // Verbs are copied from last to first while the points of each keep their order. For a line
    // and then a cubic, the starts are 0 and 2: points 2 to 5 go out first, then 0 and 1.
    for (size_t i = verbs.size(); i-- > 0;) {
      clipper->verbs.push_back(verbs[i]);
      const size_t size = verbs[i] == kPathLine ? 2 : 4;
      clipper->points.insert(clipper->points.end(), points.begin() + starts[i], points.begin() + starts[i] + size);
    }
  }
}

// Cubics with coordinates beyond the safe range: the y extrema and every chop are found in double
// precision on the whole cubic, so the float pieces near the clip keep their accuracy.
void ClipLargeCubic(CubicClipper* clipper, const Point cubic[4], const Rect& clip) {
  const DPoint c[4] = {{cubic[0].x, cubic[0].y}, {cubic[1].x, cubic[1].y}, {cubic[2].x, cubic[2].y},
                       {cubic[3].x, cubic[3].y}};
  double t[2];
  const int n = Extrema(c, true, t);
  double cuts[4] = {0};
  int count = 1;
  for (int i = 0; i < n; ++i) cuts[count++] = t[i];
  cuts[count++] = 1;
  // Each piece is cut from the whole cubic and is monotonic in y, as ClipMonotonicCubic requires.
  for (int i = 0; i + 1 < count; ++i) {
    DPoint piece[4];
    SubCubic(c, cuts[i], cuts[i + 1], piece);
    ClipMonotonicCubic(clipper, piece, clip, true);
  }
}

}  // namespace

void ClipCubicToRect(CubicClipper* clipper, const Point cubic[4], const Rect& clip) {
  // The results of the previous call are lost, so they must be used before the clipper is passed
  // in again.
  clipper->verbs.clear();
  clipper->points.clear();
  float top = cubic[0].y, bottom = cubic[0].y;
  bool large = false;
  for (int i = 0; i < 4; ++i) {
    top = std::min(top, cubic[i].y);
    bottom = std::max(bottom, cubic[i].y);
    // Written as a negated test so that NaN also counts as beyond the safe range.
    if (!(std::abs(cubic[i].x) <= kSafeCoordinate && std::abs(cubic[i].y) <= kSafeCoordinate)) large = true;
  }
  // The curve stays within the box of its control points, so a box above or below the clip means
  // no output.
  if (!(bottom > clip.top) || !(top < clip.bottom)) return;
  if (large) {
    ClipLargeCubic(clipper, cubic, clip);
    return;
  }
  Point chopped[10];
  const int extrema = ChopCubicAtYExtrema(cubic, chopped);
  for (int i = 0; i <= extrema; ++i) {
    // Neighbouring pieces share an end point, so piece i starts at point 3i, and three pieces need
    // ten points.
    const Point* p = chopped + 3 * i;
    const DPoint piece[4] = {{p[0].x, p[0].y}, {p[1].x, p[1].y}, {p[2].x, p[2].y}, {p[3].x, p[3].y}};
    ClipMonotonicCubic(clipper, piece, clip, false);
  }
}

// ---- Building ----------------------------------------------------------------------------------

int64_t CountPathPoints(const VectorPath& path) { return path.point_count(); }

namespace {

// Walks a path's segments, closing every contour with a line back to its move point.
template <typename Sink>
void WalkSegments(const VectorPath& path, Sink&& sink) {
  RawPathIterator it;
  InitRawPathIterator(&it, path);
  Point start{}, current{};
  for (;;) {
    // Read before the next verb is fetched: it says whether a contour was open up to this point.
    const bool open = it.state != kRawPathOutside;
    Point pts[4];
    const uint8_t verb = NextRawPathVerb(&it, pts);
    if (verb == kRawPathDone) break;
    switch (verb) {
      case kPathMove:
        // A fill treats open contours as closed. If the contour already ended at its start, this
        // line has no height and yields no edge.
        if (open) sink.Line(current, start);
        start = current = pts[0];
        break;
      case kPathLine:
        sink.Line(pts[0], pts[1]);
        current = pts[1];
        break;
      case kPathQuad:
        sink.Quad(pts);
        current = pts[2];
        break;
      case kPathConic: {
        Conic conic;
        conic.points[0] = pts[0];
        conic.points[1] = pts[1];
        conic.points[2] = pts[2];
        conic.weight = RawPathConicWeight(it);
        sink.Conic(conic);
        current = pts[2];
        break;
      }
      case kPathCubic:
        sink.Cubic(pts);
        current = pts[3];
        break;
      case kPathClose:
        if (open) sink.Line(current, start);
        current = start;
        break;
    }
  }
  // The last contour has no move after it to close it.
  if (it.state != kRawPathOutside) sink.Line(current, start);
}

// Adds lines (clipped when a clip is given) as line or fractional edges.
struct LineSink {
  EdgeBuilder* builder;
  const Rect* clip = nullptr;  // path units
  bool cull_right = false;
  Rect clip_storage;

  // The walker's clip is in shifted coordinates; the path's points are not.
  void SetClip(const IntRect* shifted, bool can_cull_to_the_right) {
    cull_right = can_cull_to_the_right;
    if (!shifted) return;
    const float scale = 1.0f / float(1 << builder->clip_shift());
    clip_storage = {shifted->left * scale, shifted->top * scale, shifted->right * scale, shifted->bottom * scale};
    // Points into the sink itself, so a copy made after this call would still refer to the
    // original's storage. WalkSegments takes the sink by reference.
    clip = &clip_storage;
  }
  // Polygon mode: the preallocated edges; otherwise edges come from the arena one by one.
  uint8_t* storage = nullptr;
  size_t edge_size = 0;

  void* NextEdgeMemory() {
    // In polygon mode the same slot is returned until Consumed moves on, so merged, cancelled and
    // empty pieces do not use up the block.
    if (storage) return storage;
    return builder->arena()->Allocate(builder->kind() == EdgeKind::kLine ? sizeof(LineEdge) : sizeof(FractionalEdge),
                                      8);
  }
  void Consumed() {
    if (storage) storage += edge_size;
  }

  void AddPiece(Point a, Point b) {
    void** list = builder->edges();
    const int32_t count = builder->edge_count();
    void** end = list ? list + count : nullptr;
    void* memory = NextEdgeMemory();
    int result;
    if (builder->kind() == EdgeKind::kLine) {
      result = SetLineEdge(builder, a, b, static_cast<LineEdge*>(memory), list, end);
    } else {
      auto* edge = static_cast<FractionalEdge*>(memory);
      if (!SetFractionalLineEdge(edge, a, b, builder->clip_shift())) return;
      result = CombineFractionalEdges(builder, edge, list, end);
    }
    // A merged result needs no action: the change is already in the last edge, or the piece
    // crossed no centre.
    if (result == kKeepEdge) {
      builder->PushEdge(memory);
      Consumed();
    } else if (result == kCancelledEdges) {
      // The new edge and the last one cancelled each other, so the last is dropped and the new one
      // is not pushed.
      builder->SetEdgeCount(count - 1);
    }
  }

  void Line(Point a, Point b) {
    if (!clip) {
      AddPiece(a, b);
      return;
    }
    Point pieces[6];
    bool reversed;
    const int n = ClipLineToRect(a, b, *clip, cull_right, pieces, &reversed);
    for (int i = 0; i < n; ++i) {
      // The clipped pieces run down; swapping their ends back gives the edge the winding of the
      // original line.
      if (reversed) AddPiece(pieces[2 * i + 1], pieces[2 * i]);
      else AddPiece(pieces[2 * i], pieces[2 * i + 1]);
    }
  }
};

bool InsideRect(const Point* p, int n, const Rect& r) {
  // For curves it is enough to test the control points, as the curve lies within their hull.
  // Points on the border count as inside.
  for (int i = 0; i < n; ++i)
    if (!(p[i].x >= r.left && p[i].x <= r.right && p[i].y >= r.top && p[i].y <= r.bottom)) return false;
  return true;
}

struct CurveSink : LineSink {
  CubicClipper clipper;

  void MonotonicCubic(const Point c[4]) {
    if (builder->kind() == EdgeKind::kLine) {
      auto* edge = static_cast<CubicEdge*>(builder->arena()->Allocate(sizeof(CubicEdge), 8));
      if (SetCubicEdge(edge, c, builder->clip_shift(), true)) builder->PushEdge(edge);
    } else {
      auto* edge = static_cast<FractionalCubicEdge*>(builder->arena()->Allocate(sizeof(FractionalCubicEdge), 8));
      std::memset(edge, 0, sizeof(*edge));
      if (SetupAnalyticCubicEdge(edge, c, true)) builder->PushEdge(edge);
    }
  }

  void Cubic(const Point c[4]) {
    if (clip && !InsideRect(c, 4, *clip)) {
      ClipCubicToRect(&clipper, c, *clip);
      // Stays valid through the loop because nothing below changes the clipper.
      const Point* p = clipper.points.data();
      for (uint8_t verb : clipper.verbs) {
        if (verb == kPathLine) {
          // Goes straight to AddPiece, since the line is already clipped.
          AddPiece(p[0], p[1]);
          p += 2;
        } else {
          MonotonicCubic(p);
          p += 4;
        }
      }
      return;
    }
    Point chopped[10];
    // The setup functions need pieces monotonic in y. The clipped route above does this chopping
    // itself.
    const int extrema = ChopCubicAtYExtrema(c, chopped);
    for (int i = 0; i <= extrema; ++i) MonotonicCubic(chopped + 3 * i);
  }

  void MonotonicQuad(const Point q[3]) {
    if (clip && !InsideRect(q, 3, *clip)) {
      // Clipped as the cubic it equals.
      const Point c[4] = {q[0],
                          {q[0].x + 2.0f / 3 * (q[1].x - q[0].x), q[0].y + 2.0f / 3 * (q[1].y - q[0].y)},
                          {q[2].x + 2.0f / 3 * (q[1].x - q[2].x), q[2].y + 2.0f / 3 * (q[1].y - q[2].y)},
                          q[2]};
      Cubic(c);
      return;
    }
    if (builder->kind() == EdgeKind::kLine) {
      auto* edge = static_cast<QuadEdge*>(builder->arena()->Allocate(sizeof(QuadEdge), 8));
      if (SetQuadEdge(edge, q, builder->clip_shift())) builder->PushEdge(edge);
    } else {
      AddQuadraticFractionalEdge(builder, q);
    }
  }

  void Quad(const Point q[3]) {
    // Chop at the y extremum so that every piece is monotonic.
    const float a = q[0].y - q[1].y, b = q[0].y - 2 * q[1].y + q[2].y;
    if (b != 0) {
      // The y derivative is zero here. For y values 0, 4, 2, a = -4 and b = -6, so t = 2/3. With b
      // = 0, y changes evenly and has no turn.
      const float t = a / b;
      if (t > 0 && t < 1) {
        Point out[5];
        ChopQuadAt(q, out, t);
        out[1].y = out[3].y = out[2].y;  // flatten the turn exactly
        MonotonicQuad(out);
        MonotonicQuad(out + 2);
        return;
      }
    }
    MonotonicQuad(q);
  }

  void ConicPiece(const graphics::Conic& conic, int depth) {
    // The error of a conic's quadratic is about |w - 1| / (4 (2 + 2 w)) |p0 - 2 p1 + p2|; it
    // falls by four per halving. Stop under 1/16 of a (sub)pixel.
    const double w = conic.weight;
    const double k = std::abs(w - 1) / (4 * (2 + 2 * w));
    const double ex = k * (conic.points[0].x - 2.0 * conic.points[1].x + conic.points[2].x);
    const double ey = k * (conic.points[0].y - 2.0 * conic.points[1].y + conic.points[2].y);
    const double tolerance = 1.0 / 16 / double(1 << builder->clip_shift());
    graphics::Conic halves[2];
    // A quarter circle of radius 100 (w about 0.707) has an error near 3; at shift 0 the limit is
    // 1/16, so about three halvings follow, giving 8 quadratics. Depth 5 caps it at 32. If the
    // chop fails, the conic is used as it stands.
    if (depth < 5 && std::sqrt(ex * ex + ey * ey) > tolerance && ChopConicAt(conic, 0.5f, halves)) {
      ConicPiece(halves[0], depth + 1);
      ConicPiece(halves[1], depth + 1);
      return;
    }
    // From here on the weight is ignored and the three points are taken as a quadratic.
    Quad(conic.points);
  }
  void Conic(const graphics::Conic& conic) { ConicPiece(conic, 0); }
};

// Ignores curves: meant for paths made of lines alone. The closing lines still arrive through
// Line.
struct PolygonSink : LineSink {
  void Quad(const Point*) {}
  void Cubic(const Point*) {}
  void Conic(const graphics::Conic&) {}
};

}  // namespace

int32_t BuildPolygonEdges(EdgeBuilder* builder, const VectorPath& path, const IntRect* clip,
                          bool can_cull_to_the_right) {
  const int64_t points = CountPathPoints(path);
  // A contour of n points has at most n lines, its closing line included, and clipping splits a
  // line into three at most. The edge block below is sized by this bound and does not grow.
  const int64_t bound = clip ? 3 * points : points;
  if (bound < 0) return 0;
  if (bound >= (int64_t{1} << 29)) ReportGraphicsFatalError("edge count too large");
  builder->ReserveEdgeList(bound);
  PolygonSink sink;
  sink.builder = builder;
  sink.SetClip(clip, can_cull_to_the_right);
  sink.storage = static_cast<uint8_t*>(builder->kind() == EdgeKind::kLine
                                           ? AllocLineEdges(builder->arena(), bound, &sink.edge_size)
                                           : AllocFractionalEdges(builder->arena(), bound, &sink.edge_size));
  WalkSegments(path, sink);
  // Can be lower than the number of lines, as edges merge, cancel or cover nothing.
  return builder->edge_count();
}

int32_t BuildEdges(EdgeBuilder* builder, const VectorPath& path, const IntRect* clip) {
  const bool inverse = (path.fill_type() & 2) != 0;
  const uint8_t mask = GetPathSegmentMask(path);
  // Without curves the edges can share one preallocated block. Lines right of the clip are dropped
  // unless the fill is inverse, where they still bound painted area.
  if ((mask & ~kSegmentLine) == 0) return BuildPolygonEdges(builder, path, clip, !inverse);
  // Just a starting size: one curve may become several edges, and PushEdge grows the list when
  // needed.
  builder->ReserveEdgeList(std::max<int64_t>(16, CountPathPoints(path)));
  CurveSink sink;
  sink.builder = builder;
  sink.SetClip(clip, !inverse);
  WalkSegments(path, sink);
  return builder->edge_count();
}

}  // namespace graphics
