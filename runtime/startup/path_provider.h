// The framework's path keys, answered by ProvidePath and resolved through base::PathService.
//   1000  the logs directory: 11001 as it is
//   1001  user-data directory: <per-user application data>/<application name>
//   1006  the resources directory: the executable's directory (not created)
//   1007  <11002>/Session Data
//   11000 <per-user application data>/<application name>, whatever 1001 is overridden to
//   11001 <1001>/logs
//   11002 the user-data directory (1001) as it is: the base of per-session storage
//   11003 the user's recent-items folder
//   11004 <1001>/CrashDir, the crash-dump directory
// Every directory except 1006 and 11002 is created when missing; a failed creation fails the lookup.
#ifndef BRONTILE_RUNTIME_STARTUP_PATH_PROVIDER_H_
#define BRONTILE_RUNTIME_STARTUP_PATH_PROVIDER_H_

#include "base/files/file_path.h"

namespace runtime {

enum PathKey {
  DIR_LOGS = 1000,
  DIR_USER_DATA = 1001,
  DIR_RESOURCES = 1006,
  DIR_SESSION_DATA = 1007,
  PATH_FRAMEWORK_START = 11000,
  DIR_APP_DATA = 11000,
  DIR_APP_LOGS = 11001,
  DIR_SESSION_BASE = 11002,
  DIR_RECENT = 11003,
  DIR_CRASH_DUMPS = 11004,
  PATH_FRAMEWORK_END = 11005,
};

// The engine layer's keys live in [1000, 1100).
inline constexpr int kEnginePathStart = 1000;
inline constexpr int kEnginePathEnd = 1100;

bool ProvidePath(int key, base::FilePath* out);

// Registers the providers of the engine's keys and of the framework's (once per process).
void RegisterPathProviders();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_PATH_PROVIDER_H_
