#include "platform/fonts/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/native_library.h"

namespace platform {
namespace {

// libfontconfig (and FreeType and expat under it) is loaded by the first question about fonts, not
// at every process start. The functions asked, bound once; null when the library cannot be loaded,
// and there are then no system fonts, as when the configuration cannot be loaded.
constexpr char kFontconfigLibrary[] = "libfontconfig.so.1";

struct FontconfigFunctions {
  decltype(&::FcConfigSubstitute) config_substitute;
  decltype(&::FcDefaultSubstitute) default_substitute;
  decltype(&::FcFini) fini;
  decltype(&::FcFontMatch) font_match;
  decltype(&::FcInit) init;
  decltype(&::FcLangSetHasLang) lang_set_has_lang;
  decltype(&::FcPatternAddInteger) pattern_add_integer;
  decltype(&::FcPatternAddString) pattern_add_string;
  decltype(&::FcPatternCreate) pattern_create;
  decltype(&::FcPatternDestroy) pattern_destroy;
  decltype(&::FcPatternGetBool) pattern_get_bool;
  decltype(&::FcPatternGetInteger) pattern_get_integer;
  decltype(&::FcPatternGetLangSet) pattern_get_lang_set;
  decltype(&::FcPatternGetString) pattern_get_string;
};

const FontconfigFunctions* LoadFontconfig() {
  static const FontconfigFunctions* const functions = base::LoadNativeLibraryTable<FontconfigFunctions>(
      kFontconfigLibrary, "System fonts are unavailable", [](FontconfigFunctions& f, auto bind) {
        bind(f.config_substitute, "FcConfigSubstitute");
        bind(f.default_substitute, "FcDefaultSubstitute");
        bind(f.fini, "FcFini");
        bind(f.font_match, "FcFontMatch");
        bind(f.init, "FcInit");
        bind(f.lang_set_has_lang, "FcLangSetHasLang");
        bind(f.pattern_add_integer, "FcPatternAddInteger");
        bind(f.pattern_add_string, "FcPatternAddString");
        bind(f.pattern_create, "FcPatternCreate");
        bind(f.pattern_destroy, "FcPatternDestroy");
        bind(f.pattern_get_bool, "FcPatternGetBool");
        bind(f.pattern_get_integer, "FcPatternGetInteger");
        bind(f.pattern_get_lang_set, "FcPatternGetLangSet");
        bind(f.pattern_get_string, "FcPatternGetString");
      });
  return functions;
}

// Only once InitFontConfig() has answered: every pattern is made behind that check.
const FontconfigFunctions& Fc() { return *LoadFontconfig(); }

struct PatternDeleter {
  void operator()(FcPattern* pattern) const { Fc().pattern_destroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

const FcChar8* AsFc(const std::string& text) { return reinterpret_cast<const FcChar8*>(text.c_str()); }

// Loads the configuration once; it is released when the process exits, so that nothing of it
// outlives the process's own teardown.
bool InitFontConfig() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    ready = LoadFontconfig() && Fc().init();
    if (ready) std::atexit([] { Fc().fini(); });
  });
  return ready;
}

}  // namespace

std::string MatchFontFamily(std::string_view family, std::string_view language) {
  if (family.empty() || !InitFontConfig()) return std::string();
  const std::string family_text(family);
  const std::string language_text(language);
  Pattern pattern(Fc().pattern_create());
  if (!pattern || !Fc().pattern_add_string(pattern.get(), FC_FAMILY, AsFc(family_text))) return std::string();
  if (!language_text.empty() && !Fc().pattern_add_string(pattern.get(), FC_LANG, AsFc(language_text))) return std::string();
  if (!Fc().config_substitute(nullptr, pattern.get(), FcMatchPattern)) return std::string();
  Fc().default_substitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(Fc().font_match(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return std::string();
  if (!language_text.empty()) {
    // fontconfig falls back to any font rather than none; a fallback without the language's
    // characters is no default for it.
    FcLangSet* languages = nullptr;
    if (Fc().pattern_get_lang_set(match.get(), FC_LANG, 0, &languages) != FcResultMatch ||
        Fc().lang_set_has_lang(languages, AsFc(language_text)) == FcLangDifferentLang)
      return std::string();
  }
  FcChar8* name = nullptr;
  if (Fc().pattern_get_string(match.get(), FC_FAMILY, 0, &name) != FcResultMatch || !name) return std::string();
  return std::string(reinterpret_cast<const char*>(name));
}

FontFileMatch MatchFontFile(std::string_view family, int weight, int slant) {
  FontFileMatch found;
  if (!InitFontConfig()) return found;
  const std::string family_text(family.empty() ? std::string_view("sans-serif") : family);
  Pattern pattern(Fc().pattern_create());
  if (!pattern || !Fc().pattern_add_string(pattern.get(), FC_FAMILY, AsFc(family_text))) return found;
  // CSS weights to fontconfig's scale.
  const int fc_weight = weight <= 150 ? FC_WEIGHT_THIN
                        : weight <= 250 ? FC_WEIGHT_EXTRALIGHT
                        : weight <= 350 ? FC_WEIGHT_LIGHT
                        : weight <= 450 ? FC_WEIGHT_REGULAR
                        : weight <= 550 ? FC_WEIGHT_MEDIUM
                        : weight <= 650 ? FC_WEIGHT_SEMIBOLD
                        : weight <= 750 ? FC_WEIGHT_BOLD
                        : weight <= 850 ? FC_WEIGHT_EXTRABOLD
                                        : FC_WEIGHT_BLACK;
  const int fc_slant = slant == 1 ? FC_SLANT_ITALIC : slant == 2 ? FC_SLANT_OBLIQUE : FC_SLANT_ROMAN;
  if (!Fc().pattern_add_integer(pattern.get(), FC_WEIGHT, fc_weight) ||
      !Fc().pattern_add_integer(pattern.get(), FC_SLANT, fc_slant))
    return found;
  if (!Fc().config_substitute(nullptr, pattern.get(), FcMatchPattern)) return found;
  Fc().default_substitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(Fc().font_match(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return found;
  FcChar8* file = nullptr;
  if (Fc().pattern_get_string(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file) return found;
  int index = 0;
  Fc().pattern_get_integer(match.get(), FC_INDEX, 0, &index);
  found.path = reinterpret_cast<const char*>(file);
  found.face_index = index;
  return found;
}

FontRenderSettings GetFontRenderSettings() {
  FontRenderSettings settings;
  if (!InitFontConfig()) return settings;
  Pattern pattern(Fc().pattern_create());
  if (!pattern || !Fc().config_substitute(nullptr, pattern.get(), FcMatchPattern)) return settings;
  Fc().default_substitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(Fc().font_match(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return settings;
  FcBool flag = FcFalse;
  if (Fc().pattern_get_bool(match.get(), FC_ANTIALIAS, 0, &flag) == FcResultMatch) settings.antialias = flag;
  FcBool hinting = FcTrue;
  Fc().pattern_get_bool(match.get(), FC_HINTING, 0, &hinting);
  int style = FC_HINT_SLIGHT;
  if (Fc().pattern_get_integer(match.get(), FC_HINT_STYLE, 0, &style) == FcResultMatch && style >= FC_HINT_NONE &&
      style <= FC_HINT_FULL)
    settings.hint_style = style;
  if (!hinting) settings.hint_style = 0;
  if (Fc().pattern_get_bool(match.get(), FC_AUTOHINT, 0, &flag) == FcResultMatch) settings.autohint = flag;
  if (Fc().pattern_get_bool(match.get(), FC_EMBEDDED_BITMAP, 0, &flag) == FcResultMatch) settings.embedded_bitmaps = flag;
  int rgba = FC_RGBA_NONE;
  if (Fc().pattern_get_integer(match.get(), FC_RGBA, 0, &rgba) == FcResultMatch && rgba >= FC_RGBA_UNKNOWN &&
      rgba <= FC_RGBA_NONE)
    settings.subpixel_order = rgba;
  // Subpixel text has its glyphs placed at fractional positions.
  settings.subpixel_positioning = settings.subpixel_order >= FC_RGBA_RGB && settings.subpixel_order <= FC_RGBA_VBGR;
  return settings;
}

}  // namespace platform
