// Blitters that collect the coverage an analytic fill adds, partial row by partial row, before
// anything reaches the real blitter: the run accumulator keeps one row of coverage runs and hands it
// on when the row changes (coverage near the ends snapped to 0 or 255); the mask accumulator adds
// into a small 8-bit mask blitted in one go at the end. Vertical runs and rects write instead of
// adding: the filler only uses them for areas it knows to be complete.
#ifndef BRONTILE_GRAPHICS_RASTER_COVERAGE_ACCUMULATOR_H_
#define BRONTILE_GRAPHICS_RASTER_COVERAGE_ACCUMULATOR_H_

#include <cstdint>
#include <vector>

#include "graphics/core/geometry.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/coverage_mask.h"
#include "graphics/raster/edge.h"

namespace graphics {

// A row's coverage at or above this is handed on as 255, below kCoverageSnapLow as 0.
inline constexpr uint8_t kCoverageSnapHigh = 248;
inline constexpr uint8_t kCoverageSnapLow = 8;
// The mask accumulator keeps masks up to this many bytes inline.
inline constexpr int32_t kInlineAccumulatorMaskBytes = 1024;

// stored + added, where a sum of 256 stores 255.
inline uint8_t AccumulateCoverage(uint32_t stored, uint32_t added) {
  const uint32_t s = stored + added;
  return static_cast<uint8_t>(s - (s >> 8));
}

class CoverageAccumulator : public Blitter {
 public:
  explicit CoverageAccumulator(Blitter* real) : real_(real) {}
  virtual void AddCoverageArray(int32_t x, int32_t y, const uint8_t* coverage, int32_t length) = 0;
  virtual void AddPixel(int32_t x, int32_t y, uint8_t coverage) = 0;
  virtual void AddSpan(int32_t x, int32_t y, int32_t width, uint8_t coverage) = 0;
  // The real blitter when forced; otherwise the blitter that stands in for it.
  virtual Blitter* GetRealBlitter(bool force) = 0;
  virtual void FlushIfYChanged(int32_t y) = 0;
  virtual int32_t width() const = 0;

  // Blitter: full coverage and coverage runs add.
  void BlitH(int32_t x, int32_t y, int32_t width) override { AddSpan(x, y, width, 255); }
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;

 protected:
  Blitter* real_;
};

class RunCoverageAccumulator final : public CoverageAccumulator {
 public:
  // Covers the path's bounds within the clip (the clip for an inverse fill).
  RunCoverageAccumulator(Blitter* real, const IntRect& path_bounds, const IntRect& clip_bounds, bool inverse);
  ~RunCoverageAccumulator() override;

  void AddCoverageArray(int32_t x, int32_t y, const uint8_t* coverage, int32_t length) override;
  void AddPixel(int32_t x, int32_t y, uint8_t coverage) override;
  void AddSpan(int32_t x, int32_t y, int32_t width, uint8_t coverage) override;
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override;
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void BlitAntiRect(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la, uint8_t ra) override;
  Blitter* GetRealBlitter(bool force) override { return real_; }
  void FlushIfYChanged(int32_t y) override {
    if (y != current_y_) Flush(y);
  }
  int32_t width() const override { return width_; }

  // Hands on the current row (the accumulator then stands at `next_y`).
  void Flush(int32_t next_y);
  int32_t left() const { return left_; }
  int32_t top() const { return top_; }

 private:
  void ResetRow();
  // Leaves a run boundary at x (relative to left); searches from offset_x_.
  void SplitAt(int32_t x);

  int32_t current_y_;
  int32_t width_ = 0, left_ = 0, top_ = 0;
  std::vector<int16_t> runs_;
  std::vector<uint8_t> alpha_;
  int32_t offset_x_ = 0;
};

class MaskCoverageAccumulator final : public CoverageAccumulator {
 public:
  // The mask covers the path's bounds within the clip.
  MaskCoverageAccumulator(Blitter* real, const IntRect& path_bounds, const IntRect& clip_bounds);

  void AddCoverageArray(int32_t x, int32_t y, const uint8_t* coverage, int32_t length) override;
  void AddPixel(int32_t x, int32_t y, uint8_t coverage) override;
  void AddSpan(int32_t x, int32_t y, int32_t width, uint8_t coverage) override;
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override;       // WriteMaskVerticalRun
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override;   // WriteMaskRectangle
  void BlitAntiRect(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la,
                    uint8_t ra) override;  // WriteMaskAntiRectangle
  Blitter* GetRealBlitter(bool force) override { return force ? real_ : this; }
  void FlushIfYChanged(int32_t) override {}
  int32_t width() const override { return mask_.bounds.width(); }

  // The mask through the real blitter (clipped to the clip rect).
  void BlitToReal();
  const CoverageMask& mask() const { return mask_; }
  // The mask byte of device column 0 in row y (row[x] addresses column x); null outside the mask.
  uint8_t* Row(int32_t y);

 private:
  CoverageMask mask_;
  IntRect clip_;
  uint8_t inline_[kInlineAccumulatorMaskBytes];
  std::vector<uint8_t> heap_;
  uint8_t* cached_row_ = nullptr;
  int32_t cached_y_ = INT32_MIN;
};

// How one pixel's coverage is blitted: partial = coverage x full >> 8 accumulates when `full` is
// not 255 or there is no real blitter; otherwise the coverage is written.
void BlitSinglePixelCoverage(CoverageAccumulator* accumulator, int32_t y, int32_t x, uint8_t coverage,
                             uint8_t full_coverage, uint8_t* mask_row, bool using_mask, bool no_real_blitter,
                             bool safe_add);

// The coverage of a saved trapezoid row from saved y to lower y (16.16) within pixel row y.
uint8_t SavedRowFullCoverage(int32_t saved_y, int32_t lower_y);

// Blits the part of pixel row y between a left and a right edge whose x (16.16) runs from the upper
// to the lower values within the row; `full_coverage` is the row's height as coverage. Each pixel
// gets full coverage times the exact share of its width the edges leave it, averaged over the row.
// The x steps are those of the edges (the exact area needs only the end points).
void BlitTrapezoidRow(CoverageAccumulator* accumulator, int32_t y, int32_t upper_left, int32_t upper_right,
                      int32_t lower_left, int32_t lower_right, int32_t left_dy, int32_t right_dy,
                      uint8_t full_coverage, uint8_t* mask_row, bool using_mask, bool no_real_blitter,
                      bool safe_add);

// Blits the trapezoid row saved on `left` (its partner is the right edge) down to lower y, with the
// lower x of both edges, clipped to [left clip, right clip] (16.16), and clears the partner. A full
// row whose edges lie within a pixel of their neighbours accumulates instead of writing, as another
// pair of edges may still add to those pixels.
void BlitSavedTrapezoidRow(FractionalEdge* left, int32_t lower_y, int32_t lower_left_x, int32_t lower_right_x,
                           CoverageAccumulator* accumulator, uint8_t* mask_row, bool using_mask,
                           bool no_real_blitter, int32_t left_clip_x, int32_t right_clip_x);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_COVERAGE_ACCUMULATOR_H_
