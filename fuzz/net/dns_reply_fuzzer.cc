// libFuzzer harness of the DNS client's reply checks (see dns_reply_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/net/dns_reply_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net::dns::fuzz::FeedDnsReply(data, size);
  return 0;
}
