// libFuzzer harness of the archive header reader (see archive_header_input.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/runtime_archive/archive_header_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedArchiveFile(data, size);
  return 0;
}
