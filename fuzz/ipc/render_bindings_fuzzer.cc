// Feeds arbitrary payloads to the rendering-engine stubs (see ipc/bindings/tests/render_input.h).
#include <cstddef>
#include <cstdint>

#include "ipc/bindings/tests/render_input.h"

// The static's initializer runs on the first call only, so both empty callbacks are installed
// once, before any payload reaches the stubs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ipc::bindings::SetBadMessageObserver([](const ipc::bindings::BadMessageReport&) {});
    ipc::bindings::render::SetReadErrorTextHook([](const char*) {});
    return true;
  }();
  (void)quiet;
  ipc::bindings::testing::FeedRenderInput(data, size);
  return 0;
}
