// Set-Cookie lines through the cookie parser and the store (fuzz/net/set_cookie_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/net/set_cookie_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedSetCookieLine(data, size);
  return 0;
}
