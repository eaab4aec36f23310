// Document ids and renderers' tab-message requests through their readers.
#include <cstddef>
#include <cstdint>

#include "fuzz/extensions/extension_messaging_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedExtensionMessagingInput(data, size);
  return 0;
}
