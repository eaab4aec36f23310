// Lists of URL records and small enumerations read from a peer's pickle.
#include <cstddef>
#include <cstdint>

#include "fuzz/pickle_params/pickle_params_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedPickleParams(data, size);
  return 0;
}
