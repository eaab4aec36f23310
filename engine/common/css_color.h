// The CSS colour syntax the engine accepts wherever a style or an option names a colour: the
// named colours, "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" (alpha last), rgb()/rgba() and
// hsl()/hsla() in their comma and space forms (with "/" before the alpha), and "transparent".
#ifndef BRONTILE_ENGINE_COMMON_CSS_COLOR_H_
#define BRONTILE_ENGINE_COMMON_CSS_COLOR_H_

#include <cstdint>
#include <string_view>

namespace engine {

// ARGB (alpha in bits 24-31). Letter case and surrounding white space do not matter. False, with
// `argb` untouched, for text that is not a colour.
bool ParseCssColor(std::string_view text, uint32_t* argb);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_CSS_COLOR_H_
