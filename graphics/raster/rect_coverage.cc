#include "graphics/raster/rect_coverage.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/raster/scan_convert.h"

namespace graphics {
namespace {

constexpr int32_t kShift = kSupersampleShift;
constexpr int32_t kScale = 1 << kShift;

// The sub-pixel boundary an edge at device coordinate v falls on: its 26.6 value at four times the
// resolution, rounded to the nearest boundary as the walker rounds a vertical edge's x and an
// edge's first and last sub-row.
int32_t SubPixelEdge(float v) {
  const double fixed = std::nearbyint(static_cast<double>(v) * static_cast<double>(64 << kShift));
  return static_cast<int32_t>((static_cast<int64_t>(fixed) + 32) >> 6);
}

// Covered sub-samples of pixel `p` along one axis (0 to 4) for the span [begin, end).
int32_t Covered(int32_t begin, int32_t end, int32_t p) {
  const int32_t low = std::max(begin, p * kScale), high = std::min(end, p * kScale + kScale);
  return std::max(0, high - low);
}

uint8_t AlphaOf(int32_t sum) { return static_cast<uint8_t>(sum >= kScale * kScale ? 255 : sum * 16); }

int32_t FloorDiv(int32_t v) { return v >> kShift; }  // arithmetic shift: floor
int32_t CeilDiv(int32_t v) { return (v + kScale - 1) >> kShift; }

}  // namespace

IntRect RectCoverage::PixelBounds() const {
  if (IsEmpty()) return {};
  return {FloorDiv(sub_left), FloorDiv(sub_top), CeilDiv(sub_right), CeilDiv(sub_bottom)};
}

uint8_t RectCoverage::At(int32_t x, int32_t y) const {
  if (IsEmpty()) return 0;
  return AlphaOf(Covered(sub_left, sub_right, x) * Covered(sub_top, sub_bottom, y));
}

bool ComputeRectCoverage(const Rect& rect, RectCoverage* out) {
  if (!std::isfinite(rect.left) || !std::isfinite(rect.top) || !std::isfinite(rect.right) ||
      !std::isfinite(rect.bottom)) {
    return false;
  }
  const float left = std::min(rect.left, rect.right), right = std::max(rect.left, rect.right);
  const float top = std::min(rect.top, rect.bottom), bottom = std::max(rect.top, rect.bottom);
  // The supersampled fill runs only over pixels within its limit; beyond, fills are aliased.
  const float limit = static_cast<float>(kSupersampleLimit) - 1;
  if (!(left >= -limit && top >= -limit && right <= limit && bottom <= limit)) return false;
  *out = {SubPixelEdge(left), SubPixelEdge(top), SubPixelEdge(right), SubPixelEdge(bottom)};
  return true;
}

void BlitRectCoverage(const RectCoverage& coverage, const IntRect& clip, Blitter* blitter) {
  IntRect pixels = coverage.PixelBounds();
  if (!IntersectIntRects(pixels, clip, &pixels)) return;
  const int32_t width = pixels.width();
  // Columns between the first and the last are covered all across.
  auto row_alpha = [&](int32_t x, int32_t rows) {
    return AlphaOf(Covered(coverage.sub_left, coverage.sub_right, x) * rows);
  };
  for (int32_t y = pixels.top; y < pixels.bottom;) {
    const int32_t rows = Covered(coverage.sub_top, coverage.sub_bottom, y);
    int32_t band = 1;
    if (rows == kScale) {
      while (y + band < pixels.bottom && Covered(coverage.sub_top, coverage.sub_bottom, y + band) == kScale) ++band;
    }
    if (rows == kScale && width >= 2) {
      blitter->BlitAntiRect(pixels.left, y, width - 2, band, row_alpha(pixels.left, rows),
                            row_alpha(pixels.right - 1, rows));
    } else if (width == 1) {
      blitter->BlitV(pixels.left, y, band, row_alpha(pixels.left, rows));
    } else {
      // One row of runs, read at pixel offsets: entry i holds the run starting at pixel left + i.
      constexpr int32_t kShortRow = 64;
      uint8_t short_aa[kShortRow + 1];
      int16_t short_runs[kShortRow + 1];
      std::vector<uint8_t> long_aa;
      std::vector<int16_t> long_runs;
      uint8_t* aa = short_aa;
      int16_t* runs = short_runs;
      if (width > kShortRow) {
        long_aa.resize(static_cast<size_t>(width) + 1);
        long_runs.resize(static_cast<size_t>(width) + 1);
        aa = long_aa.data();
        runs = long_runs.data();
      }
      aa[0] = row_alpha(pixels.left, rows);
      runs[0] = 1;
      if (width > 2) {
        aa[1] = row_alpha(pixels.left + 1, rows);
        runs[1] = static_cast<int16_t>(width - 2);
      }
      aa[width - 1] = row_alpha(pixels.right - 1, rows);
      runs[width - 1] = 1;
      runs[width] = 0;
      blitter->BlitAntiH(pixels.left, y, aa, runs);
    }
    y += band;
  }
}

}  // namespace graphics
