// The page's layout and painting: computed style for the common properties (display, colours,
// fonts, line height, text alignment, margins, padding, solid borders, width and height in pixels,
// percentages or auto, box sizing, white space, list markers, text decoration) from the user
// agent's defaults, the document's sheets and style attributes, by cascade, specificity and
// inheritance; then block boxes in flow (adjacent siblings' vertical margins collapsing), lines of
// inline text broken at spaces by the shaped widths of its words and aligned, inline blocks and
// form controls as boxes on the lines; then the display list the browser paints. The viewport is
// the view's size at the scroll offset the frame gives; what lies outside it is not drawn. Beside
// the boxes the result keeps what the pointer and scripts' geometry need: each word's place and
// element, inline elements' rectangles per line, text controls' text placement, how far the
// document reaches. No script engine here: the frame gives the sheets' texts and its controls' state.
#ifndef BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_H_
#define BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/page_display_list.h"
#include "engine/renderer/dom_document.h"

namespace engine::layout {

// Elements nested deeper than this (script may nest them as deep as it likes) are not laid out.
inline constexpr size_t kMaxLayoutDepth = 160;
// A list holds no more than its payload may carry: items past kMaxDisplayListBytes or
// kMaxDisplayItems are not drawn.

// A decoded image an element shows, for the layout: its id in the display list and its size.
struct LayoutImage {
  uint32_t id = 0;
  uint32_t width = 0, height = 0;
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
  // A text control's text as its user sees it now (its value); null reads the value attribute.
  std::function<std::string(const DomNode&)> control_text;
  // The decoded image an img element shows, a canvas's bitmap, a video's frame or poster; null or
  // none: it shows none (an img's box takes only the size its attributes and style give, a
  // canvas's its width and height attributes', a video's 300 by 150 unless they say otherwise).
  std::function<std::optional<LayoutImage>(const DomNode&)> image;
  // The decoded picture of a background-image URL as a style wrote it; null or none: no image is
  // drawn (the background colour shows).
  std::function<std::optional<LayoutImage>(const std::string& url)> background_image;
  // The focused text control and its caret (UTF-16 index into its text); null: no caret.
  const DomNode* focused = nullptr;
  int32_t caret = -1;
  // The element the pointer is over (:hover matches it and those around it); null for none.
  const DomNode* hovered = nullptr;
  // The part of the document the viewport shows: the display list is drawn from this offset (the
  // boxes stay in the document's coordinates).
  float scroll_x = 0, scroll_y = 0;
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
};

// Where an inline element's words lie on one line (one rectangle a line, in line order).
struct LaidOutInline {
  const DomNode* element = nullptr;
  float x = 0, y = 0, width = 0, height = 0;
};

// A text field's or text area's text as drawn: where its first line starts, how high its lines
// are, the text shown (a password's dots) and its face, for finding the character under a point.
struct LaidOutControlText {
  const DomNode* element = nullptr;
  float left = 0, top = 0, line_height = 0;
  bool multiline = false;
  bool placeholder = false;  // the text shown is the placeholder's
  std::string text;
  std::string family;
  float size = 16;
  int32_t weight = 400;
  int32_t slant = 0;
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
  // How far the document's boxes reach (at least the viewport's size).
  float content_width = 0, content_height = 0;
  PageDisplayList display_list;
  // None when no caret is drawn (nothing focused that has one, or it lies outside the view).
  std::optional<CaretPlace> caret;
};

// The width of `text` in a control's face, as the layout measures it.
float MeasureControlText(const LaidOutControlText& control, const std::string& text);

LayoutResult LayOutPage(const LayoutInput& input);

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
