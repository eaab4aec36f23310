// What the binding tests share: the process's node (this process is the broker), the test
// definitions in the registry, and running a task on a thread and waiting for it.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_TEST_SUPPORT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_TEST_SUPPORT_H_

#include <functional>
#include <mutex>
#include <vector>

#include "base/functional/callback.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/bindings/runtime/endpoint.h"
#include "ipc/bindings/test_validators.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/core/core.h"

namespace ipc::bindings::testing {

inline void EnsureTestSetUp() {
  static const bool done = [] {
    core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    core::InitializeIpcCore(configuration);
    RegisterRowTable(TestValidatorTable());
    return true;
  }();
  (void)done;
}

// Runs `task` on `thread` and returns when it has run.
inline void RunOn(base::Thread& thread, std::function<void()> task) {
  base::WaitableEvent done;
  thread.task_runner()->PostTask(base::SourceLocation::Current(),
                                 base::BindOnce(
                                     [](std::function<void()>* t, base::WaitableEvent* e) {
                                       (*t)();
                                       e->Signal();
                                     },
                                     &task, &done));
  done.Wait();
}

// Reports seen while a test runs.
class ReportWatch {
 public:
  ReportWatch() {
    SetBadMessageObserver([this](const BadMessageReport& report) {
      std::lock_guard guard(lock_);
      reports_.push_back(report);
    });
  }
  ~ReportWatch() { SetBadMessageObserver(nullptr); }
  std::vector<BadMessageReport> reports() {
    std::lock_guard guard(lock_);
    return reports_;
  }

 private:
  std::mutex lock_;
  std::vector<BadMessageReport> reports_;
};

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_TEST_SUPPORT_H_
