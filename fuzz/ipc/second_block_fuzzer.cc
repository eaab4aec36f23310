// Feeds arbitrary payloads to every stub and reply forwarder of the second block, validated or
// not (see ipc/bindings/tests/second_block_input.h), and reads the same bytes as a frame
// (frame_input.h): what reads must write back the same bytes.
#include <cstddef>
#include <cstdint>

#include "ipc/bindings/tests/frame_input.h"
#include "ipc/bindings/tests/second_block_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ipc::bindings::SetBadMessageObserver([](const ipc::bindings::BadMessageReport&) {});
    ipc::bindings::SetFrameRejectionObserver([](const char*) {});
    return true;
  }();
  (void)quiet;
  ipc::bindings::testing::FeedSecondBlockInput(data, size);
  ipc::bindings::testing::FeedFrameInput(data, size);
  return 0;
}
