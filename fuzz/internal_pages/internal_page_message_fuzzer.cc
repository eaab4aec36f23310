// Messages of an internal page: see internal_page_message_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/internal_pages/internal_page_message_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedInternalPageMessage(data, size);
  return 0;
}
