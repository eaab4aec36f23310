/*
 * Collects a failed check's message in a temporary whose destructor logs it and aborts.
 */
#include "tracing/base/fatal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tracing::internal {

// errno is copied before stream_ is built, so formatting the message cannot change the reported
// value.
FatalError::FatalError(const char* file, int line, const char* condition)
    : file_(file), line_(line), saved_errno_(errno) {
  if (condition)
    stream_ << "Check failed: " << condition << ". ";
}

FatalError::~FatalError() {
  {
    base::LogMessage message(file_, line_, base::LOG_FATAL);
    message.stream() << stream_.str() << " (errno: " << saved_errno_ << ", "
                     << std::strerror(saved_errno_) << ")";
  }
  std::abort();
}

}  // namespace tracing::internal
