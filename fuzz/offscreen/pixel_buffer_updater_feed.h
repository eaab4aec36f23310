// One fuzzed message to the pixel buffer updater's stub (the first byte picks the method and
// whether the endpoint validates the message first), delivered to an active updater that keeps
// no frames. Shared by the fuzzer and its corpus test.
#ifndef BRONTILE_FUZZ_OFFSCREEN_PIXEL_BUFFER_UPDATER_FEED_H_
#define BRONTILE_FUZZ_OFFSCREEN_PIXEL_BUFFER_UPDATER_FEED_H_

#include <cstddef>
#include <cstdint>

#include "fuzz/ipc/stub_feed.h"
#include "runtime/browser/offscreen/pixel_buffer_updater_stub.h"

namespace fuzz {

class UpdaterSink : public runtime::OffscreenSharedBufferUpdater {
 public:
  UpdaterSink()
      : runtime::OffscreenSharedBufferUpdater(
            base::BindRepeating([](const engine::ContentsRect&, const graphics::Bitmap&) {})) {
    SetActive(true);
  }
};

inline void FeedPixelBufferUpdater(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ipc::bindings::SetBadMessageObserver([](const ipc::bindings::BadMessageReport&) {});
    return true;
  }();
  (void)quiet;
  if (size < 1) return;
  ipc::bindings::fuzzing::FeedStub<runtime::PixelBufferUpdaterStub, UpdaterSink>(
      ipc::bindings::PixelBufferUpdaterInterfaceInfo(), data[0], data[0] & 0x80, data + 1, size - 1);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_OFFSCREEN_PIXEL_BUFFER_UPDATER_FEED_H_
