// The page layout over any bytes a document may be: see page_layout_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/engine_dom/page_layout_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedPageLayout(data, size);
  return 0;
}
