// The page ranges an application names for a PDF of a page ("1-3, 5, 7-"): the input's first two
// bytes give the document's page count (up to the 10,000 sheets a document can have), the rest is
// the text. What parses is a sorted list of distinct pages of the document, all of it for an empty
// text; what does not is one of the two range failures. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_PRINTING_PAGE_RANGES_INPUT_H_
#define BRONTILE_FUZZ_PRINTING_PAGE_RANGES_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "runtime/browser/printing/print_document.h"

namespace fuzz {

inline void FeedPageRanges(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const int32_t page_count = 1 + (data[0] | data[1] << 8) % 10000;
  const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
  const auto result = runtime::printing::ParsePageRanges(text, page_count);
  if (const auto* failure = std::get_if<runtime::printing::PdfResult>(&result)) {
    FUZZ_ASSERT(*failure == runtime::printing::kPdfPageRangeSyntaxError ||
                *failure == runtime::printing::kPdfPageRangeExceedsPageCount);
    return;
  }
  const std::vector<int32_t>& pages = std::get<std::vector<int32_t>>(result);
  FUZZ_ASSERT(!pages.empty());
  for (size_t i = 0; i < pages.size(); ++i) {
    FUZZ_ASSERT(pages[i] >= 1 && pages[i] <= page_count);
    FUZZ_ASSERT(i == 0 || pages[i - 1] < pages[i]);
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_PRINTING_PAGE_RANGES_INPUT_H_
