// Pending loader-factory bundles off the wire: see bundle_wire_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/engine_loader/bundle_wire_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedBundleWire(data, size);
  return 0;
}
