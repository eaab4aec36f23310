#include "runtime/startup/process_logging.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>

#include "base/environment.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "engine/main/process_types.h"

namespace runtime {
namespace {

// The explicit log file: the switch's value, else the variable's; empty when neither has one.
std::string ExplicitLogFile(const base::CommandLine& command_line) {
  std::string file = command_line.GetSwitchValue(kLogFileSwitch);
  if (file.empty()) file = base::GetEnv(kLogFileEnvVar).value_or(std::string());
  return file;
}

}  // namespace

bool HasExplicitLogFile(const base::CommandLine& command_line) { return !ExplicitLogFile(command_line).empty(); }

std::optional<std::string> RequestedLogging(const base::CommandLine& command_line) {
  if (command_line.HasSwitch(kEnableLoggingSwitch)) return command_line.GetSwitchValue(kEnableLoggingSwitch);
  return base::GetEnv(kEnableLoggingEnvVar);
}

uint32_t DetermineLoggingDestination(const base::CommandLine& command_line, bool pre_init) {
  const std::optional<std::string> asked = RequestedLogging(command_line);
  if (!asked) return base::LOG_NONE;
  const std::string& requested = *asked;
  if (HasExplicitLogFile(command_line)) return base::LOG_TO_FILE;
  // Before the application's code has loaded its logs folder is not known yet.
  if (requested == kLogToFileValue && !pre_init) return base::LOG_TO_FILE;
  return base::LOG_TO_SYSTEM_DEBUG_LOG | base::LOG_TO_STDERR;
}

base::FilePath GetLogFilePath(const base::CommandLine& command_line) {
  const std::string file = ExplicitLogFile(command_line);
  if (!file.empty()) return base::FilePath(file);
  base::FilePath logs;
  if (base::PathService::Get(kLogsDirectoryKey, &logs)) return logs.Append(kLogFileName);
  return base::FilePath(kLogFileName);
}

base::LoggingSettings GetProcessLoggingSettings(const base::CommandLine& command_line, bool pre_init) {
  const std::string process_type = command_line.GetSwitchValue(engine::kProcessTypeSwitch);
  base::LoggingSettings settings;
  settings.logging_dest = DetermineLoggingDestination(command_line, pre_init);
  if (settings.logging_dest & base::LOG_TO_FILE) {
    settings.log_file_path = GetLogFilePath(command_line).value();
    settings.lock_log = base::LOCK_LOG_FILE;
  } else {
    settings.lock_log = base::DONT_LOCK_LOG_FILE;
  }
  // The browser's first run starts a fresh default file; its second keeps an explicit file the
  // first wrote to; children always add to what their browser wrote.
  const bool append = !process_type.empty() || (!pre_init && HasExplicitLogFile(command_line));
  settings.delete_old = append ? base::APPEND_TO_OLD_LOG_FILE : base::DELETE_OLD_LOG_FILE;
  return settings;
}

namespace {

// The level the switch gives; nothing without one it takes.
std::optional<int> SwitchLogLevel(const base::CommandLine& command_line) {
  if (!command_line.HasSwitch(kLogLevelSwitch)) return std::nullopt;
  const std::string value = command_line.GetSwitchValue(kLogLevelSwitch);
  int level = -1;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), level);
  if (error != std::errc() || end != value.data() + value.size() || level < 0 || level > 3) return std::nullopt;
  return level;
}

}  // namespace

bool LogLevelGiven(const base::CommandLine& command_line) {
  return base::GetEnv(kLogLevelEnvVar).has_value() || SwitchLogLevel(command_line).has_value();
}

void InitProcessLogging(const base::CommandLine& command_line, bool pre_init) {
  // A level the user gave (the switch, or the support library's variable) stands as given.
  const bool level_given = LogLevelGiven(command_line);
  if (std::optional<int> level = SwitchLogLevel(command_line); level && base::GetMinLogLevel() >= 0)
    base::SetMinLogLevel(*level);
  base::LoggingSettings settings = GetProcessLoggingSettings(command_line, pre_init);
  // Nothing asked for: the process keeps its standard error, where a desktop process's messages
  // are read here, for its warnings and errors only; what it does from moment to moment is written
  // when logging is asked for. (The browser's second run lowers the level again when the
  // application's code asked for logging.)
  if (!level_given) base::SetMinLogLevel(settings.logging_dest == base::LOG_NONE ? base::LOG_WARNING : base::LOG_INFO);
  if (settings.logging_dest == base::LOG_NONE) settings.logging_dest = base::LOG_TO_STDERR;
  if (!base::InitLogging(settings)) {
    const int error = errno;
    LOG(ERROR) << "Failed to init logging: " << base::SystemErrorText(error);
  }
  base::SetLogItems(/*enable_process_id=*/true, /*enable_thread_id=*/false, /*enable_timestamp=*/true,
                    /*enable_tickcount=*/false);
}

}  // namespace runtime
