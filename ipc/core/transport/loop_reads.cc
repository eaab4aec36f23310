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
#include "ipc/core/transport/socket_transport.h"

namespace ipc::core {
namespace {

class SocketLoanWaiter final : public base::LoopWaiter {
 public:
  SocketLoanWaiter() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    CHECK(wake_fd_ >= 0) << "no event descriptor for a loop's waits";
  }
  ~SocketLoanWaiter() override { ::close(wake_fd_); }

  void Wait(std::optional<base::TimeDelta> timeout) override {
    polling_.store(true, std::memory_order_seq_cst);
    // A wake that came while this thread ran (its own deliveries post its tasks) needs no call.
    if (woken_.exchange(false, std::memory_order_seq_cst)) {
      polling_.store(false, std::memory_order_relaxed);
      return;
    }
    TransportChannel::LendAll(this, &lent_);
    fds_.assign(1, pollfd{wake_fd_, POLLIN, 0});
    for (const Ref<TransportChannel>& channel : lent_) fds_.push_back(pollfd{channel->fd(), POLLIN | POLLRDHUP, 0});
    // The thread's other watched descriptors (the display connection) are polled in the same wait.
    const size_t watched = base::internal::AppendWatchedDescriptors(&fds_);
    int ready = base::internal::PollDescriptors(&fds_, timeout);
    polling_.store(false, std::memory_order_seq_cst);
    woken_.store(false, std::memory_order_relaxed);
    if (ready > 0 && fds_[0].revents) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof(count));
    }
    for (size_t i = 0; i < lent_.size(); ++i) lent_[i]->EndLoan(ready > 0 ? fds_[i + 1].revents : 0);
    lent_.clear();
    if (ready > 0) base::internal::DispatchWatchedDescriptors(fds_, watched);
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
  std::vector<Ref<TransportChannel>> lent_;
  std::vector<pollfd> fds_;
};

}  // namespace

void ReadSocketsWhileLoopWaits() {
  // Base's own descriptor poll gives way: this waiter polls the watched descriptors too.
  if (!base::MessageLoop::Current() ||
      (base::CurrentLoopHasWaiter() && !base::internal::CurrentLoopWaitsOnlyForDescriptors()))
    return;
  if (std::optional<std::string> setting = base::GetEnv(kLoopReadsVariable); setting && *setting == "0") return;
  base::SetCurrentLoopWaiter(std::make_shared<SocketLoanWaiter>());
}

}  // namespace ipc::core
