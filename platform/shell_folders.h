// Folders of the user's desktop shell.
#ifndef BRONTILE_PLATFORM_SHELL_FOLDERS_H_
#define BRONTILE_PLATFORM_SHELL_FOLDERS_H_

#include "base/files/file_path.h"

namespace platform {

inline constexpr int kRecentItemsFolderKey = 11003;

// The user's data and configuration homes: $XDG_DATA_HOME and $XDG_CONFIG_HOME when they hold
// absolute paths, else ~/.local/share and ~/.config; empty when the home directory is unknown.
base::FilePath GetXdgDataHome();
base::FilePath GetXdgConfigHome();

// For key 11003: the folder of the user's recently used items ($XDG_DATA_HOME/recent, by default
// ~/.local/share/recent); false when the home directory is unknown. Any other key: true, `out`
// untouched.
bool GetRecentItemsFolderPath(int key, base::FilePath* out);

// The user's own folders, as the desktop's user-dirs file names them ($XDG_CONFIG_HOME/
// user-dirs.dirs), else the usual folder under the home directory.
enum UserFolderKey {
  USER_FOLDER_START = 300,
  DIR_USER_DESKTOP = 300,
  DIR_USER_DOCUMENTS,
  DIR_USER_DOWNLOADS,
  DIR_USER_MUSIC,
  DIR_USER_PICTURES,
  DIR_USER_VIDEOS,
  DIR_USER_TEMPLATES,
  DIR_USER_PUBLIC_SHARE,
  USER_FOLDER_END,
};
bool GetUserFolderPath(int key, base::FilePath* out);
// Registers GetUserFolderPath for its keys (once per process).
void RegisterUserFolderPathProvider();

}  // namespace platform

#endif  // BRONTILE_PLATFORM_SHELL_FOLDERS_H_
