// libFuzzer harness of the DNS message readers (see dns_response_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/net/dns_response_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net::dns::fuzz::FeedDnsResponse(data, size);
  return 0;
}
