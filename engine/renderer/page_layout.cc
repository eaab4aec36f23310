#include "engine/renderer/page_layout.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/strings/utf.h"
#include "engine/common/css_color.h"
#include "engine/renderer/canvas_text.h"
#include "engine/renderer/css_reader.h"
#include "engine/renderer/page_layout_internal.h"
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
// How a box lays out its children: in flow (blocks and lines), as flex items, or in grid columns.
enum class Mode { kFlow, kFlex, kGrid };
enum class Position { kStatic, kRelative, kAbsolute, kFixed, kSticky };
enum class FloatSide { kNone, kLeft, kRight };
// How a border's side is drawn (groove, ridge, inset and outset as solid).
enum class BorderLine { kNone, kSolid, kDashed, kDotted, kDouble };
enum class ObjectFit { kFill, kContain, kCover, kNone, kScaleDown };
enum class Overflow { kVisible, kHidden, kClip, kScroll, kAuto };
using internal::FlexAlign;
using internal::FlexJustify;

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
  BorderLine border_line[4] = {BorderLine::kNone, BorderLine::kNone, BorderLine::kNone, BorderLine::kNone};
  std::optional<uint32_t> border_color[4];
  Length width = Length::Auto();
  Length height = Length::Auto();
  Length max_width = Length::Auto();
  Length min_height = Length::Auto();
  Length min_width = Length::Auto();
  Length max_height = Length::Auto();
  bool border_box = false;
  // Flex and grid containers.
  Mode mode = Mode::kFlow;
  bool column = false;   // flex-direction column(-reverse)
  bool reverse = false;  // row-reverse, column-reverse
  bool wrap = false;
  bool wrap_reverse = false;
  FlexJustify justify = FlexJustify::kStart;
  FlexAlign align_items = FlexAlign::kStretch;
  FlexAlign align_content = FlexAlign::kStretch;
  Length row_gap{Length::Unit::kPx, 0};
  Length column_gap{Length::Unit::kPx, 0};
  std::vector<internal::GridTrack> grid_columns;
  std::vector<internal::GridTrack> grid_rows;       // grid-template-rows
  std::vector<internal::GridTrack> grid_auto_rows;     // empty: auto
  std::vector<internal::GridTrack> grid_auto_columns;  // empty: auto
  // The templates' named lines: each name with its line (0-based), in order.
  std::vector<std::pair<std::string, size_t>> grid_column_names, grid_row_names;
  internal::GridFlow grid_flow;  // grid-auto-flow
  // grid-template-areas: each row's cell names ("" for a `.` cell), all rows as wide.
  std::vector<std::vector<std::string>> grid_areas;
  FlexAlign justify_items = FlexAlign::kStretch;
  // Grid items: where each edge goes (grid-row-start and its kin).
  struct GridLine {
    int32_t line = 0;  // a line number (negative: from the end); 0 with no name or span: auto
    int32_t span = 0;  // span N
    std::string name;  // an area's name, or its -start/-end line
  };
  GridLine grid_row_start, grid_row_end, grid_column_start, grid_column_end;
  std::optional<FlexAlign> justify_self;  // auto: the container's justify-items
  // Flex items.
  std::optional<FlexAlign> align_self;  // auto: the container's align-items
  float grow = 0;
  float shrink = 1;
  Length basis = Length::Auto();
  bool basis_content = false;
  int32_t order = 0;
  // Positioning.
  Position position = Position::kStatic;
  Length inset[4] = {Length::Auto(), Length::Auto(), Length::Auto(), Length::Auto()};
  std::optional<int32_t> z_index;  // auto
  // `fit-content` sizes: a positioned box between two insets takes its content's size, not the
  // room between them (its auto margins then centre it).
  bool fit_width = false, fit_height = false;
  bool clips = false;              // overflow other than visible
  Overflow overflow_x = Overflow::kVisible, overflow_y = Overflow::kVisible;
  // An axis's overflow as used: visible beside a scrolling axis scrolls too (auto).
  Overflow UsedOverflow(bool horizontal) const {
    const Overflow own = horizontal ? overflow_x : overflow_y, other = horizontal ? overflow_y : overflow_x;
    if (own == Overflow::kVisible && other != Overflow::kVisible && other != Overflow::kClip) return Overflow::kAuto;
    return own;
  }
  // Whether the box keeps a scroll offset of its own (an axis hidden, scroll or auto).
  bool Scrolls() const {
    auto scrolls = [](Overflow o) { return o == Overflow::kHidden || o == Overflow::kScroll || o == Overflow::kAuto; };
    return scrolls(UsedOverflow(true)) || scrolls(UsedOverflow(false));
  }
  float opacity = 1;
  struct Shadow {
    float x = 0, y = 0, blur = 0, spread = 0;
    uint32_t color = 0;
  };
  std::vector<Shadow> shadows;  // outer ones, the first on top
  // Floats.
  FloatSide float_side = FloatSide::kNone;
  bool clear_left = false, clear_right = false;
  // Replaced elements (images).
  ObjectFit object_fit = ObjectFit::kFill;
  // The corners' radii (top-left, top-right, bottom-right, bottom-left): horizontal and vertical,
  // a percentage of the border box's width and height.
  struct Radius {
    Length h, v;
  };
  Radius radius[4];
  // The background image (a URL as the style wrote it; empty: none), its size (cover, contain, or
  // a width and height, each auto or a length or a percentage of the positioning area), where it
  // stands in the padding box (a percentage lines up that point of the image with that point of
  // the box) and whether it repeats along each axis.
  enum class BackgroundSize { kLengths, kCover, kContain };
  std::string background_image;
  BackgroundSize background_size = BackgroundSize::kLengths;
  Length background_width = Length::Auto(), background_height = Length::Auto();
  Length background_x{Length::Unit::kPercent, 0}, background_y{Length::Unit::kPercent, 0};
  bool repeat_x = true, repeat_y = true;
  // A linear-gradient() as the background image: its direction (a unit vector, y down; or towards
  // a corner, its signs) and its stops (a position each may give).
  struct Gradient {
    float dx = 0, dy = 1;
    int corner_x = 0, corner_y = 0;  // -1 or 1 towards a corner; 0 for a direction
    std::vector<std::pair<uint32_t, std::optional<Length>>> stops;
  };
  std::optional<Gradient> background_gradient;

  float Border(int side) const { return border_line[side] != BorderLine::kNone ? border_width[side] : 0; }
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

std::optional<BorderLine> BorderLineOf(std::string_view value) {
  if (!IsBorderStyle(value)) return std::nullopt;
  if (value == "none" || value == "hidden") return BorderLine::kNone;
  if (value == "dashed") return BorderLine::kDashed;
  if (value == "dotted") return BorderLine::kDotted;
  if (value == "double") return BorderLine::kDouble;
  return BorderLine::kSolid;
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
    style->border_line[side] = shape ? *BorderLineOf(*shape) : BorderLine::kNone;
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

std::optional<FlexJustify> ParseJustify(std::string_view value) {
  if (value == "flex-start" || value == "start" || value == "left" || value == "normal" || value == "stretch")
    return FlexJustify::kStart;
  if (value == "flex-end" || value == "end" || value == "right") return FlexJustify::kEnd;
  if (value == "center") return FlexJustify::kCenter;
  if (value == "space-between") return FlexJustify::kSpaceBetween;
  if (value == "space-around") return FlexJustify::kSpaceAround;
  if (value == "space-evenly") return FlexJustify::kSpaceEvenly;
  return std::nullopt;
}

// align-items, align-self and align-content's values (the "safe"/"unsafe" prefixes ignored).
std::optional<FlexAlign> ParseAlign(std::string_view text) {
  std::string_view value = text;
  for (std::string_view prefix : {"safe ", "unsafe "})
    if (value.substr(0, prefix.size()) == prefix) value.remove_prefix(prefix.size());
  if (value == "stretch" || value == "normal") return FlexAlign::kStretch;
  if (value == "flex-start" || value == "start" || value == "self-start") return FlexAlign::kStart;
  if (value == "flex-end" || value == "end" || value == "self-end") return FlexAlign::kEnd;
  if (value == "center") return FlexAlign::kCenter;
  if (value == "baseline" || value == "first baseline" || value == "last baseline") return FlexAlign::kBaseline;
  if (value == "space-between") return FlexAlign::kSpaceBetween;
  if (value == "space-around") return FlexAlign::kSpaceAround;
  if (value == "space-evenly") return FlexAlign::kSpaceEvenly;
  return std::nullopt;
}

// A non-negative number with nothing after it.
std::optional<float> ParseNumber(std::string_view text) {
  const std::string value(text);
  char* end = nullptr;
  const float number = std::strtof(value.c_str(), &end);
  if (end == value.c_str() || *end != 0 || !std::isfinite(number) || number < 0) return std::nullopt;
  return number;
}

// grid-template-columns: lengths, percentages of `width` (the container's, when known: else 0),
// fr shares, auto and minmax() as one share each, repeat(n, ...) of those; line names ([a b])
// go to `names` with the line they name, when it is given.
bool ParseTracks(std::string_view value, float em, std::vector<internal::GridTrack>* out,
                 std::vector<std::pair<std::string, size_t>>* names = nullptr, size_t depth = 0) {
  constexpr size_t kMaxTracks = 1000;
  bool in_names = false;
  for (const std::string& part : SplitValue(value)) {
    // Line names between the tracks name the line there: the tracks stand without them.
    if (in_names || part.front() == '[') {
      in_names = part.back() != ']';
      std::string name = part;
      if (!name.empty() && name.front() == '[') name.erase(0, 1);
      if (!name.empty() && name.back() == ']') name.pop_back();
      for (const std::string& one : SplitValue(name))
        if (names && !one.empty() && one.find_first_of("[]") == std::string::npos) names->emplace_back(one, out->size());
      continue;
    }
    const std::string lower = Lower(part);
    if (lower.rfind("repeat(", 0) == 0 && lower.back() == ')' && depth == 0) {
      const std::string inner = part.substr(7, part.size() - 8);  // the names in it keep their case
      const size_t comma = inner.find(',');
      if (comma == std::string::npos) return false;
      const std::optional<float> count = ParseNumber(Trim(inner.substr(0, comma)));
      if (!count || *count < 1 || *count > float(kMaxTracks)) return false;
      std::vector<internal::GridTrack> once;
      std::vector<std::pair<std::string, size_t>> once_names;
      if (!ParseTracks(inner.substr(comma + 1), em, &once, &once_names, depth + 1) || once.empty()) return false;
      // Each repetition names its own lines; a name ending one and starting the next names one line.
      for (int i = 0; i < int(*count) && out->size() < kMaxTracks; ++i) {
        if (names)
          for (const auto& [one, at] : once_names)
            if (std::find(names->begin(), names->end(), std::pair{one, out->size() + at}) == names->end())
              names->emplace_back(one, out->size() + at);
        out->insert(out->end(), once.begin(), once.end());
      }
      continue;
    }
    if (lower == "auto" || lower == "min-content" || lower == "max-content") {
      out->push_back({0, 1, true});
    } else if (lower.rfind("minmax(", 0) == 0 && lower.back() == ')') {
      // minmax(least, most): an auto track that takes at least its fixed least.
      const std::vector<std::string> limits = SplitValue(lower.substr(7, lower.size() - 8), ',');
      float least = 0;
      if (!limits.empty())
        if (std::optional<Length> length = ParseLength(Trim(limits[0]), em, false); length && length->unit == Length::Unit::kPx)
          least = std::max(0.f, length->value);
      out->push_back({least, 1, true});
    } else if (lower.size() > 2 && lower.compare(lower.size() - 2, 2, "fr") == 0) {
      const std::optional<float> share = ParseNumber(lower.substr(0, lower.size() - 2));
      if (!share) return false;
      out->push_back({0, *share});
    } else if (std::optional<Length> length = ParseLength(lower, em, false); length && length->unit == Length::Unit::kPx) {
      out->push_back({std::max(0.f, length->value), 0});
    } else {
      return false;
    }
    if (out->size() > kMaxTracks) out->resize(kMaxTracks);
  }
  return true;
}

// grid-template-areas: one quoted string a row, its cells' names apart by spaces (a run of dots
// names no area); every row as wide, and each name's cells one rectangle.
bool ParseAreas(std::string_view value, std::vector<std::vector<std::string>>* out) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& part : SplitValue(value)) {
    if (part.size() < 2 || (part.front() != '"' && part.front() != '\'') || part.back() != part.front()) return false;
    std::vector<std::string> row;
    for (const std::string& cell : SplitValue(part.substr(1, part.size() - 2)))
      row.push_back(cell.find_first_not_of('.') == std::string::npos ? std::string() : cell);
    if (row.empty() || (!rows.empty() && row.size() != rows.front().size())) return false;
    rows.push_back(std::move(row));
    if (rows.size() > size_t(internal::kMaxGridTracks) || rows.front().size() > size_t(internal::kMaxGridTracks))
      return false;
  }
  if (rows.empty()) return false;
  // Each name's cells fill the rectangle between its first and last rows and columns.
  std::map<std::string, std::array<size_t, 4>> bounds;  // top, left, bottom, right (inclusive)
  std::map<std::string, size_t> counts;
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& name = rows[r][c];
      if (name.empty()) continue;
      ++counts[name];
      auto [found, added] = bounds.try_emplace(name, std::array<size_t, 4>{r, c, r, c});
      if (!added) {
        std::array<size_t, 4>& b = found->second;
        b = {std::min(b[0], r), std::min(b[1], c), std::max(b[2], r), std::max(b[3], c)};
      }
    }
  for (const auto& [name, b] : bounds)
    if ((b[2] - b[0] + 1) * (b[3] - b[1] + 1) != counts[name]) return false;
  *out = std::move(rows);
  return true;
}

// One edge of a grid item: auto, a line number (not 0), `span N`, or a name (a line's, an area's,
// or its -start or -end line), which a number before or after picks the Nth line of (negative:
// from the end).
std::optional<Style::GridLine> ParseGridLine(std::string_view text) {
  const std::string lower = Lower(Trim(text));
  Style::GridLine line;
  if (lower == "auto") return line;
  const std::vector<std::string> parts = SplitValue(lower);
  auto integer = [](const std::string& word) -> std::optional<int32_t> {
    char* end = nullptr;
    const long number = std::strtol(word.c_str(), &end, 10);
    if (word.empty() || end == word.c_str() || *end != 0) return std::nullopt;
    return int32_t(std::clamp<long>(number, -internal::kMaxGridTracks, internal::kMaxGridTracks));
  };
  if (parts.size() == 2 && parts[0] == "span") {
    const std::optional<int32_t> count = integer(parts[1]);
    if (count && *count < 1) return std::nullopt;
    line.span = count.value_or(1);  // a named span counts as one
    return line;
  }
  auto is_name = [&](const std::string& word) {
    return word != "span" && word != "auto" && !word.empty() &&
           (std::isalpha(uint8_t(word[0])) || word[0] == '_' || (word[0] == '-' && !integer(word)));
  };
  if (parts.size() == 2) {
    // N name, or name N: the Nth line of that name.
    const std::vector<std::string> words = SplitValue(Trim(text));  // names keep their case
    const bool number_first = integer(parts[0]).has_value();
    const std::optional<int32_t> number = integer(parts[number_first ? 0 : 1]);
    const size_t at = number_first ? 1 : 0;
    if (!number || *number == 0 || words.size() != 2 || !is_name(parts[at])) return std::nullopt;
    line.line = *number;
    line.name = words[at];
    return line;
  }
  if (parts.size() != 1) return std::nullopt;
  if (std::optional<int32_t> number = integer(parts[0])) {
    if (*number == 0) return std::nullopt;
    line.line = *number;
    return line;
  }
  if (!is_name(parts[0])) return std::nullopt;
  line.name = Trim(text);  // names keep their case
  return line;
}

// A corner's radii, or the radii of one half of border-radius: non-negative lengths and percentages.
std::optional<Length> ParseRadius(std::string_view text, float em) {
  std::optional<Length> length = ParseLength(text, em, false);
  if (!length || length->value < 0) return std::nullopt;
  return length;
}

// border-radius: one to four horizontal radii, then after a slash one to four vertical ones (the
// horizontal ones again without), in the corners' order as the sides' shorthands spread them.
bool ApplyBorderRadius(Style* style, std::string_view value, float em) {
  const size_t slash = value.find('/');
  auto spread = [&](std::string_view half, Length (&out)[4]) {
    const std::vector<std::string> parts = SplitValue(half);
    if (parts.empty() || parts.size() > 4) return false;
    std::vector<Length> values;
    for (const std::string& part : parts) {
      std::optional<Length> radius = ParseRadius(part, em);
      if (!radius) return false;
      values.push_back(*radius);
    }
    // top-left, top-right, bottom-right, bottom-left
    out[0] = values[0];
    out[1] = values.size() > 1 ? values[1] : values[0];
    out[2] = values.size() > 2 ? values[2] : values[0];
    out[3] = values.size() > 3 ? values[3] : out[1];
    return true;
  };
  Length h[4], v[4];
  if (!spread(value.substr(0, slash), h)) return false;
  if (slash == std::string_view::npos) {
    for (int corner = 0; corner < 4; ++corner) v[corner] = h[corner];
  } else if (!spread(value.substr(slash + 1), v)) {
    return false;
  }
  for (int corner = 0; corner < 4; ++corner) style->radius[corner] = {h[corner], v[corner]};
  return true;
}

// The URL of `url(...)` (quoted or not); none for anything else.
std::optional<std::string> ParseUrlFunction(std::string_view text) {
  const std::string value = Trim(text);
  if (value.size() < 5 || Lower(value.substr(0, 4)) != "url(" || value.back() != ')') return std::nullopt;
  std::string inner = Trim(std::string_view(value).substr(4, value.size() - 5));
  if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') && inner.back() == inner.front())
    inner = inner.substr(1, inner.size() - 2);
  if (inner.empty()) return std::nullopt;
  return inner;
}

bool ApplyBackgroundRepeat(Style* style, const std::vector<std::string>& words) {
  auto axis = [](const std::string& word) -> std::optional<bool> {
    if (word == "repeat" || word == "space" || word == "round") return true;
    if (word == "no-repeat") return false;
    return std::nullopt;
  };
  if (words.size() == 1) {
    if (words[0] == "repeat-x") {
      style->repeat_x = true, style->repeat_y = false;
      return true;
    }
    if (words[0] == "repeat-y") {
      style->repeat_x = false, style->repeat_y = true;
      return true;
    }
    if (std::optional<bool> both = axis(words[0])) {
      style->repeat_x = style->repeat_y = *both;
      return true;
    }
    return false;
  }
  if (words.size() != 2) return false;
  std::optional<bool> x = axis(words[0]), y = axis(words[1]);
  if (!x || !y) return false;
  style->repeat_x = *x, style->repeat_y = *y;
  return true;
}

// background-position: one or two keywords, lengths or percentages (a lone keyword centres the
// other axis; top and bottom name the vertical one whichever comes first).
bool ApplyBackgroundPosition(Style* style, const std::vector<std::string>& words, float em) {
  if (words.empty() || words.size() > 2) return false;
  struct Place {
    Length length;
    int axis = 0;  // 0 either, 1 horizontal, 2 vertical
  };
  std::vector<Place> places;
  for (const std::string& word : words) {
    const Length percent{Length::Unit::kPercent, 0};
    if (word == "left") places.push_back({percent, 1});
    else if (word == "right") places.push_back({{Length::Unit::kPercent, 100}, 1});
    else if (word == "top") places.push_back({percent, 2});
    else if (word == "bottom") places.push_back({{Length::Unit::kPercent, 100}, 2});
    else if (word == "center") places.push_back({{Length::Unit::kPercent, 50}, 0});
    else if (std::optional<Length> length = ParseLength(word, em, false)) places.push_back({*length, 0});
    else return false;
  }
  const Place centre{{Length::Unit::kPercent, 50}, 0};
  if (places.size() == 1) places.push_back(centre);
  if (places[0].axis == 2 || places[1].axis == 1) std::swap(places[0], places[1]);
  if (places[0].axis == 2 || places[1].axis == 1) return false;
  style->background_x = places[0].length;
  style->background_y = places[1].length;
  return true;
}

// background-size: cover, contain, or one or two of auto, lengths and percentages.
bool ApplyBackgroundSize(Style* style, const std::vector<std::string>& words, float em) {
  if (words.size() == 1 && (words[0] == "cover" || words[0] == "contain")) {
    style->background_size = words[0] == "cover" ? Style::BackgroundSize::kCover : Style::BackgroundSize::kContain;
    return true;
  }
  if (words.empty() || words.size() > 2) return false;
  std::optional<Length> width = ParseLength(words[0], em, true);
  std::optional<Length> height = words.size() > 1 ? ParseLength(words[1], em, true) : Length::Auto();
  if (!width || !height || width->value < 0 || height->value < 0) return false;
  style->background_size = Style::BackgroundSize::kLengths;
  style->background_width = *width;
  style->background_height = *height;
  return true;
}

// linear-gradient([<angle> | to <side or corner>,] <colour> [<length-percentage>], ...): at least
// two stops; null for anything else.
std::optional<Style::Gradient> ParseLinearGradient(std::string_view text, uint32_t current, float em) {
  const std::string value = Trim(text);
  const std::string lower = Lower(value);
  const std::string prefix = "linear-gradient(";
  if (lower.rfind(prefix, 0) != 0 || lower.back() != ')') return std::nullopt;
  std::vector<std::string> args = SplitValue(std::string_view(value).substr(prefix.size(), value.size() - prefix.size() - 1), ',');
  if (args.empty()) return std::nullopt;
  Style::Gradient gradient;
  const std::string first = Lower(Trim(args[0]));
  bool direction = true;
  if (first.rfind("to ", 0) == 0) {
    int x = 0, y = 0;
    for (const std::string& word : SplitValue(first.substr(3))) {
      if (word == "left" && !x) x = -1;
      else if (word == "right" && !x) x = 1;
      else if (word == "top" && !y) y = -1;
      else if (word == "bottom" && !y) y = 1;
      else return std::nullopt;
    }
    if (!x && !y) return std::nullopt;
    if (x && y) {
      gradient.corner_x = x;
      gradient.corner_y = y;
    } else {
      gradient.dx = float(x);
      gradient.dy = float(y);
    }
  } else {
    char* end = nullptr;
    const float number = std::strtof(first.c_str(), &end);
    const std::string unit = end ? std::string(end) : std::string();
    float degrees = NAN;
    if (end != first.c_str() && std::isfinite(number)) {
      if (unit == "deg") degrees = number;
      else if (unit == "turn") degrees = number * 360;
      else if (unit == "rad") degrees = number * 180 / float(M_PI);
      else if (unit == "grad") degrees = number * 0.9f;
    }
    if (std::isfinite(degrees)) {
      // 0deg points up, and angles turn clockwise.
      const float radians = degrees * float(M_PI) / 180;
      gradient.dx = std::sin(radians);
      gradient.dy = -std::cos(radians);
    } else {
      direction = false;
    }
  }
  for (size_t i = direction ? 1 : 0; i < args.size(); ++i) {
    const std::vector<std::string> parts = SplitValue(args[i]);
    if (parts.empty() || parts.size() > 2) return std::nullopt;
    uint32_t argb = 0;
    if (!ParseColorValue(parts[0], current, &argb)) return std::nullopt;
    std::optional<Length> position;
    if (parts.size() > 1 && !(position = ParseLength(parts[1], em, false))) return std::nullopt;
    gradient.stops.emplace_back(argb, position);
  }
  if (gradient.stops.size() < 2 || gradient.stops.size() > kMaxDisplayGradientStops) return std::nullopt;
  return gradient;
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
    if (name == "background-image" || name == "background") {
      style->background_image.clear();
      style->background_gradient.reset();
    }
    if (name == "display") style->display = Display::kInline;
    return;
  }
  auto length = [&](Length* out, bool allow_auto) {
    if (inherit) return;
    if (std::optional<Length> l = ParseLength(value, em, allow_auto)) *out = *l;
  };
  static const char* const kSideNames[] = {"top", "right", "bottom", "left"};
  if (name == "display") {
    if (std::optional<Display> d = ParseDisplay(value)) {
      style->display = *d;
      style->mode = lower == "flex" || lower == "inline-flex"   ? Mode::kFlex
                    : lower == "grid" || lower == "inline-grid" ? Mode::kGrid
                                                                : Mode::kFlow;
    }
  } else if (name == "flex-direction") {
    if (lower == "row" || lower == "row-reverse" || lower == "column" || lower == "column-reverse") {
      style->column = lower.rfind("column", 0) == 0;
      style->reverse = lower.find("reverse") != std::string::npos;
    }
  } else if (name == "flex-wrap") {
    if (lower == "nowrap" || lower == "wrap" || lower == "wrap-reverse") {
      style->wrap = lower != "nowrap";
      style->wrap_reverse = lower == "wrap-reverse";
    }
  } else if (name == "flex-flow") {
    for (const std::string& part : SplitValue(lower)) {
      ApplyDeclaration(style, parent, part.find("wrap") != std::string::npos ? "flex-wrap" : "flex-direction", part);
    }
  } else if (name == "justify-content") {
    if (std::optional<FlexJustify> j = ParseJustify(lower)) style->justify = *j;
  } else if (name == "align-items") {
    if (std::optional<FlexAlign> a = ParseAlign(lower); a && *a != FlexAlign::kSpaceBetween &&
                                                         *a != FlexAlign::kSpaceAround && *a != FlexAlign::kSpaceEvenly)
      style->align_items = *a;
  } else if (name == "align-self") {
    if (lower == "auto") style->align_self.reset();
    else if (std::optional<FlexAlign> a = ParseAlign(lower)) style->align_self = *a;
  } else if (name == "align-content") {
    if (std::optional<FlexAlign> a = ParseAlign(lower); a && *a != FlexAlign::kBaseline)
      style->align_content = *a;
  } else if (name == "place-content") {
    const std::vector<std::string> parts = SplitValue(lower);
    if (!parts.empty()) {
      ApplyDeclaration(style, parent, "align-content", parts[0]);
      ApplyDeclaration(style, parent, "justify-content", parts.size() > 1 ? parts[1] : parts[0]);
    }
  } else if (name == "flex-grow") {
    if (std::optional<float> n = ParseNumber(lower)) style->grow = *n;
  } else if (name == "flex-shrink") {
    if (std::optional<float> n = ParseNumber(lower)) style->shrink = *n;
  } else if (name == "flex-basis") {
    if (lower == "content") {
      style->basis = Length::Auto();
      style->basis_content = true;
    } else if (std::optional<Length> l = ParseLength(value, em, true); l && l->value >= 0) {
      style->basis = *l;
      style->basis_content = false;
    }
  } else if (name == "flex") {
    // none, auto, initial, or [grow [shrink]] [basis]; a lone number's basis is 0.
    const std::vector<std::string> parts = SplitValue(lower);
    if (lower == "none") {
      style->grow = 0, style->shrink = 0, style->basis = Length::Auto();
    } else if (lower == "auto") {
      style->grow = 1, style->shrink = 1, style->basis = Length::Auto();
    } else if (!parts.empty() && parts.size() <= 3) {
      std::optional<float> grow, shrink;
      std::optional<Length> basis;
      bool content = false, valid = true;
      for (const std::string& part : parts) {
        if (std::optional<float> n = ParseNumber(part);
            n && (!grow || !shrink) && part.find_first_not_of("0123456789.") == std::string::npos) {
          (grow ? shrink : grow) = *n;
        } else if (part == "content" && !basis) {
          content = true;
          basis = Length::Auto();
        } else if (std::optional<Length> l = ParseLength(part, em, true); l && !basis && l->value >= 0) {
          basis = *l;
        } else {
          valid = false;
        }
      }
      if (valid) {
        style->grow = grow.value_or(1);
        style->shrink = shrink.value_or(1);
        style->basis = basis.value_or(Length{Length::Unit::kPx, 0});
        style->basis_content = content;
      }
    }
  } else if (name == "order") {
    char* end = nullptr;
    const long number = std::strtol(lower.c_str(), &end, 10);
    if (end != lower.c_str() && *end == 0) style->order = int32_t(std::clamp<long>(number, -1000000, 1000000));
  } else if (name == "gap" || name == "grid-gap") {
    const std::vector<std::string> parts = SplitValue(value);
    if (!parts.empty() && parts.size() <= 2) {
      const std::optional<Length> row = ParseLength(parts[0], em, false);
      const std::optional<Length> col = ParseLength(parts.size() > 1 ? parts[1] : parts[0], em, false);
      if (row && col && row->value >= 0 && col->value >= 0) style->row_gap = *row, style->column_gap = *col;
    }
  } else if (name == "row-gap" || name == "grid-row-gap" || name == "column-gap" || name == "grid-column-gap") {
    const bool row = name == "row-gap" || name == "grid-row-gap";
    if (lower == "normal") (row ? style->row_gap : style->column_gap) = Length{Length::Unit::kPx, 0};
    else if (std::optional<Length> l = ParseLength(value, em, false); l && l->value >= 0)
      (row ? style->row_gap : style->column_gap) = *l;
  } else if (name == "grid-template-columns" || name == "grid-template-rows" || name == "grid-auto-rows" ||
             name == "grid-auto-columns") {
    const bool templated = name == "grid-template-columns" || name == "grid-template-rows";
    std::vector<internal::GridTrack>& target = name == "grid-template-columns" ? style->grid_columns
                                               : name == "grid-template-rows"  ? style->grid_rows
                                               : name == "grid-auto-rows"      ? style->grid_auto_rows
                                                                               : style->grid_auto_columns;
    std::vector<std::pair<std::string, size_t>>* target_names = name == "grid-template-columns" ? &style->grid_column_names
                                                                : name == "grid-template-rows"  ? &style->grid_row_names
                                                                                                : nullptr;
    std::vector<internal::GridTrack> tracks;
    std::vector<std::pair<std::string, size_t>> names;
    if (lower == "none" && templated) {
      target.clear();
      target_names->clear();
    } else if (ParseTracks(value, em, &tracks, templated ? &names : nullptr)) {
      target = std::move(tracks);
      if (target_names) *target_names = std::move(names);
    }
  } else if (name == "grid-auto-flow") {
    // row or column, dense or not, in either order: at most one of each.
    internal::GridFlow flow;
    bool axis = false, dense = false, valid = true;
    for (const std::string& word : SplitValue(lower)) {
      if ((word == "row" || word == "column") && !axis) axis = true, flow.column = word == "column";
      else if (word == "dense" && !dense) dense = flow.dense = true;
      else valid = false;
    }
    if (valid && (axis || dense)) style->grid_flow = flow;
  } else if (name == "grid-template-areas") {
    std::vector<std::vector<std::string>> areas;
    if (lower == "none") style->grid_areas.clear();
    else if (ParseAreas(value, &areas)) style->grid_areas = std::move(areas);
  } else if (name == "grid-row-start" || name == "grid-row-end" || name == "grid-column-start" ||
             name == "grid-column-end") {
    Style::GridLine& target = name == "grid-row-start"      ? style->grid_row_start
                              : name == "grid-row-end"      ? style->grid_row_end
                              : name == "grid-column-start" ? style->grid_column_start
                                                            : style->grid_column_end;
    if (std::optional<Style::GridLine> line = ParseGridLine(value)) target = std::move(*line);
  } else if (name == "grid-row" || name == "grid-column" || name == "grid-area") {
    // Shorthands of the edges apart by slashes (grid-area: row start, column start, row end,
    // column end); an edge left out is the name before it when that was a name alone, else auto.
    const std::vector<std::string> parts = SplitValue(value, '/');
    const size_t edges = name == "grid-area" ? 4 : 2;
    if (parts.empty() || parts.size() > edges) return;
    std::vector<Style::GridLine> lines;
    for (const std::string& part : parts) {
      std::optional<Style::GridLine> line = ParseGridLine(part);
      if (!line) return;
      lines.push_back(std::move(*line));
    }
    while (lines.size() < edges) {
      // grid-area: the column start takes the row start's name; each end its start's.
      const size_t from = lines.size() >= 2 ? lines.size() - 2 : 0;
      Style::GridLine missing;
      if (!lines[from].name.empty() && lines[from].line == 0) missing.name = lines[from].name;
      lines.push_back(std::move(missing));
    }
    if (name == "grid-row") style->grid_row_start = lines[0], style->grid_row_end = lines[1];
    else if (name == "grid-column") style->grid_column_start = lines[0], style->grid_column_end = lines[1];
    else
      style->grid_row_start = lines[0], style->grid_column_start = lines[1], style->grid_row_end = lines[2],
      style->grid_column_end = lines[3];
  } else if (name == "justify-items") {
    const std::string item = lower.rfind("legacy", 0) == 0 ? Trim(lower.substr(6)) : lower;
    if (item == "left") style->justify_items = FlexAlign::kStart;
    else if (item == "right") style->justify_items = FlexAlign::kEnd;
    else if (std::optional<FlexAlign> a = ParseAlign(item); a && *a != FlexAlign::kSpaceBetween &&
                                                        *a != FlexAlign::kSpaceAround && *a != FlexAlign::kSpaceEvenly)
      style->justify_items = *a == FlexAlign::kBaseline ? FlexAlign::kStart : *a;
  } else if (name == "justify-self") {
    if (lower == "auto") style->justify_self.reset();
    else if (lower == "left") style->justify_self = FlexAlign::kStart;
    else if (lower == "right") style->justify_self = FlexAlign::kEnd;
    else if (std::optional<FlexAlign> a = ParseAlign(lower); a && *a != FlexAlign::kSpaceBetween &&
                                                         *a != FlexAlign::kSpaceAround && *a != FlexAlign::kSpaceEvenly)
      style->justify_self = *a == FlexAlign::kBaseline ? FlexAlign::kStart : *a;
  } else if (name == "place-items" || name == "place-self") {
    const std::vector<std::string> parts = SplitValue(lower);
    if (!parts.empty() && parts.size() <= 2) {
      const bool items = name == "place-items";
      ApplyDeclaration(style, parent, items ? "align-items" : "align-self", parts[0]);
      ApplyDeclaration(style, parent, items ? "justify-items" : "justify-self", parts.size() > 1 ? parts[1] : parts[0]);
    }
  } else if (name == "position") {
    if (lower == "static") style->position = Position::kStatic;
    else if (lower == "relative") style->position = Position::kRelative;
    else if (lower == "absolute") style->position = Position::kAbsolute;
    else if (lower == "fixed") style->position = Position::kFixed;
    else if (lower == "sticky" || lower == "-webkit-sticky") style->position = Position::kSticky;
  } else if (name == "top" || name == "right" || name == "bottom" || name == "left") {
    const int side = name == "top" ? kTop : name == "right" ? kRight : name == "bottom" ? kBottom : kLeft;
    length(&style->inset[side], true);
  } else if (name == "inset") {
    ApplyFour(value, style->inset, [&](const std::string& p) { return ParseLength(p, em, true); });
  } else if (name == "z-index") {
    char* end = nullptr;
    const long number = std::strtol(lower.c_str(), &end, 10);
    if (lower == "auto") style->z_index.reset();
    else if (end != lower.c_str() && *end == 0) style->z_index = int32_t(std::clamp<long>(number, INT32_MIN, INT32_MAX));
  } else if (name == "box-shadow") {
    // [inset] x y [blur [spread]] [colour], comma-separated; inset shadows are not drawn.
    std::vector<Style::Shadow> shadows;
    bool valid = lower != "inherit";
    for (const std::string& one : SplitValue(value, ',')) {
      if (Lower(Trim(one)) == "none") continue;
      Style::Shadow shadow;
      shadow.color = style->color;
      std::vector<float> lengths;
      bool inset = false;
      for (const std::string& part : SplitValue(one)) {
        uint32_t argb = 0;
        if (Lower(part) == "inset") inset = true;
        else if (std::optional<Length> l = ParseLength(part, em, false); l && l->unit == Length::Unit::kPx) lengths.push_back(l->value);
        else if (ParseColorValue(part, style->color, &argb)) shadow.color = argb;
        else valid = false;
      }
      if (lengths.size() < 2 || lengths.size() > 4) valid = false;
      if (!valid) break;
      shadow.x = lengths[0];
      shadow.y = lengths[1];
      shadow.blur = lengths.size() > 2 ? std::max(0.f, lengths[2]) : 0;
      shadow.spread = lengths.size() > 3 ? lengths[3] : 0;
      if (!inset && shadows.size() < 16) shadows.push_back(shadow);
    }
    if (valid) style->shadows = std::move(shadows);
  } else if (name == "opacity") {
    char* end = nullptr;
    float number = std::strtof(lower.c_str(), &end);
    if (end != lower.c_str() && (*end == 0 || (*end == '%' && end[1] == 0)) && std::isfinite(number)) {
      if (*end == '%') number /= 100;
      style->opacity = std::clamp(number, 0.f, 1.f);
    }
  } else if (name == "float") {
    if (lower == "left" || lower == "inline-start") style->float_side = FloatSide::kLeft;
    else if (lower == "right" || lower == "inline-end") style->float_side = FloatSide::kRight;
    else if (lower == "none") style->float_side = FloatSide::kNone;
  } else if (name == "clear") {
    if (lower == "none" || lower == "left" || lower == "right" || lower == "both") {
      style->clear_left = lower == "left" || lower == "both";
      style->clear_right = lower == "right" || lower == "both";
    }
  } else if (name == "overflow" || name == "overflow-x" || name == "overflow-y") {
    const std::vector<std::string> parts = SplitValue(lower);
    auto mode = [](const std::string& word) -> std::optional<Overflow> {
      if (word == "visible") return Overflow::kVisible;
      if (word == "hidden") return Overflow::kHidden;
      if (word == "clip") return Overflow::kClip;
      if (word == "scroll") return Overflow::kScroll;
      if (word == "auto" || word == "overlay") return Overflow::kAuto;
      return std::nullopt;
    };
    std::optional<Overflow> first = parts.empty() ? std::nullopt : mode(parts[0]);
    std::optional<Overflow> second = parts.size() > 1 ? mode(parts[1]) : first;
    if (inherit) first = second = parent.overflow_x;
    if (first && second && parts.size() <= 2) {
      if (name == "overflow") {
        style->overflow_x = *first;
        style->overflow_y = inherit ? parent.overflow_y : *second;
      } else if (parts.size() == 1 || inherit) {
        (name == "overflow-x" ? style->overflow_x : style->overflow_y) =
            inherit ? (name == "overflow-x" ? parent.overflow_x : parent.overflow_y) : *first;
      }
      style->clips = style->overflow_x != Overflow::kVisible || style->overflow_y != Overflow::kVisible;
    }
  } else if (name == "color") {
    uint32_t argb = 0;
    if (inherit) style->color = parent.color;
    else if (ParseColorValue(value, parent.color, &argb)) style->color = argb;
  } else if (name == "background-color") {
    uint32_t argb = 0;
    if (ParseColorValue(value, style->color, &argb)) style->background = argb;
  } else if (name == "background") {
    // Its colour, image, position / size and repeat, each back to its initial value when left out.
    // Of a list of layers the first (the topmost) is drawn; the colour is the last one's.
    const Style fresh;
    style->background = 0;
    const std::vector<std::string> layers = SplitValue(value, ',');
    for (size_t layer = layers.size(); layer-- > 0;) {
      style->background_image.clear();
      style->background_gradient.reset();
      style->background_size = fresh.background_size;
      style->background_width = fresh.background_width;
      style->background_height = fresh.background_height;
      style->background_x = fresh.background_x;
      style->background_y = fresh.background_y;
      style->repeat_x = style->repeat_y = true;
      std::vector<std::string> positions, sizes, repeats;
      bool after_slash = false;
      for (const std::string& part : SplitValue(layers[layer])) {
        // "center/cover" is one word with the slash inside it.
        std::vector<std::string> pieces;
        if (part.find('/') != std::string::npos && part.find('(') == std::string::npos) {
          const size_t slash = part.find('/');
          if (slash > 0) pieces.push_back(part.substr(0, slash));
          pieces.push_back("/");
          if (slash + 1 < part.size()) pieces.push_back(part.substr(slash + 1));
        } else {
          pieces.push_back(part);
        }
        for (const std::string& piece : pieces) {
          const std::string word = Lower(piece);
          uint32_t argb = 0;
          // The words of a size follow the slash.
          if (after_slash && (word == "cover" || word == "contain" || ParseLength(word, em, true))) {
            sizes.push_back(word);
            continue;
          }
          after_slash = false;
          if (word == "/") after_slash = true;
          else if (std::optional<std::string> url = ParseUrlFunction(piece)) style->background_image = *url;
          else if (std::optional<Style::Gradient> gradient = ParseLinearGradient(piece, style->color, em))
            style->background_gradient = std::move(gradient);
          else if (word == "none") style->background_image.clear(), style->background_gradient.reset();
          else if (word == "repeat" || word == "no-repeat" || word == "repeat-x" || word == "repeat-y" ||
                   word == "space" || word == "round")
            repeats.push_back(word);
          else if (layer + 1 == layers.size() && ParseColorValue(piece, style->color, &argb)) style->background = argb;
          else positions.push_back(word);
        }
      }
      if (!positions.empty()) ApplyBackgroundPosition(style, positions, em);
      if (!sizes.empty()) ApplyBackgroundSize(style, sizes, em);
      if (!repeats.empty()) ApplyBackgroundRepeat(style, repeats);
    }
  } else if (name == "background-image") {
    const std::vector<std::string> layers = SplitValue(value, ',');
    if (lower == "none") {
      style->background_image.clear();
      style->background_gradient.reset();
    } else if (std::optional<std::string> url = layers.empty() ? std::nullopt : ParseUrlFunction(layers.front())) {
      style->background_image = *url;
      style->background_gradient.reset();
    } else if (std::optional<Style::Gradient> gradient =
                   layers.empty() ? std::nullopt : ParseLinearGradient(layers.front(), style->color, em)) {
      style->background_gradient = std::move(gradient);
      style->background_image.clear();
    }
  } else if (name == "background-size") {
    const std::vector<std::string> layers = SplitValue(lower, ',');
    if (!layers.empty()) ApplyBackgroundSize(style, SplitValue(layers.front()), em);
  } else if (name == "background-position") {
    const std::vector<std::string> layers = SplitValue(lower, ',');
    if (!layers.empty()) ApplyBackgroundPosition(style, SplitValue(layers.front()), em);
  } else if (name == "background-repeat") {
    const std::vector<std::string> layers = SplitValue(lower, ',');
    if (!layers.empty()) ApplyBackgroundRepeat(style, SplitValue(layers.front()));
  } else if (name == "border-radius") {
    ApplyBorderRadius(style, value, em);
  } else if (name == "border-top-left-radius" || name == "border-top-right-radius" ||
             name == "border-bottom-right-radius" || name == "border-bottom-left-radius") {
    const int corner = name == "border-top-left-radius"    ? 0
                       : name == "border-top-right-radius" ? 1
                       : name == "border-bottom-right-radius" ? 2
                                                              : 3;
    const std::vector<std::string> parts = SplitValue(value);
    if (!parts.empty() && parts.size() <= 2) {
      std::optional<Length> h = ParseRadius(parts[0], em);
      std::optional<Length> v = parts.size() > 1 ? ParseRadius(parts[1], em) : h;
      if (h && v) style->radius[corner] = {*h, *v};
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
    ApplyFour(value, style->border_line, [&](const std::string& p) { return BorderLineOf(Lower(p)); });
  } else if (name == "border-color") {
    std::optional<uint32_t> colors[4];
    if (ApplyFour(value, colors, [&](const std::string& p) -> std::optional<std::optional<uint32_t>> {
          uint32_t argb = 0;
          if (!ParseColorValue(p, style->color, &argb)) return std::nullopt;
          return std::optional<uint32_t>(argb);
        }))
      for (int side = 0; side < 4; ++side) style->border_color[side] = colors[side];
  } else if (name == "width") {
    style->fit_width = lower == "fit-content";
    if (style->fit_width) style->width = Length::Auto();
    else length(&style->width, true);
  } else if (name == "height") {
    style->fit_height = lower == "fit-content";
    if (style->fit_height) style->height = Length::Auto();
    else length(&style->height, true);
  } else if (name == "max-width") {
    if (lower == "none") style->max_width = Length::Auto();
    else length(&style->max_width, false);
  } else if (name == "min-height") {
    length(&style->min_height, false);
  } else if (name == "min-width") {
    if (lower == "auto") style->min_width = Length::Auto();
    else length(&style->min_width, false);
  } else if (name == "max-height") {
    if (lower == "none") style->max_height = Length::Auto();
    else length(&style->max_height, false);
  } else if (name == "object-fit") {
    if (lower == "fill") style->object_fit = ObjectFit::kFill;
    else if (lower == "contain") style->object_fit = ObjectFit::kContain;
    else if (lower == "cover") style->object_fit = ObjectFit::kCover;
    else if (lower == "none") style->object_fit = ObjectFit::kNone;
    else if (lower == "scale-down") style->object_fit = ObjectFit::kScaleDown;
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
        if (std::optional<BorderLine> line = BorderLineOf(lower)) style->border_line[side] = *line;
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
dialog[open] { position: absolute; left: 0; right: 0; width: fit-content; height: fit-content; margin: auto;
  border: 2px solid black; padding: 1em; background-color: white; color: black }
dialog:modal { position: fixed; top: 0; bottom: 0; z-index: 2147483647; overflow: auto; max-height: 80% }
dialog::backdrop { background-color: rgba(0, 0, 0, 0.1) }
video { object-fit: contain }
iframe { border: 2px inset #767676 }
iframe[frameborder="0"], iframe[frameborder=no i] { border: none }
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
    return Cascade(rules_, &element, element, parent, context);
  }

  // The backdrop a modal dialog draws under itself over the whole viewport: the rules whose
  // selectors end in ::backdrop and match the dialog, over the dialog's style.
  Style ResolveBackdrop(const DomNode& dialog, const Style& dialog_style, const SelectorList::Context& context) {
    Style style = Cascade(backdrop_rules_, nullptr, dialog, dialog_style, context);
    // It is always a fixed layer over the viewport, just below its dialog.
    style.position = Position::kFixed;
    for (Length& inset : style.inset) inset = Length{Length::Unit::kPx, 0};
    style.width = style.height = Length::Auto();
    style.fit_width = style.fit_height = false;
    style.z_index = dialog_style.z_index;
    if (style.display != Display::kNone) style.display = Display::kBlock;
    style.mode = Mode::kFlow;
    return style;
  }

 private:
  // The rules of `rules` that match `element`, in cascade order, applied over what `parent`
  // passes down; with `attributes`, its style attribute's declarations too.
  Style Cascade(const std::vector<FlatRule>& rules, const DomNode* attributes, const DomNode& element,
                const Style& parent, const SelectorList::Context& context) {
    struct Entry {
      int level;  // 0 defaults, 1 author, 2 the style attribute, 3 author !important, 4 the attribute's
      std::array<uint32_t, 3> specificity;
      size_t order;
      const css::Declaration* declaration;
    };
    std::vector<Entry> entries;
    size_t order = 0;
    for (const FlatRule& flat : rules) {
      std::optional<std::array<uint32_t, 3>> best;
      for (const auto& [selector, specificity] : flat.selectors)
        if (selector->Matches(element, context) && (!best || specificity > *best)) best = specificity;
      ++order;
      if (!best) continue;
      for (const css::Declaration& declaration : flat.rule->declarations)
        entries.push_back({flat.user_agent ? 0 : (declaration.important ? 3 : 1), *best, order, &declaration});
    }
    std::vector<css::Declaration> inline_declarations;
    if (const std::string* attribute = attributes ? attributes->GetAttribute("style") : nullptr)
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

  void Flatten(const std::vector<css::Rule>& rules, bool user_agent, size_t depth = 0) {
    if (depth > css::kMaxRuleNesting) return;
    for (const css::Rule& rule : rules) {
      switch (rule.kind) {
        case css::Rule::Kind::kStyle: {
          FlatRule flat{&rule, {}, user_agent}, backdrop{&rule, {}, user_agent};
          for (const css::Selector& selector : rule.selectors) {
            // A selector of the ::backdrop pseudo-element matches the dialog it belongs to.
            static constexpr std::string_view kBackdrop = "::backdrop";
            const std::string written = Trim(selector.text), text = Lower(written);
            if (text.size() >= kBackdrop.size() && text.compare(text.size() - kBackdrop.size(), kBackdrop.size(), kBackdrop) == 0) {
              std::string owner = Trim(written.substr(0, written.size() - kBackdrop.size()));
              if (owner.empty()) owner = "*";
              if (std::shared_ptr<SelectorList> parsed = Parsed(owner))
                backdrop.selectors.emplace_back(std::move(parsed), selector.specificity);
              continue;
            }
            std::shared_ptr<SelectorList> parsed = Parsed(selector.match);
            if (parsed) flat.selectors.emplace_back(std::move(parsed), selector.specificity);
          }
          if (!flat.selectors.empty()) rules_.push_back(std::move(flat));
          if (!backdrop.selectors.empty()) backdrop_rules_.push_back(std::move(backdrop));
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
  std::vector<FlatRule> rules_, backdrop_rules_;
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

enum class Control { kNone, kTextField, kCheckbox, kRadio, kButtonValue, kSelect, kTextArea, kImage, kFrame };

struct Box {
  const DomNode* node = nullptr;  // null for an anonymous block
  Style style;
  enum class Kind { kBlock, kInline, kText, kAtomic, kBreak };
  Kind kind = Kind::kBlock;
  std::vector<std::unique_ptr<Box>> children;
  std::string text;  // kText; a control's text
  Control control = Control::kNone;
  // An image's: the decoded image it shows (none: 0) and its size in pixels.
  uint32_t image_id = 0;
  float image_width = 0, image_height = 0;
  bool checked = false;
  bool placeholder = false;
  int32_t marker_index = 0;  // a list item's number
  // A select shown as a list box: how many rows it shows (0: a drop-down), and its options.
  int32_t list_rows = 0;
  // A row: an option (`indented` in a group), or an optgroup's label (`group`: drawn bold, never
  // chosen).
  struct OptionRow {
    const DomNode* node = nullptr;
    std::string label;
    bool selected = false, disabled = false;
    bool group = false, indented = false;
  };
  std::vector<OptionRow> options;
  // Laid out: the border box.
  float x = 0, y = 0, width = 0, height = 0;
  float margin[4] = {0, 0, 0, 0};
  Box* parent = nullptr;
  // Absolutely positioned or fixed: out of the flow, placed once its containing block is laid
  // out; (static_x, static_y) is where the flow would have put its margin box.
  bool out_of_flow = false;
  float static_x = 0, static_y = 0;
  // Floated left or right: out of the flow, with the lines beside it shortened.
  bool floating = false;
  // Sizes a flex, grid or absolute layout gives the border box (negative: none).
  float forced_width = -1, forced_height = -1;
  // A box that scrolls its overflow: its scroll bars, and once placed, what its content reaches
  // and how far it is scrolled.
  bool scroller = false;
  float padding[4] = {0, 0, 0, 0};  // as laid out
  bool bar_x = false, bar_y = false;
  float scroll_width = 0, scroll_height = 0, client_width = 0, client_height = 0;
  ScrollOffset offset;

  bool BlockLevel() const { return kind == Kind::kBlock && !out_of_flow && !floating; }
  bool Positioned() const { return style.position != Position::kStatic; }
  // Positioned with a z-index, or translucent: its positioned descendants paint inside it.
  bool StackingContext() const { return (Positioned() && style.z_index.has_value()) || style.opacity < 1; }
};

// Whether the box's children lie in blocks (else in lines).
bool HasBlockChildren(const Box& box) {
  return std::any_of(box.children.begin(), box.children.end(), [](const auto& child) { return child->BlockLevel(); });
}

// What an option shows: its label attribute, else its text with its blanks collapsed.
std::string OptionLabel(const DomNode& option) {
  const std::string* label = option.GetAttribute("label");
  const std::string text = label && !label->empty() ? *label : option.TextContent();
  std::string out;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// How far a group's options stand in from its label.
constexpr float kOptionGroupIndent = 12;

// A frame's content box when nothing sizes it.
constexpr float kFrameWidth = 300, kFrameHeight = 150;

// The rows a select lists: its options in tree order, each optgroup's label before its own. An
// option in a disabled group is disabled.
void ForEachSelectRow(const DomNode& select, size_t limit, const std::function<void(Box::OptionRow)>& visit) {
  size_t count = 0;
  DomDocument::ForEachNodeIn(const_cast<DomNode*>(&select), [&](DomNode* node) {
    if (!node->is_element() || count >= limit) return;
    if (node->tag() == "optgroup") {
      const std::string* label = node->GetAttribute("label");
      visit({node, label ? *label : std::string(), false, node->GetAttribute("disabled") != nullptr, true, false});
      ++count;
      return;
    }
    if (node->tag() != "option") return;
    bool disabled = node->GetAttribute("disabled") != nullptr, grouped = false;
    if (const DomNode* group = node->parent(); group && group->is_element() && group->tag() == "optgroup") {
      grouped = true;
      disabled = disabled || group->GetAttribute("disabled");
    }
    visit({node, OptionLabel(*node), node->checked_state.value_or(node->GetAttribute("selected") != nullptr), disabled,
           false, grouped});
    ++count;
  });
}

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
    // Absolute and fixed boxes leave the flow as blocks, whatever their display.
    if (box->style.position == Position::kAbsolute || box->style.position == Position::kFixed) {
      box->out_of_flow = true;
      if (box->style.display == Display::kInline || box->style.display == Display::kInlineBlock)
        box->style.display = Display::kBlock;
      if (tag != "br") box->kind = Box::Kind::kBlock;
    } else if (box->style.float_side != FloatSide::kNone && tag != "br") {
      box->floating = true;
      if (box->style.display == Display::kInline || box->style.display == Display::kInlineBlock)
        box->style.display = Display::kBlock;
      box->kind = Box::Kind::kBlock;
    }
    if (tag == "br") {
      box->kind = Box::Kind::kBreak;
      return box;
    }
    if (tag == "input" || tag == "select" || tag == "textarea" || tag == "img" || tag == "canvas" || tag == "video" ||
        tag == "iframe") {
      FillControl(element, box.get());
      // A frame of display: block is a block of its own size (no line around it).
      if (box->kind == Box::Kind::kInline ||
          (box->kind == Box::Kind::kBlock && !box->out_of_flow && !box->floating && box->control != Control::kFrame))
        box->kind = Box::Kind::kAtomic;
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
        // A modal dialog's backdrop goes just before it (a box of no element: what the pointer
        // meets on it is nothing of the page's).
        if (child->tag() == "dialog" && child->modal_order && child->GetAttribute("open")) {
          auto backdrop = std::make_unique<Box>();
          backdrop->style = resolver_->ResolveBackdrop(*child, built->style, context_);
          if (backdrop->style.display != Display::kNone) {
            backdrop->out_of_flow = true;
            box->children.push_back(std::move(backdrop));
          }
        }
        if (built->style.display == Display::kListItem) built->marker_index = ++item;
        box->children.push_back(std::move(built));
      }
    }
    // An inline that holds blocks is laid out as a block (its lines around them as anonymous blocks).
    if (box->kind == Box::Kind::kInline)
      for (const auto& child : box->children)
        if (child->BlockLevel()) box->kind = Box::Kind::kBlock;
    if (box->style.mode != Mode::kFlow && box->kind != Box::Kind::kInline) MakeItems(box.get());
    else WrapInlines(box.get());
    return box;
  }

 private:
  // A flex or grid container's children are its items, each a block: an element child as itself,
  // each run of text (white space alone makes none) and inline content in an anonymous one.
  static void MakeItems(Box* box) {
    std::vector<std::unique_ptr<Box>> items;
    std::unique_ptr<Box> run;
    bool shows = false;
    auto finish_run = [&]() {
      if (run && shows) items.push_back(std::move(run));
      run.reset();
      shows = false;
    };
    for (auto& child : box->children) {
      child->floating = false;  // an item does not float
      if (child->out_of_flow) {
        items.push_back(std::move(child));
        continue;
      }
      if (child->kind == Box::Kind::kText || child->kind == Box::Kind::kBreak) {
        if (child->kind == Box::Kind::kText &&
            child->text.find_first_not_of(" \t\n\r\f") != std::string::npos)
          shows = true;
        if (child->kind == Box::Kind::kBreak) continue;
        if (!run) {
          run = std::make_unique<Box>();
          run->style = InheritFrom(box->style);
          run->style.display = Display::kBlock;
        }
        run->children.push_back(std::move(child));
        continue;
      }
      finish_run();
      if (child->kind == Box::Kind::kInline) {
        child->kind = Box::Kind::kBlock;
        WrapInlines(child.get());
      }
      // Controls keep their own sizing; other inline blocks are blocks now.
      if (child->kind == Box::Kind::kAtomic && child->control == Control::kNone) child->kind = Box::Kind::kBlock;
      items.push_back(std::move(child));
    }
    finish_run();
    box->children = std::move(items);
  }

  // A block whose children mix blocks and inlines gets its inline runs in anonymous blocks.
  static void WrapInlines(Box* box) {
    if (box->kind != Box::Kind::kBlock && box->kind != Box::Kind::kAtomic) return;
    bool blocks = false, inlines = false;
    for (const auto& child : box->children)
      if (!child->out_of_flow && !child->floating) (child->BlockLevel() ? blocks : inlines) = true;
    if (!blocks || !inlines) return;
    std::vector<std::unique_ptr<Box>> wrapped;
    std::unique_ptr<Box> run;
    for (auto& child : box->children) {
      // An out-of-flow box stays where it is: in the run of inline content it sits in, else
      // between the blocks.
      if (child->BlockLevel() || ((child->out_of_flow || child->floating) && !run)) {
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
    if (tag == "iframe") {
      // A frame's box: 300 by 150 unless its width and height attributes (pixels or a percentage,
      // as the style would give them) or the style say otherwise. What the element holds is not
      // drawn; its frame's document is, in its content box.
      box->control = Control::kFrame;
      auto hint = [&](std::string_view name, Length* into) {
        const std::string* text = element.GetAttribute(name);
        if (!text || !into->is_auto()) return;
        const std::string value = Trim(*text);
        char* end = nullptr;
        const float number = std::strtof(value.c_str(), &end);
        if (end == value.c_str() || !(number >= 0) || number > 100000) return;
        *into = Length{*end == '%' ? Length::Unit::kPercent : Length::Unit::kPx, number};
      };
      hint("width", &box->style.width);
      hint("height", &box->style.height);
      return;
    }
    const std::string* type_attribute = element.GetAttribute("type");
    const std::string type = type_attribute ? Lower(Trim(*type_attribute)) : "";
    auto current_text = [&]() {
      if (input_.control_text) return input_.control_text(element);
      const std::string* value = element.GetAttribute("value");
      return value ? *value : std::string();
    };
    if (tag == "canvas" || tag == "video") {
      // Replaced boxes of a size of their own: a canvas's bitmap's (its width and height
      // attributes', 300 by 150 by default), scaled to its box; a video's frame's or poster's
      // (300 by 150 without one), placed by its object-fit.
      box->control = Control::kImage;
      std::optional<LayoutImage> image = input_.image ? input_.image(element) : std::nullopt;
      if (image && (image->width == 0 || image->height == 0)) image.reset();
      if (image) box->image_id = image->id;
      if (tag == "canvas") {
        // As the canvas reads them: leading digits, else the default.
        auto size = [&](std::string_view name, float fallback) {
          const std::string* text = element.GetAttribute(name);
          if (!text) return fallback;
          size_t at = 0;
          while (at < text->size() && std::string_view(" \t\n\f\r").find((*text)[at]) != std::string_view::npos) ++at;
          if (at < text->size() && (*text)[at] == '+') ++at;
          const size_t digits = at;
          double number = 0;
          while (at < text->size() && (*text)[at] >= '0' && (*text)[at] <= '9' && number < 1e9)
            number = number * 10 + ((*text)[at++] - '0');
          return at == digits || number > 100000 ? fallback : float(number);
        };
        box->image_width = size("width", 300);
        box->image_height = size("height", 150);
      } else {
        box->image_width = image ? float(image->width) : 300;
        box->image_height = image ? float(image->height) : 150;
      }
      // A canvas of no pixels shows nothing and keeps the size it is given.
      if (box->image_width <= 0 || box->image_height <= 0) box->image_id = 0;
      return;
    }
    if (tag == "img") {
      box->control = Control::kImage;
      if (input_.image) {
        if (std::optional<LayoutImage> image = input_.image(element); image && image->width > 0 && image->height > 0) {
          box->image_id = image->id;
          box->image_width = float(image->width);
          box->image_height = float(image->height);
        }
      }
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
      if (chosen) box->text = OptionLabel(*chosen);
      // With `multiple` or a size above 1 it is a list box of that many rows (four for a
      // multiple one with no size), each option on one.
      const std::string* size = element.GetAttribute("size");
      long rows = 0;
      if (size) {
        char* end = nullptr;
        rows = std::strtol(size->c_str(), &end, 10);
        if (end == size->c_str()) rows = 0;
      }
      const bool multiple = element.GetAttribute("multiple") != nullptr;
      if (multiple || rows > 1) {
        box->list_rows = int32_t(std::clamp<long>(rows > 0 ? rows : 4, 1, 1000));
        if (!multiple && rows <= 1) box->list_rows = 4;
        ForEachSelectRow(element, 10000, [&](Box::OptionRow row) { box->options.push_back(std::move(row)); });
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
  enum class Kind { kWord, kAtomic, kBreak, kFloat };
  Kind kind = Kind::kWord;
  const Box* owner = nullptr;  // the text's box, an atomic box, a float
  std::vector<const Box*> inlines;  // the inline elements around a word, outermost first
  // The room an inline element's start (or end) takes: its margin, border and padding.
  const Box* starts = nullptr;
  const Box* ends = nullptr;
  std::string text;
  // A word's place in its text node's text (bytes; `end` past the word, not its space).
  size_t start = 0, end = 0;
  float width = 0;
  bool space_after = false;  // a collapsible space follows
  float space_width = 0;
  // Placed.
  float x = 0, baseline = 0;
};

// The in-flow items of a container in the order they are laid out and painted (`order`, then
// the tree's).
std::vector<Box*> ItemsInOrder(const Box& box) {
  std::vector<Box*> items;
  for (const auto& child : box.children)
    if (!child->out_of_flow) items.push_back(child.get());
  std::stable_sort(items.begin(), items.end(),
                   [](const Box* a, const Box* b) { return a->style.order < b->style.order; });
  return items;
}

// A rectangle of the page (CSS pixels, from the viewport's top left).
// The focused text control whose caret the layout brings into view (none: offsets stay as given).
struct CaretReveal {
  const DomNode* control = nullptr;
  int32_t caret = -1;
};

struct Area {
  float x = 0, y = 0, width = 0, height = 0;
};

using ImageRect = Area;

// Where an image of `iw` x `ih` pixels is drawn in a content box by its object-fit: stretched to
// the box (fill), scaled whole into it (contain) or over it (cover), at its own size (none), or
// the smaller of none and contain (scale-down); centred in the box.
// Where one copy of a background image of `iw` x `ih` pixels lies for a positioning area: its size
// from background-size, its place from background-position (a percentage lines that point of the
// copy up with that point of the area).
ImageRect BackgroundTile(const Style& s, float iw, float ih, const Area& area) {
  float width = iw, height = ih;
  switch (s.background_size) {
    case Style::BackgroundSize::kCover:
    case Style::BackgroundSize::kContain: {
      const float sx = area.width / iw, sy = area.height / ih;
      const float scale = s.background_size == Style::BackgroundSize::kCover ? std::max(sx, sy) : std::min(sx, sy);
      width = iw * scale;
      height = ih * scale;
      break;
    }
    case Style::BackgroundSize::kLengths:
      if (!s.background_width.is_auto() && !s.background_height.is_auto()) {
        width = s.background_width.Resolve(area.width);
        height = s.background_height.Resolve(area.height);
      } else if (!s.background_width.is_auto()) {
        width = s.background_width.Resolve(area.width);
        height = ih * width / iw;
      } else if (!s.background_height.is_auto()) {
        height = s.background_height.Resolve(area.height);
        width = iw * height / ih;
      }
      break;
  }
  auto place = [](const Length& at, float start, float room) {
    return start + (at.unit == Length::Unit::kPercent ? room * at.value / 100 : at.value);
  };
  return {place(s.background_x, area.x, area.width - width), place(s.background_y, area.y, area.height - height), width,
          height};
}

// A ring's inner edge brought within its outer one as the list's reader checks it (the floats'
// sums in doubles), where rounding left it a little past.
void FitRingInside(DisplayItem* item) {
  item->inner_x = std::max(item->inner_x, item->x);
  item->inner_y = std::max(item->inner_y, item->y);
  const double right = double(item->x) + double(item->width), bottom = double(item->y) + double(item->height);
  if (double(item->inner_x) > right) item->inner_x = item->x, item->inner_width = 0;
  if (double(item->inner_y) > bottom) item->inner_y = item->y, item->inner_height = 0;
  item->inner_width = std::min(item->inner_width, float(right - double(item->inner_x)));
  while (item->inner_width > 0 && double(item->inner_x) + double(item->inner_width) > right)
    item->inner_width = std::nextafter(item->inner_width, 0.f);
  item->inner_height = std::min(item->inner_height, float(bottom - double(item->inner_y)));
  while (item->inner_height > 0 && double(item->inner_y) + double(item->inner_height) > bottom)
    item->inner_height = std::nextafter(item->inner_height, 0.f);
  item->inner_width = std::max(0.f, item->inner_width);
  item->inner_height = std::max(0.f, item->inner_height);
}

ImageRect FitImage(ObjectFit fit, float iw, float ih, float left, float top, float width, float height) {
  if (fit == ObjectFit::kFill || iw <= 0 || ih <= 0) return {left, top, width, height};
  float scale = 1;
  const float sx = width / iw, sy = height / ih;
  switch (fit) {
    case ObjectFit::kContain: scale = std::min(sx, sy); break;
    case ObjectFit::kCover: scale = std::max(sx, sy); break;
    case ObjectFit::kNone: scale = 1; break;
    case ObjectFit::kScaleDown: scale = std::min(1.f, std::min(sx, sy)); break;
    case ObjectFit::kFill: break;
  }
  const float w = iw * scale, h = ih * scale;
  return {left + (width - w) / 2, top + (height - h) / 2, w, h};
}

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
    // A box that lays its content out on its own keeps its floats to itself (and grows to hold
    // them); the others share their parent's.
    const bool own_floats = !box->parent || box->kind == Box::Kind::kAtomic || box->out_of_flow || box->floating ||
                            s.clips || s.mode != Mode::kFlow || box->forced_width >= 0 ||
                            box->parent->style.mode != Mode::kFlow;
    std::vector<Box*> floats;
    std::vector<Box*>* const outer_floats = floats_;
    if (own_floats) floats_ = &floats;
    for (int side = 0; side < 4; ++side) box->margin[side] = s.margin[side].Resolve(cb_width);
    const float pad_l = s.padding[kLeft].Resolve(cb_width), pad_r = s.padding[kRight].Resolve(cb_width);
    const float pad_t = s.padding[kTop].Resolve(cb_width), pad_b = s.padding[kBottom].Resolve(cb_width);
    box->padding[kLeft] = pad_l;
    box->padding[kRight] = pad_r;
    box->padding[kTop] = pad_t;
    box->padding[kBottom] = pad_b;
    const float frame_h = pad_l + pad_r + s.Border(kLeft) + s.Border(kRight);
    const float frame_v = pad_t + pad_b + s.Border(kTop) + s.Border(kBottom);
    float width = 0;
    if (box->forced_width >= 0) {
      width = box->forced_width;
    } else if (!s.width.is_auto()) {
      width = s.width.Resolve(cb_width) + (s.border_box ? 0 : frame_h);
    } else if (box->kind == Box::Kind::kAtomic || box->out_of_flow || box->floating || box->control == Control::kFrame) {
      // As wide as its content, and the room of a vertical bar it always shows.
      const float bar = box->node && box->node->is_element() && box->parent && box->control == Control::kNone &&
                                s.UsedOverflow(false) == Overflow::kScroll
                            ? kScrollBarSize
                            : 0.f;
      width = MaxContent(box) + frame_h + bar;
      // A frame keeps its size in a narrower block (what it shows is laid out for that size).
      if (box->control != Control::kFrame)
        width = std::min(width, std::max(0.f, cb_width - box->margin[kLeft] - box->margin[kRight]));
    } else {
      width = cb_width - box->margin[kLeft] - box->margin[kRight];
    }
    if (box->forced_width < 0) {
      if (!s.max_width.is_auto())
        width = std::min(width, s.max_width.Resolve(cb_width) + (s.border_box ? 0 : frame_h));
      if (!s.min_width.is_auto())
        width = std::max(width, s.min_width.Resolve(cb_width) + (s.border_box ? 0 : frame_h));
    }
    width = std::max(width, frame_h);
    // Auto side margins of a block narrower than its containing block centre it.
    if (box->kind == Box::Kind::kBlock && !box->out_of_flow && !box->floating && box->forced_width < 0 &&
        (!s.width.is_auto() || box->control == Control::kFrame)) {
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
    if (box->forced_height >= 0)
      fixed_h = std::max(0.f, box->forced_height - frame_v);
    else if (!s.height.is_auto() && (s.height.unit != Length::Unit::kPercent || cb_height >= 0))
      fixed_h = std::max(0.f, s.height.Resolve(cb_height) - (s.border_box ? frame_v : 0));
    if (fixed_h && box->forced_height < 0) fixed_h = ClampHeight(s, *fixed_h, cb_height, frame_v);

    auto lay_out_content = [&](float inner_w) {
      float inner_h = 0;
      floats.clear();
      if (box->control != Control::kNone) {
        inner_h = ControlContentHeight(box, inner_w);
      } else if (s.mode == Mode::kFlex) {
        inner_h = LayOutFlex(box, content_x, content_y, inner_w, fixed_h ? *fixed_h : -1.f);
      } else if (s.mode == Mode::kGrid) {
        inner_h = LayOutGrid(box, content_x, content_y, inner_w, fixed_h ? *fixed_h : -1.f);
      } else if (HasBlockChildren(*box)) {
        float cursor = content_y;
        float previous_bottom = 0;
        bool first = true;
        for (auto& child : box->children) {
          if (child->out_of_flow) {
            child->static_x = content_x;
            child->static_y = cursor + (first ? 0 : previous_bottom);
            continue;
          }
          if (child->floating) {
            PlaceFloat(child.get(), content_x, content_x + inner_w, cursor + (first ? 0 : previous_bottom));
            continue;
          }
          // Adjacent siblings' margins collapse into one.
          LayOutBlock(child.get(), content_x, cursor, inner_w, fixed_h.value_or(-1));
          if (!first) {
            const float top = child->margin[kTop];
            Shift(child.get(), CollapseMargins(previous_bottom, top) - previous_bottom - top);
          }
          // A block that clears floats starts below them.
          if (const float below = ClearedBottom(child->style); child->y < below) Shift(child.get(), below - child->y);
          first = false;
          cursor = child->y + child->height + child->margin[kBottom];
          previous_bottom = child->margin[kBottom];
        }
        inner_h = cursor - content_y;
        // With no border or padding between them, a block's first child's top margin and its last
        // child's bottom margin collapse with the block's own (the block moves, the child does not
        // leave its top).
        const Box* first_child = nullptr;
        const Box* last_child = nullptr;
        for (const auto& child : box->children)
          if (child->BlockLevel()) {
            if (!first_child) first_child = child.get();
            last_child = child.get();
          }
        if (first_child && CollapsesThrough(*box) && s.Border(kTop) == 0 && pad_t == 0) {
          const float own = box->margin[kTop], inner = first_child->margin[kTop];
          const float collapsed = CollapseMargins(own, inner);
          box->margin[kTop] = collapsed;
          box->y += collapsed - own;
          box->static_y += collapsed - own;
          for (auto& child : box->children) Shift(child.get(), collapsed - own - inner);
          inner_h -= inner;
        }
        if (last_child && CollapsesThrough(*box) && s.Border(kBottom) == 0 && pad_b == 0 && !fixed_h &&
            s.min_height.is_auto()) {
          box->margin[kBottom] = CollapseMargins(box->margin[kBottom], last_child->margin[kBottom]);
          inner_h -= last_child->margin[kBottom];
        }
        inner_h = std::max(0.f, inner_h);
      } else {
        inner_h = LayOutLines(box, content_x, content_y, inner_w);
      }
      return inner_h;
    };
    // A box that scrolls its overflow keeps its bars' room out of its content: a vertical bar's
    // width always for overflow: scroll, for auto only once the content is taller than the box
    // (then it is laid out again, narrower); a horizontal bar's height the same way.
    box->scroller = box->node && box->node->is_element() && box->parent && s.Scrolls() &&
                    box->control == Control::kNone &&
                    !(box->parent->parent == nullptr && box->node->tag() == "body");
    // A text area scrolls its lines, a text field its text sideways (their bars, if any, once placed).
    const bool text_control = box->control == Control::kTextArea || box->control == Control::kTextField;
    const Overflow used_x = s.UsedOverflow(true), used_y = s.UsedOverflow(false);
    box->bar_x = box->scroller && used_x == Overflow::kScroll;
    box->bar_y = box->scroller && used_y == Overflow::kScroll;
    auto bar_room = [](bool bar) { return bar ? kScrollBarSize : 0.f; };
    content_h = lay_out_content(std::max(0.f, content_w - bar_room(box->bar_y)));
    if (box->scroller && (used_x == Overflow::kAuto || used_y == Overflow::kAuto)) {
      for (int pass = 0; pass < 2; ++pass) {
        float right = 0, bottom = 0;
        FlowExtent(*box, &right, &bottom);
        const float inner_w = std::max(0.f, content_w - bar_room(box->bar_y));
        const float used_h = fixed_h ? *fixed_h : ClampHeight(s, content_h + bar_room(box->bar_x), cb_height, frame_v);
        const bool need_y = used_y == Overflow::kAuto && !box->bar_y &&
                            bottom > content_y + used_h - bar_room(box->bar_x) + 0.5f;
        const bool need_x = used_x == Overflow::kAuto && !box->bar_x && right > content_x + inner_w + 0.5f;
        if (!need_x && !need_y) break;
        box->bar_x = box->bar_x || need_x;
        if (need_y) {
          box->bar_y = true;
          content_h = lay_out_content(std::max(0.f, content_w - kScrollBarSize));
        }
      }
    }
    // An auto height holds the horizontal bar below the content.
    if (box->bar_x && !fixed_h) content_h += kScrollBarSize;
    if (own_floats) {
      for (const Box* f : floats) content_h = std::max(content_h, f->y + f->height + f->margin[kBottom] - content_y);
      floats_ = outer_floats;
    }
    if (fixed_h) content_h = *fixed_h;
    else content_h = ClampHeight(s, content_h, cb_height, frame_v);
    box->height = content_h + frame_v;
    if (text_control && box->node && box->node->is_element()) box->scroller = true;
  }

  // ---- Floats ----

  // Where the floats of the formatting context leave room between `left` and `right` for a band
  // from `top` `height` high.
  std::pair<float, float> FloatBand(float top, float height, float left, float right) const {
    if (floats_)
      for (const Box* f : *floats_) {
        if (f->y + f->height + f->margin[kBottom] <= top || f->y - f->margin[kTop] >= top + height) continue;
        if (f->style.float_side == FloatSide::kLeft) left = std::max(left, f->x + f->width + f->margin[kRight]);
        else right = std::min(right, f->x - f->margin[kLeft]);
      }
    return {left, std::max(left, right)};
  }

  // The lowest bottom of the floats a style clears (lowest() for none).
  float ClearedBottom(const Style& style) const {
    float bottom = std::numeric_limits<float>::lowest();
    if (floats_ && (style.clear_left || style.clear_right))
      for (const Box* f : *floats_)
        if ((f->style.float_side == FloatSide::kLeft && style.clear_left) ||
            (f->style.float_side == FloatSide::kRight && style.clear_right))
          bottom = std::max(bottom, f->y + f->height + f->margin[kBottom]);
    return bottom;
  }

  // Lays a float out as wide as its content (within `left` to `right`) and puts it at its side
  // at `top` or the first place below where it fits, never above an earlier float.
  void PlaceFloat(Box* box, float left, float right, float top) {
    LayOutBlock(box, 0, 0, std::max(0.f, right - left), -1);
    const float outer_width = box->width + box->margin[kLeft] + box->margin[kRight];
    const float outer_height = std::max(box->height + box->margin[kTop] + box->margin[kBottom], 0.01f);
    top = std::max(top, ClearedBottom(box->style));
    if (floats_)
      for (const Box* other : *floats_) top = std::max(top, other->y - other->margin[kTop]);
    float room_left = left, room_right = right;
    for (size_t tries = 0; tries <= (floats_ ? floats_->size() : 0); ++tries) {
      std::tie(room_left, room_right) = FloatBand(top, outer_height, left, right);
      if (room_right - room_left >= outer_width || (room_left <= left && room_right >= right)) break;
      // Below the first float that ends under the top.
      float next = std::numeric_limits<float>::max();
      for (const Box* other : *floats_) {
        const float bottom = other->y + other->height + other->margin[kBottom];
        if (bottom > top) next = std::min(next, bottom);
      }
      if (next == std::numeric_limits<float>::max()) break;
      top = next;
    }
    const float x = box->style.float_side == FloatSide::kLeft ? room_left + box->margin[kLeft]
                                                               : room_right - outer_width + box->margin[kLeft];
    MoveX(box, x - box->x);
    Shift(box, top + box->margin[kTop] - box->y);
    if (floats_) floats_->push_back(box);
  }

  // Two adjoining margins as one: the largest positive one less the most negative one's size.
  static float CollapseMargins(float a, float b) {
    return std::max(0.f, std::max(a, b)) + std::min(0.f, std::min(a, b));
  }

  // Whether a block's margins may collapse with its children's: a block in flow in a parent's
  // flow (not the root, a flex or grid item, an inline block, a positioned box out of the flow,
  // nor a box that clips).
  static bool CollapsesThrough(const Box& box) {
    return box.parent && box.kind == Box::Kind::kBlock && !box.out_of_flow && !box.floating && box.forced_width < 0 &&
           box.parent->style.mode == Mode::kFlow && box.style.mode == Mode::kFlow && !box.style.clips;
  }

  // A content height held to min-height and max-height.
  static float ClampHeight(const Style& s, float content_h, float cb_height, float frame_v) {
    const float frame = s.border_box ? frame_v : 0;
    if (!s.max_height.is_auto() && (s.max_height.unit != Length::Unit::kPercent || cb_height >= 0))
      content_h = std::min(content_h, s.max_height.Resolve(cb_height) - frame);
    if (!s.min_height.is_auto()) content_h = std::max(content_h, s.min_height.Resolve(std::max(cb_height, 0.f)) - frame);
    return std::max(0.f, content_h);
  }

  // Moves a laid-out box and everything in it.
  void Shift(Box* box, float dy) {
    if (dy == 0) return;
    box->y += dy;
    box->static_y += dy;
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
  // ---- Flex and grid containers ----

  // A child's margins on each side against `cb_width` (auto: 0), and which of them are auto.
  static void Margins(const Box& child, float cb_width, float (&out)[4], bool (&is_auto)[4]) {
    for (int side = 0; side < 4; ++side) {
      is_auto[side] = child.style.margin[side].is_auto();
      out[side] = child.style.margin[side].Resolve(cb_width);
    }
  }

  static float PaddingBorder(const Box& box, float cb_width, bool horizontal) {
    const Style& s = box.style;
    return horizontal ? s.padding[kLeft].Resolve(cb_width) + s.padding[kRight].Resolve(cb_width) + s.Border(kLeft) +
                            s.Border(kRight)
                      : s.padding[kTop].Resolve(cb_width) + s.padding[kBottom].Resolve(cb_width) + s.Border(kTop) +
                            s.Border(kBottom);
  }

  // A length of the content box as its border box's (box-sizing), on one axis.
  static float BorderBoxOf(const Style& s, const Length& length, float base, float frame) {
    return length.Resolve(base) + (s.border_box ? 0 : frame);
  }

  // The first line's baseline of a box, from its border box's top; else its border box's bottom.
  float FirstBaseline(const Box& box) const {
    if (std::optional<float> found = FindBaseline(box)) return *found - box.y;
    return box.height;
  }

  std::optional<float> FindBaseline(const Box& box) const {
    if (const std::vector<Line>* lines = LinesOf(&box); lines && !lines->empty())
      return lines->front().top + lines->front().baseline;
    for (const auto& child : box.children)
      if (child->BlockLevel())
        if (std::optional<float> found = FindBaseline(*child)) return found;
    return std::nullopt;
  }

  // What an item takes of its container's content width at its widest (or narrowest).
  float OuterContent(Box* child, bool min) {
    const Style& c = child->style;
    if (!c.width.is_auto() && c.width.unit == Length::Unit::kPx)
      return BorderBoxOf(c, c.width, 0, PaddingBorder(*child, 0, true)) + c.margin[kLeft].Resolve(0) +
             c.margin[kRight].Resolve(0);
    return (min ? MinContent(child) : MaxContent(child)) + HorizontalFrame(*child);
  }

  // A flex or grid container's content width at its widest or narrowest.
  float ItemsContent(Box* box, bool min) {
    const Style& s = box->style;
    const std::vector<Box*> items = ItemsInOrder(*box);
    const float gap = s.column_gap.Resolve(0);
    if (s.mode == Mode::kGrid) {
      const size_t columns = std::max<size_t>(1, s.grid_columns.size());
      float widest = 0, fixed = gap * float(columns - 1), shares = 0;
      for (const internal::GridTrack& track : s.grid_columns) {
        fixed += track.px;
        shares += track.fr > 0 ? 1 : 0;
      }
      if (s.grid_columns.empty()) shares = 1;
      for (Box* item : items) widest = std::max(widest, OuterContent(item, min));
      return fixed + shares * widest;
    }
    float sum = 0, widest = 0;
    for (Box* item : items) {
      const float outer = OuterContent(item, min);
      sum += outer;
      widest = std::max(widest, outer);
    }
    if (s.column || (min && s.wrap)) return widest;
    return sum + gap * float(items.empty() ? 0 : items.size() - 1);
  }

  // The narrowest the box's content gets: its widest word or atomic box.
  float MinContent(Box* box) {
    const Style& s = box->style;
    if (box->control != Control::kNone) return MaxContent(box);
    if (s.mode != Mode::kFlow) return ItemsContent(box, true);
    if (s.white_space == WhiteSpace::kNowrap || s.white_space == WhiteSpace::kPre) return MaxContent(box);
    if (HasBlockChildren(*box)) {
      float widest = 0;
      for (auto& child : box->children)
        if (child->BlockLevel()) widest = std::max(widest, OuterContent(child.get(), true));
      return widest;
    }
    std::vector<Piece> pieces;
    const bool pending = pending_space_;
    pending_space_ = false;
    CollectPieces(box, {}, &pieces, true);
    pending_space_ = pending;
    float widest = 0;
    for (const Piece& piece : pieces) widest = std::max(widest, piece.width);
    return widest;
  }

  // Lays a flex container's items out in its content box at (x, y), `width` wide and `height`
  // high (negative: auto); answers the content's height.
  float LayOutFlex(Box* box, float x, float y, float width, float height) {
    const Style& s = box->style;
    const bool column = s.column;
    for (const auto& child : box->children)
      if (child->out_of_flow) child->static_x = x, child->static_y = y;
    const std::vector<Box*> order = ItemsInOrder(*box);
    internal::FlexContainer container;
    container.main = column ? height : width;
    container.cross = column ? width : height;
    container.wrap = s.wrap;
    container.wrap_reverse = s.wrap_reverse;
    container.reverse = s.reverse;
    container.justify = s.justify;
    container.align_content = s.align_content;
    const float row_gap = s.row_gap.Resolve(std::max(height, 0.f));
    const float column_gap = s.column_gap.Resolve(width);
    container.main_gap = column ? row_gap : column_gap;
    container.cross_gap = column ? column_gap : row_gap;

    std::vector<internal::FlexItem> items(order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      Box* child = order[i];
      const Style& c = child->style;
      internal::FlexItem& item = items[i];
      child->forced_width = child->forced_height = -1;
      float margin[4];
      bool is_auto[4];
      Margins(*child, width, margin, is_auto);
      const float frame_h = PaddingBorder(*child, width, true);
      const float frame_v = PaddingBorder(*child, width, false);
      item.grow = c.grow;
      item.shrink = c.shrink;
      item.align = c.align_self.value_or(s.align_items);
      const int main_start = column ? kTop : kLeft, main_end = column ? kBottom : kRight;
      const int cross_start = column ? kLeft : kTop, cross_end = column ? kRight : kBottom;
      item.margin_start = margin[main_start];
      item.margin_end = margin[main_end];
      item.auto_start = is_auto[main_start];
      item.auto_end = is_auto[main_end];
      item.margin_cross_start = margin[cross_start];
      item.margin_cross_end = margin[cross_end];
      item.auto_cross_start = is_auto[cross_start];
      item.auto_cross_end = is_auto[cross_end];
      const bool definite_basis = !c.basis.is_auto() && !c.basis_content &&
                                  (c.basis.unit != Length::Unit::kPercent || container.main >= 0);
      if (!column) {
        float base = 0;
        if (definite_basis) base = BorderBoxOf(c, c.basis, width, frame_h);
        else if (!c.basis_content && !c.width.is_auto()) base = BorderBoxOf(c, c.width, width, frame_h);
        else base = MaxContent(child) + frame_h;
        item.base = std::max(base, frame_h);
        float min = 0;
        if (!c.min_width.is_auto()) {
          min = BorderBoxOf(c, c.min_width, width, frame_h);
        } else if (!c.clips) {
          // An item does not shrink past its content (nor past the width it names).
          min = MinContent(child) + frame_h;
          if (!c.width.is_auto()) min = std::min(min, BorderBoxOf(c, c.width, width, frame_h));
        }
        item.min_main = std::max(min, frame_h);
        item.max_main = c.max_width.is_auto() ? -1 : std::max(item.min_main, BorderBoxOf(c, c.max_width, width, frame_h));
        item.stretchable = c.height.is_auto();
        item.min_cross = c.min_height.is_auto() ? frame_v : BorderBoxOf(c, c.min_height, std::max(height, 0.f), frame_v);
        item.max_cross = c.max_height.is_auto() || (c.max_height.unit == Length::Unit::kPercent && height < 0)
                             ? -1
                             : BorderBoxOf(c, c.max_height, height, frame_v);
      } else {
        // Across a column: the width it names, else the line's (stretched), else its content's.
        float item_width = 0;
        const float room = std::max(0.f, width - margin[kLeft] - margin[kRight]);
        if (!c.width.is_auto()) item_width = BorderBoxOf(c, c.width, width, frame_h);
        else if (item.align == FlexAlign::kStretch && !is_auto[kLeft] && !is_auto[kRight]) item_width = room;
        else item_width = std::min(MaxContent(child) + frame_h, room);
        if (!c.max_width.is_auto()) item_width = std::min(item_width, BorderBoxOf(c, c.max_width, width, frame_h));
        if (!c.min_width.is_auto()) item_width = std::max(item_width, BorderBoxOf(c, c.min_width, width, frame_h));
        child->forced_width = std::max(item_width, frame_h);
        LayOutBlock(child, 0, 0, width, height);
        const float natural = child->height;
        item.base = definite_basis ? std::max(BorderBoxOf(c, c.basis, height, frame_v), frame_v) : natural;
        float min = frame_v;
        if (!c.min_height.is_auto()) min = BorderBoxOf(c, c.min_height, std::max(height, 0.f), frame_v);
        else if (!c.clips) min = natural;
        item.min_main = std::max(min, frame_v);
        item.max_main = c.max_height.is_auto() || (c.max_height.unit == Length::Unit::kPercent && height < 0)
                            ? -1
                            : std::max(item.min_main, BorderBoxOf(c, c.max_height, height, frame_v));
        item.cross = child->width;
        item.stretchable = false;
        if (item.align == FlexAlign::kBaseline) item.align = FlexAlign::kStart;
      }
    }
    std::vector<internal::FlexLineBox> lines = internal::ResolveFlexMain(container, &items);
    for (size_t i = 0; i < order.size(); ++i) {
      Box* child = order[i];
      internal::FlexItem& item = items[i];
      if (!column) {
        child->forced_width = item.main;
        child->forced_height = -1;
        LayOutBlock(child, 0, 0, width, height);
        item.cross = child->height;
        item.baseline = item.margin_cross_start + FirstBaseline(*child);
      } else if (std::fabs(item.main - child->height) > 0.001f) {
        // Laid out again only when its height changed (nested columns would otherwise lay their
        // items out twice at every level).
        child->forced_height = item.main;
        LayOutBlock(child, 0, 0, width, height);
      }
    }
    const internal::FlexUsed used = internal::PlaceFlexItems(container, &lines, &items);
    for (size_t i = 0; i < order.size(); ++i) {
      Box* child = order[i];
      const internal::FlexItem& item = items[i];
      if (!column && std::fabs(item.cross - child->height) > 0.001f) {
        child->forced_height = item.cross;
        LayOutBlock(child, 0, 0, width, height);
      }
      const float target_x = x + (column ? item.cross_position : item.main_position);
      const float target_y = y + (column ? item.main_position : item.cross_position);
      MoveX(child, target_x - child->x);
      Shift(child, target_y - child->y);
      child->forced_width = child->forced_height = -1;
    }
    return column ? used.main : used.cross;
  }

  // Where a grid item's edges lie on one axis of its container, `count` tracks explicit there:
  // line numbers (negative ones from the end), spans, and names of lines, the template's own
  // ([name]) and its areas' (name-start, name-end). A name `x` at a start edge is the first line
  // named x-start, else the first named x; at an end edge x-end, else x. `N x` is the Nth of them
  // (negative: from the last), a count past those the explicit grid has going on past its end (or
  // holding at its first line).
  static internal::GridSpan ResolveGridSpan(const Style::GridLine& start, const Style::GridLine& end, size_t count,
                                            const std::map<std::string, std::vector<size_t>>& lines) {
    auto line_of = [&](const Style::GridLine& line, bool at_end) -> std::optional<int32_t> {
      if (!line.name.empty()) {
        for (const std::string& name : {line.name + (at_end ? "-end" : "-start"), line.name}) {
          const auto found = lines.find(name);
          if (found == lines.end() || found->second.empty()) continue;
          const std::vector<size_t>& named = found->second;
          const int64_t have = int64_t(named.size()), nth = line.line ? line.line : 1;
          int64_t at = 0;
          if (nth > 0) at = nth <= have ? int64_t(named[size_t(nth - 1)]) : int64_t(count) + (nth - have);
          else at = -nth <= have ? int64_t(named[size_t(have + nth)]) : 0;
          return int32_t(std::clamp<int64_t>(at, 0, internal::kMaxGridTracks));
        }
        return std::nullopt;
      }
      if (line.line > 0) return line.line - 1;
      // From the end: -1 is the explicit grid's last line; lines before its first hold at it.
      if (line.line < 0) return std::max(0, int32_t(count) + 1 + line.line);
      return std::nullopt;
    };
    const std::optional<int32_t> from = line_of(start, false), to = line_of(end, true);
    internal::GridSpan span;
    if (from && to) {
      span.start = std::min(*from, *to);
      span.span = std::max(1, std::abs(*to - *from));
    } else if (from) {
      span.start = *from;
      span.span = std::max(1, end.span);
    } else if (to) {
      span.span = std::max(1, start.span);
      span.start = std::max(0, *to - span.span);
    } else {
      span.span = std::max(1, start.span ? start.span : end.span);
    }
    return span;
  }

  // A grid's items in the cells their placement gives them (the template's areas, lines, spans,
  // then auto placement into the cells left), its rows as high as their items (or as the template
  // says), and each item aligned in its cells across (justify) and down (align), stretched unless
  // it aligns otherwise.
  float LayOutGrid(Box* box, float x, float y, float width, float height) {
    const Style& s = box->style;
    for (const auto& child : box->children)
      if (child->out_of_flow) child->static_x = x, child->static_y = y;
    // The explicit grid: the templates' tracks, as many as the areas need at least.
    std::vector<internal::GridTrack> columns = s.grid_columns;
    const size_t area_rows = s.grid_areas.size(), area_columns = area_rows ? s.grid_areas.front().size() : 0;
    while (columns.size() < area_columns) columns.push_back({0, 1, true});
    const size_t explicit_columns = std::max(s.grid_columns.size(), area_columns);
    const size_t explicit_rows = std::max(s.grid_rows.size(), area_rows);
    // Each axis's named lines: the template's, then those its areas imply.
    std::map<std::string, std::vector<size_t>> row_lines, column_lines;
    for (const auto& [name, at] : s.grid_row_names) row_lines[name].push_back(at);
    for (const auto& [name, at] : s.grid_column_names) column_lines[name].push_back(at);
    std::map<std::string, std::array<size_t, 4>> area_bounds;  // top, left, bottom, right (past the end)
    for (size_t r = 0; r < area_rows; ++r)
      for (size_t c = 0; c < area_columns; ++c) {
        const std::string& name = s.grid_areas[r][c];
        if (name.empty()) continue;
        auto [bounds, added] = area_bounds.try_emplace(name, std::array<size_t, 4>{r, c, r + 1, c + 1});
        if (!added) {
          std::array<size_t, 4>& b = bounds->second;
          b = {std::min(b[0], r), std::min(b[1], c), std::max(b[2], r + 1), std::max(b[3], c + 1)};
        }
      }
    for (const auto& [name, b] : area_bounds) {
      row_lines[name + "-start"].push_back(b[0]);
      column_lines[name + "-start"].push_back(b[1]);
      row_lines[name + "-end"].push_back(b[2]);
      column_lines[name + "-end"].push_back(b[3]);
    }
    for (auto* lines : {&row_lines, &column_lines})
      for (auto& [name, at] : *lines) std::stable_sort(at.begin(), at.end());
    const std::vector<Box*> items = ItemsInOrder(*box);
    std::vector<internal::GridRequest> requests;
    for (Box* item : items) {
      const Style& c = item->style;
      requests.push_back({ResolveGridSpan(c.grid_row_start, c.grid_row_end, explicit_rows, row_lines),
                          ResolveGridSpan(c.grid_column_start, c.grid_column_end, explicit_columns, column_lines)});
    }
    size_t column_count = std::max<size_t>(columns.size(), 1);
    const std::vector<internal::GridCells> cells =
        internal::PlaceGridItems(requests, column_count, explicit_rows, s.grid_flow, &column_count);
    // The columns past the explicit ones take grid-auto-columns' tracks in turn (auto by default).
    while (columns.size() < column_count) {
      const size_t past = columns.size() - explicit_columns;
      columns.push_back(s.grid_auto_columns.empty() ? internal::GridTrack{0, 1, true}
                                                    : s.grid_auto_columns[past % s.grid_auto_columns.size()]);
    }
    const float column_gap = s.column_gap.Resolve(width);
    const float row_gap = s.row_gap.Resolve(std::max(height, 0.f));
    const std::vector<float> widths = internal::SizeGridColumns(columns, width, column_gap);
    std::vector<float> lefts(widths.size(), 0);
    for (size_t i = 1; i < widths.size(); ++i) lefts[i] = lefts[i - 1] + widths[i - 1] + column_gap;
    auto cell_width = [&](const internal::GridCells& at) {
      return lefts[at.column + at.columns - 1] + widths[at.column + at.columns - 1] - lefts[at.column];
    };
    // Each item at its cells' width (or its own, aligned), to learn how high it is.
    for (size_t i = 0; i < items.size(); ++i) {
      Box* child = items[i];
      const Style& c = child->style;
      const float room = cell_width(cells[i]);
      const float margins = c.margin[kLeft].Resolve(width) + c.margin[kRight].Resolve(width);
      const FlexAlign justify = c.justify_self.value_or(s.justify_items);
      child->forced_width = -1;
      if (c.width.is_auto()) {
        if (justify == FlexAlign::kStretch)
          child->forced_width = std::max(0.f, room - margins);
        else if (child->control == Control::kNone)
          child->forced_width = std::max(0.f, std::min(room - margins, MaxContent(child) + PaddingBorder(*child, 0, true)));
      }
      child->forced_height = -1;
      LayOutBlock(child, 0, 0, room, -1);
    }
    // The rows: the templates' tracks, then grid-auto-rows' in turn for the rows placement added.
    size_t row_count = explicit_rows;
    for (const internal::GridCells& at : cells) row_count = std::max(row_count, at.row + at.rows);
    std::vector<internal::GridTrack> row_tracks;
    for (size_t r = 0; r < row_count; ++r) {
      internal::GridTrack track{0, 0, true};
      if (r < s.grid_rows.size()) track = s.grid_rows[r];
      else if (r >= explicit_rows && !s.grid_auto_rows.empty())
        track = s.grid_auto_rows[(r - explicit_rows) % s.grid_auto_rows.size()];
      if (track.fit) track.fr = 0;  // an auto row is as high as its items
      row_tracks.push_back(track);
    }
    std::vector<internal::GridRowItem> row_items;
    for (size_t i = 0; i < items.size(); ++i)
      row_items.push_back({cells[i].row, cells[i].rows, items[i]->height + items[i]->margin[kTop] + items[i]->margin[kBottom]});
    const std::vector<float> heights = internal::SizeGridRows(row_tracks, row_items, height, row_gap);
    std::vector<float> tops(heights.size(), 0);
    for (size_t r = 1; r < heights.size(); ++r) tops[r] = tops[r - 1] + heights[r - 1] + row_gap;
    for (size_t i = 0; i < items.size(); ++i) {
      Box* child = items[i];
      const Style& c = child->style;
      const internal::GridCells& at = cells[i];
      const float across = cell_width(at);
      const float down = tops[at.row + at.rows - 1] + heights[at.row + at.rows - 1] - tops[at.row];
      const FlexAlign align = c.align_self.value_or(s.align_items);
      const float room = down - child->margin[kTop] - child->margin[kBottom];
      if (align == FlexAlign::kStretch && c.height.is_auto() && std::fabs(room - child->height) > 0.001f) {
        child->forced_height = std::max(0.f, room);
        LayOutBlock(child, 0, 0, across, -1);
      }
      const float free_down = room - child->height;
      const float offset_down = align == FlexAlign::kEnd ? free_down : align == FlexAlign::kCenter ? free_down / 2 : 0;
      const FlexAlign justify = c.justify_self.value_or(s.justify_items);
      const float free_across = across - child->width - child->margin[kLeft] - child->margin[kRight];
      const float offset_across = justify == FlexAlign::kEnd      ? free_across
                                  : justify == FlexAlign::kCenter ? free_across / 2
                                                                  : 0;
      MoveX(child, x + lefts[at.column] + child->margin[kLeft] + std::max(0.f, offset_across) - child->x);
      Shift(child, y + tops[at.row] + child->margin[kTop] + offset_down - child->y);
      child->forced_width = child->forced_height = -1;
    }
    if (heights.empty()) return 0;
    return tops.back() + heights.back();
  }

  float ControlContentHeight(Box* box, float content_w) {
    const float line = measure_->LineHeight(box->style);
    switch (box->control) {
      case Control::kCheckbox:
      case Control::kRadio:
        return box->style.height.is_auto() ? 11 : 0;
      case Control::kImage:
        // A height given stands (a canvas's attributes are its bitmap's size, not its box's); else
        // the image's, scaled with the width it was given.
        if (std::optional<float> given = AttributeNumber(*box->node, "height"); given && box->node->tag() != "canvas")
          return *given;
        if (box->image_width > 0) return content_w * box->image_height / box->image_width;
        return box->node->tag() == "canvas" ? box->image_height : 0;
      case Control::kTextArea:
        return line * AttributeNumber(*box->node, "rows").value_or(2);
      case Control::kFrame:
        return kFrameHeight;
      case Control::kSelect:
        return box->list_rows > 0 ? line * float(box->list_rows) : line;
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
      case Control::kImage: {
        // A width given stands; else the image's, scaled with a height given.
        const bool canvas = box->node->tag() == "canvas";
        if (std::optional<float> given = AttributeNumber(*box->node, "width"); given && !canvas) return *given;
        if (box->image_height <= 0) return canvas ? box->image_width : 0;
        std::optional<float> height;
        if (!s.height.is_auto() && s.height.unit == Length::Unit::kPx) height = s.height.Resolve(0);
        else if (!canvas) height = AttributeNumber(*box->node, "height");
        return height ? *height * box->image_width / box->image_height : box->image_width;
      }
      case Control::kTextField:
        return measure_->Width(s, "0") * AttributeNumber(*box->node, "size").value_or(20);
      case Control::kTextArea:
        return measure_->Width(s, "0") * AttributeNumber(*box->node, "cols").value_or(20);
      case Control::kSelect: {
        if (box->list_rows == 0) return measure_->Width(s, box->text) + 20;
        float widest = 0;
        Style bold = s;
        bold.weight = 700;
        for (const Box::OptionRow& row : box->options)
          widest = std::max(widest, row.group ? measure_->Width(bold, row.label)
                                              : measure_->Width(s, row.label) + (row.indented ? kOptionGroupIndent : 0));
        return widest + 8;
      }
      case Control::kButtonValue:
        return measure_->Width(s, box->text);
      case Control::kFrame:
        return kFrameWidth;
      case Control::kNone:
        break;
    }
    if (s.mode != Mode::kFlow) return ItemsContent(box, false);
    if (HasBlockChildren(*box)) {
      float widest = 0;
      for (auto& child : box->children) {
        if (child->out_of_flow) continue;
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
      if (child->out_of_flow) {
        // Where the lines' content starts.
        if (!measuring) child->static_x = line_x_, child->static_y = line_y_;
        continue;
      }
      if (child->floating) {
        Piece piece;
        piece.kind = Piece::Kind::kFloat;
        piece.owner = child;
        if (measuring) piece.width = MaxContent(child) + HorizontalFrame(*child);
        pieces->push_back(std::move(piece));
        continue;
      }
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
          // An inline element's margin, border and padding take room before its first piece and
          // after its last, as pieces of no text.
          const Style& c = child->style;
          auto edge = [&](int side) {
            Piece piece;
            piece.owner = child;
            piece.inlines = nested;
            piece.width = std::max(0.f, c.margin[side].Resolve(available_)) + c.Border(side) +
                          c.padding[side].Resolve(available_);
            (side == kLeft ? piece.starts : piece.ends) = child;
            if (piece.width > 0) pieces->push_back(std::move(piece));
          };
          edge(kLeft);
          CollectPieces(child, nested, pieces, measuring);
          edge(kRight);
          break;
        }
        case Box::Kind::kAtomic:
        case Box::Kind::kBlock: {
          if (Piece* last = LastInLine(pieces); pending_space_ && last && last->kind != Piece::Kind::kBreak)
            last->space_after = true;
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

  // The last piece that takes room on a line (floats take none).
  static Piece* LastInLine(std::vector<Piece>* pieces) {
    for (auto it = pieces->rbegin(); it != pieces->rend(); ++it)
      if (it->kind != Piece::Kind::kFloat) return &*it;
    return nullptr;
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
    auto add_word = [&](std::string word, size_t end) {
      Piece piece;
      piece.owner = &text_box;
      piece.start = end - word.size();
      piece.end = end;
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
      for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
          if (!line.empty()) add_word(std::move(line), i);
          line.clear();
          add_break();
        } else {
          line += c == '\t' ? ' ' : c;
        }
      }
      if (!line.empty()) add_word(std::move(line), text.size());
      return;
    }
    std::string word;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const bool white = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
      if (!white) {
        if (Piece* last = LastInLine(pieces); pending_space_ && word.empty() && last && last->kind != Piece::Kind::kBreak) {
          last->space_after = true;
          if (last->space_width == 0) last->space_width = space;
        }
        pending_space_ = false;
        word += c;
        continue;
      }
      if (!word.empty()) add_word(std::move(word), i);
      word.clear();
      if (keep_breaks && c == '\n') {
        add_break();
        continue;
      }
      pending_space_ = true;
    }
    if (!word.empty()) add_word(std::move(word), text.size());
  }

  // Lines of the block's inline content; answers their height.
  float LayOutLines(Box* box, float x, float y, float width) {
    available_ = width;
    pending_space_ = false;
    std::vector<Piece> pieces;
    const float outer_x = line_x_, outer_y = line_y_;
    line_x_ = x;
    line_y_ = y;
    CollectPieces(box, {}, &pieces, false);
    line_x_ = outer_x;
    line_y_ = outer_y;
    const Style& s = box->style;
    const bool wrap = s.white_space == WhiteSpace::kNormal || s.white_space == WhiteSpace::kPreWrap ||
                      s.white_space == WhiteSpace::kPreLine;
    std::vector<Line> lines;
    Line line;
    float pen = 0;
    float cursor = y;
    // The room a line at the cursor has beside the floats.
    float line_left = x, line_right = x + width;
    // (The strut is measured only when there are floats to find room beside.)
    std::optional<float> strut;
    auto find_room = [&]() {
      if (!floats_ || floats_->empty()) return;
      if (!strut) strut = measure_->LineHeight(s);
      std::tie(line_left, line_right) = FloatBand(cursor, std::max(*strut, 1.f), x, x + width);
    };
    find_room();
    // Heights and baselines: each piece's line height, centred on its face's ascent and descent
    // (half the leading above, half below), with the block's own font as the line's strut.
    auto settle = [&](Line& current) {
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
        if (piece.kind != Piece::Kind::kBreak && piece.kind != Piece::Kind::kFloat) right = piece.x + piece.width;
      }
      current.top = cursor;
      current.baseline = above;
      current.height = above + below;
      current.width = right;
      const float room = line_right - line_left;
      const float shift = s.align == Align::kCenter ? (room - right) / 2 : s.align == Align::kRight ? room - right : 0;
      for (Piece& piece : current.pieces) {
        if (piece.kind == Piece::Kind::kFloat) continue;
        piece.x += line_left + std::max(0.f, shift);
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
    };
    auto finish = [&](bool forced) {
      if (line.pieces.empty() && !forced) return;
      settle(line);
      lines.push_back(std::move(line));
      line = Line();
      pen = 0;
      find_room();
    };
    for (size_t i = 0; i < pieces.size(); ++i) {
      Piece& piece = pieces[i];
      if (piece.kind == Piece::Kind::kBreak) {
        line.pieces.push_back(piece);
        finish(true);
        continue;
      }
      if (piece.kind == Piece::Kind::kFloat) {
        // A float goes beside the line it is met on; the line makes room for it.
        PlaceFloat(const_cast<Box*>(piece.owner), x, x + width, cursor);
        find_room();
        line.pieces.push_back(piece);
        continue;
      }
      const bool nowrap_here = !wrap || (piece.owner && piece.owner->style.white_space == WhiteSpace::kNowrap);
      float gap = 0;
      const Piece* last = LastInLine(&line.pieces);
      if (last) gap = last->space_after ? last->space_width : 0;
      if (last && !nowrap_here && pen + gap + piece.width > line_right - line_left &&
          (gap > 0 || piece.kind == Piece::Kind::kAtomic || last->kind == Piece::Kind::kAtomic)) {
        finish(false);
        gap = 0;
      }
      piece.x = pen + gap;
      pen = piece.x + piece.width;
      line.pieces.push_back(piece);
    }
    finish(false);

    const float height = cursor - y;
    lines_[box] = std::move(lines);
    return height;
  }


 public:
  // ---- Positioning ----

  // Once the flow is laid out: relative (and sticky) boxes move by their offsets, and absolute
  // and fixed ones are laid out against their containing blocks (the padding box of the nearest
  // positioned ancestor, else `viewport`; a fixed box's is always the viewport), outermost first.
  void PositionBoxes(Box* box, const Area& containing, const Area& viewport) {
    for (const auto& holder : box->children) {
      Box* child = holder.get();
      const Style& c = child->style;
      if (child->out_of_flow) {
        LayOutPositioned(child, c.position == Position::kFixed ? viewport : containing);
      } else if ((c.position == Position::kRelative || c.position == Position::kSticky) &&
                 child->kind != Box::Kind::kInline && child->kind != Box::Kind::kText) {
        const Area parent = PaddingArea(*box);
        const float dx = !c.inset[kLeft].is_auto()    ? c.inset[kLeft].Resolve(parent.width)
                         : !c.inset[kRight].is_auto() ? -c.inset[kRight].Resolve(parent.width)
                                                      : 0;
        const float dy = !c.inset[kTop].is_auto()      ? c.inset[kTop].Resolve(parent.height)
                         : !c.inset[kBottom].is_auto() ? -c.inset[kBottom].Resolve(parent.height)
                                                       : 0;
        MoveX(child, dx);
        Shift(child, dy);
      }
      PositionBoxes(child, child->Positioned() ? PaddingArea(*child) : containing, viewport);
    }
  }

  static Area PaddingArea(const Box& box) {
    const Style& s = box.style;
    return {box.x + s.Border(kLeft), box.y + s.Border(kTop), std::max(0.f, box.width - s.Border(kLeft) - s.Border(kRight)),
            std::max(0.f, box.height - s.Border(kTop) - s.Border(kBottom))};
  }

  // Where a positioned box's border box starts along one axis: centred between both insets when
  // both its margins there are auto, else from the inset given, else where it stood in flow.
  static float PlaceOnAxis(std::optional<float> start, std::optional<float> end, bool margins_auto, float cb_start,
                           float cb_size, float size, float margin_start, float margin_end, float static_start) {
    if (start && end && margins_auto) return cb_start + *start + std::max(0.f, (cb_size - *start - *end - size) / 2);
    if (start) return cb_start + *start + margin_start;
    if (end) return cb_start + cb_size - *end - margin_end - size;
    return static_start + margin_start;
  }

  void LayOutPositioned(Box* box, const Area& cb) {
    const Style& s = box->style;
    auto inset = [&](int side) -> std::optional<float> {
      if (s.inset[side].is_auto()) return std::nullopt;
      return s.inset[side].Resolve(side == kTop || side == kBottom ? cb.height : cb.width);
    };
    const std::optional<float> left = inset(kLeft), right = inset(kRight), top = inset(kTop), bottom = inset(kBottom);
    float margin[4];
    bool is_auto[4];
    Margins(*box, cb.width, margin, is_auto);
    box->forced_width = box->forced_height = -1;
    // Both insets of an axis and an auto size: the box fills what lies between them.
    if (s.width.is_auto() && !s.fit_width && left && right)
      box->forced_width = std::max(PaddingBorder(*box, cb.width, true), cb.width - *left - *right - margin[kLeft] - margin[kRight]);
    if (s.height.is_auto() && !s.fit_height && top && bottom)
      box->forced_height =
          std::max(PaddingBorder(*box, cb.width, false), cb.height - *top - *bottom - margin[kTop] - margin[kBottom]);
    LayOutBlock(box, 0, 0, cb.width, cb.height);
    const float x = PlaceOnAxis(left, right, is_auto[kLeft] && is_auto[kRight], cb.x, cb.width, box->width,
                                margin[kLeft], margin[kRight], box->static_x);
    const float y = PlaceOnAxis(top, bottom, is_auto[kTop] && is_auto[kBottom], cb.y, cb.height, box->height,
                                margin[kTop], margin[kBottom], box->static_y);
    MoveX(box, x - box->x);
    Shift(box, y - box->y);
    box->forced_width = box->forced_height = -1;
  }

  // How far a box's content reaches right and down (its children's margin boxes, its lines'
  // words, and theirs, but not past a descendant that clips its own): in flow, or with
  // `positioned` its positioned descendants too (a fixed one is the viewport's). Only grows
  // `*right` and `*bottom`.
  void FlowExtent(const Box& box, float* right, float* bottom, bool positioned = false) const {
    if (const std::vector<Line>* lines = LinesOf(&box))
      for (const Line& line : *lines) {
        if (!line.pieces.empty()) *bottom = std::max(*bottom, line.top + line.height);
        for (const Piece& piece : line.pieces) *right = std::max(*right, piece.x + piece.width);
      }
    for (const auto& holder : box.children) {
      const Box& child = *holder;
      if (child.kind == Box::Kind::kText || child.kind == Box::Kind::kBreak) continue;
      if (child.out_of_flow && (!positioned || child.style.position == Position::kFixed)) continue;
      if (child.kind != Box::Kind::kInline) {
        *right = std::max(*right, child.x + child.width + std::max(0.f, child.margin[kRight]));
        *bottom = std::max(*bottom, child.y + child.height + std::max(0.f, child.margin[kBottom]));
        if (child.style.clips) continue;
      }
      FlowExtent(child, right, bottom, positioned);
    }
  }

  // Once every box is placed: each box that scrolls its overflow learns what its content reaches,
  // takes its offset from `offsets` held within that, and moves its content by it (the boxes
  // inside it, its lines; not a fixed box, which stays with the viewport). Outer boxes first; an
  // inner one's extent does not change with its ancestors' offsets.
  void ApplyScrolls(Box* box, const std::unordered_map<const DomNode*, ScrollOffset>& offsets,
                    const CaretReveal& reveal = {}) {
    if (box->scroller && (box->control == Control::kTextArea || box->control == Control::kTextField)) {
      ApplyControlScroll(box, offsets, reveal);
    } else if (box->scroller) {
      const Area pad = PaddingArea(*box);
      box->client_width = std::max(0.f, pad.width - (box->bar_y ? kScrollBarSize : 0));
      box->client_height = std::max(0.f, pad.height - (box->bar_x ? kScrollBarSize : 0));
      float right = pad.x, bottom = pad.y;
      FlowExtent(*box, &right, &bottom, /*positioned=*/true);
      box->scroll_width = std::max(box->client_width, std::floor(right + box->padding[kRight] - pad.x + 0.01f));
      box->scroll_height = std::max(box->client_height, std::floor(bottom + box->padding[kBottom] - pad.y + 0.01f));
      ScrollOffset wanted;
      if (auto found = offsets.find(box->node); found != offsets.end()) wanted = found->second;
      auto held = [](float value, float most) {
        return std::isfinite(value) ? std::clamp(std::round(value), 0.f, std::max(0.f, std::floor(most))) : 0.f;
      };
      box->offset.x = held(wanted.x, box->scroll_width - box->client_width);
      box->offset.y = held(wanted.y, box->scroll_height - box->client_height);
      if (box->offset.x != 0 || box->offset.y != 0) {
        for (const auto& child : box->children) {
          if (child->out_of_flow && child->style.position == Position::kFixed) continue;
          MoveX(child.get(), -box->offset.x);
          Shift(child.get(), -box->offset.y);
        }
        if (auto found = lines_.find(box); found != lines_.end())
          for (Line& line : found->second) {
            line.top -= box->offset.y;
            for (Piece& piece : line.pieces) {
              piece.x -= box->offset.x;
              piece.baseline -= box->offset.y;
            }
          }
      }
    }
    for (const auto& child : box->children) ApplyScrolls(child.get(), offsets, reveal);
  }

  // A text area's content is its lines (a line's height each, within its padding); a text field's,
  // its text's width. The caret of the focused one, when asked, is brought into view: the nearest
  // offset that shows its line (a text area's) or its place along the text (a field's).
  void ApplyControlScroll(Box* box, const std::unordered_map<const DomNode*, ScrollOffset>& offsets,
                          const CaretReveal& reveal) {
    const Style& s = box->style;
    const Area pad = PaddingArea(*box);
    const float line_height = measure_->LineHeight(s);
    const float pad_top = s.padding[kTop].Resolve(0), pad_bottom = s.padding[kBottom].Resolve(0);
    const float pad_left = s.padding[kLeft].Resolve(0), pad_right = s.padding[kRight].Resolve(0);
    const std::u16string text = base::Utf8ToUtf16(box->text);
    const size_t caret = reveal.control == box->node && reveal.caret >= 0 && !box->placeholder
                             ? std::min(size_t(reveal.caret), text.size())
                             : std::u16string::npos;
    ScrollOffset wanted;
    if (auto found = offsets.find(box->node); found != offsets.end()) wanted = found->second;
    auto held = [](float value, float most) {
      return std::isfinite(value) ? std::clamp(std::round(value), 0.f, std::max(0.f, std::floor(most))) : 0.f;
    };
    // The nearest offset of a view `view` long that shows [start, start + length).
    auto nearest = [](float offset, float start, float length, float view) {
      if (start < offset) return start;
      if (start + length > offset + view) return start + length - view;
      return offset;
    };
    box->bar_x = false;
    if (box->control == Control::kTextArea) {
      const float lines = float(std::count(text.begin(), text.end(), u'\n') + 1);
      const float content = std::floor(pad_top + lines * line_height + pad_bottom + 0.01f);
      const Overflow overflow = s.UsedOverflow(false);
      // A text area's lines scroll whatever its overflow says; visible reads as auto.
      box->bar_y = overflow == Overflow::kScroll ||
                   (overflow != Overflow::kHidden && overflow != Overflow::kClip && content > pad.height + 0.5f);
      box->client_width = std::max(0.f, pad.width - (box->bar_y ? kScrollBarSize : 0));
      box->client_height = pad.height;
      box->scroll_width = box->client_width;
      box->scroll_height = std::max(box->client_height, content);
      if (caret != std::u16string::npos) {
        // The caret's line, with the padding above the first line and below the last.
        const float line = float(std::count(text.begin(), text.begin() + ptrdiff_t(caret), u'\n'));
        const float start = line == 0 ? 0 : pad_top + line * line_height;
        const float end = line + 1 == lines ? box->scroll_height : pad_top + (line + 1) * line_height;
        wanted.y = nearest(std::isfinite(wanted.y) ? wanted.y : 0, start, end - start, box->client_height);
      }
      wanted.x = 0;
    } else {
      box->bar_y = false;
      box->client_width = pad.width;
      box->client_height = pad.height;
      const float width = measure_->Width(s, box->text);
      box->scroll_width = std::max(box->client_width, std::ceil(pad_left + width + pad_right));
      box->scroll_height = box->client_height;
      if (caret != std::u16string::npos) {
        // The caret's place, one pixel wide, inside the field's content box.
        const float at = pad_left + measure_->Width(s, base::Utf16ToUtf8(text.substr(0, caret)));
        const float inner = std::max(1.f, box->client_width - pad_left - pad_right);
        wanted.x = nearest(std::isfinite(wanted.x) ? wanted.x : 0, at - pad_left, 1, inner);
      }
      wanted.y = 0;
    }
    box->offset.x = held(wanted.x, box->scroll_width - box->client_width);
    box->offset.y = held(wanted.y, box->scroll_height - box->client_height);
  }

  void MoveX(Box* box, float dx) {
    if (dx == 0) return;
    box->x += dx;
    box->static_x += dx;
    for (auto& child : box->children) MoveX(child.get(), dx);
    auto found = lines_.find(box);
    if (found != lines_.end())
      for (Line& line : found->second)
        for (Piece& piece : line.pieces) piece.x += dx;
  }


 private:
  TextMeasure* measure_;
  std::unordered_map<const Box*, std::vector<Line>> lines_;
  float available_ = 0;
  bool pending_space_ = false;
  float line_x_ = 0, line_y_ = 0;
  std::vector<Box*>* floats_ = nullptr;  // the floats of the formatting context being laid out
};

// ---- Painting ----

// The colour of a lit option (an open select's highlighted one, a focused list box's chosen ones).
constexpr uint32_t kLitRow = 0xFF1967D2u;

class Painter {
  using Radii = DisplayItem::Radii;

 public:
  Painter(const Layout& layout, const LayoutInput& input, PageDisplayList* list, LayoutResult* result)
      : layout_(layout), input_(input), list_(list), result_(result) {}

  // A colour with the opacity of the boxes being painted: each item is as translucent as the
  // boxes around it make it (where their items overlap, each shows through the other, unlike
  // one image of the box made translucent).
  uint32_t Faded(uint32_t color) const {
    if (opacity_ >= 1) return color;
    const uint32_t alpha = uint32_t(std::lround(float(color >> 24) * opacity_));
    return (std::min<uint32_t>(alpha, 255) << 24) | (color & 0xFFFFFFu);
  }

  // Multiplies the opacity for what a box paints; the destructor puts it back.
  class Translucent {
   public:
    Translucent(Painter* painter, const Box& box) : painter_(painter), kept_(painter->opacity_) {
      painter_->opacity_ *= box.style.opacity;
    }
    ~Translucent() { painter_->opacity_ = kept_; }

   private:
    Painter* painter_;
    float kept_;
  };

  // Paints the root's stacking context: the page.
  void Paint(const Box& root, const Box* canvas_owner) {
    canvas_owner_ = canvas_owner;
    PaintStack(root);
  }

  // Whether a filled area of `color` (faded by the opacity around it, in place) shows and fits: not
  // transparent or empty, inside the clips, in view, and `bytes` more within the list's budget.
  bool Admits(float x, float y, float width, float height, uint32_t* color, size_t bytes) {
    *color = Faded(*color);
    if ((*color >> 24) == 0 || width <= 0 || height <= 0) return false;
    if (!InsideClip(x, y, width, height)) return false;
    return Visible(x, y, width, height) && Fits(bytes);
  }

  float right() const { return right_; }
  float bottom() const { return bottom_; }

  void Rect(float x, float y, float width, float height, uint32_t color) {
    if (!Admits(x, y, width, height, &color, 24)) return;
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
  // A stacking context, painted back to front: its own background and borders; the positioned
  // boxes in it of negative z-index; its content in flow; then the positioned boxes of z-index
  // auto or 0 in tree order, and those above 0 by their z-index. A positioned box of z-index
  // auto paints as one, but the positioned boxes within it belong to the context around it.
  void PaintStack(const Box& root) {
    const Translucent translucent(this, root);
    std::vector<const Box*> positioned;
    CollectPositioned(root, &positioned);
    std::stable_sort(positioned.begin(), positioned.end(), [](const Box* a, const Box* b) {
      return a->style.z_index.value_or(0) < b->style.z_index.value_or(0);
    });
    PaintOwn(root);
    const bool clipped = root.style.clips && PushBoxClip(root);
    for (const Box* box : positioned)
      if (box->style.z_index.value_or(0) < 0) PaintPositioned(*box, root);
    PaintContent(root);
    for (const Box* box : positioned)
      if (box->style.z_index.value_or(0) >= 0) PaintPositioned(*box, root);
    if (clipped) PaintScrollBars(root);
    if (clipped) PopClip();
  }

  static void CollectPositioned(const Box& box, std::vector<const Box*>* out) {
    for (const auto& child : box.children) {
      if (child->Positioned()) out->push_back(child.get());
      if (!child->StackingContext()) CollectPositioned(*child, out);
    }
  }

  // A positioned box of `root`'s context, within the clips of its ancestors below the root that
  // clip it: a relative box's every one; an absolute box's those at and above its containing
  // block; a fixed box's none.
  void PaintPositioned(const Box& box, const Box& root) {
    std::optional<Area> clip;
    if (box.style.position != Position::kFixed) {
      bool applies = box.style.position != Position::kAbsolute;
      for (const Box* above = box.parent; above && above != &root; above = above->parent) {
        if (above->Positioned()) applies = true;
        if (!applies || !above->style.clips) continue;
        const Area area = Layout::PaddingArea(*above);
        if (!clip) {
          clip = area;
          continue;
        }
        const float left = std::max(clip->x, area.x), top = std::max(clip->y, area.y);
        const float right = std::min(clip->x + clip->width, area.x + area.width);
        const float bottom = std::min(clip->y + clip->height, area.y + area.height);
        clip = Area{left, top, std::max(0.f, right - left), std::max(0.f, bottom - top)};
      }
    }
    const bool clipped = clip && PushClip(*clip);
    if (box.StackingContext()) {
      PaintStack(box);
    } else {
      const Translucent translucent(this, box);
      PaintOwn(box);
      const bool own = box.style.clips && PushBoxClip(box);
      PaintContent(box);
      if (own) PaintScrollBars(box);
      if (own) PopClip();
    }
    if (clipped) PopClip();
  }

  // A box in flow and what it holds (its positioned descendants paint with their context).
  void PaintFlow(const Box& box) {
    if (box.Positioned()) return;
    if (box.StackingContext()) {
      PaintStack(box);
      return;
    }
    PaintOwn(box);
    const bool clipped = box.style.clips && PushBoxClip(box);
    PaintContent(box);
    if (clipped) PaintScrollBars(box);
    if (clipped) PopClip();
  }

  void PaintOwn(const Box& box) {
    const Style& s = box.style;
    // The boxes go to the result in the order they paint, so the pointer finds the topmost last.
    if (box.node && box.node->is_element()) {
      LaidOutBox laid{box.node, box.x, box.y, box.width, box.height};
      for (int side = 0; side < 4; ++side) laid.border[side] = s.Border(side);
      laid.visible = s.visible;
      laid.pointer_events = s.pointer_events;
      laid.cursor = s.cursor;
      laid.clip = OpenClip();
      result_->boxes.push_back(std::move(laid));
      if (box.scroller) {
        const Area pad = Layout::PaddingArea(box);
        LaidOutScroller scroller{box.node, pad.x, pad.y, pad.width, pad.height};
        scroller.client_width = box.client_width;
        scroller.client_height = box.client_height;
        scroller.scroll_width = box.scroll_width;
        scroller.scroll_height = box.scroll_height;
        scroller.offset = box.offset;
        scroller.bar_x = box.bar_x;
        scroller.bar_y = box.bar_y;
        auto user = [](Overflow o) { return o == Overflow::kAuto || o == Overflow::kScroll; };
        scroller.user_x = user(s.UsedOverflow(true));
        scroller.user_y = user(s.UsedOverflow(false));
        // A text area's lines scroll for the user unless its overflow hides them; a field's text
        // follows its caret only.
        if (box.control == Control::kTextArea) {
          const Overflow overflow = s.UsedOverflow(false);
          scroller.user_x = false;
          scroller.user_y = overflow != Overflow::kHidden && overflow != Overflow::kClip;
        } else if (box.control == Control::kTextField) {
          scroller.user_x = scroller.user_y = false;
        }
        scroller.clip = OpenClip();
        result_->scrollers.push_back(std::move(scroller));
      }
      if (box.control == Control::kFrame) {
        // The frame's viewport, drawn into at the place its content box paints (PaintControl).
        LaidOutFrame frame{box.node};
        frame.x = box.x + s.Border(kLeft) + box.padding[kLeft];
        frame.y = box.y + s.Border(kTop) + box.padding[kTop];
        frame.width = std::max(0.f, box.width - s.Border(kLeft) - s.Border(kRight) - box.padding[kLeft] - box.padding[kRight]);
        frame.height =
            std::max(0.f, box.height - s.Border(kTop) - s.Border(kBottom) - box.padding[kTop] - box.padding[kBottom]);
        frame.clip = OpenClip();
        frame.clip_depth = clips_.size();
        frame.opacity = opacity_;
        if (const std::string* scrolling = box.node->GetAttribute("scrolling")) {
          const std::string value = Lower(Trim(*scrolling));
          frame.no_scrolling = value == "no" || value == "off" || value == "noscroll";
        }
        result_->frames.push_back(std::move(frame));
      }
    }
    // What a clip hides does not make the document larger.
    Reach(box.x + box.width + std::max(0.f, box.margin[kRight]), box.y + box.height + std::max(0.f, box.margin[kBottom]));
    if (!s.visible) return;
    // The corners' radii, which the shadows, the background and the borders follow.
    const Radii outer = OuterRadii(box);
    // Shadows below the box, the last first; a blurred one as a few layers fading outwards.
    for (auto shadow = s.shadows.rbegin(); shadow != s.shadows.rend(); ++shadow) {
      const float left = box.x + shadow->x - shadow->spread, top = box.y + shadow->y - shadow->spread;
      const float width = box.width + 2 * shadow->spread, height = box.height + 2 * shadow->spread;
      if (shadow->blur <= 0) {
        const float spread = shadow->spread;
        RoundRect(left, top, width, height, InsetRadii(outer, -spread, -spread, -spread, -spread), shadow->color);
        continue;
      }
      constexpr int kLayers = 4;
      const uint32_t alpha = (shadow->color >> 24) / kLayers;
      const uint32_t layer_color = (alpha << 24) | (shadow->color & 0xFFFFFFu);
      for (int layer = 0; layer < kLayers; ++layer) {
        const float grow = shadow->blur / 2 - shadow->blur * (float(layer) + 0.5f) / kLayers;
        const float spread = shadow->spread + grow;
        RoundRect(left - grow, top - grow, width + 2 * grow, height + 2 * grow,
                  InsetRadii(outer, -spread, -spread, -spread, -spread), layer_color);
      }
    }
    if (&box != canvas_owner_) RoundRect(box.x, box.y, box.width, box.height, outer, s.background);
    PaintBackgroundImage(box, outer);
    PaintBackgroundGradient(box, outer);
    PaintBorders(box, outer);
    if (box.style.display == Display::kListItem && s.marker != ListMarker::kNone) PaintMarker(box);
    if (box.control != Control::kNone) PaintControl(box);
  }

  // The clip open now, as the pointer meets it.
  std::optional<ClipRect> OpenClip() const {
    if (clips_.empty()) return std::nullopt;
    const Area& clip = clips_.back();
    return ClipRect{clip.x, clip.y, clip.width, clip.height};
  }

  // Notes how far the document reaches, within the clips open now.
  void Reach(float right, float bottom) {
    if (!clips_.empty()) {
      right = std::min(right, clips_.back().x + clips_.back().width);
      bottom = std::min(bottom, clips_.back().y + clips_.back().height);
    }
    right_ = std::max(right_, right);
    bottom_ = std::max(bottom_, bottom);
  }

  // A scrolling box's bars over its content, inside its padding box: a track with its thumb for
  // each axis that has one, and the corner between two.
  void PaintScrollBars(const Box& box) {
    if (!box.scroller || (!box.bar_x && !box.bar_y) || !box.style.visible) return;
    const Area pad = Layout::PaddingArea(box);
    const bool dragged = input_.dragged_thumb && input_.dragged_thumb == box.node;
    if (box.bar_y) {
      const float x = pad.x + pad.width - kScrollBarSize;
      Rect(x, pad.y, kScrollBarSize, box.client_height, kScrollTrackColor);
      float start = 0, length = 0;
      ScrollThumb(box.client_height, box.scroll_height, box.offset.y, &start, &length);
      Rect(x + 3, pad.y + start, kScrollBarSize - 6, length, dragged ? kScrollThumbDraggedColor : kScrollThumbColor);
    }
    if (box.bar_x) {
      const float y = pad.y + pad.height - kScrollBarSize;
      Rect(pad.x, y, box.client_width, kScrollBarSize, kScrollTrackColor);
      float start = 0, length = 0;
      ScrollThumb(box.client_width, box.scroll_width, box.offset.x, &start, &length);
      Rect(pad.x + start, y + 3, length, kScrollBarSize - 6, dragged ? kScrollThumbDraggedColor : kScrollThumbColor);
    }
    if (box.bar_x && box.bar_y)
      Rect(pad.x + box.client_width, pad.y + box.client_height, kScrollBarSize, kScrollBarSize, kScrollCornerColor);
  }

  void PaintContent(const Box& box) {
    if (const std::vector<Line>* lines = layout_.LinesOf(&box)) {
      for (const Line& line : *lines) {
        for (const Piece& piece : line.pieces) {
          if (piece.kind == Piece::Kind::kWord) PaintWord(piece, line);
          if (piece.kind == Piece::Kind::kAtomic || piece.kind == Piece::Kind::kFloat) PaintFlow(*piece.owner);
        }
      }
      return;
    }
    if (box.style.mode != Mode::kFlow) {
      // Items in their order.
      for (const Box* item : ItemsInOrder(box)) PaintFlow(*item);
      return;
    }
    for (const auto& child : box.children)
      if (child->BlockLevel() || child->floating) PaintFlow(*child);
  }

  // Opens a clip (with room kept for its end), rounded by `radii` when any is set; false when the
  // list has no room for both.
  bool PushClip(const Area& area, const Radii* radii = nullptr) {
    const bool rounded = radii && Rounded(*radii);
    if (clips_.size() >= kMaxDisplayClipDepth || !Fits(rounded ? 80 : 48) ||
        list_->items.size() + clips_.size() + 2 > kMaxDisplayItems)
      return false;
    Area kept = area;
    if (!clips_.empty()) {
      const Area& outer = clips_.back();
      const float left = std::max(outer.x, kept.x), top = std::max(outer.y, kept.y);
      const float right = std::min(outer.x + outer.width, kept.x + kept.width);
      const float bottom = std::min(outer.y + outer.height, kept.y + kept.height);
      kept = {left, top, std::max(0.f, right - left), std::max(0.f, bottom - top)};
    }
    clips_.push_back(kept);
    DisplayItem item;
    item.kind = rounded ? DisplayItem::Kind::kRoundClip : DisplayItem::Kind::kClip;
    if (rounded) item.radii = *radii;
    item.x = std::clamp(area.x, -kMaxDisplayCoordinate, kMaxDisplayCoordinate);
    item.y = std::clamp(area.y, -kMaxDisplayCoordinate, kMaxDisplayCoordinate);
    item.width = std::clamp(area.width, 0.f, kMaxDisplayCoordinate);
    item.height = std::clamp(area.height, 0.f, kMaxDisplayCoordinate);
    list_->items.push_back(std::move(item));
    return true;
  }

  // The clip of a box's overflow: its padding box, its corners the border's inner edge's.
  bool PushBoxClip(const Box& box) {
    const Radii radii = BoxClipRadii(box);
    return PushClip(Layout::PaddingArea(box), &radii);
  }

  static Radii BoxClipRadii(const Box& box) {
    const Style& s = box.style;
    return InsetRadii(OuterRadii(box), s.Border(kTop), s.Border(kRight), s.Border(kBottom), s.Border(kLeft));
  }

  // The border box's corners as the style gives them (percentages of its width and height), all
  // scaled down by one factor where the two on a side add up to more than it; a corner with a
  // radius of 0 is square.
  static Radii OuterRadii(const Box& box) {
    Radii radii{};
    const Style& s = box.style;
    bool any = false;
    for (int corner = 0; corner < 4; ++corner) {
      const float h = std::max(0.f, s.radius[corner].h.Resolve(box.width));
      const float v = std::max(0.f, s.radius[corner].v.Resolve(box.height));
      if (!(h > 0) || !(v > 0) || !std::isfinite(h) || !std::isfinite(v)) continue;
      radii[2 * corner] = h;
      radii[2 * corner + 1] = v;
      any = true;
    }
    if (!any) return radii;
    float factor = 1;
    auto fit = [&](float side, float a, float b) {
      if (a + b > side) factor = std::min(factor, std::max(0.f, side) / (a + b));
    };
    fit(box.width, radii[0], radii[2]);   // top: top-left and top-right
    fit(box.width, radii[6], radii[4]);   // bottom: bottom-left and bottom-right
    fit(box.height, radii[1], radii[7]);  // left: top-left and bottom-left
    fit(box.height, radii[3], radii[5]);  // right: top-right and bottom-right
    if (factor < 1)
      for (float& radius : radii) radius *= factor;
    return radii;
  }

  // The radii of the edge `top`, `right`, `bottom` and `left` inside the one of `radii` (negative
  // insets lie outside it): each rounded corner less its two sides' insets; square corners stay.
  static Radii InsetRadii(const Radii& radii, float top, float right, float bottom, float left) {
    Radii out{};
    const float h[4] = {left, right, right, left}, v[4] = {top, top, bottom, bottom};
    for (int corner = 0; corner < 4; ++corner) {
      if (!(radii[2 * corner] > 0) || !(radii[2 * corner + 1] > 0)) continue;
      out[2 * corner] = std::max(0.f, radii[2 * corner] - h[corner]);
      out[2 * corner + 1] = std::max(0.f, radii[2 * corner + 1] - v[corner]);
      if (!(out[2 * corner] > 0) || !(out[2 * corner + 1] > 0)) out[2 * corner] = out[2 * corner + 1] = 0;
    }
    return out;
  }

  static bool Rounded(const Radii& radii) {
    for (float radius : radii)
      if (radius > 0) return true;
    return false;
  }

  // A filled rectangle with rounded corners (a plain one when none is).
  void RoundRect(float x, float y, float width, float height, const Radii& radii, uint32_t color) {
    if (!Rounded(radii)) {
      Rect(x, y, width, height, color);
      return;
    }
    if (!Admits(x, y, width, height, &color, 56)) return;
    DisplayItem item;
    item.kind = DisplayItem::Kind::kRoundRect;
    item.x = x;
    item.y = y;
    item.width = width;
    item.height = height;
    item.color = color;
    item.radii = radii;
    list_->items.push_back(std::move(item));
  }

  // The ring between the outer edge and one inside it (`sides`' parts of it).
  void Ring(const Area& outer, const Radii& outer_radii, const Area& inner, const Radii& inner_radii, uint32_t sides,
            uint32_t color) {
    color = Faded(color);
    if ((color >> 24) == 0 || outer.width <= 0 || outer.height <= 0 || sides == 0) return;
    if (!InsideClip(outer.x, outer.y, outer.width, outer.height)) return;
    if (!Visible(outer.x, outer.y, outer.width, outer.height) || !Fits(108)) return;
    DisplayItem item;
    item.kind = DisplayItem::Kind::kRing;
    item.x = outer.x;
    item.y = outer.y;
    item.width = outer.width;
    item.height = outer.height;
    item.color = color;
    item.radii = outer_radii;
    // The inner edge within the outer one as the list's reader checks it, float sums and all.
    item.inner_x = std::clamp(inner.x, outer.x, outer.x + outer.width);
    item.inner_y = std::clamp(inner.y, outer.y, outer.y + outer.height);
    item.inner_width = std::max(0.f, inner.width);
    item.inner_height = std::max(0.f, inner.height);
    FitRingInside(&item);
    item.inner_radii = inner_radii;
    item.sides = sides;
    list_->items.push_back(std::move(item));
  }

  // The box's background image: sized (cover, contain or its lengths) and placed in the padding
  // box, repeated as the style says over the border box, within the box's rounded corners.
  void PaintBackgroundImage(const Box& box, const Radii& outer) {
    const Style& s = box.style;
    if (s.background_image.empty() || !input_.background_image || !s.visible || s.opacity <= 0) return;
    const Area paint{box.x, box.y, box.width, box.height};
    if (paint.width <= 0 || paint.height <= 0) return;
    if (!InsideClip(paint.x, paint.y, paint.width, paint.height) || !Visible(paint.x, paint.y, paint.width, paint.height))
      return;
    const std::optional<LayoutImage> image = input_.background_image(s.background_image);
    if (!image || !image->id || !image->width || !image->height) return;
    const Area area = Layout::PaddingArea(box);
    const ImageRect tile = BackgroundTile(s, float(image->width), float(image->height), area);
    if (!(tile.width > 0) || !(tile.height > 0) || tile.width > kMaxDisplayCoordinate ||
        tile.height > kMaxDisplayCoordinate || !(std::fabs(tile.x) < kMaxDisplayCoordinate) ||
        !(std::fabs(tile.y) < kMaxDisplayCoordinate))
      return;
    // An axis that does not repeat fills only where its one copy lies.
    float left = paint.x, top = paint.y, right = paint.x + paint.width, bottom = paint.y + paint.height;
    if (!s.repeat_x) left = std::max(left, tile.x), right = std::min(right, tile.x + tile.width);
    if (!s.repeat_y) top = std::max(top, tile.y), bottom = std::min(bottom, tile.y + tile.height);
    if (!(right > left) || !(bottom > top)) return;
    const bool rounded = Rounded(outer) && PushClip(paint, &outer);
    if (Fits(48)) {
      DisplayItem item;
      item.kind = DisplayItem::Kind::kImagePattern;
      item.x = left;
      item.y = top;
      item.width = right - left;
      item.height = bottom - top;
      item.image = image->id;
      item.tile_x = tile.x;
      item.tile_y = tile.y;
      item.tile_width = tile.width;
      item.tile_height = tile.height;
      item.repeat = (s.repeat_x ? DisplayItem::kRepeatX : 0) | (s.repeat_y ? DisplayItem::kRepeatY : 0);
      list_->items.push_back(std::move(item));
    }
    if (rounded) PopClip();
  }

  // A linear gradient over the border box, its line through the padding box's centre as long as the
  // box's extent along it; a stop's length or percentage is along that line, one without a
  // position lies halfway between its neighbours, and none goes back past the one before.
  void PaintBackgroundGradient(const Box& box, const Radii& outer) {
    const Style& s = box.style;
    if (!s.background_gradient || !s.visible || s.opacity <= 0) return;
    const Style::Gradient& g = *s.background_gradient;
    const Area paint{box.x, box.y, box.width, box.height};
    const Area area = Layout::PaddingArea(box);
    if (paint.width <= 0 || paint.height <= 0 || area.width <= 0 || area.height <= 0) return;
    if (!InsideClip(paint.x, paint.y, paint.width, paint.height) || !Visible(paint.x, paint.y, paint.width, paint.height))
      return;
    float dx = g.dx, dy = g.dy;
    if (g.corner_x || g.corner_y) {
      // Towards a corner: square to the diagonal between the two corners beside it.
      dx = float(g.corner_x) * area.height;
      dy = float(g.corner_y) * area.width;
      const float norm = std::hypot(dx, dy);
      dx /= norm;
      dy /= norm;
    }
    const float length = std::fabs(area.width * dx) + std::fabs(area.height * dy);
    if (!(length > 0)) return;
    const float cx = area.x + area.width / 2, cy = area.y + area.height / 2;
    std::vector<std::optional<float>> offsets;
    for (const auto& [color, position] : g.stops)
      offsets.push_back(position ? std::optional<float>(position->Resolve(length) / length) : std::nullopt);
    if (!offsets.front()) offsets.front() = 0.f;
    if (!offsets.back()) offsets.back() = 1.f;
    float highest = *offsets.front();
    for (std::optional<float>& offset : offsets)
      if (offset) offset = highest = std::max(highest, *offset);
    for (size_t i = 1; i < offsets.size(); ++i) {
      if (offsets[i]) continue;
      size_t next = i;
      while (!offsets[next]) ++next;
      const float from = *offsets[i - 1], to = *offsets[next];
      for (size_t k = i; k < next; ++k) offsets[k] = from + (to - from) * float(k - i + 1) / float(next - i + 1);
    }
    // The list's stops lie from 0 to 1: the line is stretched to take in stops beyond its ends.
    const float first = std::min(0.f, *offsets.front()), last = std::max(1.f, *offsets.back());
    DisplayItem item;
    item.kind = DisplayItem::Kind::kLinearGradient;
    item.x = paint.x;
    item.y = paint.y;
    item.width = paint.width;
    item.height = paint.height;
    item.start_x = cx + dx * length * (first - 0.5f);
    item.start_y = cy + dy * length * (first - 0.5f);
    item.end_x = cx + dx * length * (last - 0.5f);
    item.end_y = cy + dy * length * (last - 0.5f);
    for (size_t i = 0; i < offsets.size(); ++i) {
      const float offset = std::clamp((*offsets[i] - first) / (last - first), 0.f, 1.f);
      item.stops.push_back({item.stops.empty() ? offset : std::max(offset, item.stops.back().offset),
                            Faded(g.stops[i].first)});
    }
    for (float value : {item.start_x, item.start_y, item.end_x, item.end_y})
      if (!(std::fabs(value) < kMaxDisplayCoordinate)) return;
    const bool rounded = Rounded(outer) && PushClip(paint, &outer);
    if (Fits(48 + 8 * item.stops.size())) list_->items.push_back(std::move(item));
    if (rounded) PopClip();
  }

  // An image's picture in its content box as its object-fit places it (centred), clipped to the
  // box where it reaches past it.
  void PaintImage(const Box& box, float left, float top, float width, float height) {
    if (!box.image_id || width <= 0 || height <= 0 || box.style.opacity <= 0 || !box.style.visible) return;
    const float iw = box.image_width, ih = box.image_height;
    const ImageRect place = FitImage(box.style.object_fit, iw, ih, left, top, width, height);
    if (place.width <= 0 || place.height <= 0) return;
    if (!InsideClip(left, top, width, height) || !Visible(left, top, width, height)) return;
    const bool overflows = place.x < left - 0.01f || place.y < top - 0.01f ||
                           place.x + place.width > left + width + 0.01f || place.y + place.height > top + height + 0.01f;
    if (overflows && !PushClip({left, top, width, height})) return;
    if (Fits(28)) {
      DisplayItem item;
      item.kind = DisplayItem::Kind::kImage;
      item.x = place.x;
      item.y = place.y;
      item.width = place.width;
      item.height = place.height;
      item.image = box.image_id;
      list_->items.push_back(std::move(item));
    }
    if (overflows) PopClip();
  }

  // Ends the innermost clip (its bytes were kept when it opened).
  void PopClip() {
    clips_.pop_back();
    DisplayItem item;
    item.kind = DisplayItem::Kind::kEndClip;
    list_->items.push_back(std::move(item));
  }

  // Whether any of the area shows through the clips open now.
  bool InsideClip(float x, float y, float width, float height) const {
    if (clips_.empty()) return true;
    const Area& clip = clips_.back();
    return x < clip.x + clip.width && y < clip.y + clip.height && x + width > clip.x && y + height > clip.y;
  }

  // Whether an item of `bytes` more still fits the list's payload (with the ends of the clips
  // open now).
  bool Fits(size_t bytes) {
    if (bytes_ + bytes > kMaxDisplayListBytes - 64 || list_->items.size() + clips_.size() >= kMaxDisplayItems)
      return false;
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
    color = Faded(color);
    if (text.empty() || (color >> 24) == 0 || !(style.font_size > 0)) return;
    if (!Visible(pen_x, top, std::max(width, 1.f), height) || !InsideClip(pen_x, top, std::max(width, 1.f), height))
      return;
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

  // The top and bottom sides span the box; the left and right ones lie between them. A box with
  // rounded corners draws its sides as rings (sides of one line and colour as one), a dashed or
  // dotted side as its marks within the rounded outer edge.
  void PaintBorders(const Box& box, const Radii& outer) {
    const Style& s = box.style;
    if (Rounded(outer)) {
      const float widths[4] = {s.Border(kTop), s.Border(kRight), s.Border(kBottom), s.Border(kLeft)};
      const Area edge{box.x, box.y, box.width, box.height};
      // The edge at `part` of the way through the borders, and its radii.
      auto inset = [&](float part) {
        const float top = widths[kTop] * part, right = widths[kRight] * part, bottom = widths[kBottom] * part,
                    left = widths[kLeft] * part;
        return Area{edge.x + left, edge.y + top, std::max(0.f, edge.width - left - right),
                    std::max(0.f, edge.height - top - bottom)};
      };
      auto inset_radii = [&](float part) {
        return InsetRadii(outer, widths[kTop] * part, widths[kRight] * part, widths[kBottom] * part,
                          widths[kLeft] * part);
      };
      bool done[4] = {false, false, false, false};
      for (int side = 0; side < 4; ++side) {
        const BorderLine line = s.border_line[side];
        if (done[side] || widths[side] <= 0 || line == BorderLine::kNone) continue;
        const uint32_t color = s.BorderColor(side);
        uint32_t sides = 0;
        float thinnest = widths[side];
        for (int other = side; other < 4; ++other) {
          if (done[other] || widths[other] <= 0 || s.border_line[other] != line || s.BorderColor(other) != color)
            continue;
          done[other] = true;
          sides |= 1u << other;
          thinnest = std::min(thinnest, widths[other]);
        }
        if (line == BorderLine::kSolid || (line == BorderLine::kDouble && thinnest / 3 < 1)) {
          Ring(edge, outer, inset(1), inset_radii(1), sides, color);
        } else if (line == BorderLine::kDouble) {
          Ring(edge, outer, inset(1.f / 3), inset_radii(1.f / 3), sides, color);
          Ring(inset(2.f / 3), inset_radii(2.f / 3), inset(1), inset_radii(1), sides, color);
        } else if (PushClip(edge, &outer)) {
          const float t = widths[kTop], r = widths[kRight], b = widths[kBottom], l = widths[kLeft];
          if (sides & (1u << kTop)) BorderSide(line, true, box.x, box.y, box.width, t, color);
          if (sides & (1u << kBottom)) BorderSide(line, true, box.x, box.y + box.height - b, box.width, b, color);
          if (sides & (1u << kLeft)) BorderSide(line, false, box.x, box.y + t, l, box.height - t - b, color);
          if (sides & (1u << kRight)) BorderSide(line, false, box.x + box.width - r, box.y + t, r, box.height - t - b, color);
          PopClip();
        }
      }
      return;
    }
    const float t = s.Border(kTop), r = s.Border(kRight), b = s.Border(kBottom), l = s.Border(kLeft);
    BorderSide(s.border_line[kTop], true, box.x, box.y, box.width, t, s.BorderColor(kTop));
    BorderSide(s.border_line[kBottom], true, box.x, box.y + box.height - b, box.width, b, s.BorderColor(kBottom));
    BorderSide(s.border_line[kLeft], false, box.x, box.y + t, l, box.height - t - b, s.BorderColor(kLeft));
    BorderSide(s.border_line[kRight], false, box.x + box.width - r, box.y + t, r, box.height - t - b,
               s.BorderColor(kRight));
  }

  // One side's area as its line draws it: whole; two lines a third of its width each; or dashes
  // (three widths long) or dots (squares) with gaps as long between them, spread so that both ends
  // are drawn.
  void BorderSide(BorderLine line, bool horizontal, float x, float y, float width, float height, uint32_t color) {
    if (width <= 0 || height <= 0) return;
    const float thickness = horizontal ? height : width;
    const float length = horizontal ? width : height;
    switch (line) {
      case BorderLine::kNone:
        return;
      case BorderLine::kSolid:
        Rect(x, y, width, height, color);
        return;
      case BorderLine::kDouble: {
        const float part = thickness / 3;
        if (part < 1) {
          Rect(x, y, width, height, color);
          return;
        }
        if (horizontal) {
          Rect(x, y, width, part, color);
          Rect(x, y + height - part, width, part, color);
        } else {
          Rect(x, y, part, height, color);
          Rect(x + width - part, y, part, height, color);
        }
        return;
      }
      case BorderLine::kDashed:
      case BorderLine::kDotted: {
        const float mark = line == BorderLine::kDashed ? thickness * 3 : thickness;
        // As many marks as fit with a gap of `mark` between, at least one; the gaps share the rest.
        const size_t marks = std::clamp<size_t>(size_t((length + mark) / (2 * mark)), 1, 4096);
        const float gap = marks > 1 ? (length - float(marks) * mark) / float(marks - 1) : 0;
        for (size_t i = 0; i < marks; ++i) {
          const float at = float(i) * (mark + gap);
          const float size = std::min(mark, length - at);
          if (horizontal) Rect(x + at, y, size, height, color);
          else Rect(x, y + at, width, size, color);
        }
        return;
      }
    }
  }

  void PaintWord(const Piece& piece, const Line& line) {
    const Style& style = piece.owner->style;
    const float width = piece.width + (piece.space_after ? piece.space_width : 0);
    NoteWord(piece, line, width);
    if (!style.visible) return;
    TextMeasure* measure = layout_.measure();
    const FontMetrics metrics = measure->Metrics(style);
    // An inline element's background behind its words (and the space after each but its last)
    // and its padding, its borders around them: the top and bottom ones on every piece, the left
    // one at its start and the right one at its end.
    for (const Box* around : piece.inlines) {
      const Style& a = around->style;
      const FontMetrics face = measure->Metrics(a);
      float left = piece.x, right = piece.x + width;
      if (piece.starts == around) left += std::max(0.f, a.margin[kLeft].Resolve(0)) + a.Border(kLeft);
      if (piece.ends == around) right = piece.x + a.padding[kRight].Resolve(0);
      const float top = piece.baseline - face.ascent - a.padding[kTop].Resolve(0);
      const float bottom = piece.baseline + face.descent + a.padding[kBottom].Resolve(0);
      Rect(left, top, right - left, bottom - top, a.background);
      const float outer_left = piece.starts == around ? left - a.Border(kLeft) : left;
      const float outer_right = piece.ends == around ? right + a.Border(kRight) : right;
      BorderSide(a.border_line[kTop], true, outer_left, top - a.Border(kTop), outer_right - outer_left, a.Border(kTop),
                 a.BorderColor(kTop));
      BorderSide(a.border_line[kBottom], true, outer_left, bottom, outer_right - outer_left, a.Border(kBottom),
                 a.BorderColor(kBottom));
      if (piece.starts == around)
        BorderSide(a.border_line[kLeft], false, outer_left, top, a.Border(kLeft), bottom - top, a.BorderColor(kLeft));
      if (piece.ends == around)
        BorderSide(a.border_line[kRight], false, right, top, a.Border(kRight), bottom - top, a.BorderColor(kRight));
    }
    if (piece.text.empty()) return;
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
      text.clip = OpenClip();
      text.node = piece.owner->node;
      text.start = piece.start;
      text.end = piece.end;
      text.family = style.family;
      text.size = style.font_size;
      text.weight = style.weight;
      text.slant = style.slant;
      result_->texts.push_back(std::move(text));
    }
    Reach(piece.x + width, 0);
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
      case Control::kFrame: {
        LaidOutFrame& frame = result_->frames.back();
        frame.item_index = list_->items.size();
        frame.drawn = frame.width > 0 && frame.height > 0 && opacity_ > 0 &&
                      InsideClip(frame.x, frame.y, frame.width, frame.height) &&
                      Visible(frame.x, frame.y, frame.width, frame.height);
        return;
      }
      case Control::kImage: {
        // A rounded box shows its picture within its rounded padding box.
        const Radii inner = BoxClipRadii(box);
        const bool rounded = Rounded(inner) && PushClip(Layout::PaddingArea(box), &inner);
        PaintImage(box, left, top, std::max(0.f, right - left), std::max(0.f, bottom - top));
        if (rounded) PopClip();
        return;
      }
      case Control::kTextArea: {
        // Its lines moved up by its offset, shown within its padding box (less its bar).
        const Area pad = Layout::PaddingArea(box);
        const float shown_right = pad.x + box.client_width, shown_bottom = pad.y + box.client_height;
        const float text_top = top - box.offset.y;
        NoteControlText(box, left, text_top, line_height);
        const bool clipped = (box.scroll_height > box.client_height || box.bar_y) &&
                             PushClip(Area{pad.x, pad.y, box.client_width, box.client_height});
        float baseline = text_top + (line_height - (metrics.ascent + metrics.descent)) / 2 + metrics.ascent;
        float line_top = text_top;
        size_t start = 0;
        const std::string& text = box.text;
        while (start <= text.size() && line_top < shown_bottom) {
          size_t end = text.find('\n', start);
          if (end == std::string::npos) end = text.size();
          if (line_top + line_height > pad.y)
            Text(s, left, baseline, text.substr(start, end - start), s.color, line_top, line_height,
                 std::max(0.f, shown_right - left));
          start = end + 1;
          baseline += line_height;
          line_top += line_height;
        }
        PaintCaret(box, left, text_top, line_height, metrics);
        if (clipped) PopClip();
        // A box that clips its overflow draws its bars with its content.
        if (!box.style.clips) PaintScrollBars(box);
        return;
      }
      case Control::kSelect:
        if (box.list_rows > 0) {
          PaintListBox(box, left, top, right, line_height, metrics);
          return;
        }
        [[fallthrough]];
      default: {
        const float text_width = measure->Width(s, box.text);
        float x = left;
        if (box.control == Control::kButtonValue) x = left + std::max(0.f, (right - left - text_width) / 2);
        const float baseline = top + (bottom - top - (metrics.ascent + metrics.descent)) / 2 + metrics.ascent;
        if (box.control != Control::kTextField) {
          Text(s, x, baseline, box.text, box.placeholder ? 0xFF757575u : s.color, top, bottom - top,
               std::min(text_width, right - left));
          return;
        }
        // A field's text moves left by its offset, shown within its padding box.
        x -= box.offset.x;
        const bool clipped = box.scroll_width > box.client_width && PushClip(Layout::PaddingArea(box));
        Text(s, x, baseline, box.text, box.placeholder ? 0xFF757575u : s.color, top, bottom - top, text_width);
        NoteControlText(box, x, top, bottom - top);
        PaintCaret(box, x, top, bottom - top, metrics);
        if (clipped) PopClip();
        return;
      }
    }
  }

  // A list box's rows: as many options as it shows, from the one that keeps its last chosen in
  // view; the chosen ones lit (blue while it has the focus, grey else), disabled ones greyed.
  void PaintListBox(const Box& box, float left, float top, float right, float line_height, const FontMetrics& metrics) {
    const Style& s = box.style;
    const size_t rows = size_t(box.list_rows);
    size_t last_chosen = 0;
    for (size_t i = 0; i < box.options.size(); ++i)
      if (box.options[i].selected) last_chosen = i;
    const size_t first = last_chosen >= rows ? last_chosen + 1 - rows : 0;
    const bool focused = input_.focused == box.node;
    Style bold = s;
    bold.weight = 700;
    for (size_t i = first; i < box.options.size() && i < first + rows; ++i) {
      const Box::OptionRow& row = box.options[i];
      const float y = top + float(i - first) * line_height;
      const float baseline = y + (line_height - (metrics.ascent + metrics.descent)) / 2 + metrics.ascent;
      // A group's label: bold, never lit, and no row to choose.
      if (row.group) {
        Text(bold, left + 2, baseline, row.label, row.disabled ? 0xFF6D6D6Du : s.color, y, line_height,
             std::max(0.f, right - left - 2));
        continue;
      }
      if (row.selected) Rect(left, y, std::max(0.f, right - left), line_height, focused ? kLitRow : 0xFFCECECEu);
      const uint32_t color = row.disabled ? 0xFF6D6D6Du : row.selected && focused ? 0xFFFFFFFFu : s.color;
      const float indent = row.indented ? kOptionGroupIndent : 0;
      Text(s, left + 2 + indent, baseline, row.label, color, y, line_height, std::max(0.f, right - left - 2 - indent));
      result_->options.push_back({box.node, row.node, false, row.disabled, left, y, std::max(0.f, right - left), line_height});
    }
  }


 public:
  // The popup over everything: a validation message's bubble, or an open select's options.
  void PaintPopup() {
    const LayoutPopup& popup = input_.popup;
    if (popup.kind == LayoutPopup::Kind::kNone || !popup.anchor) return;
    const LaidOutBox* anchor = nullptr;
    for (const LaidOutBox& box : result_->boxes)
      if (box.element == popup.anchor) anchor = &box;
    if (!anchor) return;
    const float saved_opacity = opacity_;
    opacity_ = 1;
    Style face;
    face.family = "sans-serif";
    face.font_size = 13.333f;
    TextMeasure* measure = layout_.measure();
    const FontMetrics metrics = measure->Metrics(face);
    const float line = measure->LineHeight(face);
    const float view_top = input_.scroll_y, view_bottom = input_.scroll_y + float(input_.height);
    auto place = [&](float height, float gap) {
      const float below = anchor->y + anchor->height + gap;
      const float above = anchor->y - gap - height;
      return below + height <= view_bottom || above < view_top ? below : above;
    };
    if (popup.kind == LayoutPopup::Kind::kMessage) {
      constexpr float kPadX = 8, kPadY = 6, kIcon = 16, kGap = 4;
      const float text_width = measure->Width(face, popup.message);
      const float width = kPadX + kIcon + 6 + text_width + kPadX, height = kPadY + std::max(line, kIcon) + kPadY;
      const float x = anchor->x, y = place(height, kGap);
      Rect(x, y, width, height, 0xFF767676u);
      Rect(x + 1, y + 1, width - 2, height - 2, 0xFFFFFFFFu);
      const float middle = y + height / 2;
      Rect(x + kPadX, middle - kIcon / 2, kIcon, kIcon, 0xFFF29900u);
      Style bold = face;
      bold.weight = 700;
      const float mark = measure->Width(bold, "!");
      const float baseline = middle - (metrics.ascent + metrics.descent) / 2 + metrics.ascent;
      Text(bold, x + kPadX + (kIcon - mark) / 2, baseline, "!", 0xFFFFFFFFu, middle - kIcon / 2, kIcon, kIcon);
      Text(face, x + kPadX + kIcon + 6, baseline, popup.message, 0xFF000000u, y + kPadY, line, text_width);
      result_->popup = LayoutResult::PopupArea{x, y, width, height};
    } else {
      using Row = Box::OptionRow;
      std::vector<Row> rows;
      ForEachSelectRow(*popup.anchor, 10000, [&](Row row) { rows.push_back(std::move(row)); });
      if (std::none_of(rows.begin(), rows.end(), [](const Row& row) { return !row.group; })) return;
      Style bold = face;
      bold.weight = 700;
      constexpr size_t kShown = 20;
      constexpr float kPadX = 6;
      const float row_height = line + 4;
      size_t lit = 0;
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].node == popup.highlighted) lit = i;
      const size_t shown = std::min(rows.size(), kShown);
      const size_t first = lit >= shown ? lit + 1 - shown : 0;
      float widest = 0;
      for (const Row& row : rows)
        widest = std::max(widest, row.group ? measure->Width(bold, row.label)
                                            : measure->Width(face, row.label) + (row.indented ? kOptionGroupIndent : 0));
      const float width = std::max(anchor->width, widest + 2 * kPadX + 2), height = float(shown) * row_height + 2;
      const float x = anchor->x, y = place(height, 0);
      Rect(x, y, width, height, 0xFF767676u);
      Rect(x + 1, y + 1, width - 2, height - 2, 0xFFFFFFFFu);
      for (size_t i = first; i < first + shown; ++i) {
        const Row& row = rows[i];
        const float top = y + 1 + float(i - first) * row_height;
        const float baseline = top + (row_height - (metrics.ascent + metrics.descent)) / 2 + metrics.ascent;
        if (row.group) {
          Text(bold, x + 1 + kPadX, baseline, row.label, row.disabled ? 0xFF6D6D6Du : 0xFF000000u, top, row_height,
               width - 2 - 2 * kPadX);
          continue;
        }
        const bool lit_row = row.node == popup.highlighted;
        if (lit_row) Rect(x + 1, top, width - 2, row_height, kLitRow);
        const uint32_t color = row.disabled ? 0xFF6D6D6Du : lit_row ? 0xFFFFFFFFu : 0xFF000000u;
        const float indent = row.indented ? kOptionGroupIndent : 0;
        Text(face, x + 1 + kPadX + indent, baseline, row.label, color, top, row_height, width - 2 - 2 * kPadX - indent);
        result_->options.push_back({popup.anchor, row.node, true, row.disabled, x + 1, top, width - 2, row_height});
      }
      result_->popup = LayoutResult::PopupArea{x, y, width, height};
    }
    opacity_ = saved_opacity;
  }

 private:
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
    result_->caret = CaretPlace{std::round(x), top + (height - caret_height) / 2, caret_height};
  }

  const Layout& layout_;
  const LayoutInput& input_;
  PageDisplayList* list_;
  LayoutResult* result_;
  const Box* canvas_owner_ = nullptr;
  float opacity_ = 1;
  std::vector<Area> clips_;  // open now, each within the one before
  size_t bytes_ = 16;  // the list's head
  float right_ = 0, bottom_ = 0;
  std::map<std::pair<const DomNode*, const Line*>, size_t> inline_index_;
};

void SetParents(Box* box) {
  for (auto& child : box->children) {
    child->parent = box;
    SetParents(child.get());
  }
}

}  // namespace

namespace {

// The sheets the input names: those given, else the document's style elements.
std::vector<css::StyleSheet> ReadSheets(const LayoutInput& input) {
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
  return sheets;
}

}  // namespace

struct ShownElements::State {
  explicit State(const LayoutInput& input)
      : sheets(ReadSheets(input)), resolver(Pointers(sheets), input.width, input.height) {
    context.focused = input.focused;
    context.control_text = input.control_text;
    context.valid = input.valid;
    context.invalid = input.invalid;
    context.in_range = input.in_range;
    context.out_of_range = input.out_of_range;
    context.user_changed = input.user_changed;
    html = input.document ? input.document->document_element() : nullptr;
  }
  static std::vector<const css::StyleSheet*> Pointers(const std::vector<css::StyleSheet>& sheets) {
    std::vector<const css::StyleSheet*> pointers;
    for (const css::StyleSheet& sheet : sheets) pointers.push_back(&sheet);
    return pointers;
  }
  std::vector<css::StyleSheet> sheets;
  StyleResolver resolver;
  SelectorList::Context context;
  const DomNode* html = nullptr;
  // The styles worked out so far, and the elements of none (display: none at or above them).
  std::unordered_map<const DomNode*, Style> styles;
  std::unordered_set<const DomNode*> none;
};

ShownElements::ShownElements(const LayoutInput& input) : state_(std::make_unique<State>(input)) {}
ShownElements::~ShownElements() = default;

bool ShownElements::IsShown(const DomNode& element) {
  State& state = *state_;
  if (!state.html || !element.is_element()) return true;
  // The element and those around it up to the root element, which the cascade goes down through.
  std::vector<const DomNode*> chain;
  for (const DomNode* at = &element; at; at = at->parent()) {
    if (!at->is_element()) {
      if (at->type() == DomNode::Type::kDocument) break;
      return true;  // not in the document's tree
    }
    chain.push_back(at);
    if (at == state.html) break;
  }
  if (chain.empty() || chain.back() != state.html || chain.size() > kMaxLayoutDepth) return true;
  Style initial;
  initial.display = Display::kBlock;
  const Style* parent = &initial;
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
    if (state.none.contains(*at)) return false;
    auto found = state.styles.find(*at);
    if (found == state.styles.end())
      found = state.styles.emplace(*at, state.resolver.Resolve(**at, *parent, state.context)).first;
    if (found->second.display == Display::kNone) {
      state.none.insert(*at);
      return false;
    }
    parent = &found->second;
  }
  return parent->visible;
}

LayoutResult LayOutPage(const LayoutInput& input) {
  LayoutResult result;
  PageDisplayList& list = result.display_list;
  list.width = std::clamp(input.width, 0, kMaxDisplayExtent);
  list.height = std::clamp(input.height, 0, kMaxDisplayExtent);
  if (!input.document) return result;
  const DomNode* html = input.document->document_element();
  if (!html) return result;

  std::vector<css::StyleSheet> sheets = ReadSheets(input);
  std::vector<const css::StyleSheet*> sheet_pointers;
  for (const css::StyleSheet& sheet : sheets) sheet_pointers.push_back(&sheet);
  StyleResolver resolver(sheet_pointers, input.width, input.height);
  SelectorList::Context context;
  context.focused = input.focused;
  context.control_text = input.control_text;
  context.hovered = input.hovered;
  context.valid = input.valid;
  context.invalid = input.invalid;
  context.in_range = input.in_range;
  context.out_of_range = input.out_of_range;
  context.user_changed = input.user_changed;
  Builder builder(&resolver, input, context);
  Style initial;
  initial.display = Display::kBlock;
  std::unique_ptr<Box> root = builder.BuildElement(*html, initial);
  if (!root) return result;
  root->kind = Box::Kind::kBlock;

  SetParents(root.get());
  TextMeasure measure;
  Layout layout(&measure);
  layout.LayOutBlock(root.get(), 0, 0, float(input.width), float(input.height));
  const Area viewport{0, 0, float(std::max(input.width, 0)), float(std::max(input.height, 0))};
  layout.PositionBoxes(root.get(), viewport, viewport);
  layout.ApplyScrolls(root.get(), input.element_scroll,
                      input.reveal_caret ? CaretReveal{input.focused, input.caret} : CaretReveal{});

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
  painter.PaintPopup();
  result.content_width = painter.right();
  result.content_height = painter.bottom();
  // The list is drawn from the viewport's top left.
  if (input.scroll_x != 0 || input.scroll_y != 0) {
    TranslateDisplayItems(&list.items, -input.scroll_x, -input.scroll_y);
    if (result.caret) {
      result.caret->x -= input.scroll_x;
      result.caret->y -= input.scroll_y;
    }
  }
  return result;
}

void TranslateDisplayItems(std::vector<DisplayItem>* items, float dx, float dy) {
  if (dx == 0 && dy == 0) return;
  for (DisplayItem& item : *items) {
    item.x += dx;
    item.y += dy;
    item.pen_x += dx;
    item.baseline += dy;
    if (item.kind == DisplayItem::Kind::kRing) {
      item.inner_x += dx;
      item.inner_y += dy;
      FitRingInside(&item);
    }
    if (item.kind == DisplayItem::Kind::kImagePattern) {
      item.tile_x += dx;
      item.tile_y += dy;
    }
    if (item.kind == DisplayItem::Kind::kLinearGradient) {
      item.start_x += dx;
      item.start_y += dy;
      item.end_x += dx;
      item.end_y += dy;
    }
  }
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
