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

}  // namespace platform
