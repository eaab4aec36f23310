// What the GPU IPC tests share: the process's IPC core (this process is the broker) and a count
// of the not-reached reports logged while a test looks.
#ifndef BRONTILE_GPU_IPC_TESTS_TEST_SUPPORT_H_
#define BRONTILE_GPU_IPC_TESTS_TEST_SUPPORT_H_

#include <string_view>

#include "base/logging.h"
#include "ipc/core/core.h"

namespace gpu::ipc::testing {

inline void EnsureCore() {
  static const bool done = [] {
    ::ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    ::ipc::core::InitializeIpcCore(configuration);
    return true;
  }();
  (void)done;
}

// Counts the not-reached reports logged while it lives; they do not reach stderr.
class NotReachedCount {
 public:
  NotReachedCount() {
    base::SetLogMessageHandler([this](base::LogSeverity, const char*, int, std::string_view text) {
      if (text.find("NOTREACHED") != std::string_view::npos) ++count;
      return true;
    });
  }
  ~NotReachedCount() { base::SetLogMessageHandler(nullptr); }
  int count = 0;
};

}  // namespace gpu::ipc::testing

#endif  // BRONTILE_GPU_IPC_TESTS_TEST_SUPPORT_H_
