// Task runners: where tasks (OnceClosure) are posted, each with the source location it came from.
//
//   TaskRunner               runs tasks in some order, maybe in parallel (the thread pool)
//   SequencedTaskRunner      one at a time, in posting order (delayed tasks by due time, then order)
//   SingleThreadTaskRunner   a sequenced runner whose tasks all run on one thread
//
// Runners are shared with std::shared_ptr. Posting returns false when the runner no longer runs
// tasks (its thread or loop is gone); the task is then destroyed unrun.
#ifndef BRONTILE_BASE_TASK_TASK_RUNNER_H_
#define BRONTILE_BASE_TASK_TASK_RUNNER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/time/time.h"

namespace base {

class SequencedTaskRunner;
class SingleThreadTaskRunner;

class TaskRunner : public std::enable_shared_from_this<TaskRunner> {
 public:
  TaskRunner() = default;
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;
  virtual ~TaskRunner() = default;

  // Runs `task` no earlier than `delay` from now (a zero or negative delay: as soon as possible).
  virtual bool PostDelayedTask(const SourceLocation& from, OnceClosure task, TimeDelta delay) = 0;
  // True when the calling code runs as one of this runner's tasks (for a sequenced runner: on its
  // sequence; for a parallel runner: on one of its threads).
  virtual bool RunsTasksInCurrentSequence() const = 0;

  bool PostTask(const SourceLocation& from, OnceClosure task) {
    return PostDelayedTask(from, std::move(task), TimeDelta());
  }
  // Runs `task` here, then `reply` on the caller's current sequence (which must exist). The reply is
  // destroyed unrun if the task never runs.
  bool PostTaskAndReply(const SourceLocation& from, OnceClosure task, OnceClosure reply);

  // Runs `task` here and hands its result to `reply` on the caller's current sequence.
  template <typename R, typename ReplyArg>
  bool PostTaskAndReplyWithResult(const SourceLocation& from, BoundCallback<R()> task,
                                  BoundCallback<void(ReplyArg)> reply) {
    auto result = std::make_unique<std::optional<R>>();
    std::optional<R>* slot = result.get();
    return PostTaskAndReply(
        from, BindOnce([](BoundCallback<R()> t, std::optional<R>* out) { out->emplace(std::move(t).Run()); },
                       std::move(task), slot),
        BindOnce([](BoundCallback<void(ReplyArg)> r,
                    std::unique_ptr<std::optional<R>> value) { std::move(r).Run(std::move(**value)); },
                 std::move(reply), std::move(result)));
  }

  // Deletes `object` in a task of this runner (on its sequence).
  template <typename T>
  bool DeleteSoon(const SourceLocation& from, std::unique_ptr<T> object) {
    if (!object) return true;
    return PostTask(from, BindOnce([](std::unique_ptr<T>) {}, std::move(object)));
  }
  template <typename T>
  bool DeleteSoon(const SourceLocation& from, const T* object) {
    return DeleteSoon(from, std::unique_ptr<const T>(object));
  }
};

class SequencedTaskRunner : public TaskRunner {};

class SingleThreadTaskRunner : public SequencedTaskRunner {
 public:
  bool BelongsToCurrentThread() const { return RunsTasksInCurrentSequence(); }
};

// Free forms of posting, as most callers write them. `delay_microseconds` is the delay in µs.
inline bool PostTaskToRunner(TaskRunner* runner, const SourceLocation& from, OnceClosure task) {
  return runner->PostTask(from, std::move(task));
}
inline bool PostTaskToRunner(const std::shared_ptr<TaskRunner>& runner, const SourceLocation& from,
                             OnceClosure task) {
  return runner->PostTask(from, std::move(task));
}
inline bool PostDelayedTaskToRunner(TaskRunner* runner, const SourceLocation& from, OnceClosure task,
                                    int64_t delay_microseconds) {
  return runner->PostDelayedTask(from, std::move(task), Microseconds(delay_microseconds));
}
inline bool PostDelayedTaskToRunner(const std::shared_ptr<TaskRunner>& runner, const SourceLocation& from,
                                    OnceClosure task, int64_t delay_microseconds) {
  return runner->PostDelayedTask(from, std::move(task), Microseconds(delay_microseconds));
}
inline bool PostTaskAndReply(TaskRunner* runner, const SourceLocation& from, OnceClosure task,
                             OnceClosure reply) {
  return runner->PostTaskAndReply(from, std::move(task), std::move(reply));
}
template <typename T>
bool DeleteSoon(TaskRunner* runner, const SourceLocation& from, std::unique_ptr<T> object) {
  return runner->DeleteSoon(from, std::move(object));
}

namespace internal {
// What a posting callback holds: the target, the location and the wrapped callback. The wrapped
// callback is destroyed on the target too: a holder that still has it when it goes posts its
// destruction there.
template <typename Callback>
struct PostTaskHolder {
  PostTaskHolder(std::shared_ptr<TaskRunner> r, Callback cb, const SourceLocation& l)
      : runner(std::move(r)), location(l), callback(std::move(cb)) {}
  PostTaskHolder(const PostTaskHolder&) = delete;
  PostTaskHolder& operator=(const PostTaskHolder&) = delete;
  ~PostTaskHolder() {
    if (callback.is_null() || !runner) return;
    if (runner->RunsTasksInCurrentSequence()) return;  // destroyed where it belongs already
    runner->PostTask(location, BindOnce([](Callback) {}, std::move(callback)));
  }
  std::shared_ptr<TaskRunner> runner;
  SourceLocation location;
  Callback callback;
};
}  // namespace internal

// A callback that, when run (on any thread), posts `callback` with the same arguments to `runner`.
// The repeating form may run any number of times. When the result goes while it still holds
// `callback` (the once form never ran; the last copy of the repeating form), `callback` is
// destroyed by a task on `runner`, so that what it binds never dies on a foreign thread.
template <typename... A>
RepeatingCallback<void(A...)> BindPostTaskToRunner(std::shared_ptr<TaskRunner> runner,
                                                   RepeatingCallback<void(A...)> callback,
                                                   const SourceLocation& from = SourceLocation::Current()) {
  using Holder = internal::PostTaskHolder<RepeatingCallback<void(A...)>>;
  return BindRepeating(
      [](const std::shared_ptr<Holder>& holder, A... args) {
        holder->runner->PostTask(holder->location, BindOnce(holder->callback, std::move(args)...));
      },
      std::make_shared<Holder>(std::move(runner), std::move(callback), from));
}
template <typename... A>
BoundCallback<void(A...)> BindPostTaskToRunner(std::shared_ptr<TaskRunner> runner, BoundCallback<void(A...)> callback,
                                               const SourceLocation& from = SourceLocation::Current()) {
  using Holder = internal::PostTaskHolder<BoundCallback<void(A...)>>;
  return BindOnce(
      [](std::unique_ptr<Holder> holder, A... args) {
        holder->runner->PostTask(holder->location, BindOnce(std::move(holder->callback), std::move(args)...));
      },
      std::make_unique<Holder>(std::move(runner), std::move(callback), from));
}

// The runner of the message loop on this thread; null when the thread has none.
std::shared_ptr<SingleThreadTaskRunner> GetCurrentTaskRunner();
// The sequence the calling code runs on: the thread's loop, or the pool sequence of the running
// task; null when there is none (plain threads, parallel pool tasks).
std::shared_ptr<SequencedTaskRunner> GetCurrentSequencedTaskRunner();
bool HasCurrentTaskRunner();

// The browser's main (UI) thread runner; null until set. The process entry sets it once its main
// message loop exists; tests set it to their own loop's runner.
std::shared_ptr<SingleThreadTaskRunner> GetBrowserThreadTaskRunner();
void SetBrowserThreadTaskRunner(std::shared_ptr<SingleThreadTaskRunner> runner);

// A runner on a thread of its own (mode 1: a new dedicated thread that ends when the last reference
// to the runner goes) or on one thread shared by every mode-0 caller (mode 0). Other modes are
// a programming error.
std::shared_ptr<SingleThreadTaskRunner> CreateSingleThreadTaskRunner(int mode);
inline constexpr int kSharedThreadMode = 0;
inline constexpr int kDedicatedThreadMode = 1;

}  // namespace base

#endif  // BRONTILE_BASE_TASK_TASK_RUNNER_H_
