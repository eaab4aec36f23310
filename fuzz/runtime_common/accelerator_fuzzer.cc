// Accelerator text through its parser and display text (fuzz/runtime_common/accelerator_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/runtime_common/accelerator_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedAcceleratorText(data, size);
  return 0;
}
