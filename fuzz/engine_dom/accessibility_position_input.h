// A page's HTML read into a document and walked by accessibility positions: every text offset of
// an element maps to a leaf holding the same code unit, a position is in a line break exactly on
// a line feed (or at the end of a br), display values come out lower case and trimmed, and the character boundaries of a
// leaf's text rise from 0 to its end. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_DOM_ACCESSIBILITY_POSITION_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_DOM_ACCESSIBILITY_POSITION_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "engine/renderer/accessibility_position.h"
#include "engine/renderer/dom_document.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void CheckLeafIterator(const engine::DomNode* leaf, const std::u16string& text) {
  engine::AccessibilityPosition position = engine::AccessibilityPosition::Text(leaf, 0);
  std::unique_ptr<engine::PositionBreakIterator> iterator = engine::PositionCharacterIterator(&position);
  FUZZ_ASSERT(iterator != nullptr);
  int32_t previous = iterator->First();
  FUZZ_ASSERT(previous == 0);
  for (int32_t next = iterator->Next(); next != -1; next = iterator->Next()) {
    FUZZ_ASSERT(next > previous);
    previous = next;
  }
  FUZZ_ASSERT(previous == static_cast<int32_t>(text.size()));
}

inline void FeedAccessibilityPositions(const uint8_t* data, size_t size) {
  constexpr size_t kMaxElements = 24;
  constexpr size_t kMaxOffsets = 96;
  std::unique_ptr<engine::DomDocument> document =
      engine::DomDocument::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  size_t elements = 0;
  std::set<const engine::DomNode*> iterated;
  document->ForEachNode([&](engine::DomNode* node) {
    if (!node->is_element() || elements++ >= kMaxElements) return;
    const std::string display = engine::AccessibilityStringAttribute(*node, engine::kDisplayAttribute);
    FUZZ_ASSERT(!display.empty() && display.front() != ' ' && display.back() != ' ');
    for (char c : display) FUZZ_ASSERT(!(c >= 'A' && c <= 'Z'));
    if (engine::IsTextExcluded(*node)) return;

    const std::u16string text = engine::NodeText(*node);
    const size_t limit = std::min(text.size(), kMaxOffsets);
    for (size_t k = 0; k <= limit; ++k) {
      const auto position = engine::AccessibilityPosition::Text(node, static_cast<int32_t>(k));
      const engine::AccessibilityPosition leaf = engine::LeafTextPosition(position);
      if (text.empty()) break;
      FUZZ_ASSERT(!leaf.IsNull() && leaf.kind == engine::kTextPosition);
      const std::u16string leaf_text = engine::NodeText(*leaf.anchor);
      FUZZ_ASSERT(leaf.text_offset >= 0 && static_cast<size_t>(leaf.text_offset) <= leaf_text.size());
      if (k < text.size()) {
        FUZZ_ASSERT(static_cast<size_t>(leaf.text_offset) < leaf_text.size());
        FUZZ_ASSERT(leaf_text[static_cast<size_t>(leaf.text_offset)] == text[k]);
      }
      // On a code unit: in a line break exactly on a line feed. At the end: exactly when the text
      // ends in a br (a position at a line break's end is still in it).
      FUZZ_ASSERT(engine::PositionIsInLineBreak(position) ==
                  (k < text.size() ? text[k] == u'\n' : engine::IsLineBreakNode(*leaf.anchor)));
      if (iterated.insert(leaf.anchor).second) CheckLeafIterator(leaf.anchor, leaf_text);
      (void)engine::PositionAtLineFeedBoundary(position, engine::kLineFeedBoundaryBefore);
      (void)engine::PositionAtLineFeedBoundary(position, engine::kLineFeedBoundaryAfter);
    }
    (void)engine::PositionIsInWhiteSpace(engine::AccessibilityPosition::Text(node, 0));
  });
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_DOM_ACCESSIBILITY_POSITION_INPUT_H_
