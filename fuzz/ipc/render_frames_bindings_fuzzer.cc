// Feeds arbitrary payloads to the stubs of the page set-up, frame commit, response commit and frame
// state interfaces (see ipc/bindings/tests/render_frames_input.h).
#include <cstddef>
#include <cstdint>

#include "ipc/bindings/tests/render_frames_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ipc::bindings::SetBadMessageObserver([](const ipc::bindings::BadMessageReport&) {});
    return true;
  }();
  (void)quiet;
  ipc::bindings::testing::FeedRenderFramesInput(data, size);
  return 0;
}
