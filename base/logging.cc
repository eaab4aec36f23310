/*
 * Collects each message in a LogMessage and emits it from the destructor: first to the installed
 * handler, then, unless that returns true, as one formatted line to the destinations chosen by
 * InitLogging. A fatal message ends the process afterwards in either case. The handler and the
 * destinations are process-wide and have a mutex each; the handler runs with neither held, whereas
 * the line is built and written under the destinations' mutex. Failed checks and NOTREACHED
 * reports pass through the same LogMessage path.
 */
#include "base/logging.h"

#include "base/logging_settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace base {
namespace {

LogSeverity InitialLevel() {
  if (const char* value = std::getenv("BRONTILE_LOG_LEVEL")) {
    char* end = nullptr;
    long level = std::strtol(value, &end, 10);
    // The whole value must be a number within the range: an empty value fails end != value, and
    // "1x" leaves *end at 'x'. Both fall back to LOG_INFO.
    if (end != value && *end == '\0' && level >= LOG_VERBOSE && level <= LOG_FATAL)
      return static_cast<LogSeverity>(level);
  }
  return LOG_INFO;
}

// The environment is read once, on the first call; later changes to the variable have no effect.
std::atomic<LogSeverity>& MinLevel() {
  static std::atomic<LogSeverity> level{InitialLevel()};
  return level;
}

struct HandlerSlot {
  // Guards only the pointer. Callers copy the shared_ptr under it and call the handler after
  // releasing it.
  std::mutex lock;
  std::shared_ptr<LogMessageHandler> handler;
};

// The handler whose call this thread is in, and how many of its calls (a handler that logs).
thread_local const void* t_handler = nullptr;
thread_local long t_handler_calls = 0;

HandlerSlot& Handler() {
  static HandlerSlot* slot = new HandlerSlot;  // never destroyed: logging works during exit
  return *slot;
}

// The destinations and line items; read on every message, replaced by InitLogging.
struct Destinations {
  std::mutex lock;
  uint32_t dest = LOG_TO_STDERR;
  int file = -1;
  std::string file_path;
  bool lock_file = false;
  bool process_id = true;
  bool thread_id = false;
  bool timestamp = false;
  bool tickcount = false;
};

Destinations& Sinks() {
  static Destinations* sinks = new Destinations;  // never destroyed, as the handler slot
  return *sinks;
}

// syslog(3)'s priorities (<syslog.h> is not included here: its macros take the severities' names).
int SyslogPriority(LogSeverity severity) {
  switch (severity) {
    case LOG_WARNING: return 4;
    case LOG_ERROR: return 3;
    case LOG_FATAL: return 2;
    default: return severity < 0 ? 7 : 6;
  }
}

// Continues after a short write: if 60 of 100 bytes went out, the next call starts at offset 60
// with 40 left. Any error but EINTR silently drops the rest.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Accepts both separators: "a/b\c.cc" gives "c.cc". A path without one is returned whole, and the
// result points into the argument.
const char* BaseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\')
      name = p + 1;
  }
  return name;
}

}  // namespace

// Capped at LOG_FATAL, so no setting can filter out fatal messages.
void SetMinLogLevel(LogSeverity level) { MinLevel().store(level < LOG_FATAL ? level : LOG_FATAL); }
LogSeverity GetMinLogLevel() { return MinLevel().load(std::memory_order_relaxed); }
bool ShouldCreateLogMessage(LogSeverity severity) {
  return severity >= LOG_FATAL || severity >= GetMinLogLevel();
}

const char* LogSeverityName(LogSeverity severity) {
  switch (severity) {
    case LOG_INFO: return "INFO";
    case LOG_WARNING: return "WARNING";
    case LOG_ERROR: return "ERROR";
    case LOG_FATAL: return "FATAL";
    default: return severity < 0 ? "VERBOSE" : "UNKNOWN";
  }
}

void SetLogMessageHandler(LogMessageHandler handler) {
  std::shared_ptr<LogMessageHandler> old;
  {
    HandlerSlot& slot = Handler();
    std::lock_guard guard(slot.lock);
    // The old handler is moved out under the lock, but the wait below happens without it: a
    // handler still running elsewhere may itself log, which needs this lock to finish.
    old = std::move(slot.handler);
    slot.handler = handler ? std::make_shared<LogMessageHandler>(std::move(handler)) : nullptr;
  }
  if (!old) return;
  // A message being handled holds a reference of its own to the handler: wait until every call on
  // another thread has returned, so that what the old handler uses may go once this returns. The
  // calls of this thread (a handler that replaces itself) are not waited for.
  const long own = 1 + (t_handler == old.get() ? t_handler_calls : 0);
  while (old.use_count() > own) std::this_thread::yield();
  // use_count() alone orders nothing; the fence makes what the finished calls wrote visible to
  // this thread.
  std::atomic_thread_fence(std::memory_order_acquire);
}

LogMessage::LogMessage(const char* file, int line, LogSeverity severity)
    : file_(file), line_(line), severity_(severity) {}

LogMessage::~LogMessage() {
  std::string message = stream_.str();
  std::shared_ptr<LogMessageHandler> handler;
  {
    HandlerSlot& slot = Handler();
    std::lock_guard guard(slot.lock);
    handler = slot.handler;
  }
  bool handled = false;
  if (handler) {
    const void* outer = t_handler;
    const long outer_calls = t_handler_calls;
    // A handler that logs re-enters itself here: the count goes from 1 to 2, while a different
    // handler starts at 1. The outer values are put back after the call.
    t_handler_calls = t_handler == handler.get() ? t_handler_calls + 1 : 1;
    t_handler = handler.get();
    handled = (*handler)(severity_, file_, line_, message);
    t_handler = outer;
    t_handler_calls = outer_calls;
  }
  if (!handled) {
    Destinations& sinks = Sinks();
    // Held until the line is written, so InitLogging cannot close the file descriptor in the
    // middle of a write.
    std::lock_guard guard(sinks.lock);
    std::string prefix = "[";
    if (sinks.process_id) prefix += std::to_string(getpid()) + ":";
    if (sinks.thread_id) prefix += std::to_string(static_cast<long>(syscall(SYS_gettid))) + ":";
    if (sinks.timestamp) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      tm local{};
      localtime_r(&now.tv_sec, &local);
      char stamp[32];
      // tm_mon counts from 0, hence the + 1. March 5, 14:07:09 and 42 ms gives "0305/140709.042:".
      std::snprintf(stamp, sizeof(stamp), "%02d%02d/%02d%02d%02d.%03d:", local.tm_mon + 1, local.tm_mday,
                    local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_nsec / 1000000 % 1000));
      prefix += stamp;
    }
    if (sinks.tickcount) {
      timespec ticks{};
      clock_gettime(CLOCK_MONOTONIC, &ticks);
      // Milliseconds of the monotonic clock: 12 s and 345678901 ns give 12345.
      prefix += std::to_string(static_cast<long long>(ticks.tv_sec) * 1000 + ticks.tv_nsec / 1000000) + ":";
    }
    std::string line = prefix + LogSeverityName(severity_) + ":" + BaseName(file_) + "(" + std::to_string(line_) +
                       ")] " + message + "\n";
    // One write call so that lines of different threads do not interleave.
    if (sinks.dest & LOG_TO_STDERR) {
      ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
      (void)ignored;
    }
    if ((sinks.dest & LOG_TO_FILE) && sinks.file >= 0) {
      // An advisory lock: it holds off only processes that also call flock on the file.
      if (sinks.lock_file) flock(sinks.file, LOCK_EX);
      WriteAll(sinks.file, line);
      if (sinks.lock_file) flock(sinks.file, LOCK_UN);
    }
    if (sinks.dest & LOG_TO_SYSTEM_DEBUG_LOG)
      internal::WriteToSystemLog(SyslogPriority(severity_), line.substr(0, line.size() - 1));
  }
  // Outside the `handled` test, so a handler can replace the output of a fatal message but not
  // prevent the abort.
  if (severity_ >= LOG_FATAL) {
    // abort() need not flush stdio buffers, so pending output is written first.
    std::fflush(nullptr);
    std::abort();
  }
}

// The new file is opened before anything is replaced, so on failure the previous destinations stay
// in use.
bool InitLogging(const LoggingSettings& settings) {
  int file = -1;
  if (settings.logging_dest & LOG_TO_FILE) {
    if (settings.log_file_path.empty()) {
      // Set by hand so that this failure leaves a reason in errno, as a failed open() does.
      errno = EINVAL;
      return false;
    }
    // O_APPEND puts each write at the current end of the file, even when several processes have it
    // open.
    int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (settings.delete_old == DELETE_OLD_LOG_FILE) flags |= O_TRUNC;
    file = open(settings.log_file_path.c_str(), flags, 0644);
    if (file < 0) return false;
  }
  Destinations& sinks = Sinks();
  std::lock_guard guard(sinks.lock);
  // The previous file is closed even when the new settings name none; `file` is then -1.
  if (sinks.file >= 0) close(sinks.file);
  sinks.file = file;
  sinks.file_path = file >= 0 ? settings.log_file_path : std::string();
  sinks.dest = settings.logging_dest;
  sinks.lock_file = settings.lock_log == LOCK_LOG_FILE;
  return true;
}

uint32_t GetLoggingDestination() {
  Destinations& sinks = Sinks();
  std::lock_guard guard(sinks.lock);
  return sinks.dest;
}

std::string GetLogFileFullPath() {
  Destinations& sinks = Sinks();
  std::lock_guard guard(sinks.lock);
  return sinks.file_path;
}

void SetLogItems(bool enable_process_id, bool enable_thread_id, bool enable_timestamp, bool enable_tickcount) {
  Destinations& sinks = Sinks();
  std::lock_guard guard(sinks.lock);
  sinks.process_id = enable_process_id;
  sinks.thread_id = enable_thread_id;
  sinks.timestamp = enable_timestamp;
  sinks.tickcount = enable_tickcount;
}

// Builds the LogMessage directly, without asking ShouldCreateLogMessage, and reports the caller's
// file and line. The temporary dies at the end of the statement, which emits the text; execution
// then continues.
void ReportNotReached(std::source_location location) {
  LogMessage(location.file_name(), static_cast<int>(location.line()), LOG_ERROR).stream()
      << "NOTREACHED hit in " << location.function_name();
}

std::string SystemErrorText(int error_code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which need not be in `buffer`.
  const char* text = strerror_r(error_code, buffer, sizeof(buffer));
  return std::string(text) + " (" + std::to_string(error_code) + ")";
}

// Reads errno as it stands, so call it before anything else that may change it.
std::string LastSystemErrorText() { return SystemErrorText(errno); }

namespace internal {

CheckFailure::CheckFailure(const char* file, int line, const char* condition)
    : file_(file), line_(line) {
  stream_ << condition;
}

// Takes ownership of `text`, which must come from new and is freed once copied into the stream.
CheckFailure::CheckFailure(const char* file, int line, std::string* text)
    : file_(file), line_(line) {
  stream_ << *text << ". ";
  delete text;
}

CheckFailure::~CheckFailure() {
  {
    // Writes the text and ends the process.
    LogMessage message(file_, line_, LOG_FATAL);
    // By now stream_ also holds whatever was streamed after the condition, so it all goes out as
    // one message.
    message.stream() << stream_.str();
  }
  std::abort();
}

}  // namespace internal
}  // namespace base
