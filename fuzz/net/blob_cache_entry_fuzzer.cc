// Entry files of the blob disk cache read back through a backend; see blob_cache_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_assert.h"
#include "fuzz/net/blob_cache_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_ASSERT(fuzz::CheckBlobCacheEntryFile(data, size));
  return 0;
}
