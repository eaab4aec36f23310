/*
 * Turns a font, paint and matrix into a strike request, and finds or builds the strike whose
 * descriptor matches it. A strike makes glyphs on demand through its scaler and keeps them in its
 * arena, so glyph pointers live as long as the strike does. Memory added under a strike's lock is
 * gathered in one counter and passed to the cache total only after that lock is released. The
 * cache reaches each strike through both a linked list, which gives the purge order, and an
 * open-addressed table, which gives lookup by descriptor. Each of these holds its own reference,
 * so a purged strike lives on while a caller still holds it.
 */
#include "graphics/text/glyph_strike.h"

#include <algorithm>
#include <cstring>

#include "graphics/core/fatal_error.h"
#include "graphics/core/path_queries.h"
#include "graphics/text/typeface.h"

namespace graphics {

// Requests.

void CopyStrikeRequest(StrikeRequest* destination, const StrikeRequest& source) {
  // The holder is filled afresh from the source's descriptor, while the filter, effect and
  // typeface are shared by reference.
  InitGlyphDescriptorHolder(&destination->descriptor, *source.descriptor.descriptor());
  destination->mask_filter = source.mask_filter;
  destination->path_effect = source.path_effect;
  destination->typeface = source.typeface;
}

// A request made this way carries no effects, so the scaler created from it is given null for both
// of them.
void InitStrikeRequestFromDescriptor(StrikeRequest* request, const GlyphDescriptor& descriptor,
                                     RefPtr<Typeface> typeface) {
  InitGlyphDescriptorHolder(&request->descriptor, descriptor);
  request->mask_filter = nullptr;
  request->path_effect = nullptr;
  request->typeface = std::move(typeface);
}

void InitStrikeRequest(StrikeRequest* request, const TextFont& font, const Paint& paint,
                       const SurfaceProperties& surface, uint32_t context_flags, const TransformMatrix& device_matrix) {
  TextFont resolved = font;
  // The font is copied so that a missing typeface can be replaced by the default one. The request
  // must end up with a typeface, because creating a strike calls CreateScaler on it
  // unconditionally.
  if (!resolved.typeface) resolved.typeface = GetDefaultTypeface(0);
  GlyphScalerRecord record;
  GlyphEffects effects;
  MakeGlyphScalerRecord(resolved, paint, surface, context_flags, device_matrix, &record, &effects);
  BuildGlyphDescriptor(record, effects, &request->descriptor);
  // The request takes references on the paint's effects, since effects() later hands out raw
  // pointers to them.
  request->mask_filter = paint.mask_filter;
  request->path_effect = paint.path_effect;
  request->typeface = resolved.typeface;
}

void MakeStrikeRequestWithoutDevice(StrikeRequest* request, const TextFont& font, const Paint* paint) {
  const Paint fallback;
  InitStrikeRequest(request, font, paint ? *paint : fallback, SurfaceProperties{},
                    kGlyphContextGammaCorrect | kGlyphContextContrastBoost, MakeIdentityMatrix());
}

// Tests the stroke and perspective first, then measures how long the unit x and y vectors become
// under the text matrix followed by the device matrix.
bool ShouldDrawGlyphsAsOutlines(const Paint& paint, const TextFont& font, const TransformMatrix& matrix) {
  if (paint.style() == kStrokeStyle && paint.stroke_width == 0) return true;
  if (GetTypeMask(matrix) & kMaskPerspective) return true;
  TransformMatrix text = TransformMatrix::FromEntries(font.size * font.horizontal_scale, 0, 0, 0, font.size, 0, 0, 0, 1);
  // Skew is applied after the size and before the device matrix. At size 200 and skew -0.25 the y
  // vector becomes (-50, 200), about 206 long.
  if (font.skew != 0) ConcatMatrixAfter(&text, TransformMatrix::FromEntries(1, font.skew, 0, 0, 1, 0, 0, 0, 1));
  ConcatMatrixAfter(&text, matrix);
  const float sx = text[kScaleX], ky = text[kSkewY], kx = text[kSkewX], sy = text[kScaleY];
  // Squared lengths are compared with 256 * 256 = 65536, which spares the square roots. Size 200
  // under a scale of 2 gives 160000 and is drawn as outlines; a side of exactly 256 still uses
  // masks.
  return sx * sx + ky * ky > 65536 || kx * kx + sy * sy > 65536;
}

// Strikes.

GlyphStrike::GlyphStrike(GlyphStrikeCache* cache, const StrikeRequest& request, std::unique_ptr<GlyphScaler> scaler,
                         const FontMetricsRecord* metrics, std::unique_ptr<StrikePinner> pinner)
    : cache_(cache), scaler_(std::move(scaler)), pinner_(std::move(pinner)) {
  // Metrics supplied by the caller spare a call to the scaler; otherwise it is asked once, here.
  if (metrics) {
    metrics_ = *metrics;
  } else {
    scaler_->GetFontMetrics(&metrics_);
    metrics_from_scaler_ = true;
  }
  // Rounding is taken from the scaler's own record, so scaler_ must already be set when this runs.
  MakeGlyphPositionRounding(&rounding_, (scaler_->record().flags & kRecordSubpixelPositioning) != 0,
                            GlyphAxisAlignment(scaler_->record()));
  CopyStrikeRequest(&request_, request);
}

// Each locked stretch counts its memory from zero. The methods that add to memory_increase_ must
// therefore run between Lock and Unlock, or their bytes are wiped by the next Lock and never reach
// the cache.
void GlyphStrike::Lock() {
  lock_.Acquire();
  memory_increase_ = 0;
}

void GlyphStrike::Unlock() {
  // Read before the release, because the next thread to take the lock resets the counter.
  const int64_t increase = memory_increase_;
  lock_.Release();
  if (increase == 0 || !cache_) return;
  // The strike's lock is already free here, so the two locks are not nested on this path.
  // memory_used_ is guarded by the cache's lock, not by the strike's.
  SemaphoreLockHolder hold(cache_->lock_);
  memory_used_ += increase;
  // A removed strike has already had its bytes subtracted from the total, so later growth is
  // recorded only on the strike itself.
  if (!removed_) cache_->total_memory_ += increase;
}

namespace {

// Mixes the high bits into the low ones that pick a slot. Zero is turned into 1 because a zero
// hash marks an empty slot.
uint32_t DigestHash(uint32_t packed_id) {
  uint32_t h = packed_id;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 16;
  return h ? h : 1;
}

}  // namespace

// Probes downward from the hash's slot, wrapping from 0 to the last one. An empty slot ends the
// search, which is sound because glyphs are not taken out of this table one by one.
GlyphRecord* GlyphStrike::Find(uint32_t packed_id) const {
  if (table_.empty()) return nullptr;
  const uint32_t hash = DigestHash(packed_id);
  const int32_t capacity = static_cast<int32_t>(table_.size());
  int32_t index = static_cast<int32_t>(hash & uint32_t(capacity - 1));
  for (int32_t n = 0; n < capacity; ++n) {
    const Slot& slot = table_[size_t(index)];
    if (slot.hash == 0) return nullptr;
    // The low 20 bits of a digest are the packed id and the next 20 the index into glyphs_, so the
    // id can be compared without touching the record.
    if (slot.hash == hash && (slot.digest & 0xFFFFF) == packed_id) return GlyphForDigest(slot.digest);
    index = index == 0 ? capacity - 1 : index - 1;
  }
  return nullptr;
}

GlyphRecord* GlyphStrike::GlyphForDigest(uint64_t digest) const {
  const size_t index = (digest >> 20) & 0xFFFFF;
  if (index >= glyphs_.size()) ReportGraphicsFatalError("glyph digest outside the strike's glyphs");
  return glyphs_[index];
}

// Keeps the table at most three quarters full, so the probe below finds a free slot. With 16 slots
// the 13th entry gives 52 > 48 and doubles the table to 32. The size stays a power of two, as the
// capacity - 1 mask needs.
void GlyphStrike::Insert(uint32_t hash, uint64_t digest) {
  if ((table_count_ + 1) * 4 > static_cast<int32_t>(table_.size()) * 3) {
    std::vector<Slot> old = std::move(table_);
    table_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    table_count_ = 0;
    // Stored hashes are reused. The recursive calls cannot grow the table again, since the old
    // entries fit well within the doubled size.
    for (const Slot& slot : old)
      if (slot.hash) Insert(slot.hash, slot.digest);
  }
  const int32_t capacity = static_cast<int32_t>(table_.size());
  int32_t index = static_cast<int32_t>(hash & uint32_t(capacity - 1));
  while (table_[size_t(index)].hash != 0) index = index == 0 ? capacity - 1 : index - 1;
  table_[size_t(index)] = Slot{hash, digest};
  ++table_count_;
}

GlyphRecord* GlyphStrike::AddGlyph(const GlyphRecord& glyph) {
  // The index must fit the digest's 20-bit field, so a strike stops at 1048575 glyphs and the
  // caller gets null.
  if (glyphs_.size() >= 0xFFFFF) return nullptr;
  auto* stored = static_cast<GlyphRecord*>(arena_.Allocate(sizeof(GlyphRecord), alignof(GlyphRecord)));
  CopyGlyphRecord(stored, glyph);
  // The index is the vector's size before the push, so it names the record appended on the next
  // line. Packed id 260 as the fourth glyph gives 260 | 3 << 20.
  const uint64_t digest = uint64_t{glyph.packed_id & 0xFFFFF} | uint64_t{glyphs_.size()} << 20;
  glyphs_.push_back(stored);
  Insert(DigestHash(glyph.packed_id & 0xFFFFF), digest);
  memory_increase_ += kGlyphRecordBytes;
  return stored;
}

GlyphRecord* GlyphStrike::FindOrMakeGlyph(uint32_t packed_id) {
  // Ids are cut to the 20 bits a digest can hold, so that the lookup and the insertion agree.
  packed_id &= 0xFFFFF;
  if (GlyphRecord* found = Find(packed_id)) return found;
  GlyphRecord glyph;
  glyph.packed_id = packed_id;
  // The record is built on the stack, but what the scaler allocates for it goes into the strike's
  // arena, so the stored copy can keep pointing to it.
  scaler_->MakeGlyph(&glyph, &arena_);
  if (const VectorPath* outline = GetGlyphOutlinePath(glyph))
    memory_increase_ += static_cast<int64_t>(PathApproximateBytesUsed(*outline));
  GlyphRecord* stored = AddGlyph(glyph);
  if (!stored) ReportGraphicsFatalError("glyph strike full");
  return stored;
}

// Renders at most once per glyph that yields an image. An empty or zero-sized glyph returns false
// without rendering, and a glyph left without an image is tried again on the next call.
bool GlyphStrike::PrepareGlyphImage(GlyphRecord* glyph) {
  if (!glyph->image && !glyph->IsEmpty() && GlyphImageSize(*glyph) > 0) {
    RenderGlyphImage(scaler_.get(), glyph, &arena_);
    if (glyph->image) memory_increase_ += static_cast<int64_t>(GlyphImageSize(*glyph));
  }
  return glyph->image != nullptr;
}

GlyphDrawable* GlyphStrike::PrepareGlyphDrawable(GlyphRecord* glyph) {
  if (!(glyph->state[0] & 1)) {
    // The bit is set before asking, so a glyph without a drawable is remembered as such and the
    // scaler is not asked again.
    glyph->state[0] |= 1;
    std::unique_ptr<GlyphDrawable> drawable = scaler_->GenerateDrawable(*glyph);
    if (drawable) {
      memory_increase_ += static_cast<int64_t>(drawable->ApproximateBytes());
      glyph->drawable = arena_.AdoptDrawable(std::move(drawable));
    }
  }
  return glyph->drawable;
}

void GlyphStrike::PrepareGlyphOutlines(const uint16_t* glyphs, int32_t count, GlyphRecord** out) {
  Lock();
  for (int32_t i = 0; i < count; ++i) {
    // Glyph 65 becomes packed id 260: the glyph number sits above two low bits, left zero here. A
    // 16-bit number shifted by two still fits the 20-bit id.
    GlyphRecord* glyph = FindOrMakeGlyph(uint32_t{glyphs[i]} << 2);
    if (SetGlyphOutlineFromScaler(glyph, &arena_, scaler_.get()))
      memory_increase_ += static_cast<int64_t>(PathApproximateBytesUsed(glyph->outline->path));
    out[i] = glyph;
  }
  Unlock();
}

void GlyphStrike::FindGlyphIntercepts(const float bounds[2], float scale, float x, const GlyphRecord& glyph,
                                      float* intervals, int32_t* count) {
  const VectorPath* path = GetGlyphOutlinePath(glyph);
  if (!path) return;
  Lock();
  auto [entry, added] = intercepts_.try_emplace(glyph.packed_id, Intercept{0, 0, false, 0, 0});
  Intercept* found = &entry->second;
  // Charged once per glyph, since a new band overwrites the old answer instead of adding an entry.
  if (added) memory_increase_ += static_cast<int64_t>(sizeof(Intercept) + sizeof(uint32_t));
  // A new entry starts with the band 0..0, so the added flag is needed: without it a request for
  // that very band would match and wrongly report no crossing.
  if (added || !(found->top == bounds[0] && found->bottom == bounds[1])) {
    found->top = bounds[0];
    found->bottom = bounds[1];
    found->crosses = FindPathBandExtent(*path, bounds[0], bounds[1], &found->left, &found->right);
  }
  // Copied while locked, because another thread may replace this entry with a different band once
  // the lock is free.
  const Intercept result = *found;
  Unlock();
  if (!result.crosses) return;
  // With null intervals only the count advances, so a caller can size its array first. For x = 10,
  // scale 2 and an extent of 3 to 7, the pair written is 16 and 24.
  if (intervals) {
    intervals[*count] = x + result.left * scale;
    intervals[*count + 1] = x + result.right * scale;
  }
  *count += 2;
}

// Each section is a count followed by its records, in the order MergeGlyphsFromBuffer reads them.
// Changing the layout here means changing it there too.
void GlyphStrike::WriteGlyphsByKind(EffectWriter& writer, const std::vector<const GlyphRecord*>& images,
                                    const std::vector<const GlyphRecord*>& outlines,
                                    const std::vector<const GlyphRecord*>& drawables) {
  for (size_t n : {images.size(), outlines.size(), drawables.size()})
    if (n > 0x7FFFFFFF) ReportGraphicsFatalError("too many glyphs to write");
  writer.WriteU32(static_cast<uint32_t>(images.size()));
  for (const GlyphRecord* glyph : images) {
    WriteGlyphRecord(*glyph, writer);
    WriteGlyphImage(*glyph, writer);
  }
  writer.WriteU32(static_cast<uint32_t>(outlines.size()));
  for (const GlyphRecord* glyph : outlines) {
    WriteGlyphRecord(*glyph, writer);
    WriteGlyphOutline(*glyph, writer);
  }
  // Drawables never cross processes here.
  writer.WriteU32(0);
}

// Returns false at the first bad record, but glyphs merged before it stay in the strike. The lock
// is taken per section, so every return inside the loop over records must unlock first, which also
// reports the memory gathered so far.
bool GlyphStrike::MergeGlyphsFromBuffer(EffectReader& reader) {
  for (int32_t section = 0; section < 3; ++section) {
    const uint32_t count = reader.ReadU32();
    if (section == 0 && count == 0 && !reader.IsValid()) return false;
    // Drawables are refused: nothing here reads them.
    if (section == 2 && !reader.Validate(count == 0)) return false;
    Lock();
    for (uint32_t i = 0; i < count; ++i) {
      std::optional<GlyphRecord> read;
      ReadGlyphRecord(&read, reader);
      if (!read || !reader.IsValid()) {
        reader.Fail();
        Unlock();
        return false;
      }
      GlyphRecord* glyph = Find(read->packed_id);
      // A glyph already present is kept; the buffer's copy is still read past.
      GlyphRecord scratch;
      // Only a glyph that was absent takes the buffer's data and has its bytes counted.
      const bool fresh = glyph == nullptr;
      if (fresh) {
        glyph = AddGlyph(*read);
        if (!glyph) {
          reader.Fail();
          Unlock();
          return false;
        }
      } else {
        CopyGlyphRecord(&scratch, *read);
      }
      // The image or outline follows its record in the buffer, so it has to be read even for a
      // known glyph, or the next record would start at the wrong place.
      GlyphRecord* target = fresh ? glyph : &scratch;
      if (section == 0) {
        const bool had_image = target->image != nullptr;
        const size_t bytes = ReadGlyphImage(target, reader, &arena_);
        if (fresh && !had_image) memory_increase_ += static_cast<int64_t>(bytes);
      } else {
        const bool had_outline = target->outline != nullptr;
        if (!ReadGlyphOutline(target, reader, &arena_)) {
          reader.Fail();
          Unlock();
          return false;
        }
        if (fresh && !had_outline && GetGlyphOutlinePath(*target))
          memory_increase_ += static_cast<int64_t>(PathApproximateBytesUsed(target->outline->path));
      }
      if (!reader.IsValid()) {
        Unlock();
        return false;
      }
    }
    Unlock();
  }
  return true;
}

// The cache.

GlyphStrikeCache::~GlyphStrikeCache() {
  for (GlyphStrike* strike = head_; strike;) {
    // The link is read first because Unref may delete the strike.
    GlyphStrike* next = strike->next_;
    strike->removed_ = true;
    // Strikes still held elsewhere outlive the cache; the null pointer makes their Unlock skip the
    // accounting. The table's references go when slots_ is destroyed after this body.
    strike->cache_ = nullptr;
    strike->Unref();
    strike = next;
  }
}

RefPtr<GlyphStrike> GlyphStrikeCache::CreateStrike(const StrikeRequest& request, const FontMetricsRecord* metrics,
                                                   std::unique_ptr<StrikePinner> pinner) {
  SemaphoreLockHolder hold(lock_);
  return CreateStrikeLocked(request, metrics, std::move(pinner));
}

RefPtr<GlyphStrike> GlyphStrikeCache::CreateStrikeLocked(const StrikeRequest& request, const FontMetricsRecord* metrics,
                                                         std::unique_ptr<StrikePinner> pinner) {
  // The request's typeface must not be null.
  std::unique_ptr<GlyphScaler> scaler = request.typeface->CreateScaler(request.effects(), *request.descriptor.descriptor());
  RefPtr<GlyphStrike> strike(new GlyphStrike(this, request, std::move(scaler), metrics, std::move(pinner)));
  AttachStrikeAtHead(strike);
  return strike;
}

void GlyphStrikeCache::AttachStrikeAtHead(RefPtr<GlyphStrike> strike) {
  // Grows before inserting, so SetStrikeSlot has room: 0 slots become 4, and with 3 of 4 in use
  // the next strike makes it 8.
  if (int64_t{slot_count_} * 4 >= int64_t(slots_.size()) * 3)
    ResizeStrikeTable(slots_.empty() ? 4 : static_cast<int32_t>(slots_.size()) * 2);
  GlyphStrike* raw = strike.get();
  SetStrikeSlot(std::move(strike));
  strike_count_ += 1;
  if (raw->pinner_) pinned_count_ += 1;
  // Takes in the strike's base bytes, and RemoveLocked subtracts whatever memory_used_ has become
  // by then.
  total_memory_ += raw->memory_used_;
  // The list holds its own reference.
  raw->Ref();
  raw->previous_ = nullptr;
  raw->next_ = head_;
  if (head_) head_->previous_ = raw;
  if (!tail_) tail_ = raw;
  head_ = raw;
}

GlyphStrikeCache::Slot* GlyphStrikeCache::SetStrikeSlot(RefPtr<GlyphStrike> strike) {
  if (slots_.empty()) return nullptr;
  uint32_t hash = strike->descriptor().checksum;
  // Zero marks an empty slot, so a zero checksum is stored as 1. FindLocked applies the same
  // mapping.
  if (hash == 0) hash = 1;
  const int32_t capacity = static_cast<int32_t>(slots_.size());
  int32_t index = static_cast<int32_t>(hash & uint32_t(capacity - 1));
  for (int32_t n = 0; n < capacity; ++n) {
    Slot& slot = slots_[size_t(index)];
    if (slot.hash == 0) {
      slot.hash = hash;
      slot.strike = std::move(strike);
      ++slot_count_;
      return &slot;
    }
    // A strike with an equal descriptor takes over the slot. The earlier one stays in the list and
    // in the counts until it is purged, but lookups no longer return it.
    if (slot.hash == hash && GlyphDescriptorsEqual(slot.strike->descriptor(), strike->descriptor())) {
      slot.strike = std::move(strike);
      return &slot;
    }
    index = index == 0 ? capacity - 1 : index - 1;
  }
  return nullptr;
}

// Reinserts every used slot into a fresh table. The capacity must be a power of two, because slots
// are picked with a mask.
void GlyphStrikeCache::ResizeStrikeTable(int32_t capacity) {
  std::vector<Slot> old = std::move(slots_);
  slots_.clear();
  slots_.resize(size_t(capacity));
  slot_count_ = 0;
  for (Slot& slot : old)
    if (slot.hash) SetStrikeSlot(std::move(slot.strike));
}

GlyphStrike* GlyphStrikeCache::FindLocked(const GlyphDescriptor& descriptor) {
  if (slots_.empty()) return nullptr;
  const uint32_t hash = descriptor.checksum ? descriptor.checksum : 1;
  const int32_t capacity = static_cast<int32_t>(slots_.size());
  int32_t index = static_cast<int32_t>(hash & uint32_t(capacity - 1));
  for (int32_t n = 0; n < capacity; ++n) {
    const Slot& slot = slots_[size_t(index)];
    if (slot.hash == 0) return nullptr;
    // Checksums can collide, so the descriptors themselves are compared before a strike is
    // accepted.
    if (slot.hash == hash && GlyphDescriptorsEqual(slot.strike->descriptor(), descriptor)) return slot.strike.get();
    index = index == 0 ? capacity - 1 : index - 1;
  }
  return nullptr;
}

RefPtr<GlyphStrike> GlyphStrikeCache::FindOrCreateStrike(const StrikeRequest& request) {
  RefPtr<GlyphStrike> strike;
  {
    SemaphoreLockHolder hold(lock_);
    if (GlyphStrike* found = FindLocked(*request.descriptor.descriptor())) {
      if (found != head_) {
        // A strike that is not the head has a previous one, so previous_ needs no check.
        found->previous_->next_ = found->next_;
        if (found->next_) found->next_->previous_ = found->previous_;
        else tail_ = found->previous_;
        found->previous_ = nullptr;
        found->next_ = head_;
        head_->previous_ = found;
        head_ = found;
      }
      // The caller's reference is taken while the lock is held, so a purge on another thread
      // cannot free the strike first.
      found->Ref();
      return RefPtr<GlyphStrike>(found);
    }
    strike = CreateStrikeLocked(request, nullptr, nullptr);
  }
  // Purge takes the cache lock itself, so it runs after the block above has released it. The local
  // reference keeps the new strike alive even if the purge removes it from the cache.
  Purge(0);
  return strike;
}

void GlyphStrikeCache::RemoveLocked(GlyphStrike* strike) {
  if (strike->previous_) strike->previous_->next_ = strike->next_;
  else head_ = strike->next_;
  if (strike->next_) strike->next_->previous_ = strike->previous_;
  else tail_ = strike->previous_;
  strike->next_ = strike->previous_ = nullptr;
  strike_count_ -= 1;
  if (strike->pinner_) pinned_count_ -= 1;
  // The counts and bytes are settled before the final Unref, which may delete the strike.
  total_memory_ -= strike->memory_used_;
  strike->removed_ = true;
  // Clearing a slot in place can cut a probe chain and hide the strikes beyond it, so the caller
  // must rebuild the table before the lock is released.
  for (Slot& slot : slots_) {
    if (slot.strike.get() == strike) {
      slot.strike = nullptr;
      slot.hash = 0;
      --slot_count_;
    }
  }
  strike->Unref();
}

void GlyphStrikeCache::PurgeLocked(int64_t bytes, int32_t count, bool may_delete_pinned) {
  if (bytes <= 0 && count <= 0) return;
  int64_t purged_bytes = 0;
  int32_t purged = 0;
  // Goes on until both targets are met or the list ends. Pinned strikes that may not go are passed
  // over, so less than asked may be freed.
  for (GlyphStrike* strike = tail_; strike && (purged_bytes < bytes || purged < count);) {
    // Saved first, because RemoveLocked clears the links and may delete the strike.
    GlyphStrike* previous = strike->previous_;
    if (!strike->pinner_ || (may_delete_pinned && strike->pinner_->CanDelete())) {
      purged_bytes += strike->memory_used_;
      purged += 1;
      RemoveLocked(strike);
    }
    strike = previous;
  }
  // Removal leaves holes in the probe chains: the table is rebuilt.
  if (purged) ResizeStrikeTable(std::max<int32_t>(4, static_cast<int32_t>(slots_.size())));
}

uint64_t GlyphStrikeCache::SetByteLimit(uint64_t limit) {
  SemaphoreLockHolder hold(lock_);
  const uint64_t old = byte_limit_;
  byte_limit_ = limit;
  // With nothing but pinned strikes, or none at all, there is nothing this call could purge.
  if (pinned_count_ == strike_count_) return old;
  const int64_t total = total_memory_;
  // Frees at least a quarter of the total once over the limit, so that small overruns don't cause
  // a purge each time. At 4000 bytes with a limit of 3900, the target is 1000 rather than 100.
  const int64_t bytes = uint64_t(total) > limit ? std::max<int64_t>(total - int64_t(limit), total / 4) : 0;
  const int32_t count =
      strike_count_ > count_limit_ ? std::max(strike_count_ - count_limit_, strike_count_ >> 2) : 0;
  // Lowering the limit leaves pinned strikes alone without asking their pinners, unlike Purge.
  PurgeLocked(bytes, count, false);
  return old;
}

// Only stores the limit; strikes beyond it go at the next purge.
int32_t GlyphStrikeCache::SetCountLimit(int32_t limit) {
  SemaphoreLockHolder hold(lock_);
  const int32_t old = count_limit_;
  count_limit_ = limit;
  return old;
}

void GlyphStrikeCache::Purge(uint64_t minimum_bytes) {
  SemaphoreLockHolder hold(lock_);
  const int64_t total = total_memory_;
  int64_t needed = std::max<int64_t>(total - int64_t(byte_limit_), 0);
  // The larger of the two amounts is used, not their sum: 300 bytes over the limit with a minimum
  // of 500 asks for 500, before the quarter rule below.
  needed = std::max<int64_t>(needed, int64_t(minimum_bytes));
  const int64_t bytes = needed ? std::max(needed, total / 4) : 0;
  // With 2100 strikes and a limit of 2048, the target is 525, a quarter, rather than the 52 in
  // excess.
  const int32_t count =
      strike_count_ > count_limit_ ? std::max(strike_count_ - count_limit_, strike_count_ >> 2) : 0;
  PurgeLocked(bytes, count, true);
}

// Visits from most to least recently used with the cache lock held. The visitor must not call
// locking methods of this cache, nor unlock a strike that has gained memory, since both take the
// same lock.
void GlyphStrikeCache::ForEachStrike(const std::function<void(GlyphStrike&)>& visitor) {
  SemaphoreLockHolder hold(lock_);
  for (GlyphStrike* strike = head_; strike; strike = strike->next_) visitor(*strike);
}

int64_t GlyphStrikeCache::total_memory_used() {
  SemaphoreLockHolder hold(lock_);
  return total_memory_;
}
int32_t GlyphStrikeCache::strike_count() {
  SemaphoreLockHolder hold(lock_);
  return strike_count_;
}
int32_t GlyphStrikeCache::pinned_count() {
  SemaphoreLockHolder hold(lock_);
  return pinned_count_;
}
int32_t GlyphStrikeCache::table_capacity() {
  SemaphoreLockHolder hold(lock_);
  return static_cast<int32_t>(slots_.size());
}

GlyphStrikeCache* GetGlyphStrikeCache() {
  // Created on first use and not deleted, so strikes can still report to it while the process
  // shuts down.
  static GlyphStrikeCache* const cache = new GlyphStrikeCache();
  return cache;
}

uint64_t SetGlyphCacheByteLimit(uint64_t limit) { return GetGlyphStrikeCache()->SetByteLimit(limit); }
void PurgeGlyphCacheToLimit() { GetGlyphStrikeCache()->Purge(0); }

// Bulk outlines.

BulkGlyphOutlines::BulkGlyphOutlines(const StrikeRequest& request, GlyphStrikeCache* cache)
    : strike_(cache->FindOrCreateStrike(request)) {}

BulkGlyphOutlines::~BulkGlyphOutlines() = default;

GlyphRecord* const* BulkGlyphOutlines::Get(const uint16_t* glyphs, int32_t count) {
  // Storage is replaced only when the count changes; a call with the same count overwrites the
  // previous results in place. Going from 25 to 10 frees the heap array and returns to the inline
  // one.
  if (count != capacity_) {
    heap_.reset();
    if (count > 20) {
      heap_.reset(new GlyphRecord*[size_t(count)]);
      storage_ = heap_.get();
    } else {
      storage_ = count >= 1 ? inline_ : nullptr;
    }
    capacity_ = count;
  }
  // The array holds pointers only. The records live in the strike's arena, and strike_ keeps that
  // alive even after the cache has purged the strike.
  if (count > 0) strike_->PrepareGlyphOutlines(glyphs, count, storage_);
  return storage_;
}

}  // namespace graphics
