/*
 * Answers font questions through fontconfig: which family or file the desktop's configuration
 * picks, which families are installed and how text is drawn. InitFontConfig() stands before any
 * use of the library; when it fails, the answer is empty or the defaults. The matching functions
 * share one path: build a pattern, apply the configuration's rules and then the defaults to it,
 * ask for the best match and read the answer out of that. ListFontFamilies() instead lists the
 * fonts and folds them into unique name pairs. Strings read from a pattern belong to it, so they
 * are copied before it is destroyed.
 */
#include "platform/fonts/system_fonts.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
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

// The member types come from fontconfig's own declarations, so calls through the table are
// type-checked like direct ones. decltype does not evaluate its operand, so naming the functions
// here creates no link-time reference to the library. A new function needs a member here and a
// bind() line in LoadFontconfig().
struct FontconfigFunctions {
  decltype(&::FcCharSetAddChar) char_set_add_char;
  decltype(&::FcCharSetCreate) char_set_create;
  decltype(&::FcCharSetDestroy) char_set_destroy;
  decltype(&::FcCharSetHasChar) char_set_has_char;
  decltype(&::FcConfigSubstitute) config_substitute;
  decltype(&::FcDefaultSubstitute) default_substitute;
  decltype(&::FcFini) fini;
  decltype(&::FcFontList) font_list;
  decltype(&::FcFontSetDestroy) font_set_destroy;
  decltype(&::FcFontMatch) font_match;
  decltype(&::FcInit) init;
  decltype(&::FcLangSetHasLang) lang_set_has_lang;
  decltype(&::FcObjectSetAdd) object_set_add;
  decltype(&::FcObjectSetCreate) object_set_create;
  decltype(&::FcObjectSetDestroy) object_set_destroy;
  decltype(&::FcPatternAddCharSet) pattern_add_char_set;
  decltype(&::FcPatternAddInteger) pattern_add_integer;
  decltype(&::FcPatternAddString) pattern_add_string;
  decltype(&::FcPatternCreate) pattern_create;
  decltype(&::FcPatternDestroy) pattern_destroy;
  decltype(&::FcPatternGetBool) pattern_get_bool;
  decltype(&::FcPatternGetCharSet) pattern_get_char_set;
  decltype(&::FcPatternGetInteger) pattern_get_integer;
  decltype(&::FcPatternGetLangSet) pattern_get_lang_set;
  decltype(&::FcPatternGetString) pattern_get_string;
};

// The static is initialised once, even when several threads ask together, so a failed load stays
// null and is not tried again.
const FontconfigFunctions* LoadFontconfig() {
  static const FontconfigFunctions* const functions = base::LoadNativeLibraryTable<FontconfigFunctions>(
      kFontconfigLibrary, "System fonts are unavailable", [](FontconfigFunctions& f, auto bind) {
        bind(f.char_set_add_char, "FcCharSetAddChar");
        bind(f.char_set_create, "FcCharSetCreate");
        bind(f.char_set_destroy, "FcCharSetDestroy");
        bind(f.char_set_has_char, "FcCharSetHasChar");
        bind(f.config_substitute, "FcConfigSubstitute");
        bind(f.default_substitute, "FcDefaultSubstitute");
        bind(f.fini, "FcFini");
        bind(f.font_list, "FcFontList");
        bind(f.font_set_destroy, "FcFontSetDestroy");
        bind(f.font_match, "FcFontMatch");
        bind(f.init, "FcInit");
        bind(f.lang_set_has_lang, "FcLangSetHasLang");
        bind(f.object_set_add, "FcObjectSetAdd");
        bind(f.object_set_create, "FcObjectSetCreate");
        bind(f.object_set_destroy, "FcObjectSetDestroy");
        bind(f.pattern_add_char_set, "FcPatternAddCharSet");
        bind(f.pattern_add_integer, "FcPatternAddInteger");
        bind(f.pattern_add_string, "FcPatternAddString");
        bind(f.pattern_create, "FcPatternCreate");
        bind(f.pattern_destroy, "FcPatternDestroy");
        bind(f.pattern_get_bool, "FcPatternGetBool");
        bind(f.pattern_get_char_set, "FcPatternGetCharSet");
        bind(f.pattern_get_integer, "FcPatternGetInteger");
        bind(f.pattern_get_lang_set, "FcPatternGetLangSet");
        bind(f.pattern_get_string, "FcPatternGetString");
      });
  return functions;
}

// Only once InitFontConfig() has answered: every pattern is made behind that check.
const FontconfigFunctions& Fc() { return *LoadFontconfig(); }

// The deleter goes through Fc(), so a Pattern may hold a pointer only after InitFontConfig() has
// succeeded. unique_ptr does not call it for null, which makes a failed pattern_create() or
// font_match() harmless to wrap.
struct PatternDeleter {
  void operator()(FcPattern* pattern) const { Fc().pattern_destroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

// The result points into `text` and lasts no longer than it does, so callers pass a named string,
// not a temporary they still need afterwards.
const FcChar8* AsFc(const std::string& text) { return reinterpret_cast<const FcChar8*>(text.c_str()); }

// Loads the configuration once; it is released when the process exits, so that nothing of it
// outlives the process's own teardown.
bool InitFontConfig() {
  // Threads that arrive during the first call wait for it to finish, so none reads `ready`
  // half-way. A failure is final for the process: later calls return false without a new attempt.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    // The table is tested before Fc() is used, since Fc() dereferences it unchecked.
    ready = LoadFontconfig() && Fc().init();
    if (ready) std::atexit([] { Fc().fini(); });
  });
  return ready;
}

}  // namespace

// Builds a pattern from the family and optional language, and returns the family name of
// fontconfig's best match. The name can differ from the one asked for: an alias such as "serif"
// comes back as the real family chosen for it.
std::string MatchFontFamily(std::string_view family, std::string_view language) {
  if (family.empty() || !InitFontConfig()) return std::string();
  // A string_view need not end in a null character, which fontconfig's strings require, so both
  // arguments are copied into strings that live until the function returns.
  const std::string family_text(family);
  const std::string language_text(language);
  Pattern pattern(Fc().pattern_create());
  if (!pattern || !Fc().pattern_add_string(pattern.get(), FC_FAMILY, AsFc(family_text))) return std::string();
  if (!language_text.empty() && !Fc().pattern_add_string(pattern.get(), FC_LANG, AsFc(language_text))) return std::string();
  // A null configuration means the current one. The configuration's rules go first and the
  // defaults fill in what is still unset; font_match() expects a pattern that has been through
  // both.
  if (!Fc().config_substitute(nullptr, pattern.get(), FcMatchPattern)) return std::string();
  Fc().default_substitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(Fc().font_match(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return std::string();
  if (!language_text.empty()) {
    // fontconfig falls back to any font rather than none; a fallback without the language's
    // characters is no default for it.
    FcLangSet* languages = nullptr;
    // Only FcLangDifferentLang is refused. A font that has the language for another territory
    // gives a different result and still passes.
    if (Fc().pattern_get_lang_set(match.get(), FC_LANG, 0, &languages) != FcResultMatch ||
        Fc().lang_set_has_lang(languages, AsFc(language_text)) == FcLangDifferentLang)
      return std::string();
  }
  FcChar8* name = nullptr;
  // Value 0 is the first family name the font lists; a font may carry several, for example in
  // different languages.
  if (Fc().pattern_get_string(match.get(), FC_FAMILY, 0, &name) != FcResultMatch || !name) return std::string();
  return std::string(reinterpret_cast<const char*>(name));
}

// Adds family, weight, slant and, when given, the character to one pattern, then returns the file
// and face index of the best match. `found` is filled in only at the very end, so an early return
// gives an empty path and face 0.
FontFileMatch MatchFontFile(std::string_view family, int weight, int slant, char32_t character) {
  FontFileMatch found;
  if (!InitFontConfig()) return found;
  // An empty family is asked for as "sans-serif", so the caller still gets a font.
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
  // A slant other than 1 or 2 is treated as upright.
  const int fc_slant = slant == 1 ? FC_SLANT_ITALIC : slant == 2 ? FC_SLANT_OBLIQUE : FC_SLANT_ROMAN;
  // The limits above lie halfway between the CSS hundreds, so in-between weights go to the nearest
  // step: 400 is regular, 550 still medium and 551 semibold. Values below 100 end as thin and
  // those above 850 as black.
  if (!Fc().pattern_add_integer(pattern.get(), FC_WEIGHT, fc_weight) ||
      !Fc().pattern_add_integer(pattern.get(), FC_SLANT, fc_slant))
    return found;
  if (character) {
    // fontconfig ranks covering the character above the family, so the answer is the family's
    // face when it has the character and else the configuration's choice among those that do.
    FcCharSet* wanted = Fc().char_set_create();
    // The chain stops at the first failure. Adding the set gives the pattern its own hold on it,
    // so the local one is released next whether or not the add succeeded.
    const bool added = wanted && Fc().char_set_add_char(wanted, character) &&
                       Fc().pattern_add_char_set(pattern.get(), FC_CHARSET, wanted);
    if (wanted) Fc().char_set_destroy(wanted);
    if (!added) return found;
  }
  if (!Fc().config_substitute(nullptr, pattern.get(), FcMatchPattern)) return found;
  Fc().default_substitute(pattern.get());
  FcResult result = FcResultNoMatch;
  Pattern match(Fc().font_match(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return found;
  if (character) {
    // With no installed font covering it, fontconfig still answers its best font: that is none.
    FcCharSet* covered = nullptr;
    if (Fc().pattern_get_char_set(match.get(), FC_CHARSET, 0, &covered) != FcResultMatch || !covered ||
        !Fc().char_set_has_char(covered, character))
      return found;
  }
  FcChar8* file = nullptr;
  if (Fc().pattern_get_string(match.get(), FC_FILE, 0, &file) != FcResultMatch || !file) return found;
  // The index stays 0, the first face in the file, if the match does not state one. In a
  // collection file it tells which of the faces was chosen.
  int index = 0;
  Fc().pattern_get_integer(match.get(), FC_INDEX, 0, &index);
  found.path = reinterpret_cast<const char*>(file);
  found.face_index = index;
  return found;
}

// Lists the installed fonts reduced to their family names and the languages of those names, then
// picks an English and a localised name for each font. Many fonts, such as the styles of one
// family, can give the same pair, which is kept once.
std::vector<FontFamilyNames> ListFontFamilies(std::string_view language) {
  std::vector<FontFamilyNames> families;
  if (!InitFontConfig()) return families;
  // An empty pattern sets no condition, so it matches every font. The object set names the
  // properties to be returned, here the family names and their languages.
  Pattern all(Fc().pattern_create());
  FcObjectSet* objects = Fc().object_set_create();
  if (!all || !objects) {
    if (objects) Fc().object_set_destroy(objects);
    return families;
  }
  Fc().object_set_add(objects, FC_FAMILY);
  Fc().object_set_add(objects, FC_FAMILYLANG);
  FcFontSet* set = Fc().font_list(nullptr, all.get(), objects);
  Fc().object_set_destroy(objects);
  if (!set) return families;
  // A language tag matches its own names and those of its primary language ("en-us" takes "en").
  auto lang_matches = [](std::string_view lang, std::string_view wanted) {
    if (wanted.empty() || lang.empty()) return false;
    auto lower = [](std::string_view t) {
      std::string out(t);
      for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : (c == '_' ? '-' : c);
      return out;
    };
    // Both sides are lowered and '_' becomes '-', so "zh_TW" equals "zh-tw". The prefix test
    // includes the dash: for wanted "en-us", a name tagged "en" matches through "en-", while "e"
    // does not. It works one way only, so wanted "en" does not take a name tagged "en-us".
    const std::string a = lower(lang), b = lower(wanted);
    return a == b || b.rfind(a + "-", 0) == 0;
  };
  for (int i = 0; i < set->nfont; ++i) {
    FcPattern* font = set->fonts[i];
    std::vector<std::pair<std::string, std::string>> names;  // family, its language
    // The nth family name goes with the nth language entry, so both are read with the same index
    // until the names run out. A missing language becomes "", which lang_matches() never accepts.
    for (int n = 0;; ++n) {
      FcChar8* family = nullptr;
      if (Fc().pattern_get_string(font, FC_FAMILY, n, &family) != FcResultMatch || !family) break;
      FcChar8* lang = nullptr;
      Fc().pattern_get_string(font, FC_FAMILYLANG, n, &lang);
      names.emplace_back(reinterpret_cast<const char*>(family), lang ? reinterpret_cast<const char*>(lang) : "");
    }
    if (names.empty()) continue;
    // Returns the first matching name in the font's own order, as a pointer into `names` that is
    // valid for this round of the loop.
    auto pick = [&](std::string_view wanted) -> const std::string* {
      for (const auto& [family, lang] : names) {
        if (lang_matches(lang, wanted)) return &family;
      }
      return nullptr;
    };
    const std::string* name = pick("en-us");
    if (!name) name = &names.front().first;
    const std::string* local = pick(language);
    FontFamilyNames entry{*name, local ? *local : *name};
    // The comparison covers both names, so two fonts with the same English name but different
    // localised names remain separate entries.
    if (std::find(families.begin(), families.end(), entry) == families.end()) families.push_back(std::move(entry));
  }
  // The names were copied into `families`, so the set and the patterns in it can go now.
  Fc().font_set_destroy(set);
  std::sort(families.begin(), families.end());
  return families;
}

// Matches a pattern with no family, so the configuration alone decides the font, and reads its
// drawing properties. A property that is absent or out of range leaves the struct's default in
// place.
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
  // Hinting counts as on unless the match says otherwise. When it is off it overrides whatever
  // style was read, so a full style with hinting false ends as 0.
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
