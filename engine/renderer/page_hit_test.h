// What lies under a point of a laid-out page, and the geometry scripts read of its elements. A
// PageGeometry keeps one layout's result with its boxes found by element; its points and
// rectangles are the document's (the viewport's plus the scroll offset). No script engine here.
#ifndef BRONTILE_ENGINE_RENDERER_PAGE_HIT_TEST_H_
#define BRONTILE_ENGINE_RENDERER_PAGE_HIT_TEST_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/renderer/page_layout.h"

namespace engine::layout {

struct GeometryRect {
  float x = 0, y = 0, width = 0, height = 0;
  bool Contains(float px, float py) const { return px >= x && px < x + width && py >= y && py < y + height; }
  friend bool operator==(const GeometryRect&, const GeometryRect&) = default;
};

struct HitResult {
  const DomNode* element = nullptr;  // null: nothing drawn is there (the caller's root then)
  bool over_text = false;            // a word of text is under the point
  std::string cursor = "auto";       // the computed cursor there
  // The point is on the scroll bar of `element`, a box that scrolls (its bars lie over its content).
  bool over_scroll_bar = false;
};

// What of a scroll bar lies under a point: none, or a bar's thumb or its track before or after
// the thumb, of the vertical bar or the horizontal one.
struct ScrollBarPart {
  enum class Kind { kNone, kThumb, kTrackBefore, kTrackAfter, kCorner };
  Kind kind = Kind::kNone;
  bool horizontal = false;
};
ScrollBarPart ScrollBarPartAt(const LaidOutScroller& scroller, float x, float y);

class PageGeometry {
 public:
  explicit PageGeometry(LayoutResult result);

  const LayoutResult& result() const { return result_; }
  // The element drawn last under the point that the pointer may find: one whose visibility is
  // hidden or whose pointer-events is none is passed by (its children may still be hit), as is
  // what a box that clips its overflow hides; a word of text hits the element its text belongs
  // to; a scrolling box's bar hits that box.
  HitResult HitTest(float x, float y) const;
  // Every element under the point, topmost first, each once (the ancestors of what is hit that lie
  // under it too among them).
  std::vector<const DomNode*> ElementsAt(float x, float y) const;
  // The element's border box; an inline element's, the rectangle around its lines' rectangles.
  std::optional<GeometryRect> BoundingBox(const DomNode* element) const;
  // One rectangle for a box, one for each line of an inline element.
  std::vector<GeometryRect> ClientRects(const DomNode* element) const;
  const LaidOutBox* BoxOf(const DomNode* element) const;
  const LaidOutControlText* ControlTextOf(const DomNode* element) const;
  // How far the element's descendants reach right and down from its padding box's top left (at
  // least its padding box's size; a scrolling box's, what its content reaches however scrolled).
  GeometryRect ScrollExtent(const DomNode* element) const;
  // The element's box as a box that scrolls its overflow, null when it is none.
  const LaidOutScroller* ScrollerOf(const DomNode* element) const;
  // The rectangles of the text between two places of the document's text nodes (each a node and
  // a UTF-8 byte offset into its text; the range's start comes first in tree order): one for each
  // word's part in it, the words of a line run together; a collapsed range in a word, a rectangle
  // of no width there. `tree_index` gives a node's place in tree order (negative: not in the tree).
  struct TextPlace {
    const DomNode* node = nullptr;
    size_t offset = 0;
  };
  std::vector<GeometryRect> TextRects(TextPlace start, TextPlace end,
                                      const std::function<int64_t(const DomNode*)>& tree_index) const;
  // The place in a text node nearest the point, over a word of laid-out text (none elsewhere):
  // the boundary between its characters nearest the point's x.
  std::optional<TextPlace> TextPlaceAt(float x, float y) const;

 private:
  const LaidOutScroller* BarAt(const DomNode* element, float x, float y) const;

  LayoutResult result_;
  std::unordered_map<const DomNode*, size_t> box_index_;
  std::unordered_map<const DomNode*, std::vector<size_t>> inline_index_;
  std::unordered_map<const DomNode*, size_t> control_index_;
  std::unordered_map<const DomNode*, size_t> scroller_index_;
};

// The UTF-16 index into `value` (the control's text) of the caret place nearest the point: the
// line under it (a text area's, as laid out), then the boundary between characters nearest its x.
// `upstream` says the place is the end of a line that wraps there (the caret is drawn there, not
// at the next line's start).
int32_t CaretIndexAt(const LaidOutControlText& control, const std::u16string& value, float x, float y,
                     bool* upstream = nullptr);
// The same on one of a text area's lines (the last past them), whatever the point's height.
int32_t CaretIndexOnLine(const LaidOutControlText& control, const std::u16string& value, size_t line, float x,
                         bool* upstream = nullptr);
// How far from the start of its line a text area's caret at `index` is drawn.
float CaretOffsetOf(const LaidOutControlText& control, int32_t index, bool upstream);

// The cursor type the browser shows for what is under the pointer: a computed `cursor` value, its
// `auto` decided by what is there (a link's hand, the I-beam over text and text fields, else the
// arrow). Types are numbered as the page's cursor-changed event names them: 0 default, 1
// crosshair, 2 pointer, 3 text, 4 wait, 5 help, 6 to 19 the resize arrows (e, n, ne, nw, s, se,
// sw, w, ns, ew, nesw, nwse, col, row), 31 move, 32 vertical-text, 33 cell, 34 context-menu, 35
// alias, 36 progress, 37 no-drop, 38 copy, 39 none, 40 not-allowed, 41 zoom-in, 42 zoom-out, 43
// grab, 44 grabbing.
inline constexpr int32_t kCursorDefault = 0;
inline constexpr int32_t kCursorPointer = 2;
inline constexpr int32_t kCursorText = 3;
inline constexpr int32_t kCursorWait = 4;
inline constexpr int32_t kCursorMove = 31;
inline constexpr int32_t kCursorNotAllowed = 40;
inline constexpr int32_t kMaxCursorType = 44;
int32_t CursorTypeAt(const HitResult& hit);

}  // namespace engine::layout

#endif  // BRONTILE_ENGINE_RENDERER_PAGE_HIT_TEST_H_
