// Desktop-media and page-capture id texts: see media_stream_input.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/media_stream/media_stream_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedMediaStreamId(data, size);
  return 0;
}
