// Strict-Transport-Security header values: see sts_header_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/net/sts_header_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedHstsHeader(data, size);
  return 0;
}
