// The task runners of the tracing library: the interface, the single-thread event loop and a runner
// that owns a thread of its own.
#ifndef BRONTILE_TRACING_BASE_TASK_RUNNER_H_
#define BRONTILE_TRACING_BASE_TASK_RUNNER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tracing/base/callable.h"
#include "tracing/base/scoped_handle.h"
#include "tracing/base/waitable_event.h"

namespace tracing {

class TraceTaskRunner {
 public:
  virtual ~TraceTaskRunner() = default;
  // Runs `task` as soon as possible on the runner's thread; tasks run in posting order.
  virtual void PostTask(Callable task) = 0;
  // Runs `task` once `delay_ms` have passed, never earlier.
  virtual void PostDelayedTask(Callable task, uint32_t delay_ms) = 0;
  // Runs `task` once `delay_us` microseconds have passed, never earlier. A runner without finer
  // timers rounds the delay up to whole milliseconds.
  virtual void PostDelayedTaskUs(Callable task, uint32_t delay_us) {
    PostDelayedTask(std::move(task), delay_us / 1000 + (delay_us % 1000 != 0 ? 1 : 0));
  }
  // Runs `task` on the runner's thread each time `handle` becomes readable (signalled). The task is
  // expected to consume the signal (read the descriptor, clear the event).
  virtual void AddHandleWatch(PlatformHandle handle, Callable task) = 0;
  virtual void RemoveHandleWatch(PlatformHandle handle) = 0;
  virtual bool RunsTasksOnCurrentThread() const = 0;
};

// Called before every task a tracing runner runs (no hook by default).
using TraceTaskPreRunHook = void (*)();
void SetTraceTaskPreRunHook(TraceTaskPreRunHook hook);

// A task runner whose loop runs on the thread that calls Run().
class EventLoopTaskRunner : public TraceTaskRunner {
 public:
  EventLoopTaskRunner();
  EventLoopTaskRunner(const EventLoopTaskRunner&) = delete;
  EventLoopTaskRunner& operator=(const EventLoopTaskRunner&) = delete;
  ~EventLoopTaskRunner() override;  // tasks still queued are dropped without running

  // Runs the loop on the calling thread until Quit().
  void Run();
  // Makes Run() return after the current task; callable from any thread.
  void Quit();
  // Runs loop iterations without waiting until no task is runnable and no watched handle is
  // signalled. Delayed tasks that are not due yet stay queued.
  void RunUntilIdle();

  // TraceTaskRunner:
  void PostTask(Callable task) override;
  void PostDelayedTask(Callable task, uint32_t delay_ms) override;
  // Fine delayed tasks wait on a timerfd of the runner's own, made on first use; they take no
  // timer slack, so a task due in tens of microseconds runs about then.
  void PostDelayedTaskUs(Callable task, uint32_t delay_us) override;
  void AddHandleWatch(PlatformHandle handle, Callable task) override;
  void RemoveHandleWatch(PlatformHandle handle) override;
  bool RunsTasksOnCurrentThread() const override;

  // One step of the loop: runs at most one immediate task and then at most one due delayed task.
  void RunImmediateAndDelayedTask();
  // The task posted for a signalled handle: runs a copy of the watch's task and makes the handle
  // waited on again from the next refresh of the handle list.
  void RunHandleWatch(PlatformHandle handle);

  // The handles the next wait covers, after a refresh of the list; for tests.
  std::vector<PlatformHandle> GetWatchedHandlesForTesting();
  std::vector<PlatformHandle> GetCurrentHandleListForTesting();

 private:
  struct Watch {
    Callable task;
    bool pending = false;  // a run has been posted and not yet started
  };

  // One iteration: refresh the handle list, set the fine timer, wait up to `timeout_ms` (-1: until
  // the earliest delayed task is due or something is signalled), post runs of signalled watches,
  // run one step and then a due fine task.
  // Returns whether anything became runnable or ran.
  bool RunIteration(bool may_block);
  void UpdateWatchedHandles();  // lock held
  int GetWaitTimeoutMs(uint64_t now_ns);  // lock held
  // Runs the earliest fine delayed task when it is due.
  void RunDueFineTask();
  // Sets `fine_timer` for the earliest fine task (`due_ns`; UINT64_MAX: none, the timer stops),
  // unless it is set so already.
  void ArmFineTimer(PlatformHandle fine_timer, uint64_t due_ns);
  void BindToCurrentThread();
  // Lock held: whether a change the loop must see needs it woken (it waits), the wake taken by the
  // caller, who notifies once the lock is let go.
  bool TakeWakeUp();

  WaitableEvent wakeup_;
  std::vector<PlatformHandle> handles_;  // the handles the loop waits on

  std::mutex lock_;
  std::deque<Callable> immediate_tasks_;
  std::multimap<int64_t, Callable> delayed_tasks_;  // due time (ms) to task; equal times keep order
  std::map<PlatformHandle, Watch> watches_;
  bool watches_changed_ = false;
  std::multimap<uint64_t, Callable> fine_tasks_;  // due time (ns) to task; equal times keep order
  ScopedPlatformHandle fine_timer_;  // the timerfd, once a fine task was posted

  // The loop's thread only: the due time the timer is set for (UINT64_MAX: stopped).
  uint64_t fine_timer_due_ns_ = UINT64_MAX;

  // Set under the lock by the loop just before it waits (when nothing is runnable), cleared once it
  // wakes or by the first poster that wakes it. Posters read it under the lock: a post either comes
  // before the loop's last look at its queues, which then finds it, or sees the flag and wakes the
  // loop. A loop that is running is never woken, and only one post wakes a waiting one.
  bool waiting_ = false;

  std::atomic<bool> quit_{false};
  std::atomic<std::thread::id> thread_id_{};
};

// A task runner with a thread of its own, running an EventLoopTaskRunner. Usable as soon as the
// constructor returns; the destructor stops the loop and joins the thread (it must not run on that
// thread). Tasks still queued when it is destroyed are dropped.
class DedicatedThreadTaskRunner : public TraceTaskRunner {
 public:
  explicit DedicatedThreadTaskRunner(std::string name = std::string());
  DedicatedThreadTaskRunner(const DedicatedThreadTaskRunner&) = delete;
  DedicatedThreadTaskRunner& operator=(const DedicatedThreadTaskRunner&) = delete;
  ~DedicatedThreadTaskRunner() override;

  void PostTask(Callable task) override;
  void PostDelayedTask(Callable task, uint32_t delay_ms) override;
  void PostDelayedTaskUs(Callable task, uint32_t delay_us) override;
  void AddHandleWatch(PlatformHandle handle, Callable task) override;
  void RemoveHandleWatch(PlatformHandle handle) override;
  bool RunsTasksOnCurrentThread() const override;

  const std::string& name() const { return name_; }
  std::thread::id thread_id() const { return thread_.get_id(); }

 private:
  using Initializer = std::function<void(EventLoopTaskRunner*)>;
  static void RunDedicatedThread(DedicatedThreadTaskRunner* self, Initializer initializer);

  std::thread thread_;
  std::string name_;
  EventLoopTaskRunner* runner_ = nullptr;  // lives on the owned thread's stack
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_BASE_TASK_RUNNER_H_
