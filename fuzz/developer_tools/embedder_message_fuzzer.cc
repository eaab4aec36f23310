// Embedder messages of the developer-tools front end: see embedder_message_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/developer_tools/embedder_message_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedEmbedderMessage(data, size);
  return 0;
}
