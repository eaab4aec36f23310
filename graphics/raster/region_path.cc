/*
 * Turns the spans of a filled path into a region. RegionSetPath narrows the problem first: a
 * complex clip is replaced by its bounds and intersected afterwards, and a clip too large for
 * fixed-point edges is cut into tiles that each go through RegionSetPath again. What remains is
 * one fill within a rectangle, whose blits arrive at a RegionRunBuilder and pass through
 * RegionRunBuilderAddSpan. A builder has to be sized by InitRegionRunBuilder, fed rows from top to
 * bottom, and then closed with Finish, which rewrites its bands as run values.
 */
#include "graphics/raster/region_path.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "graphics/core/fatal_error.h"
#include "graphics/raster/scan_convert.h"

namespace graphics {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
// A signed 16.16 value reaches 32767, so a tile of 16383 pixels stays within half of that range.
constexpr int32_t kTileSize = 0x3FFF;

// The clamp is done in double because float cannot hold 2^31 - 1: it would round up to 2^31 and
// the cast would overflow. NaN becomes 0. The cast truncates toward zero, so callers apply floor
// or ceil first.
int32_t Saturate(double v) {
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, double(std::numeric_limits<int32_t>::min()), double(kInt32Max)));
}

// inverse ? clip : empty.
bool SetClipOrEmpty(Region* region, const Region& clip, bool inverse) {
  if (inverse) {
    *region = clip;
  } else {
    RegionSetEmpty(region);
  }
  return !region->IsEmpty();
}

}  // namespace

// ---- Run builder ------------------------------------------------------------------------------

RegionRunBuilder::~RegionRunBuilder() { std::free(storage_); }

bool InitRegionRunBuilder(RegionRunBuilder* builder, int32_t height, int32_t max_transitions, bool inverse) {
  if (height < 0 || max_transitions < 0) return false;
  // Three words of a band are its row, its count and its sentinel; an inverse fill gets two more
  // for one extra span per row. The sizes are multiplied in 64 bits so that an excessive total is
  // rejected here and not wrapped.
  const int64_t band_words = int64_t{max_transitions} + (inverse ? 5 : 3);
  if (band_words > kInt32Max || height == kInt32Max) return false;
  const int64_t bands = int64_t{height} + 1;
  int64_t total = band_words * bands + (inverse ? 10 : 0);
  if (total > kInt32Max) return false;
  // Storage from an earlier use is released, so a builder can be initialised again.
  std::free(builder->storage_);
  builder->storage_ = static_cast<int32_t*>(std::calloc(static_cast<size_t>(total), sizeof(int32_t)));
  builder->storage_words_ = builder->storage_ ? static_cast<int32_t>(total) : 0;
  builder->current_ = builder->previous_ = -1;
  builder->cursor_ = 0;
  return builder->storage_ != nullptr;
}

// The estimate of transitions bounds the spans of the walker's rows; clipped edges and the inverse
// wrapper may add a few more, so the storage grows instead of overrunning.
void RegionRunBuilder::Reserve(int64_t words) {
  if (words <= storage_words_) return;
  // Doubling keeps the number of reallocations low; offsets are int32_t, which caps the size.
  const int64_t grown = std::min<int64_t>(std::max<int64_t>(words, int64_t{storage_words_} * 2), kInt32Max);
  if (words > grown) ReportGraphicsFatalError("region run builder too large");
  auto* bigger = static_cast<int32_t*>(std::realloc(storage_, static_cast<size_t>(grown) * sizeof(int32_t)));
  if (!bigger) ReportGraphicsFatalError("region run builder out of memory");
  storage_ = bigger;
  storage_words_ = static_cast<int32_t>(grown);
}

// Writes the count left open while spans were added, then leaves cursor_ just past the sentinel,
// where the next band starts. Callers must have reserved that sentinel's word.
void RegionRunBuilder::CloseBand() {
  int32_t* s = storage_;
  const int32_t count = cursor_ - current_ - 2;
  s[current_ + 1] = count;
  // Only the x values are compared, which is enough because gap rows get a band of their own, so
  // the previous band always ends on the row just above. Rows 5 and 6 that both hold {2, 5} become
  // one band whose last row is 6.
  if (previous_ >= 0 && s[previous_ + 1] == count &&
      std::memcmp(s + previous_ + 2, s + current_ + 2, sizeof(int32_t) * static_cast<size_t>(count)) == 0) {
    // The band above absorbs this one; its storage is reused.
    s[previous_] = s[current_];
    current_ = previous_;
    cursor_ = previous_ + 2 + count;
  } else {
    previous_ = current_;
  }
  s[cursor_] = kRegionRunSentinel;
  cursor_ += 1;
}

void RegionRunBuilderAddSpan(RegionRunBuilder* b, int32_t x, int32_t y, int32_t width) {
  if (width <= 0) return;
  if (b->current_ < 0) {
    b->Reserve(4);
    b->top_ = y;
    b->current_ = 0;
    // cursor_ skips the count word at offset 1, which CloseBand fills in.
    b->storage_[0] = y;
    b->cursor_ = 2;
  } else if (y != b->storage_[b->current_]) {
    if (y < b->storage_[b->current_]) ReportGraphicsFatalError("region spans out of row order");
    const int32_t last = b->storage_[b->current_];
    b->CloseBand();
    if (y > last + 1) {
      // An empty band for the gap rows.
      b->Reserve(int64_t{b->cursor_} + 3);
      // The gap band carries no x values, and its last row is the one above y. Without it, the
      // next band would stretch up over the missing rows, since a band's top is implied by the
      // bottom before it.
      b->current_ = b->cursor_;
      b->storage_[b->current_] = y - 1;
      b->cursor_ = b->current_ + 2;
      b->CloseBand();
    }
    b->Reserve(int64_t{b->cursor_} + 4);
    b->current_ = b->cursor_;
    b->storage_[b->current_] = y;
    b->cursor_ = b->current_ + 2;
  }
  // The right edge stops one short of kRegionRunSentinel, so no x value can be mistaken for the
  // end of a band.
  const int32_t right = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + width, kInt32Max - 1));
  int32_t* s = b->storage_;
  // A span that starts where the last one ended extends it, which keeps intervals apart. Spans
  // within a row must come left to right.
  if (b->cursor_ > b->current_ + 2 && s[b->cursor_ - 1] == x) {
    s[b->cursor_ - 1] = right;
    return;
  }
  // Room for two x values and the sentinel that CloseBand adds. Reserve may move the storage, so
  // the pointer is read again afterwards.
  b->Reserve(int64_t{b->cursor_} + 3);
  s = b->storage_;
  s[b->cursor_++] = x;
  s[b->cursor_++] = right;
}

void RegionRunBuilder::BlitH(int32_t x, int32_t y, int32_t width) { RegionRunBuilderAddSpan(this, x, y, width); }

void RegionRunBuilder::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  // Any coverage counts as inside.
  for (int32_t i = 0; runs[i] > 0; i += runs[i]) {
    if (aa[i] != 0) RegionRunBuilderAddSpan(this, x + i, y, runs[i]);
  }
}

void RegionRunBuilder::BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) {
  if (alpha == 0) return;
  for (int32_t i = 0; i < height; ++i) RegionRunBuilderAddSpan(this, x, y + i, 1);
}

void RegionRunBuilder::BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  for (int32_t i = 0; i < height; ++i) RegionRunBuilderAddSpan(this, x, y + i, width);
}

bool RegionRunBuilder::Finish(Region* region) {
  RegionSetEmpty(region);
  if (current_ < 0) return false;
  CloseBand();
  current_ = -1;
  // cursor_ is the end of the bands.
  std::vector<int32_t> runs;
  runs.reserve(static_cast<size_t>(cursor_) + 2);
  runs.push_back(top_);
  for (int32_t o = 0; o < cursor_;) {
    const int32_t count = storage_[o + 1];
    // The builder keeps a band's last row, while run values want the exclusive bottom, and x
    // values are counted in pairs. Spans at x 2, width 3, on rows 5 and 6 give {5, 7, 1, 2, 5,
    // sentinel, sentinel}, which is a rectangle.
    runs.push_back(storage_[o] + 1);
    runs.push_back(count / 2);
    runs.insert(runs.end(), storage_ + o + 2, storage_ + o + 2 + count);
    runs.push_back(kRegionRunSentinel);
    o += count + 3;
  }
  runs.push_back(kRegionRunSentinel);
  return RegionSetRunValues(region, runs.data(), static_cast<int32_t>(runs.size()));
}

int32_t RegionRunBuilder::band_count_for_testing() const {
  // The closed bands lie before the open one.
  int32_t bands = current_ >= 0 ? 1 : 0;
  // The open band is counted apart because its count word is not written until CloseBand.
  for (int32_t o = 0; o < (current_ >= 0 ? current_ : cursor_); o += storage_[o + 1] + 3) ++bands;
  return bands;
}

// ---- Regions from paths -----------------------------------------------------------------------

bool RegionSetPath(Region* region, const VectorPath& path, const Region& origin_clip) {
  const Region clip = origin_clip;  // the region may be the clip
  const bool inverse = (path.fill_type() & 2) != 0;
  // A path with nothing to fill leaves no pixels, or the whole clip when the fill is inverse.
  if (clip.IsEmpty() || !path.storage().BoundsFinite() || path.verb_count() == 0) {
    return SetClipOrEmpty(region, clip, inverse);
  }
  if (clip.IsComplex()) {
    Region bounds_clip, shape;
    RegionSetRect(&bounds_clip, clip.bounds());
    // The nested call gets a rectangle as its clip, so this branch is not taken again.
    if (!RegionSetPath(&shape, path, bounds_clip)) {
      RegionSetEmpty(region);
      return false;
    }
    RegionOpInto(region, shape, clip, kRegionOpIntersect);
    return !region->IsEmpty();
  }
  const IntRect& cb = clip.bounds();
  if (!RectExceedsFixedPointLimit(cb)) {
    // The edge estimate (a move counts for the line that closes its contour) and the path's
    // vertical extent.
    const uint8_t* verbs = path.verbs();
    const Point* points = path.points();
    int64_t edges = 0;
    float min_y = std::numeric_limits<float>::infinity(), max_y = -min_y;
    int32_t p = 0;
    for (int32_t v = 0; v < path.verb_count(); ++v) {
      const int32_t n = PointsForVerb(verbs[v]);
      edges += n;
      for (int32_t k = 0; k < n; ++k, ++p) {
        min_y = std::min(min_y, points[p].y);
        max_y = std::max(max_y, points[p].y);
      }
    }
    if (edges == 0) return SetClipOrEmpty(region, clip, inverse);
    // Rounding picks the rows whose centres fall in the path's extent: y from 0.4 to 2.6 gives top
    // 0 and bottom 3, so rows 0 to 2.
    const int32_t top = std::max(Saturate(std::floor(double(min_y) + 0.5)), cb.top);
    const int32_t bottom = std::min(Saturate(std::floor(double(max_y) + 0.5)), cb.bottom);
    if (top >= bottom) return SetClipOrEmpty(region, clip, inverse);
    const int32_t transitions =
        static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(edges, RegionBandInfo(clip, nullptr, nullptr)),
                                               kInt32Max));
    RegionRunBuilder builder;
    if (!InitRegionRunBuilder(&builder, bottom - top, transitions, inverse)) {
      RegionSetEmpty(region);
      return false;
    }
    FillPathInRegion(path, clip, &builder);
    return builder.Finish(region);
  }
  // Too large for 16.16 edges: tile by tile.
  const Rect pf = path.bounds();
  const IntRect pb{Saturate(std::floor(double(pf.left))), Saturate(std::floor(double(pf.top))),
                   Saturate(std::ceil(double(pf.right))), Saturate(std::ceil(double(pf.bottom)))};
  Region result;
  IntRect covered;
  if (IntersectIntRects(pb, cb, &covered)) {
    // Only the tiles that meet the path's bounds, on the grid anchored at the clip's corner.
    const int64_t first_col = (int64_t{covered.left} - cb.left) / kTileSize;
    const int64_t first_row = (int64_t{covered.top} - cb.top) / kTileSize;
    // Tile positions are 64-bit, so stepping past the last tile near the int32_t limit cannot
    // wrap.
    for (int64_t ty = cb.top + first_row * kTileSize; ty < covered.bottom; ty += kTileSize) {
      for (int64_t tx = cb.left + first_col * kTileSize; tx < covered.right; tx += kTileSize) {
        const int32_t w = static_cast<int32_t>(std::min<int64_t>(kTileSize, cb.right - tx));
        const int32_t h = static_cast<int32_t>(std::min<int64_t>(kTileSize, cb.bottom - ty));
        Region tile_clip, tile;
        // Each tile is filled at the origin with the path moved to meet it, which keeps
        // coordinates small; the result is then moved back.
        RegionSetRect(&tile_clip, {0, 0, w, h});
        VectorPath moved;
        OffsetPath(path, static_cast<float>(-tx), static_cast<float>(-ty), &moved);
        // The nested call reads the inverse bit from the fill type, so the moved path must carry
        // it.
        moved.set_fill_type(path.fill_type());
        if (!RegionSetPath(&tile, moved, tile_clip)) continue;
        RegionTranslate(tile, static_cast<int32_t>(tx), static_cast<int32_t>(ty), &tile);
        RegionOpInto(&result, result, tile, kRegionOpUnion);
      }
    }
  }
  if (inverse) {
    // The clip outside the path's bounds is all inside an inverse fill.
    Region outside = clip;
    RegionOpRect(&outside, pb, kRegionOpDifference);
    RegionOpInto(&result, result, outside, kRegionOpUnion);
  }
  RegionOpInto(region, result, clip, kRegionOpIntersect);
  return !region->IsEmpty();
}

}  // namespace graphics
