// The font side of the graphics core: the text font value, the serialised font metrics, the
// process-wide font manager with its forwarders, font streams and the reader of a font file's
// table directory (plain TrueType/OpenType fonts and "ttcf" collections).
#ifndef BRONTILE_GRAPHICS_TEXT_FONTS_H_
#define BRONTILE_GRAPHICS_TEXT_FONTS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "graphics/core/geometry.h"
#include "graphics/core/ref_counted.h"
#include "graphics/core/shared_bytes.h"
#include "graphics/effects/effect_serialization.h"

namespace graphics {

struct FontStyle {
  int32_t weight = 400;
  int32_t width = 5;
  int32_t slant = 0;  // 0 upright, 1 italic, 2 oblique
};

class GlyphScaler;
struct GlyphEffects;
struct GlyphDescriptor;
struct GlyphScalerRecord;

// The packed style of a typeface: weight in bits 0-15, width in bits 16-23, slant in bits 24-31.
uint32_t PackFontStyle(const FontStyle& style);
FontStyle UnpackFontStyle(uint32_t packed);
// The next typeface id (the counter's value before an increment).
uint32_t NewTypefaceId();

// One font face from which glyph scalers are made. The base class is the empty typeface: no
// glyphs, and its scalers make empty glyphs.
class Typeface : public RefCountedObject {
 public:
  Typeface() : Typeface(FontStyle{}, false) {}
  Typeface(const FontStyle& style, bool fixed_pitch);  // InitTypeface

  uint32_t unique_id() const { return unique_id_; }
  uint32_t packed_style() const { return style_; }
  FontStyle style() const { return UnpackFontStyle(style_); }
  bool fixed_pitch() const { return fixed_pitch_; }

  // A scaler for the descriptor's record and the effects.
  virtual std::unique_ptr<GlyphScaler> CreateScaler(const GlyphEffects& effects,
                                                    const GlyphDescriptor& descriptor) const;
  // Adjusts a record to what this kind of typeface can render.
  virtual void FilterRecord(GlyphScalerRecord* record) const {}
  virtual int32_t GlyphCount() const { return 0; }
  // The glyphs of `count` code points (0 where the face has none).
  virtual void CharsToGlyphs(const int32_t* chars, int32_t count, uint16_t* glyphs) const;
  // Whether its glyph masks are made with the paint's colour.
  virtual bool GlyphMaskNeedsForegroundColor() const { return false; }
  // The glyph of a code point; 0 when the face has none.
  uint16_t UnicharToGlyph(int32_t unichar) const {
    uint16_t glyph = 0;
    CharsToGlyphs(&unichar, 1, &glyph);
    return glyph;
  }
  virtual bool IsEmpty() const { return true; }

  // The union of its glyphs' bounds at size 1, computed once; false when the face has none.
  bool GetBounds(Rect* out) const;

 private:
  uint32_t unique_id_;
  uint32_t style_;
  bool fixed_pitch_;
  mutable std::once_flag bounds_once_;
  mutable bool bounds_valid_ = false;
  mutable Rect bounds_{};
};

struct TextFont {
  RefPtr<Typeface> typeface;
  float size = 12;
  float horizontal_scale = 1;
  float skew = 0;
  uint8_t flags = 0;
  uint8_t edging = 0;
  uint8_t hinting = 0;
};

bool TextFontEquals(const TextFont& a, const TextFont& b);
void SetTextFontFlagBit0(TextFont* font, bool value);
void SetTextFontFlagBit3(TextFont* font, bool value);
void SetTextFontHinting(TextFont* font, uint8_t level);

struct FontMetricsRecord {
  uint32_t flags = 0;
  float metrics[15] = {};
};
void WriteFontMetrics(EffectWriter& writer, const FontMetricsRecord& record);
void ReadFontMetrics(EffectReader& reader, std::optional<FontMetricsRecord>* out);

// A readable font file.
class FontStream {
 public:
  virtual ~FontStream() = default;
  // Reads up to `size` bytes into `buffer` (skips them when `buffer` is null); answers the count.
  virtual size_t Read(void* buffer, size_t size) = 0;
  virtual bool Rewind() = 0;
};

// A font stream over a file.
class FileFontStream : public FontStream {
 public:
  // Null when the file cannot be opened.
  static std::unique_ptr<FileFontStream> Open(const std::string& path);
  ~FileFontStream() override;
  size_t Read(void* buffer, size_t size) override;
  bool Rewind() override;

 private:
  explicit FileFontStream(std::FILE* file) : file_(file) {}
  std::FILE* file_;
};

// A font stream over bytes in memory.
class MemoryFontStream : public FontStream {
 public:
  MemoryFontStream(const void* data, size_t size) : data_(static_cast<const uint8_t*>(data)), size_(size) {}
  size_t Read(void* buffer, size_t size) override;
  bool Rewind() override {
    offset_ = 0;
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

// The platform font enumerator. The base class is the empty manager: it matches nothing and makes
// no typefaces.
class FontManager : public RefCountedObject {
 public:
  virtual RefPtr<Typeface> MatchFamilyStyle(const char* family, const FontStyle& style) const;
  virtual RefPtr<Typeface> MatchFamilyStyleCharacter(const char* family, const FontStyle& style, int32_t character) const;
  virtual RefPtr<Typeface> MakeFromData(RefPtr<SharedBytes> data, int32_t face_index) const;
  virtual RefPtr<Typeface> MakeFromStream(std::unique_ptr<FontStream> stream, int32_t face_index) const;
  virtual RefPtr<Typeface> LegacyMakeTypeface(const char* family, const FontStyle& style) const;
};

// The embedder's font-manager factory; when none is installed the platform's default factory is
// used (it answers null until a platform manager exists), and a null result gives the empty manager.
using FontManagerFactory = FontManager* (*)();
void SetFontManagerFactoryHook(FontManagerFactory factory);
FontManager* MakePlatformFontManager();

// The process-wide font manager, with one more reference for the caller.
RefPtr<FontManager> GetDefaultFontManager();

void MatchTypefaceOrEmpty(const FontManager& manager, RefPtr<Typeface>* out, const char* family, const FontStyle& style);
void MatchTypefaceStyleCharacter(const FontManager& manager, RefPtr<Typeface>* out, const char* family,
                                 const FontStyle& style, int32_t character);
void MakeTypefaceFromData(const FontManager& manager, RefPtr<Typeface>* out, RefPtr<SharedBytes> data,
                          int32_t face_index);
void MakeTypefaceFromStream(const FontManager& manager, RefPtr<Typeface>* out, std::unique_ptr<FontStream>* stream,
                            int32_t face_index);
void LegacyMakeTypeface(const FontManager& manager, RefPtr<Typeface>* out, const char* family, const FontStyle& style);
// The glyph of `value` in the held typeface, or in the default typeface when none is held.
uint16_t CallWithTypefaceOrDefault(const RefPtr<Typeface>& holder, int32_t value);

// The table directory of one face: the raw 16-byte entries {tag, checksum, offset, length}, in
// file byte order (big-endian).
struct FontTableDirectory {
  int32_t table_count = 0;
  std::unique_ptr<uint8_t[]> entries;
};
bool ReadFontTableDirectory(FontTableDirectory* out, FontStream* stream, int32_t face_index);
// The number of tables of the face (0 on failure); their tags into `tags` when given.
int32_t GetFontTableTags(FontStream* stream, int32_t face_index, uint32_t* tags);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TEXT_FONTS_H_
