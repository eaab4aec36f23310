/*
 * Stores an antialiased clip as a bounding rectangle plus a reference-counted block that holds a
 * table of row entries followed by (count, alpha) run pairs. An entry covers the rows after the
 * previous entry's last_y through its own, so equal neighbouring rows share one set of runs. New
 * shapes go through a builder that takes runs top to bottom and left to right, folds equal rows
 * together, and on finishing crops and packs them into a fresh block. Combining two clips walks
 * both in step and feeds the resulting alphas to such a builder, and path fills reach it through a
 * blitter front end. The drawing blitter at the end scales incoming coverage by the clip's alpha
 * and forwards the result to another blitter.
 */
#include "graphics/raster/alpha_run_clip.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "graphics/core/fatal_error.h"
#include "graphics/core/path_builder.h"
#include "graphics/raster/scan_convert.h"

namespace graphics {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();

// Takes the 64-bit extents because the difference of two int32 edges can exceed int32: left -2^31
// with right 2^31-1 gives a width of 2^32-1, which is refused here.
bool SizeFits(const IntRect& r) { return r.width64() <= kInt32Max && r.height64() <= kInt32Max; }

// NaN becomes 0 and other values are clamped before the cast, since converting an out-of-range
// double to int32 is undefined in C++.
int32_t Saturate(double v) {
  if (!(v == v)) return 0;
  return static_cast<int32_t>(std::clamp(v, double(kInt32Min), double(kInt32Max)));
}

// One malloc holds the header, then the row table, then the run bytes, so a single free releases
// them all. The caller receives the first reference and must fill in both the rows and the runs,
// which are left uninitialised.
AlphaRunData* AllocData(int32_t rows, uint64_t run_size) {
  const uint64_t size = sizeof(AlphaRunData) + sizeof(AlphaRunRow) * uint64_t(rows) + run_size;
  void* memory = std::malloc(static_cast<size_t>(size));
  if (!memory) ReportGraphicsFatalError("alpha clip out of memory");
  auto* data = new (memory) AlphaRunData;
  data->ref_count.store(1, std::memory_order_relaxed);
  data->row_count = rows;
  data->run_size = run_size;
  return data;
}

// Accepts null. The holder that takes the count from 1 to 0 destroys the block; acquire-release
// ordering makes the other holders' earlier accesses happen before the free.
void Unref(AlphaRunData* data) {
  if (data && data->ref_count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    data->~AlphaRunData();
    std::free(data);
  }
}

// Appends runs of one alpha, 255 pixels at most each, to a byte vector.
void PushRuns(std::vector<uint8_t>* runs, int32_t count, uint8_t alpha) {
  // A count of 600 yields 255, 255 and 90. A count of zero or less adds nothing, so callers can
  // pass the width of a gap without testing whether there is one.
  while (count > 0) {
    const int32_t n = std::min(count, 255);
    runs->push_back(static_cast<uint8_t>(n));
    runs->push_back(alpha);
    count -= n;
  }
}

// The runs of a row must add up to `width`, because the byte counts are the only thing that ends
// this walk.
bool RowAllZero(const uint8_t* runs, int32_t width) {
  while (width > 0) {
    if (runs[1] != 0) return false;
    width -= runs[0];
    runs += 2;
  }
  return true;
}

// The entry covering row y (relative) of a clip.
int32_t FindRow(const AlphaRunData* data, int32_t y) {
  // Binary search for the first entry whose last_y is not less than y. With last_y values 3, 7, 9
  // and y = 4, the middle entry 7 narrows the range to the first two, 3 is too small, and entry 1
  // is the answer. A y beyond the last row still yields the last entry, so callers check the
  // bounds first.
  const AlphaRunRow* rows = data->rows();
  int32_t lo = 0, hi = data->row_count - 1;
  while (lo < hi) {
    const int32_t mid = (lo + hi) / 2;
    if (rows[mid].last_y < y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Walks the runs of one row from a given x (relative to the clip's left).
struct RunCursor {
  // There is no end marker in a row, so x must lie within the row's width or the walk leaves its
  // runs. With runs of 4 and 6 pixels, x = 5 stops on the second run with 5 pixels left.
  RunCursor(const uint8_t* runs, int32_t x) : p(runs) {
    while (x >= p[0]) {
      x -= p[0];
      p += 2;
    }
    left_in_run = p[0] - x;
  }
  uint8_t alpha() const { return p[1]; }
  // Consumes n pixels (at most left_in_run).
  void Skip(int32_t n) {
    left_in_run -= n;
    // Finishing a run at once reads the count of the next pair. After the last pixel of a row
    // there is no such pair, which is why callers leave out the final Skip when they reach their
    // right edge.
    if (left_in_run == 0) {
      p += 2;
      left_in_run = p[0];
    }
  }
  const uint8_t* p;
  int32_t left_in_run;
};

}  // namespace

// ---- Clip values -------------------------------------------------------------------------------

AlphaRunClip::AlphaRunClip(const AlphaRunClip& other) : bounds(other.bounds), data(other.data) {
  // A relaxed increment is enough because `other` already holds a reference that keeps the block
  // alive.
  if (data) data->ref_count.fetch_add(1, std::memory_order_relaxed);
}

AlphaRunClip& AlphaRunClip::operator=(const AlphaRunClip& other) {
  CopyAssignAlphaRunClip(this, other);
  return *this;
}

AlphaRunClip::~AlphaRunClip() { Unref(data); }

void SetAlphaRunClipEmpty(AlphaRunClip* clip) {
  Unref(clip->data);
  clip->data = nullptr;
  clip->bounds = {};
}

void CopyAssignAlphaRunClip(AlphaRunClip* clip, const AlphaRunClip& other) {
  if (clip == &other) return;
  // The new reference is taken before the old one is dropped, so two clips that share one block
  // never let its count touch zero in between.
  if (other.data) other.data->ref_count.fetch_add(1, std::memory_order_relaxed);
  Unref(clip->data);
  clip->data = other.data;
  clip->bounds = other.bounds;
}

// Makes a single fully opaque entry that spans the whole height. The clip is emptied before r is
// read, so r must not refer to the clip's own bounds. An empty or oversized r leaves the clip
// empty and answers false.
bool SetAlphaRunClipRect(AlphaRunClip* clip, const IntRect& r) {
  SetAlphaRunClipEmpty(clip);
  if (r.IsEmpty() || !SizeFits(r)) return false;
  const int32_t width = r.width();
  // Rounds up to the number of 255-pixel pieces: a width of 600 gives 854 / 255 = 3 pairs, hence 6
  // run bytes.
  const int32_t pieces = static_cast<int32_t>((int64_t{width} + 254) / 255);
  AlphaRunData* data = AllocData(1, uint64_t(pieces) * 2);
  data->rows()[0] = {r.height() - 1, 0};
  uint8_t* runs = data->runs();
  for (int32_t left = width; left > 0; left -= 255) {
    *runs++ = static_cast<uint8_t>(std::min(left, 255));
    *runs++ = 255;
  }
  clip->data = data;
  clip->bounds = r;
  return true;
}

// Turns the region's rectangles into rows of alpha 0 and 255. It depends on the iterator giving
// them band by band from the top, and left to right within a band; a change of top marks a new
// band.
bool SetAlphaRunClipRegion(AlphaRunClip* clip, const Region& region) {
  if (region.IsEmpty()) {
    SetAlphaRunClipEmpty(clip);
    return false;
  }
  if (region.IsRect()) return SetAlphaRunClipRect(clip, region.bounds());
  const IntRect b = region.bounds();
  const int32_t width = b.width();
  std::vector<AlphaRunRow> rows;
  std::vector<uint8_t> runs;
  rows.reserve(static_cast<size_t>(std::min(b.height(), 1024)));
  runs.reserve(static_cast<size_t>(std::min(width, 512)) * 128);
  // x is how much of the open row has been written, relative to the left bound; band_end is the
  // first device row not yet covered by an entry.
  int32_t x = 0;
  bool open = false;
  int32_t band_top = 0, band_end = b.top;
  RegionClipIterator it(region, b);
  IntRect r;
  while (NextClippedRegionRect(&it, &r)) {
    if (!open || r.top != band_top) {
      // Pads the finished band to the full width, since walkers of a row stop by its width and not
      // by a stored length.
      if (open) PushRuns(&runs, width - x, 0);
      // Rows between two bands need a transparent entry of their own, or the next entry would
      // stretch up over them. With top 10 and bands 10-14 and 20-22, the entries get last_y 3, 9
      // (the gap) and 11.
      if (r.top > band_end) {
        rows.push_back({r.top - b.top - 1, static_cast<uint32_t>(runs.size())});
        PushRuns(&runs, width, 0);
      }
      rows.push_back({r.bottom - b.top - 1, static_cast<uint32_t>(runs.size())});
      band_top = r.top;
      band_end = r.bottom;
      x = 0;
      open = true;
    }
    PushRuns(&runs, r.left - b.left - x, 0);
    PushRuns(&runs, r.right - r.left, 255);
    x = r.right - b.left;
  }
  if (open) PushRuns(&runs, width - x, 0);
  // The old contents are released after the rows have been collected, just before the new block is
  // attached.
  SetAlphaRunClipEmpty(clip);
  AlphaRunData* data = AllocData(static_cast<int32_t>(rows.size()), runs.size());
  std::memcpy(data->rows(), rows.data(), rows.size() * sizeof(AlphaRunRow));
  std::memcpy(data->runs(), runs.data(), runs.size());
  clip->data = data;
  clip->bounds = b;
  return true;
}

// True for one entry that reaches the bottom and holds alpha 255 throughout. A rectangle wider
// than 255 has several pairs, so the runs are walked across the full width.
bool IsAlphaRunClipRect(const AlphaRunClip& clip) {
  if (!clip.data || clip.data->row_count != 1 || clip.data->rows()[0].last_y != clip.height() - 1) return false;
  const uint8_t* runs = clip.data->runs();
  for (int32_t width = clip.width(); width > 0; runs += 2) {
    if (runs[1] != 255) return false;
    width -= runs[0];
  }
  return true;
}

// A conservative test: true means every pixel of the rectangle has alpha 255, but false may also
// mean that the rectangle spans more than one row entry. Callers use true to take a shortcut and
// otherwise go the general way.
bool AlphaRunClipOpaqueOver(const AlphaRunClip& clip, int32_t l, int32_t t, int32_t r, int32_t b) {
  const IntRect rect{l, t, r, b};
  if (!clip.data || rect.IsEmpty() || !SizeFits(rect) || !SizeFits(clip.bounds)) return false;
  const IntRect& cb = clip.bounds;
  if (l < cb.left || t < cb.top || r > cb.right || b > cb.bottom) return false;
  const AlphaRunRow& row = clip.data->rows()[FindRow(clip.data, t - cb.top)];
  // The entry that covers the top row must reach the bottom row too. The sum is done in 64 bits
  // because top plus last_y plus 1 is an intermediate value near the int32 limit for extreme
  // bounds.
  if (int64_t{cb.top} + row.last_y + 1 < b) return false;
  RunCursor cursor(clip.data->runs() + row.offset, l - cb.left);
  for (int32_t x = l; x < r;) {
    if (cursor.alpha() != 255) return false;
    const int32_t n = std::min(cursor.left_in_run, r - x);
    x += n;
    if (x < r) cursor.Skip(n);
  }
  return true;
}

// Pixels outside the bounds count as alpha 0; the bounds test also meets the preconditions of
// FindRow and RunCursor.
uint8_t AlphaRunClipAlphaAt(const AlphaRunClip& clip, int32_t x, int32_t y) {
  const IntRect& cb = clip.bounds;
  if (!clip.data || x < cb.left || x >= cb.right || y < cb.top || y >= cb.bottom) return 0;
  const AlphaRunRow& row = clip.data->rows()[FindRow(clip.data, y - cb.top)];
  return RunCursor(clip.data->runs() + row.offset, x - cb.left).alpha();
}

// Cuts fully transparent rows off the top and bottom in place and adjusts the bounds; the left and
// right edges stay as they are. Answers false, with the clip emptied, when no row has coverage.
bool TrimAlphaRunClip(AlphaRunClip* clip) {
  AlphaRunData* data = clip->data;
  if (!data) return false;
  // The edits below would show through every clip that holds this block, so they need a count of
  // exactly 1. Otherwise the clip gives up its reference and goes on with a private copy.
  if (data->ref_count.load(std::memory_order_acquire) != 1) {
    // Shared data is copied first.
    const size_t size = sizeof(AlphaRunData) + sizeof(AlphaRunRow) * size_t(data->row_count) + data->run_size;
    AlphaRunData* copy = AllocData(data->row_count, data->run_size);
    std::memcpy(reinterpret_cast<uint8_t*>(copy) + sizeof(AlphaRunData),
                reinterpret_cast<const uint8_t*>(data) + sizeof(AlphaRunData), size - sizeof(AlphaRunData));
    Unref(data);
    clip->data = data = copy;
  }
  const int32_t width = clip->width();
  AlphaRunRow* rows = data->rows();
  int32_t leading = 0;
  while (leading < data->row_count && RowAllZero(data->runs() + rows[leading].offset, width)) ++leading;
  if (leading == data->row_count) {
    SetAlphaRunClipEmpty(clip);
    return false;
  }
  if (leading > 0) {
    // d is the number of rows removed. If entries end at 3, 9 and 11 and the first is blank, d is
    // 4, the others become 5 and 7, and the top moves down by 4, so device positions are
    // unchanged.
    const int32_t d = rows[leading - 1].last_y + 1;
    for (int32_t i = leading; i < data->row_count; ++i) rows[i].last_y -= d;
    // The table and all run bytes move down by 8 x leading bytes; the offsets stay valid.
    const size_t tail = sizeof(AlphaRunRow) * size_t(data->row_count - leading) + data->run_size;
    // The bytes of the removed rows' runs stay at the front of the run area, unused; dropping them
    // would mean rewriting every offset.
    std::memmove(rows, rows + leading, tail);
    clip->bounds.top += d;
    data->row_count -= leading;
  }
  // After the leading cut, entry 0 has some coverage, so the backward search below stops at 0 at
  // the latest.
  int32_t last = data->row_count - 1;
  while (RowAllZero(data->runs() + rows[last].offset, width)) --last;
  const int32_t trailing = data->row_count - 1 - last;
  if (trailing > 0) {
    // The run area is located from row_count, so its address is taken and the bytes moved down
    // over the dropped entries before the count is reduced.
    uint8_t* runs = data->runs();
    std::memmove(runs - sizeof(AlphaRunRow) * size_t(trailing), runs, data->run_size);
    data->row_count -= trailing;
  }
  clip->bounds.bottom = clip->bounds.top + rows[last].last_y + 1;
  return true;
}

// ---- Byte storage ------------------------------------------------------------------------------

void ResetByteArrayStorage(ByteArrayStorage* storage) {
  std::free(storage->elements);
  storage->elements = nullptr;
  storage->capacity = 0;
  storage->count = 0;
}

// Grows with about a quarter to spare so that repeated appends seldom reallocate, and never
// shrinks the capacity. Elements added by a larger count are uninitialised, and growth may move
// the array, which invalidates pointers into it.
void SetByteArrayStorageCount(ByteArrayStorage* storage, int32_t n) {
  if (n < 0) ReportGraphicsFatalError("negative storage count");
  if (n > storage->capacity) {
    // For n = 100 this gives 100 + 26 + 4 = 130 elements; one-byte elements are then rounded up to
    // a multiple of 16, here 144.
    int64_t capacity = std::min<int64_t>(int64_t{n} + (int64_t{n} + 4) / 4 + 4, kInt32Max);
    if (storage->element_size == 1) capacity = std::min<int64_t>((capacity + 15) & ~int64_t{15}, kInt32Max);
    void* grown = std::realloc(storage->elements, static_cast<size_t>(capacity) * size_t(storage->element_size));
    if (!grown) ReportGraphicsFatalError("storage out of memory");
    storage->elements = static_cast<uint8_t*>(grown);
    storage->capacity = static_cast<int32_t>(capacity);
  }
  storage->count = n;
}

void RemoveByteArrayStorageItem(ByteArrayStorage* storage, int32_t index) {
  if (index < 0 || index >= storage->count) ReportGraphicsFatalError("storage index out of range");
  const size_t size = size_t(storage->element_size);
  const int32_t last = storage->count - 1;
  // The last item fills the hole, so removal takes constant time but does not keep the order
  // unless the last item is the one removed.
  if (index != last) std::memcpy(storage->elements + size * index, storage->elements + size * last, size);
  storage->count = last;
}

// A null source only extends the count and leaves the new elements for the caller to fill. The
// source must not lie inside the storage, because growing it may free the old array before the
// copy.
void AppendToByteArrayStorage(ByteArrayStorage* storage, int32_t n, const void* source) {
  const int32_t old = storage->count;
  if (int64_t{old} + n > kInt32Max) ReportGraphicsFatalError("storage count too large");
  SetByteArrayStorageCount(storage, old + n);
  if (source && n > 0) {
    std::memcpy(storage->elements + size_t(storage->element_size) * old, source, size_t(storage->element_size) * n);
  }
}

void MoveConstructByteArrayStorage(ByteArrayStorage* destination, ByteArrayStorage* source) {
  *destination = *source;
  // Both structs point to the same elements after the copy, so the source is cleared to leave one
  // owner. The destination's former contents are not freed; it must own nothing beforehand.
  source->elements = nullptr;
  source->capacity = 0;
  source->count = 0;
}

// Replaces the buffer when it is missing or too small. The old contents are not carried over, so
// it serves data that is rewritten on each use.
void EnsureScratchBuffer(std::unique_ptr<uint8_t[]>* buffer, size_t* capacity, size_t size) {
  if (*buffer && *capacity >= size) return;
  buffer->reset(new uint8_t[size]);
  *capacity = size;
}

// ---- Builder -----------------------------------------------------------------------------------

namespace {

// The pointer is good until the next row is appended, since that may move the table. The run
// storages are separate heap objects and stay where they are.
AlphaRunBuilderRow* Rows(AlphaRunBuilder* b) { return reinterpret_cast<AlphaRunBuilderRow*>(b->rows.elements); }
AlphaRunBuilderRow* CurrentRow(AlphaRunBuilder* b) {
  return b->rows.count == 0 ? nullptr : Rows(b) + (b->rows.count - 1);
}

// The new row owns its run storage until FreeRow releases it. last_y is relative to the builder's
// top.
AlphaRunBuilderRow* AppendRow(AlphaRunBuilder* b, int32_t last_y) {
  auto* runs = new ByteArrayStorage;
  const AlphaRunBuilderRow row{last_y, 0, runs};
  AppendToByteArrayStorage(&b->rows, 1, &row);
  return CurrentRow(b);
}

// Appends pixels to a row; the last run grows while it has room, so equal pixels give equal bytes.
void AppendPixels(AlphaRunBuilderRow* row, uint8_t alpha, int32_t count) {
  ByteArrayStorage* runs = row->runs;
  // The width counts all pixels, whichever pairs they end up in. Adding 100 pixels to a run of 200
  // with the same alpha gives runs of 255 and 45.
  row->width += count;
  if (runs->count >= 2) {
    uint8_t* last = runs->elements + runs->count - 2;
    if (last[1] == alpha && last[0] < 255) {
      const int32_t n = std::min(count, 255 - last[0]);
      last[0] = static_cast<uint8_t>(last[0] + n);
      count -= n;
    }
  }
  while (count > 0) {
    const uint8_t pair[2] = {static_cast<uint8_t>(std::min(count, 255)), alpha};
    AppendToByteArrayStorage(runs, 2, pair);
    count -= pair[0];
  }
}

void FreeRow(AlphaRunBuilderRow* row) {
  ResetByteArrayStorage(row->runs);
  delete row->runs;
}

}  // namespace

AlphaRunBuilder::~AlphaRunBuilder() {
  // The table holds plain records, so each row's run storage has to be freed before the table
  // itself.
  for (int32_t i = 0; i < rows.count; ++i) FreeRow(reinterpret_cast<AlphaRunBuilderRow*>(rows.elements) + i);
  ResetByteArrayStorage(&rows);
}

// Rows already in the builder are not cleared, so this is meant for a fresh one. min_y counts only
// once has_min_y is set.
void InitAlphaRunBuilder(AlphaRunBuilder* builder, const IntRect& bounds) {
  builder->bounds = bounds;
  builder->width = bounds.width();
  builder->has_min_y = false;
}

// Adds a horizontal run to the row at device row y, opening that row if needed. Rows must come in
// descending order on screen and runs from left to right. A row opened at y also covers any rows
// skipped since the previous entry; MergeAlphaRunRows uses this by passing the last row of a
// stretch, while the blitter inserts blank rows where it must not happen.
void AlphaRunBuilderAddRun(AlphaRunBuilder* b, int32_t x, int32_t y, uint8_t alpha, int32_t count) {
  const int32_t ry = y - b->bounds.top;
  AlphaRunBuilderRow* row = CurrentRow(b);
  if (!row) {
    row = AppendRow(b, ry);
  } else if (row->last_y != ry) {
    if (ry < row->last_y) return;  // rows come top to bottom; a stray one is dropped
    // Flushing closes the old row and may hand back a recycled one that still carries an old
    // last_y, so it is set here in either case.
    row = FlushAlphaRunRow(b, true);
    row->last_y = ry;
  }
  int32_t rx = x - b->bounds.left;
  // With 10 pixels held, a run of 5 at 8 keeps its last 3. The same step clips at the left edge:
  // in an empty row, a run of 5 at -3 keeps 2 pixels starting at 0.
  if (rx < row->width) {
    // Overlaps what the row holds: only the part beyond it is taken.
    count -= row->width - rx;
    rx = row->width;
  }
  // Clips at the right edge. A run with nothing left has still opened its row, which is later
  // padded with alpha 0.
  count = std::min(count, b->width - rx);
  if (count <= 0) return;
  if (rx > row->width) AppendPixels(row, 0, rx - row->width);
  AppendPixels(row, alpha, count);
}

// Closes the current row: pads it to full width and folds it into the row above when their bytes
// agree. With `ready` it returns an empty row whose last_y the caller must set; without it, it
// returns null and leaves no empty row behind.
AlphaRunBuilderRow* FlushAlphaRunRow(AlphaRunBuilder* b, bool ready) {
  AlphaRunBuilderRow* row = CurrentRow(b);
  if (!row) return ready ? AppendRow(b, 0) : nullptr;
  if (row->width < b->width) AppendPixels(row, 0, b->width - row->width);
  if (b->rows.count >= 2) {
    AlphaRunBuilderRow* previous = row - 1;
    // Comparing bytes is enough to compare pixels because AppendPixels fills each run up to 255
    // before starting another of the same alpha.
    if (previous->runs->count == row->runs->count &&
        std::memcmp(previous->runs->elements, row->runs->elements, size_t(row->runs->count)) == 0) {
      previous->last_y = row->last_y;
      if (ready) {
        // The folded row's storage is emptied and used again, which saves an allocation for each
        // repeated row.
        row->runs->count = 0;
        row->width = 0;
        return row;
      }
      FreeRow(row);
      // This removes the last item, so the order of the rows is kept.
      RemoveByteArrayStorageItem(&b->rows, b->rows.count - 1);
      return nullptr;
    }
  }
  return ready ? AppendRow(b, row->last_y + 1) : nullptr;
}

namespace {

// The transparent pixels at the start and at the end of a row.
void ZeroEnds(const ByteArrayStorage* runs, int32_t* lead, int32_t* trail) {
  // Runs of (3, alpha 0), (5, alpha 255), (2, alpha 0) give a lead of 3 and a trail of 2. A fully
  // transparent row gives the whole width as lead, by which the caller recognises it.
  const uint8_t* r = runs->elements;
  const int32_t pairs = runs->count / 2;
  int32_t i = 0;
  *lead = 0;
  for (; i < pairs && r[2 * i + 1] == 0; ++i) *lead += r[2 * i];
  *trail = 0;
  if (i == pairs) return;  // all transparent: the lead is the width
  for (int32_t k = pairs - 1; k > i && r[2 * k + 1] == 0; --k) *trail += r[2 * k];
}

// The runs of pixels [lead, lead + keep) of a row.
void CropRow(const ByteArrayStorage* runs, int32_t lead, int32_t keep, std::vector<uint8_t>* out) {
  out->clear();
  const uint8_t* r = runs->elements;
  int32_t x = 0;
  for (int32_t i = 0; i < runs->count && keep > 0; i += 2) {
    int32_t n = r[i];
    if (x + n <= lead) {
      x += n;
      continue;
    }
    // Drops the part of the run that lies before the window. With runs 10 and 20, lead 4 and keep
    // 26, the first contributes 10 - 4 = 6 pixels and the second all 20.
    const int32_t skip = std::max(0, lead - x);
    x += n;
    n = std::min(n - skip, keep);
    out->push_back(static_cast<uint8_t>(n));
    out->push_back(r[i + 1]);
    keep -= n;
  }
}

}  // namespace

// Packs the collected rows into one block and gives it to the clip, whose previous contents are
// released first. Answers false with an empty clip when there is no coverage. The builder's rows
// are read but not changed after the flush and remain its own to free.
bool FinishAlphaRunBuilder(AlphaRunBuilder* b, AlphaRunClip* clip) {
  FlushAlphaRunRow(b, false);
  SetAlphaRunClipEmpty(clip);
  if (b->rows.count == 0 || b->width <= 0) return false;
  // The first entry implicitly starts at the builder's top, even if the fill began lower. Moving
  // the origin to min_y removes those rows: with top 10 and min_y 15, a first entry of last_y 5 is
  // stored as 0.
  const int32_t shift = b->has_min_y ? b->min_y - b->bounds.top : 0;
  AlphaRunBuilderRow* rows = Rows(b);
  // Columns transparent on every row are cut off, so that a covered rectangle comes out as one.
  int32_t lead = b->width, trail = b->width;
  for (int32_t i = 0; i < b->rows.count; ++i) {
    int32_t l = 0, t = 0;
    ZeroEnds(rows[i].runs, &l, &t);
    // Fully transparent rows have no say in the cut, or their lead would count while their trail
    // of 0 would prevent any cut on the right.
    if (l < b->width) {
      lead = std::min(lead, l);
      trail = std::min(trail, t);
    }
  }
  if (lead >= b->width) return false;  // nothing but alpha 0
  const int32_t keep = b->width - lead - trail;
  std::vector<uint8_t> cropped;
  uint64_t run_size = 0;
  // A first pass adds up the exact size after cropping so that the block can be allocated once;
  // the second pass below must crop in the same way to fill it.
  for (int32_t i = 0; i < b->rows.count; ++i) {
    if (lead > 0 || trail > 0) {
      CropRow(rows[i].runs, lead, keep, &cropped);
      run_size += cropped.size();
    } else {
      run_size += uint64_t(rows[i].runs->count);
    }
  }
  // Row offsets are 32-bit, so a larger run area could not be addressed.
  if (run_size > 0xFFFFFFFFu) ReportGraphicsFatalError("alpha clip too large");
  AlphaRunData* data = AllocData(b->rows.count, run_size);
  uint32_t offset = 0;
  for (int32_t i = 0; i < b->rows.count; ++i) {
    const uint8_t* source = rows[i].runs->elements;
    size_t size = size_t(rows[i].runs->count);
    if (lead > 0 || trail > 0) {
      CropRow(rows[i].runs, lead, keep, &cropped);
      source = cropped.data();
      size = cropped.size();
    }
    data->rows()[i] = {rows[i].last_y - shift, offset};
    std::memcpy(data->runs() + offset, source, size);
    offset += static_cast<uint32_t>(size);
  }
  clip->data = data;
  // The bottom comes from the unshifted last_y, as that is relative to the builder's top and not
  // to the shifted one. Blank rows at either end are then left to the trim.
  clip->bounds = {b->bounds.left + lead, b->bounds.top + shift, b->bounds.right - trail,
                  b->bounds.top + rows[b->rows.count - 1].last_y + 1};
  return TrimAlphaRunClip(clip);
}

// ---- Builder front end -------------------------------------------------------------------------

void AlphaRunBuilderBlitter::GapRow(int32_t y) {
  // Adding a blank run at y - 1 makes one entry for the whole gap: after row 4, a call for row 9
  // adds it at 8 and it covers rows 5 to 8. Without it, the new row would stretch up over the gap.
  if (saw_row() && y > last_y_ + 1) AlphaRunBuilderAddRun(builder_, builder_->bounds.left, y - 1, 0, builder_->width);
}

void AlphaRunBuilderBlitter::NoteRows(int32_t y, int32_t last) {
  min_y_ = std::min(min_y_, y);
  last_y_ = last;
}

void AlphaRunBuilderBlitter::BlitH(int32_t x, int32_t y, int32_t width) {
  // GapRow has to come before the run is added, as it compares y with the last row noted, and
  // NoteRows after it.
  GapRow(y);
  AlphaRunBuilderAddRun(builder_, x, y, 255, width);
  NoteRows(y, y);
}

void AlphaRunBuilderBlitter::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  GapRow(y);
  // Each count is also the distance to the next entry in both arrays, a zero count ends the row,
  // and aa is read only at the start of a run.
  for (int32_t i = 0; runs[i] > 0; i += runs[i]) AlphaRunBuilderAddRun(builder_, x + i, y, aa[i], runs[i]);
  NoteRows(y, y);
}

void AlphaRunBuilderBlitter::BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) {
  // Each row is added separately; equal ones are folded together again when the builder flushes
  // them.
  for (int32_t i = 0; i < height; ++i) {
    GapRow(y + i);
    AlphaRunBuilderAddRun(builder_, x, y + i, alpha, 1);
    NoteRows(y + i, y + i);
  }
}

void AlphaRunBuilderBlitRect(AlphaRunBuilderBlitter* blitter, int32_t x, int32_t y, int32_t width, int32_t height) {
  blitter->BlitRect(x, y, width, height);
}

void AlphaRunBuilderBlitter::BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  if (height <= 0) return;
  GapRow(y);
  // Only the top row is written; FinishRectRows then stretches that entry over the rectangle's
  // full height.
  AlphaRunBuilderAddRun(builder_, x, y, 255, width);
  FinishRectRows(y, height);
}

void AlphaRunBuilderBlitter::FinishRectRows(int32_t y, int32_t height) {
  AlphaRunBuilderRow* row = CurrentRow(builder_);
  if (row) {
    // The row is padded before it is stretched, so it is complete: later runs on it find no room,
    // and the next call is expected to lie below the rectangle.
    if (row->width < builder_->width) AppendPixels(row, 0, builder_->width - row->width);
    row->last_y = y + height - 1 - builder_->bounds.top;
  }
  NoteRows(y, y + height - 1);
}

// `width` counts the opaque columns between two edge columns. With x 10, width 5, la 128 and ra
// 64, column 10 gets 128, columns 11 to 15 get 255 and column 16 gets 64. An edge of 255 joins the
// opaque run, and an edge of 0 is not written but filled in as a gap or padding.
void AddAlphaRunAntiRect(AlphaRunBuilder* builder, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la,
                         uint8_t ra) {
  int32_t interior_x = x, interior = width;
  if (la == 255) {
    interior += 1;
  } else {
    if (la != 0) AlphaRunBuilderAddRun(builder, x, y, la, 1);
    interior_x = x + 1;
  }
  if (ra == 255) interior += 1;
  if (interior > 0) AlphaRunBuilderAddRun(builder, interior_x, y, 255, interior);
  // When la is 255 the interior starts one column earlier and is one wider, so this sum names the
  // same right-hand column in both cases.
  if (ra != 0 && ra != 255) AlphaRunBuilderAddRun(builder, interior_x + interior, y, ra, 1);
  AlphaRunBuilderRow* row = CurrentRow(builder);
  if (row) {
    if (row->width < builder->width) AppendPixels(row, 0, builder->width - row->width);
    row->last_y = y + height - 1 - builder->bounds.top;
  }
}

void AlphaRunBuilderBlitter::BlitAntiRect(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la,
                                          uint8_t ra) {
  if (height <= 0) return;
  GapRow(y);
  AddAlphaRunAntiRect(builder_, x, y, width, height, la, ra);
  NoteRows(y, y + height - 1);
}

void AlphaRunBuilderBlitAntiRect(AlphaRunBuilderBlitter* blitter, int32_t x, int32_t y, int32_t width,
                                 int32_t height, uint8_t la, uint8_t ra) {
  blitter->BlitAntiRect(x, y, width, height, la, ra);
}

// Fills the path, limited to the builder's bounds, into the builder and finishes it into the clip.
// The clip is not touched until the fill is over. Answers false when the path covers nothing
// there.
bool BuildAlphaRunClipFromPath(AlphaRunBuilder* builder, AlphaRunClip* clip, const VectorPath& path,
                               bool anti_alias) {
  Region region;
  RegionSetRect(&region, builder->bounds);
  AlphaRunBuilderBlitter blitter(builder);
  if (anti_alias) FillPathAntiAliasedInRegion(path, region, &blitter, true);
  else FillPathInRegion(path, region, &blitter);
  if (blitter.saw_row()) {
    builder->has_min_y = true;
    builder->min_y = blitter.min_y();
  }
  return FinishAlphaRunBuilder(builder, clip);
}

// ---- Combining ---------------------------------------------------------------------------------

namespace {

// The rows of one clip over the merge: which entry covers y and where it ends.
struct RowWalker {
  // Calls to At must come with y that does not decrease, since the index only moves forward.
  explicit RowWalker(const AlphaRunClip& c) : clip(c) {}
  // The runs over device row y, or null; `end` is the first row past the current stretch.
  const uint8_t* At(int32_t y, int64_t* end) {
    const IntRect& b = clip.bounds;
    if (!clip.data || y >= b.bottom) {
      *end = int64_t{1} << 40;
      return nullptr;
    }
    if (y < b.top) {
      *end = b.top;
      return nullptr;
    }
    const AlphaRunRow* rows = clip.data->rows();
    // The first row asked for may lie deep inside the clip, so it is found by search; later ones
    // are reached by stepping from there.
    if (index < 0) index = FindRow(clip.data, y - b.top);
    while (rows[index].last_y < y - b.top) ++index;
    *end = int64_t{b.top} + rows[index].last_y + 1;
    return clip.data->runs() + rows[index].offset;
  }
  const AlphaRunClip& clip;
  int32_t index = -1;
};

// The alpha of a clip's row from x on, and how far it lasts (in device pixels).
struct ColumnWalker {
  ColumnWalker(const AlphaRunClip& c, const uint8_t* runs, int32_t x) : clip(c), p(runs) {
    // When x starts left of the clip the cursor is left unset, and Alpha enters the first run on
    // reaching the left edge. A null row reads as transparent over any length.
    if (runs && x >= c.bounds.left && x < c.bounds.right) {
      cursor_valid = true;
      int32_t rx = x - c.bounds.left;
      while (rx >= p[0]) {
        rx -= p[0];
        p += 2;
      }
      left_in_run = p[0] - rx;
    }
  }
  // (alpha, length) at x; a walk that reaches the clip's left edge enters its first run.
  uint8_t Alpha(int32_t x, int64_t* length) {
    if (!p || x >= clip.bounds.right) {
      *length = int64_t{1} << 40;
      return 0;
    }
    if (x < clip.bounds.left) {
      *length = clip.bounds.left - x;
      return 0;
    }
    if (!cursor_valid) {
      cursor_valid = true;
      left_in_run = p[0];
    }
    *length = left_in_run;
    return p[1];
  }
  // Consumes n pixels from x (within what Alpha answered).
  void Advance(int32_t x, int32_t n) {
    const int32_t right = clip.bounds.right;
    if (!p || !cursor_valid || x >= right) return;
    left_in_run -= n;
    // The next pair is read only if the row goes on, because no pair need follow the last one.
    if (left_in_run == 0 && x + n < right) {
      p += 2;
      left_in_run = p[0];
    }
  }
  const AlphaRunClip& clip;
  const uint8_t* p;
  int32_t left_in_run = 0;
  bool cursor_valid = false;
};

// Scales a by what b leaves open: a = 255 with b = 64 gives 191.
uint32_t DifferenceAlpha(uint32_t a, uint32_t b) { return MulDiv255Round(a, 255 - b); }
// Subtracts the shared part so that the sum stays within 255: 128 and 128 give 256 - 64 = 192.
uint32_t UnionAlpha(uint32_t a, uint32_t b) { return a + b - MulDiv255Round(a, b); }

}  // namespace

// Cuts the builder's bounds into stretches of rows over which neither clip changes, and each
// stretch into pieces of constant alpha. Entries ending before rows 4 and 10 in one clip and
// before 7 in the other give the stretches 0-3, 4-6 and 7-9. An operation other than intersect or
// union is treated as difference.
void MergeAlphaRunRows(AlphaRunBuilder* builder, const AlphaRunClip& a, const AlphaRunClip& b, int32_t operation) {
  uint32_t (*proc)(uint32_t, uint32_t) = operation == kAlphaClipIntersect ? MulDiv255Round
                                          : operation == kAlphaClipUnion   ? UnionAlpha
                                                                           : DifferenceAlpha;
  const IntRect& bounds = builder->bounds;
  RowWalker wa(a), wb(b);
  for (int64_t y = bounds.top; y < bounds.bottom;) {
    int64_t end_a = 0, end_b = 0;
    const uint8_t* ra = wa.At(static_cast<int32_t>(y), &end_a);
    const uint8_t* rb = wb.At(static_cast<int32_t>(y), &end_b);
    const int64_t end = std::min({end_a, end_b, int64_t{bounds.bottom}});
    // The run is added at the stretch's last row, so a single builder entry covers all of its
    // rows.
    const int32_t last = static_cast<int32_t>(end - 1);
    if (!ra && !rb) {
      // Rows that neither clip covers still need a blank entry, or the next stretch would extend
      // up over them.
      AlphaRunBuilderAddRun(builder, bounds.left, last, 0, builder->width);
    } else {
      ColumnWalker ca(a, ra, bounds.left), cb(b, rb, bounds.left);
      for (int32_t x = bounds.left; x < bounds.right;) {
        int64_t la = 0, lb = 0;
        const uint8_t alpha_a = ca.Alpha(x, &la), alpha_b = cb.Alpha(x, &lb);
        const int32_t n = static_cast<int32_t>(std::min({la, lb, int64_t{bounds.right} - x}));
        AlphaRunBuilderAddRun(builder, x, last, static_cast<uint8_t>(proc(alpha_a, alpha_b)), n);
        ca.Advance(x, n);
        cb.Advance(x, n);
        x += n;
      }
    }
    y = end;
  }
}

// Replaces the clip with the combination and answers whether anything is left. Cases with an empty
// side or no overlap are settled without a merge.
bool CombineAlphaRunClips(AlphaRunClip* clip, const AlphaRunClip& other, int32_t operation) {
  if (operation == kAlphaClipUnion) {
    if (other.IsEmpty()) return !clip->IsEmpty();
    if (clip->IsEmpty()) {
      *clip = other;
      return true;
    }
    // These copies share the data and keep it alive, since finishing the builder empties the clip
    // before it is filled again. They also cover the case where `other` is the clip itself.
    const AlphaRunClip a = *clip, b = other;
    AlphaRunBuilder builder;
    InitAlphaRunBuilder(&builder, {std::min(a.bounds.left, b.bounds.left), std::min(a.bounds.top, b.bounds.top),
                                   std::max(a.bounds.right, b.bounds.right),
                                   std::max(a.bounds.bottom, b.bounds.bottom)});
    MergeAlphaRunRows(&builder, a, b, operation);
    return FinishAlphaRunBuilder(&builder, clip);
  }
  if (clip->IsEmpty()) return false;
  IntRect meet;
  const bool overlap = !other.IsEmpty() && IntersectIntRects(clip->bounds, other.bounds, &meet);
  if (operation == kAlphaClipIntersect) {
    if (!overlap) {
      SetAlphaRunClipEmpty(clip);
      return false;
    }
  } else if (!overlap) {
    return true;
  }
  const AlphaRunClip a = *clip;  // the clip may be `other`
  const AlphaRunClip b = other;
  AlphaRunBuilder builder;
  // An intersection cannot reach outside the common rectangle, nor a difference outside the first
  // clip, so no larger area is walked.
  InitAlphaRunBuilder(&builder, operation == kAlphaClipIntersect ? meet : a.bounds);
  MergeAlphaRunRows(&builder, a, b, operation);
  return FinishAlphaRunBuilder(&builder, clip);
}

namespace {

// A rect that misses the clip: intersect empties it, difference keeps it.
bool MissedByRect(AlphaRunClip* clip, int32_t operation) {
  if (operation == kAlphaClipIntersect) {
    SetAlphaRunClipEmpty(clip);
    return false;
  }
  return !clip->IsEmpty();
}

// A rect that holds the whole clip: intersect keeps it, difference empties it.
bool CoveredByRect(AlphaRunClip* clip, int32_t operation) {
  if (operation == kAlphaClipIntersect) return true;
  SetAlphaRunClipEmpty(clip);
  return false;
}

}  // namespace

// Handles the cheap cases first: no overlap, a rectangle around the whole clip, and an
// intersection over fully opaque pixels, whose result is the overlap itself. Only the rest builds
// a clip for the rectangle and merges.
bool CombineAlphaRunClipWithRect(AlphaRunClip* clip, const IntRect& r, int32_t operation) {
  IntRect meet;
  if (clip->IsEmpty() || !IntersectIntRects(clip->bounds, r, &meet)) return MissedByRect(clip, operation);
  if (meet == clip->bounds) return CoveredByRect(clip, operation);
  if (operation == kAlphaClipIntersect && AlphaRunClipOpaqueOver(*clip, meet.left, meet.top, meet.right, meet.bottom))
    return SetAlphaRunClipRect(clip, meet);
  AlphaRunClip rect;
  SetAlphaRunClipRect(&rect, r);
  return CombineAlphaRunClips(clip, rect, operation);
}

bool CombineAlphaRunClipWithFloatRect(AlphaRunClip* clip, const Rect& rf, int32_t operation, bool anti_alias) {
  if (!anti_alias) {
    // Rounds each edge to the nearest integer with halves going up, so 2.5 becomes 3 and -2.5
    // becomes -2.
    const IntRect r{Saturate(std::floor(double(rf.left) + 0.5)), Saturate(std::floor(double(rf.top) + 0.5)),
                    Saturate(std::floor(double(rf.right) + 0.5)), Saturate(std::floor(double(rf.bottom) + 0.5))};
    return CombineAlphaRunClipWithRect(clip, r, operation);
  }
  // Rounded outwards, so that pixels the rectangle touches only partly are included in the
  // overlap.
  const IntRect rounded{Saturate(std::floor(double(rf.left))), Saturate(std::floor(double(rf.top))),
                        Saturate(std::ceil(double(rf.right))), Saturate(std::ceil(double(rf.bottom)))};
  IntRect meet;
  if (clip->IsEmpty() || !IntersectIntRects(clip->bounds, rounded, &meet)) return MissedByRect(clip, operation);
  const IntRect& cb = clip->bounds;
  // Compares the unrounded edges: a left edge of 0.25 against a clip starting at 0 rounds out to 0
  // but does not cover that column fully.
  if (!rf.IsEmpty() && rf.left <= cb.left && rf.top <= cb.top && rf.right >= cb.right && rf.bottom >= cb.bottom)
    return CoveredByRect(clip, operation);
  const VectorPath path = MakeRectPath(rf, 0, 0);
  AlphaRunBuilder builder;
  // Where the clip is opaque over the overlap, intersecting leaves the shape's own coverage, so
  // the shape is built straight into the clip with no merge.
  if (operation == kAlphaClipIntersect &&
      AlphaRunClipOpaqueOver(*clip, meet.left, meet.top, meet.right, meet.bottom)) {
    InitAlphaRunBuilder(&builder, meet);
    return BuildAlphaRunClipFromPath(&builder, clip, path, true);
  }
  InitAlphaRunBuilder(&builder, operation == kAlphaClipIntersect ? meet : cb);
  AlphaRunClip shape;
  BuildAlphaRunClipFromPath(&builder, &shape, path, true);
  return CombineAlphaRunClips(clip, shape, operation);
}

// The path is filled only within the clip's bounds, as parts outside cannot affect an intersection
// or a difference. If it covers nothing there, an intersection becomes empty and other operations
// leave the clip as it was.
bool AlphaRunClipOpPath(AlphaRunClip* clip, const VectorPath& path, int32_t operation, bool anti_alias) {
  if (clip->IsEmpty()) return false;
  AlphaRunBuilder builder;
  InitAlphaRunBuilder(&builder, clip->bounds);
  AlphaRunClip shape;
  if (!BuildAlphaRunClipFromPath(&builder, &shape, path, anti_alias)) {
    if (operation == kAlphaClipIntersect) {
      SetAlphaRunClipEmpty(clip);
      return false;
    }
    return true;
  }
  return CombineAlphaRunClips(clip, shape, operation);
}

// ---- Drawing through a clip --------------------------------------------------------------------

void AlphaRunClipBlitter::Init(Blitter* blitter, const AlphaRunClip* clip) {
  blitter_ = blitter;
  clip_ = clip;
}

// Null for rows outside the clip, which the callers treat as nothing to draw.
const AlphaRunRow* AlphaRunClipBlitter::RowAt(int32_t y) const {
  const IntRect& b = clip_->bounds;
  if (!clip_->data || y < b.top || y >= b.bottom) return nullptr;
  return clip_->data->rows() + FindRow(clip_->data, y - b.top);
}

void AlphaRunClipBlitter::EnsureScratch() {
  // Four bytes per pixel hold a 16-bit run count and an alpha byte, and the extra entry leaves
  // room for the zero that ends the runs. A clip 100 wide asks for 404 bytes.
  EnsureScratchBuffer(&scratch_, &scratch_size_, (size_t(clip_->width()) + 1) * 4);
}

// The source coverage is full, so the clip's own alphas are the result. The span is cut to the
// clip and forwarded as runs, transparent ones included.
void AlphaRunClipBlitter::BlitH(int32_t x, int32_t y, int32_t width) {
  const AlphaRunRow* row = RowAt(y);
  const int32_t left = std::max(x, clip_->bounds.left);
  const int32_t right = static_cast<int32_t>(std::min<int64_t>(int64_t{x} + width, clip_->bounds.right));
  if (!row || left >= right) return;
  EnsureScratch();
  int16_t* runs = scratch_runs();
  uint8_t* aa = scratch_alpha();
  RunCursor cursor(clip_->data->runs() + row->offset, left - clip_->bounds.left);
  int32_t i = 0;
  for (int32_t at = left; at < right;) {
    const int32_t n = std::min(cursor.left_in_run, right - at);
    // Clip runs hold at most 255 pixels, so the count fits in 16 bits. Entries sit at the index of
    // their first pixel, which is why i advances by n.
    runs[i] = static_cast<int16_t>(n);
    aa[i] = cursor.alpha();
    i += n;
    at += n;
    if (at < right) cursor.Skip(n);
  }
  runs[i] = 0;
  blitter_->BlitAntiH(left, y, aa, runs);
}

void AlphaRunClipBlitter::BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) {
  const AlphaRunRow* row = RowAt(y);
  if (!row) return;
  EnsureScratch();
  int16_t* out_runs = scratch_runs();
  uint8_t* out_aa = scratch_alpha();
  const int32_t cl = clip_->bounds.left, cr = clip_->bounds.right;
  const uint8_t* clip_runs = clip_->data->runs() + row->offset;
  int32_t start = -1, i = 0;
  bool have_cursor = false;
  // This starting position is a placeholder; the cursor is set properly at the first run that
  // reaches into the clip.
  RunCursor cursor(clip_runs, 0);
  for (int32_t k = 0, at = x; runs[k] > 0; at += runs[k], k += runs[k]) {
    int32_t left = std::max(at, cl);
    const int32_t right = std::min(at + runs[k], cr);
    if (left >= right) continue;
    if (!have_cursor) {
      cursor = RunCursor(clip_runs, left - cl);
      start = left;
      have_cursor = true;
    } else if (left != start + i) {
      continue;  // runs are contiguous; nothing skips ahead
    }
    while (left < right) {
      // Each output run ends where the input run or the clip run ends, whichever is first. Ten
      // pixels of alpha 128 over clip runs of 4 at 255 and 6 at 128 give 4 pixels of 128 and 6 of
      // 64.
      const int32_t n = std::min(cursor.left_in_run, right - left);
      out_runs[i] = static_cast<int16_t>(n);
      out_aa[i] = static_cast<uint8_t>(MulDiv255Round(aa[k], cursor.alpha()));
      i += n;
      left += n;
      if (left < cr) cursor.Skip(n);
    }
  }
  if (i == 0) return;
  // The receiver stops at this zero; the scratch still holds counts from earlier rows beyond it.
  out_runs[i] = 0;
  blitter_->BlitAntiH(start, y, out_aa, out_runs);
}

void AlphaRunClipBlitter::BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) {
  const IntRect& b = clip_->bounds;
  if (x < b.left || x >= b.right || !clip_->data) return;
  int32_t top = std::max(y, b.top);
  const int32_t bottom = static_cast<int32_t>(std::min<int64_t>(int64_t{y} + height, b.bottom));
  // The clip's alpha at a column is constant within one row entry, so the strip is sent in one
  // piece per entry, and pieces that come to alpha 0 are left out. RowAt cannot give null here
  // because top stays inside the bounds.
  while (top < bottom) {
    const AlphaRunRow* row = RowAt(top);
    const int32_t end = std::min(bottom, b.top + row->last_y + 1);
    const uint8_t clip_alpha = RunCursor(clip_->data->runs() + row->offset, x - b.left).alpha();
    const uint8_t a = static_cast<uint8_t>(MulDiv255Round(alpha, clip_alpha));
    if (a != 0) blitter_->BlitV(x, top, end - top, a);
    top = end;
  }
}

void AlphaRunClipBlitter::BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) {
  const IntRect& b = clip_->bounds;
  IntRect r;
  // The far edges are formed in 64 bits and capped, so a very large width or height does not wrap
  // around.
  if (!clip_->data || !IntersectIntRects(b, IntRect{x, y, static_cast<int32_t>(std::min<int64_t>(int64_t{x} + width, kInt32Max)),
                                                    static_cast<int32_t>(std::min<int64_t>(int64_t{y} + height, kInt32Max))},
                                         &r))
    return;
  for (int32_t top = r.top; top < r.bottom;) {
    const AlphaRunRow* row = RowAt(top);
    const int32_t end = std::min(r.bottom, b.top + row->last_y + 1);
    // Stretches that are opaque across the rectangle stay whole rectangles; others are drawn row
    // by row with the clip's alphas.
    if (AlphaRunClipOpaqueOver(*clip_, r.left, top, r.right, end)) {
      blitter_->BlitRect(r.left, top, r.right - r.left, end - top);
    } else {
      for (int32_t row_y = top; row_y < end; ++row_y) BlitH(r.left, row_y, r.right - r.left);
    }
    top = end;
  }
}

void AlphaRunClipBlitter::BlitMask(const CoverageMask& mask, const IntRect& clip) {
  BlitMaskThroughAlphaRunClip(this, mask, clip);
}

void BlitMaskThroughAlphaRunClip(AlphaRunClipBlitter* blitter, const CoverageMask& mask, const IntRect& clip_rect) {
  const AlphaRunClip& clip = *blitter->clip_;
  IntRect r;
  if (!mask.image || !IntersectIntRects(mask.bounds, clip_rect, &r) || !IntersectIntRects(r, clip.bounds, &r)) return;
  // With full clip alpha over the visible part the mask needs no change, so it is forwarded in its
  // own format with r as its limit.
  if (AlphaRunClipOpaqueOver(clip, r.left, r.top, r.right, r.bottom)) {
    blitter->blitter_->BlitMask(mask, r);
    return;
  }
  CoverageMask source = mask;
  const int32_t mask_width = mask.bounds.width();
  if (mask.format == kMaskOneBit) {
    // Bits to bytes over the mask's bounds.
    const size_t size = size_t(mask_width) * size_t(mask.bounds.height());
    EnsureScratchBuffer(&blitter->mask_scratch_, &blitter->mask_scratch_size_, std::max<size_t>(size, 1));
    uint8_t* bytes = blitter->mask_scratch_.get();
    for (int32_t y = 0; y < mask.bounds.height(); ++y) {
      const uint8_t* bits = mask.image + size_t(y) * mask.row_bytes;
      // Bits are stored with the leftmost pixel highest: x = 10 reads byte 1, shifted down by 5.
      // One bit cannot hold partial coverage, so the mask is widened to bytes before scaling.
      for (int32_t x = 0; x < mask_width; ++x) bytes[size_t(y) * mask_width + x] = (bits[x >> 3] >> (7 - (x & 7))) & 1 ? 0xFF : 0;
    }
    source.image = bytes;
    source.row_bytes = static_cast<uint32_t>(mask_width);
    source.format = kMaskA8;
  }
  const bool lcd = source.format == kMaskLcd16;
  const bool argb = source.format == kMaskArgb32;
  const int32_t width = r.right - r.left;
  const size_t pixel = lcd ? 2 : argb ? 4 : 1;
  // The one-row output mask after the row scratch.
  blitter->EnsureScratch();
  std::vector<uint8_t> out(size_t(width) * pixel);
  CoverageMask row_mask;
  row_mask.image = out.data();
  row_mask.row_bytes = static_cast<uint32_t>(size_t(width) * pixel);
  row_mask.format = lcd ? kMaskLcd16 : argb ? kMaskArgb32 : kMaskA8;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    const AlphaRunRow* row = blitter->RowAt(y);
    RunCursor cursor(clip.data->runs() + row->offset, r.left - clip.bounds.left);
    // Steps to row y of the mask and then to the column of r.left, because the visible part may
    // begin inside the mask.
    const uint8_t* in = source.image + int64_t(y - source.bounds.top) * source.row_bytes +
                        size_t(r.left - source.bounds.left) * pixel;
    for (int32_t x = 0; x < width;) {
      const int32_t n = std::min(cursor.left_in_run, width - x);
      const uint32_t alpha = cursor.alpha();
      for (int32_t k = x; k < x + n; ++k) {
        if (lcd) {
          uint16_t v;
          // Copied through memcpy since the mask is a byte array with no promise of 16-bit
          // alignment.
          std::memcpy(&v, in + size_t(k) * 2, 2);
          // The 5, 6 and 5 bit channels are scaled separately in their own ranges, so none can
          // spill into its neighbour when they are packed again.
          const uint32_t red = MulDiv255Round(v >> 11, alpha), green = MulDiv255Round((v >> 5) & 63, alpha),
                         blue = MulDiv255Round(v & 31, alpha);
          const uint16_t merged = static_cast<uint16_t>(red << 11 | green << 5 | blue);
          std::memcpy(out.data() + size_t(k) * 2, &merged, 2);
        } else if (argb) {
          // All four bytes are scaled alike, whichever of them holds the alpha.
          for (int c = 0; c < 4; ++c) out[size_t(k) * 4 + c] = static_cast<uint8_t>(MulDiv255Round(in[size_t(k) * 4 + c], alpha));
        } else {
          out[size_t(k)] = static_cast<uint8_t>(MulDiv255Round(in[k], alpha));
        }
      }
      x += n;
      if (x < width) cursor.Skip(n);
    }
    // Each row goes out as a mask one row high. The same buffer is overwritten for the next row,
    // so the receiver has to use it during the call.
    row_mask.bounds = {r.left, y, r.right, y + 1};
    blitter->blitter_->BlitMask(row_mask, row_mask.bounds);
  }
}

}  // namespace graphics
