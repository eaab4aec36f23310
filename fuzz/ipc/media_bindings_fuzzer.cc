// Feeds arbitrary payloads to the media block's readers, pickles and stubs (see
// ipc/bindings/tests/media_input.h).
#include <cstddef>
#include <cstdint>

#include "ipc/bindings/tests/media_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ipc::bindings::SetBadMessageObserver([](const ipc::bindings::BadMessageReport&) {});
    return true;
  }();
  (void)quiet;
  ipc::bindings::testing::FeedMediaInput(data, size);
  return 0;
}
