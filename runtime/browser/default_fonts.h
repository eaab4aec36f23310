// The per-script default font families every page starts with. Each (family kind, script) pair
// has a preference name ("fonts.serif.Jpan"); the names with a default are listed in one table,
// each with the id of a localised string that names the family. A resource pack may carry that
// string for its locale; without one the desktop's font configuration answers for it. Results
// (empty ones too) are kept for the life of the process. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_DEFAULT_FONTS_H_
#define BRONTILE_RUNTIME_BROWSER_DEFAULT_FONTS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/common/page_preferences.h"

namespace runtime {

// The family kinds, in the order FillDefaultFontFamilies fills them.
inline constexpr char kStandardFontKind[] = "fonts.standard";
inline constexpr char kFixedFontKind[] = "fonts.fixed";
inline constexpr char kSerifFontKind[] = "fonts.serif";
inline constexpr char kSansSerifFontKind[] = "fonts.sansserif";
inline constexpr char kCursiveFontKind[] = "fonts.cursive";

// Fills the standard, fixed, serif, sans-serif and cursive maps, in that order. A script with a
// non-empty default gets it (over what the map held); the others keep what they have. The fantasy
// and math maps are not touched.
void FillDefaultFontFamilies(engine::PagePreferencesRecord* record);
// One kind's defaults into `map`. `kind` is one of the five constants above: the cache knows a
// kind by its address.
void FillFontFamilyMapForKind(const char* kind, engine::PagePreferencesRecord::FontFamilyMap* map);

// The text of a default-font string: the shared resource bundle's when it has one, else the
// family the desktop's configuration picks for it (empty when none covers the script's language).
std::u16string GetDefaultFontString(uint32_t resource_id);

// How often the default-font table was searched in this process (once per kind and script).
size_t DefaultFontTableSearchCount();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_DEFAULT_FONTS_H_
