// Response heads and authentication challenges, as the HTTP client reads them.
#include "fuzz/net/http_response_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedHttpResponse(data, size);
  return 0;
}
