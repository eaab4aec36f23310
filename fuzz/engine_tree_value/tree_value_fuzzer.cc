// The tree values of a renderer's answers to script requests.
#include "fuzz/engine_tree_value/tree_value_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedTreeValue(data, size);
  return 0;
}
