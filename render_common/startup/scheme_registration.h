// URL-scheme registration at engine start-up and the graphics settings of an engine process.
//
// RegisterEngineSchemes asks the embedder for its schemes (thirteen lists), adds the engine's
// built-in schemes and hands every list to the numbered scheme registries:
//
//   list  built-in names appended       goes to
//   0     (the four are registered      registry 1, type 2 (standard schemes)
//          first, before the list)
//   1     -                             registry 2, type 2
//   2     -                             the first process list, after its seven fixed names
//   3     built-ins 2 and 3             becomes the second process list
//   4     -                             registry 4
//   5     built-in 4                    registry 5
//   6     built-ins 2 and 3             registry 6 (CORS-enabled)
//   7     -                             registry 7 (bypassing the content security policy)
//   8     built-ins 1 to 4              registry 3 (secure)
//   9, 10 -                             registries 8 and 9 (9: code cache)
//   11    -                             the text registry (identifier_tables.h)
//   12    - (pairs)                     registry 10
//
// The second process list grows at run time (the script API's privileged schemes) while other
// threads read it: it is kept under a lock and read as a copy.
#ifndef BRONTILE_RENDER_COMMON_STARTUP_SCHEME_REGISTRATION_H_
#define BRONTILE_RENDER_COMMON_STARTUP_SCHEME_REGISTRATION_H_

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace render_common {

inline constexpr std::string_view kBuiltInScheme1 = "engine-internal";
inline constexpr std::string_view kBuiltInScheme2 = "engine-tools";
inline constexpr std::string_view kBuiltInScheme3 = "engine-ui";
inline constexpr std::string_view kBuiltInScheme4 = "engine-error";
inline constexpr int kStandardSchemeType = 2;

struct SchemeRegistrationLists {
  std::array<std::vector<std::string>, 12> lists;
  std::vector<std::pair<std::string, std::string>> pairs;  // list 12
};

// The registries 1 to 10, keyed by number: names in registration order, duplicates kept.
struct SchemeRegistryEntry {
  std::string scheme;
  int type = 0;
  std::string second;  // registry 10's pair
  bool operator==(const SchemeRegistryEntry&) const = default;
};
void AddSchemeToRegistry(int registry, std::string_view scheme, int type = 0, std::string_view second = {});
std::vector<SchemeRegistryEntry> GetSchemeRegistry(int registry);
bool IsSchemeInRegistry(int registry, std::string_view scheme);

using AddSchemesHook = std::function<void(SchemeRegistrationLists*)>;
// Runs once per process; later calls return at once. `lock_registries` selects a hook that has
// nothing to do here.
void RegisterEngineSchemes(bool lock_registries, const AddSchemesHook& add_schemes);

std::vector<std::string>& GetFirstProcessSchemeList();
// A copy of the second process list; the list itself changes only through the append.
std::vector<std::string> GetSecondProcessSchemeList();
void AppendToSecondProcessSchemeList(std::string scheme);
// False for an invalid URL; true for http and https URLs (the network schemes) or when the
// scheme is on the second process list (case-sensitive).
bool IsUrlOnSecondSchemeList(std::string_view url);

// Command-line switches and the feature read by ConfigureGraphicsFromSwitches.
inline constexpr char kSkipGraphicsInitSwitch[] = "skip-graphics-init";
inline constexpr char kResourceCacheMegabytesSwitch[] = "graphics-resource-cache-mb";
inline constexpr char kGlyphCacheMegabytesSwitch[] = "graphics-glyph-cache-mb";
inline constexpr char kSmallResourceCacheFeature[] = "SmallGraphicsResourceCache";
inline constexpr char kGraphicsDumpProviderName[] = "graphics";
void ConfigureGraphicsFromSwitches();

// 1 for fewer than three processors, else one less than their number.
int SuggestedWorkerCount();
int SuggestedWorkerCountFor(int processors);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_STARTUP_SCHEME_REGISTRATION_H_
