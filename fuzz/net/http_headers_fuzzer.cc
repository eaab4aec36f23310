// Range and Content-Type header values and sniffed body starts, as loaders read them.
#include "fuzz/net/http_headers_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedHttpHeaders(data, size);
  return 0;
}
