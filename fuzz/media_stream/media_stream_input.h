// Texts that name what a display capture shows (an application's answer hands them in): what the
// desktop-media id parser accepts must read back as itself once written, and a page-capture id
// must read back with the same numbers. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_MEDIA_STREAM_MEDIA_STREAM_INPUT_H_
#define BRONTILE_FUZZ_MEDIA_STREAM_MEDIA_STREAM_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/common/media_stream.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedMediaStreamId(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const engine::DesktopMediaId id = engine::DesktopMediaId::Parse(text);
  if (id.type == engine::DesktopMediaId::kNone) {
    FUZZ_ASSERT(id == engine::DesktopMediaId());
  } else {
    FUZZ_ASSERT(engine::DesktopMediaId::Parse(id.ToString()) == id);
  }
  int32_t process = 0, routing = 0;
  bool no_echo = false;
  if (engine::ParsePageCaptureId(text, &process, &routing, &no_echo)) {
    FUZZ_ASSERT(id.type == engine::DesktopMediaId::kPage && id.page.render_process_id == process &&
                id.page.main_frame_routing_id == routing);
    int32_t again_process = 0, again_routing = 0;
    bool again_no_echo = false;
    FUZZ_ASSERT(engine::ParsePageCaptureId(engine::PageCaptureIdText(process, routing, no_echo), &again_process,
                                           &again_routing, &again_no_echo));
    FUZZ_ASSERT(again_process == process && again_routing == routing && again_no_echo == no_echo);
  }
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_MEDIA_STREAM_MEDIA_STREAM_INPUT_H_
