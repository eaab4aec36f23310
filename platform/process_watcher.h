// Watches another process on a worker thread until it ends, and records its exit code as a
// histogram sample. Used by the crash handler to watch the process it serves.
//
//   ProcessWatcher watcher;
//   if (WatchProcessHandle(&watcher, base::Process(parent_pid))) StartProcessWatcher(&watcher);
//   ... run ...
//   StopProcessWatcher(&watcher);   // optional: ends the wait without recording
//
// On Linux the process is held as a pidfd. Its exit code can be read only when it is a child of
// this process; the exit of any other process is seen, but has no code to record.
#ifndef BRONTILE_PLATFORM_PROCESS_WATCHER_H_
#define BRONTILE_PLATFORM_PROCESS_WATCHER_H_

#include <cstdint>

#include "base/process/process.h"
#include "base/threading/thread.h"

namespace platform {

// The exit code of a process that has not ended.
inline constexpr int32_t kStillActiveExitCode = 259;
inline constexpr char kProcessWatcherThreadName[] = "ExitCodeWatcherThread";
inline constexpr char kParentExitCodeHistogram[] = "Brontile.ParentProcessExit";

class ProcessWatcher {
 public:
  ProcessWatcher();
  ProcessWatcher(const ProcessWatcher&) = delete;
  ProcessWatcher& operator=(const ProcessWatcher&) = delete;
  // Joins the worker thread: blocks until the watched process ends or the watcher is stopped.
  ~ProcessWatcher();

  int32_t exit_code() const { return exit_code_; }

 private:
  friend bool WatchProcessHandle(ProcessWatcher* watcher, base::Process process);
  friend bool StartProcessWatcher(ProcessWatcher* watcher);
  friend void StopProcessWatcher(ProcessWatcher* watcher);
  void WaitForWatchedProcessExit();

  base::Process process_;
  int process_fd_ = -1;
  base::Thread thread_;
  int32_t exit_code_ = kStillActiveExitCode;
  int stop_event_ = -1;
};

// Takes the process when it is valid, has a non-zero id and can be opened for watching.
bool WatchProcessHandle(ProcessWatcher* watcher, base::Process process);
// Starts the worker thread and its wait; false when the thread or the task cannot start.
bool StartProcessWatcher(ProcessWatcher* watcher);
// Ends a pending wait without recording anything.
void StopProcessWatcher(ProcessWatcher* watcher);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_PROCESS_WATCHER_H_
