// Collects the error lines written while it lives (they do not reach stderr).
#ifndef BRONTILE_GPU_CLIENT_TESTS_LOG_CAPTURE_H_
#define BRONTILE_GPU_CLIENT_TESTS_LOG_CAPTURE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/logging.h"

namespace gpu::client {

// The constructor hands the logger a lambda that writes into this object through `this`, so the
// object must stay at one address until the destructor installs an empty handler. A copy would not
// be the object the lambda writes to, hence the deleted copy operations.
class LogCapture {
 public:
  LogCapture() {
    base::SetLogMessageHandler(
        [this](base::LogSeverity severity, const char*, int, std::string_view message) {
          // Lines below LOG_ERROR are not stored, yet the lambda returns true for them as well.
          if (severity >= base::LOG_ERROR) lines_.emplace_back(message);
          return true;
        });
  }
  ~LogCapture() { base::SetLogMessageHandler({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  size_t CountContaining(std::string_view text) const {
    size_t count = 0;
    // Adds one per matching line, however often the text occurs in it.
    for (const std::string& line : lines_) count += line.find(text) != std::string::npos;
    return count;
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_TESTS_LOG_CAPTURE_H_
