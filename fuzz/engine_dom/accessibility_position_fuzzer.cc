// Accessibility positions over documents read from any bytes: see accessibility_position_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/engine_dom/accessibility_position_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedAccessibilityPositions(data, size);
  return 0;
}
