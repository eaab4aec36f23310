#include "engine/renderer/page_layout.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/strings/utf.h"
#include "engine/common/css_color.h"
#include "engine/renderer/canvas_text.h"
#include "engine/renderer/css_reader.h"
#include "engine/renderer/selector.h"

namespace engine::layout {
namespace {

// ---- Style ----

struct Length {
  enum class Unit { kAuto, kPx, kPercent };
  Unit unit = Unit::kPx;
  float value = 0;
  static Length Auto() { return {Unit::kAuto, 0}; }
  bool is_auto() const { return unit == Unit::kAuto; }
  // Against `base` (a percentage's); auto answers `fallback`.
  float Resolve(float base, float fallback = 0) const {
    if (unit == Unit::kAuto) return fallback;
    return unit == Unit::kPercent ? base * value / 100 : value;
  }
};

enum class Display { kNone, kBlock, kInline, kInlineBlock, kListItem };
enum class Align { kLeft, kRight, kCenter };
enum class WhiteSpace { kNormal, kNowrap, kPre, kPreWrap, kPreLine };
enum class ListMarker { kNone, kDisc, kCircle, kSquare, kDecimal };
enum Side { kTop = 0, kRight = 1, kBottom = 2, kLeft = 3 };

struct Style {
  // Inherited.
  uint32_t color = 0xFF000000u;
  std::string family = "serif";
  float font_size = 16;
  int weight = 400;
  int slant = 0;
  // A line's height: `line_factor` times the font size when set, else `line_px`; neither: normal.
  float line_factor = 0;
  float line_px = 0;
  Align align = Align::kLeft;
  WhiteSpace white_space = WhiteSpace::kNormal;
  ListMarker marker = ListMarker::kDisc;
  bool visible = true;
  bool pointer_events = true;
  std::string cursor = "auto";
  // Not inherited (text decoration is drawn through the descendants' text, which is the same).
  bool underline = false;
  bool line_through = false;
  Display display = Display::kInline;
  uint32_t background = 0;
  Length margin[4];
  Length padding[4];
  float border_width[4] = {3, 3, 3, 3};  // medium, until a style makes it count
  bool border_shown[4] = {false, false, false, false};
  std::optional<uint32_t> border_color[4];
  Length width = Length::Auto();
  Length height = Length::Auto();
  Length max_width = Length::Auto();
  Length min_height = Length::Auto();
  bool border_box = false;

  float Border(int side) const { return border_shown[side] ? border_width[side] : 0; }
  uint32_t BorderColor(int side) const { return border_color[side].value_or(color); }
};

// What a child takes from its parent before its own declarations.
Style InheritFrom(const Style& parent) {
  Style style;
  style.color = parent.color;
  style.family = parent.family;
  style.font_size = parent.font_size;
  style.weight = parent.weight;
  style.slant = parent.slant;
  style.line_factor = parent.line_factor;
  style.line_px = parent.line_px;
  style.align = parent.align;
  style.white_space = parent.white_space;
  style.marker = parent.marker;
  style.visible = parent.visible;
  style.pointer_events = parent.pointer_events;
  style.cursor = parent.cursor;
  style.underline = parent.underline;
  style.line_through = parent.line_through;
  return style;
}

// Splits a value at top-level white space (or commas), parentheses and quotes kept whole.
std::vector<std::string> SplitValue(std::string_view value, char separator = ' ') {
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  char quote = 0;
  for (char c : value) {
    if (quote) {
      current += c;
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') quote = c;
    if (c == '(') ++depth;
    if (c == ')' && depth > 0) --depth;
    const bool split = depth == 0 && (separator == ' ' ? (c == ' ' || c == '\t' || c == '\n') : c == separator);
    if (split) {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
      continue;
    }
    current += c;
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t' || text[begin] == '\n')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n')) --end;
  return std::string(text.substr(begin, end - begin));
}

// A length: px, em (of `em`), rem (of 16px), %, pt, pc, in, cm, mm, a bare 0; with `allow_auto`,
// "auto".
std::optional<Length> ParseLength(std::string_view text, float em, bool allow_auto = true) {
  const std::string value = Lower(Trim(text));
  if (value == "auto") return allow_auto ? std::optional<Length>(Length::Auto()) : std::nullopt;
  if (value.empty()) return std::nullopt;
  char* end = nullptr;
  const float number = std::strtof(value.c_str(), &end);
  if (end == value.c_str() || !std::isfinite(number)) return std::nullopt;
  const std::string unit(end);
  if (unit == "px") return Length{Length::Unit::kPx, number};
  if (unit == "%") return Length{Length::Unit::kPercent, number};
  if (unit == "em") return Length{Length::Unit::kPx, number * em};
  if (unit == "rem") return Length{Length::Unit::kPx, number * 16};
  if (unit == "pt") return Length{Length::Unit::kPx, number * 4 / 3};
  if (unit == "pc") return Length{Length::Unit::kPx, number * 16};
  if (unit == "in") return Length{Length::Unit::kPx, number * 96};
  if (unit == "cm") return Length{Length::Unit::kPx, number * 96 / 2.54f};
  if (unit == "mm") return Length{Length::Unit::kPx, number * 96 / 25.4f};
  if (unit == "ex" || unit == "ch") return Length{Length::Unit::kPx, number * em / 2};
  if (unit.empty() && number == 0) return Length{Length::Unit::kPx, 0};
  return std::nullopt;
}

std::optional<float> ParseFontSize(std::string_view text, float parent) {
  static const std::map<std::string, float, std::less<>> kKeywords = {
      {"xx-small", 9}, {"x-small", 10}, {"small", 13}, {"medium", 16}, {"large", 18}, {"x-large", 24},
      {"xx-large", 32}, {"xxx-large", 48}};
  const std::string value = Lower(Trim(text));
  if (auto found = kKeywords.find(value); found != kKeywords.end()) return found->second;
  if (value == "smaller") return parent / 1.2f;
  if (value == "larger") return parent * 1.2f;
  const std::optional<Length> length = ParseLength(value, parent, false);
  if (!length) return std::nullopt;
  const float size = length->Resolve(parent);
  if (!(size >= 0) || size > kMaxDisplayTextSize) return std::nullopt;
  return size;
}

std::optional<int> ParseWeight(std::string_view text, int parent) {
  const std::string value = Lower(Trim(text));
  if (value == "normal") return 400;
  if (value == "bold") return 700;
  if (value == "bolder") return parent < 400 ? 400 : parent < 600 ? 700 : 900;
  if (value == "lighter") return parent < 600 ? 100 : parent < 800 ? 400 : 700;
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  if (end != value.c_str() && *end == 0 && number >= 1 && number <= 1000) return int(number);
  return std::nullopt;
}

std::optional<int> ParseSlant(std::string_view text) {
  const std::string value = Lower(Trim(text));
  if (value == "normal") return 0;
  if (value == "italic") return 1;
  if (value.rfind("oblique", 0) == 0) return 2;
  return std::nullopt;
}

bool ParseColorValue(std::string_view text, uint32_t current, uint32_t* out) {
  const std::string value = Lower(Trim(text));
  if (value == "currentcolor") {
    *out = current;
    return true;
  }
  return ParseCssColor(value, out);
}

bool IsBorderStyle(std::string_view value) {
  static const char* const kStyles[] = {"none",   "hidden", "solid", "dotted", "dashed",
                                        "double", "groove", "ridge", "inset",  "outset"};
  for (const char* style : kStyles)
    if (value == style) return true;
  return false;
}

// border-width's keywords and lengths.
std::optional<float> ParseBorderWidth(std::string_view text, float em) {
  const std::string value = Lower(Trim(text));
  if (value == "thin") return 1.0f;
  if (value == "medium") return 3.0f;
  if (value == "thick") return 5.0f;
  const std::optional<Length> length = ParseLength(value, em, false);
  if (!length || length->unit != Length::Unit::kPx || length->value < 0) return std::nullopt;
  return length->value;
}

// The sides a four-value shorthand names, top, right, bottom, left.
template <typename T, typename Parse>
bool ApplyFour(std::string_view value, T (&out)[4], Parse parse) {
  const std::vector<std::string> parts = SplitValue(value);
  if (parts.empty() || parts.size() > 4) return false;
  std::vector<T> values;
  for (const std::string& part : parts) {
    std::optional<T> parsed = parse(part);
    if (!parsed) return false;
    values.push_back(*parsed);
  }
  const size_t n = values.size();
  out[kTop] = values[0];
  out[kRight] = values[n > 1 ? 1 : 0];
  out[kBottom] = values[n > 2 ? 2 : 0];
  out[kLeft] = values[n > 3 ? 3 : (n > 1 ? 1 : 0)];
  return true;
}

// One side's border shorthand (width, style and colour in any order), on `sides`.
bool ApplyBorder(Style* style, std::string_view value, std::initializer_list<int> sides) {
  std::optional<float> width;
  std::optional<std::string> shape;
  std::optional<uint32_t> color;
  for (const std::string& part : SplitValue(value)) {
    const std::string lower = Lower(part);
    uint32_t argb = 0;
    if (!shape && IsBorderStyle(lower)) {
      shape = lower;
    } else if (std::optional<float> w = !width ? ParseBorderWidth(lower, style->font_size) : std::nullopt) {
      width = w;
    } else if (!color && ParseColorValue(lower, style->color, &argb)) {
      color = argb;
    } else {
      return false;
    }
  }
  for (int side : sides) {
    style->border_width[side] = width.value_or(3);
    style->border_shown[side] = shape && *shape != "none" && *shape != "hidden";
    style->border_color[side] = color;
  }
  return true;
}

std::optional<Display> ParseDisplay(std::string_view text) {
  const std::string value = Lower(Trim(text));
  if (value == "none") return Display::kNone;
  if (value == "inline" || value == "contents" || value == "ruby") return Display::kInline;
  if (value == "inline-block" || value == "inline-flex" || value == "inline-grid" || value == "inline-table" ||
      value == "table-cell")
    return Display::kInlineBlock;
  if (value == "list-item") return Display::kListItem;
  if (value == "block" || value == "flex" || value == "grid" || value == "table" || value == "table-row" ||
      value == "table-row-group" || value == "table-header-group" || value == "table-footer-group" ||
      value == "table-caption" || value == "flow-root" || value == "flow")
    return Display::kBlock;
  return std::nullopt;
}

// The font shorthand: [style] [variant] [weight] size[/line-height] family.
bool ApplyFont(Style* style, const Style& parent, std::string_view value) {
  const std::vector<std::string> parts = SplitValue(value);
  size_t i = 0;
  int slant = 0, weight = 400;
  for (; i < parts.size(); ++i) {
    const std::string lower = Lower(parts[i]);
    if (lower == "normal" || lower == "small-caps") continue;
    if (std::optional<int> s = ParseSlant(lower)) {
      slant = *s;
      continue;
    }
    if (std::optional<int> w = ParseWeight(lower, parent.weight); w && lower != "bolder" && lower != "lighter") {
      // A bare number is a weight only before the size.
      weight = *w;
      continue;
    }
    break;
  }
  if (i >= parts.size()) return false;
  std::string size_text = parts[i];
  std::optional<std::string> line;
  if (const size_t slash = size_text.find('/'); slash != std::string::npos) {
    line = size_text.substr(slash + 1);
    size_text.resize(slash);
    if (line->empty() && i + 1 < parts.size()) line = parts[++i];
  } else if (i + 1 < parts.size() && parts[i + 1].front() == '/') {
    line = parts[++i].substr(1);
    if (line->empty() && i + 1 < parts.size()) line = parts[++i];
  }
  const std::optional<float> size = ParseFontSize(size_text, parent.font_size);
  if (!size) return false;
  std::string family;
  for (++i; i < parts.size(); ++i) family += (family.empty() ? "" : " ") + parts[i];
  if (family.empty()) return false;
  style->slant = slant;
  style->weight = weight;
  style->font_size = *size;
  style->family = family;
  style->line_factor = 0;
  style->line_px = 0;
  if (line) {
    const std::string lower = Lower(Trim(*line));
    char* end = nullptr;
    const float number = std::strtof(lower.c_str(), &end);
    if (lower == "normal") {
    } else if (end != lower.c_str() && *end == 0 && number >= 0) {
      style->line_factor = number;
    } else if (std::optional<Length> length = ParseLength(lower, *size, false)) {
      style->line_px = length->Resolve(*size);
    }
  }
  return true;
}

// Declarations that other lengths are read against go first.
bool IsFontProperty(std::string_view name) { return name == "font" || name == "font-size"; }

void ApplyDeclaration(Style* style, const Style& parent, std::string_view name, std::string_view raw) {
  const std::string value = Trim(raw);
  const std::string lower = Lower(value);
  const float em = style->font_size;
  const bool inherit = lower == "inherit";
  if (lower == "initial" || lower == "unset" || lower == "revert") {
    // What a fresh style holds (the inherited properties' unset is inherit).
    const Style fresh;
    if (name == "color") style->color = lower == "initial" ? fresh.color : parent.color;
    if (name == "background-color" || name == "background") style->background = 0;
    if (name == "display") style->display = Display::kInline;
    return;
  }
  auto length = [&](Length* out, bool allow_auto) {
    if (inherit) return;
    if (std::optional<Length> l = ParseLength(value, em, allow_auto)) *out = *l;
  };
  static const char* const kSideNames[] = {"top", "right", "bottom", "left"};
  if (name == "display") {
    if (std::optional<Display> d = ParseDisplay(value)) style->display = *d;
  } else if (name == "color") {
    uint32_t argb = 0;
    if (inherit) style->color = parent.color;
    else if (ParseColorValue(value, parent.color, &argb)) style->color = argb;
  } else if (name == "background-color") {
    uint32_t argb = 0;
    if (ParseColorValue(value, style->color, &argb)) style->background = argb;
  } else if (name == "background") {
    if (lower == "none") style->background = 0;
    for (const std::string& part : SplitValue(value)) {
      uint32_t argb = 0;
      if (ParseColorValue(part, style->color, &argb)) style->background = argb;
    }
  } else if (name == "font-family") {
    if (!value.empty()) style->family = inherit ? parent.family : value;
  } else if (name == "font-size") {
    if (inherit) style->font_size = parent.font_size;
    else if (std::optional<float> size = ParseFontSize(value, parent.font_size)) style->font_size = *size;
  } else if (name == "font-weight") {
    if (std::optional<int> weight = ParseWeight(value, parent.weight)) style->weight = *weight;
  } else if (name == "font-style") {
    if (std::optional<int> slant = ParseSlant(value)) style->slant = *slant;
  } else if (name == "font") {
    ApplyFont(style, parent, value);
  } else if (name == "line-height") {
    char* end = nullptr;
    const float number = std::strtof(lower.c_str(), &end);
    if (inherit) {
      style->line_factor = parent.line_factor;
      style->line_px = parent.line_px;
    } else if (lower == "normal") {
      style->line_factor = style->line_px = 0;
    } else if (end != lower.c_str() && *end == 0 && number >= 0) {
      style->line_factor = number;
      style->line_px = 0;
    } else if (std::optional<Length> l = ParseLength(lower, em, false); l && l->value >= 0) {
      style->line_factor = 0;
      style->line_px = l->Resolve(em);
    }
  } else if (name == "text-align") {
    if (lower == "center" || lower == "-webkit-center") style->align = Align::kCenter;
    else if (lower == "right" || lower == "end") style->align = Align::kRight;
    else if (lower == "left" || lower == "start" || lower == "justify") style->align = Align::kLeft;
  } else if (name == "text-decoration" || name == "text-decoration-line") {
    if (lower.find("none") != std::string::npos) style->underline = style->line_through = false;
    if (lower.find("underline") != std::string::npos) style->underline = true;
    if (lower.find("line-through") != std::string::npos) style->line_through = true;
  } else if (name == "white-space") {
    if (lower == "normal") style->white_space = WhiteSpace::kNormal;
    else if (lower == "nowrap") style->white_space = WhiteSpace::kNowrap;
    else if (lower == "pre") style->white_space = WhiteSpace::kPre;
    else if (lower == "pre-wrap" || lower == "break-spaces") style->white_space = WhiteSpace::kPreWrap;
    else if (lower == "pre-line") style->white_space = WhiteSpace::kPreLine;
  } else if (name == "list-style-type" || name == "list-style") {
    for (const std::string& part : SplitValue(lower)) {
      if (part == "none") style->marker = ListMarker::kNone;
      else if (part == "disc") style->marker = ListMarker::kDisc;
      else if (part == "circle") style->marker = ListMarker::kCircle;
      else if (part == "square") style->marker = ListMarker::kSquare;
      else if (part == "decimal") style->marker = ListMarker::kDecimal;
    }
  } else if (name == "pointer-events") {
    if (inherit) style->pointer_events = parent.pointer_events;
    else if (lower == "none") style->pointer_events = false;
    else if (lower == "auto" || lower == "all" || lower == "visible") style->pointer_events = true;
  } else if (name == "cursor") {
    // The keyword after any images (which are not loaded here).
    const std::vector<std::string> parts = SplitValue(lower, ',');
    if (inherit) style->cursor = parent.cursor;
    else if (!parts.empty() && Trim(parts.back()).find_first_of("( ") == std::string::npos && !Trim(parts.back()).empty())
      style->cursor = Trim(parts.back());
  } else if (name == "visibility") {
    if (lower == "hidden" || lower == "collapse") style->visible = false;
    else if (lower == "visible") style->visible = true;
  } else if (name == "margin") {
    ApplyFour(value, style->margin, [&](const std::string& p) { return ParseLength(p, em, true); });
  } else if (name == "padding") {
    ApplyFour(value, style->padding, [&](const std::string& p) { return ParseLength(p, em, false); });
  } else if (name == "border") {
    ApplyBorder(style, value, {kTop, kRight, kBottom, kLeft});
  } else if (name == "border-width") {
    ApplyFour(value, style->border_width, [&](const std::string& p) { return ParseBorderWidth(p, em); });
  } else if (name == "border-style") {
    ApplyFour(value, style->border_shown, [&](const std::string& p) -> std::optional<bool> {
      const std::string s = Lower(p);
      if (!IsBorderStyle(s)) return std::nullopt;
      return s != "none" && s != "hidden";
    });
  } else if (name == "border-color") {
    std::optional<uint32_t> colors[4];
    if (ApplyFour(value, colors, [&](const std::string& p) -> std::optional<std::optional<uint32_t>> {
          uint32_t argb = 0;
          if (!ParseColorValue(p, style->color, &argb)) return std::nullopt;
          return std::optional<uint32_t>(argb);
        }))
      for (int side = 0; side < 4; ++side) style->border_color[side] = colors[side];
  } else if (name == "width") {
    length(&style->width, true);
  } else if (name == "height") {
    length(&style->height, true);
  } else if (name == "max-width") {
    if (lower == "none") style->max_width = Length::Auto();
    else length(&style->max_width, false);
  } else if (name == "min-height") {
    length(&style->min_height, false);
  } else if (name == "box-sizing") {
    if (lower == "border-box") style->border_box = true;
    else if (lower == "content-box") style->border_box = false;
  } else {
    for (int side = 0; side < 4; ++side) {
      const std::string side_name = kSideNames[side];
      if (name == "margin-" + side_name) {
        length(&style->margin[side], true);
      } else if (name == "padding-" + side_name) {
        length(&style->padding[side], false);
      } else if (name == "border-" + side_name) {
        ApplyBorder(style, value, {side});
      } else if (name == "border-" + side_name + "-width") {
        if (std::optional<float> w = ParseBorderWidth(value, em)) style->border_width[side] = *w;
      } else if (name == "border-" + side_name + "-style") {
        if (IsBorderStyle(lower)) style->border_shown[side] = lower != "none" && lower != "hidden";
      } else if (name == "border-" + side_name + "-color") {
        uint32_t argb = 0;
        if (ParseColorValue(value, style->color, &argb)) style->border_color[side] = argb;
      }
    }
  }
}

// The defaults every page starts from.
constexpr char kUserAgentSheet[] = R"css(
html, address, blockquote, body, dd, div, dl, dt, fieldset, form, h1, h2, h3, h4, h5, h6, ol, p, ul, center,
hr, menu, pre, header, footer, nav, section, article, aside, main, figure, figcaption, details, summary, legend,
table, tr, thead, tbody, tfoot, caption, dialog[open], search, hgroup { display: block }
li { display: list-item }
td, th { display: inline-block; padding: 1px }
head, script, style, title, meta, link, template, base, noscript, datalist, dialog, area, map, param, option,
optgroup, source, track, [hidden], input[type=hidden] { display: none }
body { margin: 8px }
p, blockquote, figure, dl, ul, ol, menu { margin-top: 1em; margin-bottom: 1em }
blockquote, figure { margin-left: 40px; margin-right: 40px }
ul, ol, menu { padding-left: 40px }
ol { list-style-type: decimal }
ul ul, ol ul { list-style-type: circle }
ul ul ul, ol ul ul { list-style-type: square }
dd { margin-left: 40px }
h1 { font-size: 2em; margin-top: 0.67em; margin-bottom: 0.67em; font-weight: bold }
h2 { font-size: 1.5em; margin-top: 0.83em; margin-bottom: 0.83em; font-weight: bold }
h3 { font-size: 1.17em; margin-top: 1em; margin-bottom: 1em; font-weight: bold }
h4 { margin-top: 1.33em; margin-bottom: 1.33em; font-weight: bold }
h5 { font-size: 0.83em; margin-top: 1.67em; margin-bottom: 1.67em; font-weight: bold }
h6 { font-size: 0.67em; margin-top: 2.33em; margin-bottom: 2.33em; font-weight: bold }
b, strong, th, dt, legend { font-weight: bold }
i, em, cite, var, dfn, address { font-style: italic }
a:any-link { color: #0000ee; text-decoration: underline }
u, ins { text-decoration: underline }
s, strike, del { text-decoration: line-through }
pre, code, kbd, samp, tt, textarea { font-family: monospace }
pre { white-space: pre; margin-top: 1em; margin-bottom: 1em }
small, sub, sup { font-size: smaller }
big { font-size: larger }
mark { background-color: yellow; color: black }
center, th { text-align: center }
hr { border: 1px inset gray; margin: 0.5em auto }
fieldset { margin-left: 2px; margin-right: 2px; padding: 0.35em 0.75em 0.625em; border: 2px groove #c0c0c0 }
input, select, textarea, button { display: inline-block; font: 13.333px sans-serif; color: black }
textarea { font-family: monospace }
input, select, textarea { border: 2px inset #767676; padding: 1px 2px; background-color: white }
button, input[type=button], input[type=submit], input[type=reset] {
  border: 2px outset #767676; padding: 1px 6px; background-color: #efefef; text-align: center }
input[type=checkbox], input[type=radio] { border: 1px solid #767676; padding: 0; margin: 3px 3px 3px 4px }
)css";

struct FlatRule {
  const css::Rule* rule;
  std::vector<std::pair<std::shared_ptr<SelectorList>, std::array<uint32_t, 3>>> selectors;
  bool user_agent;
};

// Whether a media query list holds for a screen of the viewport's size: "all", "screen", and
// (min-|max-)width and height; other features, and print, do not.
bool MediaMatches(std::string_view list, int32_t width, int32_t height) {
  const std::string lower = Lower(Trim(list));
  if (lower.empty()) return true;
  for (const std::string& query_text : SplitValue(lower, ',')) {
    std::string query = Trim(query_text);
    bool negate = false;
    if (query.rfind("not ", 0) == 0) {
      negate = true;
      query = query.substr(4);
    }
    if (query.rfind("only ", 0) == 0) query = query.substr(5);
    bool holds = true;
    size_t at = 0;
    while (at < query.size()) {
      while (at < query.size() && query[at] == ' ') ++at;
      if (query.compare(at, 4, "and ") == 0) {
        at += 4;
        continue;
      }
      if (at >= query.size()) break;
      if (query[at] == '(') {
        const size_t close = query.find(')', at);
        if (close == std::string::npos) return false;
        const std::string feature = query.substr(at + 1, close - at - 1);
        at = close + 1;
        const size_t colon = feature.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Trim(feature.substr(0, colon));
        const std::optional<Length> value = ParseLength(feature.substr(colon + 1), 16, false);
        if (!value || value->unit != Length::Unit::kPx) {
          holds = false;
          continue;
        }
        const float v = value->value;
        if (name == "min-width") holds = holds && width >= v;
        else if (name == "max-width") holds = holds && width <= v;
        else if (name == "min-height") holds = holds && height >= v;
        else if (name == "max-height") holds = holds && height <= v;
        else if (name == "width") holds = holds && width == v;
        else if (name == "height") holds = holds && height == v;
        else holds = false;
        continue;
      }
      size_t end = query.find(' ', at);
      if (end == std::string::npos) end = query.size();
      const std::string type = query.substr(at, end - at);
      at = end;
      if (type != "all" && type != "screen") holds = false;
    }
    if (holds != negate) return true;
  }
  return false;
}

class StyleResolver {
 public:
  StyleResolver(const std::vector<const css::StyleSheet*>& author, int32_t width, int32_t height)
      : width_(width), height_(height) {
    static const css::StyleSheet* defaults = new css::StyleSheet(css::ParseStyleSheet(kUserAgentSheet));
    Flatten(defaults->rules, true);
    for (const css::StyleSheet* sheet : author) Flatten(sheet->rules, false);
  }

  Style Resolve(const DomNode& element, const Style& parent, const SelectorList::Context& context) {
    struct Entry {
      int level;  // 0 defaults, 1 author, 2 the style attribute, 3 author !important, 4 the attribute's
      std::array<uint32_t, 3> specificity;
      size_t order;
      const css::Declaration* declaration;
    };
    std::vector<Entry> entries;
    size_t order = 0;
    for (const FlatRule& flat : rules_) {
      std::optional<std::array<uint32_t, 3>> best;
      for (const auto& [selector, specificity] : flat.selectors)
        if (selector->Matches(element, context) && (!best || specificity > *best)) best = specificity;
      ++order;
      if (!best) continue;
      for (const css::Declaration& declaration : flat.rule->declarations)
        entries.push_back({flat.user_agent ? 0 : (declaration.important ? 3 : 1), *best, order, &declaration});
    }
    std::vector<css::Declaration> inline_declarations;
    if (const std::string* attribute = element.GetAttribute("style"))
      inline_declarations = css::ParseDeclarations(*attribute);
    for (const css::Declaration& declaration : inline_declarations)
      entries.push_back({declaration.important ? 4 : 2, {}, ++order, &declaration});
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.level, a.specificity, a.order) < std::tie(b.level, b.specificity, b.order);
    });
    Style style = InheritFrom(parent);
    for (const Entry& entry : entries)
      if (IsFontProperty(entry.declaration->name))
        ApplyDeclaration(&style, parent, entry.declaration->name, entry.declaration->value);
    for (const Entry& entry : entries)
      if (!IsFontProperty(entry.declaration->name))
        ApplyDeclaration(&style, parent, entry.declaration->name, entry.declaration->value);
    return style;
  }

 private:
  void Flatten(const std::vector<css::Rule>& rules, bool user_agent, size_t depth = 0) {
    if (depth > css::kMaxRuleNesting) return;
    for (const css::Rule& rule : rules) {
      switch (rule.kind) {
        case css::Rule::Kind::kStyle: {
          FlatRule flat{&rule, {}, user_agent};
          for (const css::Selector& selector : rule.selectors) {
            std::shared_ptr<SelectorList> parsed = Parsed(selector.match);
            if (parsed) flat.selectors.emplace_back(std::move(parsed), selector.specificity);
          }
          if (!flat.selectors.empty()) rules_.push_back(std::move(flat));
          break;
        }
        case css::Rule::Kind::kMedia:
          if (MediaMatches(rule.prelude, width_, height_)) Flatten(rule.rules, user_agent, depth + 1);
          break;
        case css::Rule::Kind::kSupports:
        case css::Rule::Kind::kLayerBlock:
          Flatten(rule.rules, user_agent, depth + 1);
          break;
        default:
          break;
      }
    }
  }

  std::shared_ptr<SelectorList> Parsed(const std::string& text) {
    auto found = parsed_.find(text);
    if (found != parsed_.end()) return found->second;
    std::optional<SelectorList> list = SelectorList::Parse(text);
    std::shared_ptr<SelectorList> kept = list ? std::make_shared<SelectorList>(std::move(*list)) : nullptr;
    parsed_.emplace(text, kept);
    return kept;
  }

  int32_t width_, height_;
  std::vector<FlatRule> rules_;
  std::unordered_map<std::string, std::shared_ptr<SelectorList>> parsed_;
};

// ---- Text measurement ----

struct FontMetrics {
  float ascent = 0, descent = 0;
};

class TextMeasure {
 public:
  float Width(const Style& style, const std::string& text) {
    if (text.empty()) return 0;
    auto key = std::make_tuple(style.family, style.font_size, style.weight, style.slant, text);
    auto found = widths_.find(key);
    if (found != widths_.end()) return found->second;
    const canvas::ShapedText shaped = canvas::ShapeCanvasText(base::Utf8ToUtf16(text), TextStyleOf(style));
    // Without fonts, a fixed advance keeps the boxes apart.
    const float width = shaped.runs.empty() ? style.font_size * 0.5f * float(text.size()) : shaped.width;
    widths_.emplace(std::move(key), width);
    return width;
  }

  FontMetrics Metrics(const Style& style) {
    auto key = std::make_tuple(style.family, style.font_size, style.weight, style.slant);
    auto found = metrics_.find(key);
    if (found != metrics_.end()) return found->second;
    const canvas::ShapedText shaped = canvas::ShapeCanvasText(u"x", TextStyleOf(style));
    FontMetrics metrics{shaped.ascent, shaped.descent};
    if (!(metrics.ascent + metrics.descent > 0)) metrics = {style.font_size * 0.9f, style.font_size * 0.25f};
    metrics_.emplace(std::move(key), metrics);
    return metrics;
  }

  // The height of a line of the style (normal: the face's ascent and descent).
  float LineHeight(const Style& style) {
    if (style.line_factor > 0) return style.line_factor * style.font_size;
    if (style.line_px > 0) return style.line_px;
    const FontMetrics metrics = Metrics(style);
    return std::ceil(metrics.ascent + metrics.descent);
  }

  static canvas::TextStyle TextStyleOf(const Style& style) {
    canvas::TextStyle text;
    text.families = SplitFontFamilies(style.family);
    text.size = std::max(style.font_size, 0.01f);
    text.weight = style.weight;
    text.slant = style.slant;
    return text;
  }

 private:
  std::map<std::tuple<std::string, float, int, int, std::string>, float> widths_;
  std::map<std::tuple<std::string, float, int, int>, FontMetrics> metrics_;
};

// ---- Boxes ----

enum class Control { kNone, kTextField, kCheckbox, kRadio, kButtonValue, kSelect, kTextArea, kImage };

struct Box {
  const DomNode* node = nullptr;  // null for an anonymous block
  Style style;
  enum class Kind { kBlock, kInline, kText, kAtomic, kBreak };
  Kind kind = Kind::kBlock;
  std::vector<std::unique_ptr<Box>> children;
  std::string text;  // kText; a control's text
  Control control = Control::kNone;
  bool checked = false;
  bool placeholder = false;
  int32_t marker_index = 0;  // a list item's number
  // Laid out: the border box.
  float x = 0, y = 0, width = 0, height = 0;
  float margin[4] = {0, 0, 0, 0};

  bool BlockLevel() const {
    return kind == Kind::kBlock;
  }
};

class Builder {
 public:
  Builder(StyleResolver* resolver, const LayoutInput& input, SelectorList::Context context)
      : resolver_(resolver), input_(input), context_(context) {}

  std::unique_ptr<Box> BuildElement(const DomNode& element, const Style& parent, size_t depth = 0) {
    // Script may nest elements as deep as it likes: past this depth they are not laid out (the
    // layout's walks are recursive).
    if (depth > kMaxLayoutDepth) return nullptr;
    Style style = resolver_->Resolve(element, parent, context_);
    if (style.display == Display::kNone) return nullptr;
    auto box = std::make_unique<Box>();
    box->node = &element;
    box->style = std::move(style);
    const std::string& tag = element.tag();
    box->kind = box->style.display == Display::kInline ? Box::Kind::kInline
                : box->style.display == Display::kInlineBlock ? Box::Kind::kAtomic
                                                               : Box::Kind::kBlock;
    if (tag == "br") {
      box->kind = Box::Kind::kBreak;
      return box;
    }
    if (tag == "input" || tag == "select" || tag == "textarea" || tag == "img") {
      FillControl(element, box.get());
      if (box->kind == Box::Kind::kInline) box->kind = Box::Kind::kAtomic;
      return box;
    }
    if (tag == "button" && box->kind == Box::Kind::kInline) box->kind = Box::Kind::kAtomic;
    int32_t item = 0;
    for (const auto& child : element.children()) {
      if (child->type() == DomNode::Type::kText) {
        auto text = std::make_unique<Box>();
        text->kind = Box::Kind::kText;
        text->node = child.get();
        text->style = InheritFrom(box->style);
        text->text = child->text();
        box->children.push_back(std::move(text));
      } else if (child->is_element()) {
        std::unique_ptr<Box> built = BuildElement(*child, box->style, depth + 1);
        if (!built) continue;
        if (built->style.display == Display::kListItem) built->marker_index = ++item;
        box->children.push_back(std::move(built));
      }
    }
    // An inline that holds blocks is laid out as a block (its lines around them as anonymous blocks).
    if (box->kind == Box::Kind::kInline)
      for (const auto& child : box->children)
        if (child->BlockLevel()) box->kind = Box::Kind::kBlock;
    WrapInlines(box.get());
    return box;
  }

 private:
  // A block whose children mix blocks and inlines gets its inline runs in anonymous blocks.
  static void WrapInlines(Box* box) {
    if (box->kind != Box::Kind::kBlock && box->kind != Box::Kind::kAtomic) return;
    bool blocks = false, inlines = false;
    for (const auto& child : box->children) (child->BlockLevel() ? blocks : inlines) = true;
    if (!blocks || !inlines) return;
    std::vector<std::unique_ptr<Box>> wrapped;
    std::unique_ptr<Box> run;
    for (auto& child : box->children) {
      if (child->BlockLevel()) {
        if (run) wrapped.push_back(std::move(run));
        wrapped.push_back(std::move(child));
        continue;
      }
      if (!run) {
        run = std::make_unique<Box>();
        run->style = InheritFrom(box->style);
        run->style.display = Display::kBlock;
      }
      run->children.push_back(std::move(child));
    }
    if (run) wrapped.push_back(std::move(run));
    box->children = std::move(wrapped);
  }

  void FillControl(const DomNode& element, Box* box) {
    const std::string& tag = element.tag();
    const std::string* type_attribute = element.GetAttribute("type");
    const std::string type = type_attribute ? Lower(Trim(*type_attribute)) : "";
    auto current_text = [&]() {
      if (input_.control_text) return input_.control_text(element);
      const std::string* value = element.GetAttribute("value");
      return value ? *value : std::string();
    };
    if (tag == "img") {
      box->control = Control::kImage;
      return;
    }
    if (tag == "textarea") {
      box->control = Control::kTextArea;
      box->text = input_.control_text ? input_.control_text(element) : element.TextContent();
      return;
    }
    if (tag == "select") {
      box->control = Control::kSelect;
      const DomNode* chosen = nullptr;
      DomDocument::ForEachNodeIn(const_cast<DomNode*>(&element), [&](DomNode* node) {
        if (!node->is_element() || node->tag() != "option") return true;
        const bool selected = node->checked_state.value_or(node->GetAttribute("selected") != nullptr);
        if (!chosen || selected) chosen = node;
        return !selected;
      });
      if (chosen) {
        const std::string* label = chosen->GetAttribute("label");
        box->text = label ? *label : chosen->TextContent();
      }
      return;
    }
    if (type == "checkbox" || type == "radio") {
      box->control = type == "checkbox" ? Control::kCheckbox : Control::kRadio;
      box->checked = element.checked_state.value_or(element.GetAttribute("checked") != nullptr);
      return;
    }
    if (type == "button" || type == "submit" || type == "reset") {
      box->control = Control::kButtonValue;
      const std::string* value = element.GetAttribute("value");
      box->text = value ? *value : type == "submit" ? "Submit" : type == "reset" ? "Reset" : "";
      return;
    }
    box->control = Control::kTextField;
    box->text = current_text();
    if (type == "password") {
      std::string dots;
      for (char16_t c : base::Utf8ToUtf16(box->text)) {
        if (c < 0xDC00 || c > 0xDFFF) dots += "\xE2\x80\xA2";
      }
      box->text = dots;
    }
    if (box->text.empty()) {
      if (const std::string* placeholder = element.GetAttribute("placeholder")) {
        box->text = *placeholder;
        box->placeholder = true;
      }
    }
  }

  StyleResolver* resolver_;
  const LayoutInput& input_;
  SelectorList::Context context_;
};

// ---- Layout ----

struct Piece {
  enum class Kind { kWord, kAtomic, kBreak };
  Kind kind = Kind::kWord;
  const Box* owner = nullptr;  // the text's box, an atomic box
  std::vector<const Box*> inlines;  // the inline elements around a word, outermost first
  std::string text;
  float width = 0;
  bool space_after = false;  // a collapsible space follows
  float space_width = 0;
  // Placed.
  float x = 0, baseline = 0;
};

struct Line {
  std::vector<Piece> pieces;
  float top = 0, height = 0, baseline = 0, width = 0;
};

class Layout {
 public:
  explicit Layout(TextMeasure* measure) : measure_(measure) {}

  // Lays out a block-level box at (x, y) in a containing block `cb_width` wide (`cb_height`: its
  // height when definite, else negative).
  void LayOutBlock(Box* box, float x, float y, float cb_width, float cb_height) {
    const Style& s = box->style;
    for (int side = 0; side < 4; ++side) box->margin[side] = s.margin[side].Resolve(cb_width);
    const float pad_l = s.padding[kLeft].Resolve(cb_width), pad_r = s.padding[kRight].Resolve(cb_width);
    const float pad_t = s.padding[kTop].Resolve(cb_width), pad_b = s.padding[kBottom].Resolve(cb_width);
    const float frame_h = pad_l + pad_r + s.Border(kLeft) + s.Border(kRight);
    const float frame_v = pad_t + pad_b + s.Border(kTop) + s.Border(kBottom);
    float width = 0;
    if (!s.width.is_auto()) {
      width = s.width.Resolve(cb_width) + (s.border_box ? 0 : frame_h);
    } else if (box->kind == Box::Kind::kAtomic) {
      width = std::min(MaxContent(box) + frame_h, std::max(0.f, cb_width - box->margin[kLeft] - box->margin[kRight]));
    } else {
      width = cb_width - box->margin[kLeft] - box->margin[kRight];
    }
    if (!s.max_width.is_auto()) width = std::min(width, s.max_width.Resolve(cb_width) + (s.border_box ? 0 : frame_h));
    width = std::max(width, frame_h);
    // Auto side margins of a block narrower than its containing block centre it.
    if (box->kind == Box::Kind::kBlock && !s.width.is_auto()) {
      const float left_over = cb_width - width - box->margin[kLeft] - box->margin[kRight];
      if (s.margin[kLeft].is_auto() && s.margin[kRight].is_auto()) {
        box->margin[kLeft] = box->margin[kRight] = std::max(0.f, left_over / 2 + box->margin[kLeft]);
      } else if (s.margin[kLeft].is_auto()) {
        box->margin[kLeft] = std::max(0.f, left_over);
      }
    }
    box->x = x + box->margin[kLeft];
    box->y = y + box->margin[kTop];
    box->width = width;
    const float content_x = box->x + s.Border(kLeft) + pad_l;
    const float content_y = box->y + s.Border(kTop) + pad_t;
    const float content_w = std::max(0.f, width - frame_h);
    float content_h = 0;
    std::optional<float> fixed_h;
    if (!s.height.is_auto() && (s.height.unit != Length::Unit::kPercent || cb_height >= 0))
      fixed_h = std::max(0.f, s.height.Resolve(cb_height) - (s.border_box ? frame_v : 0));

    if (box->control != Control::kNone) {
      content_h = ControlContentHeight(box);
    } else if (!box->children.empty() && box->children.front()->BlockLevel()) {
      float cursor = content_y;
      float previous_bottom = 0;
      bool first = true;
      for (auto& child : box->children) {
        // Adjacent siblings' margins collapse into the larger (a negative one takes from it).
        LayOutBlock(child.get(), content_x, cursor, content_w, fixed_h.value_or(-1));
        if (!first) {
          const float top = child->margin[kTop];
          const float collapsed = std::max(previous_bottom, top) + std::min(0.f, std::min(previous_bottom, top));
          const float shift = collapsed - previous_bottom - top;
          Shift(child.get(), shift);
        }
        first = false;
        cursor = child->y + child->height + child->margin[kBottom];
        previous_bottom = child->margin[kBottom];
      }
      content_h = std::max(0.f, cursor - content_y);
    } else {
      content_h = LayOutLines(box, content_x, content_y, content_w);
    }
    if (fixed_h) content_h = *fixed_h;
    if (!s.min_height.is_auto()) content_h = std::max(content_h, s.min_height.Resolve(std::max(cb_height, 0.f)) -
                                                                    (s.border_box ? frame_v : 0));
    box->height = content_h + frame_v;
  }

  // Moves a laid-out box and everything in it.
  void Shift(Box* box, float dy) {
    if (dy == 0) return;
    box->y += dy;
    for (auto& child : box->children) Shift(child.get(), dy);
    auto found = lines_.find(box);
    if (found != lines_.end())
      for (Line& line : found->second) {
        line.top += dy;
        for (Piece& piece : line.pieces) piece.baseline += dy;
      }
  }

  const std::vector<Line>* LinesOf(const Box* box) const {
    auto found = lines_.find(box);
    return found != lines_.end() ? &found->second : nullptr;
  }

  TextMeasure* measure() const { return measure_; }

 private:
  float ControlContentHeight(Box* box) {
    const float line = measure_->LineHeight(box->style);
    switch (box->control) {
      case Control::kCheckbox:
      case Control::kRadio:
        return box->style.height.is_auto() ? 11 : 0;
      case Control::kImage:
        return AttributeNumber(*box->node, "height").value_or(0);
      case Control::kTextArea:
        return line * AttributeNumber(*box->node, "rows").value_or(2);
      default:
        return line;
    }
  }

  static std::optional<float> AttributeNumber(const DomNode& node, std::string_view name) {
    const std::string* value = node.GetAttribute(name);
    if (!value) return std::nullopt;
    char* end = nullptr;
    const float number = std::strtof(value->c_str(), &end);
    if (end == value->c_str() || !(number >= 0) || number > 100000) return std::nullopt;
    return number;
  }

  // The widest the box's content gets with no line broken (an inline block's preferred width).
  float MaxContent(Box* box) {
    const Style& s = box->style;
    switch (box->control) {
      case Control::kCheckbox:
      case Control::kRadio:
        return 11;
      case Control::kImage:
        return AttributeNumber(*box->node, "width").value_or(0);
      case Control::kTextField:
        return measure_->Width(s, "0") * AttributeNumber(*box->node, "size").value_or(20);
      case Control::kTextArea:
        return measure_->Width(s, "0") * AttributeNumber(*box->node, "cols").value_or(20);
      case Control::kSelect:
        return measure_->Width(s, box->text) + 20;
      case Control::kButtonValue:
        return measure_->Width(s, box->text);
      case Control::kNone:
        break;
    }
    if (!box->children.empty() && box->children.front()->BlockLevel()) {
      float widest = 0;
      for (auto& child : box->children) {
        const Style& c = child->style;
        const float margins = c.margin[kLeft].Resolve(0) + c.margin[kRight].Resolve(0);
        const float frame = HorizontalFrame(*child);
        const float inner = !c.width.is_auto() && c.width.unit == Length::Unit::kPx
                                ? c.width.value + (c.border_box ? margins : frame)
                                : MaxContent(child.get()) + frame;
        widest = std::max(widest, inner);
      }
      return widest;
    }
    std::vector<Piece> pieces;
    const bool pending = pending_space_;
    pending_space_ = false;
    CollectPieces(box, {}, &pieces, true);
    pending_space_ = pending;
    float widest = 0, line = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece& piece = pieces[i];
      if (piece.kind == Piece::Kind::kBreak) {
        widest = std::max(widest, line);
        line = 0;
        continue;
      }
      line += piece.width;
      if (piece.space_after && i + 1 < pieces.size()) line += piece.space_width;
    }
    return std::max(widest, line);
  }

  // The words, atomic boxes and breaks of a block's inline content in order.
  void CollectPieces(const Box* box, std::vector<const Box*> inlines, std::vector<Piece>* pieces, bool measuring) {
    for (const auto& child_holder : box->children) {
      Box* child = child_holder.get();
      switch (child->kind) {
        case Box::Kind::kText:
          AddText(*child, inlines, pieces);
          break;
        case Box::Kind::kBreak: {
          Piece piece;
          piece.kind = Piece::Kind::kBreak;
          piece.owner = child;
          pieces->push_back(std::move(piece));
          pending_space_ = false;
          break;
        }
        case Box::Kind::kInline: {
          std::vector<const Box*> nested = inlines;
          nested.push_back(child);
          CollectPieces(child, nested, pieces, measuring);
          break;
        }
        case Box::Kind::kAtomic:
        case Box::Kind::kBlock: {
          if (pending_space_ && !pieces->empty() && pieces->back().kind != Piece::Kind::kBreak)
            pieces->back().space_after = true;
          const float available = available_;
          const bool pending = pending_space_;
          if (!measuring) LayOutBlock(child, 0, 0, available_, -1);
          const float max_content = measuring ? MaxContent(child) : 0;
          available_ = available;
          pending_space_ = pending;
          Piece piece;
          piece.kind = Piece::Kind::kAtomic;
          piece.owner = child;
          piece.inlines = inlines;
          piece.width = measuring ? max_content + HorizontalFrame(*child)
                                  : child->width + child->margin[kLeft] + child->margin[kRight];
          pieces->push_back(std::move(piece));
          pending_space_ = false;
          break;
        }
      }
    }
  }

  static float HorizontalFrame(const Box& box) {
    const Style& s = box.style;
    return s.padding[kLeft].Resolve(0) + s.padding[kRight].Resolve(0) + s.Border(kLeft) + s.Border(kRight) +
           s.margin[kLeft].Resolve(0) + s.margin[kRight].Resolve(0);
  }

  // A text's words. Runs of white space are one space (none at a line's start); preserved white
  // space keeps its spaces and breaks at its line feeds.
  void AddText(const Box& text_box, const std::vector<const Box*>& inlines, std::vector<Piece>* pieces) {
    const Style& style = text_box.style;
    const bool preserve = style.white_space == WhiteSpace::kPre || style.white_space == WhiteSpace::kPreWrap;
    const bool keep_breaks = preserve || style.white_space == WhiteSpace::kPreLine;
    const float space = measure_->Width(style, " ");
    auto add_word = [&](std::string word) {
      Piece piece;
      piece.owner = &text_box;
      piece.inlines = inlines;
      piece.width = measure_->Width(style, word);
      piece.space_width = space;
      piece.text = std::move(word);
      pieces->push_back(std::move(piece));
      pending_space_ = false;
    };
    auto add_break = [&]() {
      Piece piece;
      piece.kind = Piece::Kind::kBreak;
      piece.owner = &text_box;
      pieces->push_back(std::move(piece));
      pending_space_ = false;
    };
    const std::string& text = text_box.text;
    if (preserve) {
      std::string line;
      for (char c : text) {
        if (c == '\n') {
          if (!line.empty()) add_word(std::move(line));
          line.clear();
          add_break();
        } else {
          line += c == '\t' ? ' ' : c;
        }
      }
      if (!line.empty()) add_word(std::move(line));
      return;
    }
    std::string word;
    for (char c : text) {
      const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
      if (!white) {
        if (pending_space_ && word.empty() && !pieces->empty() && pieces->back().kind != Piece::Kind::kBreak) {
          pieces->back().space_after = true;
          if (pieces->back().space_width == 0) pieces->back().space_width = space;
        }
        pending_space_ = false;
        word += c;
        continue;
      }
      if (!word.empty()) add_word(std::move(word));
      word.clear();
      if (keep_breaks && c == '\n') {
        add_break();
        continue;
      }
      pending_space_ = true;
    }
    if (!word.empty()) add_word(std::move(word));
  }

  // Lines of the block's inline content; answers their height.
  float LayOutLines(Box* box, float x, float y, float width) {
    available_ = width;
    pending_space_ = false;
    std::vector<Piece> pieces;
    CollectPieces(box, {}, &pieces, false);
    const Style& s = box->style;
    const bool wrap = s.white_space == WhiteSpace::kNormal || s.white_space == WhiteSpace::kPreWrap ||
                      s.white_space == WhiteSpace::kPreLine;
    std::vector<Line> lines;
    Line line;
    float pen = 0;
    auto finish = [&](bool forced) {
      if (line.pieces.empty() && !forced) return;
      lines.push_back(std::move(line));
      line = Line();
      pen = 0;
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
      Piece& piece = pieces[i];
      if (piece.kind == Piece::Kind::kBreak) {
        line.pieces.push_back(piece);
        finish(true);
        continue;
      }
      const bool nowrap_here = !wrap || (piece.owner && piece.owner->style.white_space == WhiteSpace::kNowrap);
      float gap = 0;
      if (!line.pieces.empty()) {
        const Piece& last = line.pieces.back();
        gap = last.space_after ? last.space_width : 0;
      }
      if (!line.pieces.empty() && !nowrap_here && pen + gap + piece.width > width && (gap > 0 || piece.kind == Piece::Kind::kAtomic ||
                                                                                   line.pieces.back().kind == Piece::Kind::kAtomic)) {
        finish(false);
        gap = 0;
      }
      piece.x = pen + gap;
      pen = piece.x + piece.width;
      line.pieces.push_back(piece);
    }
    finish(false);

    // Heights and baselines: each piece's line height, centred on its face's ascent and descent
    // (half the leading above, half below), with the block's own font as the line's strut.
    float cursor = y;
    for (Line& current : lines) {
      // Below may be negative: a line height under the face's own height cuts into both sides.
      float above = std::numeric_limits<float>::lowest(), below = std::numeric_limits<float>::lowest();
      auto add_text_extent = [&](const Style& style) {
        const FontMetrics metrics = measure_->Metrics(style);
        const float line_height = measure_->LineHeight(style);
        const float half = (line_height - (metrics.ascent + metrics.descent)) / 2;
        above = std::max(above, metrics.ascent + half);
        below = std::max(below, metrics.descent + half);
      };
      add_text_extent(s);
      float right = 0;
      for (const Piece& piece : current.pieces) {
        if (piece.kind == Piece::Kind::kWord) add_text_extent(piece.owner->style);
        if (piece.kind == Piece::Kind::kAtomic) {
          const Box& atomic = *piece.owner;
          above = std::max(above, atomic.height + atomic.margin[kTop] + atomic.margin[kBottom]);
        }
        if (piece.kind != Piece::Kind::kBreak) right = piece.x + piece.width;
      }
      current.top = cursor;
      current.baseline = above;
      current.height = above + below;
      current.width = right;
      const float shift = s.align == Align::kCenter ? (width - right) / 2 : s.align == Align::kRight ? width - right : 0;
      for (Piece& piece : current.pieces) {
        piece.x += x + std::max(0.f, shift);
        piece.baseline = cursor + above;
        if (piece.kind == Piece::Kind::kAtomic) {
          Box* atomic = const_cast<Box*>(piece.owner);
          const float dx = piece.x + atomic->margin[kLeft] - atomic->x;
          const float dy = piece.baseline - atomic->margin[kBottom] - atomic->height - atomic->y;
          MoveX(atomic, dx);
          Shift(atomic, dy);
        }
      }
      cursor += current.height;
    }
    const float height = cursor - y;
    lines_[box] = std::move(lines);
    return height;
  }

  void MoveX(Box* box, float dx) {
    if (dx == 0) return;
    box->x += dx;
    for (auto& child : box->children) MoveX(child.get(), dx);
    auto found = lines_.find(box);
    if (found != lines_.end())
      for (Line& line : found->second)
        for (Piece& piece : line.pieces) piece.x += dx;
  }

  TextMeasure* measure_;
  std::unordered_map<const Box*, std::vector<Line>> lines_;
  float available_ = 0;
  bool pending_space_ = false;
};

// ---- Painting ----

class Painter {
 public:
  Painter(const Layout& layout, const LayoutInput& input, PageDisplayList* list, LayoutResult* result)
      : layout_(layout), input_(input), list_(list), result_(result) {}

  void Paint(const Box& box, const Box* canvas_owner) {
    const Style& s = box.style;
    if (box.node && box.node->is_element()) {
      LaidOutBox laid{box.node, box.x, box.y, box.width, box.height};
      for (int side = 0; side < 4; ++side) laid.border[side] = s.Border(side);
      laid.visible = s.visible;
      laid.pointer_events = s.pointer_events;
      laid.cursor = s.cursor;
      result_->boxes.push_back(std::move(laid));
    }
    right_ = std::max(right_, box.x + box.width + std::max(0.f, box.margin[kRight]));
    bottom_ = std::max(bottom_, box.y + box.height + std::max(0.f, box.margin[kBottom]));
    if (s.visible) {
      if (&box != canvas_owner) Rect(box.x, box.y, box.width, box.height, s.background);
      PaintBorders(box);
      if (box.style.display == Display::kListItem && s.marker != ListMarker::kNone) PaintMarker(box);
      if (box.control != Control::kNone) PaintControl(box);
    }
    if (const std::vector<Line>* lines = layout_.LinesOf(&box)) {
      for (const Line& line : *lines) {
        for (const Piece& piece : line.pieces) {
          if (piece.kind == Piece::Kind::kWord) PaintWord(piece, line);
          if (piece.kind == Piece::Kind::kAtomic) Paint(*piece.owner, canvas_owner);
        }
      }
      return;
    }
    for (const auto& child : box.children)
      if (child->BlockLevel()) Paint(*child, canvas_owner);
  }

  float right() const { return right_; }
  float bottom() const { return bottom_; }

  void Rect(float x, float y, float width, float height, uint32_t color) {
    if ((color >> 24) == 0 || width <= 0 || height <= 0) return;
    if (!Visible(x, y, width, height) || !Fits(24)) return;
    DisplayItem item;
    item.kind = DisplayItem::Kind::kRect;
    item.x = x;
    item.y = y;
    item.width = width;
    item.height = height;
    item.color = color;
    list_->items.push_back(std::move(item));
  }

 private:
  // Whether an item of `bytes` more still fits the list's payload.
  bool Fits(size_t bytes) {
    if (bytes_ + bytes > kMaxDisplayListBytes - 64 || list_->items.size() >= kMaxDisplayItems) return false;
    bytes_ += bytes;
    return true;
  }

  bool Visible(float x, float y, float width, float height) const {
    const float sx = input_.scroll_x, sy = input_.scroll_y;
    return x - sx < float(input_.width) && y - sy < float(input_.height) && x + width - sx > 0 && y + height - sy > 0 &&
           std::fabs(x) < kMaxDisplayCoordinate && std::fabs(y) < kMaxDisplayCoordinate &&
           width < kMaxDisplayCoordinate && height < kMaxDisplayCoordinate;
  }

  void Text(const Style& style, float pen_x, float baseline, const std::string& text, uint32_t color, float top,
            float height, float width) {
    if (text.empty() || (color >> 24) == 0 || !(style.font_size > 0)) return;
    if (!Visible(pen_x, top, std::max(width, 1.f), height)) return;
    const std::string kept_family = DisplayText(style.family, kMaxDisplayFamilyBytes);
    const std::string kept_text = DisplayText(text, kMaxDisplayTextBytes);
    if (!Fits(52 + kept_family.size() + kept_text.size())) return;
    DisplayItem item;
    item.kind = DisplayItem::Kind::kText;
    item.x = pen_x;
    item.y = top;
    item.width = std::max(0.f, width);
    item.height = std::max(0.f, height);
    item.color = color;
    item.pen_x = pen_x;
    item.baseline = baseline;
    item.size = std::min(style.font_size, kMaxDisplayTextSize);
    item.weight = style.weight;
    item.slant = style.slant;
    item.family = kept_family;
    item.text = kept_text;
    list_->items.push_back(std::move(item));
  }

  void PaintBorders(const Box& box) {
    const Style& s = box.style;
    const float t = s.Border(kTop), r = s.Border(kRight), b = s.Border(kBottom), l = s.Border(kLeft);
    Rect(box.x, box.y, box.width, t, s.BorderColor(kTop));
    Rect(box.x, box.y + box.height - b, box.width, b, s.BorderColor(kBottom));
    Rect(box.x, box.y + t, l, box.height - t - b, s.BorderColor(kLeft));
    Rect(box.x + box.width - r, box.y + t, r, box.height - t - b, s.BorderColor(kRight));
  }

  void PaintWord(const Piece& piece, const Line& line) {
    const Style& style = piece.owner->style;
    const float width = piece.width + (piece.space_after ? piece.space_width : 0);
    NoteWord(piece, line, width);
    if (!style.visible) return;
    TextMeasure* measure = layout_.measure();
    const FontMetrics metrics = measure->Metrics(style);
    // An inline element's background behind its words (and the space after each but its last).
    for (const Box* around : piece.inlines)
      Rect(piece.x, piece.baseline - metrics.ascent, width, metrics.ascent + metrics.descent, around->style.background);
    Text(style, piece.x, piece.baseline, piece.text, style.color, line.top, line.height, piece.width);
    const float thickness = std::max(1.f, std::round(style.font_size / 16));
    if (style.underline)
      Rect(piece.x, std::round(piece.baseline + std::max(1.f, metrics.descent / 3)), width, thickness, style.color);
    if (style.line_through)
      Rect(piece.x, std::round(piece.baseline - metrics.ascent * 0.35f), width, thickness, style.color);
  }

  // Where the word lies, for the pointer and for its inline elements' rectangles.
  void NoteWord(const Piece& piece, const Line& line, float width) {
    const Style& style = piece.owner->style;
    const DomNode* element = !piece.inlines.empty() ? piece.inlines.back()->node
                             : piece.owner->node   ? piece.owner->node->parent()
                                                   : nullptr;
    if (element && element->is_element()) {
      LaidOutText text{element, piece.x, line.top, width, line.height, result_->boxes.size()};
      text.visible = style.visible;
      text.pointer_events = style.pointer_events;
      text.cursor = style.cursor;
      result_->texts.push_back(std::move(text));
    }
    right_ = std::max(right_, piece.x + width);
    for (const Box* around : piece.inlines) {
      if (!around->node) continue;
      auto [found, added] = inline_index_.try_emplace({around->node, &line}, result_->inlines.size());
      if (added) {
        result_->inlines.push_back({around->node, piece.x, line.top, width, line.height});
        continue;
      }
      LaidOutInline& rect = result_->inlines[found->second];
      const float left = std::min(rect.x, piece.x), right = std::max(rect.x + rect.width, piece.x + width);
      rect.x = left;
      rect.width = right - left;
    }
  }

  void NoteControlText(const Box& box, float left, float top, float line_height) {
    LaidOutControlText control;
    control.element = box.node;
    control.left = left;
    control.top = top;
    control.line_height = line_height;
    control.multiline = box.control == Control::kTextArea;
    control.placeholder = box.placeholder;
    control.text = box.text;
    control.family = box.style.family;
    control.size = box.style.font_size;
    control.weight = box.style.weight;
    control.slant = box.style.slant;
    result_->controls.push_back(std::move(control));
  }

  void PaintMarker(const Box& box) {
    const Style& s = box.style;
    TextMeasure* measure = layout_.measure();
    const FontMetrics metrics = measure->Metrics(s);
    const float line_height = measure->LineHeight(s);
    const float content_top = box.y + s.Border(kTop) + s.padding[kTop].Resolve(0);
    const float baseline = content_top + (line_height - (metrics.ascent + metrics.descent)) / 2 + metrics.ascent;
    const float content_left = box.x + s.Border(kLeft) + s.padding[kLeft].Resolve(0);
    if (s.marker == ListMarker::kDecimal) {
      const std::string number = std::to_string(box.marker_index) + ". ";
      const float width = measure->Width(s, number);
      Text(s, content_left - width, baseline, number, s.color, content_top, line_height, width);
      return;
    }
    // A disc, circle or square a third of the font's size, left of the content.
    const float side = std::max(3.f, std::round(s.font_size / 3));
    const float left = content_left - side - std::round(s.font_size / 2);
    const float top = std::round(baseline - metrics.ascent / 2 - side / 2);
    if (s.marker == ListMarker::kCircle) {
      Rect(left, top, side, 1, s.color);
      Rect(left, top + side - 1, side, 1, s.color);
      Rect(left, top, 1, side, s.color);
      Rect(left + side - 1, top, 1, side, s.color);
    } else {
      Rect(left, top, side, side, s.color);
    }
  }

  void PaintControl(const Box& box) {
    const Style& s = box.style;
    const float left = box.x + s.Border(kLeft) + s.padding[kLeft].Resolve(0);
    const float top = box.y + s.Border(kTop) + s.padding[kTop].Resolve(0);
    const float right = box.x + box.width - s.Border(kRight) - s.padding[kRight].Resolve(0);
    const float bottom = box.y + box.height - s.Border(kBottom) - s.padding[kBottom].Resolve(0);
    TextMeasure* measure = layout_.measure();
    const FontMetrics metrics = measure->Metrics(s);
    const float line_height = measure->LineHeight(s);
    switch (box.control) {
      case Control::kCheckbox:
      case Control::kRadio:
        if (box.checked) Rect(left + 2, top + 2, std::max(0.f, right - left - 4), std::max(0.f, bottom - top - 4), 0xFF0075FFu);
        return;
      case Control::kImage:
        return;
      case Control::kTextArea: {
        NoteControlText(box, left, top, line_height);
        float baseline = top + (line_height - (metrics.ascent + metrics.descent)) / 2 + metrics.ascent;
        size_t start = 0;
        const std::string& text = box.text;
        while (start <= text.size() && baseline - metrics.ascent < bottom) {
          size_t end = text.find('\n', start);
          if (end == std::string::npos) end = text.size();
          Text(s, left, baseline, text.substr(start, end - start), s.color, top, bottom - top, right - left);
          start = end + 1;
          baseline += line_height;
        }
        PaintCaret(box, left, top, line_height, metrics);
        return;
      }
      default: {
        const float text_width = measure->Width(s, box.text);
        float x = left;
        if (box.control == Control::kButtonValue) x = left + std::max(0.f, (right - left - text_width) / 2);
        const float baseline = top + (bottom - top - (metrics.ascent + metrics.descent)) / 2 + metrics.ascent;
        Text(s, x, baseline, box.text, box.placeholder ? 0xFF757575u : s.color, top, bottom - top,
             std::min(text_width, right - left));
        if (box.control == Control::kTextField) {
          NoteControlText(box, left, top, bottom - top);
          PaintCaret(box, left, top, bottom - top, metrics);
        }
        return;
      }
    }
  }

  // The caret of the focused field: a line of its text's colour where its selection ends.
  void PaintCaret(const Box& box, float left, float top, float height, const FontMetrics& metrics) {
    if (!input_.focused || box.node != input_.focused || input_.caret < 0) return;
    std::string before;
    if (!box.placeholder) {
      const std::u16string text = base::Utf8ToUtf16(box.text);
      const std::u16string head = text.substr(0, std::min<size_t>(size_t(input_.caret), text.size()));
      const size_t line_start = head.rfind(u'\n');
      before = base::Utf16ToUtf8(line_start == std::u16string::npos ? head : head.substr(line_start + 1));
      const size_t lines = size_t(std::count(head.begin(), head.end(), u'\n'));
      top += float(lines) * layout_.measure()->LineHeight(box.style);
      if (box.control == Control::kTextArea) height = layout_.measure()->LineHeight(box.style);
    }
    const float x = left + layout_.measure()->Width(box.style, before);
    const float caret_height = std::min(height, metrics.ascent + metrics.descent);
    Rect(std::round(x), top + (height - caret_height) / 2, 1, caret_height, box.style.color);
  }

  const Layout& layout_;
  const LayoutInput& input_;
  PageDisplayList* list_;
  LayoutResult* result_;
  size_t bytes_ = 16;  // the list's head
  float right_ = 0, bottom_ = 0;
  std::map<std::pair<const DomNode*, const Line*>, size_t> inline_index_;
};

}  // namespace

LayoutResult LayOutPage(const LayoutInput& input) {
  LayoutResult result;
  PageDisplayList& list = result.display_list;
  list.width = std::clamp(input.width, 0, kMaxDisplayExtent);
  list.height = std::clamp(input.height, 0, kMaxDisplayExtent);
  if (!input.document) return result;
  const DomNode* html = input.document->document_element();
  if (!html) return result;

  std::vector<css::StyleSheet> sheets;
  if (input.sheets_given) {
    for (const std::string& text : input.sheets) sheets.push_back(css::ParseStyleSheet(text));
  } else {
    input.document->ForEachNode([&](const DomNode* node) {
      if (!node->is_element() || node->tag() != "style") return;
      const std::string* type = node->GetAttribute("type");
      if (type && !type->empty() && Lower(Trim(*type)) != "text/css") return;
      const std::string* media = node->GetAttribute("media");
      if (media && !MediaMatches(*media, input.width, input.height)) return;
      sheets.push_back(css::ParseStyleSheet(node->TextContent()));
    });
  }
  std::vector<const css::StyleSheet*> sheet_pointers;
  for (const css::StyleSheet& sheet : sheets) sheet_pointers.push_back(&sheet);
  StyleResolver resolver(sheet_pointers, input.width, input.height);
  SelectorList::Context context;
  context.focused = input.focused;
  context.hovered = input.hovered;
  Builder builder(&resolver, input, context);
  Style initial;
  initial.display = Display::kBlock;
  std::unique_ptr<Box> root = builder.BuildElement(*html, initial);
  if (!root) return result;
  root->kind = Box::Kind::kBlock;

  TextMeasure measure;
  Layout layout(&measure);
  layout.LayOutBlock(root.get(), 0, 0, float(input.width), float(input.height));

  // The canvas takes the root's background, or the body's when the root has none.
  const Box* canvas_owner = nullptr;
  if ((root->style.background >> 24) != 0) {
    canvas_owner = root.get();
  } else {
    const DomNode* body = input.document->body();
    for (const auto& child : root->children)
      if (child->node == body && (child->style.background >> 24) != 0) canvas_owner = child.get();
  }
  if (canvas_owner) list.background = canvas_owner->style.background;
  Painter painter(layout, input, &list, &result);
  painter.Paint(*root, canvas_owner);
  result.content_width = std::max(float(input.width), painter.right());
  result.content_height = std::max(float(input.height), painter.bottom());
  // The list is drawn from the viewport's top left.
  if (input.scroll_x != 0 || input.scroll_y != 0) {
    for (DisplayItem& item : list.items) {
      item.x -= input.scroll_x;
      item.y -= input.scroll_y;
      item.pen_x -= input.scroll_x;
      item.baseline -= input.scroll_y;
    }
  }
  return result;
}

float MeasureControlText(const LaidOutControlText& control, const std::string& text) {
  Style style;
  style.family = control.family;
  style.font_size = control.size;
  style.weight = control.weight;
  style.slant = control.slant;
  TextMeasure measure;
  return measure.Width(style, text);
}

}  // namespace engine::layout
