#include "base/logging.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace base {
namespace {

LogSeverity InitialLevel() {
  if (const char* value = std::getenv("BRONTILE_LOG_LEVEL")) {
    char* end = nullptr;
    long level = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && level >= LOG_VERBOSE && level <= LOG_FATAL)
      return static_cast<LogSeverity>(level);
  }
  return LOG_INFO;
}

std::atomic<LogSeverity>& MinLevel() {
  static std::atomic<LogSeverity> level{InitialLevel()};
  return level;
}

struct HandlerSlot {
  std::mutex lock;
  std::shared_ptr<LogMessageHandler> handler;
};

HandlerSlot& Handler() {
  static HandlerSlot* slot = new HandlerSlot;  // never destroyed: logging works during exit
  return *slot;
}

const char* BaseName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\')
      name = p + 1;
  }
  return name;
}

}  // namespace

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
  HandlerSlot& slot = Handler();
  std::lock_guard guard(slot.lock);
  slot.handler = handler ? std::make_shared<LogMessageHandler>(std::move(handler)) : nullptr;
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
  bool handled = handler && (*handler)(severity_, file_, line_, message);
  if (!handled) {
    std::string line = "[" + std::to_string(getpid()) + ":" + LogSeverityName(severity_) + ":" +
                       BaseName(file_) + "(" + std::to_string(line_) + ")] " + message + "\n";
    // One write call so that lines of different threads do not interleave.
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
  }
  if (severity_ >= LOG_FATAL) {
    std::fflush(nullptr);
    std::abort();
  }
}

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

std::string LastSystemErrorText() { return SystemErrorText(errno); }

namespace internal {

CheckFailure::CheckFailure(const char* file, int line, const char* condition)
    : file_(file), line_(line) {
  stream_ << condition;
}

CheckFailure::CheckFailure(const char* file, int line, std::string* text)
    : file_(file), line_(line) {
  stream_ << *text << ". ";
  delete text;
}

CheckFailure::~CheckFailure() {
  {
    // Writes the text and ends the process.
    LogMessage message(file_, line_, LOG_FATAL);
    message.stream() << stream_.str();
  }
  std::abort();
}

}  // namespace internal
}  // namespace base
