// A message loop on the current thread and the run loops that drive it.
//
//   MessageLoop loop;                       // this thread now has a task runner
//   RunLoop run_loop;
//   loop.task_runner()->PostTask(SourceLocation::Current(), run_loop.QuitClosure());
//   run_loop.Run();                         // runs tasks until quit
//
// RunLoops nest: a Run() inside a task runs tasks until its own quit. The loop's runner accepts
// tasks from any thread; they run only while some RunLoop runs on the loop's thread. When the loop
// goes away its pending tasks are destroyed unrun and later posts are refused.
#ifndef BRONTILE_BASE_TASK_MESSAGE_LOOP_H_
#define BRONTILE_BASE_TASK_MESSAGE_LOOP_H_

#include <atomic>
#include <memory>
#include <thread>

#include "base/functional/callback.h"
#include "base/task/task_runner.h"

namespace base {

namespace internal {
class TaskQueue;
class LoopTaskRunner;
}  // namespace internal

class MessageLoop {
 public:
  // Becomes the current thread's loop; a thread has at most one (CHECK).
  MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;
  ~MessageLoop();

  // The loop of this thread, or null.
  static MessageLoop* Current();

  std::shared_ptr<SingleThreadTaskRunner> task_runner() const;

  // What GetCurrentTaskRunner (and GetCurrentSequencedTaskRunner outside a pool sequence) answer
  // on this loop's thread: a runner that posts to this loop's own, such as one that runs its tasks
  // between observer calls. Null: the loop's own runner again. Set and cleared on the loop's thread.
  void SetCurrentTaskRunner(std::shared_ptr<SingleThreadTaskRunner> runner) { current_runner_ = std::move(runner); }
  std::shared_ptr<SingleThreadTaskRunner> current_task_runner() const;

  // Destroys the tasks still queued, unrun, as the loop's end would, but now: while what their
  // bound arguments hold (script handles, say) can still be released. The loop goes on.
  void DestroyPendingTasks();

 private:
  friend class RunLoop;
  std::shared_ptr<internal::TaskQueue> queue_;
  std::shared_ptr<internal::LoopTaskRunner> runner_;
  std::shared_ptr<SingleThreadTaskRunner> current_runner_;
  int run_depth_ = 0;
};

class RunLoop {
 public:
  // Drives the current thread's message loop, which must exist (CHECK).
  RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;
  ~RunLoop();

  // Runs tasks as they fall due until Quit(). Returns at once if Quit() came first.
  void Run();
  // Runs every task that is due now, and those they post that are due now, then returns. Delayed
  // tasks not yet due are left for later.
  void RunUntilIdle();
  // Makes Run() return after the current task. Any thread.
  void Quit();
  // A closure that quits this run loop; safe to run from any thread, and after the RunLoop is gone
  // (it then does nothing).
  RepeatingClosure QuitClosure();

 private:
  struct State {
    std::atomic<bool> quit{false};
    std::weak_ptr<internal::TaskQueue> queue;
  };
  MessageLoop* loop_;
  std::shared_ptr<State> state_;
};

namespace internal {
// While alive on a thread, GetCurrentSequencedTaskRunner() answers `runner` there (pool sequences).
class ScopedCurrentSequence {
 public:
  explicit ScopedCurrentSequence(std::shared_ptr<SequencedTaskRunner> runner);
  ScopedCurrentSequence(const ScopedCurrentSequence&) = delete;
  ScopedCurrentSequence& operator=(const ScopedCurrentSequence&) = delete;
  ~ScopedCurrentSequence();

 private:
  std::shared_ptr<SequencedTaskRunner> previous_;
};
}  // namespace internal

}  // namespace base

#endif  // BRONTILE_BASE_TASK_MESSAGE_LOOP_H_
