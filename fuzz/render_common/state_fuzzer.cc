// libFuzzer harness of the saved history states, trial tokens and router rules (see
// state_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/render_common/state_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedSavedState(data, size);
  return 0;
}
