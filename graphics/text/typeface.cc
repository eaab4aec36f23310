#include "graphics/text/typeface.h"

#include <mutex>

#include "graphics/text/freetype_typeface.h"
#include "graphics/text/glyph_descriptor.h"
#include "graphics/text/glyph_scaler.h"

namespace graphics {

RefPtr<Typeface> GetDefaultTypeface(int32_t which) {
  static RefPtr<Typeface>* const defaults = [] {
    auto* made = new RefPtr<Typeface>[4];
    RefPtr<FontManager> manager = GetDefaultFontManager();
    for (int32_t i = 0; i < 4; ++i) {
      FontStyle style;
      style.weight = (i & 1) ? 700 : 400;
      style.slant = (i & 2) ? 1 : 0;
      made[i] = manager->LegacyMakeTypeface(nullptr, style);
      if (!made[i]) made[i] = MakeRef<Typeface>(style, false);
    }
    return made;
  }();
  return defaults[which & 3];
}

void MakeTypefaceFromName(RefPtr<Typeface>* out, const char* family, const FontStyle& style) {
  if (!family && (style.slant == 0 || style.slant == 1) && (style.weight == 400 || style.weight == 700)) {
    *out = GetDefaultTypeface((style.slant == 1 ? 2 : 0) + (style.weight == 700 ? 1 : 0));
    return;
  }
  RefPtr<FontManager> manager = GetDefaultFontManager();
  *out = manager->LegacyMakeTypeface(family, style);
}

bool ComputeTypefaceBounds(const Typeface& typeface, Rect* out) {
  TextFont font;
  typeface.Ref();
  font.typeface = RefPtr<Typeface>(const_cast<Typeface*>(&typeface));
  font.size = kTypefaceBoundsTextSize;
  SetTextFontFlagBit3(&font, true);
  GlyphScalerRecord record;
  GlyphEffects effects;
  MakeGlyphScalerRecord(font, Paint(), SurfaceProperties{}, 0, MakeIdentityMatrix(), &record, &effects);
  GlyphDescriptorHolder holder;
  const GlyphDescriptor* descriptor = BuildGlyphDescriptor(record, effects, &holder);
  std::unique_ptr<GlyphScaler> scaler = typeface.CreateScaler(effects, *descriptor);
  FontMetricsRecord metrics;
  scaler->GetFontMetrics(&metrics);
  if (metrics.flags & 0x10) return false;
  const float inverse = 1 / kTypefaceBoundsTextSize;
  *out = {metrics.metrics[7] * inverse, metrics.metrics[0] * inverse, metrics.metrics[8] * inverse,
          metrics.metrics[3] * inverse};
  return true;
}

bool Typeface::GetBounds(Rect* out) const {
  std::call_once(bounds_once_, [this] { bounds_valid_ = ComputeTypefaceBounds(*this, &bounds_); });
  if (bounds_valid_) *out = bounds_;
  return bounds_valid_;
}

void TypefaceCache::Add(RefPtr<Typeface> typeface) {
  if (count() >= kTypefaceCacheLimit)
    entries_.erase(entries_.begin(), entries_.begin() + kTypefaceCachePurgeCount);
  entries_.push_back(std::move(typeface));
}

RefPtr<Typeface> TypefaceCache::Find(Predicate predicate, void* context) const {
  for (const RefPtr<Typeface>& entry : entries_) {
    if (entry && predicate(*entry, context)) return entry;
  }
  return nullptr;
}

RefPtr<Typeface> OpenSystemTypeface(const std::string& path, int32_t face_index) {
  static std::mutex lock;
  static TypefaceCache* const cache = new TypefaceCache();
  struct Key {
    const std::string* path;
    int32_t index;
  } key{&path, face_index};
  std::lock_guard<std::mutex> hold(lock);
  RefPtr<Typeface> found = cache->Find(
      [](const Typeface& typeface, void* context) {
        const auto* k = static_cast<const Key*>(context);
        const auto* face = dynamic_cast<const FreeTypeTypeface*>(&typeface);
        return face && face->face_index() == k->index && face->path() == *k->path;
      },
      &key);
  if (found) return found;
  RefPtr<Typeface> opened = FreeTypeTypeface::OpenFile(path, face_index);
  if (opened) cache->Add(opened);
  return opened;
}

void ReadRemoteTypefaceDescription(std::optional<RemoteTypefaceDescription>* out, EffectReader& reader) {
  RemoteTypefaceDescription description;
  description.server_id = reader.ReadU32();
  description.glyph_count = reader.ReadI32();
  description.style = reader.ReadI32();
  description.fixed_pitch = reader.ReadBool();
  description.needs_foreground_color = reader.ReadBool();
  // Descriptions come from other processes.
  reader.Validate(description.glyph_count >= 0 && description.glyph_count <= kMaxRemoteGlyphCount);
  if (reader.IsValid()) *out = description;
  else out->reset();
}

void MakeRemoteTypefaceDescription(RemoteTypefaceDescription* out, const Typeface& typeface) {
  out->server_id = typeface.unique_id();
  out->glyph_count = typeface.GlyphCount();
  out->style = static_cast<int32_t>(typeface.packed_style());
  out->fixed_pitch = typeface.fixed_pitch();
  out->needs_foreground_color = typeface.GlyphMaskNeedsForegroundColor();
}

void WriteRemoteTypefaceDescription(const RemoteTypefaceDescription& description, EffectWriter& writer) {
  writer.WriteU32(description.server_id);
  writer.WriteI32(description.glyph_count);
  writer.WriteI32(description.style);
  writer.WriteBool(description.fixed_pitch);
  writer.WriteBool(description.needs_foreground_color);
}

ProxyTypeface::ProxyTypeface(const RemoteTypefaceDescription& description, RefPtr<DiscardableHandleManager> manager,
                             bool logging)
    : Typeface(UnpackFontStyle(static_cast<uint32_t>(description.style)), description.fixed_pitch),
      server_id_(description.server_id),
      glyph_count_(description.glyph_count),
      logging_(logging),
      needs_foreground_(description.needs_foreground_color),
      manager_(std::move(manager)) {}

namespace {

// Glyphs of a proxy typeface come only from strikes merged from the other process; on its own the
// scaler makes empty glyphs.
class ProxyGlyphScaler final : public GlyphScaler {
 public:
  ProxyGlyphScaler(RefPtr<Typeface> typeface, const GlyphEffects& effects, const GlyphDescriptor& descriptor,
                   RefPtr<DiscardableHandleManager> manager)
      : GlyphScaler(std::move(typeface), effects, descriptor), manager_(std::move(manager)) {}
  void GenerateAdvance(GlyphRecord* glyph) override { glyph->advance[0] = glyph->advance[1] = 0; }
  void GenerateImage(const GlyphRecord&, uint8_t*) override {}
  bool GenerateOutline(const GlyphRecord&, VectorPath*) override { return false; }
  void GenerateFontMetrics(FontMetricsRecord* out) override {
    *out = FontMetricsRecord{};
    out->flags = 0x10;
  }

 private:
  RefPtr<DiscardableHandleManager> manager_;
};

}  // namespace

std::unique_ptr<GlyphScaler> ProxyTypeface::CreateScaler(const GlyphEffects& effects,
                                                         const GlyphDescriptor& descriptor) const {
  Ref();
  return std::make_unique<ProxyGlyphScaler>(RefPtr<Typeface>(const_cast<ProxyTypeface*>(this)), effects, descriptor,
                                            manager_);
}

}  // namespace graphics
