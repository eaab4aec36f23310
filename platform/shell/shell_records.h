// The records the application object hands to the desktop shell: jump-list entries and
// categories, taskbar user tasks and the login-item settings with their launch entries.
#ifndef BRONTILE_PLATFORM_SHELL_SHELL_RECORDS_H_
#define BRONTILE_PLATFORM_SHELL_SHELL_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/files/file_path.h"

namespace platform {

struct JumpListItem {
  enum Type : int32_t { kTask = 0, kSeparator = 1, kFile = 2 };
  int32_t type = kTask;
  // The program of a task, the file of a file item.
  base::FilePath path;
  std::u16string arguments;
  std::u16string title;
  std::u16string description;
  base::FilePath working_directory;
  base::FilePath icon_path;
  int32_t icon_index = 0;

  friend bool operator==(const JumpListItem&, const JumpListItem&) = default;
};

struct JumpListCategory {
  // Custom categories carry the application's items under its name, the task category carries
  // them without one; the frequent and recent categories show what the shell collected.
  enum Type : int32_t { kCustom = 0, kFrequent = 1, kRecent = 2, kTasks = 3 };
  int32_t type = kTasks;
  std::u16string name;
  std::vector<JumpListItem> items;

  friend bool operator==(const JumpListCategory&, const JumpListCategory&) = default;
};

struct UserTaskEntry {
  base::FilePath program;
  std::u16string arguments;
  std::u16string title;
  std::u16string description;
  base::FilePath working_directory;
  base::FilePath icon_path;
  int32_t icon_index = 0;

  friend bool operator==(const UserTaskEntry&, const UserTaskEntry&) = default;
};

// What writing a jump list gives.
enum JumpListResult : int32_t {
  kJumpListOk = 0,
  kJumpListArgumentError = 1,
  kJumpListError = 2,
  // A custom category with no item to show.
  kJumpListCustomCategoryWithoutItems = 3,
  // A separator outside the task category.
  kJumpListInvalidSeparator = 4,
  // A file item whose file does not exist.
  kJumpListFileItemPathNotFound = 5,
};

// One program the session starts at login.
struct LaunchItemEntry {
  std::u16string name;
  std::u16string path;
  std::u16string scope;
  std::vector<std::u16string> arguments;
  bool enabled = true;

  friend bool operator==(const LaunchItemEntry&, const LaunchItemEntry&) = default;
};

struct LoginItemSettings {
  bool open_at_login = false;
  bool open_as_hidden = false;
  bool restore_state = false;
  bool opened_at_login = false;
  bool opened_as_hidden = false;
  // The program and arguments the entry starts, its enabled flag and its name (empty: the
  // application's name; no program: this application, the running executable with the folder,
  // archive or script it runs, before the arguments).
  std::u16string path;
  std::vector<std::u16string> arguments;
  bool enabled = true;
  std::u16string name;
  bool executable_will_launch_at_login = false;
  std::vector<LaunchItemEntry> launch_items;
};

}  // namespace platform

#endif  // BRONTILE_PLATFORM_SHELL_SHELL_RECORDS_H_
