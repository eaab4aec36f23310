// The values of the layout's style that are worked out before a property reads them: lengths in
// their units (the view's among them), calc(), min(), max() and clamp() of lengths and
// percentages, var() of the custom properties an element has, and the conditions of @media and
// @supports. Plain text in, numbers out: nothing here knows the box tree.
#ifndef BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_VALUES_H_
#define BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_VALUES_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace engine::layout::internal {

// What a relative unit is worth where a value is read: the element's font size and the view's
// size in pixels (0 while no view is known).
struct LengthUnits {
  float em = 16;
  float view_width = 0, view_height = 0;
};

// Pixels per one of `unit` (lower case: px, em, rem, ex, ch, pt, pc, in, cm, mm, q, vw, vh, vmin,
// vmax and their small, large and dynamic forms); empty for a unit that is no length.
std::optional<float> PixelsPerUnit(std::string_view unit, const LengthUnits& units);

// A length that calc(), min(), max() or clamp() gave: `px` plus `percent` of the base it is read
// against, or, when a min(), max() or clamp() compares lengths with percentages, a tree of them
// worked out against each base.
struct MathNode;
struct MathLength {
  float px = 0;
  float percent = 0;
  std::shared_ptr<const MathNode> tree;
  bool has_percent() const { return percent != 0 || tree != nullptr; }
};
// Reads a math function of lengths (calc(...), min(...), max(...), clamp(...), also nested and with
// brackets); empty when the text is none, does not read, or is no length (a plain number but 0, a
// product of two lengths, a division by a length or by zero).
std::optional<MathLength> ParseMathLength(std::string_view text, const LengthUnits& units);
// A plain number of calc() and its kin (line-height: calc(1.5 * 1)); empty as above.
std::optional<float> ParseMathNumber(std::string_view text);
float ResolveMathLength(const MathLength& length, float base);

// Whether `value` names var() anywhere (as a function, not inside a string).
bool HasVariableReference(std::string_view value);
// `value` with each var(--name[, fallback]) replaced by what `lookup` answers for the name (null:
// the element has no such property), else by its fallback with its own references replaced;
// empty when a reference has neither (the declaration is then invalid where it is used) or the
// text grows past kMaxSubstitutedBytes.
using CustomPropertyLookup = std::function<const std::string*(std::string_view name)>;
inline constexpr size_t kMaxSubstitutedBytes = 64 * 1024;
std::optional<std::string> SubstituteVariables(std::string_view value, const CustomPropertyLookup& lookup);

// What a media query asks of: the view's size (0: not known), the colour scheme and the pixel
// ratio.
struct MediaContext {
  float width = 0, height = 0;
  bool dark = false;
  float pixel_ratio = 1;
  bool print = false;  // a printed sheet: the medium's type is print, not screen
};
// A media query list, as a screen with a fine pointer that hovers, motion and contrast of no
// preference: media types, features (min-, max- and ranges), and conditions of and, or and not
// in brackets. A query that does not read is "not all".
bool MediaQueryMatches(std::string_view list, const MediaContext& context);

// An @supports condition: declarations in brackets (`declaration` says whether a property with
// that value is taken), selector(...) (`selector` whether it parses), not, and, or.
bool SupportsConditionHolds(std::string_view condition,
                            const std::function<bool(std::string_view name, std::string_view value)>& declaration,
                            const std::function<bool(std::string_view selector)>& selector);

}  // namespace engine::layout::internal

#endif  // BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_VALUES_H_
