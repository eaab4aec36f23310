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

void UnrefRunBlock(RegionRunBlock* block) {
  if (block->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block->~RegionRunBlock();
    std::free(block);
  }
}

bool FitsIn31Bits(int64_t v) { return v >= 0 && v <= kCoordMax; }

int32_t SaturatingAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(std::clamp<int64_t>(int64_t{a} + b, -kCoordMax, kCoordMax));
}

}  // namespace

Region::Region(const Region& other) : bounds_(other.bounds_), runs_(other.runs_) {
  if (IsComplex()) runs_->ref_count.fetch_add(1, std::memory_order_relaxed);
}

Region& Region::operator=(const Region& other) {
  if (this != &other) {
    if (other.IsComplex()) other.runs_->ref_count.fetch_add(1, std::memory_order_relaxed);
    Release();
    bounds_ = other.bounds_;
    runs_ = other.runs_;
  }
  return *this;
}

Region::~Region() { Release(); }

void Region::Release() {
  if (IsComplex()) UnrefRunBlock(runs_);
  runs_ = EmptyRuns();
}

void RegionSetEmpty(Region* region) {
  region->Release();
  region->bounds_ = {};
}

bool RegionSetRect(Region* region, const IntRect& rect) {
  region->Release();
  if (rect.IsEmpty() || !FitsIn31Bits(rect.width64()) || !FitsIn31Bits(rect.height64()) ||
      rect.right == kRegionRunSentinel || rect.bottom == kRegionRunSentinel) {
    region->bounds_ = {};
    return false;
  }
  region->bounds_ = rect;
  region->runs_ = nullptr;
  return true;
}

bool RegionSetBands(Region* region, const std::vector<std::vector<int32_t>>& bands, int32_t top,
                    const std::vector<int32_t>& bottoms) {
  RegionSetEmpty(region);
  if (bands.empty() || bands.size() != bottoms.size()) return false;
  int64_t runs = 2;  // top and the final sentinel
  int32_t intervals = 0;
  int32_t previous = top;
  IntRect bounds{std::numeric_limits<int32_t>::max(), top, std::numeric_limits<int32_t>::min(), bottoms.back()};
  for (size_t i = 0; i < bands.size(); ++i) {
    const auto& xs = bands[i];
    if (xs.size() % 2 != 0 || bottoms[i] <= previous || bottoms[i] == kRegionRunSentinel) return false;
    for (size_t k = 0; k < xs.size(); k += 2) {
      if (xs[k] >= xs[k + 1] || (k > 0 && xs[k] <= xs[k - 1]) || xs[k + 1] == kRegionRunSentinel) return false;
    }
    if (!xs.empty()) {
      bounds.left = std::min(bounds.left, xs.front());
      bounds.right = std::max(bounds.right, xs.back());
    }
    previous = bottoms[i];
    intervals += static_cast<int32_t>(xs.size() / 2);
    runs += 3 + static_cast<int64_t>(xs.size());
  }
  if (intervals == 0) return false;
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
  if (destination == &region && source->ref_count.load(std::memory_order_acquire) == 1) {
    target = source;
  } else {
    target = AllocRunBlock(source->run_count);
    std::memcpy(target->runs(), source->runs(), sizeof(int32_t) * static_cast<size_t>(source->run_count));
    target->band_count = source->band_count;
    target->interval_count = source->interval_count;
    if (destination == &region) {
      UnrefRunBlock(source);
    } else {
      destination->Release();
    }
  }
  int32_t* r = target->runs();
  *r = SaturatingAdd(*r, ty);
  ++r;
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
  if (a.runs_ == b.runs_) return true;
  if (!a.IsComplex() || !b.IsComplex()) return false;
  if (a.runs_->run_count != b.runs_->run_count) return false;
  return std::memcmp(a.runs_->runs(), b.runs_->runs(), sizeof(int32_t) * static_cast<size_t>(a.runs_->run_count)) ==
         0;
}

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
    r = xs + 2 * count + 1;
    top = bottom;
  }
}

}  // namespace graphics
