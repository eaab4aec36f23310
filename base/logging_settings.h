// Where log messages go (base/logging.h writes them): standard error, a file, the system debug log
// (syslog(3)), and what each line starts with. Standard error alone, with the process id, until
// InitLogging says otherwise.
#ifndef BRONTILE_BASE_LOGGING_SETTINGS_H_
#define BRONTILE_BASE_LOGGING_SETTINGS_H_

#include <cstdint>
#include <string>

namespace base {

// A bit set.
enum LoggingDestination : uint32_t {
  LOG_NONE = 0,
  LOG_TO_FILE = 1,
  LOG_TO_SYSTEM_DEBUG_LOG = 2,
  LOG_TO_STDERR = 4,
};
enum LogLockingState : int32_t { LOCK_LOG_FILE = 0, DONT_LOCK_LOG_FILE = 1 };
enum OldFileDeletionState : int32_t { DELETE_OLD_LOG_FILE = 0, APPEND_TO_OLD_LOG_FILE = 1 };

struct LoggingSettings {
  uint32_t logging_dest = LOG_TO_STDERR;
  std::string log_file_path;  // read with LOG_TO_FILE
  LogLockingState lock_log = DONT_LOCK_LOG_FILE;
  OldFileDeletionState delete_old = APPEND_TO_OLD_LOG_FILE;
};

// Replaces the process's destinations. False (errno set, the previous settings kept) when the file
// destination is asked for and the file cannot be opened. A locked file is written under flock(2),
// so that the processes sharing it do not interleave their lines.
bool InitLogging(const LoggingSettings& settings);
uint32_t GetLoggingDestination();
// The open log file's path; empty without the file destination.
std::string GetLogFileFullPath();
// What each line starts with besides its severity and source: process id (on at start), thread
// id, wall-clock time stamp (MMDD/HHMMSS.mmm) and monotonic tick count in milliseconds.
void SetLogItems(bool enable_process_id, bool enable_thread_id, bool enable_timestamp, bool enable_tickcount);

namespace internal {
// syslog(3) at `priority`.
void WriteToSystemLog(int priority, const std::string& text);
}  // namespace internal

}  // namespace base

#endif  // BRONTILE_BASE_LOGGING_SETTINGS_H_
