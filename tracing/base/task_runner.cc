#include "tracing/base/task_runner.h"

#include <poll.h>
#include <sys/timerfd.h>

#include <cerrno>
#include <system_error>

#include "tracing/base/fatal.h"
#include "tracing/base/platform.h"
#include "tracing/base/time.h"

namespace tracing {
namespace {

std::atomic<TraceTaskPreRunHook> g_pre_run_hook{nullptr};

// The fine timer's due time when no fine task is queued.
constexpr uint64_t kNoFineTask = UINT64_MAX;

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

bool EventLoopTaskRunner::TakeWakeUp() {
  const bool wake = waiting_;
  waiting_ = false;
  return wake;
}

void EventLoopTaskRunner::PostTask(Callable task) {
  bool wake;
  {
    std::lock_guard guard(lock_);
    immediate_tasks_.push_back(std::move(task));
    // A loop that is running (its own thread posting, or busy with a task) finds the task before
    // it waits again: only a waiting one is woken.
    wake = TakeWakeUp();
  }
  if (wake)
    wakeup_.Notify();
}

void EventLoopTaskRunner::PostDelayedTask(Callable task, uint32_t delay_ms) {
  int64_t due = GetMonotonicTimeMs() + delay_ms;
  bool wake;
  {
    std::lock_guard guard(lock_);
    // multimap::insert places the entry after those with an equal key.
    auto inserted = delayed_tasks_.insert({due, std::move(task)});
    // The loop's wait is timed for the earliest delayed task: a later one changes nothing.
    wake = inserted == delayed_tasks_.begin() && TakeWakeUp();
  }
  if (wake)
    wakeup_.Notify();
}

void EventLoopTaskRunner::PostDelayedTaskUs(Callable task, uint32_t delay_us) {
  const uint64_t due = GetMonotonicTimeNs() + uint64_t{delay_us} * 1000;
  bool wake;
  {
    std::lock_guard guard(lock_);
    if (!fine_timer_) {
      int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
      TRACING_CHECK(fd >= 0) << "timerfd_create";
      fine_timer_ = AdoptDescriptorAsHandle(fd);
    }
    // multimap::insert places the entry after those with an equal key.
    auto inserted = fine_tasks_.insert({due, std::move(task)});
    // The loop sets its timer for the earliest task before each wait: only a new earliest task
    // needs to wake it.
    wake = inserted == fine_tasks_.begin() && TakeWakeUp();
  }
  if (wake)
    wakeup_.Notify();
}

void EventLoopTaskRunner::AddHandleWatch(PlatformHandle handle, Callable task) {
  bool wake;
  {
    std::lock_guard guard(lock_);
    Watch& watch = watches_[handle];
    watch.task = std::move(task);
    watch.pending = false;
    watches_changed_ = true;
    wake = TakeWakeUp();
  }
  if (wake)
    wakeup_.Notify();
}

void EventLoopTaskRunner::RemoveHandleWatch(PlatformHandle handle) {
  bool wake;
  {
    std::lock_guard guard(lock_);
    watches_.erase(handle);
    watches_changed_ = true;
    wake = TakeWakeUp();
  }
  if (wake)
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

int EventLoopTaskRunner::GetWaitTimeoutMs(uint64_t now_ns) {
  if (!immediate_tasks_.empty())
    return 0;
  if (!fine_tasks_.empty() && fine_tasks_.begin()->first <= now_ns)
    return 0;
  // Fine tasks not due yet are waited for by the timer.
  if (delayed_tasks_.empty())
    return -1;
  int64_t wait = delayed_tasks_.begin()->first - static_cast<int64_t>(now_ns / 1000000);
  if (wait <= 0)
    return 0;
  return wait > INT32_MAX ? INT32_MAX : static_cast<int>(wait);
}

bool EventLoopTaskRunner::RunIteration(bool may_block) {
  std::vector<pollfd> entries;
  int timeout;
  bool runnable;
  PlatformHandle fine_timer;
  uint64_t fine_due = kNoFineTask;
  {
    std::lock_guard guard(lock_);
    UpdateWatchedHandles();
    timeout = GetWaitTimeoutMs(GetMonotonicTimeNs());
    runnable = timeout == 0;
    fine_timer = fine_timer_.get();
    if (!fine_tasks_.empty())
      fine_due = fine_tasks_.begin()->first;
    if (!may_block)
      timeout = 0;
    // The last look before the wait: what is posted from here on wakes the loop.
    waiting_ = timeout != 0;
  }
  if (runnable && handles_.empty()) {
    // Work is waiting and no handle is watched: nothing a poll could report would run first. A
    // wake-up left signalled is cleared by the next poll.
    RunImmediateAndDelayedTask();
    RunDueFineTask();
    return true;
  }
  if (fine_timer && !runnable)
    ArmFineTimer(fine_timer, fine_due);
  entries.reserve(handles_.size() + 2);
  entries.push_back({wakeup_.handle(), POLLIN, 0});
  if (fine_timer)
    entries.push_back({fine_timer, POLLIN, 0});
  const size_t first_watched = entries.size();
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
    waiting_ = false;
    for (size_t i = first_watched; i < entries.size(); ++i) {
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
    waiting_ = false;
    runnable = GetWaitTimeoutMs(GetMonotonicTimeNs()) == 0;
  }
  if (runnable || posted) {
    RunImmediateAndDelayedTask();
    RunDueFineTask();
  }
  return runnable || posted;
}

void EventLoopTaskRunner::ArmFineTimer(PlatformHandle fine_timer, uint64_t due_ns) {
  // Once it fired, the timer stays readable until it is set again: for the next task, or stopped
  // when none is left (the expiry is never read).
  if (due_ns == fine_timer_due_ns_)
    return;
  itimerspec setting{};  // all zero: stopped
  if (due_ns != kNoFineTask) {
    const uint64_t now = GetMonotonicTimeNs();
    // Relative to the clock the tasks are due by; a timer of zero would be stopped, not expired.
    const uint64_t delay = due_ns > now ? due_ns - now : 1;
    setting.it_value.tv_sec = static_cast<time_t>(delay / 1000000000);
    setting.it_value.tv_nsec = static_cast<long>(delay % 1000000000);
  }
  TRACING_CHECK(timerfd_settime(fine_timer, 0, &setting, nullptr) == 0) << "setting a timerfd";
  fine_timer_due_ns_ = due_ns;
}

void EventLoopTaskRunner::RunDueFineTask() {
  const uint64_t now = GetMonotonicTimeNs();
  Callable task;
  {
    std::lock_guard guard(lock_);
    if (fine_tasks_.empty() || fine_tasks_.begin()->first > now)
      return;
    auto first = fine_tasks_.begin();
    task = std::move(first->second);
    fine_tasks_.erase(first);
  }
  if (task)
    RunTask(task);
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

void DedicatedThreadTaskRunner::PostDelayedTaskUs(Callable task, uint32_t delay_us) {
  runner_->PostDelayedTaskUs(std::move(task), delay_us);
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
