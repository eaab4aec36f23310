/*
 * Fills a page's five font family maps with the default family of each script that has one. A kind
 * and script form a preference name, kDefaultFonts turns that name into a string id, and
 * GetDefaultFontString resolves the id from the resource bundle or, failing that, from the
 * desktop's font configuration. Every result is kept in g_cache, so later pages are filled without
 * another search, and with the families found the first time.
 */
#include "runtime/browser/default_fonts.h"

#include <array>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/strings/utf.h"
#include "engine/main/resource_bundle.h"
#include "platform/fonts/system_fonts.h"

namespace runtime {
namespace {

// FillDefaultFontFamilies pairs these with its maps by position, so the order here and there must
// change together.
constexpr const char* kFontKinds[] = {kStandardFontKind, kFixedFontKind, kSerifFontKind, kSansSerifFontKind,
                                      kCursiveFontKind};

// The scripts a page's font maps may name, visited in this order.
constexpr const char* kScriptCodes[] = {
    "Adlm", "Aghb", "Ahom", "Arab", "Armi", "Armn", "Avst", "Bali", "Bamu", "Bass", "Batk", "Beng", "Bhks", "Bopo",
    "Brah", "Brai", "Bugi", "Buhd", "Cakm", "Cans", "Cari", "Cham", "Cher", "Copt", "Cprt", "Cyrl", "Deva", "Dsrt",
    "Dupl", "Egyp", "Elba", "Ethi", "Geor", "Glag", "Gonm", "Goth", "Gran", "Grek", "Gujr", "Guru", "Hang", "Hani",
    "Hano", "Hans", "Hant", "Hatr", "Hebr", "Hira", "Hluw", "Hmng", "Hrkt", "Hung", "Ital", "Jpan", "Java", "Kali",
    "Kana", "Khar", "Khmr", "Khoj", "Knda", "Kore", "Kthi", "Lana", "Laoo", "Latn", "Lepc", "Limb", "Lina", "Linb",
    "Lisu", "Lyci", "Lydi", "Mahj", "Maka", "Mand", "Mani", "Marc", "Medf", "Mend", "Merc", "Mero", "Mlym", "Modi",
    "Mong", "Mroo", "Mtei", "Mult", "Mymr", "Narb", "Nbat", "Newa", "Nkoo", "Nshu", "Ogam", "Olck", "Orkh", "Orya",
    "Osge", "Osma", "Palm", "Pauc", "Perm", "Phag", "Phli", "Phlp", "Phnx", "Plrd", "Prti", "Rjng", "Rohg", "Runr",
    "Samr", "Sarb", "Saur", "Sgnw", "Shaw", "Shrd", "Sidd", "Sind", "Sinh", "Sora", "Soyo", "Sund", "Sylo", "Syrc",
    "Tagb", "Takr", "Tale", "Talu", "Taml", "Tang", "Tavt", "Telu", "Tfng", "Tglg", "Thaa", "Thai", "Tibt", "Tirh",
    "Ugar", "Vaii", "Wara", "Xpeo", "Xsux", "Yiii", "Zanb", "Zinh", "Zmth", "Zsye", "Zsym", "Zyyy",
};
static_assert(std::size(kScriptCodes) == 152);

// The default-font strings: their ids, and what the desktop's configuration is asked when no
// resource pack has the string (a generic family and the language whose characters the font
// must cover; none for the common script, where the configuration's own locale decides).
struct FontString {
  uint32_t id;
  const char* family;
  const char* language;
};
// Subtracting this from an id gives its index in kFontStrings.
constexpr uint32_t kFirstFontStringId = 17000;
constexpr FontString kFontStrings[] = {
    {17000, "serif", ""},           {17001, "monospace", ""},        {17002, "serif", ""},
    {17003, "sans-serif", ""},      {17004, "cursive", ""},          {17005, "sans-serif", "ja"},
    {17006, "monospace", "ja"},     {17007, "serif", "ja"},          {17008, "sans-serif", "ja"},
    {17009, "sans-serif", "ko"},    {17010, "monospace", "ko"},      {17011, "serif", "ko"},
    {17012, "sans-serif", "ko"},    {17013, "sans-serif", "zh-cn"},  {17014, "monospace", "zh-cn"},
    {17015, "serif", "zh-cn"},      {17016, "sans-serif", "zh-cn"},  {17017, "sans-serif", "zh-tw"},
    {17018, "monospace", "zh-tw"},  {17019, "serif", "zh-tw"},       {17020, "sans-serif", "zh-tw"},
    {17021, "sans-serif", "ar"},    {17022, "monospace", "ar"},      {17023, "serif", "ar"},
    {17024, "sans-serif", "ar"},    {17025, "serif", "he"},          {17026, "monospace", "he"},
    {17027, "serif", "he"},         {17028, "sans-serif", "he"},     {17029, "sans-serif", "th"},
    {17030, "monospace", "th"},     {17031, "serif", "th"},          {17032, "sans-serif", "th"},
    {17033, "serif", "ru"},         {17034, "serif", "el"},
};

// Which preference names have a default, and its string.
struct DefaultFont {
  const char* preference;
  uint32_t resource_id;
};
// Pairs not listed have no default: cursive, for one, is listed for Zyyy alone.
constexpr DefaultFont kDefaultFonts[] = {
    {"fonts.standard.Zyyy", 17000},  {"fonts.fixed.Zyyy", 17001},  {"fonts.serif.Zyyy", 17002},
    {"fonts.sansserif.Zyyy", 17003}, {"fonts.cursive.Zyyy", 17004}, {"fonts.standard.Jpan", 17005},
    {"fonts.fixed.Jpan", 17006},     {"fonts.serif.Jpan", 17007},  {"fonts.sansserif.Jpan", 17008},
    {"fonts.standard.Kore", 17009},  {"fonts.fixed.Kore", 17010},  {"fonts.serif.Kore", 17011},
    {"fonts.sansserif.Kore", 17012}, {"fonts.standard.Hans", 17013}, {"fonts.fixed.Hans", 17014},
    {"fonts.serif.Hans", 17015},     {"fonts.sansserif.Hans", 17016}, {"fonts.standard.Hant", 17017},
    {"fonts.fixed.Hant", 17018},     {"fonts.serif.Hant", 17019},  {"fonts.sansserif.Hant", 17020},
    {"fonts.standard.Arab", 17021},  {"fonts.fixed.Arab", 17022},  {"fonts.serif.Arab", 17023},
    {"fonts.sansserif.Arab", 17024}, {"fonts.standard.Hebr", 17025}, {"fonts.fixed.Hebr", 17026},
    {"fonts.serif.Hebr", 17027},     {"fonts.sansserif.Hebr", 17028}, {"fonts.standard.Thai", 17029},
    {"fonts.fixed.Thai", 17030},     {"fonts.serif.Thai", 17031},  {"fonts.sansserif.Thai", 17032},
    {"fonts.standard.Cyrl", 17033},  {"fonts.standard.Grek", 17034},
};
static_assert(std::size(kDefaultFonts) == 35 && std::size(kFontStrings) == 35);

// GetDefaultFontString indexes the table instead of searching it, so a gap or a swapped row would
// silently give the wrong font. Checked at compile time: 17005 must sit at index 5, for example.
constexpr bool FontStringsAreNumberedInOrder() {
  for (size_t i = 0; i < std::size(kFontStrings); ++i)
    if (kFontStrings[i].id != kFirstFontStringId + i) return false;
  return true;
}
static_assert(FontStringsAreNumberedInOrder());

// Kind and script by the address of their texts; entries stay until the process ends.
class DefaultFontCache {
 public:
  using ByScript = std::unordered_map<const char*, std::u16string>;
  // The hash and comparison use the pointer, not the characters, so the same text at another
  // address gets its own entry. `kind` must therefore point to text that lives as long as the
  // cache, as a constant does. The reference returned stays valid when further kinds are added.
  ByScript& ForKind(const char* kind) {
    auto [it, added] = by_kind_.try_emplace(kind);
    if (added) it->second.max_load_factor(1.0f);
    return it->second;
  }

 private:
  std::unordered_map<const char*, ByScript> by_kind_ = [] {
    std::unordered_map<const char*, ByScript> empty;
    empty.max_load_factor(1.0f);
    return empty;
  }();
};

// Shared by all pages and used without a lock, so calls must not overlap on different threads.
DefaultFontCache g_cache;
// Grows only on a cache miss: the first complete fill adds 5 kinds times 152 scripts, 760, and a
// repeated one adds nothing.
size_t g_table_searches = 0;

std::u16string LookUpDefault(const char* kind, const char* script) {
  ++g_table_searches;
  // With the kind "fonts.standard" and the script "Jpan" this builds "fonts.standard.Jpan", which
  // the table maps to 17005. Here the characters are compared, unlike in the cache.
  std::string preference(kind);
  preference.push_back('.');
  preference += script;
  for (const DefaultFont& entry : kDefaultFonts)
    if (preference == entry.preference) return GetDefaultFontString(entry.resource_id);
  return std::u16string();
}

}  // namespace

std::u16string GetDefaultFontString(uint32_t resource_id) {
  // The bundle may not exist yet, so it is asked for only when present. An empty resource counts
  // as missing and falls through to the desktop's configuration.
  if (engine::ResourceBundle::HasSharedInstance()) {
    std::string_view text =
        engine::ResourceBundle::GetSharedInstance().GetRawDataResource(static_cast<int32_t>(resource_id));
    if (!text.empty()) return base::Utf8ToUtf16(text);
  }
  // The valid ids are 17000 to 17034; 17035 gives index 35, one past the end. The first test comes
  // before the subtraction because a smaller unsigned id would wrap around.
  if (resource_id < kFirstFontStringId || resource_id - kFirstFontStringId >= std::size(kFontStrings))
    return std::u16string();
  const FontString& string = kFontStrings[resource_id - kFirstFontStringId];
  return base::Utf8ToUtf16(platform::MatchFontFamily(string.family, string.language));
}

void FillFontFamilyMapForKind(const char* kind, engine::PagePreferencesRecord::FontFamilyMap* map) {
  DefaultFontCache::ByScript& cached = g_cache.ForKind(kind);
  // The cache's families stay where they are as it grows: the map takes them all at once.
  std::vector<std::pair<std::string_view, std::u16string_view>> defaults;
  for (const char* script : kScriptCodes) {
    auto it = cached.find(script);
    // An empty result is stored too, so a script without a default is searched for once per kind
    // and not again for each page.
    if (it == cached.end()) it = cached.emplace(script, LookUpDefault(kind, script)).first;
    // Scripts without a family are left out of what the map receives. The pairs only view the
    // cached text, which is why the family is stored in the cache before it is listed here.
    if (!it->second.empty()) defaults.emplace_back(script, it->second);
  }
  map->SetEach(defaults);
}

void FillDefaultFontFamilies(engine::PagePreferencesRecord* record) {
  // Same order as kFontKinds: standard, fixed, serif, sans-serif, cursive. A map out of place
  // would receive another kind's families without any error.
  engine::PagePreferencesRecord::FontFamilyMap* maps[] = {&record->settings.standard_font_family_map, &record->settings.monospace_font_family_map,
                                                          &record->settings.serif_font_family_map, &record->settings.sans_serif_font_family_map,
                                                          &record->settings.cursive_font_family_map};
  for (size_t i = 0; i < std::size(kFontKinds); ++i) FillFontFamilyMapForKind(kFontKinds[i], maps[i]);
}

size_t DefaultFontTableSearchCount() { return g_table_searches; }

}  // namespace runtime
