// A dialog's answer comes from another program: the readers must refuse what is not a whole
// answer, and what they take must hold only usable paths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_assert.h"
#include "platform/dialog/dialog_runner.h"

namespace {

bool UsablePath(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::OpenDialogAnswer open;
  if (platform::ParseOpenDialogAnswer(text, &open)) {
    FUZZ_ASSERT(open.accepted && !open.paths.empty());
    for (const std::string& path : open.paths) FUZZ_ASSERT(UsablePath(path));
  } else {
    FUZZ_ASSERT(!open.accepted && open.paths.empty());
  }
  platform::SaveDialogAnswer save;
  if (platform::ParseSaveDialogAnswer(text, &save))
    FUZZ_ASSERT(save.accepted && UsablePath(save.path));
  else
    FUZZ_ASSERT(!save.accepted && save.path.empty());
  platform::MessageBoxAnswer box{-7, true};
  if (!platform::ParseMessageBoxAnswer(text, false, &box)) FUZZ_ASSERT(box.button == -7 && box.checked);
  return 0;
}
