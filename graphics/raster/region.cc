/*
 * Stores a set of pixels as an empty marker, a plain rectangle, or a shared, reference-counted
 * block of run values, and combines, moves, compares and walks such sets. A run block holds the
 * top row, then for each band its bottom, its interval count, its left/right pairs and a sentinel,
 * with one more sentinel at the end. Set operations walk two regions with cursors, cut the rows
 * into slabs where neither side changes, combine the intervals of each slab and let a writer merge
 * equal neighbours. The result goes back through the setters, which turn a single interval in a
 * single band into a plain rectangle. Equality depends on that one form per shape.
 */
#include "graphics/raster/region.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "graphics/core/fatal_error.h"

namespace graphics {

namespace {

constexpr int64_t kCoordMax = 2147483647;

// Header and run values share one allocation. The block starts with one reference, owned by the
// caller, and its run values are left unset for the caller to fill. The limit is checked on the
// 64-bit count, before it is narrowed to 32 bits.
RegionRunBlock* AllocRunBlock(int64_t run_count) {
  if (run_count > kMaxRegionRunCount) ReportGraphicsFatalError("region run count too large");
  void* memory = std::malloc(sizeof(RegionRunBlock) + sizeof(int32_t) * static_cast<size_t>(run_count));
  if (!memory) ReportGraphicsFatalError("region runs out of memory");
  auto* block = new (memory) RegionRunBlock;
  block->ref_count.store(1, std::memory_order_relaxed);
  block->run_count = static_cast<int32_t>(run_count);
  block->band_count = 0;
  block->interval_count = 0;
  return block;
}

// Whoever drops the last reference destroys and frees the block. The acquire-release order makes
// the other owners' earlier accesses happen before the free. The block came from malloc and
// placement new, hence the explicit destructor call and free.
void UnrefRunBlock(RegionRunBlock* block) {
  if (block->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->~RegionRunBlock();
    std::free(block);
  }
}

bool FitsIn31Bits(int64_t v) { return v >= 0 && v <= kCoordMax; }

// Adds in 64 bits and clamps to plus or minus kCoordMax, so the sum cannot wrap: 2147483000 + 1000
// gives 2147483647.
int32_t SaturatingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, -kCoordMax, kCoordMax));
}

}  // namespace

// Copying shares the run block and costs one reference. Code that writes run values in place must
// therefore first know that it holds the sole reference, as RegionTranslate does.
Region::Region(const Region& other) : bounds_(other.bounds_), runs_(other.runs_) {
  if (IsComplex()) runs_->ref_count.fetch_add(1, std::memory_order_relaxed);
}

Region& Region::operator=(const Region& other) {
  // Self-assignment has to be skipped: Release would reset runs_ to the empty marker before it was
  // copied back.
  if (this != &other) {
    if (other.IsComplex()) other.runs_->ref_count.fetch_add(1, std::memory_order_relaxed);
    Release();
    bounds_ = other.bounds_;
    runs_ = other.runs_;
  }
  return *this;
}

Region::~Region() { Release(); }

// Gives up the run block, if there is one, and leaves the empty marker, so a second call does
// nothing. bounds_ keeps its old value; each caller here that goes on using the region sets it
// afterwards.
void Region::Release() {
  if (IsComplex()) UnrefRunBlock(runs_);
  runs_ = EmptyRuns();
}

void RegionSetEmpty(Region* region) {
  region->Release();
  region->bounds_ = {};
}

// A null runs_ marks a plain rectangle. On false the region has been emptied and its former
// content is gone.
bool RegionSetRect(Region* region, const IntRect& rect) {
  region->Release();
  // Width and height must fit in 31 bits: edges -2000000000 and 2000000000 are both valid 32-bit
  // values, but their width of 4000000000 is refused. A right or bottom edge equal to the sentinel
  // is refused too, since it would read as the end of a list once written as a run value.
  if (rect.IsEmpty() || !FitsIn31Bits(rect.width64()) || !FitsIn31Bits(rect.height64()) ||
      rect.right == kRegionRunSentinel || rect.bottom == kRegionRunSentinel) {
    region->bounds_ = {};
    return false;
  }
  region->bounds_ = rect;
  region->runs_ = nullptr;
  return true;
}

// Builds a region from rows of sorted left/right pairs; band i reaches from the previous bottom
// (or top) down to bottoms[i]. The region is emptied first, so every false return leaves it empty.
// Neighbouring bands with equal intervals are not merged here, so the caller has to pass them
// already joined if the region is to compare equal to one built by the set operations.
bool RegionSetBands(Region* region, const std::vector<std::vector<int32_t>>& bands, int32_t top,
                    const std::vector<int32_t>& bottoms) {
  RegionSetEmpty(region);
  if (bands.empty() || bands.size() != bottoms.size()) return false;
  int64_t runs = 2;  // top and the final sentinel
  int32_t intervals = 0;
  int32_t previous = top;
  // Left and right start inverted so that the first band with intervals sets them.
  IntRect bounds{std::numeric_limits<int32_t>::max(), top, std::numeric_limits<int32_t>::min(), bottoms.back()};
  for (size_t i = 0; i < bands.size(); ++i) {
    const auto& xs = bands[i];
    if (xs.size() % 2 != 0 || bottoms[i] <= previous || bottoms[i] == kRegionRunSentinel) return false;
    for (size_t k = 0; k < xs.size(); k += 2) {
      // Each interval must be non-empty and start strictly after the previous one ends. Touching
      // pairs such as [0, 5) and [5, 9) are refused, because they have to be given as [0, 9).
      if (xs[k] >= xs[k + 1] || (k > 0 && xs[k] <= xs[k - 1]) || xs[k + 1] == kRegionRunSentinel) return false;
    }
    if (!xs.empty()) {
      bounds.left = std::min(bounds.left, xs.front());
      bounds.right = std::max(bounds.right, xs.back());
    }
    previous = bottoms[i];
    intervals += static_cast<int32_t>(xs.size() / 2);
    // Bottom, count and the band's sentinel take three values besides the edges. Two bands with
    // one and two intervals need 2 + (3 + 2) + (3 + 4) = 14 values.
    runs += 3 + static_cast<int64_t>(xs.size());
  }
  if (intervals == 0) return false;
  // One interval in one band is stored as a plain rectangle, because RegionEquals treats a
  // rectangle and a run block as different.
  if (bands.size() == 1 && bands[0].size() == 2) return RegionSetRect(region, {bands[0][0], top, bands[0][1], bottoms[0]});
  RegionRunBlock* block = AllocRunBlock(runs);
  int32_t* r = block->runs();
  *r++ = top;
  for (size_t i = 0; i < bands.size(); ++i) {
    *r++ = bottoms[i];
    *r++ = static_cast<int32_t>(bands[i].size() / 2);
    for (int32_t x : bands[i]) *r++ = x;
    *r++ = kRegionRunSentinel;
  }
  *r++ = kRegionRunSentinel;
  block->band_count = static_cast<int32_t>(bands.size());
  block->interval_count = intervals;
  region->bounds_ = bounds;
  region->runs_ = block;
  return true;
}

// Moves a region, in place or into another one. The offsets are limited by the bounds before use,
// so a move that is too large stops at the edge of the range instead of squashing the shape.
void RegionTranslate(const Region& region, int32_t dx, int32_t dy, Region* destination) {
  if (region.IsEmpty()) {
    RegionSetEmpty(destination);
    return;
  }
  const IntRect& b = region.bounds_;
  // Limit the offsets so that every edge stays in the signed 32-bit range.
  int64_t ldx = std::clamp<int64_t>(dx, int64_t{std::numeric_limits<int32_t>::min()} - b.left, kCoordMax - b.right);
  int64_t ldy = std::clamp<int64_t>(dy, int64_t{std::numeric_limits<int32_t>::min()} - b.top, kCoordMax - b.bottom);
  const int32_t tx = static_cast<int32_t>(ldx), ty = static_cast<int32_t>(ldy);
  IntRect moved{SaturatingAdd(b.left, tx), SaturatingAdd(b.top, ty), SaturatingAdd(b.right, tx),
                SaturatingAdd(b.bottom, ty)};
  if (region.IsRect()) {
    RegionSetRect(destination, moved);
    return;
  }
  RegionRunBlock* source = region.runs_;
  RegionRunBlock* target;
  // The block may be edited in place when source and destination are the same region and nobody
  // else refers to it. Otherwise the values are copied, so that other regions sharing the block do
  // not move with it.
  if (destination == &region && source->ref_count.load(std::memory_order_acquire) == 1) {
    target = source;
  } else {
    target = AllocRunBlock(source->run_count);
    std::memcpy(target->runs(), source->runs(), sizeof(int32_t) * static_cast<size_t>(source->run_count));
    target->band_count = source->band_count;
    target->interval_count = source->interval_count;
    if (destination == &region) {
      // The old block is dropped after its values have been copied. For a separate destination,
      // Release drops whatever that region held before.
      UnrefRunBlock(source);
    } else {
      destination->Release();
    }
  }
  int32_t* r = target->runs();
  *r = SaturatingAdd(*r, ty);
  ++r;
  // Top and bottoms move by ty and interval edges by tx. Counts and sentinels must stay as they
  // are, so the walk steps over them.
  while (*r != kRegionRunSentinel) {
    *r = SaturatingAdd(*r, ty);
    int32_t count = r[1];
    r += 2;
    for (int32_t i = 0; i < 2 * count; ++i, ++r) *r = SaturatingAdd(*r, tx);
    ++r;  // the band's sentinel
  }
  destination->bounds_ = moved;
  destination->runs_ = target;
}

bool RegionEquals(const Region& a, const Region& b) {
  if (&a == &b) return true;
  if (a.bounds_ != b.bounds_) return false;
  // Equal pointers settle two rectangles (both null) as well as two regions sharing a block, the
  // bounds having matched already.
  if (a.runs_ == b.runs_) return true;
  if (!a.IsComplex() || !b.IsComplex()) return false;
  if (a.runs_->run_count != b.runs_->run_count) return false;
  // Comparing the raw values is enough when both blocks split the same shape into the same bands.
  return std::memcmp(a.runs_->runs(), b.runs_->runs(), sizeof(int32_t) * static_cast<size_t>(a.runs_->run_count)) ==
         0;
}

// Keeps a pointer to the region and, for a run block, one into its values, so the region must
// outlive the iterator and stay unchanged while it is in use.
RegionClipIterator::RegionClipIterator(const Region& r, const IntRect& c) : clip(c), region(&r) {
  if (r.IsEmpty() || c.IsEmpty()) {
    done = true;
  } else if (r.IsRect()) {
    band_top = r.bounds().top;
  } else {
    const int32_t* values = r.run_block()->runs();
    band_top = values[0];
    band_bottom = values[1];
    runs = values + 3;  // the first band's first left edge
  }
}

// Yields the next non-empty piece of the region inside the clip, band by band from the top and
// left to right within a band. On false, `out` is left untouched.
bool RegionClipIterator::Next(IntRect* out) {
  while (!done) {
    if (region->IsRect()) {
      done = true;
      IntRect r = region->bounds();
      IntRect cut{std::max(r.left, clip.left), std::max(r.top, clip.top), std::min(r.right, clip.right),
                  std::min(r.bottom, clip.bottom)};
      if (cut.IsEmpty()) return false;
      *out = cut;
      return true;
    }
    // Bands run downwards, so nothing from here on can reach the clip.
    if (band_top >= clip.bottom) {
      done = true;
      return false;
    }
    if (*runs == kRegionRunSentinel) {
      // Next band: the sentinel, then {bottom, count, ...}; a second sentinel ends the region.
      const int32_t* next = runs + 1;
      if (*next == kRegionRunSentinel) {
        done = true;
        return false;
      }
      // Bands follow each other without gaps, so the old bottom is the new top; a hole between
      // rows is a band with a count of zero. Such a band has its sentinel straight away and is
      // passed over by this same step.
      band_top = band_bottom;
      band_bottom = next[0];
      runs = next + 2;
      continue;
    }
    IntRect r{runs[0], band_top, runs[1], band_bottom};
    runs += 2;
    IntRect cut{std::max(r.left, clip.left), std::max(r.top, clip.top), std::min(r.right, clip.right),
                std::min(r.bottom, clip.bottom)};
    if (cut.IsEmpty()) continue;
    *out = cut;
    return true;
  }
  return false;
}

bool NextClippedRegionRect(RegionClipIterator* iterator, IntRect* out) { return iterator->Next(out); }

// Visits the region in scan order. A band with one interval comes as one rectangle, while a band
// with several is split into single rows, so that calls go left to right and then down. Rows 10 to
// 12 with two intervals give four calls: both intervals at row 10, then both at row 11.
void ForEachRegionRect(const Region& region, const std::function<void(const IntRect&)>& callback) {
  if (!callback) ReportGraphicsFatalError("region visitor without a callback");
  if (region.IsEmpty()) return;
  if (region.IsRect()) {
    callback(region.bounds());
    return;
  }
  const int32_t* r = region.run_block()->runs();
  int32_t top = *r++;
  while (*r != kRegionRunSentinel) {
    const int32_t bottom = r[0];
    const int32_t count = r[1];
    const int32_t* xs = r + 2;
    if (count == 1) {
      callback({xs[0], top, xs[1], bottom});
    } else if (count > 1) {
      for (int32_t y = top; y < bottom; ++y) {
        for (int32_t i = 0; i < count; ++i) callback({xs[2 * i], y, xs[2 * i + 1], y + 1});
      }
    }
    // Steps over the edges and the band's sentinel to the next band's bottom, or to the final
    // sentinel.
    r = xs + 2 * count + 1;
    top = bottom;
  }
}

// ---- Set operations ---------------------------------------------------------------------------

namespace {

// Walks the bands of a region: rows [top, bottom) with intervals xs (ended by the sentinel).
struct BandCursor {
  // A rectangle is written out as a one-band run list, so the set operations handle one layout.
  // `band` then points into the cursor's own rect_runs, so a copied cursor would still refer to
  // the original's array.
  explicit BandCursor(const Region& region) {
    if (region.IsEmpty()) {
      done = true;
      return;
    }
    if (region.IsRect()) {
      const IntRect& b = region.bounds();
      rect_runs[0] = b.top;
      rect_runs[1] = b.bottom;
      rect_runs[2] = 1;
      rect_runs[3] = b.left;
      rect_runs[4] = b.right;
      rect_runs[5] = kRegionRunSentinel;
      rect_runs[6] = kRegionRunSentinel;
      Start(rect_runs);
    } else {
      Start(region.run_block()->runs());
    }
  }
  void Start(const int32_t* runs) {
    top = runs[0];
    band = runs + 1;
    bottom = band[0];
  }
  // The intervals over row y (kEmpty outside the region).
  const int32_t* IntervalsAt(int32_t y) const { return done || y < top ? kEmpty : band + 2; }
  int32_t CountAt(int32_t y) const { return done || y < top ? 0 : band[1]; }
  // The next row where this region's intervals change.
  int64_t NextChange(int32_t y) const {
    // Lies beyond any 32-bit row, so a finished cursor does not limit the next slab.
    if (done) return int64_t{1} << 40;
    return y < top ? top : bottom;
  }
  // Moves on when row y ends the current band.
  void Advance(int32_t y) {
    // A row inside the band or above the region leaves the cursor where it is. Slabs end no later
    // than the next change, so a band's bottom is not stepped past.
    if (done || y < top || y != bottom) return;
    band += 2 + 2 * band[1] + 1;
    if (band[0] == kRegionRunSentinel) {
      done = true;
      return;
    }
    top = bottom;
    bottom = band[0];
  }

  static constexpr int32_t kEmpty[1] = {kRegionRunSentinel};
  int32_t rect_runs[7];
  const int32_t* band = nullptr;
  int32_t top = 0;
  int32_t bottom = 0;
  bool done = false;
};

// Writes the intervals of (a op b) from out on and answers their end; both lists are sorted,
// apart and sentinel-ended, and out has room for all their values.
int32_t* CombineIntervals(const int32_t* a, const int32_t* b, int32_t op, int32_t* out) {
  if (op == kRegionOpIntersect) {
    while (*a != kRegionRunSentinel && *b != kRegionRunSentinel) {
      const int32_t left = std::max(a[0], b[0]), right = std::min(a[1], b[1]);
      if (left < right) {
        out[0] = left;
        out[1] = right;
        out += 2;
      }
      // The interval that ends first cannot meet anything further on the other side, so that list
      // moves on.
      if (a[1] < b[1]) a += 2;
      else b += 2;
    }
    return out;
  }
  // Union with one empty side and difference with an empty b are plain copies. Past this point a
  // union has at least one interval on both sides, which the first take() needs.
  if (*b == kRegionRunSentinel || (op == kRegionOpUnion && *a == kRegionRunSentinel)) {
    const int32_t* from = *b == kRegionRunSentinel ? a : b;
    while (*from != kRegionRunSentinel) *out++ = *from++;
    return out;
  }
  if (op == kRegionOpUnion) {
    // Merge by left edge, joining what touches or overlaps.
    int32_t left, right;
    auto take = [&](const int32_t*& p) {
      left = p[0];
      right = p[1];
      p += 2;
    };
    if (a[0] < b[0]) take(a);
    else take(b);
    for (;;) {
      const int32_t* next;
      if (*a == kRegionRunSentinel && *b == kRegionRunSentinel) break;
      if (*b == kRegionRunSentinel || (*a != kRegionRunSentinel && a[0] < b[0])) next = a;
      else next = b;
      // `<=` also joins intervals that just touch: [0, 5) and [5, 9) become [0, 9), which keeps
      // the list free of adjacent pairs.
      if (next[0] <= right) {
        right = std::max(right, next[1]);
      } else {
        out[0] = left;
        out[1] = right;
        out += 2;
        left = next[0];
        right = next[1];
      }
      if (next == a) a += 2;
      else b += 2;
    }
    out[0] = left;
    out[1] = right;
    return out + 2;
  }
  // Difference: each interval of a less the intervals of b that meet it.
  while (*a != kRegionRunSentinel) {
    int32_t left = a[0];
    const int32_t right = a[1];
    while (*b != kRegionRunSentinel && b[1] <= left) b += 2;
    // A separate pointer walks the cuts, because an interval of b may reach into the next interval
    // of a as well. For a = [0, 10) and b = [2, 4), [6, 12) the output is [0, 2) and [4, 6); the
    // last cut passes the right edge and ends the walk.
    const int32_t* cut = b;
    while (*cut != kRegionRunSentinel && cut[0] < right) {
      if (cut[0] > left) {
        out[0] = left;
        out[1] = cut[0];
        out += 2;
      }
      left = std::max(left, cut[1]);
      if (cut[1] >= right) break;
      cut += 2;
    }
    if (left < right) {
      out[0] = left;
      out[1] = right;
      out += 2;
    }
    a += 2;
  }
  return out;
}

// Builds canonical run values band by band into a growing buffer.
class RunWriter {
 public:
  explicit RunWriter(std::vector<int32_t>* runs) : runs_(runs) {}
  // Starts band [top, bottom) with room for `values` interval values; answers where they go.
  int32_t* Begin(int32_t top, int32_t bottom, size_t values) {
    // The six extra values cover the top, the bottom, the count and both sentinels. Resizing may
    // move the buffer, so a pointer returned by an earlier call is no longer valid after this.
    if (runs_->size() < size_ + values + 6) runs_->resize(std::max(runs_->size() * 2, size_ + values + 64));
    int32_t* r = runs_->data();
    if (size_ == 0) r[size_++] = top;
    band_ = size_;
    r[size_++] = bottom;
    r[size_++] = 0;
    return r + size_;
  }
  // Closes the band opened by Begin, `end` being one past its last interval value. The band is
  // dropped, merged into the previous one or kept.
  void End(const int32_t* end) {
    int32_t* r = runs_->data();
    const size_t first = band_ + 2;
    const size_t count = static_cast<size_t>(end - (r + first));
    if (count == 0 && last_band_ == kNone) {
      // Resetting the size also discards the top, so the next Begin writes its own row as the
      // region's top.
      size_ = 0;  // no empty band on top
      return;
    }
    // The same intervals as in the band above: that band's bottom is moved down and the new band
    // is dropped. Rows 0 to 5 and 5 to 10 with equal intervals become one band from 0 to 10. Two
    // empty bands merge in the same way.
    if (last_band_ != kNone && static_cast<size_t>(r[last_band_ + 1]) * 2 == count &&
        std::equal(r + last_band_ + 2, r + last_band_ + 2 + count, r + first)) {
      r[last_band_] = r[band_];
      size_ = band_;
      return;
    }
    r[band_ + 1] = static_cast<int32_t>(count / 2);
    size_ = first + count;
    r[size_++] = kRegionRunSentinel;
    last_band_ = band_;
  }
  // Drops a trailing empty band and adds the final sentinel; false when nothing was written.
  bool Finish() {
    if (size_ == 0) return false;
    int32_t* r = runs_->data();
    // Removing one band is enough, since End has already merged consecutive empty ones.
    if (r[last_band_ + 1] == 0) size_ = last_band_;
    r[size_++] = kRegionRunSentinel;
    return true;
  }
  const int32_t* data() const { return runs_->data(); }
  size_t size() const { return size_; }

 private:
  static constexpr size_t kNone = ~size_t{0};
  std::vector<int32_t>* runs_;
  size_t size_ = 0;
  size_t band_ = 0;
  size_t last_band_ = kNone;
};

}  // namespace

// Copies finished run values into a region, deriving bounds and counts on the way. The layout is
// taken as given: the walk relies on the sentinels and counts, and run_count must cover the final
// sentinel. The first band should hold intervals, as RunWriter ensures, because the bounds take
// their top from runs[0].
bool RegionSetRunValues(Region* region, const int32_t* runs, int32_t run_count) {
  RegionSetEmpty(region);
  if (run_count < 3) return false;
  int32_t bands = 0, intervals = 0;
  int32_t left = std::numeric_limits<int32_t>::max(), right = std::numeric_limits<int32_t>::min();
  const int32_t* r = runs + 1;
  int32_t bottom = runs[0];
  while (*r != kRegionRunSentinel) {
    bottom = r[0];
    const int32_t count = r[1];
    if (count > 0) {
      left = std::min(left, r[2]);
      right = std::max(right, r[2 * count + 1]);
    }
    ++bands;
    intervals += count;
    r += 2 + 2 * count + 1;
  }
  if (intervals == 0) return false;
  if (bands == 1 && intervals == 1) return RegionSetRect(region, {left, runs[0], right, bottom});
  RegionRunBlock* block = AllocRunBlock(run_count);
  std::memcpy(block->runs(), runs, sizeof(int32_t) * static_cast<size_t>(run_count));
  block->band_count = bands;
  block->interval_count = intervals;
  region->bounds_ = {left, runs[0], right, bottom};
  region->runs_ = block;
  return true;
}

// Writes (a op b) to the destination, which may be a or b itself: the general route builds its
// result in a local region and assigns it last.
void RegionOpInto(Region* destination, const Region& a, const Region& b, int32_t op) {
  // Shortcuts on empty operands, disjoint bounds and rectangles.
  const IntRect& ab = a.bounds();
  const IntRect& bb = b.bounds();
  const bool meet = !a.IsEmpty() && !b.IsEmpty() && std::max(ab.left, bb.left) < std::min(ab.right, bb.right) &&
                    std::max(ab.top, bb.top) < std::min(ab.bottom, bb.bottom);
  switch (op) {
    case kRegionOpIntersect:
      if (!meet) {
        RegionSetEmpty(destination);
        return;
      }
      if (a.IsRect() && b.IsRect()) {
        RegionSetRect(destination, {std::max(ab.left, bb.left), std::max(ab.top, bb.top),
                                    std::min(ab.right, bb.right), std::min(ab.bottom, bb.bottom)});
        return;
      }
      break;
    case kRegionOpUnion:
      if (a.IsEmpty()) {
        *destination = b;
        return;
      }
      if (b.IsEmpty()) {
        *destination = a;
        return;
      }
      if (b.IsRect() && bb.left <= ab.left && bb.top <= ab.top && bb.right >= ab.right && bb.bottom >= ab.bottom) {
        *destination = b;
        return;
      }
      if (a.IsRect() && ab.left <= bb.left && ab.top <= bb.top && ab.right >= bb.right && ab.bottom >= bb.bottom) {
        *destination = a;
        return;
      }
      break;
    case kRegionOpDifference:
      // With nothing in common, or with an empty operand, there is nothing to take away and a is
      // the answer.
      if (!meet) {
        *destination = a;
        return;
      }
      break;
    default:
      ReportGraphicsFatalError("unknown region operation");
  }

  // The buffer is kept per thread so that repeated operations reuse its memory. Old values in it
  // do no harm, as the writer starts from size zero.
  thread_local std::vector<int32_t> runs;
  RunWriter writer(&runs);
  BandCursor ca(a), cb(b);
  // Rows outside the result's possible extent are skipped.
  int64_t y = op == kRegionOpIntersect ? std::max(ab.top, bb.top)
              : op == kRegionOpDifference ? ab.top
                                          : std::min(ab.top, bb.top);
  const int64_t stop = op == kRegionOpIntersect ? std::min(ab.bottom, bb.bottom)
                       : op == kRegionOpDifference ? ab.bottom
                                                   : std::max(ab.bottom, bb.bottom);
  // Bring both cursors to row y.
  auto catch_up = [](BandCursor* c, int32_t row) {
    while (!c->done && row >= c->top && row >= c->bottom) c->Advance(c->bottom);
  };
  // An intersection may start below the top of one operand; bands that end at or above the first
  // row are skipped here.
  catch_up(&ca, static_cast<int32_t>(y));
  catch_up(&cb, static_cast<int32_t>(y));
  while (y < stop) {
    const int32_t row = static_cast<int32_t>(y);
    // The slab ends at the nearest row where either side changes. For a over rows 0 to 10 and b
    // over 5 to 15, a union gives slabs 0 to 5, 5 to 10 and 10 to 15; if both have the same
    // intervals, the writer joins them into one band.
    const int64_t next = std::min({ca.NextChange(row), cb.NextChange(row), stop});
    const int32_t* xa = ca.IntervalsAt(row);
    const int32_t* xb = cb.IntervalsAt(row);
    const size_t room = 2 * (size_t(ca.CountAt(row)) + size_t(cb.CountAt(row)));
    int32_t* out = writer.Begin(row, static_cast<int32_t>(next), room);
    writer.End(CombineIntervals(xa, xb, op, out));
    ca.Advance(static_cast<int32_t>(next));
    cb.Advance(static_cast<int32_t>(next));
    y = next;
  }
  Region result;
  // If every slab was empty, Finish answers false and the result stays empty.
  if (writer.Finish()) RegionSetRunValues(&result, writer.data(), static_cast<int32_t>(writer.size()));
  *destination = result;
}

// Applies the operation in place and answers whether anything is left. Two rectangles are
// intersected directly, without building runs.
bool RegionOpRect(Region* region, const IntRect& rect, int32_t op) {
  if (op == kRegionOpIntersect && region->IsRect()) {
    IntRect cut;
    if (!IntersectIntRects(region->bounds(), rect, &cut)) {
      RegionSetEmpty(region);
      return false;
    }
    return RegionSetRect(region, cut);
  }
  Region other;
  // A rectangle that RegionSetRect refuses becomes an empty operand: intersecting with it empties
  // the region, while union and difference leave it unchanged.
  RegionSetRect(&other, rect);
  RegionOpInto(region, *region, other, op);
  return !region->IsEmpty();
}

// Answers the number of interval edge values over all bands, two per interval, and zero for an
// empty region. Either output pointer may be null.
int32_t RegionBandInfo(const Region& region, int32_t* top, int32_t* bottom) {
  if (top) *top = region.bounds().top;
  if (bottom) *bottom = region.bounds().bottom;
  if (region.IsEmpty()) return 0;
  if (region.IsRect()) return 2;
  return 2 * region.run_block()->interval_count;
}

}  // namespace graphics
