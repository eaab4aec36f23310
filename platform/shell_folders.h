// Folders of the user's desktop shell.
#ifndef BRONTILE_PLATFORM_SHELL_FOLDERS_H_
#define BRONTILE_PLATFORM_SHELL_FOLDERS_H_

#include "base/files/file_path.h"

namespace platform {

inline constexpr int kRecentItemsFolderKey = 11003;

// For key 11003: the folder of the user's recently used items ($XDG_DATA_HOME/recent, by default
// ~/.local/share/recent); false when the home directory is unknown. Any other key: true, `out`
// untouched.
bool GetRecentItemsFolderPath(int key, base::FilePath* out);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_SHELL_FOLDERS_H_
