/*
 * Finds the user's folders from XDG variables in the environment, the user-dirs.dirs file and
 * fixed names under the home directory. GetUserFolderPath is the provider handed to the path
 * service, and it asks that same service for the home and configuration directories. Nothing is
 * cached here, so a changed file takes effect at the next lookup that reaches this code.
 */
#include "platform/shell_folders.h"

#include <mutex>

#include "base/environment.h"
#include "base/files/file_util.h"
#include "base/path_service.h"
#include "base/strings/string_util.h"

namespace platform {

namespace {

// A relative or empty value is ignored like an unset one. Without a home directory the result is
// an empty path, which callers have to test for.
base::FilePath XdgDirectory(const char* variable, const char* fallback) {
  std::optional<std::string> value = base::GetEnv(variable);
  if (value && !value->empty() && (*value)[0] == '/') return base::FilePath(*value);
  base::FilePath home;
  if (!base::PathService::Get(base::DIR_HOME, &home) || home.empty()) return base::FilePath();
  return home.Append(fallback);
}

}  // namespace

base::FilePath GetXdgDataHome() { return XdgDirectory("XDG_DATA_HOME", ".local/share"); }

base::FilePath GetXdgConfigHome() { return XdgDirectory("XDG_CONFIG_HOME", ".config"); }

bool GetRecentItemsFolderPath(int key, base::FilePath* out) {
  if (key != kRecentItemsFolderKey) return true;
  base::FilePath data_home = GetXdgDataHome();
  if (data_home.empty()) return false;
  *out = data_home.Append("recent");
  return true;
}

namespace {

struct UserFolder {
  int key;
  // Looked up in the user-dirs.dirs text, not in the environment.
  const char* variable;
  const char* fallback;
};
constexpr UserFolder kUserFolders[] = {
    {DIR_USER_DESKTOP, "XDG_DESKTOP_DIR", "Desktop"},
    {DIR_USER_DOCUMENTS, "XDG_DOCUMENTS_DIR", "Documents"},
    {DIR_USER_DOWNLOADS, "XDG_DOWNLOAD_DIR", "Downloads"},
    {DIR_USER_MUSIC, "XDG_MUSIC_DIR", "Music"},
    {DIR_USER_PICTURES, "XDG_PICTURES_DIR", "Pictures"},
    {DIR_USER_VIDEOS, "XDG_VIDEOS_DIR", "Videos"},
    {DIR_USER_TEMPLATES, "XDG_TEMPLATES_DIR", "Templates"},
    {DIR_USER_PUBLIC_SHARE, "XDG_PUBLICSHARE_DIR", "Public"},
};

// The value of `variable` in a user-dirs file: lines of NAME="$HOME/Folder" or NAME="/abs".
std::optional<base::FilePath> ReadUserDirsEntry(const std::string& text, std::string_view variable,
                                                const base::FilePath& home) {
  for (std::string_view line : base::SplitStringView(text, '\n')) {
    // The name must start the line and be followed at once by =", so commented-out lines and
    // longer names with the same beginning do not match.
    if (line.substr(0, variable.size()) != variable || line.substr(variable.size(), 2) != "=\"") continue;
    line.remove_prefix(variable.size() + 2);
    size_t close = line.rfind('"');
    if (close == std::string_view::npos) continue;
    std::string value(line.substr(0, close));
    if (value.rfind("$HOME", 0) == 0) {
      std::string rest = value.substr(5);
      // "$HOME" must be the whole value or end at a slash: "$HOME/Music" gives Music under `home`,
      // "$HOME" gives `home` itself, and "$HOMEX/a" is passed over.
      if (!rest.empty() && rest[0] != '/') continue;
      return rest.empty() ? home : home.Append(rest.substr(1));
    }
    if (!value.empty() && value[0] == '/') return base::FilePath(value);
  }
  return std::nullopt;
}

}  // namespace

bool GetUserFolderPath(int key, base::FilePath* out) {
  for (const UserFolder& folder : kUserFolders) {
    if (folder.key != key) continue;
    base::FilePath home;
    // The home directory is required even when the file would name an absolute path.
    if (!base::PathService::Get(base::DIR_HOME, &home) || home.empty()) return false;
    base::FilePath config;
    std::string text;
    if (base::PathService::Get(base::DIR_USER_CONFIG, &config) &&
        base::ReadFileToString(config.Append("user-dirs.dirs"), &text, 64 * 1024)) {
      if (std::optional<base::FilePath> path = ReadUserDirsEntry(text, folder.variable, home)) {
        *out = *path;
        return true;
      }
    }
    *out = home.Append(folder.fallback);
    return true;
  }
  return false;
}

void RegisterUserFolderPathProvider() {
  static std::once_flag once;
  // Repeated or concurrent calls register the provider just once.
  std::call_once(once, [] { base::PathService::RegisterProvider(&GetUserFolderPath, USER_FOLDER_START, USER_FOLDER_END); });
}

}  // namespace platform
