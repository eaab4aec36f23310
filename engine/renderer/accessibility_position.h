// Positions of the accessibility tree over a page's DOM, and the small tests that moves by
// characters, words, lines and paragraphs make of them: the text a position sees, whether it sits
// on a line feed or in white space, whether a move stops at an inline block, and a character
// iterator over its text (ICU character boundaries).
//
// The DOM's leaves are its text nodes and its br elements (a br reads as one line feed); a
// container's text is that of its leaves in tree order. There is no style here: an element's
// display value is the "display" declaration of its style attribute, else its tag's default.
#ifndef BRONTILE_ENGINE_RENDERER_ACCESSIBILITY_POSITION_H_
#define BRONTILE_ENGINE_RENDERER_ACCESSIBILITY_POSITION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/renderer/dom_document.h"

namespace engine {

enum AccessibilityPositionKind : int32_t {
  kNullPosition = 0,
  kTreePosition = 1,
  kTextPosition = 2,
};

struct AccessibilityPosition {
  int32_t kind = kNullPosition;
  const DomNode* anchor = nullptr;
  int32_t child_index = 0;  // tree positions
  int32_t text_offset = 0;  // text positions
  // What `PositionCharacterIterator` copied the text into.
  std::u16string text_cache;
  // The text form `PositionText` last answered with.
  mutable std::u16string text_form;

  static AccessibilityPosition Null() { return {}; }
  static AccessibilityPosition Tree(const DomNode* anchor, int32_t child_index);
  static AccessibilityPosition Text(const DomNode* anchor, int32_t text_offset);
  bool IsNull() const { return kind == kNullPosition || anchor == nullptr; }
};

// String attributes of a node.
inline constexpr int32_t kDisplayAttribute = 12;
// "" for an attribute the node does not have (text nodes have no display value).
std::string AccessibilityStringAttribute(const DomNode& node, int32_t attribute);

// Whether the node is a line break (a br element).
bool IsLineBreakNode(const DomNode& node);
// Whether the node's text is hidden from assistive technology: it or an ancestor is a script,
// style, template or head element, or is marked aria-hidden="true" or hidden.
bool IsTextExcluded(const DomNode& node);
// The node's first text form (its leaves' texts) and second (with images' alt texts as well).
std::u16string NodeText(const DomNode& node);
std::u16string NodeTextWithAlternatives(const DomNode& node);

// Text modes: 0 the first text form unless excluded, 2 the second unless excluded, any other the
// second always. The process's default (0 at start) is read at each use.
int32_t DefaultAccessibilityTextMode();
void SetDefaultAccessibilityTextMode(int32_t mode);

// The one process-wide empty text, made once.
const std::u16string& SharedEmptyText();

// The text the position sees in `mode`: the shared empty text for a null position or an excluded
// one (modes 0 and 2), otherwise a text form of its anchor (kept in `position.text_form`).
const std::u16string& PositionText(const AccessibilityPosition& position, int32_t mode);

// The text position on the leaf that holds the position; null when the anchor has no leaf there.
AccessibilityPosition LeafTextPosition(const AccessibilityPosition& position);

bool PositionIsInLineBreak(const AccessibilityPosition& position);
// True on a line break, or when the text (default mode) is not empty and all white space.
bool PositionIsInWhiteSpace(const AccessibilityPosition& position);
bool IsAccessibilityWhiteSpace(char16_t unit);

// Boundary kinds of the moves: 10 looks back from the start of a leaf, 11 ahead from its end.
enum LineFeedBoundary : int32_t {
  kLineFeedBoundaryBefore = 10,
  kLineFeedBoundaryAfter = 11,
};
// Holds for a neighbouring leaf position that continues the line across the boundary.
using BoundaryPredicate = std::function<bool(const AccessibilityPosition& leaf)>;
BoundaryPredicate MakeBoundaryPredicate(LineFeedBoundary boundary);
// The neighbouring leaf with text (backwards for kLineFeedBoundaryBefore), at its end or start
// facing the position, when `predicate` holds for it; null otherwise.
AccessibilityPosition MoveToNeighbouringBoundary(const AccessibilityPosition& leaf, LineFeedBoundary boundary,
                                                 const BoundaryPredicate& predicate);
// Whether the position is at a line-feed boundary of the kind: on a line feed, or at the edge of
// its leaf with no text continuing the line beyond it.
bool PositionAtLineFeedBoundary(const AccessibilityPosition& position, LineFeedBoundary boundary);

// Move types and directions of `AbortMoveAtInlineBlock`.
enum AbortMoveType : int32_t {
  kStopLeavingInlineBlock = 0,
  kStopEnteringInlineBlock = 1,
  kStopAtInlineBlock = 2,
};
enum MoveDirection : int32_t {
  kMoveBackward = 0,
  kMoveForward = 1,
};
bool AbortMoveAtInlineBlock(const AccessibilityPosition& from, const AccessibilityPosition& to, int32_t move_type,
                            int32_t direction);

// Character boundaries over a copy of a text position's text.
class PositionBreakIterator {
 public:
  // The text and ICU's iterator over it.
  struct State;
  explicit PositionBreakIterator(std::unique_ptr<State> state);
  ~PositionBreakIterator();
  PositionBreakIterator(const PositionBreakIterator&) = delete;
  PositionBreakIterator& operator=(const PositionBreakIterator&) = delete;

  int32_t First();
  // -1 after the last boundary.
  int32_t Next();
  int32_t Following(int32_t offset);
  int32_t Preceding(int32_t offset);
  bool IsBoundary(int32_t offset);

 private:
  std::unique_ptr<State> state_;
};
// For a text position that passes the iterator precondition (its anchor's text is not excluded
// and its offset lies within the text): a character iterator over its text. Null otherwise.
std::unique_ptr<PositionBreakIterator> PositionCharacterIterator(AccessibilityPosition* position);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_ACCESSIBILITY_POSITION_H_
