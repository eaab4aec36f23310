#include "ipc/core/transport/io_thread.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "base/environment.h"
#include "base/logging.h"
#include "base/threading/signal_stack.h"
#include "base/threading/thread.h"
#include "ipc/core/transport/completion_ring.h"

namespace ipc::core {

namespace {

std::atomic<int64_t> g_poll_after_activity_us{0};

// Tags of the ring's own operations; a channel's operation is tagged with its address.
constexpr uint64_t kWakeTag = 1;
constexpr uint64_t kEpollTag = 2;
constexpr uint64_t kCancelTag = 3;
constexpr unsigned kRingEntries = 256;

uint64_t TagOf(RingOperation* op) { return reinterpret_cast<uintptr_t>(op); }

}  // namespace

const char* IoThread::BackendName(Backend backend) {
  return backend == Backend::kRing ? "ring" : "epoll";
}

void IoThread::SetPollAfterActivity(std::chrono::microseconds duration) {
  g_poll_after_activity_us.store(duration.count(), std::memory_order_relaxed);
}

IoThread& IoThread::Get() {
  static IoThread* thread = new IoThread();
  return *thread;
}

IoThread::IoThread() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  CHECK(epoll_fd_ >= 0) << "cannot create the IPC event loop";
  const std::optional<std::string> wanted = base::GetEnv(kBackendVariable);
  const bool try_ring = wanted && *wanted == "ring";
  std::promise<std::thread::id> started;
  std::future<std::thread::id> id = started.get_future();
  thread_ = std::thread([this, try_ring, &started] {
    base::Thread::SetCurrentThreadName(kThreadName);
    base::EnsureSignalStack();
    // The ring belongs to the thread that submits to it, so it is made here.
    const char* why = nullptr;
    if (try_ring) {
      ring_ = CompletionRing::Create(kRingEntries, &why);
      if (!ring_) LOG(WARNING) << "IPC completion ring unavailable (" << why << "), using epoll";
    }
    // The ring reads the wake-up counter itself (and waits for it); the epoll loop reads it
    // when the set reports it.
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | (ring_ ? 0 : EFD_NONBLOCK));
    CHECK(wake_fd_ >= 0) << "cannot create the IPC event loop";
    if (!ring_) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.u64 = 0;
      CHECK_EQ(::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event), 0);
    }
    started.set_value(std::this_thread::get_id());
    if (ring_) {
      RunRing();
    } else {
      RunEpoll();
    }
  });
  thread_id_ = id.get();
  thread_.detach();
}

void IoThread::PostTask(std::function<void()> task) {
  {
    std::lock_guard guard(lock_);
    tasks_.push_back(std::move(task));
    has_tasks_.store(true, std::memory_order_release);
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof(one));
}

uint64_t IoThread::Watch(int fd, uint32_t events, routing::Ref<IoWatcher> watcher) {
  CHECK(IsCurrent()) << "watches are made on the I/O thread";
  const uint64_t id = next_id_++;
  watchers_.emplace(id, std::move(watcher));
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    watchers_.erase(id);
    return 0;
  }
  return id;
}

bool IoThread::Modify(int fd, uint64_t id, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  if (!(events & EPOLLEXCLUSIVE)) return ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event) == 0;
  // Added again at once: the addition looks at the descriptor, so a readiness that came in
  // between is reported all the same.
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) == 0) return true;
  LOG(ERROR) << "the IPC event loop lost a descriptor's watch: " << base::SystemErrorText(errno);
  return false;
}

void IoThread::Unwatch(int fd, uint64_t id) {
  CHECK(IsCurrent()) << "watches are ended on the I/O thread";
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  auto it = watchers_.find(id);
  if (it == watchers_.end()) return;
  // Released once out of the map: its destructor may end other watches.
  routing::Ref<IoWatcher> watcher = std::move(it->second);
  watchers_.erase(it);
}

void IoThread::QueueRecvMsg(int fd, msghdr* msg, uint32_t flags, RingOperation* op) {
  DCHECK(IsCurrent());
  ring_->RecvMsg(fd, msg, flags, TagOf(op));
}

void IoThread::QueueSendMsg(int fd, const msghdr* msg, uint32_t flags, RingOperation* op) {
  DCHECK(IsCurrent());
  ring_->SendMsg(fd, msg, flags, TagOf(op));
}

void IoThread::CancelRingOperation(RingOperation* op) {
  DCHECK(IsCurrent());
  ring_->Cancel(TagOf(op), kCancelTag);
}

int IoThread::DispatchEpoll(int timeout_ms) {
  epoll_event events[64];
  const int n = ::epoll_wait(epoll_fd_, events, 64, timeout_ms);
  if (n < 0) {
    CHECK_EQ(errno, EINTR) << "IPC event loop failed";
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == 0) {
      uint64_t count;
      [[maybe_unused]] ssize_t r = ::read(wake_fd_, &count, sizeof(count));
      continue;
    }
    // A watcher that an earlier event of this batch removed is skipped; the reference keeps
    // one that removes itself alive until it returns.
    auto it = watchers_.find(events[i].data.u64);
    if (it == watchers_.end()) continue;
    routing::Ref<IoWatcher> watcher = it->second;
    watcher->OnFdReady(events[i].events);
  }
  return n;
}

void IoThread::RunTasks() {
  // Most batches bring only channel traffic: the queue's lock is taken only when a task was
  // posted (a post missed here has woken the loop through the eventfd as well).
  while (has_tasks_.load(std::memory_order_acquire)) {
    std::function<void()> task;
    {
      std::lock_guard guard(lock_);
      if (tasks_.empty()) {
        has_tasks_.store(false, std::memory_order_relaxed);
        break;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

void IoThread::RunEpoll() {
  for (;;) {
    int n = 0;
    const std::chrono::microseconds poll(g_poll_after_activity_us.load(std::memory_order_relaxed));
    if (poll.count() > 0) {
      const auto until = std::chrono::steady_clock::now() + poll;
      do {
        n = DispatchEpoll(0);
      } while (n == 0 && std::chrono::steady_clock::now() < until);
    }
    if (n == 0) DispatchEpoll(-1);
    RunTasks();
  }
}

void IoThread::RunRing() {
  uint64_t wake_count = 0;
  ring_->Read(wake_fd_, &wake_count, sizeof(wake_count), kWakeTag);
  ring_->Poll(epoll_fd_, POLLIN, kEpollTag);
  for (;;) {
    if (!ring_->HasCompletions()) {
      const std::chrono::microseconds poll(
          g_poll_after_activity_us.load(std::memory_order_relaxed));
      if (poll.count() > 0) {
        const auto until = std::chrono::steady_clock::now() + poll;
        do {
          ring_->Enter(false);
        } while (!ring_->HasCompletions() && std::chrono::steady_clock::now() < until);
      }
    }
    // Queued operations (answers, receives armed again) go in with the wait for what comes next.
    if (!ring_->HasCompletions() || ring_->HasQueued()) ring_->Enter(!ring_->HasCompletions());
    RingCompletion completion;
    while (ring_->Next(&completion)) {
      switch (completion.tag) {
        case kWakeTag:
          ring_->Read(wake_fd_, &wake_count, sizeof(wake_count), kWakeTag);
          break;
        case kEpollTag:
          DispatchEpoll(0);
          ring_->Poll(epoll_fd_, POLLIN, kEpollTag);
          break;
        case kCancelTag:
          break;
        default:
          reinterpret_cast<RingOperation*>(completion.tag)->OnRingComplete(completion.result);
      }
    }
    RunTasks();
  }
}

}  // namespace ipc::core
