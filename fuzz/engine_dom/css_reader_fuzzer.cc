// The CSS reader over any bytes: see css_reader_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/engine_dom/css_reader_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedCssReader(data, size);
  return 0;
}
