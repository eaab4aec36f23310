// Feeds arbitrary payloads to the capture bindings' stubs and record readers (see
// ipc/bindings/tests/capture_input.h).
#include <cstddef>
#include <cstdint>

#include "ipc/bindings/tests/capture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ipc::bindings::SetBadMessageObserver([](const ipc::bindings::BadMessageReport&) {});
    return true;
  }();
  (void)quiet;
  ipc::bindings::testing::FeedCaptureInput(data, size);
  return 0;
}
