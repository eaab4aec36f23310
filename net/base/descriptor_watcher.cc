/*
 * Runs a closure on the caller's sequence when a descriptor becomes readable or writable. One
 * process-wide thread waits in epoll and posts a task to the sequence that called `Watch`.
 * Registrations are one-shot, so a descriptor reports nothing more until that task has run the
 * closure and armed it again, and tasks do not pile up. Destroying the controller ends the watch
 * and must happen on the watching sequence, as the `active` flag has no lock.
 */
#include "net/base/descriptor_watcher.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "base/threading/thread.h"

namespace net {

struct DescriptorWatcher::Controller::State {
  uint64_t id = 0;
  int fd = -1;
  uint32_t events = 0;
  std::shared_ptr<base::SequencedTaskRunner> runner;
  base::RepeatingClosure callback;
  // Written and read on the watching sequence only.
  bool active = true;
};

namespace {

using State = DescriptorWatcher::Controller::State;

// The epoll thread. Descriptors are registered one-shot; the readiness task arms them again.
class WatchThread {
 public:
  static WatchThread& Get() {
    // Never deleted, because the detached thread keeps using it.
    static WatchThread* thread = new WatchThread;
    return *thread;
  }

  bool Add(const std::shared_ptr<State>& state) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Ids are not reused, so an event already fetched for a removed watch finds no entry, even if
    // its descriptor number is in use again.
    state->id = next_id_++;
    epoll_event event{};
    event.events = state->events | EPOLLONESHOT;
    event.data.u64 = state->id;
    // The lock is held across the registration and the insertion below, so an event that fires at
    // once cannot be looked up before its state is stored.
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, state->fd, &event) != 0) {
      LOG(WARNING) << "cannot watch descriptor " << state->fd << ": " << base::LastSystemErrorText();
      return false;
    }
    states_[state->id] = state;
    return true;
  }

  void Rearm(const State& state) {
    epoll_event event{};
    event.events = state.events | EPOLLONESHOT;
    event.data.u64 = state.id;
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, state.fd, &event);
  }

  void Remove(const State& state) {
    std::lock_guard<std::mutex> hold(mutex_);
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, state.fd, nullptr);
    states_.erase(state.id);
  }

 private:
  WatchThread() {
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    CHECK_GE(epoll_fd_, 0) << base::LastSystemErrorText();
    // Started in the constructor body, when the members it uses, including the mutex and the map
    // declared below, are initialised.
    thread_ = std::thread([this] { Run(); });
    thread_.detach();
  }

  void Run() {
    base::Thread::SetCurrentThreadName("net-descriptors");
    epoll_event events[64];
    for (;;) {
      int count = epoll_wait(epoll_fd_, events, 64, -1);
      if (count < 0) {
        if (errno == EINTR) continue;
        LOG(ERROR) << "descriptor watch ended: " << base::LastSystemErrorText();
        return;
      }
      for (int i = 0; i < count; ++i) {
        std::shared_ptr<State> state;
        {
          std::lock_guard<std::mutex> hold(mutex_);
          auto it = states_.find(events[i].data.u64);
          if (it == states_.end()) continue;
          state = it->second;
        }
        // The runner is held here through the post: the state moves into the task, and once the
        // task is queued its loop may run or drop it, and end, before the post has returned.
        const std::shared_ptr<base::SequencedTaskRunner> runner = state->runner;
        runner->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                                     [](std::shared_ptr<State> ready) {
                                                                       if (!ready->active) return;
                                                                       ready->callback.Run();
                                                                       // The closure may have destroyed the controller, so
                                                                       // the flag is read again; rearming by number then
                                                                       // could touch a descriptor that is no longer
                                                                       // watched.
                                                                       if (ready->active) Get().Rearm(*ready);
                                                                     },
                                                                     std::move(state)));
      }
    }
  }

  int epoll_fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  uint64_t next_id_ = 1;
  std::unordered_map<uint64_t, std::shared_ptr<State>> states_;
};

}  // namespace

DescriptorWatcher::Controller::Controller(std::shared_ptr<State> state) : state_(std::move(state)) {}

DescriptorWatcher::Controller::~Controller() {
  // Needed besides the removal below, which cannot call back a readiness task that is already
  // queued.
  state_->active = false;
  WatchThread::Get().Remove(*state_);
}

std::unique_ptr<DescriptorWatcher::Controller> DescriptorWatcher::Watch(int fd, Mode mode,
                                                                        base::RepeatingClosure callback) {
  auto runner = base::GetCurrentSequencedTaskRunner();
  CHECK(runner) << "descriptor watches need a sequence";
  auto state = std::make_shared<State>();
  state->fd = fd;
  // epoll also reports errors and hang-ups unasked, so the closure must cope with being run for
  // those.
  state->events = ((mode & kReadable) ? EPOLLIN : 0u) | ((mode & kWritable) ? EPOLLOUT : 0u);
  state->runner = std::move(runner);
  state->callback = std::move(callback);
  if (!WatchThread::Get().Add(state)) return nullptr;
  return std::unique_ptr<Controller>(new Controller(std::move(state)));
}

}  // namespace net
