// Memory dumps from other processes through the dump graph: see memory_dump_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/tracing/memory_dump_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedMemoryDumps(data, size);
  return 0;
}
