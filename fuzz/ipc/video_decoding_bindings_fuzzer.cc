// Feeds arbitrary payloads to the decoder, frame sink, encoder profile, audio event and playback
// report readers and stubs (see ipc/bindings/tests/video_decoding_input.h).
#include <cstddef>
#include <cstdint>

#include "ipc/bindings/tests/video_decoding_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ipc::bindings::SetBadMessageObserver([](const ipc::bindings::BadMessageReport&) {});
    return true;
  }();
  (void)quiet;
  ipc::bindings::testing::FeedVideoDecodingInput(data, size);
  return 0;
}
