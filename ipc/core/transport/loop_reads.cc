#include "ipc/core/transport/loop_reads.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

#include "base/environment.h"
#include "base/logging.h"
#include "base/task/descriptor_watch.h"
#include "base/task/loop_waiter.h"
#include "base/task/message_loop.h"
#include "ipc/core/core.h"
#include "ipc/core/transport/socket_transport.h"

namespace ipc::core {
namespace {

class SocketLoanWaiter final : public base::LoopWaiter {
 public:
  // `with_watched`: the thread's watched descriptors are polled (and dispatched) in the same wait.
  explicit SocketLoanWaiter(bool with_watched = true)
      : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), with_watched_(with_watched) {
    CHECK(wake_fd_ >= 0) << "no event descriptor for a loop's waits";
  }
  ~SocketLoanWaiter() override { ::close(wake_fd_); }

  void Wait(std::optional<base::TimeDelta> timeout) override {
    polling_.store(true, std::memory_order_seq_cst);
    // A wake that came while this thread ran (its own deliveries post its tasks) needs no call.
    // Sockets taken ahead go back as they are: a channel may have asked for its socket.
    if (woken_.exchange(false, std::memory_order_seq_cst)) {
      polling_.store(false, std::memory_order_relaxed);
      EndLoans(nullptr);
      return;
    }
    if (lent_.empty()) TransportChannel::LendAll(this, &lent_);
    fds_.assign(1, pollfd{wake_fd_, POLLIN, 0});
    for (const Ref<TransportChannel>& channel : lent_) fds_.push_back(pollfd{channel->fd(), POLLIN | POLLRDHUP, 0});
    // The thread's other watched descriptors (the display connection) are polled in the same wait.
    const size_t watched = with_watched_ ? base::internal::AppendWatchedDescriptors(&fds_) : 0;
    int ready = base::internal::PollDescriptors(&fds_, timeout);
    polling_.store(false, std::memory_order_seq_cst);
    woken_.store(false, std::memory_order_relaxed);
    if (ready > 0 && fds_[0].revents) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof(count));
    }
    EndLoans(ready > 0 ? &fds_ : nullptr);
    // The wakes of what this thread just delivered for itself are spent: its loop looks at its
    // queue before it waits again, and a stale wake would only end that wait before it lends.
    woken_.store(false, std::memory_order_seq_cst);
    if (ready > 0 && with_watched_) base::internal::DispatchWatchedDescriptors(fds_, watched);
  }

  // Takes the sockets now, for the next wait: what arrives from here on is read on this thread.
  // A wake left from before (the last wait's own answer) is no reason to give them back.
  void LendAhead() {
    if (!lent_.empty()) return;
    woken_.store(false, std::memory_order_seq_cst);
    TransportChannel::LendAll(this, &lent_);
  }
  // Gives back the sockets still taken, reading first what `fds` reports for them.
  void EndLoans(const std::vector<pollfd>* fds) {
    for (size_t i = 0; i < lent_.size(); ++i) lent_[i]->EndLoan(fds ? (*fds)[i + 1].revents : 0);
    lent_.clear();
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
  const bool with_watched_;
  std::atomic<bool> polling_{false};
  std::atomic<bool> woken_{false};
  std::vector<Ref<TransportChannel>> lent_;
  std::vector<pollfd> fds_;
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
  SocketLoanWaiter* waiter = nullptr;
  std::unique_ptr<SocketLoanWaiter> own;
  bool* in_use = nullptr;
};

SyncWaitReads::SyncWaitReads() {
  if (LoopReadsOff()) return;
  // One waiter per thread, kept: a synchronous call makes no descriptor of its own. (Waits do
  // not nest on a thread; one made while another is in use gets a waiter of its own all the same.)
  thread_local std::unique_ptr<SocketLoanWaiter> kept;
  thread_local bool in_use = false;
  state_ = std::make_unique<State>();
  if (!in_use) {
    if (!kept) kept = std::make_unique<SocketLoanWaiter>(/*with_watched=*/false);
    state_->waiter = kept.get();
    state_->in_use = &in_use;
    in_use = true;
  } else {
    state_->own = std::make_unique<SocketLoanWaiter>(/*with_watched=*/false);
    state_->waiter = state_->own.get();
  }
  state_->waiter->LendAhead();
}

SyncWaitReads::~SyncWaitReads() {
  if (!state_) return;
  state_->waiter->EndLoans(nullptr);
  if (state_->in_use) *state_->in_use = false;
}

bool SyncWaitReads::Wait(uint64_t handle, uint32_t signals) {
  if (!state_) return false;
  SocketLoanWaiter* waiter = state_->waiter;
  struct Trigger {
    SocketLoanWaiter* waiter;
    std::atomic<bool> fired{false};
  } trigger{waiter};
  TrapHandle trap = 0;
  if (CreateTrap(
          [](const TrapEvent* event) {
            // The cancel when the trap goes wakes nothing: a stale wake would end the next
            // wait's loans before anything was read.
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

void ReadSocketsWhileLoopWaits() {
  // Base's own descriptor poll gives way: this waiter polls the watched descriptors too.
  if (!base::MessageLoop::Current() ||
      (base::CurrentLoopHasWaiter() && !base::internal::CurrentLoopWaitsOnlyForDescriptors()))
    return;
  if (LoopReadsOff()) return;
  base::SetCurrentLoopWaiter(std::make_shared<SocketLoanWaiter>());
}

}  // namespace ipc::core
