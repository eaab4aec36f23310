// libFuzzer harness of a node's transport (see node_link_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/ipc/node_link_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedNodeLinkFrame(data, size);
  return 0;
}
