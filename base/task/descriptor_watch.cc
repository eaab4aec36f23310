/*
 * Lets a message loop's thread watch descriptors in the same wait in which it waits for tasks.
 * Start() adds a State to a thread-local list and gives the loop a DescriptorWaiter when it has no
 * waiter. Each wait builds a poll array from the list, and dispatching posts RunReport for the
 * ready ones, so callbacks run as ordinary tasks and not inside the wait. Everything here belongs
 * to the loop's thread except Wake(), which reaches the waiter through two atomics and an event
 * descriptor.
 */
#include "base/task/descriptor_watch.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/loop_waiter.h"
#include "base/task/message_loop.h"

namespace base {

// Shared by the watch, the thread's list and any posted report, so a report that outlives its
// watch can still read alive.
struct DescriptorWatch::State {
  int fd = -1;
  short events = POLLIN;
  RepeatingClosure on_ready;
  bool alive = true;
  // A report was posted and its callback has not run yet.
  bool reported = false;
};

namespace {

thread_local std::vector<std::shared_ptr<DescriptorWatch::State>>* g_watches = nullptr;

std::vector<std::shared_ptr<DescriptorWatch::State>>& Watches() {
  if (!g_watches) g_watches = new std::vector<std::shared_ptr<DescriptorWatch::State>>();
  return *g_watches;
}

// The loop's wait as a poll of an event descriptor (its wakes) and the watched descriptors.
class DescriptorWaiter final : public LoopWaiter {
 public:
  DescriptorWaiter() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    CHECK(wake_fd_ >= 0) << "no event descriptor for a loop's waits";
  }
  ~DescriptorWaiter() override { ::close(wake_fd_); }

  void Wait(std::optional<TimeDelta> timeout) override {
    // Announce the poll first, then look for a wake. Wake() does the reverse, setting woken_ and
    // then reading polling_. With sequentially consistent order at least one side sees the other,
    // so a wake arriving here either returns at once below or writes to the descriptor that ends
    // the poll.
    polling_.store(true, std::memory_order_seq_cst);
    if (woken_.exchange(false, std::memory_order_seq_cst)) {
      polling_.store(false, std::memory_order_relaxed);
      return;
    }
    fds_.assign(1, pollfd{wake_fd_, POLLIN, 0});
    internal::AppendWatchedDescriptors(&fds_);
    int ready = internal::PollDescriptors(&fds_, timeout);
    // From here on a Wake() only sets woken_ and skips the system call, as this thread is no
    // longer blocked.
    polling_.store(false, std::memory_order_seq_cst);
    woken_.store(false, std::memory_order_relaxed);
    if (ready <= 0) return;
    if (fds_[0].revents) {
      uint64_t count;
      // Resets the event counter to zero. Left unread, the descriptor would stay readable and end
      // each later poll at once.
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof(count));
    }
    internal::DispatchWatchedDescriptors(fds_, 1);
  }

  void Wake() override {
    woken_.store(true, std::memory_order_seq_cst);
    if (!polling_.load(std::memory_order_seq_cst)) return;
    const uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
  }

 private:
  const int wake_fd_;
  std::atomic<bool> polling_{false};
  std::atomic<bool> woken_{false};
  std::vector<pollfd> fds_;
};

void RunReport(const std::shared_ptr<DescriptorWatch::State>& state) {
  if (!state->alive) return;
  state->reported = false;
  // The callback may stop the watch: it runs from a copy.
  RepeatingClosure callback = state->on_ready;
  callback.Run();
}

}  // namespace

DescriptorWatch::DescriptorWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<DescriptorWatch> DescriptorWatch::Start(int fd, RepeatingClosure on_ready) {
  return Start(fd, POLLIN, std::move(on_ready));
}

std::unique_ptr<DescriptorWatch> DescriptorWatch::Start(int fd, short events, RepeatingClosure on_ready) {
  // Reports are posted to the thread's loop, so the loop has to exist before its first watch.
  if (fd < 0 || !MessageLoop::Current()) return nullptr;
  auto state = std::make_shared<State>();
  state->fd = fd;
  state->events = events;
  state->on_ready = std::move(on_ready);
  Watches().push_back(state);
  if (!CurrentLoopHasWaiter()) SetCurrentLoopWaiter(std::make_shared<DescriptorWaiter>());
  return std::unique_ptr<DescriptorWatch>(new DescriptorWatch(std::move(state)));
}

// Must run on the thread that started the watch: Watches() is the calling thread's list, and only
// there is this state found and erased.
DescriptorWatch::~DescriptorWatch() {
  state_->alive = false;
  std::vector<std::shared_ptr<State>>& watches = Watches();
  watches.erase(std::remove(watches.begin(), watches.end(), state_), watches.end());
  // The thread's list goes with its last watch: a thread that ends leaves nothing behind.
  if (watches.empty()) {
    delete g_watches;
    g_watches = nullptr;
  }
}

int DescriptorWatch::fd() const { return state_->fd; }

void DescriptorWatch::SetEvents(short events) { state_->events = events; }

namespace internal {

int PollDescriptors(std::vector<pollfd>* fds, std::optional<TimeDelta> timeout) {
  timespec limit{};
  if (timeout) {
    // A negative timeout counts as 0, a poll that doesn't block. For example, 1,500,000
    // microseconds become tv_sec 1 and tv_nsec 500,000,000.
    const int64_t us = std::max<int64_t>(0, timeout->InMicroseconds());
    limit.tv_sec = us / 1000000;
    limit.tv_nsec = (us % 1000000) * 1000;
  }
  int ready;
  do {
    ready = ::ppoll(fds->data(), fds->size(), timeout ? &limit : nullptr, nullptr);
  } while (ready < 0 && errno == EINTR);
  return ready;
}

size_t AppendWatchedDescriptors(std::vector<pollfd>* fds) {
  const size_t first = fds->size();
  if (!g_watches) return first;
  // A watch not due still gets a slot, with descriptor -1, which ppoll ignores; this keeps places
  // equal to list positions. With first 1 and the second of three watches reported, fds[2] holds
  // -1 and fds[3] is still the third watch. Events of 0 need the -1 as well, since poll reports
  // errors and hang-ups even when no event is asked for.
  for (const std::shared_ptr<DescriptorWatch::State>& state : *g_watches)
    fds->push_back(pollfd{state->reported || !state->events ? -1 : state->fd, state->events, 0});
  return first;
}

void DispatchWatchedDescriptors(const std::vector<pollfd>& fds, size_t first) {
  if (!g_watches || !MessageLoop::Current()) return;
  // The list may have changed since the append only between waits, never during one: entries
  // match by place.
  const size_t count = std::min(g_watches->size(), fds.size() - std::min(first, fds.size()));
  std::shared_ptr<SingleThreadTaskRunner> runner = MessageLoop::Current()->task_runner();
  for (size_t i = 0; i < count; ++i) {
    const pollfd& entry = fds[first + i];
    std::shared_ptr<DescriptorWatch::State> state = (*g_watches)[i];
    if (entry.fd < 0 || entry.fd != state->fd || !entry.revents || state->reported || !state->alive) continue;
    // Set before posting, so that the next append leaves this descriptor out. Data still unread
    // would otherwise end each wait and post another report before the first had run.
    state->reported = true;
    runner->PostTask(SourceLocation::Current(), BindOnce(&RunReport, state));
  }
}

bool CurrentLoopWaitsOnlyForDescriptors() {
  return dynamic_cast<DescriptorWaiter*>(GetCurrentLoopWaiter().get()) != nullptr;
}

}  // namespace internal

}  // namespace base
