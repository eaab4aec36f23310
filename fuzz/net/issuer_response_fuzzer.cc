// Token issuers' responses through the issuance cryptographer (fuzz/net/issuer_response_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/net/issuer_response_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedIssuerResponse(data, size);
  return 0;
}
