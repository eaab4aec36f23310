// Feeds arbitrary bytes to the frame-data readers: the texture alternative and the plane spans of
// a frame in shared memory.
#include <cstddef>
#include <cstdint>

#include "fuzz/media/frame_data_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedFrameData(data, size);
  return 0;
}
