// A frame's print layout read from any bytes, as the browser reads the reply to LayOutForPrint: a
// layout that reads has a height within the display list's extent and from 1 to kMaxPrintedSheets
// sheet tops, the first 0, each past the one before and none below the document, so the printing
// code may cut its sheets from it as it stands; it writes back as the same bytes (the list's within
// kMaxDisplayListBytes) and reads again as the same layout. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_PRINT_LAYOUT_PRINT_LAYOUT_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_PRINT_LAYOUT_PRINT_LAYOUT_INPUT_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/common/page_display_list.h"
#include "engine/common/print_layout_reply.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedPrintLayout(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<engine::PrintLayoutReply> layout = engine::ReadPrintLayoutReply(bytes, &error);
  if (!layout) {
    FUZZ_ASSERT(!error.empty());
    return;
  }
  FUZZ_ASSERT(std::isfinite(layout->height) && layout->height >= 0 &&
              layout->height <= float(engine::kMaxDisplayExtent));
  FUZZ_ASSERT(!layout->page_tops.empty() && layout->page_tops.size() <= engine::kMaxPrintedSheets);
  FUZZ_ASSERT(layout->page_tops[0] == 0);
  for (size_t i = 0; i < layout->page_tops.size(); ++i) {
    const float top = layout->page_tops[i];
    FUZZ_ASSERT(std::isfinite(top) && top >= 0 && top <= layout->height);
    if (i > 0) FUZZ_ASSERT(top > layout->page_tops[i - 1]);
  }
  FUZZ_ASSERT(layout->list.items.size() <= engine::kMaxDisplayItems);
  const std::string written = engine::WritePrintLayoutReply(*layout);
  FUZZ_ASSERT(written == bytes);
  const std::optional<engine::PrintLayoutReply> again = engine::ReadPrintLayoutReply(written);
  FUZZ_ASSERT(again && again->list == layout->list && again->page_tops == layout->page_tops);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_PRINT_LAYOUT_PRINT_LAYOUT_INPUT_H_
