/*
 * Answers what lies under a point of a laid-out page, and where its elements, text and carets are,
 * from one finished layout. PageGeometry takes over a LayoutResult and indexes it by element; its
 * queries only read that result, so a pointer they return lives no longer than the object. The hit
 * tests rebuild the paint order and walk it from the top down, while the text queries measure
 * pieces of a word to go between offsets and positions. The free functions do the same for the
 * caret in a control's text, and CursorTypeAt turns a finished HitResult into a cursor number.
 */
#include "engine/renderer/page_hit_test.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/strings/utf.h"

namespace engine::layout {
namespace {

// The boxes and words in the order they were drawn: a word noted after `paint_index` boxes lies
// over them and under the next.
struct PaintedThing {
  // Chooses the list `index` points into: the result's texts when true, its boxes when false.
  bool text = false;
  size_t index = 0;
};

// Merges the two lists in one pass, which needs the texts sorted by `paint_index`. With two boxes
// and a word of `paint_index` 1 the order is box 0, the word, box 1.
std::vector<PaintedThing> PaintOrder(const LayoutResult& result) {
  std::vector<PaintedThing> order;
  order.reserve(result.boxes.size() + result.texts.size());
  size_t next_text = 0;
  for (size_t i = 0; i < result.boxes.size(); ++i) {
    while (next_text < result.texts.size() && result.texts[next_text].paint_index <= i)
      order.push_back({true, next_text++});
    order.push_back({false, i});
  }
  while (next_text < result.texts.size()) order.push_back({true, next_text++});
  return order;
}

// The right and bottom edges are outside, so a point on the edge two neighbours share hits only
// the second, and a box of no width or height holds no point.
bool Inside(float px, float py, float x, float y, float width, float height) {
  return px >= x && px < x + width && py >= y && py < y + height;
}

bool IsLink(const DomNode& element) {
  return (element.tag() == "a" || element.tag() == "area") && element.GetAttribute("href");
}

// The UTF-16 index of the `count`th code point of `text` (its length past its end).
int32_t IndexOfCodePoint(const std::u16string& text, size_t count) {
  // A surrogate pair is one code point but two units: in "a", an emoji, "b", count 2 gives index
  // 3. A lone surrogate counts as one unit, so the walk goes on over malformed text.
  size_t at = 0;
  for (size_t seen = 0; seen < count && at < text.size(); ++seen) {
    const bool pair = at + 1 < text.size() && text[at] >= 0xD800 && text[at] <= 0xDBFF && text[at + 1] >= 0xDC00 &&
                      text[at + 1] <= 0xDFFF;
    at += pair ? 2 : 1;
  }
  return static_cast<int32_t>(at);
}

// The code points of a UTF-8 text, each as its bytes.
std::vector<std::string_view> CodePoints(std::string_view text) {
  std::vector<std::string_view> points;
  size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // A stray continuation byte (0x80 to 0xBF) is taken as a point of one byte, so the loop moves
    // forward on malformed text too.
    size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text gives a shorter last piece instead of a step past
    // the end.
    length = std::min(length, text.size() - at);
    points.push_back(text.substr(at, length));
    at += length;
  }
  return points;
}

}  // namespace

// The maps hold positions in the moved-in lists, so those lists must not be reordered afterwards.
// For boxes, controls and scrollers the first entry of an element wins; an inline element keeps
// all of its entries, in layout order.
PageGeometry::PageGeometry(LayoutResult result) : result_(std::move(result)) {
  for (size_t i = 0; i < result_.boxes.size(); ++i) box_index_.try_emplace(result_.boxes[i].element, i);
  for (size_t i = 0; i < result_.inlines.size(); ++i) inline_index_[result_.inlines[i].element].push_back(i);
  for (size_t i = 0; i < result_.controls.size(); ++i) control_index_.try_emplace(result_.controls[i].element, i);
  for (size_t i = 0; i < result_.scrollers.size(); ++i) scroller_index_.try_emplace(result_.scrollers[i].element, i);
}

const LaidOutScroller* PageGeometry::ScrollerOf(const DomNode* element) const {
  auto found = scroller_index_.find(element);
  return found == scroller_index_.end() ? nullptr : &result_.scrollers[found->second];
}

// Tells which part of a scroller's bars is under the point. The clip is tested first, so a bar
// scrolled or cut out of view takes no hits.
ScrollBarPart ScrollBarPartAt(const LaidOutScroller& scroller, float x, float y) {
  ScrollBarPart part;
  if (scroller.clip && !scroller.clip->Contains(x, y)) return part;
  const float right = scroller.x + scroller.width, bottom = scroller.y + scroller.height;
  // The bars lie inside the scroller's own rectangle, along its last `kScrollBarSize` on the right
  // and at the bottom.
  const bool in_y = scroller.bar_y && x >= right - kScrollBarSize && x < right && y >= scroller.y && y < bottom;
  const bool in_x = scroller.bar_x && y >= bottom - kScrollBarSize && y < bottom && x >= scroller.x && x < right;
  if (!in_x && !in_y) return part;
  // Where the two strips cross, the square belongs to neither bar, so `horizontal` is left unset.
  if (in_x && in_y) {
    part.kind = ScrollBarPart::Kind::kCorner;
    return part;
  }
  part.horizontal = in_x;
  float start = 0, length = 0;
  const float along = in_x ? x - scroller.x : y - scroller.y;
  if (in_x) ScrollThumb(scroller.client_width, scroller.scroll_width, scroller.offset.x, &start, &length);
  else ScrollThumb(scroller.client_height, scroller.scroll_height, scroller.offset.y, &start, &length);
  // The track is only as long as the client area. With a client height of 85 in a box 100 high, a
  // point 90 down the vertical bar is past the track and counts as the corner.
  if (along >= (in_x ? scroller.client_width : scroller.client_height)) {
    part.kind = ScrollBarPart::Kind::kCorner;
    return part;
  }
  // With the thumb starting at 20 and 30 long, 10 is the track before it, 20 up to just under 50
  // is the thumb, and 50 is the track after it.
  part.kind = along < start            ? ScrollBarPart::Kind::kTrackBefore
              : along >= start + length ? ScrollBarPart::Kind::kTrackAfter
                                        : ScrollBarPart::Kind::kThumb;
  return part;
}

// The outermost scrolling box around `element` (it among them) whose scroll bar is under the
// point: its bars lie over everything inside it.
const LaidOutScroller* PageGeometry::BarAt(const DomNode* element, float x, float y) const {
  const LaidOutScroller* found = nullptr;
  for (const DomNode* at = element; at; at = at->parent()) {
    const LaidOutScroller* scroller = ScrollerOf(at);
    // The walk doesn't stop at the first match: each later one is further out and replaces it.
    if (scroller && ScrollBarPartAt(*scroller, x, y).kind != ScrollBarPart::Kind::kNone) found = scroller;
  }
  return found;
}

// Takes the topmost box or word that is visible, takes pointer events and isn't clipped away at
// the point; anything failing one of these lets the point through to what lies below. If nothing
// takes it, the result is returned as constructed.
HitResult PageGeometry::HitTest(float x, float y) const {
  HitResult hit;
  if (!std::isfinite(x) || !std::isfinite(y)) return hit;
  const std::vector<PaintedThing> order = PaintOrder(result_);
  for (size_t i = order.size(); i-- > 0;) {
    if (order[i].text) {
      const LaidOutText& text = result_.texts[order[i].index];
      if (!text.visible || !text.pointer_events || !Inside(x, y, text.x, text.y, text.width, text.height) ||
          (text.clip && !text.clip->Contains(x, y)))
        continue;
      hit.element = text.element;
      hit.over_text = true;
      hit.cursor = text.cursor;
    } else {
      const LaidOutBox& box = result_.boxes[order[i].index];
      if (!box.visible || !box.pointer_events || !Inside(x, y, box.x, box.y, box.width, box.height) ||
          (box.clip && !box.clip->Contains(x, y)))
        continue;
      hit.element = box.element;
      // A control's text isn't among the words walked here, so its box stands in for it: anywhere
      // over such a box counts as over text.
      hit.over_text = ControlTextOf(box.element) != nullptr;
      hit.cursor = box.cursor;
    }
    // Only scrollers around the element just hit are asked, so something drawn over a bar from
    // outside its scroller keeps the hit.
    if (const LaidOutScroller* bar = BarAt(hit.element, x, y)) {
      hit.element = bar->element;
      hit.over_text = false;
      // A set value rather than "auto" keeps CursorTypeAt from showing a link's pointer when the
      // scroller sits inside a link.
      hit.cursor = "default";
      hit.over_scroll_bar = true;
    }
    return hit;
  }
  return hit;
}

// Lists the elements under the point from the top down, each once, at the place of its topmost
// hit. Unlike HitTest it takes no account of scroll bars.
std::vector<const DomNode*> PageGeometry::ElementsAt(float x, float y) const {
  std::vector<const DomNode*> elements;
  if (!std::isfinite(x) || !std::isfinite(y)) return elements;
  std::unordered_set<const DomNode*> seen;
  auto add = [&](const DomNode* element) {
    if (element && seen.insert(element).second) elements.push_back(element);
  };
  const std::vector<PaintedThing> order = PaintOrder(result_);
  for (size_t i = order.size(); i-- > 0;) {
    if (order[i].text) {
      const LaidOutText& text = result_.texts[order[i].index];
      if (!text.visible || !text.pointer_events || !Inside(x, y, text.x, text.y, text.width, text.height) ||
          (text.clip && !text.clip->Contains(x, y)))
        continue;
      // The climb after this ends at the first ancestor that has a box, since that one is judged
      // by its own box when the walk reaches it.
      add(text.element);
      // The inline elements around the word, which have no box of their own.
      for (const DomNode* at = text.element->parent(); at && at->is_element() && !BoxOf(at); at = at->parent())
        add(at);
      continue;
    }
    const LaidOutBox& box = result_.boxes[order[i].index];
    if (box.visible && box.pointer_events && Inside(x, y, box.x, box.y, box.width, box.height) &&
        (!box.clip || box.clip->Contains(x, y)))
      add(box.element);
  }
  return elements;
}

const LaidOutBox* PageGeometry::BoxOf(const DomNode* element) const {
  auto found = box_index_.find(element);
  return found == box_index_.end() ? nullptr : &result_.boxes[found->second];
}

const LaidOutControlText* PageGeometry::ControlTextOf(const DomNode* element) const {
  auto found = control_index_.find(element);
  return found == control_index_.end() ? nullptr : &result_.controls[found->second];
}

// An element with a box gives that one rectangle; without one it gives a rectangle for each of its
// inline entries, or none if it wasn't laid out.
std::vector<GeometryRect> PageGeometry::ClientRects(const DomNode* element) const {
  std::vector<GeometryRect> rects;
  if (const LaidOutBox* box = BoxOf(element)) {
    rects.push_back({box->x, box->y, box->width, box->height});
    return rects;
  }
  auto found = inline_index_.find(element);
  if (found == inline_index_.end()) return rects;
  for (size_t index : found->second) {
    const LaidOutInline& line = result_.inlines[index];
    rects.push_back({line.x, line.y, line.width, line.height});
  }
  return rects;
}

// The smallest rectangle around all of ClientRects. Line pieces at (10, 0) sized 50 by 20 and at
// (0, 20) sized 30 by 20 give (0, 0) sized 60 by 40. No rectangles give nullopt, which differs
// from a box of no size.
std::optional<GeometryRect> PageGeometry::BoundingBox(const DomNode* element) const {
  const std::vector<GeometryRect> rects = ClientRects(element);
  if (rects.empty()) return std::nullopt;
  float left = rects[0].x, top = rects[0].y, right = rects[0].x + rects[0].width, bottom = rects[0].y + rects[0].height;
  for (const GeometryRect& rect : rects) {
    left = std::min(left, rect.x);
    top = std::min(top, rect.y);
    right = std::max(right, rect.x + rect.width);
    bottom = std::max(bottom, rect.y + rect.height);
  }
  return GeometryRect{left, top, right - left, bottom - top};
}

// A scroller's extent comes from the layout. For other boxes it's the area inside the borders,
// grown right and down, never left or up, to hold what is inside. With a box 100 wide at 0,
// borders of 2 and a child reaching 150, the left is 2 and the width 148.
GeometryRect PageGeometry::ScrollExtent(const DomNode* element) const {
  const LaidOutBox* box = BoxOf(element);
  if (!box) return {};
  if (const LaidOutScroller* scroller = ScrollerOf(element))
    return {scroller->x, scroller->y, scroller->scroll_width, scroller->scroll_height};
  const float left = box->x + box->border[3], top = box->y + box->border[0];
  // Borders thicker than the box would otherwise give a negative size.
  const float inner_w = std::max(0.f, box->width - box->border[1] - box->border[3]);
  const float inner_h = std::max(0.f, box->height - box->border[0] - box->border[2]);
  float right = left + inner_w, bottom = top + inner_h;
  // The element itself doesn't count as inside, or its own box would stretch the extent over its
  // right and bottom borders.
  auto inside = [element](const DomNode* node) {
    for (const DomNode* at = node ? node->parent() : nullptr; at; at = at->parent())
      if (at == element) return true;
    return false;
  };
  for (const LaidOutBox& other : result_.boxes) {
    if (!inside(other.element)) continue;
    right = std::max(right, other.x + other.width);
    bottom = std::max(bottom, other.y + other.height);
  }
  for (const LaidOutText& text : result_.texts) {
    if (text.element != element && !inside(text.element)) continue;
    right = std::max(right, text.x + text.width);
    bottom = std::max(bottom, text.y + text.height);
  }
  return {left, top, right - left, bottom - top};
}

// Gives the rectangles a text range covers. Offsets are bytes in a node's UTF-8 text, and
// `tree_index` orders the nodes. A negative index, or an end before the start, gives an empty
// list.
std::vector<GeometryRect> PageGeometry::TextRects(TextPlace start, TextPlace end,
                                                  const std::function<int64_t(const DomNode*)>& tree_index) const {
  std::vector<GeometryRect> rects;
  const int64_t first = tree_index(start.node), last = tree_index(end.node);
  if (first < 0 || last < 0 || first > last || (first == last && start.offset > end.offset)) return rects;
  const bool collapsed = first == last && start.offset == end.offset;
  // A node has an entry per word, so its tree index is asked for once and kept.
  std::unordered_map<const DomNode*, int64_t> indexes;
  for (const LaidOutText& text : result_.texts) {
    if (!text.node) continue;
    auto [found, added] = indexes.try_emplace(text.node, 0);
    if (added) found->second = tree_index(text.node);
    const int64_t index = found->second;
    if (index < first || index > last) continue;
    const std::string& whole = text.node->text();
    const size_t from = index == first ? std::max(text.start, start.offset) : text.start;
    // A range reaching past a word takes its space too.
    const bool through = index < last || end.offset > text.end;
    const size_t to = index == last ? std::min(text.end, end.offset) : text.end;
    // For a range from 5 to 8 over words at 0 to 5 and 6 to 11, the first has nothing left of its
    // own but is kept because the range runs through it. A range from 0 to 6 only touches the
    // second word's start, so that word is skipped.
    if (collapsed ? (start.offset < text.start || start.offset > text.end) : (from > to || (from == to && !through)))
      continue;
    LaidOutControlText face;
    face.family = text.family;
    face.size = text.size;
    face.weight = text.weight;
    face.slant = text.slant;
    auto width_of = [&](size_t a, size_t b) {
      if (b <= a || a >= whole.size()) return 0.f;
      return MeasureControlText(face, whole.substr(a, std::min(b, whole.size()) - a));
    };
    // Edges are measured only where the range cuts the word; a range running through uses the
    // laid-out width instead.
    const float left = text.x + width_of(text.start, from);
    const float right = through && !collapsed ? text.x + text.width : text.x + width_of(text.start, to);
    const GeometryRect rect{left, text.y, std::max(0.f, right - left), text.height};
    // The words of one line run on into one rectangle.
    if (!rects.empty() && !collapsed) {
      GeometryRect& previous = rects.back();
      // Same top and height, and a gap under half a pixel, count as one run, which absorbs small
      // differences between measured and laid-out positions.
      if (previous.y == rect.y && previous.height == rect.height && std::fabs(previous.x + previous.width - rect.x) < 0.5f) {
        previous.width = rect.x + rect.width - previous.x;
        continue;
      }
    }
    rects.push_back(rect);
    // A caret at an offset two words share gets one rectangle of no width, from the first of them.
    if (collapsed) break;
  }
  return rects;
}

// Finds the last-listed word under the point and the byte offset nearest to it. Boxes and
// `pointer_events` play no part, so a word covered by a box is still found.
std::optional<PageGeometry::TextPlace> PageGeometry::TextPlaceAt(float x, float y) const {
  if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
  for (size_t i = result_.texts.size(); i-- > 0;) {
    const LaidOutText& text = result_.texts[i];
    if (!text.node || !text.visible || !Inside(x, y, text.x, text.y, text.width, text.height) ||
        (text.clip && !text.clip->Contains(x, y)))
      continue;
    const std::string& whole = text.node->text();
    const size_t end = std::min(text.end, whole.size());
    LaidOutControlText face;
    face.family = text.family;
    face.size = text.size;
    face.weight = text.weight;
    face.slant = text.slant;
    // Each character's middle divides the places either side of it; past the word, its end.
    float before = 0;
    size_t at = std::min(text.start, end);
    for (std::string_view point : CodePoints(std::string_view(whole).substr(at, end - at))) {
      // Measures the whole piece from the word's start, since widths of single characters needn't
      // add up to it. With characters 10 wide and the point 14 in, the middles are 5 and 15, so
      // the place is after the first.
      const float after = MeasureControlText(face, whole.substr(text.start, at + point.size() - text.start));
      if (x - text.x < (before + after) / 2) break;
      before = after;
      at += point.size();
    }
    return TextPlace{text.node, at};
  }
  return std::nullopt;
}

// Returns a UTF-16 index into `value`. A line past the last is taken as the last, and a
// placeholder gives 0 because its text isn't the value.
int32_t CaretIndexOnLine(const LaidOutControlText& control, const std::u16string& value, size_t line_index, float x,
                         bool* upstream) {
  if (upstream) *upstream = false;
  if (control.placeholder || control.lines.empty()) return 0;
  const std::u16string shown = base::Utf8ToUtf16(control.text);
  const ControlLine& line = control.lines[std::min(line_index, control.lines.size() - 1)];
  const auto length = int32_t(shown.size());
  const int32_t start = std::clamp(line.start, 0, length), end = std::clamp(line.end, start, length);
  // The boundary nearest x: each character's middle divides the places either side.
  const float target = x - control.left;
  float before = 0;
  int32_t chosen = end;
  for (int32_t at = start; at < end;) {
    int32_t next = at + 1;
    // Steps over a surrogate pair as a whole, so the caret can't land between its halves.
    if (next < end && shown[size_t(at)] >= 0xD800 && shown[size_t(at)] <= 0xDBFF && shown[size_t(next)] >= 0xDC00 &&
        shown[size_t(next)] <= 0xDFFF)
      ++next;
    const float after = MeasureControlText(control, base::Utf16ToUtf8(shown.substr(size_t(start), size_t(next - start))));
    if (target < (before + after) / 2) {
      chosen = at;
      break;
    }
    before = after;
    at = next;
  }
  // The end of a soft-wrapped line can be the same index as the start of the next; `upstream`
  // records that the caret belongs at this line's end.
  if (upstream) *upstream = line.soft && chosen == end && end == line.end;
  return std::min(chosen, static_cast<int32_t>(value.size()));
}

// The way back from CaretIndexOnLine: the distance from the start of the caret's line, with
// `control.left` not added. `upstream` settles which line an index at a soft wrap is on.
float CaretOffsetOf(const LaidOutControlText& control, int32_t index, bool upstream) {
  if (control.placeholder || control.lines.empty()) return 0;
  const std::u16string shown = base::Utf8ToUtf16(control.text);
  const ControlLine& line = control.lines[ControlLineOf(control.lines, index, upstream)];
  const auto length = int32_t(shown.size());
  const int32_t start = std::clamp(line.start, 0, length), at = std::clamp(index, start, length);
  return MeasureControlText(control, base::Utf16ToUtf8(shown.substr(size_t(start), size_t(at - start))));
}

int32_t CaretIndexAt(const LaidOutControlText& control, const std::u16string& value, float x, float y, bool* upstream) {
  if (upstream) *upstream = false;
  if (control.placeholder || control.text.empty()) return 0;
  // A text area's lines as laid out: the one under the point (the first above, the last below).
  if (control.multiline && !control.lines.empty() && control.line_height > 0) {
    const float row = std::floor((y - control.top) / control.line_height);
    const size_t line = row > 0 ? size_t(std::min(row, float(control.lines.size() - 1))) : 0;
    return CaretIndexOnLine(control, value, line, x, upstream);
  }
  // The line under the point (the first above, the last below).
  std::string_view shown = control.text;
  size_t line_start = 0;
  size_t points_before = 0;
  if (control.multiline && control.line_height > 0) {
    const float row = std::floor((y - control.top) / control.line_height);
    // The cap keeps a huge row within what the conversion to size_t can hold; the loop stops at
    // the last line anyway.
    size_t line = row > 0 ? static_cast<size_t>(std::min(row, 1.0e6f)) : 0;
    while (line > 0) {
      const size_t end = shown.find('\n', line_start);
      if (end == std::string_view::npos) break;
      // The added one is the newline. For "ab\ncd" and row 1 both this count and `line_start`
      // become 3, and a caret after "c" ends up at index 4.
      points_before += CodePoints(shown.substr(line_start, end - line_start)).size() + 1;
      line_start = end + 1;
      --line;
    }
  }
  size_t line_end = control.multiline ? shown.find('\n', line_start) : std::string_view::npos;
  if (line_end == std::string_view::npos) line_end = shown.size();
  const std::vector<std::string_view> points = CodePoints(shown.substr(line_start, line_end - line_start));
  // The boundary nearest the point's x: each character's middle divides the places either side.
  const float target = x - control.left;
  std::string prefix;
  float before = 0;
  size_t chosen = points.size();
  for (size_t i = 0; i < points.size(); ++i) {
    prefix.append(points[i]);
    const float after = MeasureControlText(control, prefix);
    if (target < (before + after) / 2) {
      chosen = i;
      break;
    }
    before = after;
  }
  // The place is counted in code points of the shown text and only then turned into an index of
  // `value`, so the two may differ in encoded length but must match character for character.
  return std::min(IndexOfCodePoint(value, points_before + chosen), static_cast<int32_t>(value.size()));
}

// Only "auto" or an empty value looks at the content, where a link around the element wins over
// text. Any other value is matched whole against the table, and one not listed gives the default.
int32_t CursorTypeAt(const HitResult& hit) {
  const std::string& value = hit.cursor;
  if (value == "auto" || value.empty()) {
    for (const DomNode* at = hit.element; at; at = at->parent())
      if (at->is_element() && IsLink(*at)) return kCursorPointer;
    return hit.over_text ? kCursorText : kCursorDefault;
  }
  static const std::pair<std::string_view, int32_t> kTypes[] = {
      {"default", 0},       {"crosshair", 1},   {"pointer", 2},      {"text", 3},          {"wait", 4},
      {"help", 5},          {"e-resize", 6},    {"n-resize", 7},     {"ne-resize", 8},     {"nw-resize", 9},
      {"s-resize", 10},     {"se-resize", 11},  {"sw-resize", 12},   {"w-resize", 13},     {"ns-resize", 14},
      {"ew-resize", 15},    {"nesw-resize", 16}, {"nwse-resize", 17}, {"col-resize", 18},  {"row-resize", 19},
      {"move", 31},         {"all-scroll", 31}, {"vertical-text", 32}, {"cell", 33},       {"context-menu", 34},
      {"alias", 35},        {"progress", 36},   {"no-drop", 37},     {"copy", 38},         {"none", 39},
      {"not-allowed", 40},  {"zoom-in", 41},    {"zoom-out", 42},    {"grab", 43},         {"grabbing", 44},
  };
  for (const auto& [name, type] : kTypes)
    if (value == name) return type;
  return kCursorDefault;
}

}  // namespace engine::layout
