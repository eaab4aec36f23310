// Typeface services over the typeface base: the default typefaces chosen by style, the typeface
// cache (a list searched with a predicate, purged by 256 past 1024 entries), a typeface's bounds at
// one size, and the proxy typeface that stands in a receiving process for a typeface of another
// process, with the description that makes it known.
#ifndef BRONTILE_GRAPHICS_TEXT_TYPEFACE_H_
#define BRONTILE_GRAPHICS_TEXT_TYPEFACE_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graphics/core/geometry.h"
#include "graphics/effects/effect_serialization.h"
#include "graphics/text/fonts.h"

namespace graphics {

inline constexpr int32_t kTypefaceCacheLimit = 1024;
inline constexpr int32_t kTypefaceCachePurgeCount = 256;
// The size typeface bounds are measured at.
inline constexpr float kTypefaceBoundsTextSize = 2048;

// No family with an upright or italic slant and weight 400 or 700: default typeface (2 if italic)
// + (1 if bold); otherwise the default font manager's typeface for (family, style).
void MakeTypefaceFromName(RefPtr<Typeface>* out, const char* family, const FontStyle& style);
// Default typeface 0 normal, 1 bold, 2 italic, 3 bold italic (the empty typeface when none is installed).
RefPtr<Typeface> GetDefaultTypeface(int32_t which);
bool ComputeTypefaceBounds(const Typeface& typeface, Rect* out);

class TypefaceCache {
 public:
  using Predicate = bool (*)(const Typeface& typeface, void* context);
  // Purges the oldest 256 first when it holds 1024 or more.
  void Add(RefPtr<Typeface> typeface);  // AddToTypefaceCache
  RefPtr<Typeface> Find(Predicate predicate, void* context) const;  // FindInTypefaceCache
  int32_t count() const { return static_cast<int32_t>(entries_.size()); }

 private:
  std::vector<RefPtr<Typeface>> entries_;
};

// A face file opened once per process: the cached typeface of (path, face index), or a new one.
RefPtr<Typeface> OpenSystemTypeface(const std::string& path, int32_t face_index);

struct RemoteTypefaceDescription {
  uint32_t server_id = 0;
  int32_t glyph_count = 0;
  int32_t style = 0;
  bool fixed_pitch = false;
  bool needs_foreground_color = false;
};
inline constexpr int32_t kMaxRemoteGlyphCount = 65535;
// Empty when the reader fails or the glyph count is outside 0..65535 (the reader then fails).
void ReadRemoteTypefaceDescription(std::optional<RemoteTypefaceDescription>* out, EffectReader& reader);
void MakeRemoteTypefaceDescription(RemoteTypefaceDescription* out, const Typeface& typeface);
void WriteRemoteTypefaceDescription(const RemoteTypefaceDescription& description, EffectWriter& writer);

// Owns the discardable handles through which a receiving process pins the strikes of proxy typefaces.
class DiscardableHandleManager : public RefCountedObject {};

class ProxyTypeface final : public Typeface {
 public:
  ProxyTypeface(const RemoteTypefaceDescription& description, RefPtr<DiscardableHandleManager> manager,
                bool logging);  // InitProxyTypeface
  std::unique_ptr<GlyphScaler> CreateScaler(const GlyphEffects& effects,
                                            const GlyphDescriptor& descriptor) const override;  // CreateProxyGlyphScaler
  int32_t GlyphCount() const override { return glyph_count_; }
  bool GlyphMaskNeedsForegroundColor() const override { return needs_foreground_; }
  bool IsEmpty() const override { return false; }
  uint32_t server_id() const { return server_id_; }
  DiscardableHandleManager* manager() const { return manager_.get(); }

 private:
  uint32_t server_id_;
  int32_t glyph_count_;
  bool logging_;
  bool needs_foreground_;
  RefPtr<DiscardableHandleManager> manager_;
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TEXT_TYPEFACE_H_
