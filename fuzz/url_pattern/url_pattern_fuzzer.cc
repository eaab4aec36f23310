// URL match patterns and the URLs they are matched against: see url_pattern_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/url_pattern/url_pattern_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedUrlPattern(data, size);
  return 0;
}
