// The text of the views: a string shaped with HarfBuzz against the desktop's face of a family
// (fontconfig's match, opened with FreeType by the graphics library), measured by its advances and
// drawn as one glyph run by the raster canvas. Faces are opened once per family and kept; shaped
// strings are kept in a small cache, since labels are painted again and again. Any thread.
#ifndef BRONTILE_ENGINE_VIEWS_TEXT_SHAPER_H_
#define BRONTILE_ENGINE_VIEWS_TEXT_SHAPER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/core/ref_counted.h"
#include "graphics/text/fonts.h"

namespace views {

struct ShapedText {
  graphics::RefPtr<graphics::Typeface> typeface;
  // Pixel size the text was shaped at.
  float size = 0;
  std::vector<uint16_t> glyphs;
  // Where each glyph is drawn, from the pen's start on the baseline (y down).
  std::vector<float> x;
  std::vector<float> y;
  // The UTF-16 index of each glyph's cluster in the text.
  std::vector<uint32_t> clusters;
  // The advance of the whole text.
  float width = 0;
  // Above and below the baseline, both positive.
  float ascent = 0;
  float descent = 0;
};

// Shapes `text` at `size` pixels in the face the desktop picks for `family` (a family name or a
// generic alias such as "sans-serif"). False when there is no face to be had (fontconfig finds
// nothing, FreeType or the face cannot be opened): callers fall back to fixed advances.
bool ShapeText(std::u16string_view text, std::string_view family, float size, ShapedText* out);

// The x where the UTF-16 index `index` of the shaped text starts (the text's width at its end).
float ShapedOffsetOf(const ShapedText& shaped, size_t index, size_t text_length);

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_TEXT_SHAPER_H_
