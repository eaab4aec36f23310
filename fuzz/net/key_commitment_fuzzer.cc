// Key commitment documents through the commitment parser (fuzz/net/key_commitment_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/net/key_commitment_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedKeyCommitmentDocument(data, size);
  return 0;
}
