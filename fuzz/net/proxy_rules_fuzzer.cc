// Proxy and bypass rules as the switches and the proxy setters give them.
#include "fuzz/net/proxy_rules_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedProxyRules(data, size);
  return 0;
}
