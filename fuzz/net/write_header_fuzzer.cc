// Response write headers through the write-header handler (fuzz/net/write_header_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/net/write_header_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedWriteHeader(data, size);
  return 0;
}
