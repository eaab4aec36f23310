// Feeds arbitrary payloads to the engine and capture interfaces of the media block and to the
// readers of their tagged values, labelled item sets and value tables (see
// ipc/bindings/tests/engine_input.h).
#include <cstddef>
#include <cstdint>

#include "ipc/bindings/tests/engine_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ipc::bindings::SetBadMessageObserver([](const ipc::bindings::BadMessageReport&) {});
    return true;
  }();
  (void)quiet;
  ipc::bindings::testing::FeedEngineInput(data, size);
  return 0;
}
