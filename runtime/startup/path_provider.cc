/*
 * Answers the framework's and the engine's directory keys for base::PathService. ProvidePath works
 * out a path, creates the directory if its key calls for that, and writes the result only on
 * success. Several keys are built by asking the path service for another key, so an override of
 * the inner one carries through: DIR_LOGS asks for DIR_APP_LOGS, which asks for DIR_USER_DATA,
 * which joins the configuration folder and the application name. RegisterPathProviders must run
 * before such nested lookups can work.
 */
#include "runtime/startup/path_provider.h"

#include <mutex>
#include <string_view>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/threading/scoped_blocking_call.h"
#include "engine/browser/renderer_host.h"
#include "platform/shell_folders.h"
#include "runtime/startup/app_identity.h"

namespace runtime {
namespace {

constexpr char kSessionDataDirName[] = "Session Data";
constexpr char kLogsDirName[] = "logs";
constexpr char kCrashDumpsDirName[] = "CrashDir";
static_assert(sizeof(kSessionDataDirName) - 1 == 12 && sizeof(kLogsDirName) - 1 == 4 &&
              sizeof(kCrashDumpsDirName) - 1 == 8);

bool AppDataWithName(base::FilePath* out) {
  base::FilePath app_data;
  if (!base::PathService::Get(base::DIR_USER_CONFIG, &app_data)) return false;
  std::string name;
  GetApplicationName(&name);
  // Without a name the result would be the configuration folder itself, which other applications
  // share.
  if (name.empty()) return false;
  // The name comes from the application's manifest or script: it names one folder inside the
  // configuration folder, never a path elsewhere.
  if (name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
    LOG(ERROR) << "The application name \"" << name
               << "\" is not a single path component and cannot name the user-data directory";
    return false;
  }
  *out = app_data.Append(name);
  return true;
}

}  // namespace

bool ProvidePath(int key, base::FilePath* out) {
  base::FilePath path;
  bool create = true;
  switch (key) {
    case DIR_USER_DATA:
    // Worked out directly instead of through DIR_USER_DATA, so an override of that key does not
    // move it.
    case DIR_APP_DATA:
      if (!AppDataWithName(&path)) return false;
      break;
    case DIR_RESOURCES:
      if (!base::PathService::Get(base::DIR_EXE, &path)) return false;
      create = false;
      break;
    case DIR_SESSION_DATA:
      // Going through DIR_SESSION_BASE lets session storage be moved without moving the logs or
      // crash dumps, which hang off DIR_USER_DATA.
      if (!base::PathService::Get(DIR_SESSION_BASE, &path)) return false;
      path = path.Append(kSessionDataDirName);
      break;
    case DIR_LOGS:
      // Through its key, so that an application's own logs folder is the one used.
      if (!base::PathService::Get(DIR_APP_LOGS, &path)) return false;
      // Any creating is left to the DIR_APP_LOGS lookup.
      create = false;
      break;
    case DIR_APP_LOGS:
      if (!base::PathService::Get(DIR_USER_DATA, &path)) return false;
      path = path.Append(kLogsDirName);
      break;
    case DIR_SESSION_BASE:
      if (!base::PathService::Get(DIR_USER_DATA, &path)) return false;
      create = false;
      break;
    case DIR_RECENT:
      if (!platform::GetRecentItemsFolderPath(DIR_RECENT, &path)) return false;
      break;
    case DIR_CRASH_DUMPS:
      if (!base::PathService::Get(DIR_USER_DATA, &path)) return false;
      path = path.Append(kCrashDumpsDirName);
      break;
    default:
      // Reached for unassigned keys in the registered ranges, such as 1002.
      return false;
  }
  if (create) {
    base::ScopedBlockingCall blocking(base::SourceLocation::Current(), base::BlockingType::MAY_BLOCK);
    // An existing directory counts as success; a failed creation returns before out is written.
    if (!base::DirectoryExists(path) && !base::CreateDirectory(path)) return false;
  }
  *out = path;
  return true;
}

void RegisterPathProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The engine's range: this build's engine computes none of its keys itself and leaves them
    // to the framework.
    base::PathService::RegisterProvider(&ProvidePath, kEnginePathStart, kEnginePathEnd);
    base::PathService::RegisterProvider(&ProvidePath, PATH_FRAMEWORK_START, PATH_FRAMEWORK_END);
    engine::RegisterChildProcessPathProvider();
  });
  platform::RegisterUserFolderPathProvider();
}

}  // namespace runtime
