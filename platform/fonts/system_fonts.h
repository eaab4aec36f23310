// The desktop's fonts, as fontconfig configures them.
#ifndef BRONTILE_PLATFORM_FONTS_SYSTEM_FONTS_H_
#define BRONTILE_PLATFORM_FONTS_SYSTEM_FONTS_H_

#include <string>
#include <string_view>

namespace platform {

// The family name of the installed font the desktop's configuration picks for `family` (a family
// name or a generic alias: "serif", "sans-serif", "monospace", "cursive", "fantasy"). With a
// language (an RFC 3066 tag such as "ja" or "zh-tw"), only a font that covers that language counts:
// when the best match does not, the answer is empty. Empty as well when fontconfig cannot start or
// finds no font at all. May read the font cache from disk on first use.
std::string MatchFontFamily(std::string_view family, std::string_view language = {});

}  // namespace platform

#endif  // BRONTILE_PLATFORM_FONTS_SYSTEM_FONTS_H_
