/*
 * Waits on its own thread for one process to exit and records the exit code. WatchProcessHandle
 * comes first, since the wait returns at once without a process descriptor; StartProcessWatcher
 * then posts the wait, and StopProcessWatcher wakes it through an eventfd. The posted task holds a
 * bare pointer, so the watcher must outlive it. The wait has no timeout.
 */
#include "platform/process_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/metrics/histogram.h"

namespace platform {
namespace {

int OpenProcessFd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

ProcessWatcher::ProcessWatcher() : thread_(kProcessWatcherThreadName) {
  stop_event_ = eventfd(0, EFD_CLOEXEC);
}

ProcessWatcher::~ProcessWatcher() {
  // The thread uses both descriptors, so it is stopped before they are closed.
  thread_.Stop();
  if (stop_event_ >= 0) close(stop_event_);
  if (process_fd_ >= 0) close(process_fd_);
  // The process is only watched here; whoever started it collects its exit.
  process_.Release();
}

bool WatchProcessHandle(ProcessWatcher* watcher, base::Process process) {
  if (!process.IsValid() || process.Pid() == 0) {
    process.Release();
    return false;
  }
  // Opened before the old descriptor is closed, so a failed call leaves the earlier watch in
  // place.
  int fd = OpenProcessFd(process.Pid());
  if (fd < 0) {
    process.Release();
    return false;
  }
  if (watcher->process_fd_ >= 0) close(watcher->process_fd_);
  watcher->process_.Release();
  watcher->process_fd_ = fd;
  watcher->process_ = std::move(process);
  return true;
}

bool StartProcessWatcher(ProcessWatcher* watcher) {
  if (!watcher->thread_.Start()) return false;
  std::shared_ptr<base::SingleThreadTaskRunner> runner = watcher->thread_.task_runner();
  bool posted =
      runner && runner->PostTask(base::SourceLocation::Current(),
                                 base::BindOnce([](ProcessWatcher* w) { w->WaitForWatchedProcessExit(); },
                                                watcher));
  if (!posted) {
    watcher->thread_.Stop();
    return false;
  }
  return true;
}

void StopProcessWatcher(ProcessWatcher* watcher) {
  if (watcher->stop_event_ < 0) return;
  // An eventfd takes an 8-byte number. It is not read back, so a stop sent before the wait begins
  // still ends it.
  uint64_t one = 1;
  ssize_t written = write(watcher->stop_event_, &one, sizeof(one));
  (void)written;
}

void ProcessWatcher::WaitForWatchedProcessExit() {
  if (process_fd_ < 0) return;
  pollfd fds[2] = {{process_fd_, POLLIN, 0}, {stop_event_, POLLIN, 0}};
  const nfds_t count = stop_event_ >= 0 ? 2 : 1;
  int ready;
  do {
    ready = poll(fds, count, -1);
  } while (ready < 0 && errno == EINTR);
  // If the exit and the stop arrive together, the exit is still handled.
  if (ready <= 0 || !(fds[0].revents & (POLLIN | POLLHUP))) return;  // stopped, or the wait failed
  // The code is there to read only for a child of this process; it is left for its owner to
  // collect.
  siginfo_t info = {};
  // WNOWAIT leaves the child collectable. An exit with 3 gives 3; death by signal 9 gives 128 + 9
  // = 137.
  if (waitid(P_PIDFD, static_cast<id_t>(process_fd_), &info, WEXITED | WNOWAIT) == 0 && info.si_pid != 0) {
    exit_code_ = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  }
  // For a process that is not a child, waitid fails and exit_code_ stays as it was; the
  // still-active value is not recorded.
  if (exit_code_ != kStillActiveExitCode) base::RecordHistogramSample(kParentExitCodeHistogram, exit_code_);
}

}  // namespace platform
