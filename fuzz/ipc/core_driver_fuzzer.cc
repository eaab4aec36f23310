// libFuzzer harness of the core driver's deserialiser (see core_driver_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/ipc/core_driver_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedCoreDriverObject(data, size);
  return 0;
}
