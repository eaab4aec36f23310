// Requests and frames of remote-debugging clients: see debugging_request_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/developer_tools/debugging_request_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedDebuggingRequest(data, size);
  return 0;
}
