// Feeds arbitrary payloads to the playback event sink, the session and component interfaces, the
// small media sinks and their records (see ipc/bindings/tests/playback_and_session_input.h).
#include <cstddef>
#include <cstdint>

#include "ipc/bindings/tests/playback_and_session_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ipc::bindings::SetBadMessageObserver([](const ipc::bindings::BadMessageReport&) {});
    return true;
  }();
  (void)quiet;
  ipc::bindings::testing::FeedPlaybackAndSessionInput(data, size);
  return 0;
}
