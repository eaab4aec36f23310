// Icons of files as the desktop shows them: the file's MIME type from the shared MIME-info
// globs, then the freedesktop icon theme's PNG for that type (or its generic type), the size
// nearest the one asked for.
#ifndef BRONTILE_PLATFORM_ICON_ICON_THEME_H_
#define BRONTILE_PLATFORM_ICON_ICON_THEME_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/files/file_path.h"

namespace platform {

// "inode/directory" for a directory, the type of the longest matching "*.ext" glob otherwise,
// "application/octet-stream" when none matches.
std::string GetMimeTypeForFile(const base::FilePath& path);
// The icon names for a MIME type, most specific first: "text-plain", "text-x-generic", ...
std::vector<std::string> GetIconNamesForMimeType(const std::string& mime_type);
// The theme's PNG file for the file's type at about `size` pixels; empty when there is none.
base::FilePath FindFileIconPath(const base::FilePath& path, int32_t size);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_ICON_ICON_THEME_H_
