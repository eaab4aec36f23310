#include "ipc/core/transport/io_thread.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>

#include "base/logging.h"
#include "base/threading/thread.h"

namespace ipc::core {

namespace {
std::atomic<int64_t> g_poll_after_activity_us{0};
}  // namespace

void IoThread::SetPollAfterActivity(std::chrono::microseconds duration) {
  g_poll_after_activity_us.store(duration.count(), std::memory_order_relaxed);
}

IoThread& IoThread::Get() {
  static IoThread* thread = new IoThread();
  return *thread;
}

IoThread::IoThread() {
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  CHECK(epoll_fd_ >= 0 && wake_fd_ >= 0) << "cannot create the IPC event loop";
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = 0;
  CHECK_EQ(::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &event), 0);
  std::promise<std::thread::id> started;
  std::future<std::thread::id> id = started.get_future();
  thread_ = std::thread([this, &started] {
    base::Thread::SetCurrentThreadName(kThreadName);
    started.set_value(std::this_thread::get_id());
    Run();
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
  uint64_t id;
  {
    std::lock_guard guard(lock_);
    id = next_id_++;
    watchers_.emplace(id, std::move(watcher));
  }
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    std::lock_guard guard(lock_);
    watchers_.erase(id);
    return 0;
  }
  return id;
}

bool IoThread::Modify(int fd, uint64_t id, uint32_t events) {
  epoll_event event{};
  event.events = events;
  event.data.u64 = id;
  return ::epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void IoThread::Unwatch(int fd, uint64_t id) {
  ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
  routing::Ref<IoWatcher> watcher;
  std::lock_guard guard(lock_);
  auto it = watchers_.find(id);
  if (it == watchers_.end()) return;
  watcher = std::move(it->second);  // released after the lock
  watchers_.erase(it);
}

void IoThread::Run() {
  epoll_event events[64];
  for (;;) {
    int n = 0;
    const std::chrono::microseconds poll(g_poll_after_activity_us.load(std::memory_order_relaxed));
    if (poll.count() > 0) {
      const auto until = std::chrono::steady_clock::now() + poll;
      do {
        n = ::epoll_wait(epoll_fd_, events, 64, 0);
      } while (n == 0 && std::chrono::steady_clock::now() < until);
    }
    if (n == 0) n = ::epoll_wait(epoll_fd_, events, 64, -1);
    if (n < 0) {
      CHECK_EQ(errno, EINTR) << "IPC event loop failed";
      continue;
    }
    for (int i = 0; i < n; ++i) {
      if (events[i].data.u64 == 0) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(wake_fd_, &count, sizeof(count));
        continue;
      }
      routing::Ref<IoWatcher> watcher;
      {
        // A watcher that an earlier event of this batch removed is skipped.
        std::lock_guard guard(lock_);
        auto it = watchers_.find(events[i].data.u64);
        if (it != watchers_.end()) watcher = it->second;
      }
      if (watcher) watcher->OnFdReady(events[i].events);
    }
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
}

}  // namespace ipc::core
