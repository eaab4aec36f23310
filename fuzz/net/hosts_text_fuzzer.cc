// Hosts file text, as read from the system's hosts file.
#include "fuzz/net/hosts_text_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedHostsText(data, size);
  return 0;
}
