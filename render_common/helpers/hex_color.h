// "#" colour texts and the six-kind table.
#ifndef BRONTILE_RENDER_COMMON_HELPERS_HEX_COLOR_H_
#define BRONTILE_RENDER_COMMON_HELPERS_HEX_COLOR_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace render_common {

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (hex digits of either case) as a 32-bit ARGB colour,
// alpha in the top byte. The forms without alpha are opaque. False, `out` untouched, for any
// other text.
bool ParseHexColor(std::string_view text, uint32_t* out);

struct SixKindEntry {
  uint32_t kind = 0;
  bool flag = false;
  bool operator==(const SixKindEntry&) const = default;
};

// A table of entries kept sorted by kind, one entry a kind.
struct SixKindTable {
  std::vector<SixKindEntry> entries;
};

// Gives kinds 0 to 5 an entry each ({kind, false} at its sorted place); existing entries keep
// their flag.
void EnsureSixKindEntries(SixKindTable* table);

// Text forms: "{kind 3, on}" / "{kind 0, off}", and a table as "[" entries joined by ", " "]".
std::string SixKindEntryText(const SixKindEntry& entry);
std::string SixKindTableText(const SixKindTable& table);
std::ostream& operator<<(std::ostream& out, const SixKindEntry& entry);
std::ostream& operator<<(std::ostream& out, const SixKindTable& table);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_HELPERS_HEX_COLOR_H_
