// Page URLs and references against them: see page_url_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/page_url/page_url_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedPageUrl(data, size);
  return 0;
}
