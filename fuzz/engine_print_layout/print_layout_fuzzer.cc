// The browser's reader of a frame's print layout over any bytes: see print_layout_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/engine_print_layout/print_layout_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedPrintLayout(data, size);
  return 0;
}
