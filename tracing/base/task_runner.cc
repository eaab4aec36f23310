#include "tracing/base/task_runner.h"

#include <poll.h>

#include <cerrno>
#include <system_error>

#include "tracing/base/fatal.h"
#include "tracing/base/platform.h"
#include "tracing/base/time.h"

namespace tracing {
namespace {

std::atomic<TraceTaskPreRunHook> g_pre_run_hook{nullptr};

void RunTask(Callable& task) {
  errno = 0;
  if (TraceTaskPreRunHook hook = g_pre_run_hook.load(std::memory_order_relaxed))
    hook();
  task();
}

}  // namespace

void SetTraceTaskPreRunHook(TraceTaskPreRunHook hook) { g_pre_run_hook.store(hook); }

EventLoopTaskRunner::EventLoopTaskRunner() = default;
EventLoopTaskRunner::~EventLoopTaskRunner() = default;

void EventLoopTaskRunner::BindToCurrentThread() {
  std::thread::id expected{};
  std::thread::id self = std::this_thread::get_id();
  if (!thread_id_.compare_exchange_strong(expected, self))
    TRACING_CHECK(expected == self) << "an event loop runs on one thread only";
}

void EventLoopTaskRunner::Run() {
  BindToCurrentThread();
  while (!quit_.load(std::memory_order_acquire))
    RunIteration(/*may_block=*/true);
  // A Quit() from another thread may still be signalling the wake-up event: once it lets go of the
  // lock the runner may be destroyed.
  std::lock_guard guard(lock_);
  quit_.store(false);
}

void EventLoopTaskRunner::Quit() {
  // Signalled under the lock so that Run() cannot return, and its owner destroy the runner, while
  // the event is still being touched here.
  std::lock_guard guard(lock_);
  quit_.store(true, std::memory_order_release);
  wakeup_.Notify();
}

void EventLoopTaskRunner::RunUntilIdle() {
  BindToCurrentThread();
  while (RunIteration(/*may_block=*/false)) {
  }
}

bool EventLoopTaskRunner::RunsTasksOnCurrentThread() const {
  return thread_id_.load() == std::this_thread::get_id();
}

void EventLoopTaskRunner::PostTask(Callable task) {
  bool was_empty;
  {
    std::lock_guard guard(lock_);
    was_empty = immediate_tasks_.empty();
    immediate_tasks_.push_back(std::move(task));
  }
  // While the queue is not empty the loop does not wait, so only the first task needs a wake-up,
  // and none when the loop's own thread posts it (the loop is running, not waiting).
  if (was_empty && !RunsTasksOnCurrentThread())
    wakeup_.Notify();
}

void EventLoopTaskRunner::PostDelayedTask(Callable task, uint32_t delay_ms) {
  int64_t due = GetMonotonicTimeMs() + delay_ms;
  {
    std::lock_guard guard(lock_);
    // multimap::insert places the entry after those with an equal key.
    delayed_tasks_.insert({due, std::move(task)});
  }
  wakeup_.Notify();
}

void EventLoopTaskRunner::AddHandleWatch(PlatformHandle handle, Callable task) {
  {
    std::lock_guard guard(lock_);
    Watch& watch = watches_[handle];
    watch.task = std::move(task);
    watch.pending = false;
    watches_changed_ = true;
  }
  wakeup_.Notify();
}

void EventLoopTaskRunner::RemoveHandleWatch(PlatformHandle handle) {
  {
    std::lock_guard guard(lock_);
    watches_.erase(handle);
    watches_changed_ = true;
  }
  wakeup_.Notify();
}

void EventLoopTaskRunner::UpdateWatchedHandles() {
  handles_.clear();
  for (const auto& [handle, watch] : watches_) {
    if (!watch.pending)
      handles_.push_back(handle);
  }
  watches_changed_ = false;
}

int EventLoopTaskRunner::GetWaitTimeoutMs(int64_t now_ms) {
  if (!immediate_tasks_.empty())
    return 0;
  if (delayed_tasks_.empty())
    return -1;
  int64_t wait = delayed_tasks_.begin()->first - now_ms;
  if (wait <= 0)
    return 0;
  return wait > INT32_MAX ? INT32_MAX : static_cast<int>(wait);
}

bool EventLoopTaskRunner::RunIteration(bool may_block) {
  std::vector<pollfd> entries;
  int timeout;
  bool runnable;
  {
    std::lock_guard guard(lock_);
    UpdateWatchedHandles();
    timeout = GetWaitTimeoutMs(GetMonotonicTimeMs());
    runnable = timeout == 0;
  }
  if (!may_block)
    timeout = 0;
  if (runnable && handles_.empty()) {
    // Work is waiting and no handle is watched: nothing a poll could report would run first. A
    // wake-up left signalled is cleared by the next poll.
    RunImmediateAndDelayedTask();
    return true;
  }
  entries.reserve(handles_.size() + 1);
  entries.push_back({wakeup_.handle(), POLLIN, 0});
  for (PlatformHandle handle : handles_)
    entries.push_back({handle, POLLIN, 0});

  int result;
  do {
    result = poll(entries.data(), entries.size(), timeout);
  } while (result < 0 && errno == EINTR);
  TRACING_CHECK(result >= 0) << "waiting in the tracing event loop";

  if (entries[0].revents)
    wakeup_.Clear();
  bool posted = false;
  if (result > 0) {
    std::lock_guard guard(lock_);
    for (size_t i = 1; i < entries.size(); ++i) {
      if (!entries[i].revents)
        continue;
      PlatformHandle handle = entries[i].fd;
      auto it = watches_.find(handle);
      // A watch removed or already pending since the list was built is not run again.
      if (it == watches_.end() || it->second.pending)
        continue;
      it->second.pending = true;
      immediate_tasks_.push_back([this, handle] { RunHandleWatch(handle); });
      posted = true;
    }
  }
  if (!runnable && !posted) {
    // Woken by a post or a change: the step below may still find work that arrived meanwhile.
    std::lock_guard guard(lock_);
    runnable = GetWaitTimeoutMs(GetMonotonicTimeMs()) == 0;
  }
  if (runnable || posted)
    RunImmediateAndDelayedTask();
  return runnable || posted;
}

void EventLoopTaskRunner::RunImmediateAndDelayedTask() {
  int64_t now = GetMonotonicTimeMs();
  Callable immediate;
  Callable delayed;
  {
    std::lock_guard guard(lock_);
    if (!immediate_tasks_.empty()) {
      immediate = std::move(immediate_tasks_.front());
      immediate_tasks_.pop_front();
    }
    if (!delayed_tasks_.empty() && now >= delayed_tasks_.begin()->first) {
      auto first = delayed_tasks_.begin();
      delayed = std::move(first->second);
      delayed_tasks_.erase(first);
    }
  }
  // An empty task is dropped without running.
  if (immediate)
    RunTask(immediate);
  if (delayed)
    RunTask(delayed);
}

void EventLoopTaskRunner::RunHandleWatch(PlatformHandle handle) {
  Callable task;
  {
    std::lock_guard guard(lock_);
    auto it = watches_.find(handle);
    if (it == watches_.end())
      return;
    UpdateWatchedHandles();
    it->second.pending = false;
    task = it->second.task;  // the watch keeps its task for the next signal
  }
  TRACING_CHECK(task) << "a handle watch without a task fired";
  RunTask(task);
}

std::vector<PlatformHandle> EventLoopTaskRunner::GetWatchedHandlesForTesting() {
  std::lock_guard guard(lock_);
  UpdateWatchedHandles();
  return handles_;
}

std::vector<PlatformHandle> EventLoopTaskRunner::GetCurrentHandleListForTesting() {
  std::lock_guard guard(lock_);
  return handles_;
}

DedicatedThreadTaskRunner::DedicatedThreadTaskRunner(std::string name) : name_(std::move(name)) {
  std::mutex mutex;
  std::condition_variable published;
  // The mutex and the condition variable live on this stack: the initializer stores the pointer and
  // signals while holding the mutex, so neither is touched after the wait below returns.
  Initializer initializer = [this, &mutex, &published](EventLoopTaskRunner* runner) {
    std::lock_guard guard(mutex);
    runner_ = runner;
    published.notify_one();
  };
  try {
    thread_ = std::thread(&DedicatedThreadTaskRunner::RunDedicatedThread, this, std::move(initializer));
  } catch (const std::system_error& error) {
    errno = error.code().value();
    TRACING_FATAL() << "cannot start the thread of task runner \"" << name_ << "\"";
  }
  std::unique_lock lock(mutex);
  published.wait(lock, [this] { return runner_ != nullptr; });
}

void DedicatedThreadTaskRunner::RunDedicatedThread(DedicatedThreadTaskRunner* self,
                                                   Initializer initializer) {
  if (!self->name_.empty())
    SetCurrentThreadName(self->name_);
  EventLoopTaskRunner runner;
  runner.PostTask([&runner, initializer = std::move(initializer)] { initializer(&runner); });
  runner.Run();
}

DedicatedThreadTaskRunner::~DedicatedThreadTaskRunner() {
  TRACING_CHECK(!RunsTasksOnCurrentThread()) << "a dedicated task runner destroyed on its own thread";
  runner_->Quit();
  thread_.join();
}

void DedicatedThreadTaskRunner::PostTask(Callable task) { runner_->PostTask(std::move(task)); }

void DedicatedThreadTaskRunner::PostDelayedTask(Callable task, uint32_t delay_ms) {
  runner_->PostDelayedTask(std::move(task), delay_ms);
}

void DedicatedThreadTaskRunner::AddHandleWatch(PlatformHandle handle, Callable task) {
  runner_->AddHandleWatch(handle, std::move(task));
}

void DedicatedThreadTaskRunner::RemoveHandleWatch(PlatformHandle handle) {
  runner_->RemoveHandleWatch(handle);
}

bool DedicatedThreadTaskRunner::RunsTasksOnCurrentThread() const {
  return std::this_thread::get_id() == thread_.get_id();
}

}  // namespace tracing
