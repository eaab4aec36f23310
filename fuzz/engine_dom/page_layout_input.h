// A document laid out from any bytes (its style elements its sheets, over a 400 x 300 view): the
// layout ends, and the display list it makes is one the browser's reader takes, so that what a
// renderer sends for a page is never refused; so is the list once each of its iframes shows the
// document's own drawing, as a frame's goes into its parent's. Shared by the fuzzer and the corpus
// test.
#ifndef BRONTILE_FUZZ_ENGINE_DOM_PAGE_LAYOUT_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_DOM_PAGE_LAYOUT_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/common/page_display_list.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/page_layout.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedPageLayout(const uint8_t* data, size_t size) {
  // Pages far larger lay out alike, only slower.
  if (size > 32 * 1024) return;
  std::unique_ptr<engine::DomDocument> document =
      engine::DomDocument::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!document) return;
  engine::layout::LayoutInput input;
  input.document = document.get();
  input.width = 400;
  input.height = 300;
  const engine::layout::LayoutResult result = engine::layout::LayOutPage(input);
  std::string error;
  FUZZ_ASSERT(engine::ReadDisplayList(engine::WriteDisplayList(result.display_list), &error).has_value());
  if (result.frames.empty()) return;
  engine::PageDisplayList framed = result.display_list;
  for (size_t i = result.frames.size(); i-- > 0;)
    engine::layout::InsertFrameDrawing(&framed, result.frames[i], 0, 0, result.display_list);
  FUZZ_ASSERT(engine::ReadDisplayList(engine::WriteDisplayList(framed), &error).has_value());
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_DOM_PAGE_LAYOUT_INPUT_H_
