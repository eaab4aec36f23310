// Glyph strikes and their process-wide cache: a strike holds the glyphs of one descriptor (records,
// images and outlines in its arena, found through a digest table) with the scaler that makes them,
// counts the memory it adds while locked and reports it to the cache when unlocked; the cache keeps
// strikes by descriptor in a most-recently-used list and purges the least recently used ones past
// its byte and count limits. Strike requests, the outline-or-mask rule and bulk outlines.
#ifndef BRONTILE_GRAPHICS_TEXT_GLYPH_STRIKE_H_
#define BRONTILE_GRAPHICS_TEXT_GLYPH_STRIKE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "graphics/core/paint.h"
#include "graphics/core/semaphore_lock.h"
#include "graphics/core/shared_bytes.h"
#include "graphics/effects/effect_serialization.h"
#include "graphics/text/fonts.h"
#include "graphics/text/glyph.h"
#include "graphics/text/glyph_descriptor.h"
#include "graphics/text/glyph_scaler.h"

namespace graphics {

class GlyphStrikeCache;

struct StrikeRequest {
  GlyphDescriptorHolder descriptor;
  RefPtr<PaintMaskFilter> mask_filter;
  RefPtr<PaintPathEffect> path_effect;
  RefPtr<Typeface> typeface;

  GlyphEffects effects() const { return {path_effect.get(), mask_filter.get()}; }
};
void CopyStrikeRequest(StrikeRequest* destination, const StrikeRequest& source);
void InitStrikeRequestFromDescriptor(StrikeRequest* request, const GlyphDescriptor& descriptor, RefPtr<Typeface> typeface);
void InitStrikeRequest(StrikeRequest* request, const TextFont& font, const Paint& paint, const SurfaceProperties& surface,
                       uint32_t context_flags, const TransformMatrix& device_matrix);
void MakeStrikeRequestWithoutDevice(StrikeRequest* request, const TextFont& font, const Paint* paint);
// Hairline strokes, perspective, or glyphs whose text matrix stretches a side past 256 pixels.
bool ShouldDrawGlyphsAsOutlines(const Paint& paint, const TextFont& font, const TransformMatrix& matrix);

// Keeps a strike from being purged; asked whether it may go when the cache must shrink anyway.
class StrikePinner {
 public:
  virtual ~StrikePinner() = default;
  virtual bool CanDelete() = 0;
};

inline constexpr int64_t kGlyphStrikeBaseBytes = 416;
inline constexpr int64_t kGlyphRecordBytes = 48;

class GlyphStrike : public RefCountedObject {
 public:
  // InitGlyphStrike: the request is copied; metrics from the scaler when none are given.
  GlyphStrike(GlyphStrikeCache* cache, const StrikeRequest& request, std::unique_ptr<GlyphScaler> scaler,
              const FontMetricsRecord* metrics, std::unique_ptr<StrikePinner> pinner);

  void Lock();    // LockStrike
  void Unlock();  // UnlockStrike: the memory added since Lock reaches the cache
  // Under the lock.
  GlyphRecord* FindOrMakeGlyph(uint32_t packed_id);
  GlyphRecord* GlyphForDigest(uint64_t digest) const;
  bool PrepareGlyphImage(GlyphRecord* glyph);
  // The glyph's drawable, asked of the scaler once; null when it has none.
  GlyphDrawable* PrepareGlyphDrawable(GlyphRecord* glyph);
  // Looks the glyphs up under the lock; their outlines attached.
  void PrepareGlyphOutlines(const uint16_t* glyphs, int32_t count, GlyphRecord** out);
  // Appends to `intervals` (when given) the pair x + scale * (least, greatest x) of the glyph's
  // outline within the band bounds[0]..bounds[1] (outline coordinates) and adds 2 to `count`;
  // nothing when the outline misses the band. Takes the lock; answers are kept per glyph and band.
  void FindGlyphIntercepts(const float bounds[2], float scale, float x, const GlyphRecord& glyph, float* intervals,
                           int32_t* count);
  // Glyph records with their images, then with their outlines, then drawables (none are made here).
  static void WriteGlyphsByKind(EffectWriter& writer, const std::vector<const GlyphRecord*>& images,
                                const std::vector<const GlyphRecord*>& outlines,
                                const std::vector<const GlyphRecord*>& drawables);
  bool MergeGlyphsFromBuffer(EffectReader& reader);

  const FontMetricsRecord& metrics() const { return metrics_; }
  const GlyphPositionRounding& rounding() const { return rounding_; }
  const StrikeRequest& request() const { return request_; }
  const GlyphDescriptor& descriptor() const { return *request_.descriptor.descriptor(); }
  GlyphScaler* scaler() const { return scaler_.get(); }
  int64_t memory_used() const { return memory_used_; }
  int32_t glyph_count() const { return static_cast<int32_t>(glyphs_.size()); }
  int32_t table_capacity() const { return static_cast<int32_t>(table_.size()); }
  bool pinned() const { return pinner_ != nullptr; }
  bool removed() const { return removed_; }
  // How many times the scaler was asked for the face's metrics; for tests.
  bool metrics_from_scaler() const { return metrics_from_scaler_; }

 private:
  friend class GlyphStrikeCache;
  struct Slot {
    uint32_t hash = 0;
    uint64_t digest = 0;
  };
  struct Intercept {
    float top, bottom;
    bool crosses;
    float left, right;
  };
  GlyphRecord* Find(uint32_t packed_id) const;
  GlyphRecord* AddGlyph(const GlyphRecord& glyph);  // copies into the arena, adds to table and vector
  void Insert(uint32_t hash, uint64_t digest);

  FontMetricsRecord metrics_;
  GlyphPositionRounding rounding_;
  StrikeRequest request_;
  GlyphStrikeCache* cache_;
  SemaphoreLock lock_;
  std::vector<Slot> table_;
  int32_t table_count_ = 0;
  std::vector<GlyphRecord*> glyphs_;
  std::unique_ptr<GlyphScaler> scaler_;
  int64_t memory_increase_ = 0;
  GlyphArena arena_;
  std::unordered_map<uint32_t, Intercept> intercepts_;  // by packed id: the latest band asked for
  GlyphStrike* next_ = nullptr;
  GlyphStrike* previous_ = nullptr;
  std::unique_ptr<StrikePinner> pinner_;
  int64_t memory_used_ = kGlyphStrikeBaseBytes;
  bool removed_ = false;
  bool metrics_from_scaler_ = false;
};

inline constexpr uint64_t kDefaultGlyphCacheByteLimit = 2 * 1024 * 1024;
inline constexpr int32_t kDefaultGlyphCacheCountLimit = 2048;

class GlyphStrikeCache {
 public:
  GlyphStrikeCache() = default;
  GlyphStrikeCache(const GlyphStrikeCache&) = delete;
  GlyphStrikeCache& operator=(const GlyphStrikeCache&) = delete;
  ~GlyphStrikeCache();

  // The strike for the request's descriptor, moved to the head; a new one when there is none
  // (then the cache is purged to its limits).
  RefPtr<GlyphStrike> FindOrCreateStrike(const StrikeRequest& request);
  RefPtr<GlyphStrike> CreateStrike(const StrikeRequest& request, const FontMetricsRecord* metrics,
                                   std::unique_ptr<StrikePinner> pinner);  // CreateGlyphStrike
  void ForEachStrike(const std::function<void(GlyphStrike&)>& visitor);
  uint64_t SetByteLimit(uint64_t limit);  // SetGlyphCacheByteLimit
  int32_t SetCountLimit(int32_t limit);
  // The general purge, at least `minimum_bytes` beyond the limits.
  void Purge(uint64_t minimum_bytes);
  int64_t total_memory_used();
  int32_t strike_count();
  int32_t pinned_count();
  int32_t table_capacity();
  uint64_t byte_limit() const { return byte_limit_; }

 private:
  friend class GlyphStrike;
  struct Slot {
    uint32_t hash = 0;
    RefPtr<GlyphStrike> strike;
  };
  RefPtr<GlyphStrike> CreateStrikeLocked(const StrikeRequest& request, const FontMetricsRecord* metrics,
                                         std::unique_ptr<StrikePinner> pinner);
  void AttachStrikeAtHead(RefPtr<GlyphStrike> strike);
  Slot* SetStrikeSlot(RefPtr<GlyphStrike> strike);
  void ResizeStrikeTable(int32_t capacity);
  GlyphStrike* FindLocked(const GlyphDescriptor& descriptor);
  void RemoveLocked(GlyphStrike* strike);
  // Walks from the least recently used end; with `may_delete_pinned`, asks pinners.
  void PurgeLocked(int64_t bytes, int32_t count, bool may_delete_pinned);

  SemaphoreLock lock_;
  GlyphStrike* head_ = nullptr;
  GlyphStrike* tail_ = nullptr;
  std::vector<Slot> slots_;
  int32_t slot_count_ = 0;
  int64_t total_memory_ = 0;
  int32_t strike_count_ = 0;
  int32_t pinned_count_ = 0;
  uint64_t byte_limit_ = kDefaultGlyphCacheByteLimit;
  int32_t count_limit_ = kDefaultGlyphCacheCountLimit;
};

GlyphStrikeCache* GetGlyphStrikeCache();
uint64_t SetGlyphCacheByteLimit(uint64_t limit);
void PurgeGlyphCacheToLimit();

// Outlines of many glyphs of one strike.
class BulkGlyphOutlines {
 public:
  explicit BulkGlyphOutlines(const StrikeRequest& request, GlyphStrikeCache* cache = GetGlyphStrikeCache());
  ~BulkGlyphOutlines();
  // Pointers valid until the next call; capacity follows the count (inline up to 20).
  GlyphRecord* const* Get(const uint16_t* glyphs, int32_t count);
  bool heap_storage() const { return heap_ != nullptr; }
  GlyphStrike* strike() const { return strike_.get(); }

 private:
  int32_t capacity_ = 0;
  GlyphRecord** storage_ = nullptr;
  std::unique_ptr<GlyphRecord*[]> heap_;
  GlyphRecord* inline_[20] = {};
  RefPtr<GlyphStrike> strike_;
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TEXT_GLYPH_STRIKE_H_
