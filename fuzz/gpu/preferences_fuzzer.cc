// libFuzzer harness of the GPU preferences switch value (see preferences_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/gpu/preferences_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedGpuPreferences(data, size);
  return 0;
}
