// Logging and invariant checks.
//
//   LOG(WARNING) << "text";            written when the severity is enabled
//   CHECK(ptr) << "more context";      a failed invariant ends the process with file, line, expression
//   CHECK_EQ(a, b); CHECK_LT(a, b) ... the two values are printed too
//   DCHECK(...)                        CHECK in builds with DCHECK_IS_ON(), nothing otherwise
//   NOTREACHED()                       a fatal invariant: this line is never reached
//   base::ReportNotReached()           a non-fatal report; the caller goes on
//   base::SystemErrorText(errno)       the system's message for an error number
#ifndef BRONTILE_BASE_LOGGING_H_
#define BRONTILE_BASE_LOGGING_H_

#include <functional>
#include <source_location>
#include <sstream>
#include <string>
#include <string_view>

namespace base {

// Severities as the rest of the system numbers them: 1 warning, 2 error.
using LogSeverity = int;
inline constexpr LogSeverity LOG_VERBOSE = -1;
inline constexpr LogSeverity LOG_INFO = 0;
inline constexpr LogSeverity LOG_WARNING = 1;
inline constexpr LogSeverity LOG_ERROR = 2;
inline constexpr LogSeverity LOG_FATAL = 3;

// Messages below this severity are dropped (fatal ones never are). Default LOG_INFO; the environment
// variable BRONTILE_LOG_LEVEL (a number) overrides it at start-up.
void SetMinLogLevel(LogSeverity level);
LogSeverity GetMinLogLevel();
bool ShouldCreateLogMessage(LogSeverity severity);

const char* LogSeverityName(LogSeverity severity);

// Receives every message that is written; return true to stop it reaching stderr. Tests use it to
// observe what was logged. Passing an empty function restores the default. Returns once every call
// of the handler it replaces on other threads has returned, so that what that handler used may go.
using LogMessageHandler =
    std::function<bool(LogSeverity severity, const char* file, int line, std::string_view message)>;
void SetLogMessageHandler(LogMessageHandler handler);

// One log message; written (and for LOG_FATAL, the process ended) when it is destroyed.
class LogMessage {
 public:
  LogMessage(const char* file, int line, LogSeverity severity);
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;
  ~LogMessage();

  std::ostream& stream() { return stream_; }

 private:
  const char* file_;
  int line_;
  LogSeverity severity_;
  std::ostringstream stream_;
};

// Turns a streamed expression into void so that it can stand in a ?: with void.
struct LogMessageVoidify {
  void operator&(std::ostream&) {}
};

// A non-fatal report that code thought unreachable was reached; the caller continues.
void ReportNotReached(std::source_location location = std::source_location::current());

// The system's message text for an errno value, e.g. "No such file or directory (2)".
std::string SystemErrorText(int error_code);
// SystemErrorText(errno).
std::string LastSystemErrorText();

namespace internal {
// Builds the "a vs. b" text of a failed CHECK_op; nullptr when the check holds.
template <typename A, typename B, typename Op>
std::string* MakeCheckOpString(const A& a, const B& b, Op op, const char* text) {
  if (op(a, b)) [[likely]]
    return nullptr;
  std::ostringstream out;
  out << text << " (" << a << " vs. " << b << ")";
  return new std::string(out.str());
}
// Ends the process after writing the message; used for failed checks.
class CheckFailure {
 public:
  CheckFailure(const char* file, int line, const char* condition);
  // Takes ownership of `text`, made by MakeCheckOpString.
  CheckFailure(const char* file, int line, std::string* text);
  CheckFailure(const CheckFailure&) = delete;
  CheckFailure& operator=(const CheckFailure&) = delete;
  [[noreturn]] ~CheckFailure();
  std::ostream& stream() { return stream_; }

 private:
  const char* file_;
  int line_;
  std::ostringstream stream_;
};
}  // namespace internal

}  // namespace base

#define LOG_IS_ON(severity) (::base::ShouldCreateLogMessage(::base::LOG_##severity))

#define LOG(severity)                                                                       \
  !LOG_IS_ON(severity) ? (void)0                                                            \
                       : ::base::LogMessageVoidify() &                                      \
                             ::base::LogMessage(__FILE__, __LINE__, ::base::LOG_##severity) \
                                 .stream()

#define LOG_IF(severity, condition) \
  !(LOG_IS_ON(severity) && (condition)) ? (void)0 : LOG(severity)

#define CHECK(condition)                                                               \
  __builtin_expect(!!(condition), 1)                                                   \
      ? (void)0                                                                        \
      : ::base::LogMessageVoidify() &                                                  \
            ::base::internal::CheckFailure(__FILE__, __LINE__, "Check failed: " #condition ". ") \
                .stream()

// The if has its own else, so a CHECK_EQ inside an outer if/else binds as written.
#define BRONTILE_CHECK_OP(name, op, a, b)                                                     \
  if (std::string* _check_text = ::base::internal::MakeCheckOpString(                        \
          (a), (b), [](const auto& x, const auto& y) { return x op y; },                     \
          "Check failed: " #a " " #op " " #b);                                               \
      _check_text == nullptr) [[likely]] {                                                   \
  } else                                                                                     \
    ::base::internal::CheckFailure(__FILE__, __LINE__, _check_text).stream()

#define CHECK_EQ(a, b) BRONTILE_CHECK_OP(EQ, ==, a, b)
#define CHECK_NE(a, b) BRONTILE_CHECK_OP(NE, !=, a, b)
#define CHECK_LE(a, b) BRONTILE_CHECK_OP(LE, <=, a, b)
#define CHECK_LT(a, b) BRONTILE_CHECK_OP(LT, <, a, b)
#define CHECK_GE(a, b) BRONTILE_CHECK_OP(GE, >=, a, b)
#define CHECK_GT(a, b) BRONTILE_CHECK_OP(GT, >, a, b)

#if defined(NDEBUG) && !defined(BRONTILE_DCHECK_ALWAYS_ON)
#define DCHECK_IS_ON() 0
#else
#define DCHECK_IS_ON() 1
#endif

#if DCHECK_IS_ON()
#define DCHECK(condition) CHECK(condition)
#define DCHECK_EQ(a, b) CHECK_EQ(a, b)
#define DCHECK_NE(a, b) CHECK_NE(a, b)
#define DCHECK_LE(a, b) CHECK_LE(a, b)
#define DCHECK_LT(a, b) CHECK_LT(a, b)
#define DCHECK_GE(a, b) CHECK_GE(a, b)
#define DCHECK_GT(a, b) CHECK_GT(a, b)
#else
// The condition still compiles (and so keeps its names used) but never runs.
#define DCHECK(condition) \
  while (false && (condition)) ::base::LogMessage(__FILE__, __LINE__, ::base::LOG_FATAL).stream()
#define BRONTILE_DCHECK_OP(a, b) \
  while (false && ((void)(a), (void)(b), true)) ::base::LogMessage(__FILE__, __LINE__, ::base::LOG_FATAL).stream()
#define DCHECK_EQ(a, b) BRONTILE_DCHECK_OP(a, b)
#define DCHECK_NE(a, b) BRONTILE_DCHECK_OP(a, b)
#define DCHECK_LE(a, b) BRONTILE_DCHECK_OP(a, b)
#define DCHECK_LT(a, b) BRONTILE_DCHECK_OP(a, b)
#define DCHECK_GE(a, b) BRONTILE_DCHECK_OP(a, b)
#define DCHECK_GT(a, b) BRONTILE_DCHECK_OP(a, b)
#endif

#define NOTREACHED() CHECK(false) << "NOTREACHED hit. "

#endif  // BRONTILE_BASE_LOGGING_H_
