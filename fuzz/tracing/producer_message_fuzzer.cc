// Messages of a child's trace producer: see producer_message_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/tracing/producer_message_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedProducerMessage(data, size);
  return 0;
}
