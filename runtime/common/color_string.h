// Colours written as script strings, as 32-bit ARGB values, and back.
//
// Script colour strings put the alpha first: "#ARGB" and "#AARRGGBB". Every other form is CSS
// colour text ("#RGB", "#RRGGBB", names, rgb(), rgba(), hsl(), hsla()).
#ifndef BRONTILE_RUNTIME_COMMON_COLOR_STRING_H_
#define BRONTILE_RUNTIME_COMMON_COLOR_STRING_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

// False, `out` untouched, for a text that is not a colour.
bool TryParseColorString(std::string_view text, uint32_t* out);

// The same; opaque white for a text that is not a colour.
uint32_t ParseColorString(std::string_view text);

// "rgb(R,G,B)" of the colour's components in decimal; the alpha is dropped.
std::string FormatRgbColor(uint32_t argb);
// "RRGGBBAA" in lower-case hexadecimal, with a leading "#" when `with_prefix` is set.
std::string FormatRgbaColor(uint32_t argb, bool with_prefix);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_COLOR_STRING_H_
