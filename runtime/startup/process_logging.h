// Each process's logging from its command line and environment. The browser sets it up twice: once
// before any application script runs (pre-init) and again once the application's code has loaded;
// a child process once, not as pre-init.
//   --enable-logging[=tofile]  or BRONTILE_ENABLE_LOGGING   asks for logging (the value: where)
//   --log-file=<path>          or BRONTILE_LOG_FILE         the file (makes the file the destination)
//   --log-level=<0..3>         or BRONTILE_LOG_LEVEL        the minimum severity
// Without logging asked for, the process still writes its warnings and errors to standard error,
// and only those unless a level was given.
// Without a log file the file is <logs directory (path key 1000)>/brontile_runtime.log.
#ifndef BRONTILE_RUNTIME_STARTUP_PROCESS_LOGGING_H_
#define BRONTILE_RUNTIME_STARTUP_PROCESS_LOGGING_H_

#include <cstdint>
#include <optional>
#include <string>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/logging_settings.h"

namespace runtime {

inline constexpr char kEnableLoggingSwitch[] = "enable-logging";
inline constexpr char kLogFileSwitch[] = "log-file";
inline constexpr char kLogLevelSwitch[] = "log-level";
inline constexpr char kEnableLoggingEnvVar[] = "BRONTILE_ENABLE_LOGGING";
inline constexpr char kLogFileEnvVar[] = "BRONTILE_LOG_FILE";
// The support library's own level variable (base/logging.h), read as the process starts.
inline constexpr char kLogLevelEnvVar[] = "BRONTILE_LOG_LEVEL";
inline constexpr char kLogFileName[] = "brontile_runtime.log";
inline constexpr char kLogToFileValue[] = "tofile";
// The logs directory.
inline constexpr int kLogsDirectoryKey = 1000;

// A bit set of base::LoggingDestination.
uint32_t DetermineLoggingDestination(const base::CommandLine& command_line, bool pre_init);
// The value logging was asked for with (the switch's, else the variable's); nothing when it was not.
std::optional<std::string> RequestedLogging(const base::CommandLine& command_line);
// Whether the user gave the level: the variable, or the switch with a level it takes.
bool LogLevelGiven(const base::CommandLine& command_line);
// The log-file switch has a non-empty value, or else the log-file variable has.
bool HasExplicitLogFile(const base::CommandLine& command_line);
base::FilePath GetLogFilePath(const base::CommandLine& command_line);
// The settings InitProcessLogging hands the support library.
base::LoggingSettings GetProcessLoggingSettings(const base::CommandLine& command_line, bool pre_init);
void InitProcessLogging(const base::CommandLine& command_line, bool pre_init);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_PROCESS_LOGGING_H_
