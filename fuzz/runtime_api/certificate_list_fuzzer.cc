// Certificate lists: see certificate_list_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/runtime_api/certificate_list_input.h"

// Passes each input unchanged to the shared checker, which asserts its rules.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedCertificateList(data, size);
  return 0;
}
