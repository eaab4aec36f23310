// The page's layout and painting: computed style for the common properties (display, colours,
// fonts, line height, text alignment, margins, padding, solid borders, width and height in pixels,
// percentages or auto, box sizing, white space, list markers, text decoration) from the user
// agent's defaults, the document's sheets and style attributes, by cascade, specificity and
// inheritance; then block boxes in flow (adjacent siblings' vertical margins collapsing), lines of
// inline text broken at spaces by the shaped widths of its words and aligned, inline blocks and
// form controls as boxes on the lines, tables' rows and cells in their columns; then the display
// list the browser paints. The viewport is
// the view's size at the scroll offset the frame gives; what lies outside it is not drawn. A box
// whose overflow scrolls keeps room for its bars, draws its content moved by the offset the frame
// gives it (held within what the content reaches) under its clip, and its bars over it. Beside
// the boxes the result keeps what the pointer and scripts' geometry need: each word's place and
// element, inline elements' rectangles per line, text controls' text placement, how far the
// document reaches. No script engine here: the frame gives the sheets' texts and its controls' state.
#ifndef BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_H_
#define BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_H_

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <unordered_set>
#include <unordered_map>
#include <vector>

#include "engine/common/page_display_list.h"
#include "engine/renderer/dom_document.h"

namespace engine::layout {

// Elements nested deeper than this (script may nest them as deep as it likes) are not laid out.
inline constexpr size_t kMaxLayoutDepth = 160;
// A list holds no more than its payload may carry: items past kMaxDisplayListBytes or
// kMaxDisplayItems are not drawn.

// The width of a scroll bar (and the height of a horizontal one): the viewport's and every
// scrolling box's.
inline constexpr float kScrollBarSize = 15;

// How scroll bars are drawn: the track, its thumb (darker while dragged) and the corner where two
// bars meet.
inline constexpr uint32_t kScrollTrackColor = 0xFFF1F1F1u;
inline constexpr uint32_t kScrollThumbColor = 0xFFC1C1C1u;
inline constexpr uint32_t kScrollThumbDraggedColor = 0xFF8F8F8Fu;
inline constexpr uint32_t kScrollCornerColor = 0xFFDCDCDCu;
inline constexpr float kMinScrollThumbLength = 20;

// The desktop's selection colours: a selection's background and text where it has the focus,
// and its background where it does not (its text keeps its own colour). A style's ::selection
// colours stand in for them.
inline constexpr uint32_t kSelectionBackground = 0xFF3584E4u;
inline constexpr uint32_t kSelectionText = 0xFFFFFFFFu;
inline constexpr uint32_t kInactiveSelectionBackground = 0xFFCECECEu;

// A thumb's start and length in a track `track` long over content `content` long scrolled to
// `offset`.
inline void ScrollThumb(float track, float content, float offset, float* start, float* length) {
  *length = content > 0 ? std::clamp(track * track / content, std::min(kMinScrollThumbLength, track), track) : track;
  const float range = content - track;
  *start = range > 0 ? std::clamp(offset / range, 0.f, 1.f) * (track - *length) : 0;
}

// How far a scrolling box's content is scrolled (CSS pixels from its start).
struct ScrollOffset {
  float x = 0, y = 0;
  friend bool operator==(const ScrollOffset&, const ScrollOffset&) = default;
};

// A decoded image an element shows, for the layout: its id in the display list and its size.
struct LayoutImage {
  uint32_t id = 0;
  uint32_t width = 0, height = 0;
};

// What the page shows over everything else by one of its elements, drawn last: a field's
// validation message in a bubble below it, or an open select's options in a list below it (above
// it when the view has no room below).
struct LayoutPopup {
  enum class Kind { kNone, kMessage, kOptions };
  Kind kind = Kind::kNone;
  const DomNode* anchor = nullptr;
  std::string message;                   // kMessage
  const DomNode* highlighted = nullptr;  // kOptions: the option lit (the keys' and the pointer's)
};

struct LayoutInput {
  const DomDocument* document = nullptr;
  // The viewport, in CSS pixels.
  int32_t width = 0;
  int32_t height = 0;
  // The author sheets' texts in the document's order (style elements, loaded links). Empty: the
  // document's style elements are read from the tree.
  std::vector<std::string> sheets;
  bool sheets_given = false;
  // Each given sheet's URL (a link's or an import's; a style element's is the document's), which
  // the URLs its declarations name are resolved against; an empty or missing one leaves them as
  // written.
  std::vector<std::string> sheet_urls;
  // A text control's text as its user sees it now (its value); null reads the value attribute.
  std::function<std::string(const DomNode&)> control_text;
  // The decoded image an img element shows, a canvas's bitmap, a video's frame or poster; null or
  // none: it shows none (an img's box takes only the size its attributes and style give, a
  // canvas's its width and height attributes', a video's 300 by 150 unless they say otherwise).
  std::function<std::optional<LayoutImage>(const DomNode&)> image;
  // The decoded picture of a background-image URL as a style wrote it; null or none: no image is
  // drawn (the background colour shows).
  std::function<std::optional<LayoutImage>(const std::string& url)> background_image;
  // The focused text control and its caret (UTF-16 index into its text); null: no caret. Where a
  // text area's line wraps, `caret_upstream` draws a caret there at the end of the line before.
  const DomNode* focused = nullptr;
  int32_t caret = -1;
  bool caret_upstream = false;
  // A text control's selection (UTF-16 indices into its value, start before end); null or none:
  // nothing selected. The focused control's is lit in the selection's colours while the page has
  // the input focus (`focus_active`), any other in the inactive ones, as the desktop does.
  std::function<std::optional<std::pair<int32_t, int32_t>>(const DomNode&)> control_selection;
  bool focus_active = true;
  // What the document's selection holds of each text node (UTF-8 bytes of its text, start before
  // end), lit as a control's is; null: nothing.
  const std::unordered_map<const DomNode*, std::pair<size_t, size_t>>* selected_text = nullptr;
  // The focused control's caret moved or its text changed: its own offset is moved (as little as
  // may be) to show the caret.
  bool reveal_caret = false;
  // The element the pointer is over (:hover matches it and those around it); null for none.
  const DomNode* hovered = nullptr;
  // The part of the document the viewport shows: the display list is drawn from this offset (the
  // boxes stay in the document's coordinates).
  float scroll_x = 0, scroll_y = 0;
  // :valid, :invalid, :in-range and :out-of-range: what the page's constraint validation found
  // (null: the sheets name none of them, and nothing matches them); whom the user changed
  // (:user-valid, :user-invalid; null: nobody).
  const std::unordered_set<const DomNode*>* valid = nullptr;
  const std::unordered_set<const DomNode*>* invalid = nullptr;
  const std::unordered_set<const DomNode*>* in_range = nullptr;
  const std::unordered_set<const DomNode*>* out_of_range = nullptr;
  std::function<bool(const DomNode&)> user_changed;
  LayoutPopup popup;
  // The offsets of the boxes that scroll their own overflow, by element (none: at their start).
  // Each is held within what its box's content reaches.
  std::unordered_map<const DomNode*, ScrollOffset> element_scroll;
  // The element whose scroll bar's thumb is being dragged (drawn darker), null for none.
  const DomNode* dragged_thumb = nullptr;
  // Laid out for a printed sheet: `@media print` rules hold instead of the screen's.
  bool print = false;
};

// Where something drawn inside boxes that clip their overflow can be seen: the clips around it
// met (none: not clipped).
struct ClipRect {
  float x = 0, y = 0, width = 0, height = 0;
  bool Contains(float px, float py) const { return px >= x && px < x + width && py >= y && py < y + height; }
};

// Where an element's border box came to lie (CSS pixels, from the viewport's top left).
struct LaidOutBox {
  const DomNode* element = nullptr;
  float x = 0, y = 0, width = 0, height = 0;
  // Its border widths (top, right, bottom, left), what the pointer may find of it, and its
  // computed `cursor` ("auto" unless a style says otherwise).
  float border[4] = {0, 0, 0, 0};
  bool visible = true;         // visibility
  bool pointer_events = true;  // pointer-events is not none
  std::string cursor = "auto";
  std::optional<ClipRect> clip;
  // Its style's page breaks: forced before or after it (`break-before`/`break-after: page`), and
  // kept from breaking inside it (`break-inside: avoid`).
  bool break_before_page = false, break_after_page = false, avoid_break_inside = false;
  // Its font size and colours (its background's; 0 for none), for popups drawn as it is.
  float font_size = 16;
  uint32_t color = 0xFF000000u, background = 0;
};

// A word on a line (with the space after it): the element its text belongs to (the innermost
// inline element around it, else its block's), drawn after the first `paint_index` boxes.
struct LaidOutText {
  const DomNode* element = nullptr;
  float x = 0, y = 0, width = 0, height = 0;
  size_t paint_index = 0;
  bool visible = true;
  bool pointer_events = true;
  std::string cursor = "auto";
  std::optional<ClipRect> clip;
  // The text node the word is of, and its place in that node's text (UTF-8 bytes, the space
  // after it among them); the face it is drawn in, for measuring part of it.
  const DomNode* node = nullptr;
  size_t start = 0, end = 0;
  std::string family;
  float size = 16;
  int32_t weight = 400;
  int32_t slant = 0;
};

// Where an inline element's words lie on one line (one rectangle a line, in line order).
struct LaidOutInline {
  const DomNode* element = nullptr;
  float x = 0, y = 0, width = 0, height = 0;
};

// A line of a text area as laid out: the part of its text (UTF-16 units) from `start` to `end`,
// and where the line after it starts: past the line break that ends it, or at `end` itself when
// the line wraps there (`soft`; the spaces it wrapped after are its own and hang past its edge).
// `width` is what it shows, those spaces aside.
struct ControlLine {
  int32_t start = 0, end = 0, next = 0;
  float width = 0;
  bool soft = false;
  friend bool operator==(const ControlLine& a, const ControlLine& b) {
    return a.start == b.start && a.end == b.end && a.next == b.next && a.soft == b.soft;
  }
};

// The width of a piece of text in a control's face.
using ControlMeasure = std::function<float(std::u16string_view)>;

// `text` broken into lines: at its line breaks, and for a finite `width`, wherever Unicode's line
// breaking lets a line break (after spaces, between ideographs, after a hyphen) so that each line,
// less the spaces at its end, fits `width`; a word wider than a line is broken between its
// characters, one at least on each line. An empty text is one empty line.
std::vector<ControlLine> BreakControlLines(std::u16string_view text, float width, const ControlMeasure& measure);

// The line a caret at `index` is drawn on: the one it lies in. Where a line wraps, its end and the
// next line's start are one index: the caret stands at the next line's start unless `upstream`
// (End, or a click past the line's end, put it at the end of the line before).
size_t ControlLineOf(const std::vector<ControlLine>& lines, int32_t index, bool upstream);

// A text area's value with a line break written where each of its lines wraps (what a form sends
// for `wrap="hard"`); `lines` are the text's own (else the text comes back as it is).
std::u16string HardWrappedValue(std::u16string_view text, const std::vector<ControlLine>& lines);

// A text field's or text area's text as drawn: where its first line starts, how high its lines
// are, the text shown (a password's dots) and its face, for finding the character under a point;
// a text area's lines as laid out (in UTF-16 units of `text`).
struct LaidOutControlText {
  const DomNode* element = nullptr;
  float left = 0, top = 0, line_height = 0;
  bool multiline = false;
  bool placeholder = false;  // the text shown is the placeholder's
  std::string text;
  std::vector<ControlLine> lines;
  std::string family;
  float size = 16;
  int32_t weight = 400;
  int32_t slant = 0;
};

// An option as drawn: a row of a list box (a select with `multiple` or a size above 1), or of the
// open select's popup; in the document's coordinates, as the boxes.
struct LaidOutOption {
  const DomNode* select = nullptr;
  const DomNode* option = nullptr;
  bool popup = false;
  bool disabled = false;
  float x = 0, y = 0, width = 0, height = 0;
};

// A box that scrolls its overflow (overflow auto, scroll or hidden on an axis; not the root or the
// body, whose overflow is the viewport's): its padding box, the part of it its content shows in
// (less its scroll bars), how far its content reaches from the padding box's top left, its offset
// as drawn, and its bars. `user_x`/`user_y`: the user may scroll that axis (auto or scroll; a
// hidden axis scrolls only for scripts).
struct LaidOutScroller {
  const DomNode* element = nullptr;
  float x = 0, y = 0, width = 0, height = 0;  // the padding box
  float client_width = 0, client_height = 0;
  float scroll_width = 0, scroll_height = 0;
  ScrollOffset offset;
  bool bar_x = false, bar_y = false;
  bool user_x = false, user_y = false;
  std::optional<ClipRect> clip;  // the clips around the box itself
  float MaxX() const { return std::max(0.f, scroll_width - client_width); }
  float MaxY() const { return std::max(0.f, scroll_height - client_height); }
};

// An iframe's box: its content box (the document coordinates, as the boxes) is the viewport of
// the frame it shows, whose own display list goes into the parent's at `item_index` (after the
// iframe's background and borders, before what paints over it), under the clips open there
// (`clip_depth` of them; `clip` is where they meet) and faded by the opacity around it. `drawn`:
// any of it shows (it is visible, and in view within the clips).
struct LaidOutFrame {
  const DomNode* element = nullptr;
  float x = 0, y = 0, width = 0, height = 0;
  std::optional<ClipRect> clip;
  size_t item_index = 0;
  size_t clip_depth = 0;
  float opacity = 1;
  bool drawn = false;
  // Its `scrolling` attribute says no: the frame's document shows no scroll bars and the user
  // does not scroll it.
  bool no_scrolling = false;
};

// Where the focused control's caret is drawn (CSS pixels, from the viewport's top left).
struct CaretPlace {
  float x = 0, y = 0, height = 0;
};

struct LayoutResult {
  std::vector<LaidOutBox> boxes;  // every element that has a box, in paint order
  std::vector<LaidOutText> texts;
  std::vector<LaidOutInline> inlines;
  std::vector<LaidOutControlText> controls;
  std::vector<LaidOutScroller> scrollers;  // outer ones before those inside them
  std::vector<LaidOutFrame> frames;        // in paint order
  // How far the document's boxes reach (the view's size aside; what clips hide not counted).
  float content_width = 0, content_height = 0;
  PageDisplayList display_list;
  // None when no caret is drawn (nothing focused that has one, or it lies outside the view).
  std::optional<CaretPlace> caret;
  std::vector<LaidOutOption> options;
  // Where the popup was drawn (document coordinates); none when it was not (its anchor has no box).
  struct PopupArea {
    float x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<PopupArea> popup;
};

// The width of `text` in a control's face, as the layout measures it.
float MeasureControlText(const LaidOutControlText& control, const std::string& text);

LayoutResult LayOutPage(const LayoutInput& input);

// Where each printed sheet of a laid-out document starts (CSS pixels from its top; the first at 0)
// for sheets `page_height` high: a sheet ends at a forced break (a box's `break-before` or
// `break-after: page`) that falls inside it, else at its full height, moved up to the top of a box
// kept whole (`break-inside: avoid`) that would be cut, if that box fits on a sheet, else to the
// top of a line of text that would be cut; it never ends before it started. The document's
// `content_height` is how far the sheets reach.
std::vector<float> PrintedPageTops(const LayoutResult& result, float page_height);

// Moves every item of `items` by (dx, dy).
void TranslateDisplayItems(std::vector<DisplayItem>* items, float dx, float dy);

// Puts a frame's drawing into its parent's list: `child` (the frame's list, drawn from its
// viewport's top left, its canvas colour behind it) moved to the frame's content box, which
// `parent_scroll` puts in the parent's view, under a clip of that box, at the frame's item index
// of `list` (the frames of one list go in from the last, so that the earlier ones' indices hold).
// What the parent's list has no room for (its items, bytes or clip depth) is left out whole; so is
// what lies outside the box. False when nothing went in.
bool InsertFrameDrawing(PageDisplayList* list, const LaidOutFrame& frame, float parent_scroll_x, float parent_scroll_y,
                        const PageDisplayList& child);

// What the document's style shows of its elements, by the layout's cascade over the input's
// sheets and the style attributes: an element is shown while neither it nor an element around it
// has display: none and its own visibility is visible. An element outside the document's tree
// (one in a shadow tree, which the layout does not draw yet) counts as shown. Styles worked out
// stay for the object's life: make one for each question about a tree as it stands.
class ShownElements {
 public:
  explicit ShownElements(const LayoutInput& input);
  ~ShownElements();
  ShownElements(const ShownElements&) = delete;
  ShownElements& operator=(const ShownElements&) = delete;
  bool IsShown(const DomNode& element);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace engine::layout

#endif  // BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_H_
