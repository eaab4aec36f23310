// The HTML reader over any bytes a page's document may be: see html_reader_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/engine_html/html_reader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedHtmlReader(data, size);
  return 0;
}
