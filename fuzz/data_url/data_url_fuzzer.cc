// data: URLs and the documents made of them: see data_url_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/data_url/data_url_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedDataUrl(data, size);
  return 0;
}
