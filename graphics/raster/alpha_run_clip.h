// Anti-aliased clips: coverage per pixel as run-length rows. Rows of equal content share one row
// record; a row is a list of (count, alpha) byte pairs whose counts add up to the clip's width.
// The data is one reference-counted block, shared by copies and never changed once shared (except
// by TrimAlphaRunClip on a clip that holds the only reference).
#ifndef BRONTILE_GRAPHICS_RASTER_ALPHA_RUN_CLIP_H_
#define BRONTILE_GRAPHICS_RASTER_ALPHA_RUN_CLIP_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "graphics/core/geometry.h"
#include "graphics/core/vector_path.h"
#include "graphics/raster/blitter.h"
#include "graphics/raster/coverage_mask.h"
#include "graphics/raster/region.h"

namespace graphics {

// {last pixel row covered (inclusive, relative to the clip's top), byte offset of the row's runs}.
struct AlphaRunRow {
  int32_t last_y;
  uint32_t offset;
};

// 16 + 8 x rows + run bytes long: the header, the row table, then the run bytes.
struct AlphaRunData {
  std::atomic<int32_t> ref_count;
  int32_t row_count;
  uint64_t run_size;
  AlphaRunRow* rows() { return reinterpret_cast<AlphaRunRow*>(this + 1); }
  const AlphaRunRow* rows() const { return reinterpret_cast<const AlphaRunRow*>(this + 1); }
  uint8_t* runs() { return reinterpret_cast<uint8_t*>(rows() + row_count); }
  const uint8_t* runs() const { return reinterpret_cast<const uint8_t*>(rows() + row_count); }
};
static_assert(sizeof(AlphaRunData) == 16);

struct AlphaRunClip {
  AlphaRunClip() = default;
  AlphaRunClip(const AlphaRunClip& other);
  AlphaRunClip& operator=(const AlphaRunClip& other);
  ~AlphaRunClip();
  bool IsEmpty() const { return data == nullptr; }
  int32_t width() const { return bounds.right - bounds.left; }
  int32_t height() const { return bounds.bottom - bounds.top; }

  IntRect bounds;  // all 0 for the empty clip
  AlphaRunData* data = nullptr;
};

// Union (a + b - a x b) serves the raster clip's own combinations only.
enum AlphaRunClipOp : int32_t { kAlphaClipDifference = 0, kAlphaClipIntersect = 1, kAlphaClipUnion = 2 };

void SetAlphaRunClipEmpty(AlphaRunClip* clip);
// Copies the bounds and shares other's data; self-assignment does nothing.
void CopyAssignAlphaRunClip(AlphaRunClip* clip, const AlphaRunClip& other);
// False (and the empty clip) for an empty rect or one whose size does not fit in 32 bits.
bool SetAlphaRunClipRect(AlphaRunClip* clip, const IntRect& rect);
bool SetAlphaRunClipRegion(AlphaRunClip* clip, const Region& region);
// One row over the whole height, all of it alpha 255.
bool IsAlphaRunClipRect(const AlphaRunClip& clip);
// True when every pixel of the rect is fully covered.
bool AlphaRunClipOpaqueOver(const AlphaRunClip& clip, int32_t left, int32_t top, int32_t right, int32_t bottom);
// Drops leading and trailing rows that are all alpha 0; false when the clip became empty.
bool TrimAlphaRunClip(AlphaRunClip* clip);
bool CombineAlphaRunClips(AlphaRunClip* clip, const AlphaRunClip& other, int32_t operation);
bool CombineAlphaRunClipWithRect(AlphaRunClip* clip, const IntRect& rect, int32_t operation);
bool CombineAlphaRunClipWithFloatRect(AlphaRunClip* clip, const Rect& rect, int32_t operation, bool anti_alias);
// The clip combined with the filled path (anti-aliased or not); true when not empty.
bool AlphaRunClipOpPath(AlphaRunClip* clip, const VectorPath& path, int32_t operation, bool anti_alias);
// The coverage of one pixel (0 outside the clip).
uint8_t AlphaRunClipAlphaAt(const AlphaRunClip& clip, int32_t x, int32_t y);

// a x b / 255, rounded.
constexpr uint32_t MulDiv255Round(uint32_t a, uint32_t b) {
  const uint32_t product = a * b + 128;
  return (product + (product >> 8)) >> 8;
}

// ---- Growable byte storage ---------------------------------------------------------------------

struct ByteArrayStorage {
  int32_t element_size = 1;
  uint8_t* elements = nullptr;
  int32_t capacity = 0;
  int32_t count = 0;
};
// Frees the elements and clears the storage (the element size stays).
void ResetByteArrayStorage(ByteArrayStorage* storage);
// Grows to capacity n + (n + 4) / 4 + 4 (saturated, a multiple of 16 for bytes) when n exceeds it.
void SetByteArrayStorageCount(ByteArrayStorage* storage, int32_t n);
// Moves the last element into the removed slot.
void RemoveByteArrayStorageItem(ByteArrayStorage* storage, int32_t index);
void AppendToByteArrayStorage(ByteArrayStorage* storage, int32_t n, const void* source);
void MoveConstructByteArrayStorage(ByteArrayStorage* destination, ByteArrayStorage* source);
// A buffer of at least `size` bytes; a smaller one is replaced without copying.
void EnsureScratchBuffer(std::unique_ptr<uint8_t[]>* buffer, size_t* capacity, size_t size);

// ---- Builder -----------------------------------------------------------------------------------

struct AlphaRunBuilderRow {
  int32_t last_y;  // relative to the builder's top
  int32_t width;   // filled so far
  ByteArrayStorage* runs;
};

struct AlphaRunBuilder {
  AlphaRunBuilder() { rows.element_size = sizeof(AlphaRunBuilderRow); }
  ~AlphaRunBuilder();
  IntRect bounds;
  ByteArrayStorage rows;
  int32_t width = 0;
  // The smallest y a path fill produced, when below the top is not where it started.
  bool has_min_y = false;
  int32_t min_y = 0;
};

void InitAlphaRunBuilder(AlphaRunBuilder* builder, const IntRect& bounds);
// Appends count pixels of alpha at x to row y (device coordinates); a new y closes the current row
// and opens the next; pixels between the row's filled width and x are transparent.
void AlphaRunBuilderAddRun(AlphaRunBuilder* builder, int32_t x, int32_t y, uint8_t alpha, int32_t count);
// Pads the current row; merges it into an equal row above. With `ready`, answers the entry the
// next row goes into; otherwise null.
AlphaRunBuilderRow* FlushAlphaRunRow(AlphaRunBuilder* builder, bool ready);
// The rows become the clip's data and bounds; false when the clip is empty.
bool FinishAlphaRunBuilder(AlphaRunBuilder* builder, AlphaRunClip* clip);
// Rows of the builder's bounds: alpha of a with b taken away (difference) or a x b (intersect).
void MergeAlphaRunRows(AlphaRunBuilder* builder, const AlphaRunClip& a, const AlphaRunClip& b, int32_t operation);
// Fills the builder from the path's coverage within its bounds.
bool BuildAlphaRunClipFromPath(AlphaRunBuilder* builder, AlphaRunClip* clip, const VectorPath& path, bool anti_alias);

// The scan-conversion front end of a builder.
class AlphaRunBuilderBlitter final : public Blitter {
 public:
  explicit AlphaRunBuilderBlitter(AlphaRunBuilder* builder) : builder_(builder) {}
  void BlitH(int32_t x, int32_t y, int32_t width) override;
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override;
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void BlitAntiRect(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la, uint8_t ra) override;
  // The smallest row seen, when any.
  bool saw_row() const { return last_y_ >= -(0x7FFFFFFF - 1); }
  int32_t min_y() const { return min_y_; }

 private:
  // Below -(2^31 - 2): no row yet.
  static constexpr int32_t kNoRow = -0x7FFFFFFF - 1;
  void GapRow(int32_t y);
  // Pads the current row and makes it cover rows y .. y + height - 1.
  void FinishRectRows(int32_t y, int32_t height);
  void NoteRows(int32_t y, int32_t last);
  AlphaRunBuilder* builder_;
  int32_t last_y_ = kNoRow;
  int32_t min_y_ = 0x7FFFFFFF;
};
void AlphaRunBuilderBlitRect(AlphaRunBuilderBlitter* blitter, int32_t x, int32_t y, int32_t width, int32_t height);
void AlphaRunBuilderBlitAntiRect(AlphaRunBuilderBlitter* blitter, int32_t x, int32_t y, int32_t width,
                                 int32_t height, uint8_t la, uint8_t ra);
void AddAlphaRunAntiRect(AlphaRunBuilder* builder, int32_t x, int32_t y, int32_t width, int32_t height, uint8_t la,
                         uint8_t ra);

// ---- Drawing through a clip --------------------------------------------------------------------

// Draws through the clip: every coverage is multiplied by the clip's alpha of its pixel. Draws
// must lie inside the clip's bounds; what falls outside is dropped.
class AlphaRunClipBlitter final : public Blitter {
 public:
  AlphaRunClipBlitter() = default;
  AlphaRunClipBlitter(Blitter* blitter, const AlphaRunClip* clip) { Init(blitter, clip); }
  void Init(Blitter* blitter, const AlphaRunClip* clip);
  void BlitH(int32_t x, int32_t y, int32_t width) override;
  void BlitAntiH(int32_t x, int32_t y, const uint8_t* aa, const int16_t* runs) override;
  void BlitV(int32_t x, int32_t y, int32_t height, uint8_t alpha) override;
  void BlitRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
  void BlitMask(const CoverageMask& mask, const IntRect& clip) override;

  Blitter* wrapped() const { return blitter_; }
  const AlphaRunClip* clip() const { return clip_; }

 private:
  friend void BlitMaskThroughAlphaRunClip(AlphaRunClipBlitter*, const CoverageMask&, const IntRect&);
  // The row entry and runs of pixel row y, or null outside the clip.
  const AlphaRunRow* RowAt(int32_t y) const;
  void EnsureScratch();
  int16_t* scratch_runs() { return reinterpret_cast<int16_t*>(scratch_.get()); }
  uint8_t* scratch_alpha() { return scratch_.get() + (size_t(clip_->width()) + 1) * 2; }

  Blitter* blitter_ = nullptr;
  const AlphaRunClip* clip_ = nullptr;
  std::unique_ptr<uint8_t[]> scratch_;
  size_t scratch_size_ = 0;
  std::unique_ptr<uint8_t[]> mask_scratch_;  // converted masks
  size_t mask_scratch_size_ = 0;
};

void BlitMaskThroughAlphaRunClip(AlphaRunClipBlitter* blitter, const CoverageMask& mask, const IntRect& clip);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_RASTER_ALPHA_RUN_CLIP_H_
