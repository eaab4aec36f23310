// Autostart and handler entries are files any program may write: the reader must refuse what it
// cannot read, and whatever command, flags and types it reads must come back unchanged through the
// writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/shell/desktop_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<platform::DesktopEntry> entry = platform::ReadDesktopEntry(text);
  if (!entry) return 0;
  if (entry->command.empty()) __builtin_trap();
  std::optional<platform::DesktopEntry> again = platform::ReadDesktopEntry(platform::WriteDesktopEntry(*entry));
  if (!again || again->command != entry->command || again->enabled != entry->enabled ||
      again->open_as_hidden != entry->open_as_hidden || again->mime_types != entry->mime_types)
    __builtin_trap();
  return 0;
}
