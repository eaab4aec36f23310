// Colours written as script strings, as 32-bit ARGB values.
#ifndef BRONTILE_RUNTIME_COMMON_COLOR_STRING_H_
#define BRONTILE_RUNTIME_COMMON_COLOR_STRING_H_

#include <cstdint>
#include <string_view>

namespace runtime {

// Accepts "#RGB", "#ARGB", "#RRGGBB", "#AARRGGBB" (alpha first), "rgb(r, g, b)",
// "rgba(r, g, b, a)" (a from 0 to 1), "transparent" and the basic colour names; leading and
// trailing spaces and the case of letters do not matter. False, `out` untouched, otherwise.
bool TryParseColorString(std::string_view text, uint32_t* out);

// The same; opaque white for a text that is not a colour.
uint32_t ParseColorString(std::string_view text);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_COLOR_STRING_H_
