#include "platform/shell_folders.h"

#include "base/environment.h"
#include "base/path_service.h"

namespace platform {

bool GetRecentItemsFolderPath(int key, base::FilePath* out) {
  if (key != kRecentItemsFolderKey) return true;
  base::FilePath data_home;
  std::optional<std::string> xdg = base::GetEnv("XDG_DATA_HOME");
  if (xdg && !xdg->empty() && (*xdg)[0] == '/') {
    data_home = base::FilePath(*xdg);
  } else {
    base::FilePath home;
    if (!base::PathService::Get(base::DIR_HOME, &home) || home.empty()) return false;
    data_home = home.Append(".local").Append("share");
  }
  *out = data_home.Append("recent");
  return true;
}

}  // namespace platform
