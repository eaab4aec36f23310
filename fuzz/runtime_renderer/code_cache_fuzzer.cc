// Code cache files through their check and the module list's reader
// (fuzz/runtime_renderer/code_cache_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/runtime_renderer/code_cache_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedCodeCacheFile(data, size);
  return 0;
}
