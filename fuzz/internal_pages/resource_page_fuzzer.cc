// Paths of the resource page: see resource_page_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/internal_pages/resource_page_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedResourcePath(data, size);
  return 0;
}
