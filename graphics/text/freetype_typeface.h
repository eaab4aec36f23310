// Typefaces of font files read with FreeType (loaded on the first face opened, so processes that
// draw no text never map it), and the font manager that finds them through the desktop's font
// configuration. Outlines are the face's unhinted outlines in font units, scaled by the glyph
// matrices; images are those outlines filled by the anti-aliased scan converter. Colour faces give
// colour glyphs: faces of colour bitmaps (their glyphs images resampled to the text's size) and
// faces of colour layers (their glyphs drawables that fill each layer's outline with its colour).
#ifndef BRONTILE_GRAPHICS_TEXT_FREETYPE_TYPEFACE_H_
#define BRONTILE_GRAPHICS_TEXT_FREETYPE_TYPEFACE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "graphics/core/shared_bytes.h"
#include "graphics/core/vector_path.h"
#include "graphics/text/fonts.h"

namespace graphics {

// A colour glyph's premultiplied pixels (native 32-bit order: bytes b, g, r, a) at the face's
// bitmap size, placed in pixels of that size: its top-left at (left, top) from the glyph origin,
// y down.
struct ColorGlyphImage {
  int32_t width = 0, height = 0;
  int32_t left = 0, top = 0;
  float pixels_per_em = 0;
  std::vector<uint32_t> pixels;
};

// One layer of a colour glyph made of outlines: the outline of `glyph` filled with `argb`, or with
// the text's own colour when `foreground` is set.
struct ColorGlyphLayer {
  uint16_t glyph = 0;
  uint32_t argb = 0;
  bool foreground = false;
};

class FreeTypeTypeface final : public Typeface {
 public:
  // Null when FreeType cannot be loaded or the face cannot be opened.
  static RefPtr<FreeTypeTypeface> OpenFile(const std::string& path, int32_t face_index);
  static RefPtr<FreeTypeTypeface> OpenData(RefPtr<SharedBytes> data, int32_t face_index);
  ~FreeTypeTypeface() override;

  std::unique_ptr<GlyphScaler> CreateScaler(const GlyphEffects& effects, const GlyphDescriptor& descriptor) const override;
  void FilterRecord(GlyphScalerRecord* record) const override;
  int32_t GlyphCount() const override { return glyph_count_; }
  void CharsToGlyphs(const int32_t* chars, int32_t count, uint16_t* glyphs) const override;
  bool IsEmpty() const override { return false; }
  // Layers in the text's colour are drawn into masks with it.
  bool GlyphMaskNeedsForegroundColor() const override { return color_layers_; }

  int32_t units_per_em() const { return units_per_em_; }
  const std::string& family_name() const { return family_; }
  // The file it was opened from (empty for faces opened from memory).
  const std::string& path() const { return path_; }
  int32_t face_index() const { return face_index_; }
  // The glyph's outline in font units scaled to 1 em = 1 unit, y down; false without one.
  bool GetUnitOutline(uint16_t glyph, VectorPath* out) const;
  // The glyph's advance at 1 em.
  float GetUnitAdvance(uint16_t glyph) const;
  // The face's metrics at 1 em (the metrics record's values, y down).
  void GetUnitMetrics(FontMetricsRecord* out) const;
  // Whether the face's glyphs are colour bitmaps (a face of fixed bitmap sizes with colour), and
  // the glyph's image at the largest size; false for a glyph without one.
  bool has_color_bitmaps() const { return color_bitmaps_; }
  bool GetColorGlyphImage(uint16_t glyph, ColorGlyphImage* out) const;
  // The glyph's colour layers, bottom first, coloured from the face's first palette; false when it
  // has none (an ordinary glyph, or a face without colour layers).
  bool GetColorGlyphLayers(uint16_t glyph, std::vector<ColorGlyphLayer>* out) const;

 private:
  FreeTypeTypeface(void* face, RefPtr<SharedBytes> data, const FontStyle& style, bool fixed_pitch);
  void* face_;  // FT_Face
  RefPtr<SharedBytes> data_;
  mutable std::mutex lock_;  // a face serves one caller at a time
  int32_t glyph_count_ = 0;
  int32_t units_per_em_ = 0;
  std::string family_;
  std::string path_;
  int32_t face_index_ = 0;
  bool color_bitmaps_ = false;
  bool color_layers_ = false;
};

// The font manager of the platform: families matched by the desktop's configuration, faces opened
// with FreeType.
class FreeTypeFontManager final : public FontManager {
 public:
  RefPtr<Typeface> MatchFamilyStyle(const char* family, const FontStyle& style) const override;
  RefPtr<Typeface> MakeFromData(RefPtr<SharedBytes> data, int32_t face_index) const override;
  RefPtr<Typeface> MakeFromStream(std::unique_ptr<FontStream> stream, int32_t face_index) const override;
  RefPtr<Typeface> LegacyMakeTypeface(const char* family, const FontStyle& style) const override;
};

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TEXT_FREETYPE_TYPEFACE_H_
