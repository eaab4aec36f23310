// The messages of an off-screen view's pixel buffer updater come from the compositor's side:
// any payload is read or refused without harm.
#include <cstddef>
#include <cstdint>

#include "fuzz/offscreen/pixel_buffer_updater_feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FeedPixelBufferUpdater(data, size);
  return 0;
}
