// What the engine's tests share: the process's message-pipe core (this test process is the
// broker, with its I/O thread), running tasks until a condition holds, and a log that any thread
// adds lines to.
#ifndef BRONTILE_ENGINE_COMMON_TESTING_TEST_SUPPORT_H_
#define BRONTILE_ENGINE_COMMON_TESTING_TEST_SUPPORT_H_

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/task/message_loop.h"
#include "base/threading/thread.h"
#include "base/threading/waitable_event.h"
#include "ipc/core/core.h"

namespace engine::testing {

inline void EnsureIpcCoreForTests() {
  static ipc::core::IpcSupport* support = [] {
    ipc::core::IpcCoreConfiguration configuration;
    configuration.is_broker = true;
    ipc::core::InitializeIpcCore(configuration);
    return new ipc::core::IpcSupport();  // for the whole run
  }();
  (void)support;
}

// Runs `task` on `thread` and returns once it has run.
inline void RunOnThread(base::Thread& thread, std::function<void()> task) {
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

// Runs the current thread's tasks until `done` answers true; false when it never does (after
// many rounds, about a minute, so that a broken test ends instead of hanging).
inline bool RunUntil(const std::function<bool()>& done) {
  for (int round = 0; round < 30000; ++round) {
    if (done()) return true;
    base::RunLoop run_loop;
    base::GetCurrentTaskRunner()->PostDelayedTask(base::SourceLocation::Current(), run_loop.QuitClosure(),
                                                  base::Milliseconds(2));
    run_loop.Run();
  }
  return done();
}

class EventLog {
 public:
  void Add(std::string line) {
    std::lock_guard guard(lock_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() {
    std::lock_guard guard(lock_);
    return lines_;
  }
  size_t size() {
    std::lock_guard guard(lock_);
    return lines_.size();
  }
  bool Contains(const std::string& line) {
    std::lock_guard guard(lock_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  void Clear() {
    std::lock_guard guard(lock_);
    lines_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> lines_;
};

}  // namespace engine::testing

#endif  // BRONTILE_ENGINE_COMMON_TESTING_TEST_SUPPORT_H_
