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
#include "engine/common/page_url.h"
#include "engine/renderer/canvas_text.h"
#include "engine/renderer/css_reader.h"
#include "engine/renderer/page_layout_background.h"
#include "engine/renderer/page_layout_internal.h"
#include "engine/renderer/page_layout_values.h"
#include "engine/renderer/selector.h"

namespace engine::layout {
namespace {

// ---- Style ----

struct Length {
  // kMath: a calc() (or min(), max(), clamp()) that a percentage is part of; one of lengths alone
  // reads as the kPx it comes to.
  enum class Unit { kAuto, kPx, kPercent, kMath };
  Unit unit = Unit::kPx;
  float value = 0;
  std::shared_ptr<const internal::MathLength> math;
  static Length Auto() { return {Unit::kAuto, 0}; }
  bool is_auto() const { return unit == Unit::kAuto; }
  // Whether it needs its base (a percentage, or a calc() with one).
  bool has_percent() const { return unit == Unit::kPercent || unit == Unit::kMath; }
  // Against `base` (a percentage's); auto answers `fallback`.
  float Resolve(float base, float fallback = 0) const {
    if (unit == Unit::kAuto) return fallback;
    if (unit == Unit::kMath) return internal::ResolveMathLength(*math, base);
    return unit == Unit::kPercent ? base * value / 100 : value;
  }
};

enum class Display { kNone, kBlock, kInline, kInlineBlock, kListItem };
enum class Align { kLeft, kRight, kCenter };
enum class WhiteSpace { kNormal, kNowrap, kPre, kPreWrap, kPreLine };
enum class ListMarker { kNone, kDisc, kCircle, kSquare, kDecimal };
enum Side { kTop = 0, kRight = 1, kBottom = 2, kLeft = 3 };
// How a box lays out its children: in flow (blocks and lines), as flex items, in grid columns, or
// as a table's captions, columns and row groups.
enum class Mode { kFlow, kFlex, kGrid, kTable };
// What a box is of the table around it (display table-row and its kin; a table itself is
// Mode::kTable).
enum class TablePart { kNone, kRowGroup, kHeaderGroup, kFooterGroup, kRow, kCell, kCaption, kColumn, kColumnGroup };
// Where a cell's content sits in its rows (vertical-align; text-top and text-bottom as top and
// bottom, the other values as baseline).
enum class VerticalAlign { kBaseline, kTop, kMiddle, kBottom };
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
  // Where a word too long for its line may break: `break_all` anywhere to fill each line
  // (word-break: break-all), `break_anywhere` only where it fits no line of its own
  // (overflow-wrap: anywhere or break-word, word-break: break-word).
  bool break_all = false;
  bool break_anywhere = false;
  ListMarker marker = ListMarker::kDisc;
  bool visible = true;
  bool pointer_events = true;
  std::string cursor = "auto";
  // Not inherited (text decoration is drawn through the descendants' text, which is the same).
  bool underline = false;
  bool line_through = false;
  // Where a printed document may go on to a new sheet: a forced break before or after the box,
  // and a box kept whole on one sheet where it fits.
  bool break_before_page = false, break_after_page = false, avoid_break_inside = false;
  Display display = Display::kInline;
  // text-overflow: ellipsis, in a box that clips: a line past its content box ends in "…".
  bool ellipsis = false;
  // line-clamp (-webkit-line-clamp): at most this many lines show, the last ending in "…" when
  // more followed; 0: none.
  int32_t line_clamp = 0;
  // aspect-ratio: width over height for a box with one of them auto (0: auto).
  float aspect_ratio = 0;
  bool aspect_auto = false;  // `auto <ratio>`: a replaced box's own ratio, when it has one, wins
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
  bool justify_stretch = true;  // justify-content normal or stretch (a grid's columns then stretch)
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
  // Tables: the box's part of one, how a table's borders and the space between its cells are
  // drawn (inherited, with caption-side and empty-cells), its columns' layout, and a cell's
  // vertical-align.
  TablePart table_part = TablePart::kNone;
  bool border_collapse = false;
  float spacing_x = 0, spacing_y = 0;
  bool caption_bottom = false;
  bool hide_empty_cells = false;
  bool fixed_table_layout = false;
  VerticalAlign vertical_align = VerticalAlign::kBaseline;
  float opacity = 1;
  struct Shadow {
    float x = 0, y = 0, blur = 0, spread = 0;
    uint32_t color = 0;
    bool inset = false;
  };
  std::vector<Shadow> shadows;  // the first on top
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
  // The background layers (images, gradients, their places, sizes, repeats and boxes).
  internal::Backgrounds backgrounds;

  // Custom properties (inherited): each name with its value, var() in it already replaced.
  using CustomProperties = std::map<std::string, std::string, std::less<>>;
  std::shared_ptr<const CustomProperties> custom;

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
  style.break_all = parent.break_all;
  style.break_anywhere = parent.break_anywhere;
  style.marker = parent.marker;
  style.visible = parent.visible;
  style.pointer_events = parent.pointer_events;
  style.cursor = parent.cursor;
  style.underline = parent.underline;
  style.line_through = parent.line_through;
  style.custom = parent.custom;
  style.border_collapse = parent.border_collapse;
  style.spacing_x = parent.spacing_x;
  style.spacing_y = parent.spacing_y;
  style.caption_bottom = parent.caption_bottom;
  style.hide_empty_cells = parent.hide_empty_cells;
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

// The view's size while a layout reads its styles, for the vw and vh units (its style resolver
// sets it for each element it resolves; none outside one).
thread_local float g_view_width = 0, g_view_height = 0;

internal::LengthUnits UnitsAt(float em) {
  internal::LengthUnits units;
  units.em = em;
  units.view_width = g_view_width;
  units.view_height = g_view_height;
  return units;
}

// A length: px, em (of `em`), rem (of 16px), %, pt, pc, in, cm, mm, the view's units, a bare 0,
// calc(), min(), max() and clamp() of them; with `allow_auto`, "auto".
std::optional<Length> ParseLength(std::string_view text, float em, bool allow_auto = true) {
  const std::string value = Lower(Trim(text));
  if (value == "auto") return allow_auto ? std::optional<Length>(Length::Auto()) : std::nullopt;
  if (value.empty()) return std::nullopt;
  if (std::optional<internal::MathLength> math = internal::ParseMathLength(value, UnitsAt(em))) {
    if (!math->has_percent()) return Length{Length::Unit::kPx, math->px};
    if (!math->tree && math->px == 0) return Length{Length::Unit::kPercent, math->percent};
    return Length{Length::Unit::kMath, 0, std::make_shared<const internal::MathLength>(std::move(*math))};
  }
  char* end = nullptr;
  const float number = std::strtof(value.c_str(), &end);
  if (end == value.c_str() || !std::isfinite(number)) return std::nullopt;
  const std::string unit(end);
  if (unit == "%") return Length{Length::Unit::kPercent, number};
  if (unit.empty() && number == 0) return Length{Length::Unit::kPx, 0};
  if (std::optional<float> per = internal::PixelsPerUnit(unit, UnitsAt(em))) return Length{Length::Unit::kPx, number * *per};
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

TablePart TablePartOf(std::string_view display) {
  if (display == "table-row-group") return TablePart::kRowGroup;
  if (display == "table-header-group") return TablePart::kHeaderGroup;
  if (display == "table-footer-group") return TablePart::kFooterGroup;
  if (display == "table-row") return TablePart::kRow;
  if (display == "table-cell") return TablePart::kCell;
  if (display == "table-caption") return TablePart::kCaption;
  if (display == "table-column") return TablePart::kColumn;
  if (display == "table-column-group") return TablePart::kColumnGroup;
  return TablePart::kNone;
}

std::optional<Display> ParseDisplay(std::string_view text) {
  const std::string value = Lower(Trim(text));
  if (value == "none") return Display::kNone;
  if (value == "inline" || value == "contents" || value == "ruby") return Display::kInline;
  if (value == "inline-block" || value == "inline-flex" || value == "inline-grid" || value == "inline-table")
    return Display::kInlineBlock;
  if (value == "list-item") return Display::kListItem;
  if (value == "block" || value == "flex" || value == "grid" || value == "table" || value == "table-row" ||
      value == "-webkit-box" ||
      value == "table-row-group" || value == "table-header-group" || value == "table-footer-group" ||
      value == "table-caption" || value == "table-cell" || value == "table-column" ||
      value == "table-column-group" || value == "flow-root" || value == "flow")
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
  if (std::optional<float> math = internal::ParseMathNumber(text)) return *math >= 0 ? math : std::nullopt;
  const std::string value(text);
  char* end = nullptr;
  const float number = std::strtof(value.c_str(), &end);
  if (end == value.c_str() || *end != 0 || !std::isfinite(number) || number < 0) return std::nullopt;
  return number;
}

// A track of a length, a percentage or a calc() of both (one that compares lengths with
// percentages in min(), max() or clamp() sizes as auto).
std::optional<internal::GridTrack> FixedTrack(std::string_view text, float em) {
  const std::optional<Length> length = ParseLength(text, em, false);
  if (!length) return std::nullopt;
  switch (length->unit) {
    case Length::Unit::kPx: return internal::GridTrack{std::max(0.f, length->value), 0};
    case Length::Unit::kPercent: return internal::GridTrack{0, 0, false, std::max(0.f, length->value)};
    case Length::Unit::kMath:
      if (length->math->tree) return internal::GridTrack{0, 1, true};
      return internal::GridTrack{length->math->px, 0, false, length->math->percent};
    case Length::Unit::kAuto: break;
  }
  return std::nullopt;
}

// grid-template-columns: lengths, percentages of the grid's content size on the axis (an auto
// track while that is unknown), calc()s of both, fr shares, auto and minmax() as one share each, repeat(n, ...) of those; line names ([a b])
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
      internal::GridTrack track{0, 1, true};
      if (!limits.empty())
        if (std::optional<internal::GridTrack> least = FixedTrack(Trim(limits[0]), em)) track.px = least->px, track.percent = least->percent;
      out->push_back(track);
    } else if (lower.size() > 2 && lower.compare(lower.size() - 2, 2, "fr") == 0) {
      const std::optional<float> share = ParseNumber(lower.substr(0, lower.size() - 2));
      if (!share) return false;
      out->push_back({0, *share});
    } else if (std::optional<internal::GridTrack> fixed = FixedTrack(lower, em)) {
      out->push_back(*fixed);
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
  auto is_name = [&](const std::string& word) {
    return word != "span" && word != "auto" && !word.empty() &&
           (std::isalpha(uint8_t(word[0])) || word[0] == '_' || (word[0] == '-' && !integer(word)));
  };
  // span N, span name, or span N name in either order: N tracks, or to the Nth line of the name.
  if ((parts.size() == 2 || parts.size() == 3) && std::find(parts.begin(), parts.end(), "span") != parts.end()) {
    const std::vector<std::string> words = SplitValue(Trim(text));  // names keep their case
    std::optional<int32_t> count;
    std::string name;
    bool span = false;
    for (size_t i = 0; i < parts.size(); ++i) {
      if (parts[i] == "span" && !span) span = true;
      else if (std::optional<int32_t> n = integer(parts[i]); n && !count) count = n;
      else if (is_name(parts[i]) && name.empty() && i < words.size()) name = words[i];
      else return std::nullopt;
    }
    // "span" first or last, not between the others.
    if (parts.size() == 3 && parts[1] == "span") return std::nullopt;
    if (count && *count < 1) return std::nullopt;
    line.span = count.value_or(1);
    line.name = name;
    return line;
  }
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

// Declarations that other lengths are read against go first.
bool IsFontProperty(std::string_view name) { return name == "font" || name == "font-size"; }

// grid-template: none, rows / columns, or the areas' strings each with its row's track (auto
// when none) and line names around it, then / columns. grid: one of those (grid-auto-flow and the
// auto tracks back to their defaults), or an auto-flow side (`auto-flow [dense] [tracks]`) giving
// grid-auto-rows (on the rows' side: the flow goes by rows) or grid-auto-columns (on the columns'
// side: by columns) with the explicit tracks of the other side. A value that does not read
// changes nothing.
bool ApplyGridShorthand(Style* style, bool grid, std::string_view value, float em) {
  const std::string lower = Lower(Trim(value));
  Style next = *style;
  next.grid_rows.clear();
  next.grid_columns.clear();
  next.grid_row_names.clear();
  next.grid_column_names.clear();
  next.grid_areas.clear();
  if (grid) {
    next.grid_auto_rows.clear();
    next.grid_auto_columns.clear();
    next.grid_flow = internal::GridFlow{};
  }
  if (lower == "none") {
    *style = std::move(next);
    return true;
  }
  const std::vector<std::string> sides = SplitValue(value, '/');
  if (sides.empty() || sides.size() > 2) return false;
  // An auto-flow side: its words auto-flow and dense, the rest its auto tracks.
  auto auto_flow = [&](const std::string& side, bool column) -> bool {
    std::string tracks;
    bool flow = false, dense = false;
    for (const std::string& word : SplitValue(side)) {
      const std::string w = Lower(word);
      if (w == "auto-flow" && !flow) flow = true;
      else if (w == "dense" && !dense) dense = true;
      else tracks += (tracks.empty() ? "" : " ") + word;
    }
    if (!flow) return false;
    next.grid_flow.column = column;
    next.grid_flow.dense = dense;
    std::vector<internal::GridTrack>& target = column ? next.grid_auto_columns : next.grid_auto_rows;
    if (!tracks.empty() && !ParseTracks(tracks, em, &target)) return false;
    return true;
  };
  const bool flow_rows = grid && sides.size() == 2 && Lower(sides[0]).find("auto-flow") != std::string::npos;
  const bool flow_columns = grid && sides.size() == 2 && Lower(sides[1]).find("auto-flow") != std::string::npos;
  if (flow_rows || flow_columns) {
    if (flow_rows == flow_columns) return false;
    if (flow_rows && (!auto_flow(sides[0], false) || !ParseTracks(sides[1], em, &next.grid_columns, &next.grid_column_names)))
      return false;
    if (flow_columns && (!auto_flow(sides[1], true) || !ParseTracks(sides[0], em, &next.grid_rows, &next.grid_row_names)))
      return false;
    *style = std::move(next);
    return true;
  }
  if (sides[0].find_first_of("\"'") == std::string::npos) {
    // rows / columns.
    if (sides.size() != 2 || !ParseTracks(sides[0], em, &next.grid_rows, &next.grid_row_names) ||
        !ParseTracks(sides[1], em, &next.grid_columns, &next.grid_column_names))
      return false;
    *style = std::move(next);
    return true;
  }
  // [names] "row" track [names] ... for each row.
  std::string areas;
  bool in_names = false;
  bool track_given = true;  // the current row's track (none before the first string)
  std::string names;
  for (const std::string& part : SplitValue(sides[0])) {
    if (in_names || part.front() == '[') {
      in_names = part.back() != ']';
      names += " " + part;
      continue;
    }
    if (part.front() == '"' || part.front() == '\'') {
      if (!track_given) next.grid_rows.push_back({0, 1, true});
      // Names before the string name the row's top line (with the names after the last row's track).
      std::vector<internal::GridTrack> none;
      std::vector<std::pair<std::string, size_t>> found;
      if (!names.empty() && !ParseTracks(names, em, &none, &found)) return false;
      for (auto& [one, at] : found) next.grid_row_names.emplace_back(one, next.grid_rows.size());
      names.clear();
      areas += (areas.empty() ? "" : " ") + part;
      track_given = false;
      continue;
    }
    if (track_given) return false;  // a track with no string before it
    std::vector<internal::GridTrack> one;
    if (!ParseTracks(part, em, &one) || one.size() != 1 || Lower(part).rfind("repeat(", 0) == 0) return false;
    next.grid_rows.push_back(one.front());
    track_given = true;
  }
  if (areas.empty() || in_names) return false;
  if (!track_given) next.grid_rows.push_back({0, 1, true});
  if (!names.empty()) {
    std::vector<internal::GridTrack> none;
    std::vector<std::pair<std::string, size_t>> found;
    if (!ParseTracks(names, em, &none, &found)) return false;
    for (auto& [one, at] : found) next.grid_row_names.emplace_back(one, next.grid_rows.size());
  }
  if (!ParseAreas(areas, &next.grid_areas)) return false;
  if (sides.size() == 2 && !ParseTracks(sides[1], em, &next.grid_columns, &next.grid_column_names)) return false;
  *style = std::move(next);
  return true;
}

// The initial values of the properties of boxes (not inherited) as text their declarations read,
// for `initial` and `unset` (and a var() with nothing to stand for).
std::optional<std::string_view> InitialValueOf(std::string_view name) {
  static const std::map<std::string_view, std::string_view> kInitial = {
      {"width", "auto"}, {"height", "auto"}, {"min-width", "auto"}, {"min-height", "0"}, {"max-width", "none"},
      {"max-height", "none"}, {"margin", "0"}, {"margin-top", "0"}, {"margin-right", "0"}, {"margin-bottom", "0"},
      {"margin-left", "0"}, {"padding", "0"}, {"padding-top", "0"}, {"padding-right", "0"},
      {"padding-bottom", "0"}, {"padding-left", "0"}, {"top", "auto"}, {"right", "auto"}, {"bottom", "auto"},
      {"left", "auto"}, {"inset", "auto"}, {"gap", "0"}, {"row-gap", "0"}, {"column-gap", "0"},
      {"flex-grow", "0"}, {"flex-shrink", "1"}, {"flex-basis", "auto"}, {"order", "0"}, {"opacity", "1"},
      {"z-index", "auto"}, {"position", "static"}, {"float", "none"}, {"clear", "none"}, {"overflow", "visible"},
      {"border-width", "medium"}, {"border-style", "none"}, {"box-shadow", "none"}, {"flex-direction", "row"},
      {"flex-wrap", "nowrap"}, {"justify-content", "normal"}, {"align-items", "stretch"},
      {"align-self", "auto"}, {"align-content", "stretch"}, {"text-decoration", "none"}, {"box-sizing", "content-box"},
      {"aspect-ratio", "auto"}, {"text-overflow", "clip"}, {"border-radius", "0"}};
  const auto found = kInitial.find(name);
  if (found == kInitial.end()) return std::nullopt;
  return found->second;
}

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
    if (name == "background") style->backgrounds = internal::Backgrounds{};
    if (name.rfind("background-", 0) == 0 && name != "background-color") {
      // One longhand's list back to its initial one.
      const internal::Backgrounds initial;
      if (name == "background-image") style->backgrounds.images = initial.images;
      if (name == "background-position") style->backgrounds.positions = initial.positions;
      if (name == "background-size") style->backgrounds.sizes = initial.sizes;
      if (name == "background-repeat") style->backgrounds.repeats = initial.repeats;
      if (name == "background-origin") style->backgrounds.origins = initial.origins;
      if (name == "background-clip") style->backgrounds.clips = initial.clips;
      if (name == "background-attachment") style->backgrounds.attachments = initial.attachments;
    }
    if (name == "display") {
      style->display = Display::kInline;
      style->mode = Mode::kFlow;
      style->table_part = TablePart::kNone;
    }
    if (name == "vertical-align") style->vertical_align = VerticalAlign::kBaseline;
    if (std::optional<std::string_view> initial = InitialValueOf(name)) ApplyDeclaration(style, parent, name, *initial);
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
      style->mode = lower == "flex" || lower == "inline-flex"     ? Mode::kFlex
                    : lower == "grid" || lower == "inline-grid"   ? Mode::kGrid
                    : lower == "table" || lower == "inline-table" ? Mode::kTable
                                                                  : Mode::kFlow;
      style->table_part = TablePartOf(lower);
    }
  } else if (name == "border-collapse") {
    if (inherit) style->border_collapse = parent.border_collapse;
    else if (lower == "collapse" || lower == "separate") style->border_collapse = lower == "collapse";
  } else if (name == "border-spacing") {
    // One length for both axes, or across then down; never negative.
    const std::vector<std::string> parts = SplitValue(value);
    std::optional<Length> across = parts.empty() || parts.size() > 2 ? std::nullopt : ParseLength(parts[0], em, false);
    std::optional<Length> down = parts.size() == 2 ? ParseLength(parts[1], em, false) : across;
    if (inherit) {
      style->spacing_x = parent.spacing_x;
      style->spacing_y = parent.spacing_y;
    } else if (across && down && across->unit == Length::Unit::kPx && down->unit == Length::Unit::kPx &&
               across->value >= 0 && down->value >= 0) {
      style->spacing_x = across->value;
      style->spacing_y = down->value;
    }
  } else if (name == "caption-side") {
    if (inherit) style->caption_bottom = parent.caption_bottom;
    else if (lower == "top" || lower == "bottom") style->caption_bottom = lower == "bottom";
  } else if (name == "empty-cells") {
    if (inherit) style->hide_empty_cells = parent.hide_empty_cells;
    else if (lower == "show" || lower == "hide") style->hide_empty_cells = lower == "hide";
  } else if (name == "table-layout") {
    if (lower == "fixed" || lower == "auto") style->fixed_table_layout = lower == "fixed";
  } else if (name == "vertical-align") {
    if (inherit) style->vertical_align = parent.vertical_align;
    else if (lower == "top" || lower == "text-top") style->vertical_align = VerticalAlign::kTop;
    else if (lower == "middle") style->vertical_align = VerticalAlign::kMiddle;
    else if (lower == "bottom" || lower == "text-bottom") style->vertical_align = VerticalAlign::kBottom;
    else if (lower == "baseline" || lower == "sub" || lower == "super" || ParseLength(value, em, false))
      style->vertical_align = VerticalAlign::kBaseline;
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
    if (std::optional<FlexJustify> j = ParseJustify(lower)) {
      style->justify = *j;
      style->justify_stretch = lower == "normal" || lower == "stretch";
    }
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
  } else if (name == "grid-template" || name == "grid") {
    ApplyGridShorthand(style, name == "grid", value, em);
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
      if (!lines[from].name.empty() && lines[from].line == 0 && lines[from].span == 0) missing.name = lines[from].name;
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
    // [inset] x y [blur [spread]] [colour], comma-separated.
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
      shadow.inset = inset;
      if (shadows.size() < 16) shadows.push_back(shadow);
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
    // Every layer's image, position, size, repeat, attachment and boxes, and the colour, each back
    // to its initial value when left out.
    internal::ApplyBackgroundShorthand(&style->backgrounds, &style->background, value, style->color, em);
  } else if (name.rfind("background-", 0) == 0) {
    if (!inherit) internal::ApplyBackgroundLonghand(&style->backgrounds, name, value, style->color, em);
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
    } else if (std::optional<float> math = internal::ParseMathNumber(lower); math && *math >= 0) {
      style->line_factor = *math;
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
  } else if (name == "word-break") {
    if (inherit) style->break_all = parent.break_all, style->break_anywhere = parent.break_anywhere;
    else if (lower == "normal" || lower == "keep-all") style->break_all = false;
    else if (lower == "break-all") style->break_all = true;
    else if (lower == "break-word") style->break_all = false, style->break_anywhere = true;
  } else if (name == "overflow-wrap" || name == "word-wrap") {
    if (inherit) style->break_anywhere = parent.break_anywhere;
    else if (lower == "normal") style->break_anywhere = false;
    else if (lower == "anywhere" || lower == "break-word") style->break_anywhere = true;
  } else if (name == "text-overflow") {
    // One value, or the start's and the end's (the end's counts on a left-to-right line).
    const std::vector<std::string> parts = SplitValue(lower);
    if (!parts.empty() && parts.size() <= 2 && (parts.back() == "clip" || parts.back() == "ellipsis"))
      style->ellipsis = parts.back() == "ellipsis";
  } else if (name == "line-clamp" || name == "-webkit-line-clamp") {
    char* end = nullptr;
    const long number = std::strtol(lower.c_str(), &end, 10);
    if (lower == "none") style->line_clamp = 0;
    else if (end != lower.c_str() && *end == 0 && number > 0) style->line_clamp = int32_t(std::min(number, 100000L));
  } else if (name == "aspect-ratio") {
    // auto, a ratio (w / h, or one number), or both (auto then counts for replaced boxes only).
    std::string ratio = lower;
    bool with_auto = true;
    if (ratio.rfind("auto", 0) == 0) ratio = Trim(ratio.substr(4));
    else if (ratio.size() >= 4 && ratio.compare(ratio.size() - 4, 4, "auto") == 0) ratio = Trim(ratio.substr(0, ratio.size() - 4));
    else with_auto = false;
    style->aspect_auto = with_auto;
    if (ratio.empty()) {
      style->aspect_ratio = 0;
    } else {
      const size_t slash = ratio.find('/');
      const std::optional<float> w = ParseNumber(Trim(ratio.substr(0, slash)));
      const std::optional<float> h = slash == std::string::npos ? std::optional<float>(1) : ParseNumber(Trim(ratio.substr(slash + 1)));
      if (w && h && *w > 0 && *h > 0 && std::isfinite(*w / *h)) style->aspect_ratio = *w / *h;
      else if (w && h && (*w == 0 || *h == 0)) style->aspect_ratio = 0;  // a degenerate ratio is auto
    }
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
  } else if (name == "break-before" || name == "break-after" || name == "page-break-before" ||
             name == "page-break-after") {
    bool& flag = name.ends_with("before") ? style->break_before_page : style->break_after_page;
    if (lower == "page" || lower == "always" || lower == "left" || lower == "right" || lower == "recto" ||
        lower == "verso")
      flag = true;
    else if (lower == "auto" || lower == "avoid" || lower == "avoid-page" || lower == "column" ||
             lower == "avoid-column" || lower == "initial" || lower == "unset")
      flag = false;
  } else if (name == "break-inside" || name == "page-break-inside") {
    if (lower == "avoid" || lower == "avoid-page") style->avoid_break_inside = true;
    else if (lower == "auto" || lower == "avoid-column" || lower == "initial" || lower == "unset")
      style->avoid_break_inside = false;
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
dialog[open], search, hgroup { display: block }
li { display: list-item }
table { display: table; border-spacing: 2px; box-sizing: border-box; border-color: gray }
caption { display: table-caption; text-align: center }
colgroup { display: table-column-group }
col { display: table-column }
thead { display: table-header-group; vertical-align: middle }
tbody { display: table-row-group; vertical-align: middle }
tfoot { display: table-footer-group; vertical-align: middle }
tr { display: table-row; vertical-align: inherit }
table > tr { vertical-align: middle }
td, th { display: table-cell; padding: 1px; vertical-align: inherit }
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

// Whether a media query list holds for a viewport of that size on a screen (light, at one pixel per
// pixel, as the page's own scripts see it) or, `print`, on a printed sheet.
bool MediaMatches(std::string_view list, int32_t width, int32_t height, bool print) {
  internal::MediaContext context;
  context.width = float(width);
  context.height = float(height);
  context.print = print;
  return internal::MediaQueryMatches(list, context);
}

// Whether the layout takes a declaration of `name` with `value`: a custom property, or a property
// the layout reads with a value that is not empty (display's a display it lays out).
bool SupportsDeclaration(std::string_view name, std::string_view value) {
  static const std::unordered_set<std::string_view> kRead = {
      "align-content", "align-items", "align-self", "aspect-ratio", "background", "background-color",
      "background-image", "background-position", "background-repeat", "background-size", "border",
      "border-bottom", "border-bottom-color", "border-bottom-left-radius", "border-bottom-right-radius",
      "border-bottom-style", "border-bottom-width", "border-color", "border-left", "border-left-color",
      "border-left-style", "border-left-width", "border-radius", "border-right", "border-right-color",
      "border-right-style", "border-right-width", "border-style", "border-top", "border-top-color",
      "border-top-left-radius", "border-top-right-radius", "border-top-style", "border-top-width", "border-width",
      "bottom", "box-shadow", "box-sizing", "clear", "color", "column-gap", "cursor", "display", "flex",
      "flex-basis", "flex-direction", "flex-flow", "flex-grow", "flex-shrink", "flex-wrap", "float", "font",
      "font-family", "font-size", "font-style", "font-weight", "gap", "grid", "grid-area", "grid-auto-columns",
      "grid-auto-flow", "grid-auto-rows", "grid-column", "grid-column-end", "grid-column-gap", "grid-column-start",
      "grid-gap", "grid-row", "grid-row-end", "grid-row-gap", "grid-row-start", "grid-template",
      "grid-template-areas", "grid-template-columns", "grid-template-rows", "height", "inset", "justify-content",
      "justify-items", "justify-self", "left", "line-height", "list-style", "list-style-type", "margin",
      "margin-bottom", "margin-left", "margin-right", "margin-top", "max-height", "max-width", "min-height",
      "min-width", "object-fit", "opacity", "order", "overflow", "overflow-wrap", "overflow-x", "overflow-y",
      "padding", "padding-bottom", "padding-left", "padding-right", "padding-top", "place-content", "place-items",
      "place-self", "pointer-events", "position", "right", "row-gap", "text-align", "text-decoration",
      "text-decoration-line", "text-overflow", "top", "visibility", "white-space", "width", "word-break",
      "word-wrap", "z-index"};
  const std::string property = Lower(name);
  if (name.size() > 2 && name.rfind("--", 0) == 0) return true;
  const std::string lower = Lower(Trim(value));
  if (lower.empty() || !kRead.count(property)) return false;
  if (property == "display" && !internal::HasVariableReference(lower)) return ParseDisplay(lower).has_value();
  return true;
}

class StyleResolver {
 public:
  StyleResolver(const std::vector<const css::StyleSheet*>& author, int32_t width, int32_t height, bool print = false)
      : width_(width), height_(height), print_(print) {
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

  // The colours the rules ending in ::selection give the element's selected text (transparent
  // for a colour none of them sets).
  void ResolveSelection(const DomNode& element, const Style& element_style, const SelectorList::Context& context,
                        uint32_t* color, uint32_t* background) {
    *color = *background = 0;
    if (selection_rules_.empty()) return;
    Style unset = element_style;
    unset.color = 0;
    const Style style = Cascade(selection_rules_, nullptr, element, unset, context);
    *color = style.color;
    *background = style.background;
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
    // The attributes' own style counts as the page's, before any rule of its sheets.
    const std::vector<css::Declaration> attribute_style =
        attributes ? internal::TableAttributeStyle(*attributes) : std::vector<css::Declaration>();
    for (const css::Declaration& declaration : attribute_style) entries.push_back({1, {}, 0, &declaration});
    std::vector<css::Declaration> inline_declarations;
    if (const std::string* attribute = attributes ? attributes->GetAttribute("style") : nullptr)
      inline_declarations = css::ParseDeclarations(*attribute);
    for (const css::Declaration& declaration : inline_declarations)
      entries.push_back({declaration.important ? 4 : 2, {}, ++order, &declaration});
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return std::tie(a.level, a.specificity, a.order) < std::tie(b.level, b.specificity, b.order);
    });
    Style style = InheritFrom(parent);
    g_view_width = float(width_);
    g_view_height = float(height_);
    ResolveCustomProperties(entries, parent, &style);
    // A declaration whose var() has nothing to stand for is as if the property were unset.
    auto apply = [&](const css::Declaration& declaration) {
      if (declaration.name.rfind("--", 0) == 0) return;
      if (!internal::HasVariableReference(declaration.value)) {
        ApplyDeclaration(&style, parent, declaration.name, declaration.value);
        return;
      }
      const Style::CustomProperties* custom = style.custom.get();
      std::optional<std::string> value =
          internal::SubstituteVariables(declaration.value, [custom](std::string_view name) -> const std::string* {
            if (!custom) return nullptr;
            const auto found = custom->find(name);
            return found == custom->end() ? nullptr : &found->second;
          });
      ApplyDeclaration(&style, parent, declaration.name, value ? *value : "unset");
    };
    for (const Entry& entry : entries)
      if (IsFontProperty(entry.declaration->name)) apply(*entry.declaration);
    for (const Entry& entry : entries)
      if (!IsFontProperty(entry.declaration->name)) apply(*entry.declaration);
    return style;
  }

  // The element's own custom properties (the last of each name in cascade order) over those it
  // inherits, each var() in them replaced; one that refers to itself through others, or to a
  // property it cannot have without a fallback, is no property.
  template <typename Entries>
  static void ResolveCustomProperties(const Entries& entries, const Style& parent, Style* style) {
    std::map<std::string, std::optional<std::string>, std::less<>> own;
    for (const auto& entry : entries) {
      const css::Declaration& declaration = *entry.declaration;
      if (declaration.name.size() < 3 || declaration.name.rfind("--", 0) != 0) continue;
      const std::string keyword = Lower(Trim(declaration.value));
      std::optional<std::string> value = declaration.value;
      if (keyword == "initial") {
        value.reset();
      } else if (keyword == "inherit" || keyword == "unset" || keyword == "revert" || keyword == "revert-layer") {
        const auto inherited = parent.custom ? parent.custom->find(declaration.name) : Style::CustomProperties::const_iterator{};
        value = parent.custom && inherited != parent.custom->end() ? std::optional<std::string>(inherited->second)
                                                                   : std::nullopt;
      }
      own[declaration.name] = std::move(value);
    }
    if (own.empty()) return;
    auto resolved = std::make_shared<Style::CustomProperties>(parent.custom ? *parent.custom : Style::CustomProperties{});
    enum class State { kPending, kResolving, kDone };
    std::map<std::string, State, std::less<>> states;
    std::function<const std::string*(std::string_view)> lookup = [&](std::string_view name) -> const std::string* {
      const auto mine = own.find(name);
      if (mine != own.end()) {
        State& state = states[std::string(name)];
        if (state == State::kResolving) return nullptr;  // a cycle
        if (state == State::kPending) {
          state = State::kResolving;
          std::optional<std::string> value = mine->second;
          if (value && internal::HasVariableReference(*value)) value = internal::SubstituteVariables(*value, lookup);
          if (value) (*resolved)[std::string(name)] = std::move(*value);
          else resolved->erase(std::string(name));
          states[std::string(name)] = State::kDone;
        }
      }
      const auto found = resolved->find(name);
      return found == resolved->end() ? nullptr : &found->second;
    };
    for (const auto& [name, value] : own) lookup(name);
    style->custom = std::move(resolved);
  }

  void Flatten(const std::vector<css::Rule>& rules, bool user_agent, size_t depth = 0) {
    if (depth > css::kMaxRuleNesting) return;
    for (const css::Rule& rule : rules) {
      switch (rule.kind) {
        case css::Rule::Kind::kStyle: {
          FlatRule flat{&rule, {}, user_agent}, backdrop{&rule, {}, user_agent}, selection{&rule, {}, user_agent};
          for (const css::Selector& selector : rule.selectors) {
            // A selector of the ::backdrop pseudo-element matches the dialog it belongs to, one of
            // ::selection the element whose selected text it colours.
            static constexpr std::string_view kBackdrop = "::backdrop";
            static constexpr std::string_view kSelection = "::selection";
            const std::string written = Trim(selector.text), text = Lower(written);
            if (text.size() >= kSelection.size() &&
                text.compare(text.size() - kSelection.size(), kSelection.size(), kSelection) == 0) {
              std::string owner = Trim(written.substr(0, written.size() - kSelection.size()));
              if (owner.empty()) owner = "*";
              if (std::shared_ptr<SelectorList> parsed = Parsed(owner))
                selection.selectors.emplace_back(std::move(parsed), selector.specificity);
              continue;
            }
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
          if (!selection.selectors.empty()) selection_rules_.push_back(std::move(selection));
          break;
        }
        case css::Rule::Kind::kMedia:
          if (MediaMatches(rule.prelude, width_, height_, print_)) Flatten(rule.rules, user_agent, depth + 1);
          break;
        case css::Rule::Kind::kSupports:
          if (internal::SupportsConditionHolds(rule.prelude, SupportsDeclaration, [this](std::string_view text) {
                return Parsed(std::string(text)) != nullptr;
              }))
            Flatten(rule.rules, user_agent, depth + 1);
          break;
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
  bool print_ = false;
  std::vector<FlatRule> rules_, backdrop_rules_, selection_rules_;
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
  // A text area's lines as laid out (UTF-16 units of its text), and whether they stay whole
  // (wrap="off"; else white-space says).
  std::vector<ControlLine> lines;
  bool wrap_off = false;
  // A text control's selection in the text shown (UTF-16 units; start before end), and the
  // colours a ::selection rule gives it (transparent: the desktop's).
  std::optional<std::pair<int32_t, int32_t>> selection;
  uint32_t selection_color = 0, selection_background = 0;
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
  // Tables: a box whose borders a collapsed table draws (they only take their room here), an
  // empty cell that draws nothing of its own (empty-cells: hide), how high a table's captions
  // above and below its grid are, and its collapsed borders' lines (from its border box's top left).
  bool borders_collapsed = false;
  bool empty_cell_hidden = false;
  bool unplaced = false;  // a cell past the table's last column: not laid out, not drawn
  float caption_top = 0, caption_bottom = 0;
  std::vector<internal::TableRule> table_rules;

  bool BlockLevel() const { return kind == Kind::kBlock && !out_of_flow && !floating; }
  bool Positioned() const { return style.position != Position::kStatic; }
  // Positioned with a z-index, or translucent: its positioned descendants paint inside it.
  bool StackingContext() const { return (Positioned() && style.z_index.has_value()) || style.opacity < 1; }
};

// Whether a text area's lines wrap: not with wrap="off", nor where its white-space keeps lines
// whole.
bool TextAreaWraps(const Box& box) {
  return !box.wrap_off && box.style.white_space != WhiteSpace::kPre && box.style.white_space != WhiteSpace::kNowrap;
}

// A border's line as a collapsed table ranks it (internal::TableEdge), and back.
int LineRank(BorderLine line) {
  switch (line) {
    case BorderLine::kNone: return 0;
    case BorderLine::kDotted: return 1;
    case BorderLine::kDashed: return 2;
    case BorderLine::kSolid: return 3;
    case BorderLine::kDouble: return 4;
  }
  return 0;
}
BorderLine RankedLine(int rank) {
  static constexpr BorderLine kLines[] = {BorderLine::kNone, BorderLine::kDotted, BorderLine::kDashed,
                                          BorderLine::kSolid, BorderLine::kDouble};
  return kLines[std::clamp(rank, 0, 4)];
}

bool IsGroup(TablePart part) {
  return part == TablePart::kRowGroup || part == TablePart::kHeaderGroup || part == TablePart::kFooterGroup;
}
// What a box is of a table: one out of the flow or floated is a block whatever its display said.
TablePart PartOf(const Box& box) { return box.out_of_flow || box.floating ? TablePart::kNone : box.style.table_part; }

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
        if (input_.selected_text) {
          if (auto selected = input_.selected_text->find(child.get()); selected != input_.selected_text->end()) {
            text->selection = std::make_pair(int32_t(std::min<size_t>(selected->second.first, INT32_MAX)),
                                             int32_t(std::min<size_t>(selected->second.second, INT32_MAX)));
            resolver_->ResolveSelection(element, box->style, context_, &text->selection_color,
                                        &text->selection_background);
          }
        }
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
    if (box->style.mode == Mode::kTable) {
      MakeTable(box.get());
      return box;
    }
    MakeTableParts(box.get());
    if (box->style.mode != Mode::kFlow && box->kind != Box::Kind::kInline) MakeItems(box.get());
    else WrapInlines(box.get());
    return box;
  }

 private:
  // ---- A table's structure ----

  static bool Blank(const Box& box) {
    return box.kind == Box::Kind::kText && box.text.find_first_not_of(" \t\n\r\f") == std::string::npos;
  }

  // An anonymous box of a table's (`part`, or a table itself for kNone) in `parent`'s style.
  static std::unique_ptr<Box> AnonymousPart(const Style& parent, TablePart part) {
    auto box = std::make_unique<Box>();
    box->style = InheritFrom(parent);
    box->style.display = Display::kBlock;
    box->style.table_part = part;
    if (part == TablePart::kNone) box->style.mode = Mode::kTable;
    return box;
  }

  // Moves each run of `box`'s children that `fits` does not take into an anonymous box `make`
  // gives (white space alone between them dropped), then `finish`es it; boxes out of the flow stay.
  template <typename Fits, typename Make, typename Finish>
  static void WrapRuns(Box* box, Fits fits, Make make, Finish finish) {
    std::vector<std::unique_ptr<Box>> out;
    std::unique_ptr<Box> run;
    auto end_run = [&]() {
      if (!run) return;
      finish(run.get());
      out.push_back(std::move(run));
    };
    for (auto& child : box->children) {
      if (child->out_of_flow || fits(*child)) {
        end_run();
        out.push_back(std::move(child));
        continue;
      }
      if (!run && Blank(*child)) continue;
      if (!run) run = make();
      run->children.push_back(std::move(child));
    }
    end_run();
    box->children = std::move(out);
  }

  // A row's children are cells: other content goes in anonymous ones.
  static void MakeRowCells(Box* row) {
    WrapRuns(
        row, [](const Box& child) { return PartOf(child) == TablePart::kCell; },
        [&]() { return AnonymousPart(row->style, TablePart::kCell); },
        [](Box* cell) {
          MakeTableParts(cell);
          WrapInlines(cell);
        });
  }

  // A row group's children are rows: runs of cells and other content go in anonymous ones.
  static void MakeGroupRows(Box* group) {
    WrapRuns(
        group, [](const Box& child) { return PartOf(child) == TablePart::kRow; },
        [&]() { return AnonymousPart(group->style, TablePart::kRow); }, [](Box* row) { MakeRowCells(row); });
  }

  // A table's children are its captions, its columns and its row groups: runs of rows, cells and
  // other content go in anonymous groups. The first header group comes first and the first
  // footer group last, wherever they stand in the source.
  static void MakeTable(Box* table) {
    WrapRuns(
        table,
        [](const Box& child) {
          const TablePart part = PartOf(child);
          return IsGroup(part) || part == TablePart::kCaption || part == TablePart::kColumn ||
                 part == TablePart::kColumnGroup;
        },
        [&]() { return AnonymousPart(table->style, TablePart::kRowGroup); }, [](Box* group) { MakeGroupRows(group); });
    std::vector<std::unique_ptr<Box>> first, groups, last;
    bool header = false, footer = false;
    for (auto& child : table->children) {
      const TablePart part = PartOf(*child);
      if (part == TablePart::kHeaderGroup && !header) {
        header = true;
        groups.insert(groups.begin(), std::move(child));
      } else if (part == TablePart::kFooterGroup && !footer) {
        footer = true;
        last.push_back(std::move(child));
      } else if (IsGroup(part)) {
        // Behind the header, whatever came first.
        groups.push_back(std::move(child));
      } else {
        first.push_back(std::move(child));
      }
    }
    table->children = std::move(first);
    for (auto* part : {&groups, &last})
      for (auto& child : *part) table->children.push_back(std::move(child));
  }

  // What a box that is no table holds of tables: a row's other content goes in cells, a group's in
  // rows, and anywhere else a run of rows, cells and groups makes an anonymous table.
  static void MakeTableParts(Box* box) {
    const TablePart own = PartOf(*box);
    if (own == TablePart::kRow) return MakeRowCells(box);
    if (IsGroup(own)) return MakeGroupRows(box);
    auto inner = [](const Box& child) {
      const TablePart part = PartOf(child);
      return IsGroup(part) || part == TablePart::kRow || part == TablePart::kCell;
    };
    if (std::none_of(box->children.begin(), box->children.end(), [&](const auto& child) { return inner(*child); }))
      return;
    std::vector<std::unique_ptr<Box>> out;
    std::unique_ptr<Box> table;
    std::vector<std::unique_ptr<Box>> blanks;  // white space after a part, dropped if another follows
    for (auto& child : box->children) {
      if (inner(*child)) {
        if (!table) table = AnonymousPart(box->style, TablePart::kNone);
        blanks.clear();
        table->children.push_back(std::move(child));
        continue;
      }
      if (table && Blank(*child)) {
        blanks.push_back(std::move(child));
        continue;
      }
      if (table) {
        MakeTable(table.get());
        out.push_back(std::move(table));
      }
      for (auto& blank : blanks) out.push_back(std::move(blank));
      blanks.clear();
      out.push_back(std::move(child));
    }
    if (table) {
      MakeTable(table.get());
      out.push_back(std::move(table));
    }
    for (auto& blank : blanks) out.push_back(std::move(blank));
    box->children = std::move(out);
  }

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
      const std::string* wrap = element.GetAttribute("wrap");
      box->wrap_off = wrap && Lower(Trim(*wrap)) == "off";
      NoteSelection(box, element, false);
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
    NoteSelection(box, element, type == "password");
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

  // A text control's selection over its text (`box->text`, its value), as the text shows it: a
  // password's dots one unit each. With it, the colours the ::selection rules give the control.
  void NoteSelection(Box* box, const DomNode& element, bool password) {
    if (!input_.control_selection) return;
    std::optional<std::pair<int32_t, int32_t>> range = input_.control_selection(element);
    if (!range) return;
    const std::u16string value = base::Utf8ToUtf16(box->text);
    const auto length = int32_t(value.size());
    int32_t start = std::clamp(range->first, 0, length), end = std::clamp(range->second, 0, length);
    if (start >= end) return;
    if (password) {
      auto shown = [&](int32_t at) {
        int32_t points = 0;
        for (int32_t i = 0; i < at; ++i)
          if (value[size_t(i)] < 0xDC00 || value[size_t(i)] > 0xDFFF) ++points;
        return points;
      };
      start = shown(start);
      end = shown(end);
    }
    box->selection = std::make_pair(start, end);
    resolver_->ResolveSelection(element, box->style, context_, &box->selection_color, &box->selection_background);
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
  bool upstream = false;
};

struct Area {
  float x = 0, y = 0, width = 0, height = 0;
};

using ImageRect = Area;

// Where an image of `iw` x `ih` pixels is drawn in a content box by its object-fit: stretched to
// the box (fill), scaled whole into it (contain) or over it (cover), at its own size (none), or
// the smaller of none and contain (scale-down); centred in the box.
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
    // A table's collapsed borders are shared out before its frame is measured.
    if (s.mode == Mode::kTable) PrepareTable(box);
    // A box that lays its content out on its own keeps its floats to itself (and grows to hold
    // them); the others share their parent's.
    const bool own_floats = !box->parent || box->kind == Box::Kind::kAtomic || box->out_of_flow || box->floating ||
                            s.clips || s.mode != Mode::kFlow || box->forced_width >= 0 ||
                            box->parent->style.mode != Mode::kFlow || s.table_part != TablePart::kNone;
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
    // A shrink-to-fit width, and the most it may grow to: an auto bar that appears widens it.
    bool fits_content = false;
    float widest = 0;
    if (box->forced_width >= 0) {
      width = box->forced_width;
    } else if (s.mode == Mode::kTable) {
      width = TableWidth(box, cb_width);
    } else if (!s.width.is_auto()) {
      width = s.width.Resolve(cb_width) + (s.border_box ? 0 : frame_h);
    } else if ((box->kind == Box::Kind::kAtomic || box->out_of_flow || box->floating) && s.aspect_ratio > 0 &&
               box->control == Control::kNone && !s.height.is_auto() && (!s.height.has_percent() || cb_height >= 0)) {
      // A height and a ratio give the width (of the box its box-sizing names).
      const float height = s.height.Resolve(cb_height);
      width = s.border_box ? height * s.aspect_ratio : height * s.aspect_ratio + frame_h;
    } else if (box->kind == Box::Kind::kAtomic || box->out_of_flow || box->floating || box->control == Control::kFrame) {
      // As wide as its content, and the room of a vertical bar it always shows.
      const float bar = box->node && box->node->is_element() && box->parent && box->control == Control::kNone &&
                                s.UsedOverflow(false) == Overflow::kScroll
                            ? kScrollBarSize
                            : 0.f;
      widest = std::max(0.f, cb_width - box->margin[kLeft] - box->margin[kRight]);
      width = MaxContent(box) + frame_h + bar;
      // A frame keeps its size in a narrower block (what it shows is laid out for that size).
      if (box->control != Control::kFrame) {
        width = std::min(width, widest);
        fits_content = true;
      }
    } else {
      width = cb_width - box->margin[kLeft] - box->margin[kRight];
    }
    if (box->forced_width < 0) {
      if (!s.max_width.is_auto()) {
        width = std::min(width, s.max_width.Resolve(cb_width) + (s.border_box ? 0 : frame_h));
        widest = std::min(widest, width);
      }
      if (!s.min_width.is_auto())
        width = std::max(width, s.min_width.Resolve(cb_width) + (s.border_box ? 0 : frame_h));
    }
    width = std::max(width, frame_h);
    // Auto side margins of a block narrower than its containing block centre it.
    if (box->kind == Box::Kind::kBlock && !box->out_of_flow && !box->floating && box->forced_width < 0 &&
        (!s.width.is_auto() || s.mode == Mode::kTable || box->control == Control::kFrame)) {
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
    float content_w = std::max(0.f, width - frame_h);
    float content_h = 0;
    std::optional<float> fixed_h;
    if (box->forced_height >= 0)
      fixed_h = std::max(0.f, box->forced_height - frame_v);
    else if (!s.height.is_auto() && (!s.height.has_percent() || cb_height >= 0))
      fixed_h = std::max(0.f, s.height.Resolve(cb_height) - (s.border_box ? frame_v : 0));
    if (fixed_h && box->forced_height < 0) fixed_h = ClampHeight(s, *fixed_h, cb_height, frame_v);
    // An auto height from the width and aspect-ratio; content taller than that still grows a box
    // that does not clip (its min-height is auto).
    bool ratio_height = false;
    if (!fixed_h && box->forced_height < 0 && s.aspect_ratio > 0 && box->control == Control::kNone) {
      const float from_width = s.border_box ? std::max(0.f, width / s.aspect_ratio - frame_v) : content_w / s.aspect_ratio;
      if (std::isfinite(from_width)) {
        fixed_h = ClampHeight(s, from_width, cb_height, frame_v);
        ratio_height = true;
      }
    }

    auto lay_out_content = [&](float inner_w) {
      float inner_h = 0;
      floats.clear();
      if (box->control != Control::kNone) {
        inner_h = ControlContentHeight(box, inner_w);
      } else if (s.mode == Mode::kFlex) {
        inner_h = LayOutFlex(box, content_x, content_y, inner_w, fixed_h ? *fixed_h : -1.f);
      } else if (s.mode == Mode::kGrid) {
        inner_h = LayOutGrid(box, content_x, content_y, inner_w, fixed_h ? *fixed_h : -1.f);
      } else if (s.mode == Mode::kTable) {
        inner_h = LayOutTable(box, content_x, content_y, inner_w, fixed_h ? *fixed_h : -1.f);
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
      for (int pass = 0; pass < 3; ++pass) {
        float right = 0, bottom = 0;
        FlowExtent(*box, &right, &bottom);
        const float inner_w = std::max(0.f, content_w - bar_room(box->bar_y));
        const float used_h = fixed_h ? *fixed_h : ClampHeight(s, content_h + bar_room(box->bar_x), cb_height, frame_v);
        const bool need_y = used_y == Overflow::kAuto && !box->bar_y &&
                            bottom > content_y + used_h - bar_room(box->bar_x) + 0.5f;
        const bool need_x = used_x == Overflow::kAuto && !box->bar_x && right > content_x + inner_w + 0.5f;
        if (!need_x && !need_y) break;
        if (need_y) {
          box->bar_y = true;
          // A box as wide as its content takes the bar's room beside it, as far as it may grow.
          if (fits_content && widest > width) {
            const float grown = std::min(widest, width + kScrollBarSize);
            content_w += grown - width;
            width = grown;
            box->width = width;
          }
          content_h = lay_out_content(std::max(0.f, content_w - kScrollBarSize));
          continue;  // the horizontal bar is asked again at the new width
        }
        box->bar_x = box->bar_x || need_x;
      }
    }
    // An auto height holds the horizontal bar below the content.
    if (box->bar_x && !fixed_h) content_h += kScrollBarSize;
    if (own_floats) {
      for (const Box* f : floats) content_h = std::max(content_h, f->y + f->height + f->margin[kBottom] - content_y);
      floats_ = outer_floats;
    }
    // A table's height is its rows' least (they grew to it), its captions beside.
    if (s.mode == Mode::kTable) content_h = std::max(0.f, content_h);
    else if (ratio_height && !s.clips && s.min_height.is_auto()) content_h = std::max(*fixed_h, ClampHeight(s, content_h, cb_height, frame_v));
    else if (fixed_h) content_h = *fixed_h;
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
    if (!s.max_height.is_auto() && (!s.max_height.has_percent() || cb_height >= 0))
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
    return (min ? MinContent(child) : MaxContent(child)) + HorizontalFrame(*child) + BarRoom(*child);
  }

  // The room of the vertical bar a box shows beside its content: always with overflow-y: scroll,
  // and with auto when its content is known to be taller than the height it is held to (see
  // StyledContentHeight) before it is laid out.
  static float BarRoom(const Box& box) {
    if (!box.node || !box.node->is_element() || !box.parent || box.control != Control::kNone) return 0;
    const Style& s = box.style;
    const Overflow overflow = s.UsedOverflow(false);
    if (overflow == Overflow::kScroll) return kScrollBarSize;
    if (overflow != Overflow::kAuto) return 0;
    const Length& limit = !s.height.is_auto() && s.height.unit == Length::Unit::kPx ? s.height : s.max_height;
    if (limit.unit != Length::Unit::kPx) return 0;
    const float room = limit.value - (s.border_box ? PaddingBorder(box, 0, false) : 0);
    const std::optional<float> content = StyledContentHeight(box, 0);
    return content && *content > room + 0.001f ? kScrollBarSize : 0.f;
  }

  // How high a box's content is when the styles alone say: in-flow blocks of lengths in pixels
  // (their own such blocks when they have none), stacked with their margins (adjacent ones
  // collapsed); empty when any of it needs a layout (text, percentages, floats, flex and grid).
  static std::optional<float> StyledContentHeight(const Box& box, size_t depth) {
    if (depth > 16 || box.style.mode != Mode::kFlow || box.control != Control::kNone) return std::nullopt;
    float total = 0, margin_after = 0;
    bool any = false;
    for (const auto& child : box.children) {
      if (child->out_of_flow) continue;
      if (child->kind == Box::Kind::kText && child->text.find_first_not_of(" \t\n\r\f") == std::string::npos) continue;
      if (child->kind != Box::Kind::kBlock || child->floating) return std::nullopt;
      const Style& c = child->style;
      auto px = [](const Length& length) { return length.unit == Length::Unit::kPx ? std::optional<float>(length.value) : std::nullopt; };
      const std::optional<float> top = px(c.margin[kTop]), bottom = px(c.margin[kBottom]);
      const std::optional<float> pad_top = px(c.padding[kTop]), pad_bottom = px(c.padding[kBottom]);
      if (!top || !bottom || !pad_top || !pad_bottom) return std::nullopt;
      const float frame = *pad_top + *pad_bottom + c.Border(kTop) + c.Border(kBottom);
      float height = 0;
      if (const std::optional<float> given = px(c.height); given && !c.height.is_auto()) {
        height = c.border_box ? std::max(*given, frame) : *given + frame;
      } else if (std::optional<float> inner = StyledContentHeight(*child, depth + 1)) {
        height = *inner + frame;
      } else {
        return std::nullopt;
      }
      total += (any ? std::max(margin_after, *top) : *top) + height;
      margin_after = *bottom;
      any = true;
    }
    return total + margin_after;
  }

  // A grid's content width at its widest or narrowest: every column placement gives it (the
  // implicit ones too), a fixed one at its length, an auto one as wide as the items alone in it
  // (at least its least), the fr ones at the fraction the widest of them needs for its items;
  // then items spanning several columns widen the flexible ones among them by what they lack.
  float GridContent(Box* box, bool min) {
    const Style& s = box->style;
    const GridPlan plan = PlanGrid(*box);
    const size_t count = std::max<size_t>(plan.columns.size(), 1);
    const float gap = s.column_gap.Resolve(0);
    std::vector<float> widths(count, 0), needs(count, 0);
    std::vector<float> item_widths(plan.items.size(), 0);
    for (size_t i = 0; i < plan.items.size(); ++i) {
      item_widths[i] = OuterContent(plan.items[i], min);
      const internal::GridCells& at = plan.cells[i];
      if (at.columns == 1 && at.column < count) needs[at.column] = std::max(needs[at.column], item_widths[i]);
    }
    // Percentages of a width not known yet size as auto.
    auto track = [&](size_t c) {
      return c < plan.columns.size() ? internal::ResolveGridTrack(plan.columns[c], -1) : internal::GridTrack{0, 1, true};
    };
    auto flexible = [&](size_t c) { return track(c).fit || track(c).fr > 0; };
    float per_fr = 0;
    for (size_t c = 0; c < count; ++c) {
      const internal::GridTrack t = track(c);
      if (!flexible(c)) widths[c] = t.px;
      else if (t.fit) widths[c] = std::max(t.px, needs[c]);
      else per_fr = std::max(per_fr, needs[c] / t.fr);
    }
    for (size_t c = 0; c < count; ++c)
      if (!track(c).fit && track(c).fr > 0) widths[c] = per_fr * track(c).fr;
    for (size_t i = 0; i < plan.items.size(); ++i) {
      const internal::GridCells& at = plan.cells[i];
      if (at.columns < 2 || at.column >= count) continue;
      const size_t end = std::min(count, at.column + at.columns);
      float have = gap * float(end - at.column - 1);
      std::vector<size_t> growable;
      for (size_t c = at.column; c < end; ++c) {
        have += widths[c];
        if (flexible(c)) growable.push_back(c);
      }
      if (item_widths[i] <= have || growable.empty()) continue;
      for (size_t c : growable) widths[c] += (item_widths[i] - have) / float(growable.size());
    }
    float total = gap * float(count - 1);
    for (float w : widths) total += w;
    return total;
  }

  // A flex or grid container's content width at its widest or narrowest.
  float ItemsContent(Box* box, bool min) {
    const Style& s = box->style;
    const std::vector<Box*> items = ItemsInOrder(*box);
    const float gap = s.column_gap.Resolve(0);
    if (s.mode == Mode::kGrid) return GridContent(box, min);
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
    if (s.mode == Mode::kTable) return TableContent(box, true);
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
                                  (!c.basis.has_percent() || container.main >= 0);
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
        item.max_cross = c.max_height.is_auto() || (c.max_height.has_percent() && height < 0)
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
        item.max_main = c.max_height.is_auto() || (c.max_height.has_percent() && height < 0)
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
  // Where an item asks to go on one axis: its start line (0-based from the explicit grid's
  // first; negative for the implicit lines before it) or none for auto, and how many tracks.
  struct ResolvedSpan {
    std::optional<int32_t> start;
    int32_t span = 1;
  };

  // An item's edges on an axis of `count` explicit tracks with its named `lines`. A name no line
  // carries is one every implicit line carries: its Nth is the Nth line past the explicit grid
  // (before it, counted from the end). `span name` reaches the Nth line of that name from the
  // other edge, the implicit lines past the grid counting when too few do.
  static ResolvedSpan ResolveGridSpan(const Style::GridLine& start, const Style::GridLine& end, size_t count,
                                      const std::map<std::string, std::vector<size_t>>& lines) {
    const int64_t last = int64_t(count);
    auto named_of = [&](const std::string& name, bool at_end) -> const std::vector<size_t>* {
      for (const std::string& one : {name + (at_end ? "-end" : "-start"), name}) {
        const auto found = lines.find(one);
        if (found != lines.end() && !found->second.empty()) return &found->second;
      }
      return nullptr;
    };
    auto held = [](int64_t at) {
      return int32_t(std::clamp<int64_t>(at, -internal::kMaxGridTracks, internal::kMaxGridTracks));
    };
    auto line_of = [&](const Style::GridLine& line, bool at_end) -> std::optional<int32_t> {
      if (line.span > 0) return std::nullopt;
      if (!line.name.empty()) {
        const int64_t nth = line.line ? line.line : 1;
        const std::vector<size_t>* named = named_of(line.name, at_end);
        const int64_t have = named ? int64_t(named->size()) : 0;
        if (nth > 0) return held(nth <= have ? int64_t((*named)[size_t(nth - 1)]) : last + (nth - have));
        return held(-nth <= have ? int64_t((*named)[size_t(have + nth)]) : nth + have);
      }
      if (line.line > 0) return held(line.line - 1);
      // From the end: -1 is the explicit grid's last line, and past its first the implicit
      // lines before it.
      if (line.line < 0) return held(last + 1 + line.line);
      return std::nullopt;
    };
    // A span from `from` forwards (or backwards): N tracks, or to the Nth line of its name.
    auto span_from = [&](const Style::GridLine& span, int32_t from, bool forwards) -> int32_t {
      const int32_t n = std::max(1, span.span);
      if (span.name.empty()) return n;
      const auto found = lines.find(span.name);
      const std::vector<size_t>* named = found != lines.end() ? &found->second : nullptr;
      int32_t seen = 0;
      if (named) {
        if (forwards) {
          for (size_t at : *named)
            if (int64_t(at) > from && ++seen == n) return std::max(1, int32_t(at) - from);
        } else {
          for (auto it = named->rbegin(); it != named->rend(); ++it)
            if (int64_t(*it) < from && ++seen == n) return std::max(1, from - int32_t(*it));
        }
      }
      const int32_t more = n - seen;
      if (forwards) return held(std::max<int64_t>(from, last) + more - from);
      return held(from - (std::min<int64_t>(from, 0) - more));
    };
    const std::optional<int32_t> from = line_of(start, false), to = line_of(end, true);
    ResolvedSpan span;
    if (from && to) {
      span.start = std::min(*from, *to);
      span.span = std::max(1, std::abs(*to - *from));
    } else if (from) {
      span.start = *from;
      span.span = end.span > 0 ? span_from(end, *from, true) : 1;
    } else if (to) {
      span.span = start.span > 0 ? span_from(start, *to, false) : 1;
      span.start = *to - span.span;
    } else {
      // Auto on both edges: a span of tracks counts, one of a name is one track.
      const Style::GridLine& spanning = start.span > 0 ? start : end;
      span.span = spanning.span > 0 && spanning.name.empty() ? spanning.span : 1;
    }
    span.span = std::clamp(span.span, 1, internal::kMaxGridTracks);
    return span;
  }

  // A grid's tracks and where its items go: the explicit grid (the templates' tracks, as many as
  // the areas need at least), the implicit tracks that lines before its first line add at its
  // start, those that placement adds past its last columns, and each item's cells. `rows` holds
  // the leading implicit rows and the explicit ones; rows placement adds come from
  // `ImplicitTrack`.
  struct GridPlan {
    std::vector<Box*> items;
    std::vector<internal::GridCells> cells;
    std::vector<internal::GridTrack> columns, rows;
    // grid-auto-rows' (or -columns') track for the nth track past the explicit grid.
    static internal::GridTrack ImplicitTrack(const std::vector<internal::GridTrack>& pattern, size_t past) {
      return pattern.empty() ? internal::GridTrack{0, 1, true} : pattern[past % pattern.size()];
    }
    // ... and for the nth before it (the pattern's last track is the one next to it).
    static internal::GridTrack LeadingTrack(const std::vector<internal::GridTrack>& pattern, size_t before) {
      if (pattern.empty()) return {0, 1, true};
      return pattern[pattern.size() - 1 - (before % pattern.size())];
    }
  };

  GridPlan PlanGrid(const Box& box) {
    const Style& s = box.style;
    GridPlan plan;
    const size_t area_rows = s.grid_areas.size(), area_columns = area_rows ? s.grid_areas.front().size() : 0;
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
      for (auto& [name, at] : *lines) {
        std::stable_sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
      }
    plan.items = ItemsInOrder(box);
    std::vector<ResolvedSpan> rows, columns;
    int32_t lead_rows = 0, lead_columns = 0;
    for (Box* item : plan.items) {
      const Style& c = item->style;
      rows.push_back(ResolveGridSpan(c.grid_row_start, c.grid_row_end, explicit_rows, row_lines));
      columns.push_back(ResolveGridSpan(c.grid_column_start, c.grid_column_end, explicit_columns, column_lines));
      if (rows.back().start) lead_rows = std::max(lead_rows, -*rows.back().start);
      if (columns.back().start) lead_columns = std::max(lead_columns, -*columns.back().start);
    }
    lead_rows = std::min(lead_rows, internal::kMaxGridTracks / 2);
    lead_columns = std::min(lead_columns, internal::kMaxGridTracks / 2);
    std::vector<internal::GridRequest> requests;
    auto shifted = [](const ResolvedSpan& span, int32_t lead) {
      internal::GridSpan out;
      out.span = std::clamp(span.span, 1, internal::kMaxGridTracks);
      if (span.start) out.start = std::clamp(*span.start + lead, 0, internal::kMaxGridTracks - 1);
      return out;
    };
    for (size_t i = 0; i < plan.items.size(); ++i)
      requests.push_back({shifted(rows[i], lead_rows), shifted(columns[i], lead_columns)});
    for (int32_t i = 0; i < lead_columns; ++i)
      plan.columns.push_back(GridPlan::LeadingTrack(s.grid_auto_columns, size_t(lead_columns - 1 - i)));
    plan.columns.insert(plan.columns.end(), s.grid_columns.begin(), s.grid_columns.end());
    while (plan.columns.size() < size_t(lead_columns) + explicit_columns) plan.columns.push_back({0, 1, true});
    for (int32_t i = 0; i < lead_rows; ++i)
      plan.rows.push_back(GridPlan::LeadingTrack(s.grid_auto_rows, size_t(lead_rows - 1 - i)));
    for (size_t r = 0; r < explicit_rows; ++r)
      plan.rows.push_back(r < s.grid_rows.size() ? s.grid_rows[r] : internal::GridTrack{0, 0, true});
    size_t column_count = std::max<size_t>(plan.columns.size(), 1);
    plan.cells = internal::PlaceGridItems(requests, column_count, plan.rows.size(), s.grid_flow, &column_count);
    // The columns past the explicit ones take grid-auto-columns' tracks in turn (auto by default).
    const size_t before_implicit = plan.columns.size();
    while (plan.columns.size() < column_count)
      plan.columns.push_back(GridPlan::ImplicitTrack(s.grid_auto_columns, plan.columns.size() - before_implicit));
    return plan;
  }

  static internal::FlexJustify AsJustify(FlexAlign align) {
    switch (align) {
      case FlexAlign::kEnd: return internal::FlexJustify::kEnd;
      case FlexAlign::kCenter: return internal::FlexJustify::kCenter;
      case FlexAlign::kSpaceBetween: return internal::FlexJustify::kSpaceBetween;
      case FlexAlign::kSpaceAround: return internal::FlexJustify::kSpaceAround;
      case FlexAlign::kSpaceEvenly: return internal::FlexJustify::kSpaceEvenly;
      default: return internal::FlexJustify::kStart;
    }
  }

  // The columns' widths when they are not stretched: a fixed one at its length, an auto one as
  // wide as the widest item alone in it (at least its least), the fr ones sharing what is left.
  // Empty when those auto widths do not fit in `width`: the columns then share it as stretched.
  std::vector<float> ContentGridColumns(const std::vector<internal::GridTrack>& columns, const std::vector<Box*>& items,
                                        const std::vector<internal::GridCells>& cells, float width, float gap) {
    std::vector<float> widths(columns.size(), 0);
    for (size_t c = 0; c < columns.size(); ++c) widths[c] = columns[c].px;
    for (size_t i = 0; i < items.size(); ++i)
      if (cells[i].columns == 1 && cells[i].column < columns.size() && columns[cells[i].column].fit)
        widths[cells[i].column] = std::max(widths[cells[i].column], OuterContent(items[i], false));
    float used = gap * float(columns.empty() ? 0 : columns.size() - 1), shares = 0;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (!columns[c].fit && columns[c].fr > 0) shares += columns[c].fr;
      else used += widths[c];
    }
    if (used > width) return {};
    for (size_t c = 0; c < columns.size(); ++c)
      if (!columns[c].fit && columns[c].fr > 0) widths[c] = (width - used) * columns[c].fr / std::max(shares, 1.f);
    return widths;
  }

  // A grid's items in the cells their placement gives them (the template's areas, lines, spans,
  // then auto placement into the cells left), its rows as high as their items (or as the template
  // says), and each item aligned in its cells across (justify) and down (align), stretched unless
  // it aligns otherwise.
  float LayOutGrid(Box* box, float x, float y, float width, float height) {
    const Style& s = box->style;
    for (const auto& child : box->children)
      if (child->out_of_flow) child->static_x = x, child->static_y = y;
    GridPlan plan = PlanGrid(*box);
    const std::vector<Box*>& items = plan.items;
    const std::vector<internal::GridCells>& cells = plan.cells;
    std::vector<internal::GridTrack> columns = plan.columns;
    for (internal::GridTrack& track : columns) track = internal::ResolveGridTrack(track, width);
    const float column_gap = s.column_gap.Resolve(width);
    const float row_gap = s.row_gap.Resolve(std::max(height, 0.f));
    // Stretched (justify-content normal or stretch), the auto columns share what is left with the
    // fr ones; else they are as wide as their items and the columns are placed in the room left.
    std::vector<float> widths;
    if (!s.justify_stretch) widths = ContentGridColumns(columns, items, cells, width, column_gap);
    if (widths.empty()) widths = internal::SizeGridColumns(columns, width, column_gap);
    std::vector<float> lefts(widths.size(), 0);
    if (s.justify_stretch) {
      for (size_t i = 1; i < widths.size(); ++i) lefts[i] = lefts[i - 1] + widths[i - 1] + column_gap;
    } else {
      lefts = internal::AlignGridTracks(widths, width, column_gap, s.justify);
    }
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
    // The rows: the templates' tracks, and grid-auto-rows' in turn for those placement added.
    size_t row_count = plan.rows.size();
    for (const internal::GridCells& at : cells) row_count = std::max(row_count, at.row + at.rows);
    std::vector<internal::GridTrack> row_tracks;
    bool fr_rows = false;
    for (size_t r = 0; r < row_count; ++r) {
      internal::GridTrack track = r < plan.rows.size() ? plan.rows[r] : plan.ImplicitTrack(s.grid_auto_rows, r - plan.rows.size());
      track = internal::ResolveGridTrack(track, height);
      if (track.fit) track.fr = 0;  // an auto row is as high as its items
      fr_rows = fr_rows || track.fr > 0;
      row_tracks.push_back(track);
    }
    std::vector<internal::GridRowItem> row_items;
    for (size_t i = 0; i < items.size(); ++i)
      row_items.push_back({cells[i].row, cells[i].rows, items[i]->height + items[i]->margin[kTop] + items[i]->margin[kBottom]});
    std::vector<float> heights = internal::SizeGridRows(row_tracks, row_items, height, row_gap);
    std::vector<float> tops(heights.size(), 0);
    const bool stretch_rows = s.align_content == FlexAlign::kStretch;
    if (height >= 0 && stretch_rows && !fr_rows) {
      // A definite height the rows fall short of grows the auto ones alike (no fr row took it).
      float used = row_gap * float(heights.empty() ? 0 : heights.size() - 1);
      size_t auto_rows = 0;
      for (size_t r = 0; r < heights.size(); ++r) {
        used += heights[r];
        if (row_tracks[r].fit) ++auto_rows;
      }
      if (auto_rows && height > used)
        for (size_t r = 0; r < heights.size(); ++r)
          if (row_tracks[r].fit) heights[r] += (height - used) / float(auto_rows);
    }
    if (height >= 0 && !stretch_rows) {
      tops = internal::AlignGridTracks(heights, height, row_gap, AsJustify(s.align_content));
    } else {
      for (size_t r = 1; r < heights.size(); ++r) tops[r] = tops[r - 1] + heights[r - 1] + row_gap;
    }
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

  // ---- Tables ----

  // A table's grid as its boxes make it, worked out once: its captions, its row groups and rows
  // in the order they are laid out (each group's rows from its `first_row` to the next group's),
  // each cell with its place, the widths its columns' elements give, and with collapsed borders
  // the border each edge draws.
  struct TableGrid {
    struct Cell {
      Box* box = nullptr;
      internal::TableSlot slot;
    };
    std::vector<Box*> captions, groups, rows;
    std::vector<size_t> first_row;
    std::vector<Cell> cells;
    size_t columns = 0;
    std::vector<Length> column_widths;
    bool collapse = false;
    bool resolved = false;  // the collapsed borders were shared out
    internal::CollapsedBorders borders;
    std::optional<internal::TableColumnWidths> measured;
  };
  // Beyond this many slots a collapsed table's borders are left to its cells, drawn each its own.
  static constexpr size_t kMaxCollapsedSlots = size_t(1) << 22;

  static internal::TableCellSpan CellSpan(const Box& cell) {
    internal::TableCellSpan span;
    if (!cell.node || !cell.node->is_element() || (cell.node->tag() != "td" && cell.node->tag() != "th")) return span;
    if (std::optional<int32_t> columns = internal::CountAttribute(*cell.node, "colspan"); columns && *columns > 0)
      span.columns = *columns;
    if (std::optional<int32_t> rows = internal::CountAttribute(*cell.node, "rowspan")) span.rows = *rows;
    return span;
  }

  static bool EmptyCell(const Box& cell) {
    return std::all_of(cell.children.begin(), cell.children.end(), [](const auto& child) {
      return child->out_of_flow || (child->kind == Box::Kind::kText &&
                                    child->text.find_first_not_of(" \t\n\r\f") == std::string::npos);
    });
  }

  TableGrid& PrepareTable(Box* table) {
    auto [found, added] = tables_.try_emplace(table);
    TableGrid& grid = found->second;
    if (!added) return grid;
    auto add_columns = [&](const Box& column, const Length& width) {
      int32_t span = 1;
      if (column.node)
        if (std::optional<int32_t> n = internal::CountAttribute(*column.node, "span"); n && *n > 0) span = std::min(*n, 1000);
      for (int32_t i = 0; i < span && grid.column_widths.size() < internal::kMaxTableColumns; ++i)
        grid.column_widths.push_back(width);
    };
    std::vector<internal::TableRowCells> rows;
    for (const auto& holder : table->children) {
      Box* child = holder.get();
      const TablePart part = PartOf(*child);
      if (part == TablePart::kCaption) {
        grid.captions.push_back(child);
      } else if (part == TablePart::kColumn) {
        add_columns(*child, child->style.width);
      } else if (part == TablePart::kColumnGroup) {
        bool any = false;
        for (const auto& column : child->children)
          if (PartOf(*column) == TablePart::kColumn) {
            any = true;
            add_columns(*column, column->style.width.is_auto() ? child->style.width : column->style.width);
          }
        if (!any) add_columns(*child, child->style.width);
      } else if (IsGroup(part)) {
        grid.first_row.push_back(grid.rows.size());
        grid.groups.push_back(child);
        for (const auto& row : child->children) {
          if (PartOf(*row) != TablePart::kRow) continue;
          internal::TableRowCells cells;
          cells.group = grid.groups.size() - 1;
          for (const auto& cell : row->children)
            if (PartOf(*cell) == TablePart::kCell) cells.cells.push_back(CellSpan(*cell));
          grid.rows.push_back(row.get());
          rows.push_back(std::move(cells));
        }
      }
    }
    const std::vector<std::vector<internal::TableSlot>> slots = internal::PlaceTableCells(rows, &grid.columns);
    grid.columns = std::max(grid.columns, grid.column_widths.size());
    for (size_t r = 0; r < grid.rows.size(); ++r) {
      size_t i = 0;
      for (const auto& cell : grid.rows[r]->children) {
        if (PartOf(*cell) != TablePart::kCell) continue;
        const internal::TableSlot& slot = slots[r][i++];
        if (!slot.placed) {
          cell->unplaced = true;
          continue;
        }
        grid.cells.push_back({cell.get(), slot});
      }
    }
    // Rows, groups and cells take no margins, nor rows and groups padding; their borders count
    // only in a collapsed table's.
    for (auto* boxes : {&grid.groups, &grid.rows})
      for (Box* box : *boxes) {
        std::fill(std::begin(box->style.padding), std::end(box->style.padding), Length{});
        std::fill(std::begin(box->style.margin), std::end(box->style.margin), Length{});
      }
    for (const TableGrid::Cell& cell : grid.cells)
      std::fill(std::begin(cell.box->style.margin), std::end(cell.box->style.margin), Length{});
    grid.collapse = table->style.border_collapse;
    if (grid.collapse && !grid.rows.empty() && grid.columns && grid.rows.size() * grid.columns <= kMaxCollapsedSlots)
      CollapseTableBorders(table, &grid);
    if (!grid.collapse)
      for (const TableGrid::Cell& cell : grid.cells)
        cell.box->empty_cell_hidden = cell.box->style.hide_empty_cells && EmptyCell(*cell.box);
    for (auto* boxes : {&grid.groups, &grid.rows})
      for (Box* box : *boxes)
        for (BorderLine& line : box->style.border_line) line = BorderLine::kNone;
    return grid;
  }

  // Which border each edge of a collapsed table draws, of the cells, rows, groups and the table
  // that meet there; each cell then takes its half of the lines around it as its borders, and the
  // table the outer halves of its outer lines (and no padding).
  void CollapseTableBorders(Box* table, TableGrid* grid) {
    const size_t rows = grid->rows.size(), columns = grid->columns;
    auto sides = [](const Box& box, int origin) {
      internal::TableSides out;
      for (int side = 0; side < 4; ++side) {
        const Style& s = box.style;
        out[size_t(side)] = {s.Border(side), LineRank(s.border_line[side]), s.BorderColor(side), origin};
      }
      return out;
    };
    internal::CollapsedTable collapsed;
    collapsed.rows = rows;
    collapsed.columns = columns;
    collapsed.slots.assign(rows * columns, -1);
    for (size_t i = 0; i < grid->cells.size(); ++i) {
      const internal::TableSlot& slot = grid->cells[i].slot;
      for (size_t r = slot.row; r < slot.row + slot.rows && r < rows; ++r)
        for (size_t c = slot.column; c < slot.column + slot.columns && c < columns; ++c)
          collapsed.slots[r * columns + c] = int32_t(i);
      collapsed.cells.push_back(sides(*grid->cells[i].box, 3));
    }
    for (const Box* row : grid->rows) collapsed.row_sides.push_back(sides(*row, 2));
    for (const Box* group : grid->groups) collapsed.group_sides.push_back(sides(*group, 1));
    collapsed.row_group.assign(rows, 0);
    for (size_t g = 0; g < grid->groups.size(); ++g)
      for (size_t r = grid->first_row[g]; r < rows; ++r) collapsed.row_group[r] = g;
    collapsed.table = sides(*table, 0);
    grid->borders = internal::CollapseTableBorders(collapsed);
    const std::vector<float>& row_lines = grid->borders.row_lines;
    const std::vector<float>& column_lines = grid->borders.column_lines;
    auto set = [](Box* box, int side, float width) {
      box->style.border_width[side] = width;
      box->style.border_line[side] = width > 0 ? BorderLine::kSolid : BorderLine::kNone;
    };
    for (const TableGrid::Cell& placed : grid->cells) {
      const internal::TableSlot& slot = placed.slot;
      set(placed.box, kTop, internal::TableEdgeAfter(row_lines[slot.row]));
      set(placed.box, kBottom, internal::TableEdgeBefore(row_lines[slot.row + slot.rows]));
      set(placed.box, kLeft, internal::TableEdgeAfter(column_lines[slot.column]));
      set(placed.box, kRight, internal::TableEdgeBefore(column_lines[slot.column + slot.columns]));
      placed.box->borders_collapsed = true;
    }
    set(table, kTop, internal::TableEdgeBefore(row_lines[0]));
    set(table, kBottom, internal::TableEdgeAfter(row_lines[rows]));
    set(table, kLeft, internal::TableEdgeBefore(column_lines[0]));
    set(table, kRight, internal::TableEdgeAfter(column_lines[columns]));
    std::fill(std::begin(table->style.padding), std::end(table->style.padding), Length{});
    table->borders_collapsed = true;
    grid->resolved = true;
  }

  // The columns' requests of their cells and columns' elements (a spanning cell's less the
  // spacing `gap` between its columns).
  const internal::TableColumnWidths& MeasuredColumns(TableGrid* grid, float gap) {
    if (grid->measured) return *grid->measured;
    std::vector<internal::TableWidthRequest> given;
    for (const Length& width : grid->column_widths) {
      internal::TableWidthRequest request;
      if (width.unit == Length::Unit::kPercent) request.percent = width.value;
      else if (width.unit == Length::Unit::kPx) request.fixed = width.value;
      given.push_back(request);
    }
    std::vector<internal::TableCellWidth> cells;
    for (const TableGrid::Cell& placed : grid->cells) {
      Box* cell = placed.box;
      const Style& c = cell->style;
      const float frame = HorizontalFrame(*cell);
      internal::TableCellWidth request{placed.slot.column, placed.slot.columns, {}};
      request.width.min = MinContent(cell) + frame;
      request.width.max = std::max(request.width.min, MaxContent(cell) + frame);
      if (c.width.unit == Length::Unit::kPercent) request.width.percent = c.width.value;
      else if (c.width.unit == Length::Unit::kPx) request.width.fixed = BorderBoxOf(c, c.width, 0, frame);
      // A min-width in pixels widens the cell's columns to it.
      if (c.min_width.unit == Length::Unit::kPx) {
        request.width.min = std::max(request.width.min, BorderBoxOf(c, c.min_width, 0, frame));
        request.width.max = std::max(request.width.max, request.width.min);
      }
      const float inside = gap * float(placed.slot.columns - 1);
      request.width.min = std::max(0.f, request.width.min - inside);
      request.width.max = std::max(0.f, request.width.max - inside);
      if (request.width.fixed >= 0) request.width.fixed = std::max(0.f, request.width.fixed - inside);
      cells.push_back(request);
    }
    grid->measured = internal::MeasureTableColumns(grid->columns, given, cells);
    return *grid->measured;
  }

  // The narrowest (or widest) a table's content box gets: its columns and the spacing around
  // them, and at least its widest caption's narrowest.
  float TableContent(Box* table, bool min) {
    TableGrid& grid = PrepareTable(table);
    const internal::TableColumnWidths& measured =
        MeasuredColumns(&grid, grid.collapse ? 0 : table->style.spacing_x);
    const float spacing = grid.collapse || !grid.columns ? 0 : table->style.spacing_x * float(grid.columns + 1);
    float width = (min ? measured.min : measured.max) + spacing;
    for (Box* caption : grid.captions)
      width = std::max(width, MinContent(caption) + HorizontalFrame(*caption) - PaddingBorder(*table, 0, true));
    return width;
  }

  // A table's border box's width: the one it names (no narrower than its content unless its
  // layout is fixed), else its content's widest within the room it has, never below its narrowest.
  float TableWidth(Box* table, float cb_width) {
    const Style& s = table->style;
    const float frame = PaddingBorder(*table, cb_width, true);
    const float least = TableContent(table, true) + frame;
    if (!s.width.is_auto()) {
      const float given = BorderBoxOf(s, s.width, cb_width, frame);
      return s.fixed_table_layout ? std::max(given, frame) : std::max(given, least);
    }
    const float room = cb_width - table->margin[kLeft] - table->margin[kRight];
    return std::max(least, std::min(TableContent(table, false) + frame, room));
  }

  // Moves what a box holds, not the box.
  void ShiftContent(Box* box, float dy) {
    const float y = box->y, static_y = box->static_y;
    Shift(box, dy);
    box->y = y;
    box->static_y = static_y;
  }

  // Lays a table out in its content box at (x, y), `width` wide and `height` high at least
  // (negative: auto): its captions above and below its grid (outside its borders), its columns'
  // widths, each cell at its columns' width, the rows as high as their cells, each cell as high
  // as its rows with its content aligned in it, rows and groups around their cells, and a
  // collapsed table's border lines. Answers its content's height, the captions' among it.
  float LayOutTable(Box* table, float x, float y, float width, float height) {
    TableGrid& grid = PrepareTable(table);
    const Style& s = table->style;
    const size_t rows = grid.rows.size(), columns = grid.columns;
    const float gap_x = grid.collapse ? 0 : s.spacing_x, gap_y = grid.collapse ? 0 : s.spacing_y;
    for (const auto& child : table->children)
      if (child->out_of_flow) child->static_x = x, child->static_y = y;
    const float room = std::max(0.f, width - (columns ? gap_x * float(columns + 1) : 0));
    std::vector<float> widths;
    if (s.fixed_table_layout && !s.width.is_auto()) {
      // The columns' elements' widths, then the first row's cells', the rest sharing what is left.
      std::vector<float> given(columns, -1);
      for (size_t c = 0; c < columns && c < grid.column_widths.size(); ++c)
        if (!grid.column_widths[c].is_auto()) given[c] = grid.column_widths[c].Resolve(room);
      for (const TableGrid::Cell& placed : grid.cells) {
        if (placed.slot.row != 0) continue;
        const Style& c = placed.box->style;
        if (c.width.is_auto()) continue;
        const float each = BorderBoxOf(c, c.width, room, HorizontalFrame(*placed.box)) / float(placed.slot.columns);
        for (size_t column = placed.slot.column; column < placed.slot.column + placed.slot.columns; ++column)
          if (given[column] < 0) given[column] = each;
      }
      widths = internal::FixedTableColumns(given, room);
    } else {
      widths = internal::DistributeTableWidth(MeasuredColumns(&grid, gap_x), room);
    }
    std::vector<float> lefts(columns, x + gap_x);
    for (size_t c = 1; c < columns; ++c) lefts[c] = lefts[c - 1] + widths[c - 1] + gap_x;
    const float grid_width = columns ? lefts.back() + widths.back() + gap_x - x : 0;
    // Wider than it was given (fixed columns past it, or a forced width below its content): the
    // table grows to hold its grid.
    const float frame_h = table->width - width;
    if (grid_width > width) table->width = grid_width + frame_h;
    auto span_width = [&](const internal::TableSlot& slot) {
      return lefts[slot.column + slot.columns - 1] + widths[slot.column + slot.columns - 1] - lefts[slot.column];
    };
    // Captions above the grid, from the table's top.
    float caption_y = table->y;
    for (Box* caption : grid.captions) {
      if (caption->style.caption_bottom) continue;
      LayOutBlock(caption, table->x, caption_y, table->width, -1);
      caption_y = caption->y + caption->height + caption->margin[kBottom];
    }
    const float caption_top = caption_y - table->y;
    const float grid_y = y + caption_top;
    // Each cell at its columns' width, to learn its height and baseline.
    std::vector<internal::TableRowCell> row_cells;
    for (const TableGrid::Cell& placed : grid.cells) {
      Box* cell = placed.box;
      cell->forced_width = span_width(placed.slot);
      cell->forced_height = -1;
      LayOutBlock(cell, 0, 0, cell->forced_width, -1);
      const bool baseline = cell->style.vertical_align == VerticalAlign::kBaseline && placed.slot.rows == 1;
      row_cells.push_back({placed.slot.row, placed.slot.rows, cell->height, baseline ? FirstBaseline(*cell) : -1.f});
    }
    std::vector<float> least(rows, 0);
    for (size_t r = 0; r < rows; ++r)
      if (grid.rows[r]->style.height.unit == Length::Unit::kPx) least[r] = grid.rows[r]->style.height.value;
    const internal::TableRows sized = internal::SizeTableRows(least, row_cells, gap_y, rows ? height : -1);
    std::vector<float> tops(rows, grid_y + gap_y);
    for (size_t r = 1; r < rows; ++r) tops[r] = tops[r - 1] + sized.heights[r - 1] + gap_y;
    const float grid_height = rows ? tops.back() + sized.heights.back() + gap_y - grid_y : std::max(0.f, height);
    // The rows and groups round their cells.
    const float row_x = columns ? lefts.front() : x + gap_x;
    const float row_width = columns ? lefts.back() + widths.back() - lefts.front() : 0;
    for (size_t r = 0; r < rows; ++r) {
      Box* row = grid.rows[r];
      row->x = row->static_x = row_x;
      row->y = row->static_y = tops[r];
      row->width = row_width;
      row->height = sized.heights[r];
      for (const auto& child : row->children)
        if (child->out_of_flow) child->static_x = row_x, child->static_y = tops[r];
    }
    for (size_t g = 0; g < grid.groups.size(); ++g) {
      Box* group = grid.groups[g];
      const size_t first = grid.first_row[g], end = g + 1 < grid.groups.size() ? grid.first_row[g + 1] : rows;
      group->x = group->static_x = row_x;
      group->width = row_width;
      group->y = group->static_y = first < rows ? tops[first] : grid_y + gap_y;
      group->height = end > first ? tops[end - 1] + sized.heights[end - 1] - tops[first] : 0;
      for (const auto& child : group->children)
        if (child->out_of_flow) child->static_x = row_x, child->static_y = group->y;
    }
    for (size_t i = 0; i < grid.cells.size(); ++i) {
      Box* cell = grid.cells[i].box;
      const internal::TableSlot& slot = grid.cells[i].slot;
      const size_t last = std::min(rows, slot.row + slot.rows) - 1;
      const float down = tops[last] + sized.heights[last] - tops[slot.row];
      // Rows are at least as high as their cells: a cell only grows to its rows' height, which
      // needs no new layout of what it holds (nor new scroll bars, its content fitting already).
      const float natural = cell->height;
      MoveX(cell, lefts[slot.column] - cell->x);
      Shift(cell, tops[slot.row] - cell->y);
      cell->height = down;
      const float free = down - natural;
      float offset = 0;
      switch (cell->style.vertical_align) {
        case VerticalAlign::kTop: break;
        case VerticalAlign::kMiddle: offset = free / 2; break;
        case VerticalAlign::kBottom: offset = free; break;
        case VerticalAlign::kBaseline:
          if (row_cells[i].baseline >= 0) offset = sized.baselines[slot.row] - row_cells[i].baseline;
          break;
      }
      if (offset > 0) ShiftContent(cell, offset);
      cell->forced_width = cell->forced_height = -1;
    }
    // Captions below, from the grid's bottom border.
    const float grid_bottom = grid_y + grid_height + s.padding[kBottom].Resolve(width) + s.Border(kBottom);
    caption_y = grid_bottom;
    for (Box* caption : grid.captions) {
      if (!caption->style.caption_bottom) continue;
      LayOutBlock(caption, table->x, caption_y, table->width, -1);
      caption_y = caption->y + caption->height + caption->margin[kBottom];
    }
    table->caption_top = caption_top;
    table->caption_bottom = caption_y - grid_bottom;
    table->table_rules.clear();
    if (grid.resolved && rows && columns) {
      // The lines of a collapsed table, kept from its border box's top left.
      std::vector<float> at_x(lefts), at_y(tops);
      at_x.push_back(lefts.back() + widths.back());
      at_y.push_back(tops.back() + sized.heights.back());
      table->table_rules = internal::TableRules(grid.borders, at_x, at_y);
      for (internal::TableRule& rule : table->table_rules) {
        rule.x -= table->x;
        rule.y -= table->y;
      }
    }
    return caption_top + grid_height + table->caption_bottom;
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
        if (std::optional<float> ratio = ReplacedRatio(*box)) return content_w / *ratio;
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

  // A replaced box's width over its height: aspect-ratio's, unless it says `auto` too and the
  // image, canvas or video has a ratio of its own; empty with neither.
  static std::optional<float> ReplacedRatio(const Box& box) {
    const bool natural = box.image_width > 0 && box.image_height > 0;
    if (box.style.aspect_ratio > 0 && !(box.style.aspect_auto && natural)) return box.style.aspect_ratio;
    if (natural) return box.image_width / box.image_height;
    return std::nullopt;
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
        std::optional<float> height;
        if (!s.height.is_auto() && s.height.unit == Length::Unit::kPx) height = s.height.Resolve(0);
        else if (!canvas) height = AttributeNumber(*box->node, "height");
        const std::optional<float> ratio = ReplacedRatio(*box);
        if (height && ratio) return *height * *ratio;
        if (box->image_height <= 0) return canvas ? box->image_width : 0;
        return box->image_width;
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
    if (s.mode == Mode::kTable) return TableContent(box, false);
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
                                : MaxContent(child.get()) + frame + BarRoom(*child);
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
        if (measuring) piece.width = MaxContent(child) + HorizontalFrame(*child) + BarRoom(*child);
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
          // Measured, an inline block of a width given takes that width, not its content's.
          const float outer = measuring ? OuterContent(child, false) : 0;
          available_ = available;
          pending_space_ = pending;
          Piece piece;
          piece.kind = Piece::Kind::kAtomic;
          piece.owner = child;
          piece.inlines = inlines;
          piece.width = measuring ? outer : child->width + child->margin[kLeft] + child->margin[kRight];
          pieces->push_back(std::move(piece));
          pending_space_ = false;
          break;
        }
      }
    }
  }

  // Cuts a word after the most characters that fit `room` (one at least when `at_start`): the
  // word keeps its head and the rest comes back as a word of its own. None when nothing fits or
  // nothing is left over.
  std::optional<Piece> SplitWord(Piece* word, float room, bool at_start) {
    std::vector<size_t> ends;  // the byte after each character
    for (size_t i = 0; i < word->text.size();) {
      const unsigned char c = static_cast<unsigned char>(word->text[i]);
      i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      ends.push_back(std::min(i, word->text.size()));
    }
    if (ends.size() < 2) return std::nullopt;
    const Style& style = word->owner->style;
    // The most characters whose width fits (the whole word does not).
    size_t low = 0, high = ends.size() - 1;
    while (low < high) {
      const size_t mid = (low + high + 1) / 2;
      if (measure_->Width(style, word->text.substr(0, ends[mid - 1])) <= room) low = mid;
      else high = mid - 1;
    }
    if (low == 0) {
      if (!at_start) return std::nullopt;
      low = 1;
    }
    const size_t cut = ends[low - 1];
    Piece rest = *word;
    rest.text = word->text.substr(cut);
    rest.start = word->start + cut;
    rest.width = measure_->Width(style, rest.text);
    rest.starts = nullptr;
    word->text.resize(cut);
    word->end = word->start + cut;
    word->width = measure_->Width(style, word->text);
    word->space_after = false;
    word->ends = nullptr;
    return rest;
  }

  // A line wider than `right` in a box with text-overflow: ellipsis ends in "…" within it: the
  // words past it go, the one across it keeps what fits before the ellipsis.
  void EndInEllipsis(Line* line, float right) {
    const Piece* last_word = nullptr;
    bool over = false;
    for (const Piece& piece : line->pieces) {
      if (piece.kind == Piece::Kind::kWord && !piece.text.empty()) last_word = &piece;
      if ((piece.kind == Piece::Kind::kWord || piece.kind == Piece::Kind::kAtomic) && piece.x + piece.width > right + 0.01f)
        over = true;
    }
    if (!over || !last_word) return;
    PutEllipsis(line, right, *last_word);
  }

  // Puts "…" at the end of what of `line` fits before `right` less its own width (in the face
  // of `like`, a word of the line), dropping the words after it.
  void PutEllipsis(Line* line, float right, const Piece& like) {
    Piece ellipsis = like;
    ellipsis.text = "\u2026";
    ellipsis.width = measure_->Width(like.owner->style, ellipsis.text);
    ellipsis.space_after = false;
    ellipsis.starts = ellipsis.ends = nullptr;
    const float limit = right - ellipsis.width;
    std::vector<Piece> kept;
    float pen = line->pieces.empty() ? right : line->pieces.front().x;
    bool cut = false;
    for (Piece& piece : line->pieces) {
      if (cut) {
        if (piece.kind == Piece::Kind::kFloat) kept.push_back(std::move(piece));
        continue;
      }
      if (piece.kind == Piece::Kind::kFloat || piece.kind == Piece::Kind::kBreak) {
        kept.push_back(std::move(piece));
        continue;
      }
      if (piece.x + piece.width <= limit + 0.01f) {
        pen = piece.x + piece.width;
        kept.push_back(std::move(piece));
        continue;
      }
      cut = true;
      if (piece.kind == Piece::Kind::kWord && !piece.text.empty()) {
        if (std::optional<Piece> rest = SplitWord(&piece, limit - piece.x, /*at_start=*/false)) {
          pen = piece.x + piece.width;
          kept.push_back(std::move(piece));
        } else {
          pen = std::min(pen, piece.x);
        }
      } else {
        pen = std::min(pen, piece.x);
      }
    }
    // Right after the last word kept (its space goes), never past where the ellipsis fits.
    ellipsis.x = std::min(pen, limit);
    if (!kept.empty() && kept.back().kind == Piece::Kind::kWord) kept.back().space_after = false;
    ellipsis.start = ellipsis.end = kept.empty() || kept.back().kind != Piece::Kind::kWord ? like.start : kept.back().end;
    // The ellipsis stands after the last piece that is not a float.
    auto at = kept.end();
    while (at != kept.begin() && ((at - 1)->kind == Piece::Kind::kFloat || (at - 1)->kind == Piece::Kind::kBreak)) --at;
    kept.insert(at, std::move(ellipsis));
    line->pieces = std::move(kept);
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
      // A word too long for the line breaks inside where its style lets it: break-all fills
      // what is left of the line, anywhere only a line of its own.
      if (piece.kind == Piece::Kind::kWord && !nowrap_here && piece.text.size() > 1) {
        const Style& ws = piece.owner->style;
        const float room = line_right - line_left;
        const float left = room - (last ? pen + gap : 0);
        if (ws.break_anywhere && !ws.break_all && last && pen + gap + piece.width > room && piece.width > room) {
          finish(false);
          --i;  // again, at the start of the next line
          continue;
        }
        if ((ws.break_all && piece.width > left) || (ws.break_anywhere && !last && piece.width > room)) {
          if (std::optional<Piece> rest = SplitWord(&pieces[i], std::max(0.f, left), /*at_start=*/!last)) {
            pieces.insert(pieces.begin() + ptrdiff_t(i) + 1, std::move(*rest));
            Piece& head = pieces[i];
            head.x = last ? pen + gap : 0;
            pen = head.x + head.width;
            line.pieces.push_back(head);
            finish(false);
            continue;
          }
          if (last) {
            // Not one character fits after what the line holds: the word starts the next.
            finish(false);
            --i;
            continue;
          }
        }
      }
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

    float height = cursor - y;
    // line-clamp: the lines past the count go (and what they hold with them), the last kept one
    // ends in an ellipsis.
    if (s.line_clamp > 0 && lines.size() > size_t(s.line_clamp)) {
      lines.resize(size_t(s.line_clamp));
      height = lines.back().top + lines.back().height - y;
      Line& last_line = lines.back();
      const Piece* like = nullptr;
      float end = x;
      for (const Piece& piece : last_line.pieces) {
        if (piece.kind == Piece::Kind::kWord && !piece.text.empty()) like = &piece;
        if (piece.kind == Piece::Kind::kWord || piece.kind == Piece::Kind::kAtomic) end = std::max(end, piece.x + piece.width);
      }
      if (like) {
        const Piece copy = *like;
        // After the line's last word when there is room for it there, else in place of its end.
        const float ellipsis = measure_->Width(copy.owner->style, "\u2026");
        PutEllipsis(&last_line, std::min(x + width, end + ellipsis), copy);
      }
    }
    if (s.ellipsis && s.clips && s.UsedOverflow(true) != Overflow::kVisible)
      for (Line& line : lines) EndInEllipsis(&line, x + width);
    lines_[box] = std::move(lines);
    return height;
  }


 public:
  // ---- Positioning ----

  // Once the flow is laid out: relative boxes move by their offsets, and absolute
  // and fixed ones are laid out against their containing blocks (the padding box of the nearest
  // positioned ancestor, else `viewport`; a fixed box's is always the viewport), outermost first.
  void PositionBoxes(Box* box, const Area& containing, const Area& viewport) {
    for (const auto& holder : box->children) {
      Box* child = holder.get();
      const Style& c = child->style;
      if (child->out_of_flow) {
        LayOutPositioned(child, c.position == Position::kFixed ? viewport : containing);
      } else if (c.position == Position::kRelative && child->kind != Box::Kind::kInline &&
                 child->kind != Box::Kind::kText) {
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

  // Once every scroll is applied: a sticky box stays inside the client area of its nearest
  // scrolling box (for one in none, the part of the document the view shows), less its offsets,
  // as far as its containing block (its parent's content box; a scrolling parent's whole
  // scrolled content) lets its margin box go. Outer sticky boxes move first, with what they hold.
  void ApplySticky(Box* box, const Area& port) {
    for (const auto& holder : box->children) {
      Box* child = holder.get();
      if (child->style.position == Position::kSticky && !child->out_of_flow && !child->floating &&
          child->kind != Box::Kind::kInline && child->kind != Box::Kind::kText)
        Stick(child, *box, port);
      Area inner = port;
      if (child->scroller) {
        const Area pad = PaddingArea(*child);
        inner = {pad.x, pad.y, child->client_width, child->client_height};
      }
      ApplySticky(child, inner);
    }
  }

  void Stick(Box* box, const Box& parent_box, const Area& port) {
    const Style& s = box->style;
    // A table's rows and cells are held by the table, not by the row or group around them.
    const Box* holder = &parent_box;
    if (box->node && box->node->is_element()) {
      const std::string& tag = box->node->tag();
      if (tag == "th" || tag == "td" || tag == "tr")
        for (const Box* up = &parent_box; up; up = up->parent)
          if (up->node && up->node->is_element() && up->node->tag() == "table") {
            holder = up;
            break;
          }
    }
    const Box& parent = *holder;
    Area block = PaddingArea(parent);
    if (parent.scroller) {
      block.x -= parent.offset.x;
      block.y -= parent.offset.y;
      block.width = std::max(block.width, parent.scroll_width);
      block.height = std::max(block.height, parent.scroll_height);
    }
    block.x += parent.padding[kLeft];
    block.y += parent.padding[kTop];
    block.width = std::max(0.f, block.width - parent.padding[kLeft] - parent.padding[kRight]);
    block.height = std::max(0.f, block.height - parent.padding[kTop] - parent.padding[kBottom]);
    // Along one axis: the end's offset first, so that the start's wins where the two disagree;
    // then held to the containing block, never past where the flow put the box.
    auto along = [](float start, float size, float margin_start, float margin_end, const Length& inset_start,
                    const Length& inset_end, float port_start, float port_size, float block_start, float block_size) {
      float d = 0;
      if (!inset_end.is_auto()) {
        const float limit = port_start + port_size - inset_end.Resolve(port_size);
        if (start + size > limit) d = limit - start - size;
      }
      if (!inset_start.is_auto()) {
        const float limit = port_start + inset_start.Resolve(port_size);
        if (start + d < limit) d = limit - start;
      }
      if (d > 0) d = std::min(d, std::max(0.f, block_start + block_size - (start + size + margin_end)));
      if (d < 0) d = std::max(d, std::min(0.f, block_start - (start - margin_start)));
      return std::isfinite(d) ? d : 0.f;
    };
    const float dy = along(box->y, box->height, box->margin[kTop], box->margin[kBottom], s.inset[kTop], s.inset[kBottom],
                           port.y, port.height, block.y, block.height);
    const float dx = along(box->x, box->width, box->margin[kLeft], box->margin[kRight], s.inset[kLeft],
                           s.inset[kRight], port.x, port.width, block.x, block.width);
    MoveX(box, dx);
    Shift(box, dy);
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
      // Its lines wrap to its content's width unless wrap="off" or its white-space keeps them
      // whole; then they scroll sideways too. A text area's lines scroll whatever its overflow
      // says; visible reads as auto.
      const bool wraps = TextAreaWraps(*box);
      auto scrolls = [](Overflow o) { return o != Overflow::kHidden && o != Overflow::kClip; };
      const Overflow overflow_y = s.UsedOverflow(false), overflow_x = s.UsedOverflow(true);
      const ControlMeasure measure = [&](std::u16string_view piece) {
        return measure_->Width(s, base::Utf16ToUtf8(piece));
      };
      auto lay_out_lines = [&](bool bar_y) {
        const float inner = std::max(0.f, pad.width - (bar_y ? kScrollBarSize : 0) - pad_left - pad_right);
        box->lines = BreakControlLines(text, wraps ? inner : INFINITY, measure);
      };
      box->bar_y = overflow_y == Overflow::kScroll;
      box->bar_x = !wraps && overflow_x == Overflow::kScroll;
      lay_out_lines(box->bar_y);
      float content = 0, widest = 0;
      auto measure_content = [&] {
        content = std::floor(pad_top + float(box->lines.size()) * line_height + pad_bottom + 0.01f);
        widest = 0;
        // The caret's pixel past the longest line.
        if (!wraps)
          for (const ControlLine& line : box->lines) widest = std::max(widest, line.width);
        widest = std::ceil(pad_left + widest + 1 + pad_right);
      };
      measure_content();
      for (int pass = 0; pass < 2; ++pass) {
        const bool need_y = !box->bar_y && scrolls(overflow_y) &&
                            content > pad.height - (box->bar_x ? kScrollBarSize : 0) + 0.5f;
        const bool need_x = !wraps && !box->bar_x && scrolls(overflow_x) &&
                            widest > pad.width - (box->bar_y ? kScrollBarSize : 0) + 0.5f;
        if (!need_x && !need_y) break;
        box->bar_x = box->bar_x || need_x;
        if (need_y) {
          box->bar_y = true;
          if (wraps) {
            lay_out_lines(true);
            measure_content();
          }
        }
      }
      box->client_width = std::max(0.f, pad.width - (box->bar_y ? kScrollBarSize : 0));
      box->client_height = std::max(0.f, pad.height - (box->bar_x ? kScrollBarSize : 0));
      box->scroll_width = wraps ? box->client_width : std::max(box->client_width, widest);
      box->scroll_height = std::max(box->client_height, content);
      if (caret != std::u16string::npos) {
        // The caret's line, with the padding above the first line and below the last; along it
        // (lines kept whole), its place within the content box.
        const size_t at_line = ControlLineOf(box->lines, int32_t(caret), reveal.upstream);
        const float line = float(at_line);
        const float lines = float(box->lines.size());
        const float start = line == 0 ? 0 : pad_top + line * line_height;
        const float end = line + 1 == lines ? box->scroll_height : pad_top + (line + 1) * line_height;
        wanted.y = nearest(std::isfinite(wanted.y) ? wanted.y : 0, start, end - start, box->client_height);
        if (!wraps && at_line < box->lines.size()) {
          const ControlLine& on = box->lines[at_line];
          const size_t from = size_t(std::min(on.start, int32_t(caret)));
          const float at = pad_left + measure(std::u16string_view(text).substr(from, caret - from));
          const float inner = std::max(1.f, box->client_width - pad_left - pad_right);
          wanted.x = nearest(std::isfinite(wanted.x) ? wanted.x : 0, at - pad_left, 1, inner);
        }
      }
      if (wraps) wanted.x = 0;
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
  std::unordered_map<const Box*, TableGrid> tables_;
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
    // Each clipping ancestor's own clip, rounded by its corners, the outermost first.
    std::vector<const Box*> clipping;
    if (box.style.position != Position::kFixed) {
      bool applies = box.style.position != Position::kAbsolute;
      for (const Box* above = box.parent; above && above != &root; above = above->parent) {
        if (above->Positioned()) applies = true;
        if (applies && above->style.clips) clipping.push_back(above);
      }
    }
    size_t pushed = 0;
    for (auto above = clipping.rbegin(); above != clipping.rend(); ++above) {
      if (!PushBoxClip(**above)) break;
      ++pushed;
    }
    // A clip the list had no room for hides what it would have let through.
    if (pushed < clipping.size()) {
      for (; pushed; --pushed) PopClip();
      return;
    }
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
    for (; pushed; --pushed) PopClip();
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
      laid.break_before_page = s.break_before_page;
      laid.break_after_page = s.break_after_page;
      laid.avoid_break_inside = s.avoid_break_inside;
      laid.font_size = s.font_size;
      laid.color = s.color;
      laid.background = s.background;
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
        // A text area's lines scroll for the user unless its overflow hides them (sideways only
        // lines kept whole); a field's text follows its caret only.
        if (box.control == Control::kTextArea) {
          const Overflow overflow = s.UsedOverflow(false), overflow_x = s.UsedOverflow(true);
          scroller.user_x = !TextAreaWraps(box) && overflow_x != Overflow::kHidden && overflow_x != Overflow::kClip;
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
    if (!s.visible || box.empty_cell_hidden) return;
    // A table's background and borders go round its grid, not its captions.
    std::optional<GridOnly> grid;
    if (box.caption_top > 0 || box.caption_bottom > 0) grid.emplace(box);
    // The corners' radii, which the shadows, the background and the borders follow.
    const Radii outer = OuterRadii(box);
    // Outer shadows below the box, the last first; the background's colour and layers; the inset
    // shadows over them, below the borders.
    PaintShadows(box, outer, false);
    PaintBackgrounds(box, outer);
    PaintShadows(box, outer, true);
    if (!box.borders_collapsed) PaintBorders(box, outer);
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

  // While a table's own background and borders paint, its box is its grid's (its captions lie
  // above and below); put back once they are.
  class GridOnly {
   public:
    explicit GridOnly(const Box& box) : box_(const_cast<Box*>(&box)), y_(box.y), height_(box.height) {
      box_->y += box.caption_top;
      box_->height = std::max(0.f, box_->height - box.caption_top - box.caption_bottom);
    }
    ~GridOnly() {
      box_->y = y_;
      box_->height = height_;
    }
    GridOnly(const GridOnly&) = delete;
    GridOnly& operator=(const GridOnly&) = delete;

   private:
    Box* box_;
    float y_, height_;
  };

  // A table's content: its captions, then every row group's background, every row's, every
  // cell, and a collapsed table's border lines over them (a cell spanning rows lies over the
  // rows below its first). A group or row that paints with a stacking context of its own, or
  // is positioned, takes its rows and cells with it.
  void PaintTable(const Box& table) {
    auto plain = [](const Box& box) { return !box.Positioned() && !box.StackingContext(); };
    std::vector<const Box*> groups;
    for (const auto& child : table.children) {
      const TablePart part = PartOf(*child);
      if (part == TablePart::kCaption) PaintFlow(*child);
      else if (IsGroup(part)) groups.push_back(child.get());
    }
    auto rows_of = [](const Box& group) {
      std::vector<const Box*> rows;
      for (const auto& row : group.children)
        if (PartOf(*row) == TablePart::kRow) rows.push_back(row.get());
      return rows;
    };
    for (const Box* group : groups) {
      if (!plain(*group)) PaintFlow(*group);
      else PaintOwn(*group);
    }
    for (const Box* group : groups)
      if (plain(*group))
        for (const Box* row : rows_of(*group)) {
          if (!plain(*row)) PaintFlow(*row);
          else PaintOwn(*row);
        }
    for (const Box* group : groups)
      if (plain(*group))
        for (const Box* row : rows_of(*group))
          if (plain(*row))
            for (const auto& cell : row->children)
              if (PartOf(*cell) == TablePart::kCell && !cell->unplaced) PaintFlow(*cell);
    if (!table.style.visible) return;
    for (const internal::TableRule& rule : table.table_rules)
      BorderSide(RankedLine(rule.line), rule.horizontal, table.x + rule.x, table.y + rule.y, rule.width, rule.height,
                 rule.color);
  }

  void PaintContent(const Box& box) {
    if (box.style.mode == Mode::kTable) {
      PaintTable(box);
      return;
    }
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
            uint32_t color, uint32_t dash = DisplayItem::kSolidRing) {
    color = Faded(color);
    if ((color >> 24) == 0 || outer.width <= 0 || outer.height <= 0 || sides == 0) return;
    if (!InsideClip(outer.x, outer.y, outer.width, outer.height)) return;
    if (!Visible(outer.x, outer.y, outer.width, outer.height) || !Fits(112)) return;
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
    item.dash = dash;
    list_->items.push_back(std::move(item));
  }

  // A box's shadows of one kind, the last first: each a rounded rectangle (the border box, or an
  // inset one's padding box, moved by its offset and grown by its spread, or shrunk when inset)
  // blurred by its blur, shown outside the border box or, inset, inside the padding box.
  void PaintShadows(const Box& box, const Radii& outer, bool inset) {
    const Style& s = box.style;
    const Area border{box.x, box.y, box.width, box.height};
    const Area padding = Layout::PaddingArea(box);
    const Radii padding_radii = BoxClipRadii(box);
    for (auto shadow = s.shadows.rbegin(); shadow != s.shadows.rend(); ++shadow) {
      if (shadow->inset != inset) continue;
      const Area& edge = inset ? padding : border;
      const Radii& edge_radii = inset ? padding_radii : outer;
      if (!(edge.width > 0) || !(edge.height > 0)) continue;
      const float spread = inset ? -shadow->spread : shadow->spread;
      const float width = std::max(0.f, edge.width + 2 * spread), height = std::max(0.f, edge.height + 2 * spread);
      if (!inset && (width <= 0 || height <= 0)) continue;
      const float blur = std::min(shadow->blur, kMaxDisplayShadowBlur);
      // What it may touch: the padding box when inset, else its shape with its blur's reach.
      const float reach = blur * 1.5f + 1;
      const Area touched = inset ? edge
                                 : Area{edge.x + shadow->x - spread - reach, edge.y + shadow->y - spread - reach,
                                        width + 2 * reach, height + 2 * reach};
      uint32_t color = shadow->color;
      if (!Admits(touched.x, touched.y, touched.width, touched.height, &color, 112)) continue;
      DisplayItem item;
      item.kind = DisplayItem::Kind::kShadow;
      item.x = edge.x + shadow->x - spread;
      item.y = edge.y + shadow->y - spread;
      item.width = width;
      item.height = height;
      item.radii = InsetRadii(edge_radii, -spread, -spread, -spread, -spread);
      item.color = color;
      item.inner_x = edge.x;
      item.inner_y = edge.y;
      item.inner_width = edge.width;
      item.inner_height = edge.height;
      item.inner_radii = edge_radii;
      item.blur = blur;
      item.inset = inset ? 1 : 0;
      list_->items.push_back(std::move(item));
    }
  }

  // The box's background: its colour over the bottom layer's painting area, then its layers bottom
  // to top, each within its painting area's corners.
  void PaintBackgrounds(const Box& box, const Radii& outer) {
    const Style& s = box.style;
    internal::BackgroundBoxes boxes;
    boxes.border = {box.x, box.y, box.width, box.height};
    const Area pad = Layout::PaddingArea(box);
    boxes.padding = {pad.x, pad.y, pad.width, pad.height};
    const float pl = s.padding[kLeft].Resolve(0), pt = s.padding[kTop].Resolve(0);
    const float pr = s.padding[kRight].Resolve(0), pb = s.padding[kBottom].Resolve(0);
    boxes.content = {pad.x + pl, pad.y + pt, std::max(0.f, pad.width - pl - pr), std::max(0.f, pad.height - pt - pb)};
    boxes.viewport = {input_.scroll_x, input_.scroll_y, float(std::max(input_.width, 0)), float(std::max(input_.height, 0))};
    boxes.border_radii = outer;
    boxes.padding_radii = BoxClipRadii(box);
    boxes.content_radii = InsetRadii(outer, s.Border(kTop) + pt, s.Border(kRight) + pr, s.Border(kBottom) + pb,
                                     s.Border(kLeft) + pl);
    if (&box != canvas_owner_) {
      internal::BackgroundArea area;
      Radii radii{};
      internal::BackgroundColorArea(s.backgrounds, boxes, &area, &radii);
      RoundRect(area.x, area.y, area.width, area.height, radii, s.background);
    }
    if (!s.backgrounds.any_image() || s.opacity <= 0 || opacity_ <= 0) return;
    const Area border = {box.x, box.y, box.width, box.height};
    if (!InsideClip(border.x, border.y, border.width, border.height) ||
        !Visible(border.x, border.y, border.width, border.height))
      return;
    std::function<std::optional<internal::BackgroundPicture>(const std::string&)> image;
    if (input_.background_image)
      image = [this](const std::string& url) -> std::optional<internal::BackgroundPicture> {
        const std::optional<LayoutImage> found = input_.background_image(url);
        if (!found) return std::nullopt;
        return internal::BackgroundPicture{found->id, found->width, found->height};
      };
    for (internal::LayerPaint& layer : internal::PaintBackgroundLayers(s.backgrounds, boxes, image, opacity_)) {
      const Area clip{layer.clip.x, layer.clip.y, layer.clip.width, layer.clip.height};
      if (!InsideClip(clip.x, clip.y, clip.width, clip.height)) continue;
      // Copies that reach past the painting area, or round corners, need its clip.
      bool past = Rounded(layer.clip_radii);
      for (const DisplayItem& item : layer.items)
        past = past || item.x < clip.x - 0.01f || item.y < clip.y - 0.01f ||
               item.x + item.width > clip.x + clip.width + 0.01f || item.y + item.height > clip.y + clip.height + 0.01f;
      const bool clipped = past && PushClip(clip, &layer.clip_radii);
      if (past && !clipped) continue;
      for (DisplayItem& item : layer.items) {
        if (!InsideClip(item.x, item.y, item.width, item.height) || !Visible(item.x, item.y, item.width, item.height))
          continue;
        if (!Fits(64 + 8 * item.stops.size())) break;
        list_->items.push_back(std::move(item));
      }
      if (clipped) PopClip();
    }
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
  // rounded corners draws its sides as rings (sides of one line and colour as one), dashed or
  // dotted ones as rings of marks that follow the corners' curves.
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
        } else {
          Ring(edge, outer, inset(1), inset_radii(1), sides, color,
               line == BorderLine::kDashed ? DisplayItem::kDashedRing : DisplayItem::kDottedRing);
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
        // (Held before it becomes a count: a side may be longer than any count.)
        const size_t marks = size_t(std::clamp((length + mark) / (2 * mark), 1.f, 4096.f));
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
    if (!PaintSelectedWord(piece, line))
      Text(style, piece.x, piece.baseline, piece.text, style.color, line.top, line.height, piece.width);
    const float thickness = std::max(1.f, std::round(style.font_size / 16));
    if (style.underline)
      Rect(piece.x, std::round(piece.baseline + std::max(1.f, metrics.descent / 3)), width, thickness, style.color);
    if (style.line_through)
      Rect(piece.x, std::round(piece.baseline - metrics.ascent * 0.35f), width, thickness, style.color);
  }

  // A word the document's selection holds part of (the space after it among it): the selection's
  // background behind that part and its text in the selection's colour, the rest as it is; false
  // when none of it is selected.
  bool PaintSelectedWord(const Piece& piece, const Line& line) {
    const Box& owner = *piece.owner;
    if (!owner.selection) return false;
    const size_t word_end = piece.start + piece.text.size();
    const size_t reach = word_end + (piece.space_after ? 1 : 0);
    const size_t from = std::max(size_t(std::max(0, owner.selection->first)), piece.start);
    const size_t to = std::min(size_t(std::max(0, owner.selection->second)), reach);
    if (from >= to) return false;
    const Style& style = owner.style;
    TextMeasure* measure = layout_.measure();
    const size_t lit_from = from - piece.start, lit_to = std::min(to, word_end) - piece.start;
    const std::string head = piece.text.substr(0, lit_from);
    const std::string lit = piece.text.substr(lit_from, lit_to - lit_from);
    const std::string tail = piece.text.substr(lit_to);
    const float lit_left = piece.x + measure->Width(style, head);
    const float lit_right = lit_left + measure->Width(style, lit);
    const float lit_end = to > word_end ? piece.x + piece.width + piece.space_width : lit_right;
    const bool active = input_.focus_active && !input_.focused;
    const uint32_t background = (owner.selection_background >> 24) != 0 ? owner.selection_background
                                : active                                  ? kSelectionBackground
                                                                          : kInactiveSelectionBackground;
    const uint32_t lit_color = (owner.selection_color >> 24) != 0 ? owner.selection_color
                               : active                             ? kSelectionText
                                                                    : style.color;
    if (lit_end > lit_left) Rect(lit_left, line.top, lit_end - lit_left, line.height, background);
    Text(style, piece.x, piece.baseline, head, style.color, line.top, line.height, lit_left - piece.x);
    Text(style, lit_left, piece.baseline, lit, lit_color, line.top, line.height, lit_right - lit_left);
    Text(style, lit_right, piece.baseline, tail, style.color, line.top, line.height,
         std::max(0.f, piece.width - (lit_right - piece.x)));
    return true;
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
    control.lines = box.lines;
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
        // Its lines moved by its offset, shown within its padding box (less its bars), its
        // selection lit behind them.
        const Area pad = Layout::PaddingArea(box);
        const float shown_right = pad.x + box.client_width, shown_bottom = pad.y + box.client_height;
        const float text_top = top - box.offset.y, text_left = left - box.offset.x;
        NoteControlText(box, text_left, text_top, line_height);
        const bool clipped = PushClip(Area{pad.x, pad.y, box.client_width, box.client_height});
        float baseline = text_top + (line_height - (metrics.ascent + metrics.descent)) / 2 + metrics.ascent;
        float line_top = text_top;
        const std::u16string text = base::Utf8ToUtf16(box.text);
        for (size_t i = 0; i < box.lines.size() && line_top < shown_bottom; ++i) {
          const ControlLine& line = box.lines[i];
          if (line_top + line_height > pad.y && size_t(line.end) <= text.size() && line.start <= line.end) {
            int32_t from = 0, to = 0;
            bool past_end = false;
            if (box.selection) {
              from = std::max(box.selection->first, line.start) - line.start;
              to = std::min(box.selection->second, line.end) - line.start;
              // A selected line break shows as a space's width past the line.
              past_end = !line.soft && line.next > line.end && box.selection->first <= line.end &&
                         box.selection->second >= line.next;
            }
            ControlLineText(box, text_left, baseline, line_top, line_height,
                            text.substr(size_t(line.start), size_t(line.end - line.start)), from, to, past_end, s.color,
                            std::max(0.f, shown_right - text_left));
          }
          baseline += line_height;
          line_top += line_height;
        }
        PaintCaret(box, text_left, text_top, line_height, metrics);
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
        // A field's text moves left by its offset, shown within its padding box, its selection lit
        // behind it.
        x -= box.offset.x;
        const bool clipped = (box.scroll_width > box.client_width || box.selection) && PushClip(Layout::PaddingArea(box));
        const int32_t from = box.selection && !box.placeholder ? box.selection->first : 0;
        const int32_t to = box.selection && !box.placeholder ? box.selection->second : 0;
        ControlLineText(box, x, baseline, top, bottom - top, base::Utf8ToUtf16(box.text), from, to, false,
                        box.placeholder ? 0xFF757575u : s.color, text_width);
        NoteControlText(box, x, top, bottom - top);
        PaintCaret(box, x, top, bottom - top, metrics);
        if (clipped) PopClip();
        return;
      }
    }
  }

  // One line of a control's text from `pen_x`, its part [from, to) (UTF-16 units of `line`) lit
  // as selected: the selection's background behind it (a space's width past the line's end too
  // with `past_end`), its text in the selection's colour. A control not focused, or focused while
  // the page has not the input focus, shows its selection in the inactive colours.
  void ControlLineText(const Box& box, float pen_x, float baseline, float top, float height, const std::u16string& line,
                       int32_t from, int32_t to, bool past_end, uint32_t color, float width) {
    const Style& s = box.style;
    const auto length = int32_t(line.size());
    from = std::clamp(from, 0, length);
    to = std::clamp(to, from, length);
    if (from >= to && !past_end) {
      Text(s, pen_x, baseline, base::Utf16ToUtf8(line), color, top, height, width);
      return;
    }
    TextMeasure* measure = layout_.measure();
    const std::string head = base::Utf16ToUtf8(line.substr(0, size_t(from)));
    const std::string lit = base::Utf16ToUtf8(line.substr(size_t(from), size_t(to - from)));
    const std::string tail = base::Utf16ToUtf8(line.substr(size_t(to)));
    const float lit_left = pen_x + measure->Width(s, head);
    const float lit_right = lit_left + measure->Width(s, lit);
    const float lit_end = lit_right + (past_end ? measure->Width(s, " ") : 0);
    const bool active = input_.focused == box.node && input_.focus_active;
    const uint32_t background = (box.selection_background >> 24) != 0 ? box.selection_background
                                : active                                ? kSelectionBackground
                                                                        : kInactiveSelectionBackground;
    const uint32_t lit_color = (box.selection_color >> 24) != 0 ? box.selection_color : active ? kSelectionText : color;
    if (lit_end > lit_left) Rect(lit_left, top, lit_end - lit_left, height, background);
    Text(s, pen_x, baseline, head, color, top, height, lit_left - pen_x);
    Text(s, lit_left, baseline, lit, lit_color, top, height, lit_right - lit_left);
    Text(s, lit_right, baseline, tail, color, top, height, std::max(0.f, width - (lit_right - pen_x)));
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
  // The caret of the focused field: a line of its text's colour where its selection ends (a text
  // area's on the line it stands on).
  void PaintCaret(const Box& box, float left, float top, float height, const FontMetrics& metrics) {
    if (!input_.focused || box.node != input_.focused || input_.caret < 0) return;
    std::string before;
    if (!box.placeholder) {
      const std::u16string text = base::Utf8ToUtf16(box.text);
      const size_t caret = std::min<size_t>(size_t(input_.caret), text.size());
      size_t from = 0;
      if (box.control == Control::kTextArea) {
        const float line_height = layout_.measure()->LineHeight(box.style);
        if (!box.lines.empty()) {
          const size_t line = ControlLineOf(box.lines, int32_t(caret), input_.caret_upstream);
          from = std::min(size_t(std::max(0, box.lines[line].start)), caret);
          top += float(line) * line_height;
        }
        height = line_height;
      }
      before = base::Utf16ToUtf8(text.substr(from, caret - from));
    }
    float x = left + layout_.measure()->Width(box.style, before);
    // Past the spaces that hang at a wrapped line's end, the caret stays at the area's edge.
    if (box.control == Control::kTextArea && TextAreaWraps(box)) {
      const Area pad = Layout::PaddingArea(box);
      x = std::max(left, std::min(x, pad.x + box.client_width - box.style.padding[kRight].Resolve(0) - 1));
    }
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
// Every url() of the rules' declarations resolved against `base` (the sheet's own URL), so that
// what a linked sheet names is found beside it whatever document uses it.
void ResolveSheetUrls(std::vector<css::Rule>* rules, const PageUrl& base, size_t depth = 0) {
  if (depth > css::kMaxRuleNesting) return;
  for (css::Rule& rule : *rules) {
    for (css::Declaration& declaration : rule.declarations) {
      const std::string lower = Lower(declaration.value);
      if (lower.find("url(") == std::string::npos) continue;
      std::string out;
      size_t at = 0;
      for (size_t found = lower.find("url(", at); found != std::string::npos; found = lower.find("url(", at)) {
        // Only the function itself, not the end of a longer name.
        const bool starts = found == 0 || !(std::isalnum(static_cast<unsigned char>(lower[found - 1])) ||
                                            lower[found - 1] == '-' || lower[found - 1] == '_');
        size_t close = declaration.value.find(')', found);
        if (!starts || close == std::string::npos) {
          out += declaration.value.substr(at, found + 4 - at);
          at = found + 4;
          continue;
        }
        std::string inner = Trim(std::string_view(declaration.value).substr(found + 4, close - found - 4));
        if (inner.size() >= 2 && (inner.front() == '"' || inner.front() == '\'') && inner.back() == inner.front())
          inner = inner.substr(1, inner.size() - 2);
        std::optional<PageUrl> resolved = inner.empty() ? std::nullopt : base.Resolve(inner);
        out += declaration.value.substr(at, found - at);
        // A serialised URL has its quotes percent-encoded; one that kept any stays as written.
        const std::string spec = resolved ? resolved->spec() : std::string();
        if (resolved && spec.find('"') == std::string::npos) out += "url(\"" + spec + "\")";
        else out += declaration.value.substr(found, close + 1 - found);
        at = close + 1;
      }
      out += declaration.value.substr(at);
      declaration.value = std::move(out);
    }
    ResolveSheetUrls(&rule.rules, base, depth + 1);
  }
}

std::vector<css::StyleSheet> ReadSheets(const LayoutInput& input) {
  std::vector<css::StyleSheet> sheets;
  if (input.sheets_given) {
    for (size_t i = 0; i < input.sheets.size(); ++i) {
      sheets.push_back(css::ParseStyleSheet(input.sheets[i]));
      const std::string* url = i < input.sheet_urls.size() ? &input.sheet_urls[i] : nullptr;
      if (std::optional<PageUrl> base = url && !url->empty() ? PageUrl::Parse(*url) : std::nullopt)
        ResolveSheetUrls(&sheets.back().rules, *base);
    }
  } else {
    input.document->ForEachNode([&](const DomNode* node) {
      if (!node->is_element() || node->tag() != "style") return;
      const std::string* type = node->GetAttribute("type");
      if (type && !type->empty() && Lower(Trim(*type)) != "text/css") return;
      const std::string* media = node->GetAttribute("media");
      if (media && !MediaMatches(*media, input.width, input.height, input.print)) return;
      sheets.push_back(css::ParseStyleSheet(node->TextContent()));
    });
  }
  return sheets;
}

}  // namespace

struct ShownElements::State {
  explicit State(const LayoutInput& input)
      : sheets(ReadSheets(input)), resolver(Pointers(sheets), input.width, input.height, input.print) {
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
  StyleResolver resolver(sheet_pointers, input.width, input.height, input.print);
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
                      input.reveal_caret ? CaretReveal{input.focused, input.caret, input.caret_upstream} : CaretReveal{});
  layout.ApplySticky(root.get(), Area{input.scroll_x, input.scroll_y, viewport.width, viewport.height});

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
    if (item.kind == DisplayItem::Kind::kLinearGradient || item.kind == DisplayItem::Kind::kRadialGradient ||
        item.kind == DisplayItem::Kind::kConicGradient) {
      item.start_x += dx;
      item.start_y += dy;
    }
    if (item.kind == DisplayItem::Kind::kLinearGradient) {
      item.end_x += dx;
      item.end_y += dy;
    }
    if (item.kind == DisplayItem::Kind::kShadow) {
      item.inner_x += dx;
      item.inner_y += dy;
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
