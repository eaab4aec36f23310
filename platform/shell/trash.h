// The desktop's trash (the freedesktop layout): a trashed item moves into the "files" folder of a
// trash directory with a ".trashinfo" file beside it in "info" holding its former path
// (percent-encoded) and the time. Items on the home file system go to $XDG_DATA_HOME/Trash, others
// to $topdir/.Trash-$uid of their mount. A name already in the trash gets a number appended.
// Symbolic links move as they are; they are never followed. Any thread (blocking).
#ifndef BRONTILE_PLATFORM_SHELL_TRASH_H_
#define BRONTILE_PLATFORM_SHELL_TRASH_H_

#include <string>
#include <string_view>

#include "base/files/file_path.h"

namespace platform {

struct TrashResult {
  bool ok = false;
  // What went wrong, when not ok.
  std::string error;
};

TrashResult MoveToTrash(const base::FilePath& path);

// The percent-encoded form of a path as trash records and file URLs write it ('/' and the
// unreserved characters stay).
std::string EscapePathForUrl(std::string_view path);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_SHELL_TRASH_H_
