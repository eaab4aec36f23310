// Page range texts through their parser (fuzz/printing/page_ranges_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/printing/page_ranges_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedPageRanges(data, size);
  return 0;
}
