// The freedesktop thumbnail cache: thumbnails that file managers keep for files, as PNG files named
// after the MD5 of the file's URI under $XDG_CACHE_HOME/thumbnails (~/.cache/thumbnails when the
// variable is unset or not absolute).
#ifndef BRONTILE_PLATFORM_ICON_THUMBNAIL_CACHE_H_
#define BRONTILE_PLATFORM_ICON_THUMBNAIL_CACHE_H_

#include <optional>
#include <string>

#include "base/files/file_path.h"

namespace platform {

// "file://" and the absolute path, every byte outside the unreserved set and "/" percent-encoded.
std::string FileUriForThumbnail(const base::FilePath& absolute_path);

// The cached thumbnail of the file that exists, the large one (256 pixels) before the normal one
// (128 pixels); nothing when there is none or the path is not absolute.
std::optional<base::FilePath> FindCachedThumbnail(const base::FilePath& absolute_path);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_ICON_THUMBNAIL_CACHE_H_
