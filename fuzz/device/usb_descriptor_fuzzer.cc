// USB descriptors: see usb_descriptor_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/device/usb_descriptor_input.h"

// Round-trips one input per call, with no size filter, so empty input reaches the reader too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedUsbDescriptors(data, size);
  return 0;
}
