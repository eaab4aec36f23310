#include "ipc/core/transport/loop_reads.h"

#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "base/environment.h"
#include "base/logging.h"
#include "base/system/sys_info.h"
#include "base/task/descriptor_watch.h"
#include "base/task/loop_waiter.h"
#include "base/task/message_loop.h"
#include "ipc/core/core.h"
#include "ipc/core/transport/socket_transport.h"

namespace ipc::core {
namespace {

// Whether the process may run on more than one processor. On one, a thread polling for an answer
// holds the processor the answering side needs.
bool SeveralProcessors() {
  static const bool several = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof(set), &set) != 0 || CPU_COUNT(&set) > 1;
  }();
  return several;
}

// PollLongerForTheNextAnswer's length for this thread's next wait (0: none asked).
thread_local int64_t t_longer_poll_ns = 0;

// epoll_pwait2 on `epoll_fd` until something is ready or `limit` passes (none: no limit); under
// the thread sanitizer, epoll_pwait. The sanitizer runs a signal's handler at once only inside the
// waits it wraps, and otherwise at the thread's next call it wraps; its runtime wraps no
// epoll_pwait2, and a wait interrupted here goes straight back to sleep, so a handler whose work
// would wake the loop (the script runtime's for a child that ended: its write to a pipe leads to
// the loop's task that reaps the child) waited for a wake from elsewhere, for ever when none
// came. epoll_pwait's grain is the millisecond: the limit is rounded up.
int WaitForEvents(int epoll_fd, epoll_event* events, int max_events, const timespec* limit) {
#if defined(__SANITIZE_THREAD__)
  int ms = -1;
  if (limit) {
    const int64_t ns = static_cast<int64_t>(limit->tv_sec) * 1'000'000'000 + limit->tv_nsec;
    ms = static_cast<int>(std::min<int64_t>((ns + 999'999) / 1'000'000, INT_MAX));
  }
  return ::epoll_pwait(epoll_fd, events, max_events, ms, nullptr);
#else
  return ::epoll_pwait2(epoll_fd, events, max_events, limit, nullptr);
#endif
}

// Waits in its thread's socket reader's set, where the wake counter sits beside the sockets.
class SocketReadingWaiter final : public base::LoopWaiter {
 public:
  // `with_watched`: the thread's watched descriptors are polled (and dispatched) in the same wait.
  explicit SocketReadingWaiter(bool with_watched = true)
      : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), with_watched_(with_watched) {
    CHECK(wake_fd_ >= 0) << "no event descriptor for a loop's waits";
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kWakeData;
    CHECK(::epoll_ctl(reader_.epoll_fd(), EPOLL_CTL_ADD, wake_fd_, &event) == 0)
        << "no event set for a loop's waits";
  }
  ~SocketReadingWaiter() override { ::close(wake_fd_); }

  // False in a forked child: the set is its parent's, and so are the sockets' wakes.
  bool usable() const { return reader_.usable(); }

  void Wait(std::optional<base::TimeDelta> timeout) override {
    polling_.store(true, std::memory_order_seq_cst);
    // A wake that came while this thread ran (its own deliveries post its tasks) needs no call.
    if (woken_.exchange(false, std::memory_order_seq_cst)) {
      polling_.store(false, std::memory_order_relaxed);
      return;
    }
    // A forked child's loop waits on its own counter (the set and the sockets are the parent's).
    const bool own_set = reader_.usable();
    if (own_set) reader_.Update();
    fds_.clear();
    size_t watched = 0;
    bool any_watched = !own_set;
    if (with_watched_ || !own_set) {
      fds_.push_back(pollfd{own_set ? reader_.epoll_fd() : wake_fd_, POLLIN, 0});
      watched = base::internal::AppendWatchedDescriptors(&fds_);
      for (size_t i = watched; i < fds_.size(); ++i) any_watched |= fds_[i].fd >= 0;
    }
    int count;
    // The thread's other watched descriptors (a termination pipe, the display connection) join the
    // set for this wait, so that the thread still sleeps in the set's own wait.
    const bool in_set = own_set && (!any_watched || AddWatched(watched));
    if (in_set) {
      count = 0;
      // Right after this thread's own writes the answer may be moments away.
      const uint64_t written = FramesWrittenOnThisThread();
      const bool wrote = written != written_seen_;
      written_seen_ = written;
      const bool may_sleep = !timeout || timeout->InMicroseconds() > 0;
      // A longer poll asked for goes in place of the short one, on its own count of misses.
      const int64_t longer = may_sleep ? std::exchange(t_longer_poll_ns, 0) : 0;
      AnswerPoll* poll = nullptr;
      int64_t poll_ns = AnswerPoll::kPollNanoseconds;
      if (may_sleep && SeveralProcessors()) {
        if (longer > 0 && base::ProcessorsToSpare() && longer_poll_.Begin(true)) {
          poll = &longer_poll_;
          poll_ns = longer;
        } else if (answer_poll_.Begin(wrote)) {
          poll = &answer_poll_;
        }
      }
      if (poll) {
        // Compared in microseconds: a far deadline's count of nanoseconds would not fit.
        const int64_t limit = timeout && timeout->InMicroseconds() < poll_ns / 1000 ? timeout->InMicroseconds() * 1000
                                                                                  : poll_ns;
        int64_t spent = 0;
        count = PollInSet(limit, &spent);
        poll->End(count > 0);
        if (count == 0 && timeout) timeout = std::max(base::TimeDelta(), *timeout - base::Microseconds(spent / 1000));
      }
      // Asleep in the set's own wait: the sockets' exclusive wakes come to this thread.
      if (count == 0) count = WaitInSet(timeout);
    } else {
      // The thread's other watched descriptors (the display connection) are polled beside the
      // set, whose sockets then wake the I/O thread as well (whichever reads first delivers).
      const int ready = base::internal::PollDescriptors(&fds_, timeout);
      count = ready > 0 && fds_[0].revents && own_set ? WaitInSet(base::TimeDelta()) : 0;
      if (ready > 0 && fds_[0].revents && !own_set) {
        uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(wake_fd_, &value, sizeof(value));
      }
      if (ready <= 0) fds_.clear();
    }
    polling_.store(false, std::memory_order_seq_cst);
    woken_.store(false, std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
      const uint64_t data = events_[i].data.u64;
      if (data == kWakeData) {
        uint64_t value;
        [[maybe_unused]] ssize_t n = ::read(wake_fd_, &value, sizeof(value));
        continue;
      }
      if (data >= kWatchedData && data < kWatchedData + kMaxWatched) {
        // Poll's bits and epoll's are the same.
        const size_t at = watched + (data - kWatchedData);
        if (in_set && at < fds_.size()) fds_[at].revents = static_cast<short>(events_[i].events & 0xffff);
        continue;
      }
      reader_.OnEvent(events_[i]);
    }
    if (in_set && any_watched) RemoveWatched(watched);
    // The wakes of what this thread just delivered for itself are spent: its loop looks at its
    // queue before it waits again.
    woken_.store(false, std::memory_order_seq_cst);
    if (!fds_.empty()) base::internal::DispatchWatchedDescriptors(fds_, watched);
  }

  // Takes up the channels made since the last wait, before a call's request goes, so that an
  // answer that comes at once is this thread's to read.
  void Prepare() { reader_.Update(); }

  void Wake() override {
    woken_.store(true, std::memory_order_seq_cst);
    if (!polling_.load(std::memory_order_seq_cst)) return;
    const uint64_t one = 1;
    while (::write(wake_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
  }

 private:
  static constexpr uint64_t kWakeData = 1;
  // The watched descriptors' data values (below the channels').
  static constexpr uint64_t kWatchedData = 16;
  static constexpr size_t kMaxWatched = 4000;
  static constexpr int kMaxEvents = 16;

  // Adds fds_[first ...] (those polled this wait) to the set; false, with none left in it, when
  // one cannot be added (the same descriptor twice, one epoll refuses): the wait polls then.
  bool AddWatched(size_t first) {
    if (fds_.size() - first > kMaxWatched) return false;
    for (size_t i = first; i < fds_.size(); ++i) {
      fds_[i].revents = 0;
      if (fds_[i].fd < 0) continue;
      epoll_event event{};
      event.events = static_cast<uint16_t>(fds_[i].events);
      event.data.u64 = kWatchedData + (i - first);
      if (::epoll_ctl(reader_.epoll_fd(), EPOLL_CTL_ADD, fds_[i].fd, &event) != 0) {
        RemoveWatched(first, i);
        return false;
      }
    }
    return true;
  }
  void RemoveWatched(size_t first, size_t end = SIZE_MAX) {
    for (size_t i = first; i < std::min(end, fds_.size()); ++i) {
      if (fds_[i].fd >= 0) ::epoll_ctl(reader_.epoll_fd(), EPOLL_CTL_DEL, fds_[i].fd, nullptr);
    }
  }

  // Looks at the set without sleeping until something is ready or `limit_ns` passed (`spent`).
  int PollInSet(int64_t limit_ns, int64_t* spent) {
    const int64_t start = MonotonicNanoseconds();
    const timespec now_only{};
    for (;;) {
      const int count = WaitForEvents(reader_.epoll_fd(), events_, kMaxEvents, &now_only);
      *spent = MonotonicNanoseconds() - start;
      if (count > 0) return count;
      if ((count < 0 && errno != EINTR) || *spent >= limit_ns) return 0;
    }
  }
  static int64_t MonotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
  }

  int WaitInSet(std::optional<base::TimeDelta> timeout) {
    timespec limit{};
    if (timeout) {
      const int64_t us = std::max<int64_t>(0, timeout->InMicroseconds());
      limit.tv_sec = us / 1000000;
      limit.tv_nsec = (us % 1000000) * 1000;
    }
    int count;
    do {
      count = WaitForEvents(reader_.epoll_fd(), events_, kMaxEvents, timeout ? &limit : nullptr);
    } while (count < 0 && errno == EINTR);
    return std::max(count, 0);
  }

  SocketReader reader_;
  const int wake_fd_;
  const bool with_watched_;
  std::atomic<bool> polling_{false};
  std::atomic<bool> woken_{false};
  std::vector<pollfd> fds_;
  epoll_event events_[kMaxEvents];
  AnswerPoll answer_poll_;
  AnswerPoll longer_poll_;
  uint64_t written_seen_ = 0;
};

bool LoopReadsOff() {
  static const bool off = [] {
    std::optional<std::string> setting = base::GetEnv(kLoopReadsVariable);
    return setting && *setting == "0";
  }();
  return off;
}

}  // namespace

struct SyncWaitReads::State {
  SocketReadingWaiter* waiter = nullptr;
  std::unique_ptr<SocketReadingWaiter> own;
  bool* in_use = nullptr;
};

SyncWaitReads::SyncWaitReads() {
  if (LoopReadsOff()) return;
  // One waiter per thread, kept with the sockets in its set: a synchronous call makes no
  // descriptor and no change to a set of its own. (Waits do not nest on a thread; one made while
  // another is in use gets a waiter of its own all the same.)
  thread_local std::unique_ptr<SocketReadingWaiter> kept;
  thread_local bool in_use = false;
  // A forked child has its parent's waiter: it waits its own way.
  if (kept && !kept->usable()) return;
  state_ = std::make_unique<State>();
  if (!in_use) {
    if (!kept) kept = std::make_unique<SocketReadingWaiter>(/*with_watched=*/false);
    state_->waiter = kept.get();
    state_->in_use = &in_use;
    in_use = true;
  } else {
    state_->own = std::make_unique<SocketReadingWaiter>(/*with_watched=*/false);
    state_->waiter = state_->own.get();
  }
  state_->waiter->Prepare();
}

SyncWaitReads::~SyncWaitReads() {
  if (!state_) return;
  if (state_->in_use) *state_->in_use = false;
}

bool SyncWaitReads::Wait(uint64_t handle, uint32_t signals) {
  if (!state_) return false;
  SocketReadingWaiter* waiter = state_->waiter;
  struct Trigger {
    SocketReadingWaiter* waiter;
    std::atomic<bool> fired{false};
  } trigger{waiter};
  TrapHandle trap = 0;
  if (CreateTrap(
          [](const TrapEvent* event) {
            // The cancel when the trap goes wakes nothing: a stale wake would end the next
            // wait before anything was read.
            if (event->result == 1) return;
            auto* t = reinterpret_cast<Trigger*>(event->trigger_context);
            t->fired.store(true, std::memory_order_release);
            t->waiter->Wake();
          },
          nullptr, &trap) != kOk) {
    return false;
  }
  if (AddTrigger(trap, handle, signals, reinterpret_cast<uintptr_t>(&trigger), nullptr) != kOk) {
    DestroyTrap(trap);
    return false;
  }
  uint32_t num_events = 0;
  // A trap that does not arm has its signal already (or can never have it): no wait.
  if (ArmTrap(trap, nullptr, &num_events, nullptr) == kOk) {
    while (!trigger.fired.load(std::memory_order_acquire)) waiter->Wait(std::nullopt);
  }
  // Cancels the trigger (one last event, which does nothing) before the trigger goes.
  DestroyTrap(trap);
  return true;
}

void PollLongerForTheNextAnswer(int64_t nanoseconds) { t_longer_poll_ns = std::max<int64_t>(0, nanoseconds); }

void ReadSocketsWhileLoopWaits() {
  // Base's own descriptor poll gives way: this waiter polls the watched descriptors too.
  if (!base::MessageLoop::Current() ||
      (base::CurrentLoopHasWaiter() && !base::internal::CurrentLoopWaitsOnlyForDescriptors()))
    return;
  if (LoopReadsOff()) return;
  base::SetCurrentLoopWaiter(std::make_shared<SocketReadingWaiter>());
}

}  // namespace ipc::core
