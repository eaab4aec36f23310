// Recording configs from consumers: see recording_config_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/tracing/recording_config_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedRecordingConfig(data, size);
  return 0;
}
