// Small process-wide tables of the engine: the 65 render-feature identifiers with their names and
// switch texts, the reverse map from names, the default feature set; the text registry that
// start-up fills with URL schemes and later code queries; the tile-size table; the test against
// the built-in viewer's 32-character id; and a process flag.
#ifndef BRONTILE_RENDER_COMMON_STARTUP_IDENTIFIER_TABLES_H_
#define BRONTILE_RENDER_COMMON_STARTUP_IDENTIFIER_TABLES_H_

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace render_common {

inline constexpr uint32_t kIdentifierCount = 65;

// 65 bits in two words: bit n in word n / 64, at n % 64.
struct IdentifierSet {
  std::array<uint64_t, 2> words{0, 0};
  void Add(uint32_t id);
  bool Has(uint32_t id) const;
  bool operator==(const IdentifierSet&) const = default;
};

// The identifier's name ("" for one without a name) and its switch text.
std::string_view GetIdentifierName(uint32_t id);
std::string_view GetIdentifierSecondText(uint32_t id);
// Fills the process-wide name map (a later identifier of the same name wins); start-up calls it
// once before any lookup.
void BuildIdentifierNameMap();
const std::map<std::string, uint32_t, std::less<>>& GetIdentifierNameMap();
// The 27 identifiers on by default.
IdentifierSet MakeDefaultIdentifierSet();
std::vector<uint64_t> IdentifierSetToWords(const IdentifierSet& set);

// The text registry: filled at start-up before other threads query it.
void RegisterText(std::string_view text);
// False for the empty text.
bool IsRegisteredText(std::string_view text);

// The tile size of a group (1 to 3), a selector and a variant: the row's fifth value (height)
// when `use_fifth` is set, else its fourth (width). Group 1 has variant 0 only.
std::optional<int32_t> LookupTableValue(bool use_fifth, int32_t group, bool selector, int32_t variant);

inline constexpr std::string_view kBuiltInViewerId = "empbdbmplnlbchjalajilhalhfkphomo";
bool MatchesFixedText32(std::string_view text);

// The low bit of the process flag byte.
void SetProcessFlag(bool value);
bool GetProcessFlag();

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_STARTUP_IDENTIFIER_TABLES_H_
