// The block file and the index of the blob disk cache, parsed and read back through a backend; see
// blob_cache_block_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_assert.h"
#include "fuzz/net/blob_cache_block_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FUZZ_ASSERT(fuzz::CheckBlobCacheBlockFiles(data, size));
  return 0;
}
