// The displays file is written by other programs: the reader must refuse what is not a valid list
// and leave its output alone then; what it takes must be a list the display model accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_assert.h"
#include "platform/screen/platform_screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<platform::ScreenDisplay> displays;
  if (!platform::ParseDisplaysJson(text, &displays)) {
    FUZZ_ASSERT(displays.empty());
    return 0;
  }
  FUZZ_ASSERT(!displays.empty());
  std::vector<platform::DisplayInfo> infos;
  for (const platform::ScreenDisplay& display : displays) {
    FUZZ_ASSERT(display.scale_factor > 0 && display.rotation % 90 == 0 && display.rotation <= 270);
    infos.push_back({display.id, display.bounds, display.work_area, display.scale_factor});
  }
  platform::DisplayModel model;
  FUZZ_ASSERT(model.SetDisplays(infos));
  return 0;
}
