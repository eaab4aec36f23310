// MIME type definition files: see mime_comment_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/file_types/mime_comment_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedMimeComment(data, size);
  return 0;
}
