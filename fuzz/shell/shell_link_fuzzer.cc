// Shortcut files come from anywhere: the reader must stay inside the bytes, and what it reads must
// survive a write and a second read unchanged.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/shell/shell_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using platform::ShortcutLinkProperties;
  ShortcutLinkProperties read;
  if (!platform::DecodeShellLink(data, size, ShortcutLinkProperties::kAll, &read)) return 0;
  const std::vector<uint8_t> encoded = platform::EncodeShellLink(read);
  ShortcutLinkProperties again;
  if (!platform::DecodeShellLink(encoded.data(), encoded.size(), ShortcutLinkProperties::kAll, &again))
    __builtin_trap();
  // An empty target is not written, and a string longer than its counter holds is cut.
  const uint32_t kept = read.target.empty() ? read.options & ~ShortcutLinkProperties::kTarget : read.options;
  if (again.options != kept || again.app_id != read.app_id || !(again.class_id == read.class_id)) __builtin_trap();
  if (again.arguments != read.arguments || again.description != read.description) __builtin_trap();
  return 0;
}
