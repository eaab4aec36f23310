// What the text shapers of the window layer and the page canvas do alike with HarfBuzz: open a
// face file as a font at its units per em, and shape a stretch of UTF-16 text with it.
#ifndef BRONTILE_PLATFORM_FONTS_HARFBUZZ_SHAPING_H_
#define BRONTILE_PLATFORM_FONTS_HARFBUZZ_SHAPING_H_

#include <hb.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// One face of a font file as HarfBuzz shapes it: its font scaled to the face's units per em (so
// advances and offsets come back in font units), and its ascent and descent at 1 em. The shapers
// keep their faces for the process's life: the font is never destroyed.
struct HarfBuzzFont {
  hb_font_t* font = nullptr;
  unsigned units_per_em = 0;
  float ascent = 0, descent = 0;
};

// Null font when HarfBuzz is not loaded, the file does not open, or the face has no units per em
// or no glyphs.
HarfBuzzFont OpenHarfBuzzFont(const std::string& path, int face_index);

// Whether HarfBuzz reads a face of glyphs from the file's first face, keeping nothing.
bool HarfBuzzReadsFace(const std::string& path);

// Whether the font maps the character to a glyph of its own (not its missing glyph).
bool HarfBuzzHasGlyph(hb_font_t* font, uint32_t character);

// The glyphs of text[start, start + length) in `font`, the whole text their context (joining and
// marks see across the stretch's ends). Without a direction or script they are guessed from the
// text, as the language is from the process's locale; `script` is an ISO 15924 name. Features
// apply to the whole stretch. HarfBuzz must be loaded (a font was opened).
class HarfBuzzShaping {
 public:
  struct Settings {
    hb_direction_t direction = HB_DIRECTION_INVALID;
    const char* script = nullptr;
    std::span<const hb_feature_t> features;
  };

  HarfBuzzShaping(hb_font_t* font, std::u16string_view text, unsigned start, int length, const Settings& settings);
  HarfBuzzShaping(hb_font_t* font, std::u16string_view text)
      : HarfBuzzShaping(font, text, 0, int(text.size()), Settings()) {}
  ~HarfBuzzShaping();
  HarfBuzzShaping(const HarfBuzzShaping&) = delete;
  HarfBuzzShaping& operator=(const HarfBuzzShaping&) = delete;

  unsigned size() const { return count_; }
  const hb_glyph_info_t& info(unsigned i) const { return infos_[i]; }
  const hb_glyph_position_t& position(unsigned i) const { return positions_[i]; }

 private:
  hb_buffer_t* buffer_ = nullptr;
  unsigned count_ = 0;
  const hb_glyph_info_t* infos_ = nullptr;
  const hb_glyph_position_t* positions_ = nullptr;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_FONTS_HARFBUZZ_SHAPING_H_
