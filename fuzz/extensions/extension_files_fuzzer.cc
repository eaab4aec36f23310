// Extension manifests and messages files as the loader reads them.
#include "fuzz/extensions/extension_files_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedExtensionFile(data, size);
  return 0;
}
