// Region: a set of integer pixels stored as horizontal bands of intervals. The run pointer is
// kEmptyRuns for the empty region (bounds all 0), null for a region that is exactly its bounds, and
// otherwise a shared, reference-counted RegionRunBlock.
//
// Run values: the top y, then per band {bottom y, interval count, left and right of each interval,
// kRegionRunSentinel}, then a final kRegionRunSentinel.
#ifndef BRONTILE_GRAPHICS_RASTER_REGION_H_
#define BRONTILE_GRAPHICS_RASTER_REGION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "graphics/core/geometry.h"

namespace graphics {

inline constexpr int32_t kRegionRunSentinel = 0x7FFFFFFF;
// The largest run count a run block may hold (2^29 - 5).
inline constexpr int32_t kMaxRegionRunCount = (1 << 29) - 5;

struct RegionRunBlock {
  std::atomic<int32_t> ref_count;
  int32_t run_count;
  int32_t band_count;
  int32_t interval_count;
  int32_t* runs() { return reinterpret_cast<int32_t*>(this + 1); }
  const int32_t* runs() const { return reinterpret_cast<const int32_t*>(this + 1); }
};

class Region {
 public:
  Region() = default;
  Region(const Region& other);
  Region& operator=(const Region& other);
  ~Region();

  const IntRect& bounds() const { return bounds_; }
  bool IsEmpty() const { return runs_ == EmptyRuns(); }
  bool IsRect() const { return runs_ == nullptr; }
  bool IsComplex() const { return !IsEmpty() && !IsRect(); }
  const RegionRunBlock* run_block() const { return IsComplex() ? runs_ : nullptr; }

  static RegionRunBlock* EmptyRuns() { return reinterpret_cast<RegionRunBlock*>(intptr_t{-1}); }

 private:
  friend bool RegionSetRect(Region*, const IntRect&);
  friend void RegionSetEmpty(Region*);
  friend bool RegionSetBands(Region*, const std::vector<std::vector<int32_t>>&, int32_t, const std::vector<int32_t>&);
  friend void RegionTranslate(const Region&, int32_t, int32_t, Region*);
  friend bool RegionEquals(const Region&, const Region&);
  friend void RegionOpInto(Region*, const Region&, const Region&, int32_t);
  friend bool RegionSetRunValues(Region*, const int32_t*, int32_t);
  void Release();

  IntRect bounds_;
  RegionRunBlock* runs_ = EmptyRuns();
};

void RegionSetEmpty(Region* region);
// False (and the empty region) for an empty rectangle, one whose width or height does not fit in
// 31 bits, or one whose right or bottom is 2^31 - 1. The old run block is released either way.
bool RegionSetRect(Region* region, const IntRect& rect);
// Builds the region from bands: band i covers rows [previous bottom, bottoms[i]) (the first starts
// at `top`) with the intervals {left, right, left, right, ...} of bands[i]. Bands must go down and
// intervals within a band must be sorted and apart; empty bands are allowed. False (and the empty
// region) when the bands hold nothing or are malformed. One band of one interval is a rectangle.
bool RegionSetBands(Region* region, const std::vector<std::vector<int32_t>>& bands, int32_t top,
                    const std::vector<int32_t>& bottoms);
// Translates into `destination` (which may be `region`); edges saturate instead of wrapping.
void RegionTranslate(const Region& region, int32_t dx, int32_t dy, Region* destination);
bool RegionEquals(const Region& a, const Region& b);

// Set operations of regions. The result is canonical: no empty band at the top or bottom, and no
// two touching bands with the same intervals.
enum RegionOp : int32_t { kRegionOpDifference = 0, kRegionOpIntersect = 1, kRegionOpUnion = 2 };
// destination = a op b; destination may be a or b.
void RegionOpInto(Region* destination, const Region& a, const Region& b, int32_t op);
// Intersect on a rectangle region cuts its bounds in place; every other case is the set operation
// with the rectangle. True when the result is not empty.
bool RegionOpRect(Region* region, const IntRect& rect, int32_t op);
// Writes the bounds' top and bottom; answers twice the interval count (2 for a rectangle, 0 for
// the empty region).
int32_t RegionBandInfo(const Region& region, int32_t* top, int32_t* bottom);
// Builds the region from canonical run values {top, bands..., sentinel} (count of them given):
// one band of one interval becomes a rectangle, no interval the empty region. False when empty.
bool RegionSetRunValues(Region* region, const int32_t* runs, int32_t run_count);

// The rectangles of a region within a clip, band by band, left to right within a band.
struct RegionClipIterator {
  RegionClipIterator(const Region& region, const IntRect& clip);
  // The next clipped rectangle; false when done.
  bool Next(IntRect* out);

  IntRect clip;
  const Region* region;
  const int32_t* runs = nullptr;  // at the next interval's left edge, or the band's sentinel
  int32_t band_top = 0;
  int32_t band_bottom = 0;
  bool done = false;
};
bool NextClippedRegionRect(RegionClipIterator* iterator, IntRect* out);

// Calls `callback` with every rectangle: a rectangle region once; a band of one interval once
// (band high); a band of several intervals one row at a time. An empty callback ends the process.
void ForEachRegionRect(const Region& region, const std::function<void(const IntRect&)>& callback);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_REGION_H_
