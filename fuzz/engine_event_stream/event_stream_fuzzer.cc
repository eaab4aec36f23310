// The event stream reader over any bytes: see event_stream_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/engine_event_stream/event_stream_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedEventStream(data, size);
  return 0;
}
