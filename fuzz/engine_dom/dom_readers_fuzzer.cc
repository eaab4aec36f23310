// The selector and policy readers over any bytes: see dom_readers_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/engine_dom/dom_readers_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedDomReaders(data, size);
  return 0;
}
