/*
 * Answers questions about places in a DOM tree: which text a node shows, which leaf a position
 * falls on, and whether it lies at a line feed or may cross an inline block. A position is
 * anchored on a node with either a child index or a text offset; LeafTextPosition turns both kinds
 * into a text position on a text node or `br`, and the line feed tests build on that. Offsets
 * count UTF-16 units. The default text mode is shared by the whole process, while the text
 * PositionText hands out is stored in the position it was asked about.
 */
#include "engine/renderer/accessibility_position.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <string_view>

#include "base/logging.h"
#include "base/strings/utf.h"

namespace engine {
namespace {

constexpr std::string_view kInlineBlock = "inline-block";

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Returns a view into `s`, so the result must not outlive the text behind it; text of nothing but
// spaces gives an empty view.
std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f";
  const size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool TagIn(const DomNode& node, std::initializer_list<std::string_view> tags) {
  return std::find(tags.begin(), tags.end(), node.tag()) != tags.end();
}

// The last "display" declaration of the style attribute, without "!important"; nothing when none.
std::optional<std::string> StyleDisplay(const DomNode& element) {
  const std::string* style = element.GetAttribute("style");
  if (style == nullptr) return std::nullopt;
  std::optional<std::string> display;
  std::string_view rest = *style;
  while (!rest.empty()) {
    const size_t end = rest.find(';');
    std::string_view declaration = rest.substr(0, end);
    // When no semicolon is left, `declaration` already holds everything, and emptying `rest` ends
    // the loop. Adding 1 to npos would wrap to 0 and read the same declaration forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    if (!EqualsIgnoringAsciiCase(Trim(declaration.substr(0, colon)), "display")) continue;
    std::string_view value = Trim(declaration.substr(colon + 1));
    // The priority mark is cut off with the spaces around it: "Block ! important" has its '!' at
    // 6, the part after it trims to "important", and the value becomes "block".
    const size_t bang = value.rfind('!');
    if (bang != std::string_view::npos && EqualsIgnoringAsciiCase(Trim(value.substr(bang + 1)), "important")) {
      value = Trim(value.substr(0, bang));
    }
    // An empty value does not replace an earlier one: "display:block;display:" still gives
    // "block".
    if (!value.empty()) display = LowerAscii(value);
  }
  return display;
}

std::string DefaultDisplay(const DomNode& element) {
  // Tested before the tag lists, so a hidden table is "none" and not "table".
  if (element.GetAttribute("hidden") != nullptr ||
      TagIn(element, {"head", "script", "style", "template", "title", "meta", "link", "base"})) {
    return "none";
  }
  // AbortMoveAtInlineBlock compares with this value, so a plain button can stop a move without any
  // style attribute.
  if (TagIn(element, {"button", "input", "select", "textarea", "meter", "progress"})) return "inline-block";
  if (element.tag() == "li") return "list-item";
  if (element.tag() == "table") return "table";
  if (element.tag() == "tr") return "table-row";
  if (TagIn(element, {"td", "th"})) return "table-cell";
  if (TagIn(element, {"html", "body", "div", "p", "ul", "ol", "dl", "dt", "dd", "h1", "h2", "h3", "h4", "h5", "h6",
                      "section", "article", "header", "footer", "nav", "main", "aside", "form", "fieldset", "legend",
                      "blockquote", "pre", "figure", "figcaption", "address", "hr", "details", "summary", "menu"})) {
    return "block";
  }
  return "inline";
}

// Whether the node hides its own subtree's text.
bool HidesText(const DomNode& node) {
  // Looks at this node alone; ancestors are the business of the walks, which do not enter a hiding
  // node, or of IsTextExcluded. The display value plays no part here.
  if (!node.is_element()) return false;
  if (TagIn(node, {"script", "style", "template", "head"})) return true;
  if (node.GetAttribute("hidden") != nullptr) return true;
  // Unlike `hidden`, which counts by its mere presence, this attribute counts only with the value
  // "true", in any letter case and with spaces around it.
  const std::string* aria_hidden = node.GetAttribute("aria-hidden");
  return aria_hidden != nullptr && EqualsIgnoringAsciiCase(Trim(*aria_hidden), "true");
}

bool IsLeaf(const DomNode& node) { return node.type() == DomNode::Type::kText || IsLineBreakNode(node); }

// A line break element counts as one unit of text, so the leaves of "ab<br>cd" read "ab\ncd" and
// "cd" starts at offset 3.
std::u16string LeafText(const DomNode& leaf) {
  return IsLineBreakNode(leaf) ? std::u16string(u"\n") : base::Utf8ToUtf16(leaf.text());
}

// Offsets are 32-bit, so a longer text is treated as ending at INT32_MAX instead of wrapping to a
// negative length.
int32_t TextLength(const std::u16string& text) {
  return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
}

// The node after `node` in tree order within `scope`, entering `node`'s children when `enter`.
const DomNode* NextInWalk(const DomNode* node, const DomNode* scope, bool enter) {
  if (enter && node->first_child() != nullptr) return node->first_child();
  // Climbs until an ancestor has a next sibling. Stopping at `scope` before asking for its sibling
  // keeps the walk from leaving the subtree.
  for (const DomNode* n = node; n != nullptr && n != scope; n = n->parent()) {
    if (const DomNode* sibling = n->next_sibling()) return sibling;
  }
  return nullptr;
}

// The node before `node` in tree order, not entering subtrees that hide their text.
const DomNode* PreviousInWalk(const DomNode* node) {
  // Reverse tree order: the deepest last descendant of the previous sibling comes first, and the
  // parent only when no sibling is left. A hiding sibling is returned itself, unentered, so
  // callers still have to test the result. The walk ends above the root.
  if (const DomNode* sibling = node->previous_sibling()) {
    while (sibling->last_child() != nullptr && !HidesText(*sibling)) sibling = sibling->last_child();
    return sibling;
  }
  return node->parent();
}

// Calls `visit` on the leaves of `scope` whose text is shown, starting at `from` (a node of the
// scope), in tree order; `visit` answers false to stop.
template <typename F>
void ForEachShownLeaf(const DomNode* scope, const DomNode* from, F&& visit) {
  for (const DomNode* node = from; node != nullptr;) {
    // The scope itself is exempt: a caller asking about a hidden node still gets its leaves, while
    // hidden subtrees below it are stepped over and their later siblings visited.
    const bool hides = HidesText(*node) && node != scope;
    if (!hides && IsLeaf(*node) && !visit(node)) return;
    node = NextInWalk(node, scope, !hides);
  }
}

// Joins the leaf texts in tree order by the same hiding rule as ForEachShownLeaf, so text of a
// hidden `node` is still collected; PositionText makes the check on the node and its ancestors.
// With alternatives, an image adds its `alt` text at its place in the order.
std::u16string CollectText(const DomNode& node, bool with_alternatives) {
  std::u16string text;
  for (const DomNode* n = &node; n != nullptr;) {
    const bool hides = HidesText(*n) && n != &node;
    if (!hides) {
      if (IsLeaf(*n)) {
        text += LeafText(*n);
      } else if (with_alternatives && n->is_element() && n->tag() == "img") {
        if (const std::string* alt = n->GetAttribute("alt")) text += base::Utf8ToUtf16(*alt);
      }
    }
    n = NextInWalk(n, &node, !hides);
  }
  return text;
}

// Relaxed loads and stores are enough for this slot because the mode is a lone number that
// publishes no other data.
std::atomic<int32_t>& DefaultTextModeSlot() {
  static std::atomic<int32_t> mode{0};
  return mode;
}

// An offset equal to the length is a valid position but has no unit to read, so it is never a line
// feed.
bool IsLineFeed(const std::u16string& text, int32_t offset) {
  return offset >= 0 && offset < TextLength(text) && text[static_cast<size_t>(offset)] == u'\n';
}

}  // namespace

// A position of `kind` on `anchor`; the null position without an anchor.
static AccessibilityPosition MakePosition(int32_t kind, const DomNode* anchor, int32_t child_index,
                                          int32_t text_offset) {
  // Without an anchor the kind becomes null whatever was asked for, so IsNull() checks in the
  // callers guard every use of the anchor.
  AccessibilityPosition position;
  position.kind = anchor ? kind : kNullPosition;
  position.anchor = anchor;
  position.child_index = child_index;
  position.text_offset = text_offset;
  return position;
}

AccessibilityPosition AccessibilityPosition::Tree(const DomNode* anchor, int32_t child_index) {
  return MakePosition(kTreePosition, anchor, child_index, 0);
}

AccessibilityPosition AccessibilityPosition::Text(const DomNode* anchor, int32_t text_offset) {
  return MakePosition(kTextPosition, anchor, 0, text_offset);
}

std::string AccessibilityStringAttribute(const DomNode& node, int32_t attribute) {
  if (attribute != kDisplayAttribute || !node.is_element()) return {};
  // The style attribute wins over the tag and `hidden` defaults: a `div` with "display:
  // inline-block" gives "inline-block". Text nodes and other attributes give an empty string.
  if (std::optional<std::string> display = StyleDisplay(node)) return *display;
  return DefaultDisplay(node);
}

bool IsLineBreakNode(const DomNode& node) { return node.is_element() && node.tag() == "br"; }

// Checks the node and each ancestor up to the root, so text deep inside a hidden element is
// excluded although its own parent hides nothing.
bool IsTextExcluded(const DomNode& node) {
  for (const DomNode* n = &node; n != nullptr; n = n->parent()) {
    if (HidesText(*n)) return true;
  }
  return false;
}

std::u16string NodeText(const DomNode& node) { return CollectText(node, false); }
std::u16string NodeTextWithAlternatives(const DomNode& node) { return CollectText(node, true); }

int32_t DefaultAccessibilityTextMode() { return DefaultTextModeSlot().load(std::memory_order_relaxed); }
void SetDefaultAccessibilityTextMode(int32_t mode) { DefaultTextModeSlot().store(mode, std::memory_order_relaxed); }

const std::u16string& SharedEmptyText() {
  // Allocated once and never freed, so references to it stay valid even while static objects are
  // destroyed at exit.
  static const std::u16string* const empty = new std::u16string();
  return *empty;
}

const std::u16string& PositionText(const AccessibilityPosition& position, int32_t mode) {
  if (position.IsNull()) return SharedEmptyText();
  const DomNode& anchor = *position.anchor;
  // Modes 0 and 2 give no text for an excluded anchor; other modes skip this check. Mode 0 alone
  // leaves image alternatives out.
  if ((mode == 0 || mode == 2) && IsTextExcluded(anchor)) return SharedEmptyText();
  // The text is kept in the position although it is passed as const. The returned reference lasts
  // until the position goes away or PositionText is called on it again, so call this on a named
  // position, not a temporary.
  position.text_form = mode == 0 ? NodeText(anchor) : NodeTextWithAlternatives(anchor);
  return position.text_form;
}

AccessibilityPosition LeafTextPosition(const AccessibilityPosition& position) {
  if (position.IsNull()) return AccessibilityPosition::Null();
  const DomNode* anchor = position.anchor;
  if (IsLeaf(*anchor)) {
    // The offset of a text position on a leaf is passed on unchecked; a tree position there means
    // the leaf's start.
    return AccessibilityPosition::Text(anchor, position.kind == kTextPosition ? position.text_offset : 0);
  }
  if (position.kind == kTreePosition) {
    const auto& children = anchor->children();
    // Any index outside the children, negative ones included, goes on to the end of the last leaf.
    if (position.child_index >= 0 && static_cast<size_t>(position.child_index) < children.size()) {
      const DomNode* found = nullptr;
      // The walk starts at the indexed child but is bounded by the anchor, so a child without
      // shown text yields the first leaf after it. With none left the result is null.
      ForEachShownLeaf(anchor, children[static_cast<size_t>(position.child_index)].get(), [&](const DomNode* leaf) {
        found = leaf;
        return false;
      });
      return found ? AccessibilityPosition::Text(found, 0) : AccessibilityPosition::Null();
    }
    // After the last child: the end of the last leaf.
    const DomNode* last = nullptr;
    ForEachShownLeaf(anchor, anchor, [&](const DomNode* leaf) {
      last = leaf;
      return true;
    });
    return last ? AccessibilityPosition::Text(last, TextLength(LeafText(*last))) : AccessibilityPosition::Null();
  }
  if (position.text_offset < 0) return AccessibilityPosition::Null();
  // Sums leaf lengths in 64 bits, since many leaves together can pass what a 32-bit offset holds.
  int64_t start = 0;
  AccessibilityPosition result;
  ForEachShownLeaf(anchor, anchor, [&](const DomNode* leaf) {
    const int32_t length = TextLength(LeafText(*leaf));
    // An offset between two leaves belongs to the start of the later one. With "ab" and "cd",
    // offset 2 is first noted as the end of "ab", then replaced by offset 0 of "cd"; offset 4
    // stays at the end of "cd", and 5 gives null.
    if (position.text_offset < start + length) {
      result = AccessibilityPosition::Text(leaf, static_cast<int32_t>(position.text_offset - start));
      return false;
    }
    start += length;
    if (position.text_offset == start) result = AccessibilityPosition::Text(leaf, length);  // the end, so far
    return true;
  });
  // Past the end of the text, `result` was never set.
  return result;
}

bool PositionIsInLineBreak(const AccessibilityPosition& position) {
  if (position.IsNull()) return false;
  // A tree position is judged by its anchor alone: on a parent, just before its `br` child, it is
  // not in the line break, while a text position at the same place is.
  if (position.kind == kTreePosition) return IsLineBreakNode(*position.anchor);
  const AccessibilityPosition leaf = LeafTextPosition(position);
  if (leaf.IsNull()) return false;
  if (IsLineBreakNode(*leaf.anchor)) return true;
  const std::u16string& text = PositionText(leaf, DefaultAccessibilityTextMode());
  return !text.empty() && IsLineFeed(text, leaf.text_offset);
}

bool IsAccessibilityWhiteSpace(char16_t unit) {
  static constexpr std::array<char16_t, 25> kWhiteSpace = {
      0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
      0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  return std::find(kWhiteSpace.begin(), kWhiteSpace.end(), unit) != kWhiteSpace.end();
}

// Judges the whole text of the anchor, not the unit at the offset. Empty text is not white space,
// though all_of alone would say it is.
bool PositionIsInWhiteSpace(const AccessibilityPosition& position) {
  if (position.IsNull()) return false;
  if (IsLineBreakNode(*position.anchor)) return true;
  const std::u16string& text = PositionText(position, DefaultAccessibilityTextMode());
  return !text.empty() && std::all_of(text.begin(), text.end(), IsAccessibilityWhiteSpace);
}

// Tells whether a neighbouring leaf's text runs on into the current one. Looking back, its last
// unit matters, looking ahead its first: "ab" passes, while a `br`, or "ab\n" when looking back,
// fails. `boundary` is captured by value because the predicate outlives this call.
BoundaryPredicate MakeBoundaryPredicate(LineFeedBoundary boundary) {
  return [boundary](const AccessibilityPosition& leaf) {
    if (leaf.IsNull() || IsLineBreakNode(*leaf.anchor)) return false;
    const std::u16string text = LeafText(*leaf.anchor);
    if (text.empty()) return false;
    return (boundary == kLineFeedBoundaryBefore ? text.back() : text.front()) != u'\n';
  };
}

// Only the nearest shown, non-empty leaf in the given direction is tried. Null means either that
// there is none or that `predicate` refused it; the search does not go on past a refusal.
AccessibilityPosition MoveToNeighbouringBoundary(const AccessibilityPosition& leaf, LineFeedBoundary boundary,
                                                 const BoundaryPredicate& predicate) {
  if (leaf.IsNull()) return AccessibilityPosition::Null();
  const DomNode* root = leaf.anchor->Root();
  const DomNode* found = nullptr;
  if (boundary == kLineFeedBoundaryBefore) {
    for (const DomNode* n = PreviousInWalk(leaf.anchor); n != nullptr; n = PreviousInWalk(n)) {
      if (IsLeaf(*n) && !IsTextExcluded(*n) && !LeafText(*n).empty()) {
        found = n;
        break;
      }
    }
  } else {
    for (const DomNode* n = NextInWalk(leaf.anchor, root, false); n != nullptr;) {
      const bool hides = HidesText(*n);
      // The ancestor check is still needed: a walk that starts inside a hidden subtree meets
      // siblings there without ever passing the node that hides them.
      if (!hides && IsLeaf(*n) && !IsTextExcluded(*n) && !LeafText(*n).empty()) {
        found = n;
        break;
      }
      n = NextInWalk(n, root, !hides);
    }
  }
  if (found == nullptr) return AccessibilityPosition::Null();
  // The candidate sits on the edge facing the starting leaf: the end of an earlier leaf, the start
  // of a later one.
  AccessibilityPosition candidate = AccessibilityPosition::Text(
      found, boundary == kLineFeedBoundaryBefore ? TextLength(LeafText(*found)) : 0);
  return predicate(candidate) ? candidate : AccessibilityPosition::Null();
}

bool PositionAtLineFeedBoundary(const AccessibilityPosition& position, LineFeedBoundary boundary) {
  const AccessibilityPosition leaf = LeafTextPosition(position);
  if (leaf.IsNull()) return false;
  // LeafTextPosition returns text positions or null, so reaching this branch means that contract
  // was broken.
  if (leaf.kind == kTreePosition) {
    base::ReportNotReached();
    return false;
  }
  const int32_t length = TextLength(LeafText(*leaf.anchor));
  const bool at_edge = boundary == kLineFeedBoundaryBefore ? leaf.text_offset == 0 : leaf.text_offset == length;
  // At a leaf's edge the neighbour decides. In "ab<br>cd" the start of "cd" has the `br` before
  // it, which the predicate refuses, so this is a boundary; after "<b>ab</b>" it would not be.
  // Having no neighbour, as at the start of the document, counts as a boundary too.
  if (at_edge) return MoveToNeighbouringBoundary(leaf, boundary, MakeBoundaryPredicate(boundary)).IsNull();
  if (PositionIsInLineBreak(position)) return false;
  return IsLineFeed(PositionText(leaf, DefaultAccessibilityTextMode()), leaf.text_offset);
}

bool AbortMoveAtInlineBlock(const AccessibilityPosition& from, const AccessibilityPosition& to, int32_t move_type,
                            int32_t direction) {
  // A missing end counts as a reason to stop, so a caller looping over moves ends when it runs out
  // of positions.
  if (from.IsNull() || to.IsNull()) return true;
  const bool from_inline_block = AccessibilityStringAttribute(*from.anchor, kDisplayAttribute) == kInlineBlock;
  const bool to_inline_block = AccessibilityStringAttribute(*to.anchor, kDisplayAttribute) == kInlineBlock;
  // Going forward only the block being left (`from`) counts, going backward only the one being
  // entered (`to`). kStopEnteringInlineBlock therefore never stops a forward move, nor
  // kStopLeavingInlineBlock a backward one.
  switch (direction) {
    case kMoveForward:
      return (move_type == kStopLeavingInlineBlock || move_type == kStopAtInlineBlock) && from_inline_block;
    case kMoveBackward:
      return (move_type == kStopEnteringInlineBlock || move_type == kStopAtInlineBlock) && to_inline_block;
    default:
      base::ReportNotReached();
      return false;
  }
}

struct PositionBreakIterator::State {
  // Declared before the iterator so that it is destroyed after it: ICU's iterator refers to this
  // string and does not own it.
  icu::UnicodeString text;
  std::unique_ptr<icu::BreakIterator> iterator;
};

// The other methods use the state and its iterator without a check, so both must be set;
// PositionCharacterIterator returns null before it would pass an incomplete one.
PositionBreakIterator::PositionBreakIterator(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Defined here because destroying the state needs its complete type, which only this file has.
PositionBreakIterator::~PositionBreakIterator() = default;

int32_t PositionBreakIterator::First() { return state_->iterator->first(); }
int32_t PositionBreakIterator::Next() {
  const int32_t next = state_->iterator->next();
  return next == icu::BreakIterator::DONE ? -1 : next;
}
// Gives the first boundary strictly after `offset`, or -1. For an "e", a combining accent and an
// "a" the boundaries are 0, 2 and 3, so Following(0) is 2.
int32_t PositionBreakIterator::Following(int32_t offset) {
  const int32_t next = state_->iterator->following(offset);
  return next == icu::BreakIterator::DONE ? -1 : next;
}
int32_t PositionBreakIterator::Preceding(int32_t offset) {
  const int32_t previous = state_->iterator->preceding(offset);
  return previous == icu::BreakIterator::DONE ? -1 : previous;
}
// ICU moves the iterator as a side effect, to `offset` or the next boundary after it, so a later
// Next() continues from there.
bool PositionBreakIterator::IsBoundary(int32_t offset) { return state_->iterator->isBoundary(offset); }

std::unique_ptr<PositionBreakIterator> PositionCharacterIterator(AccessibilityPosition* position) {
  // Tree positions are refused, not converted; LeafTextPosition can turn one into a text position
  // first.
  if (position->IsNull() || position->kind != kTextPosition || IsTextExcluded(*position->anchor)) return nullptr;
  const std::u16string& text = PositionText(*position, DefaultAccessibilityTextMode());
  // An offset equal to the length is accepted, so an iterator can be had at the end of the text to
  // step back from.
  if (position->text_offset < 0 || position->text_offset > TextLength(text)) return nullptr;
  // `text` refers to the position's `text_form`, which the next PositionText call on it
  // overwrites; this copy keeps the text that the iterator's offsets index.
  position->text_cache = text;
  auto state = std::make_unique<PositionBreakIterator::State>();
  state->text = icu::UnicodeString(position->text_cache.data(), TextLength(position->text_cache));
  UErrorCode status = U_ZERO_ERROR;
  // Character boundaries keep surrogate pairs and combining marks together, and the root locale
  // makes them independent of the user's language. The caller owns the created iterator, hence the
  // reset().
  state->iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || state->iterator == nullptr) return nullptr;
  // The iterator reads the state's own copy, which lives as long as it does.
  state->iterator->setText(state->text);
  return std::make_unique<PositionBreakIterator>(std::move(state));
}

}  // namespace engine
