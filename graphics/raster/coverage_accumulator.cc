/*
 * Gathers the partial coverage of a path's rows and passes it on to a real blitter. One
 * accumulator keeps a single row as runs and sends it when work moves to another row or the object
 * dies; the other adds into an 8-bit mask of the whole area, which BlitToReal sends in one call.
 * The functions at the end work out coverage from 16.16 edge positions for a row or part of one,
 * then write it to a mask row, add it to an accumulator, or hand it to the blitter that
 * GetRealBlitter returns. Parts of a row drawn separately add up, so sums must saturate or be
 * accumulated rather than overwrite.
 */
#include "graphics/raster/coverage_accumulator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace graphics {

// Each run becomes one AddSpan, and runs of zero coverage only move x. Both arrays advance by the
// run length because a run's values sit at its first pixel: runs of 3 then 2 are read at indices 0
// and 3, and the 0 at index 5 ends the walk.
void CoverageAccumulator::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  while (*runs > 0) {
    const int32_t n = *runs;
    if (*aa) AddSpan(x, y, n, *aa);
    x += n;
    aa += n;
    runs += n;
  }
}

// ---- Run accumulator.

RunCoverageAccumulator::RunCoverageAccumulator(Blitter* real, const IntRect& path_bounds, const IntRect& clip_bounds,
                                               bool inverse)
    : CoverageAccumulator(real) {
  IntRect area;
  // An inverse fill can cover pixels outside the path, so its row spans the whole clip.
  if (inverse) area = clip_bounds;
  else if (!IntersectIntRects(path_bounds, clip_bounds, &area)) area = {};
  left_ = area.left;
  top_ = area.top;
  width_ = std::max(0, area.width());
  // Starting one row above the area makes the first Flush send nothing.
  current_y_ = top_ - 1;
  // The extra entry holds the 0 that ends the runs, which BlitAntiH relies on to stop.
  runs_.assign(static_cast<size_t>(width_) + 1, 0);
  alpha_.assign(static_cast<size_t>(width_) + 1, 0);
  ResetRow();
}

// The last row has no later row to push it out, so it is sent here; the real blitter must still be
// alive at this point.
RunCoverageAccumulator::~RunCoverageAccumulator() { Flush(current_y_ + 1); }

// An empty row is one run of zero coverage followed by the end mark. Run lengths are int16_t, so
// the area may be at most 32767 pixels wide.
void RunCoverageAccumulator::ResetRow() {
  if (width_ == 0) return;
  runs_[0] = static_cast<int16_t>(width_);
  alpha_[0] = 0;
  runs_[width_] = 0;
  offset_x_ = 0;
}

void RunCoverageAccumulator::Flush(int32_t next_y) {
  if (current_y_ >= top_ && width_ > 0) {
    // Only run starts are visited, because entries inside a run may hold stale values.
    for (int32_t i = 0; i < width_; i += runs_[i]) {
      uint8_t& a = alpha_[i];
      if (a >= kCoverageSnapHigh) a = 255;
      else if (a < kCoverageSnapLow) a = 0;
    }
    // A row that is still one run of zero coverage is not sent.
    if (!(alpha_[0] == 0 && runs_[0] == width_)) real_->BlitAntiH(left_, current_y_, alpha_.data(), runs_.data());
    ResetRow();
  }
  current_y_ = next_y;
}

// Makes x the start of a run without changing any coverage. In a row of width 10 with one run,
// SplitAt(4) leaves runs of 4 at index 0 and 6 at index 4, both with the old alpha. At width_
// there is nothing to split, as the end mark is already a boundary.
void RunCoverageAccumulator::SplitAt(int32_t x) {
  if (x >= width_) return;
  int32_t i = offset_x_ <= x ? offset_x_ : 0;
  // offset_x_ always lies on a run boundary.
  while (i + runs_[i] <= x) i += runs_[i];
  if (i < x) {
    const int32_t total = runs_[i];
    runs_[i] = static_cast<int16_t>(x - i);
    runs_[x] = static_cast<int16_t>(total - (x - i));
    alpha_[x] = alpha_[i];
  }
}

void RunCoverageAccumulator::AddCoverageArray(int32_t x, int32_t y, const uint8_t* coverage, int32_t length) {
  FlushIfYChanged(y);
  x -= left_;
  // Cuts off the part left of the area. With x = -3 and length 8, the length becomes 5 and the
  // coverage pointer moves on by 3.
  if (x < 0) {
    length += x;
    coverage -= x;
    x = 0;
  }
  length = std::min(length, width_ - x);
  if (length <= 0) return;
  if (x < offset_x_) offset_x_ = 0;
  SplitAt(x);
  SplitAt(x + length);
  // Breaks the runs in the range into single pixels, copying the alpha into each, so that every
  // pixel can take its own coverage below.
  for (int32_t i = x; i < x + length;) {
    const int32_t n = runs_[i];
    for (int32_t j = 1; j < n; ++j) {
      runs_[i + j] = 1;
      alpha_[i + j] = alpha_[i];
    }
    runs_[i] = 1;
    i += n;
  }
  for (int32_t i = 0; i < length; ++i) alpha_[x + i] = AccumulateCoverage(alpha_[x + i], coverage[i]);
  // Leaves the search position just after the new pixels, which keeps left-to-right adds cheap; at
  // the end of the row it returns to 0.
  offset_x_ = x + length < width_ ? x + length : 0;
}

void RunCoverageAccumulator::AddPixel(int32_t x, int32_t y, uint8_t coverage) {
  FlushIfYChanged(y);
  x -= left_;
  if (x < offset_x_) offset_x_ = 0;
  if (x < 0 || x >= width_) return;
  SplitAt(x);
  SplitAt(x + 1);
  // The sum is formed in 32 bits and held to 255, so 200 + 100 gives 255 instead of wrapping to
  // 44.
  alpha_[x] = static_cast<uint8_t>(std::min<uint32_t>(255, uint32_t{alpha_[x]} + coverage));
  offset_x_ = x + 1 < width_ ? x + 1 : 0;
}

void RunCoverageAccumulator::AddSpan(int32_t x, int32_t y, int32_t width, uint8_t coverage) {
  FlushIfYChanged(y);
  x -= left_;
  if (x < 0) {
    width += x;
    x = 0;
  }
  width = std::min(width, width_ - x);
  if (width <= 0) return;
  if (x < offset_x_) offset_x_ = 0;
  SplitAt(x);
  SplitAt(x + width);
  // After the two splits the range is made of whole runs, so one addition per run is enough.
  for (int32_t i = x; i < x + width; i += runs_[i]) alpha_[i] = AccumulateCoverage(alpha_[i], coverage);
  offset_x_ = x + width < width_ ? x + width : 0;
}

// Complete areas go straight to the real blitter, after the row in progress.
void RunCoverageAccumulator::BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) {
  Flush(current_y_ + 1);
  // Records the last row covered as the current one. The buffer has just been flushed, and the
  // coordinates go on as given, neither shifted by left_ nor cut to the area.
  current_y_ = y + height - 1;
  if (alpha) real_->BlitV(x, y, height, alpha);
}
void RunCoverageAccumulator::BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  Flush(current_y_ + 1);
  current_y_ = y + height - 1;
  real_->BlitRect(x, y, width, height);
}
void RunCoverageAccumulator::BlitAntiRect(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la,
                                          uint8_t ra) {
  Flush(current_y_ + 1);
  current_y_ = y + height - 1;
  real_->BlitAntiRect(x, y, width, height, la, ra);
}

// ---- Mask accumulator.

MaskCoverageAccumulator::MaskCoverageAccumulator(Blitter* real, const IntRect& path_bounds,
                                                 const IntRect& clip_bounds)
    : CoverageAccumulator(real), clip_(clip_bounds) {
  IntRect area;
  if (!IntersectIntRects(path_bounds, clip_bounds, &area)) area = {};
  mask_.bounds = area;
  mask_.format = kMaskA8;
  mask_.row_bytes = static_cast<uint32_t>(std::max(0, area.width()));
  const int64_t size = int64_t{mask_.row_bytes} * std::max(0, area.height());
  if (size <= kInlineAccumulatorMaskBytes) {
    mask_.image = inline_;
  } else {
    heap_.assign(static_cast<size_t>(size), 0);
    mask_.image = heap_.data();
  }
  // The heap buffer is already zeroed by assign; the inline storage is cleared here, and the
  // minimum keeps the write within either buffer.
  std::memset(mask_.image, 0, static_cast<size_t>(std::min<int64_t>(size, kInlineAccumulatorMaskBytes)));
}

// The pointer is shifted back by bounds.left so that callers index it with absolute x. With left
// 10, top 5 and 20 bytes a row, row 7 starts at image + 40 - 10, and row[10] is byte 40. Callers
// must keep x inside the bounds, and get null for a new y outside them.
uint8_t* MaskCoverageAccumulator::Row(int32_t y) {
  if (y == cached_y_) return cached_row_;
  if (y < mask_.bounds.top || y >= mask_.bounds.bottom) return nullptr;
  cached_y_ = y;
  cached_row_ = mask_.image + static_cast<int64_t>(y - mask_.bounds.top) * mask_.row_bytes - mask_.bounds.left;
  return cached_row_;
}

void MaskCoverageAccumulator::AddCoverageArray(int32_t x, int32_t y, const uint8_t* coverage, int32_t length) {
  uint8_t* row = Row(y);
  if (!row) return;
  for (int32_t i = 0; i < length; ++i) {
    const int32_t px = x + i;
    if (px >= mask_.bounds.left && px < mask_.bounds.right) row[px] = AccumulateCoverage(row[px], coverage[i]);
  }
}

void MaskCoverageAccumulator::AddPixel(int32_t x, int32_t y, uint8_t coverage) {
  uint8_t* row = Row(y);
  if (!row || x < mask_.bounds.left || x >= mask_.bounds.right) return;
  row[x] = static_cast<uint8_t>(std::min<uint32_t>(255, uint32_t{row[x]} + coverage));
}

void MaskCoverageAccumulator::AddSpan(int32_t x, int32_t y, int32_t width, uint8_t coverage) {
  uint8_t* row = Row(y);
  if (!row) return;
  const int32_t start = std::max(x, mask_.bounds.left), stop = std::min(x + width, mask_.bounds.right);
  for (int32_t px = start; px < stop; ++px) row[px] = AccumulateCoverage(row[px], coverage);
}

// Overwrites the stored coverage instead of adding to it. The rows are limited to the bounds
// first, so Row cannot return null in the loop.
void MaskCoverageAccumulator::BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) {
  if (alpha == 0 || x < mask_.bounds.left || x >= mask_.bounds.right) return;
  for (int32_t r = std::max(y, mask_.bounds.top); r < std::min(y + height, mask_.bounds.bottom); ++r) Row(r)[x] = alpha;
}

void MaskCoverageAccumulator::BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  const int32_t start = std::max(x, mask_.bounds.left), stop = std::min(x + width, mask_.bounds.right);
  if (start >= stop) return;
  for (int32_t r = std::max(y, mask_.bounds.top); r < std::min(y + height, mask_.bounds.bottom); ++r)
    std::memset(Row(r) + start, 0xFF, static_cast<size_t>(stop - start));
}

void MaskCoverageAccumulator::BlitAntiRect(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la,
                                           uint8_t ra) {
  // The side columns lie outside width, at x and x + 1 + width, and each of the three calls clips
  // itself.
  BlitV(x, y, height, la);
  BlitV(x + 1 + width, y, height, ra);
  BlitRect(x + 1, y, width, height);
}

void MaskCoverageAccumulator::BlitToReal() {
  if (mask_.bounds.IsEmpty()) return;
  IntRect clip;
  if (IntersectIntRects(mask_.bounds, clip_, &clip)) real_->BlitMask(mask_, clip);
}

void BlitSinglePixelCoverage(CoverageAccumulator* accumulator, int32_t y, int32_t x, uint8_t coverage,
                             uint8_t full_coverage, uint8_t* mask_row, bool using_mask, bool no_real_blitter,
                             bool safe_add) {
  // Scales the pixel's coverage by the part of the row's height being drawn: 128 of 255 across
  // with 128 down gives 64.
  const uint8_t partial = static_cast<uint8_t>((uint32_t{coverage} * full_coverage) >> 8);
  // Coverage is final only for a full-height row with direct writing allowed; then it replaces the
  // mask byte or is blitted at once, otherwise it must be added to what is there.
  const bool accumulate = full_coverage != 255 || no_real_blitter;
  if (using_mask) {
    if (!accumulate) {
      mask_row[x] = coverage;
    } else if (safe_add) {
      mask_row[x] = static_cast<uint8_t>(std::min<uint32_t>(255, uint32_t{mask_row[x]} + partial));
    } else {
      mask_row[x] = AccumulateCoverage(mask_row[x], partial);
    }
    return;
  }
  if (accumulate) accumulator->AddPixel(x, y, partial);
  else accumulator->GetRealBlitter(false)->BlitV(x, y, 1, coverage);
}

// Subtracts two rounded positions instead of rounding the height itself, so consecutive parts of a
// row total exactly 255. Two halves give 128 and 127, where rounding each alone would give 128
// twice. lower_y must not pass the end of the row that holds saved_y.
uint8_t SavedRowFullCoverage(int32_t saved_y, int32_t lower_y) {
  const int32_t top = static_cast<int32_t>(static_cast<uint32_t>(saved_y >> 16) << 16);
  const auto to_alpha = [](int64_t v) { return static_cast<int32_t>((v * 255 + 0x8000) >> 16); };
  return static_cast<uint8_t>(to_alpha(int64_t{lower_y} - top) - to_alpha(int64_t{saved_y} - top));
}

namespace {

// The mean over t in [0, 1] of max(e(t) - c, 0) for e linear from e0 to e1.
double MeanExcess(double e0, double e1, double c) {
  const double lo = std::min(e0, e1), hi = std::max(e0, e1);
  if (c >= hi) return 0;
  if (c <= lo) return (e0 + e1) / 2 - c;
  // The line is above c for (hi - c) / (hi - lo) of the way, at a mean height of (hi - c) / 2;
  // from 0 to 2 with c = 1 this is 0.25. A level line has returned earlier, so the divisor is not
  // zero.
  return (hi - c) * (hi - c) / (2 * (hi - lo));
}

// The mean of e(t) clamped to [a, a + 1].
double MeanClamped(double e0, double e1, double a) { return a + MeanExcess(e0, e1, a) - MeanExcess(e0, e1, a + 1); }

}  // namespace

// Coverage follows from the four edge positions alone. mask_row is indexed by absolute x without a
// bounds test, so callers must clamp the edges to the mask.
void BlitTrapezoidRow(CoverageAccumulator* accumulator, int32_t y, int32_t upper_left, int32_t upper_right,
                      int32_t lower_left, int32_t lower_right, int32_t, int32_t, uint8_t full_coverage,
                      uint8_t* mask_row, bool using_mask, bool no_real_blitter, bool safe_add) {
  if (full_coverage == 0) return;
  constexpr double kOne = 65536.0;
  const double l0 = upper_left / kOne, l1 = lower_left / kOne, r0 = upper_right / kOne, r1 = lower_right / kOne;
  const int32_t start = static_cast<int32_t>(std::floor(std::min(l0, l1)));
  const int32_t stop = static_cast<int32_t>(std::ceil(std::max(r0, r1)));
  // Columns wholly between the edges.
  const int32_t full_start = static_cast<int32_t>(std::ceil(std::max(l0, l1)));
  const int32_t full_stop = static_cast<int32_t>(std::floor(std::min(r0, r1)));
  const bool write_full = full_coverage == 255 && !no_real_blitter && !using_mask;
  for (int32_t x = start; x < stop; ++x) {
    if (x >= full_start && x < full_stop) {
      const int32_t run = full_stop - x;
      if (using_mask) {
        for (int32_t i = 0; i < run; ++i) {
          uint8_t& stored = mask_row[x + i];
          stored = static_cast<uint8_t>(std::min<uint32_t>(255, uint32_t{stored} + full_coverage));
        }
      } else if (write_full) {
        accumulator->GetRealBlitter(false)->BlitH(x, y, run);
      } else {
        accumulator->AddSpan(x, y, run, full_coverage);
      }
      // The loop's own increment then moves on to full_stop.
      x = full_stop - 1;
      continue;
    }
    // The area of column x between the edges. For a left edge going from 2.0 to 3.0 and a right
    // edge at 5.0, column 2 gives 3 - 2.5 = 0.5, stored as 128. A whole column would give 256 and
    // is held to 255.
    const double share = MeanClamped(r0, r1, x) - MeanClamped(l0, l1, x);
    if (share <= 0) continue;
    const uint8_t coverage = static_cast<uint8_t>(std::min(255.0, std::floor(share * 256 + 0.5)));
    if (coverage) {
      BlitSinglePixelCoverage(accumulator, y, x, coverage, full_coverage, mask_row, using_mask, no_real_blitter,
                              safe_add);
    }
  }
}

// Draws the part of a row from left->saved_y down to lower_y, between left and its partner, which
// must not be null.
void BlitSavedTrapezoidRow(FractionalEdge* left, int32_t lower_y, int32_t lower_left_x, int32_t lower_right_x,
                           CoverageAccumulator* accumulator, uint8_t* mask_row, bool using_mask,
                           bool no_real_blitter, int32_t left_clip_x, int32_t right_clip_x) {
  FractionalEdge* right = left->partner;
  const int32_t y = left->saved_y >> 16;
  const uint8_t full = SavedRowFullCoverage(left->saved_y, lower_y);
  // True when the next edge starts above lower_y and its x plus the size of its slope is at most
  // one pixel right of the previous edge. Both may then touch the same pixel: 3.0 and 3.5 with
  // slope 0.25 qualify, as 4.0 >= 3.75.
  const auto too_close = [lower_y](const FractionalEdge* previous, const FractionalEdge* next) {
    return previous && next && next->upper_y < lower_y &&
           int64_t{previous->x} + 0x10000 >= std::abs(int64_t{next->slope}) + next->x;
  };
  // Closeness matters only at full height, since smaller heights are accumulated anyway.
  const bool no_real =
      no_real_blitter || (full == 255 && (too_close(left->previous, left) || too_close(right, right->next)));
  BlitTrapezoidRow(accumulator, y, std::max(left_clip_x, left->saved_x), std::min(right->saved_x, right_clip_x),
                   std::max(left_clip_x, lower_left_x), std::min(lower_right_x, right_clip_x), left->slope,
                   right->slope, full, mask_row, using_mask, no_real, true);
  // Ends the pairing; left needs a new partner before it can be passed here again.
  left->partner = nullptr;
}

}  // namespace graphics
