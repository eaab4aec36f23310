// Redemption records through the signing handler and the structured-field parser
// (fuzz/net/signing_header_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/net/signing_header_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedSigningRecords(data, size);
  return 0;
}
