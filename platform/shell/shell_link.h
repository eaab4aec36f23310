// Shortcut (shell link) files: the binary format other systems' shells read, written and read here
// without a shell. A link holds its target in the link information (local path, ANSI and UTF-16),
// the description, working directory, arguments and icon location as counted UTF-16 strings, the
// icon index in the header, and the application model id and a class id in a property store.
//
// EncodeShellLink and DecodeShellLink are the pure codec; WriteShortcutLink and ReadShortcutLink
// work on files. Any thread.
#ifndef BRONTILE_PLATFORM_SHELL_SHELL_LINK_H_
#define BRONTILE_PLATFORM_SHELL_SHELL_LINK_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "platform/shell/guid.h"

namespace platform {

struct ShortcutLinkProperties {
  // Presence bits of `options`.
  static constexpr uint32_t kTarget = 0x01;
  static constexpr uint32_t kWorkingDirectory = 0x02;
  static constexpr uint32_t kArguments = 0x04;
  static constexpr uint32_t kDescription = 0x08;
  // The icon and its index together.
  static constexpr uint32_t kIcon = 0x10;
  static constexpr uint32_t kAppId = 0x20;
  static constexpr uint32_t kDualMode = 0x40;
  static constexpr uint32_t kClassId = 0x80;
  static constexpr uint32_t kAll = 0xFF;

  base::FilePath target;
  base::FilePath working_directory;
  std::u16string arguments;
  std::u16string description;
  base::FilePath icon;
  int32_t icon_index = 0;
  std::u16string app_id;
  bool dual_mode = false;
  Guid class_id;
  uint32_t options = 0;
};

// The record's own setter of the description (sets its presence bit).
void SetShortcutDescription(ShortcutLinkProperties* properties, std::u16string description);

// What a write does with the file.
enum class ShortcutOperation : int32_t {
  // A new link from the properties; an existing file is replaced. Needs a target.
  kCreate = 0,
  // An existing link rewritten from the properties alone; its target stays when none is given.
  kReplace = 1,
  // An existing link with the given properties changed and the others kept.
  kUpdate = 2,
};

// The link's bytes: every field whose presence bit is set.
std::vector<uint8_t> EncodeShellLink(const ShortcutLinkProperties& properties);

// Reads a link's bytes into `out` (fields of `mask` only; their presence bits are set for what
// the link holds). False for bytes that are no link or run past their end; `out` is then
// unspecified.
bool DecodeShellLink(const uint8_t* data, size_t size, uint32_t mask, ShortcutLinkProperties* out);

bool WriteShortcutLink(const base::FilePath& link, const ShortcutLinkProperties& properties,
                       ShortcutOperation operation);
bool ReadShortcutLink(const base::FilePath& link, uint32_t mask, ShortcutLinkProperties* out);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_SHELL_SHELL_LINK_H_
