// The response sniffing rule: see mime_sniff_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/net/mime_sniff_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedMimeSniff(data, size);
  return 0;
}
