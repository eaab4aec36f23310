// Capture source ids come from scripts: the parser must take exactly the ids it can write again,
// and answer type none (both ids 0) for everything else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "platform/window/desktop_media_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::DesktopMediaId id = platform::ParseDesktopMediaId(text);
  if (id.type == platform::DesktopMediaId::kTypeNone) {
    FUZZ_ASSERT(id.id == 0 && id.window_id == 0);
    return 0;
  }
  FUZZ_ASSERT(platform::ParseDesktopMediaId(platform::DesktopMediaIdToString(id)) == id);
  return 0;
}
