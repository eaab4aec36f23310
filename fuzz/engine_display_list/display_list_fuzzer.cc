// The display list reader over any bytes: see display_list_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/engine_display_list/display_list_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedDisplayList(data, size);
  return 0;
}
