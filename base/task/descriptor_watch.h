// Descriptors watched by the current thread's message loop, with no thread of their own: while the
// loop waits for tasks it also polls them, and one that is readable (or writable, for a watch that
// asks for it; or hung up, or failed) gets its callback as a task of the loop. A watch reports again only after its callback has run, so a
// callback that leaves data unread is called once more on the next wait, never twice at once.
//
//   std::unique_ptr<DescriptorWatch> watch = DescriptorWatch::Start(fd, BindRepeating(&ReadAll));
//
// The loop's own wait becomes a poll (a waiter of base's own) when the first watch starts on a
// thread whose loop has no waiter; a waiter set later polls the watches beside its own descriptors
// (AppendWatchedDescriptors, DispatchWatchedDescriptors). Loop thread only.
#ifndef BRONTILE_BASE_TASK_DESCRIPTOR_WATCH_H_
#define BRONTILE_BASE_TASK_DESCRIPTOR_WATCH_H_

#include <poll.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "base/functional/callback.h"
#include "base/time/time.h"

namespace base {

class DescriptorWatch {
 public:
  // Null when the thread has no message loop or `fd` is negative.
  static std::unique_ptr<DescriptorWatch> Start(int fd, RepeatingClosure on_ready);
  // The same for the poll events `events` (POLLIN, POLLOUT or both; 0 watches nothing until
  // SetEvents).
  static std::unique_ptr<DescriptorWatch> Start(int fd, short events, RepeatingClosure on_ready);
  DescriptorWatch(const DescriptorWatch&) = delete;
  DescriptorWatch& operator=(const DescriptorWatch&) = delete;
  // Stops watching; a callback already posted does not run.
  ~DescriptorWatch();

  int fd() const;
  // What the next waits poll for (a report already posted still runs).
  void SetEvents(short events);

  struct State;

 private:
  explicit DescriptorWatch(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

namespace internal {
// For loop waiters, on the loop's thread: the watches due to be polled (those whose last report
// has been handled) are appended to `fds` from `fds->size()` on ...
size_t AppendWatchedDescriptors(std::vector<pollfd>* fds);
// ppoll over `fds` until one is ready or `timeout` passes (none: no limit), again after EINTR; answers
// ppoll's count.
int PollDescriptors(std::vector<pollfd>* fds, std::optional<TimeDelta> timeout);
// ... and, after the poll, `fds[first ...]` (what the append added, in its order) post the
// callbacks of those that are ready.
void DispatchWatchedDescriptors(const std::vector<pollfd>& fds, size_t first);
// Whether the current loop's waiter is base's own descriptor poll (which a waiter that serves more
// may replace).
bool CurrentLoopWaitsOnlyForDescriptors();
}  // namespace internal

}  // namespace base

#endif  // BRONTILE_BASE_TASK_DESCRIPTOR_WATCH_H_
