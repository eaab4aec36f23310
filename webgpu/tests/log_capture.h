// Collects what is logged while it lives.
#ifndef BRONTILE_WEBGPU_TESTS_LOG_CAPTURE_H_
#define BRONTILE_WEBGPU_TESTS_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/logging.h"

namespace webgpu {

// Installs a log message handler at construction and replaces it with an empty one at destruction,
// storing severity and text under a mutex so that threads may log while a test reads.
class LogCapture {
 public:
  LogCapture() {
    base::SetLogMessageHandler([this](base::LogSeverity severity, const char*, int, std::string_view message) {
      std::lock_guard lock(mutex_);
      entries_.emplace_back(severity, std::string(message));
      return true;
    });
  }
  ~LogCapture() { base::SetLogMessageHandler({}); }

  // Returns a copy, so the caller can walk it without holding the lock.
  std::vector<std::pair<base::LogSeverity, std::string>> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<base::LogSeverity, std::string>> entries_;
};

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_TESTS_LOG_CAPTURE_H_
