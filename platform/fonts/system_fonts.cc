#include "platform/fonts/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace platform {
namespace {

struct PatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

const FcChar8* AsFc(const std::string& text) { return reinterpret_cast<const FcChar8*>(text.c_str()); }

// Loads the configuration once; it is released when the process exits, so that nothing of it
// outlives the process's own teardown.
bool InitFontConfig() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    ready = FcInit();
    if (ready) std::atexit([] { FcFini(); });
  });
  return ready;
}

}  // namespace

std::string MatchFontFamily(std::string_view family, std::string_view language) {
  if (family.empty() || !InitFontConfig()) return std::string();
  const std::string family_text(family);
  const std::string language_text(language);
  Pattern pattern(FcPatternCreate());
  if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, AsFc(family_text))) return std::string();
  if (!language_text.empty() && !FcPatternAddString(pattern.get(), FC_LANG, AsFc(language_text))) return std::string();
  if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return std::string();
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return std::string();
  if (!language_text.empty()) {
    // fontconfig falls back to any font rather than none; a fallback without the language's
    // characters is no default for it.
    FcLangSet* languages = nullptr;
    if (FcPatternGetLangSet(match.get(), FC_LANG, 0, &languages) != FcResultMatch ||
        FcLangSetHasLang(languages, AsFc(language_text)) == FcLangDifferentLang)
      return std::string();
  }
  FcChar8* name = nullptr;
  if (FcPatternGetString(match.get(), FC_FAMILY, 0, &name) != FcResultMatch || !name) return std::string();
  return std::string(reinterpret_cast<const char*>(name));
}

FontRenderSettings GetFontRenderSettings() {
  FontRenderSettings settings;
  if (!InitFontConfig()) return settings;
  Pattern pattern(FcPatternCreate());
  if (!pattern || !FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return settings;
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return settings;
  FcBool flag = FcFalse;
  if (FcPatternGetBool(match.get(), FC_ANTIALIAS, 0, &flag) == FcResultMatch) settings.antialias = flag;
  FcBool hinting = FcTrue;
  FcPatternGetBool(match.get(), FC_HINTING, 0, &hinting);
  int style = FC_HINT_SLIGHT;
  if (FcPatternGetInteger(match.get(), FC_HINT_STYLE, 0, &style) == FcResultMatch && style >= FC_HINT_NONE &&
      style <= FC_HINT_FULL)
    settings.hint_style = style;
  if (!hinting) settings.hint_style = 0;
  if (FcPatternGetBool(match.get(), FC_AUTOHINT, 0, &flag) == FcResultMatch) settings.autohint = flag;
  if (FcPatternGetBool(match.get(), FC_EMBEDDED_BITMAP, 0, &flag) == FcResultMatch) settings.embedded_bitmaps = flag;
  int rgba = FC_RGBA_NONE;
  if (FcPatternGetInteger(match.get(), FC_RGBA, 0, &rgba) == FcResultMatch && rgba >= FC_RGBA_UNKNOWN &&
      rgba <= FC_RGBA_NONE)
    settings.subpixel_order = rgba;
  // Subpixel text has its glyphs placed at fractional positions.
  settings.subpixel_positioning = settings.subpixel_order >= FC_RGBA_RGB && settings.subpixel_order <= FC_RGBA_VBGR;
  return settings;
}

}  // namespace platform
