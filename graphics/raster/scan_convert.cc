/*
 * Turns a vector path into horizontal spans, rectangles and coverage runs on a Blitter, limited to
 * a Region. Both fills round the path's bounds to pixels, let InitFillClipChoice pick a clipping
 * blitter, then call WalkPathEdges, which builds and sorts the edges, links them between two
 * sentinels and walks them row by row. The anti-aliased fill walks at supersampled resolution into
 * a SupersampleBlitter, which sums samples per pixel and must be finished before anything lower is
 * drawn. Inverse fills paint the rows above the path, the gaps beside it, then the rows below.
 * Walking changes the edges in place, so a built list serves one walk.
 */
#include "graphics/raster/scan_convert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace graphics {

namespace {

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
// The widest float rectangle whose sides convert to 32-bit integers.
constexpr float kMaxIntFloat = 2147483520.0f;
// Anti-aliased bounds stay inside this square, so that their sizes fit in 32 bits after the shift.
constexpr int32_t kLargeSquare = (1 << 28) - 1;
// Rounding offsets of the aliased bounds: a pixel centre within half a pixel (plus the 26.6
// truncation of negative coordinates) of the bounds may be covered.
constexpr double kBoundsLeading = -0.5 - 1.0 / 64;
constexpr double kBoundsTrailing = 0.5 + 1.0 / 64;

// NaN becomes 0, because the clamp would pass it through and casting it is undefined. Both limits
// are exact as doubles, so a clamped value always fits the cast.
int32_t SaturateToInt32(double v) {
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, double(kInt32Min), double(kInt32Max)));
}

bool Contains(const IntRect& outer, const IntRect& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// Rectangles that merely share a side do not intersect, and neither does an empty one.
bool Intersects(const IntRect& a, const IntRect& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// Puts the runs of `aa`/`runs` (starting at x) that fall inside [left, right) into the output
// arrays; answers the first x, or right when nothing falls inside.
int32_t CutRuns(int32_t x, const uint8_t* aa, const int16_t* runs, int32_t left, int32_t right,
                std::vector<uint8_t>* out_aa, std::vector<int16_t>* out_runs) {
  // A run's length and coverage sit at the index of its first pixel, the next run begins that many
  // entries later, and a zero length ends the list. Example: x = 10 with runs of 4 and 6, cut to
  // [12, 17), gives start 12, a run of 2 at index 0, a run of 3 at index 2 and the end mark at
  // index 5.
  int32_t start = -1, at = x;
  out_aa->clear();
  out_runs->clear();
  for (int32_t i = 0; runs[i] > 0; i += runs[i]) {
    const int32_t n = runs[i];
    const int32_t l = std::max(at, left), r = std::min(at + n, right);
    if (l < r) {
      if (start < 0) start = l;
      const size_t index = static_cast<size_t>(l - start);
      // One entry more than the run needs is kept for the end mark; a following run overwrites it
      // with its own length.
      out_runs->resize(index + static_cast<size_t>(r - l) + 1, 0);
      out_aa->resize(out_runs->size(), 0);
      (*out_runs)[index] = static_cast<int16_t>(r - l);
      (*out_aa)[index] = aa[i];
    }
    at += n;
    if (at >= right) break;
  }
  if (start < 0) return right;
  out_runs->back() = 0;
  return start;
}

// Fills each row where the spans given to it leave gaps: the inverse of a path within the clip.
class InverseBlitter final : public Blitter {
 public:
  // previous_x_ is the right end of what the row has covered so far. With a row of 0 to 10 and one
  // span from 3 to 5, BlitH paints 0 to 3 and EndRow paints 5 to 10. StartRow must come before a
  // row's spans, and those must come left to right.
  InverseBlitter(Blitter* blitter, int32_t first_x, int32_t last_x)
      : blitter_(blitter), first_x_(first_x), last_x_(last_x), previous_x_(first_x) {}
  void StartRow() { previous_x_ = first_x_; }
  void EndRow(int32_t y) {
    if (last_x_ > previous_x_) blitter_->BlitH(previous_x_, y, last_x_ - previous_x_);
  }
  void BlitH(int32_t x, int32_t y, int32_t width) override {
    if (x > previous_x_) blitter_->BlitH(previous_x_, y, x - previous_x_);
    // Taking the maximum keeps a span that ends inside an earlier one from reopening covered
    // pixels.
    previous_x_ = std::max(previous_x_, x + width);
  }
  // WalkGeneral, which feeds this blitter, sends only BlitH, so there are no coverage runs to
  // invert.
  void BlitAntiH(int32_t, int32_t, const uint8_t*, const int16_t*) override {}

 private:
  Blitter* blitter_;
  int32_t first_x_, last_x_, previous_x_;
};

// The supersampling stage's blitter: spans at four times the resolution, summed over four
// sub-rows into 8-bit coverage per pixel and emitted as anti-aliased runs; without `force_runs`,
// rows fully covered over one run become spans and rects.
class SupersampleBlitter final : public Blitter {
 public:
  // A span may end exactly at the right side, which makes width_ itself an index into partial_ and
  // delta_. The run arrays need entry width_ for the end mark of a row that reaches the right
  // side.
  SupersampleBlitter(Blitter* blitter, int32_t left, int32_t right, bool force_runs)
      : blitter_(blitter),
        left_(left),
        width_(std::max(0, right - left)),
        force_runs_(force_runs),
        partial_(static_cast<size_t>(width_) + 2, 0),
        delta_(static_cast<size_t>(width_) + 2, 0),
        aa_(static_cast<size_t>(width_) + 1, 0),
        runs_(static_cast<size_t>(width_) + 1, 0) {}

  // Splits a span into two partly covered end pixels and a stretch of full ones. With left_ = 0, x
  // = 3 and width = 6, samples 3 to 9 add 1 to pixel 0, 4 to pixel 1 and 1 to pixel 2.
  void BlitH(int32_t x, int32_t y, int32_t width) override {
    const int64_t start = int64_t{x} - (int64_t{left_} << kSupersampleShift);
    const int64_t x0 = std::max<int64_t>(start, 0);
    const int64_t x1 = std::min<int64_t>(start + width, int64_t{width_} << kSupersampleShift);
    if (x0 >= x1) return;
    // The shift rounds down for negative rows too, so sub-rows -4 to -1 all belong to pixel row
    // -1.
    const int32_t row = y >> kSupersampleShift;
    // A change of pixel row emits the finished one, so all spans of a pixel row must arrive before
    // those of another; a row returned to later would be emitted twice.
    if (row != row_) {
      Flush();
      row_ = row;
      sub_row_ = y;
    } else if (y != sub_row_) {
      // Each sub-row's spans come left to right: the touched pixels stay sorted by merging.
      MergeSubRow();
      sub_row_ = y;
    }
    constexpr int32_t kScale = 1 << kSupersampleShift;
    const int32_t first = static_cast<int32_t>(x0 >> kSupersampleShift);
    const int32_t last = static_cast<int32_t>(x1 >> kSupersampleShift);
    touched_.push_back(first);
    // A span inside one pixel adds its whole width here; the code below would count its two ends
    // separately.
    if (first == last) {
      partial_[first] = static_cast<uint16_t>(partial_[first] + (x1 - x0));
      return;
    }
    partial_[first] = static_cast<uint16_t>(partial_[first] + (kScale - (x0 & (kScale - 1))));
    if (first + 1 < last) {
      touched_.push_back(first + 1);
      // Only the two ends of the full stretch are recorded, so a wide span costs no more than a
      // narrow one. Flush turns these differences back into coverage with a running sum.
      delta_[first + 1] += kScale;
      delta_[last] -= kScale;
    }
    // The end pixel is recorded even when it gains no samples, because Flush has to visit it to
    // apply and clear the negative difference.
    touched_.push_back(last);
    partial_[last] = static_cast<uint16_t>(partial_[last] + (x1 & (kScale - 1)));
  }
  void BlitAntiH(int32_t, int32_t, const uint8_t*, const int16_t*) override {}
  // Coordinates and height are in sub-rows here, so each step adds one sub-row of samples.
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override {
    for (int32_t i = 0; i < height; ++i) BlitH(x, y + i, width);
  }

  // Must follow the last span: the current row and a pending rectangle are still held back until
  // then. The row goes first because it may extend that rectangle.
  void Finish() {
    Flush();
    FlushRect();
  }

 private:
  // A pixel has 4 x 4 samples: 8 of them give 128 and 15 give 240. A full 16 would give 256, which
  // does not fit a byte, so it is set to 255, as are larger sums from overlapping spans.
  static uint8_t Alpha(int32_t sum) { return static_cast<uint8_t>(sum >= 16 ? 255 : sum * 16); }

  // The first sorted_ entries hold the earlier sub-rows and the rest the latest one, each part
  // already in order, so a merge replaces a full sort. After the first sub-row there is nothing to
  // merge and only sorted_ moves.
  void MergeSubRow() {
    if (sorted_ > 0 && sorted_ < touched_.size()) {
      merged_.resize(touched_.size());
      std::merge(touched_.begin(), touched_.begin() + static_cast<std::ptrdiff_t>(sorted_),
                 touched_.begin() + static_cast<std::ptrdiff_t>(sorted_), touched_.end(), merged_.begin());
      touched_.swap(merged_);
    }
    sorted_ = touched_.size();
  }

  // Appends a run, merged into the previous one when it has the same coverage.
  void AddRun(int32_t x, int32_t length, uint8_t alpha) {
    if (length <= 0) return;
    // Empty pixels before the first coverage are left out, so begin_ lands on the first covered
    // pixel.
    if (begin_ < 0) {
      if (alpha == 0) return;
      begin_ = x;
    }
    if (last_run_ >= 0 && aa_[last_run_] == alpha) {
      runs_[last_run_] = static_cast<int16_t>(runs_[last_run_] + length);
    } else {
      last_run_ = x;
      runs_[x] = static_cast<int16_t>(length);
      aa_[x] = alpha;
    }
    // Trailing empty runs do not move end_, and the end mark Flush writes there cuts them off.
    // Empty runs between covered ones stay in the list.
    if (alpha != 0) end_ = x + length;
  }

  // Coverage is constant between the touched pixels: the row's runs come from a sweep over them.
  void Flush() {
    // No row is pending, either because no span arrived or because the last one was already
    // emitted, so repeated calls do nothing.
    if (row_ == kInt32Min) return;
    MergeSubRow();
    begin_ = end_ = last_run_ = -1;
    // running holds the full coverage that reaches a pixel and partial_ adds the span ends inside
    // it. For partial_ 1, 0, 1 and differences 0, +4, -4 the sums are 1, 4, 1 and the coverages
    // 16, 64, 16.
    int32_t running = 0;
    for (size_t k = 0; k < touched_.size(); ++k) {
      const int32_t i = touched_[k];
      // The first visit has already used and cleared this pixel's sums, so duplicates are skipped.
      if (k > 0 && i == touched_[k - 1]) continue;
      running += delta_[i];
      const int32_t sum = running + partial_[i];
      // Clearing just the touched entries keeps the cost of a row tied to its spans and not to its
      // width.
      delta_[i] = 0;
      partial_[i] = 0;
      // Entry width_ lies past the row: its sums are cleared above, but it yields no run.
      if (i >= width_) continue;
      AddRun(i, 1, Alpha(sum));
      size_t following = k + 1;
      while (following < touched_.size() && touched_[following] == i) ++following;
      // Pixels up to the next touched one hold no span ends, so they share the running coverage
      // and form one run. A length of zero is ignored by AddRun.
      const int32_t next = following < touched_.size() ? std::min(touched_[following], width_) : width_;
      if (running != 0) AddRun(i + 1, next - (i + 1), Alpha(running));
      else AddRun(i + 1, next - (i + 1), 0);
    }
    // A full-pixel run always ends on a touched pixel, so past the last one nothing is left.
    delta_[width_] = 0;
    partial_[width_] = 0;
    touched_.clear();
    sorted_ = 0;
    // The pending state is reset before the early return, so a row without coverage does not leave
    // a stale row number behind.
    const int32_t row = row_;
    row_ = kInt32Min;
    if (begin_ < 0) return;
    runs_[end_] = 0;
    // One run from begin_ to end_ at 255 means the whole row is solid, so it can wait to be joined
    // with the rows below it.
    if (!force_runs_ && runs_[begin_] == end_ - begin_ && aa_[begin_] == 255) {
      AddFullRow(left_ + begin_, row, end_ - begin_);
    } else {
      // Solid rows held back lie above this one, so they go out first to keep the output in row
      // order.
      FlushRect();
      blitter_->BlitAntiH(left_ + begin_, row, aa_.data() + begin_, runs_.data() + begin_);
    }
  }

  // Rows join while x and width match and y follows directly: rows 5, 6 and 7 at x = 2 with width
  // 9 become one rectangle of height 3.
  void AddFullRow(int32_t x, int32_t y, int32_t width) {
    if (rect_rows_ > 0 && rect_x_ == x && rect_width_ == width && rect_top_ + rect_rows_ == y) {
      ++rect_rows_;
      return;
    }
    FlushRect();
    rect_x_ = x;
    rect_width_ = width;
    rect_top_ = y;
    rect_rows_ = 1;
  }
  void FlushRect() {
    if (rect_rows_ == 1) blitter_->BlitH(rect_x_, rect_top_, rect_width_);
    else if (rect_rows_ > 1) blitter_->BlitRect(rect_x_, rect_top_, rect_width_, rect_rows_);
    rect_rows_ = 0;
  }

  Blitter* blitter_;
  int32_t left_;
  int32_t width_;
  bool force_runs_;
  // kInt32Min means that no row is pending.
  int32_t row_ = kInt32Min;
  // Pixel positions relative to left_, with -1 for none; end_ is one past the last covered pixel.
  int32_t begin_ = -1, end_ = -1, last_run_ = -1;
  int32_t sub_row_ = kInt32Min;
  // The touched pixels of the row; the first sorted_ of them are in order.
  std::vector<int32_t> touched_;
  std::vector<int32_t> merged_;
  size_t sorted_ = 0;
  // Samples per pixel from spans that start or end inside it.
  std::vector<uint16_t> partial_;
  // Changes in full coverage from one pixel to the next; entries return to zero after each row.
  std::vector<int32_t> delta_;
  std::vector<uint8_t> aa_;
  std::vector<int16_t> runs_;
  // Solid rows held back, in output pixels; rect_rows_ of 0 means there are none.
  int32_t rect_x_ = 0, rect_width_ = 0, rect_top_ = 0, rect_rows_ = 0;
};

// Orders by first row, then by x on that row. The walkers depend on this: edges yet to start
// follow the active ones, and those starting together come left to right.
bool EdgeLess(const LineEdge* a, const LineEdge* b) {
  return a->first_y < b->first_y || (a->first_y == b->first_y && a->x < b->x);
}

void InsertionSortEdges(LineEdge** edges, int32_t count) {
  for (int32_t i = 1; i < count; ++i) {
    LineEdge* e = edges[i];
    int32_t j = i;
    while (j > 0 && EdgeLess(e, edges[j - 1])) {
      edges[j] = edges[j - 1];
      --j;
    }
    edges[j] = e;
  }
}

// The fallback when partitioning goes too deep; it bounds the time for inputs that split badly.
// The largest edge is moved to the end of a shrinking heap.
void HeapSortEdges(LineEdge** edges, int32_t count) {
  auto sift = [edges](int32_t root, int32_t size) {
    for (;;) {
      int32_t child = 2 * root + 1;
      if (child >= size) return;
      if (child + 1 < size && EdgeLess(edges[child], edges[child + 1])) ++child;
      if (!EdgeLess(edges[root], edges[child])) return;
      std::swap(edges[root], edges[child]);
      root = child;
    }
  };
  for (int32_t i = count / 2 - 1; i >= 0; --i) sift(i, count);
  for (int32_t end = count - 1; end > 0; --end) {
    std::swap(edges[0], edges[end]);
    sift(0, end);
  }
}

// Recurses into the left part and loops on the right one. Parts of 32 edges or fewer go to the
// insertion sort, which is quick on short lists.
void IntroSortEdges(LineEdge** edges, int32_t count, int32_t depth) {
  while (count > 32) {
    if (depth == 0) {
      HeapSortEdges(edges, count);
      return;
    }
    --depth;
    // The middle edge serves as pivot, so an already sorted list splits evenly.
    std::swap(edges[(count - 1) / 2], edges[count - 1]);
    const LineEdge* pivot = edges[count - 1];
    int32_t store = 0;
    for (int32_t i = 0; i < count - 1; ++i)
      if (EdgeLess(edges[i], pivot)) std::swap(edges[i], edges[store++]);
    std::swap(edges[store], edges[count - 1]);
    IntroSortEdges(edges, store, depth);
    edges += store + 1;
    count -= store + 1;
  }
  InsertionSortEdges(edges, count);
}

// The product is taken in 64 bits. The lower limit stays one above the x of the list's head, so
// that BackwardInsert still stops there.
int32_t ClampSteppedX(int32_t x, int32_t slope, int32_t rows) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{x} + int64_t{slope} * rows, kInt32Min + 2, kInt32Max));
}

// Rounds 16.16 fixed point to the nearest integer with halves going up: 1.5 gives 2 and -0.5 gives
// 0. The 64-bit sum keeps the added half from overflowing near the top of the range.
int32_t RoundFixed(int32_t x) { return static_cast<int32_t>((int64_t{x} + 0x8000) >> 16); }
// Adds as unsigned because signed overflow is undefined; a step past the range wraps instead.
int32_t WrappingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Needs a neighbour on both sides, which the head and tail sentinels provide. The edge keeps its
// own links.
void Unlink(LineEdge* e) {
  e->previous->next = e->next;
  e->next->previous = e->previous;
}

// Moves `e` back before the first edge whose x is not above its own.
void BackwardInsert(LineEdge* e) {
  // The edge ends up right after the nearest earlier edge whose x is not greater, so equal edges
  // keep their order. The search has no end test: it relies on the head's very low x to stop it.
  LineEdge* before = e->previous;
  if (!(e->x < before->x)) return;
  Unlink(e);
  do {
    before = before->previous;
  } while (e->x < before->x);
  e->previous = before;
  e->next = before->next;
  before->next->previous = e;
  before->next = e;
}

void WalkGeneral(LineEdge* head, int32_t fill_type, Blitter* blitter, int32_t start_y, int32_t stop_y,
                 int32_t right_clip, InverseBlitter* inverse) {
  // Bit 0 of the fill type picks the even-odd rule, which tests the lowest bit of the winding;
  // otherwise all bits count. A winding of 2 is outside under even-odd and inside under non-zero.
  const int32_t mask = (fill_type & 1) ? 1 : -1;
  int32_t y = start_y;
  for (;;) {
    if (inverse) inverse->StartRow();
    int32_t w = 0, left = 0;
    int32_t previous_x = head->x;
    LineEdge* e = head->next;
    // Edges still to start come after the active ones, so the first of them ends the row. The
    // tail's first_y of kInt32Max ends it when none are left.
    while (e->first_y <= y) {
      const int32_t x = RoundFixed(e->x);
      // A span opens where the winding leaves the outside state and closes where it returns, so
      // edges crossed in between draw nothing.
      if ((w & mask) == 0) left = x;
      w += e->winding;
      if ((w & mask) == 0 && x - left > 0) blitter->BlitH(left, y, x - left);
      // Saved before the edge can be unlinked or moved back, so that each active edge is handled
      // once per row.
      LineEdge* next = e->next;
      // last_y is inclusive. A curve with segments left goes on with its next one; any other edge
      // leaves the list.
      if (e->last_y == y) {
        if (e->curve_count == 0 || !UpdateCurveEdge(e)) {
          Unlink(e);
          e = next;
          continue;
        }
      } else {
        e->x = WrappingAdd(e->x, e->slope);
      }
      // An edge that has crossed its left neighbour moves back at once, so the next row again
      // finds the active edges in order of x.
      if (e->x < previous_x) BackwardInsert(e);
      else previous_x = e->x;
      e = next;
    }
    // The shape is still open after the last edge when its right side lies beyond the clip, so the
    // span runs to the clip's side.
    if ((w & mask) != 0 && right_clip - left > 0) blitter->BlitH(left, y, right_clip - left);
    if (inverse) inverse->EndRow(y);
    ++y;
    if (y >= stop_y) return;
    // The edges starting on this row join the active ones at their x.
    while (e->first_y == y) {
      LineEdge* next = e->next;
      BackwardInsert(e);
      e = next;
    }
  }
}

// Keeps one edge per side and replaces each as it ends. The list must hold at least two edges,
// since the third link is read at once.
void WalkConvex(LineEdge* head, Blitter* blitter, int32_t start_y, int32_t stop_y) {
  LineEdge* left = head->next;
  LineEdge* right = left->next;
  LineEdge* next = right->next;
  int32_t top = std::max(left->first_y, right->first_y);
  if (!(start_y <= top && top < stop_y)) return;
  while (top < stop_y) {
    // The block covers the rows both sides share. With a left edge on rows 0 to 9 and a right one
    // on 0 to 4 it is rows 0 to 4, after which only the right side advances.
    const int32_t bottom = std::min({left->last_y, right->last_y, stop_y - 1});
    if (bottom < top) return;
    // With two vertical sides every row of the block is the same, so one rectangle covers it.
    if (left->slope == 0 && right->slope == 0) {
      int32_t l = RoundFixed(left->x), r = RoundFixed(right->x);
      if (l > r) std::swap(l, r);
      if (l < r) blitter->BlitRect(l, top, r - l, bottom - top + 1);
    } else {
      int32_t lx = left->x, rx = right->x;
      const int32_t ldx = left->slope, rdx = right->slope;
      for (int32_t y = top; y <= bottom; ++y) {
        int32_t l = RoundFixed(lx), r = RoundFixed(rx);
        if (l > r) std::swap(l, r);
        if (l < r) blitter->BlitH(l, y, r - l);
        lx = WrappingAdd(lx, ldx);
        rx = WrappingAdd(rx, rdx);
      }
      // Stored back because a side that outlasts this block continues from here in the next one.
      left->x = lx;
      right->x = rx;
    }
    top = bottom + 1;
    if (top >= stop_y) return;
    auto advance = [&](LineEdge** edge) {
      if ((*edge)->last_y != bottom) return true;
      if ((*edge)->curve_count != 0 && UpdateCurveEdge(*edge)) return true;
      *edge = next;
      next = next->next;
      // A replacement has to begin on the very next row; the tail never does, so running out of
      // edges ends the walk.
      return (*edge)->first_y < stop_y && (*edge)->first_y == top;
    };
    // The left side advances first: when both sides end together, the next edge in order has the
    // smaller x.
    if (!advance(&left) || !advance(&right)) return;
  }
}

}  // namespace

// ---- Region clipping blitter ------------------------------------------------------------------

RegionClippingBlitter::RegionClippingBlitter(Blitter* blitter, const Region& region)
    : blitter_(blitter), region_(region) {}

// Answers the row's intervals as left and right pairs up to a sentinel. Null stands for a row
// outside the bounds and also for a plain rectangle, so callers handle rectangles before asking.
const int32_t* RegionClippingBlitter::Intervals(int32_t y, int32_t* band_bottom) {
  static const int32_t kNone[1] = {kRegionRunSentinel};
  const IntRect& bounds = region_.bounds();
  if (y < bounds.top || y >= bounds.bottom) return nullptr;
  if (region_.IsRect()) {
    *band_bottom = bounds.bottom;
    band_top_ = bounds.top;
    band_bottom_ = bounds.bottom;
    return nullptr;
  }
  // The last band found is kept, so further rows in the same band skip the search. The pointer
  // leads into region_'s run block, which must stay unchanged meanwhile.
  if (!(band_runs_ && y >= band_top_ && y < band_bottom_)) {
    const int32_t* runs = region_.run_block()->runs();
    int32_t top = runs[0];
    const int32_t* p = runs + 1;
    band_runs_ = nullptr;
    while (p[0] != kRegionRunSentinel) {
      const int32_t bottom = p[0], count = p[1];
      if (y < bottom) {
        band_top_ = top;
        band_bottom_ = bottom;
        band_runs_ = p + 2;
        break;
      }
      top = bottom;
      // A band holds its bottom, its interval count, the pairs and a sentinel: with two intervals
      // that is 2 + 4 + 1 = 7 entries.
      p += 2 + 2 * count + 1;
    }
    if (!band_runs_) return kNone;
  }
  *band_bottom = band_bottom_;
  return band_runs_;
}

void RegionClippingBlitter::BlitH(int32_t x, int32_t y, int32_t width) {
  if (region_.IsRect()) {
    RectClippingBlitter(blitter_, region_.bounds()).BlitH(x, y, width);
    return;
  }
  int32_t bottom;
  const int32_t* iv = Intervals(y, &bottom);
  if (!iv) return;
  // Summed in 64 bits so that a span near the top of the range cannot overflow.
  const int64_t end = int64_t{x} + width;
  for (; iv[0] != kRegionRunSentinel; iv += 2) {
    // Intervals run left to right, so the first one past the span ends the search.
    if (iv[0] >= end) break;
    const int32_t l = std::max(x, iv[0]);
    const int32_t r = static_cast<int32_t>(std::min<int64_t>(end, iv[1]));
    if (l < r) blitter_->BlitH(l, y, r - l);
  }
}

void RegionClippingBlitter::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  if (region_.IsRect()) {
    RectClippingBlitter(blitter_, region_.bounds()).BlitAntiH(x, y, aa, runs);
    return;
  }
  int32_t bottom;
  const int32_t* iv = Intervals(y, &bottom);
  if (!iv) return;
  int64_t end = x;
  for (int32_t i = 0; runs[i] > 0; i += runs[i]) end += runs[i];
  for (; iv[0] != kRegionRunSentinel; iv += 2) {
    if (iv[0] >= end) break;
    if (iv[1] <= x) continue;
    // Each piece needs its own start and end mark, so it is copied to the member buffers, which
    // the next piece reuses. CutRuns answers iv[1] when nothing falls inside.
    const int32_t start = CutRuns(x, aa, runs, iv[0], iv[1], &aa_, &runs_);
    if (start < iv[1]) blitter_->BlitAntiH(start, y, aa_.data(), runs_.data());
  }
}

void RegionClippingBlitter::BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) {
  BlitRect(x, y, 1, height);
  (void)alpha;
}

void RegionClippingBlitter::BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  const IntRect rect = IntRect::FromOriginAndSize(x, y, width, height);
  RegionClipIterator it(region_, rect);
  IntRect r;
  while (it.Next(&r)) blitter_->BlitRect(r.left, r.top, r.width(), r.height());
}

// The mask is passed on whole; only the rectangle limiting it is cut into the region's pieces.
void RegionClippingBlitter::BlitMask(const CoverageMask& mask, const IntRect& clip) {
  RegionClipIterator it(region_, clip);
  IntRect r;
  while (it.Next(&r)) blitter_->BlitMask(mask, r);
}

// ---- Clip choice and limits -------------------------------------------------------------------

void InitFillClipChoice(FillClipChoice* choice, Blitter* blitter, const Region* region, const IntRect& bounds,
                        bool skip_reject_test, bool bounds_pre_clipped) {
  // A null blitter on return means there is nothing to draw. A null clip_rect means the path needs
  // no clipping, which the fills pass on as path_inside_clip.
  choice->blitter = nullptr;
  choice->clip_rect = nullptr;
  choice->rect_clipper.reset();
  choice->region_clipper.reset();
  if (!region) {
    choice->blitter = blitter;
    return;
  }
  const IntRect& clip = region->bounds();
  choice->clip_storage = clip;
  // This points into the choice itself, so the choice must stay in place while it is used.
  choice->clip_rect = &choice->clip_storage;
  if (!skip_reject_test && !Intersects(bounds, clip)) return;
  if (!region->IsRect()) {
    choice->region_clipper.emplace(blitter, *region);
    choice->blitter = &*choice->region_clipper;
    return;
  }
  // Bounds that were already cut to the float range say nothing about the true extent, so they
  // cannot prove that the path is inside.
  if (!bounds_pre_clipped && Contains(clip, bounds)) {
    choice->clip_rect = nullptr;
    choice->blitter = blitter;
    return;
  }
  // Only overhang to the left or right needs a clipping blitter, as the walker limits the rows
  // through clip_rect. With a clip of 0 to 100 both ways, a path from x 10 to 50 and y -5 to 40
  // draws directly.
  if (bounds_pre_clipped || clip.left > bounds.left || clip.right < bounds.right) {
    choice->rect_clipper.emplace(blitter, clip);
    choice->blitter = &*choice->rect_clipper;
    return;
  }
  choice->blitter = blitter;
}

// An empty rectangle also answers true; sides exactly on the limit do not.
bool RectExceedsFixedPointLimit(const IntRect& rect) {
  return rect.IsEmpty() || rect.left < -kFixedPointLimit || rect.top < -kFixedPointLimit ||
         rect.right > kFixedPointLimit || rect.bottom > kFixedPointLimit;
}

void BlitRectInRegion(Blitter* blitter, const IntRect& rect, const Region& region) {
  if (rect.IsEmpty()) return;
  RegionClipIterator it(region, rect);
  IntRect r;
  while (it.Next(&r)) blitter->BlitRect(r.left, r.top, r.width(), r.height());
}

// Covers the full width of the clip. When the path starts at or above the clip's top the rectangle
// is empty and nothing is drawn.
void BlitRegionAbovePath(Blitter* blitter, const IntRect& bounds, const Region& region) {
  const IntRect& clip = region.bounds();
  BlitRectInRegion(blitter, {clip.left, clip.top, clip.right, bounds.top}, region);
}

void BlitRegionBelowPath(Blitter* blitter, const IntRect& bounds, const Region& region) {
  const IntRect& clip = region.bounds();
  BlitRectInRegion(blitter, {clip.left, bounds.bottom, clip.right, clip.bottom}, region);
}

void SortEdges(LineEdge** edges, int32_t count) {
  if (count < 2) return;
  // Allows twice the bit length of count - 2 as partition depth: 100 edges give 98, which has 7
  // bits, so 14 levels.
  const int32_t depth = 2 * (32 - std::countl_zero(static_cast<uint32_t>(count - 2)));
  IntroSortEdges(edges, count, depth);
}

// ---- Walking ----------------------------------------------------------------------------------

void WalkPathEdges(const VectorPath& path, const IntRect& clip, Blitter* blitter, int32_t start_row,
                   int32_t stop_row, int32_t shift, bool path_inside_clip) {
  const IntRect shifted{clip.left << shift, clip.top << shift, clip.right << shift, clip.bottom << shift};
  // Bit 1 of the fill type marks an inverse fill; bit 0 is left to WalkGeneral.
  const bool inverse = (path.fill_type() & 2) != 0;
  EdgeBuilder builder;
  builder.set_clip_shift(shift);
  int32_t count = BuildEdges(&builder, path, path_inside_clip ? nullptr : &shifted);
  if (count == 0) {
    // Without edges the shape covers nothing, so an inverse fill paints all clip rows between
    // start_row and stop_row. The rows outside that range belong to the caller.
    if (inverse) {
      const int32_t top = std::max(clip.top, start_row), bottom = std::min(clip.bottom, stop_row);
      if (top < bottom)
        blitter->BlitRect(shifted.left, top << shift, shifted.right - shifted.left, (bottom - top) << shift);
    }
    return;
  }
  auto** edges = reinterpret_cast<LineEdge**>(builder.edges());
  int32_t start = static_cast<int32_t>(std::clamp<int64_t>(int64_t{start_row} << shift, kInt32Min, kInt32Max));
  int32_t stop = static_cast<int32_t>(std::clamp<int64_t>(int64_t{stop_row} << shift, kInt32Min, kInt32Max));
  if (!path_inside_clip) {
    start = std::max(start, shifted.top);
    stop = std::min(stop, shifted.bottom);
  }
  if (start >= stop) return;
  // The walker starts every edge at its first row: an edge above the start row (only ever a
  // rounding sliver of the clippers) is moved down to it or dropped.
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    LineEdge* e = edges[i];
    // A curve steps through its segments until one reaches the start row; it is dropped if none
    // does.
    bool live = true;
    while (live && e->last_y < start) live = e->curve_count != 0 && UpdateCurveEdge(e);
    if (!live) continue;
    if (e->first_y < start) {
      e->x = ClampSteppedX(e->x, e->slope, start - e->first_y);
      e->first_y = start;
    }
    edges[kept++] = e;
  }
  count = kept;
  if (count == 0) return;
  SortEdges(edges, count);
  // The sentinels spare the walkers null tests: the head's low x stops backward searches and the
  // tail's high first_y stops forward ones. They live on the stack, so the list is valid only
  // during this call.
  LineEdge head{}, tail{};
  head.x = kInt32Min + 1;
  head.first_y = kInt32Min + 1;
  tail.first_y = kInt32Max;
  LineEdge* previous = &head;
  for (int32_t i = 0; i < count; ++i) {
    previous->next = edges[i];
    edges[i]->previous = previous;
    previous = edges[i];
  }
  previous->next = &tail;
  tail.previous = previous;
  // The convex walker needs both sides on every row: a path cut off on the right (whose right
  // side the builder dropped) goes to the general walker.
  const Rect bounds = path.bounds();
  const bool both_sides = path_inside_clip || bounds.right <= static_cast<float>(clip.right);
  // WalkConvex reads three links past the head, hence the two edges. Inverse fills need the row
  // start and end calls that only WalkGeneral makes.
  if (path.convexity() == 0 && !inverse && count >= 2 && both_sides) {
    WalkConvex(&head, blitter, start, stop);
    return;
  }
  if (inverse) {
    // Passed twice below: as the blitter that receives the covered spans, and as the hook that
    // opens and closes each row.
    InverseBlitter inverse_blitter(blitter, shifted.left, shifted.right);
    WalkGeneral(&head, path.fill_type(), &inverse_blitter, start, stop, shifted.right, &inverse_blitter);
  } else {
    WalkGeneral(&head, path.fill_type(), blitter, start, stop, shifted.right, nullptr);
  }
}

// ---- Fills ------------------------------------------------------------------------------------

void FillPathInRegion(const VectorPath& path, const Region& origin_clip, Blitter* blitter) {
  if (origin_clip.IsEmpty()) return;
  Region limited;
  const Region* clip = &origin_clip;
  const IntRect& cb = origin_clip.bounds();
  if (cb.left < -kFixedPointLimit || cb.top < -kFixedPointLimit || cb.right > kFixedPointLimit ||
      cb.bottom > kFixedPointLimit) {
    // Works on a copy, so the caller's region stays as it is; limited has to live as long as clip
    // points to it.
    limited = origin_clip;
    RegionOpRect(&limited, {-kFixedPointLimit, -kFixedPointLimit, kFixedPointLimit, kFixedPointLimit},
                 kRegionOpIntersect);
    if (limited.IsEmpty()) return;
    clip = &limited;
  }
  const bool inverse = (path.fill_type() & 2) != 0;
  // Non-finite points draw nothing.
  if (!path.storage().BoundsFinite()) return;
  Rect bounds = path.bounds();
  bool pre_clipped = false;
  if (!(bounds.left >= -kMaxIntFloat && bounds.top >= -kMaxIntFloat && bounds.right <= kMaxIntFloat &&
        bounds.bottom <= kMaxIntFloat)) {
    bounds = {std::max(bounds.left, -kMaxIntFloat), std::max(bounds.top, -kMaxIntFloat),
              std::min(bounds.right, kMaxIntFloat), std::min(bounds.bottom, kMaxIntFloat)};
    if (bounds.IsEmpty()) bounds = {};
    // Tells InitFillClipChoice that the bounds are no longer the path's real extent.
    pre_clipped = true;
  }
  // Covers just the pixels whose centres may lie inside: a path from 10.6 to 12.6 gives
  // ceil(10.08) = 11 and floor(13.12) = 13, so pixels 11 and 12.
  const IntRect ibounds{SaturateToInt32(std::ceil(double(bounds.left) + kBoundsLeading)),
                        SaturateToInt32(std::ceil(double(bounds.top) + kBoundsLeading)),
                        SaturateToInt32(std::floor(double(bounds.right) + kBoundsTrailing)),
                        SaturateToInt32(std::floor(double(bounds.bottom) + kBoundsTrailing))};
  if (ibounds.IsEmpty()) {
    if (inverse) BlitRegionRects(blitter, *clip);
    return;
  }
  FillClipChoice choice;
  // An inverse fill skips the reject test, since a path outside the clip still leaves the whole
  // clip to paint.
  InitFillClipChoice(&choice, blitter, clip, ibounds, inverse, pre_clipped);
  if (!choice.blitter) return;
  if (inverse) BlitRegionAbovePath(blitter, ibounds, *clip);
  WalkPathEdges(path, choice.clip_rect ? *choice.clip_rect : clip->bounds(), choice.blitter, ibounds.top,
                ibounds.bottom, 0, choice.clip_rect == nullptr);
  if (inverse) BlitRegionBelowPath(blitter, ibounds, *clip);
}

void FillPathAntiAliasedInRegion(const VectorPath& path, const Region& origin_clip, Blitter* blitter,
                                 bool force_runs) {
  if (origin_clip.IsEmpty()) return;
  if (!path.storage().BoundsFinite()) return;
  const bool inverse = (path.fill_type() & 2) != 0;
  const Rect bounds = path.bounds();
  // Rounds outward, because a pixel that is barely touched can still get partial coverage: 10.6 to
  // 12.6 gives 10 to 13.
  IntRect ibounds{SaturateToInt32(std::floor(double(bounds.left))), SaturateToInt32(std::floor(double(bounds.top))),
                  SaturateToInt32(std::ceil(double(bounds.right))), SaturateToInt32(std::ceil(double(bounds.bottom)))};
  if (!IntersectIntRects(ibounds, {-kLargeSquare, -kLargeSquare, kLargeSquare, kLargeSquare}, &ibounds))
    ibounds = {};
  if (ibounds.IsEmpty()) {
    if (inverse) BlitRegionRects(blitter, origin_clip);
    return;
  }
  // Holds the area that will be drawn: the whole clip for an inverse fill, else just its overlap
  // with the path.
  IntRect check = origin_clip.bounds();
  if (!inverse && !IntersectIntRects(ibounds, origin_clip.bounds(), &check)) return;
  if (check.left < -kSupersampleLimit || check.top < -kSupersampleLimit || check.right > kSupersampleLimit - 1 ||
      check.bottom > kSupersampleLimit - 1) {
    // Coordinates this large leave no room for the supersampling shift, so the path is drawn
    // without anti-aliasing.
    FillPathInRegion(path, origin_clip, blitter);
    return;
  }
  Region reduced;
  const Region* clip = &origin_clip;
  if (origin_clip.bounds().right > kRunLimit || origin_clip.bounds().bottom > kRunLimit) {
    // The window keeps its size of 32767 but starts left of (or above) the origin when the path
    // does, so that reducing the clip never cuts the path.
    const int32_t ox = std::min(0, check.left), oy = std::min(0, check.top);
    reduced = origin_clip;
    RegionOpRect(&reduced, {ox, oy, ox + kRunLimit, oy + kRunLimit}, kRegionOpIntersect);
    if (reduced.IsEmpty()) return;
    clip = &reduced;
  }
  FillClipChoice choice;
  // The reject test stays on for inverse fills here, so a null blitter can also mean that the
  // whole clip is to be painted.
  InitFillClipChoice(&choice, blitter, clip, ibounds, false, false);
  if (!choice.blitter) {
    if (inverse) BlitRegionRects(blitter, *clip);
    return;
  }
  if (inverse) BlitRegionAbovePath(blitter, ibounds, *clip);
  const IntRect walk_clip = choice.clip_rect ? *choice.clip_rect : clip->bounds();
  int32_t left = walk_clip.left, right = walk_clip.right;
  // A normal fill needs sums only across the path's own width. An inverse one also covers the gaps
  // out to both sides of the clip.
  if (!inverse) {
    left = std::max(left, ibounds.left);
    right = std::min(right, ibounds.right);
  }
  SupersampleBlitter supersampler(choice.blitter, left, right, force_runs);
  WalkPathEdges(path, walk_clip, &supersampler, ibounds.top, ibounds.bottom, kSupersampleShift,
                choice.clip_rect == nullptr);
  // Emits the last row and any pending rectangle before the rows below the path are painted.
  supersampler.Finish();
  if (inverse) BlitRegionBelowPath(blitter, ibounds, *clip);
}

}  // namespace graphics
