// The text of the page's canvas laid out as people write it: the text split into runs of one
// direction (ICU's bidirectional algorithm, the context's direction as the paragraph's), each run
// into pieces of one face and script, the face per character (the first family of the font list
// that has the character, a document's loaded faces of a family before the system's, else
// fontconfig's fallback for it), and each piece shaped with HarfBuzz
// (ligatures, kerning, marks on their bases, joined Arabic forms) in the context of the whole text.
// HarfBuzz is loaded by the first text shaped. Faces are opened once and kept. Any thread.
#ifndef BRONTILE_ENGINE_RENDERER_CANVAS_TEXT_H_
#define BRONTILE_ENGINE_RENDERER_CANVAS_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "graphics/core/geometry.h"
#include "graphics/core/ref_counted.h"
#include "graphics/text/fonts.h"

namespace engine::canvas {

// The longest text laid out, in UTF-16 code units: what lies beyond is neither drawn nor measured.
inline constexpr size_t kMaxLaidOutTextUnits = size_t{1} << 17;
// The largest font size used, in pixels.
inline constexpr float kMaxTextSize = 10000;

struct TextStyle {
  // The font list's families in order (names or generic aliases); none means "sans-serif".
  std::vector<std::string> families;
  float size = 10;
  int weight = 400;
  int slant = 0;  // 0 upright, 1 italic
  bool rtl = false;
  // Added after each character, and after each space as well.
  float letter_spacing = 0;
  float word_spacing = 0;
  bool kerning = true;
  // Ligatures a font may leave out (they are off under letter spacing, as in CSS).
  bool ligatures = true;
  // The document whose loaded faces (AddWebFace) come before the system's for their families; 0
  // for none.
  uint64_t web_font_scope = 0;
};

// The largest face file a page may load, and the most bytes of distinct faces one process keeps
// (the same bytes loaded again are the face opened before).
inline constexpr size_t kMaxWebFaceBytes = size_t{32} << 20;
inline constexpr size_t kMaxWebFaceBytesInAll = size_t{256} << 20;

// A face a page loaded (a FontFace's bytes, TrueType, OpenType, a collection's first face) for
// `family` at `weight` and `slant` in the document `scope`: false, keeping nothing, when the bytes
// are no face FreeType and HarfBuzz read, or there are too many.
bool AddWebFace(uint64_t scope, std::string_view family, int weight, int slant, std::string_view bytes);
// Whether `bytes` read as a face (what AddWebFace would take), keeping nothing.
bool ReadsAsWebFace(std::string_view bytes);
// The document's faces of `family` at that weight and slant go (FontFaceSet.delete, clear).
void RemoveWebFace(uint64_t scope, std::string_view family, int weight, int slant);

// Glyphs of one face, left to right on the baseline from the text's start (y down).
struct ShapedRun {
  graphics::RefPtr<graphics::Typeface> typeface;
  std::vector<uint16_t> glyphs;
  std::vector<graphics::Point> positions;
};

struct ShapedText {
  std::vector<ShapedRun> runs;  // in visual order
  float width = 0;              // the advance of the whole text
  // The first family's face, above and below the baseline (both positive).
  float ascent = 0;
  float descent = 0;
};

// Lays out `text` (lone surrogates read as U+FFFD, tabs and line breaks as spaces). A text with no
// face to be had (no fontconfig, no HarfBuzz) lays out empty with zero metrics.
ShapedText ShapeCanvasText(std::u16string_view text, const TextStyle& style);

}  // namespace engine::canvas

#endif  // BRONTILE_ENGINE_RENDERER_CANVAS_TEXT_H_
