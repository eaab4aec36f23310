// The browser's indexed databases under a renderer's requests: see indexed_db_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/engine_indexed_db/indexed_db_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedIndexedDbRequests(data, size);
  return 0;
}
