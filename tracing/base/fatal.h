// Fatal invariant checks of the tracing library.
//
//   TRACING_CHECK(fd >= 0) << "more context";
//
// A failed check is logged at fatal severity with its source location, the current C-runtime error
// number and that number's text, and then the process ends.
#ifndef BRONTILE_TRACING_BASE_FATAL_H_
#define BRONTILE_TRACING_BASE_FATAL_H_

#include <sstream>

#include "base/logging.h"

namespace tracing::internal {

class FatalError {
 public:
  FatalError(const char* file, int line, const char* condition);
  FatalError(const FatalError&) = delete;
  FatalError& operator=(const FatalError&) = delete;
  [[noreturn]] ~FatalError();
  std::ostream& stream() { return stream_; }

 private:
  const char* file_;
  int line_;
  int saved_errno_;
  std::ostringstream stream_;
};

}  // namespace tracing::internal

#define TRACING_CHECK(condition)                                                           \
  __builtin_expect(!!(condition), 1)                                                       \
      ? (void)0                                                                            \
      : ::base::LogMessageVoidify() &                                                      \
            ::tracing::internal::FatalError(__FILE__, __LINE__, #condition).stream()

#define TRACING_FATAL() \
  ::base::LogMessageVoidify() & ::tracing::internal::FatalError(__FILE__, __LINE__, nullptr).stream()

#endif  // BRONTILE_TRACING_BASE_FATAL_H_
