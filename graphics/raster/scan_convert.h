// Path scan conversion: a filled path to spans. The aliased fill walks an x-sorted active edge list
// row by row under the non-zero or even-odd rule; the anti-aliased fill runs the same walker at
// four times the resolution (supersampling shift 2) into a blitter that sums four sub-rows into
// coverage. Inverse fills draw the complement of the path inside the clip. Clips are regions;
// integer limits keep 16.16 edges from overflowing.
#ifndef BRONTILE_GRAPHICS_RASTER_SCAN_CONVERT_H_
#define BRONTILE_GRAPHICS_RASTER_SCAN_CONVERT_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "graphics/core/geometry.h"
#include "graphics/core/vector_path.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/edge.h"
#include "graphics/raster/region.h"

namespace graphics {

// Aliased clips are reduced to [-16383, 16383] in both axes.
inline constexpr int32_t kFixedPointLimit = 0x3FFF;
// Anti-aliased fills whose clipped bounds leave [-8192, 8191] are drawn aliased.
inline constexpr int32_t kSupersampleLimit = 8192;
// Anti-aliased clips are reduced to (0, 0)-(32767, 32767).
inline constexpr int32_t kRunLimit = 0x7FFF;
// The supersampling shift of the anti-aliased fill.
inline constexpr int32_t kSupersampleShift = 2;

// Forwards what falls inside a region, walking its intervals row by row.
class RegionClippingBlitter final : public Blitter {
 public:
  RegionClippingBlitter(Blitter* blitter, const Region& region);
  void BlitH(int32_t x, int32_t y, int32_t width) override;
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override;
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void BlitMask(const CoverageMask& mask, const IntRect& clip) override;

 private:
  // The intervals {left, right, ...} of row y (kRegionRunSentinel ends them) and the band's
  // bottom; null outside the region.
  const int32_t* Intervals(int32_t y, int32_t* band_bottom);

  Blitter* blitter_;
  const Region& region_;
  // The cached band: rows [band_top_, band_bottom_), its runs.
  int32_t band_top_ = 0;
  int32_t band_bottom_ = 0;
  const int32_t* band_runs_ = nullptr;
  std::vector<uint8_t> aa_;
  std::vector<int16_t> runs_;
};

// What the walker draws into: a wrapped or the given blitter, and the clip rectangle to pass to
// the walker (none when the path lies inside the clip).
struct FillClipChoice {
  Blitter* blitter = nullptr;
  const IntRect* clip_rect = nullptr;
  IntRect clip_storage;
  std::optional<RectClippingBlitter> rect_clipper;
  std::optional<RegionClippingBlitter> region_clipper;
};

void InitFillClipChoice(FillClipChoice* choice, Blitter* blitter, const Region* region, const IntRect& bounds,
                        bool skip_reject_test, bool bounds_pre_clipped);

// True when the rectangle is empty or any side lies outside [-16383, 16383].
bool RectExceedsFixedPointLimit(const IntRect& rect);

// The part of `rect` inside `region`, rect by rect.
void BlitRectInRegion(Blitter* blitter, const IntRect& rect, const Region& region);
// For inverse fills: the clip's rows above the path's top and below its bottom.
void BlitRegionAbovePath(Blitter* blitter, const IntRect& bounds, const Region& region);
void BlitRegionBelowPath(Blitter* blitter, const IntRect& bounds, const Region& region);

// Sorts edge pointers by first row, then x (introspective quicksort).
void SortEdges(LineEdge** edges, int32_t count);

// Builds, sorts and walks the path's edges. Start and stop rows are unshifted; spans come out in
// coordinates scaled by 2^shift.
void WalkPathEdges(const VectorPath& path, const IntRect& clip, Blitter* blitter, int32_t start_row,
                   int32_t stop_row, int32_t shift, bool path_inside_clip);

void FillPathInRegion(const VectorPath& path, const Region& clip, Blitter* blitter);
void FillPathAntiAliasedInRegion(const VectorPath& path, const Region& clip, Blitter* blitter, bool force_runs);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_SCAN_CONVERT_H_
