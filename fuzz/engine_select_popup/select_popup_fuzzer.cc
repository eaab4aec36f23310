// The browser's reader of a frame's open select list over any bytes: see select_popup_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/engine_select_popup/select_popup_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedSelectPopup(data, size);
  return 0;
}
