// The desktop's fonts, as fontconfig configures them.
#ifndef BRONTILE_PLATFORM_FONTS_SYSTEM_FONTS_H_
#define BRONTILE_PLATFORM_FONTS_SYSTEM_FONTS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The family name of the installed font the desktop's configuration picks for `family` (a family
// name or a generic alias: "serif", "sans-serif", "monospace", "cursive", "fantasy"). With a
// language (an RFC 3066 tag such as "ja" or "zh-tw"), only a font that covers that language counts:
// when the best match does not, the answer is empty. Empty as well when fontconfig cannot start or
// finds no font at all. May read the font cache from disk on first use.
std::string MatchFontFamily(std::string_view family, std::string_view language = {});

// The installed font file the desktop's configuration picks for a family (or generic alias) in a
// style: weight 100..900 as in CSS, slant 0 upright, 1 italic, 2 oblique. With a character, the
// face must have it: the family's own when it does, else the face the configuration prefers among
// those that do (the fallback for that character), and an empty path when no installed font has
// it. Empty path as well when fontconfig cannot start or finds nothing.
struct FontFileMatch {
  std::string path;
  int face_index = 0;
};
FontFileMatch MatchFontFile(std::string_view family, int weight, int slant, char32_t character = 0);

// One installed family: its English name (the first name when it has none), and its name in
// `language` (the English name again when it has none in that language).
struct FontFamilyNames {
  std::string name;
  std::string localized;
  auto operator<=>(const FontFamilyNames&) const = default;
};

// Every installed family once, sorted by name then localised name; empty when fontconfig cannot
// start.
std::vector<FontFamilyNames> ListFontFamilies(std::string_view language);

// How the desktop's configuration draws text of its default font.
struct FontRenderSettings {
  bool antialias = true;
  // 0 none, 1 slight, 2 medium, 3 full; 0 as well when hinting is off.
  int hint_style = 1;
  bool autohint = false;
  bool embedded_bitmaps = false;
  // fontconfig's subpixel order: 0 unknown, 1 RGB, 2 BGR, 3 vertical RGB, 4 vertical BGR, 5 none.
  int subpixel_order = 5;
  // Glyphs placed at fractional positions (no hinting of their advance).
  bool subpixel_positioning = false;
};

// The settings fontconfig gives the default pattern; the defaults above when it cannot start.
FontRenderSettings GetFontRenderSettings();

}  // namespace platform

#endif  // BRONTILE_PLATFORM_FONTS_SYSTEM_FONTS_H_
