// The central trace buffer's chunk copier and packet reader: see trace_buffer_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/tracing/trace_buffer_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedTraceBuffer(data, size);
  return 0;
}
