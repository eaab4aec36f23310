// libFuzzer harness of the DNS-over-HTTPS server templates (see doh_template_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/net/doh_template_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  net::dns::fuzz::FeedDohTemplate(data, size);
  return 0;
}
