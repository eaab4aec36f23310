// The X server's resources are text any client may set: the scale read from them is always one
// the display model takes (above 0), within half to eight times the standard.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "platform/x11/x_window_mirror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const float scale = platform::x11::ParseResourceScale(std::string_view(reinterpret_cast<const char*>(data), size));
  FUZZ_ASSERT(scale >= 0.5f && scale <= 8.0f);
  return 0;
}
