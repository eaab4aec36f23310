/*
 * Ties a task queue to the thread that creates the loop and runs its tasks there. Thread-local
 * pointers name that thread's loop, queue and sequence, and the free functions answer from them.
 * Tasks enter through LoopTaskRunner, which other threads may hold, and leave through RunLoop,
 * which runs them one by one until the queue's Take() yields none. A MessageLoop must exist before
 * a RunLoop is built, and must be destroyed on its own thread with no run in progress. The browser
 * thread's runner is process-wide and guarded by a mutex.
 */
#include "base/task/message_loop.h"

#include <mutex>

#include "base/logging.h"
#include "base/task/loop_waiter.h"
#include "base/task/task_queue.h"

namespace base {
namespace {

thread_local MessageLoop* g_current_loop = nullptr;
// The current loop's queue, for the waiter functions.
thread_local internal::TaskQueue* g_current_queue = nullptr;
// A pointer to a heap-held reference, allocated by the outermost ScopedCurrentSequence and freed
// when that scope ends; null outside such scopes.
thread_local std::shared_ptr<SequencedTaskRunner>* g_current_sequence = nullptr;

std::mutex& BrowserRunnerMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<SingleThreadTaskRunner>& BrowserRunner() {
  static std::shared_ptr<SingleThreadTaskRunner> runner;
  return runner;
}

}  // namespace

namespace internal {

// Shares ownership of the queue, so a runner kept after its MessageLoop is gone still has a valid
// queue to push to, though one that is shut down.
class LoopTaskRunner final : public SingleThreadTaskRunner {
 public:
  LoopTaskRunner(std::shared_ptr<TaskQueue> queue, std::thread::id thread)
      : queue_(std::move(queue)), thread_(thread) {}

  bool PostDelayedTask(const SourceLocation& from, OnceClosure task, TimeDelta delay) override {
    // Held through the post: once the task is in, it may run on the loop's thread and drop the
    // last reference to this runner, and the loop may end and free its queue, while the post is
    // still waking it.
    std::shared_ptr<TaskQueue> queue = queue_;
    return queue->Push(from, std::move(task), delay);
  }
  bool RunsTasksInCurrentSequence() const override {
    // The thread id alone isn't enough: the thread can go on after its loop is destroyed, and its
    // runner must then stop claiming the sequence.
    return std::this_thread::get_id() == thread_ && !queue_->IsShutDown();
  }

 private:
  std::shared_ptr<TaskQueue> queue_;
  const std::thread::id thread_;
};

// Scopes nest and must end in reverse order, since each one puts back what it found. With B opened
// inside A, ending B makes A current again, and ending A restores null and frees the holder.
ScopedCurrentSequence::ScopedCurrentSequence(std::shared_ptr<SequencedTaskRunner> runner)
    : previous_(g_current_sequence ? *g_current_sequence : nullptr) {
  if (!g_current_sequence) g_current_sequence = new std::shared_ptr<SequencedTaskRunner>();
  *g_current_sequence = std::move(runner);
}

ScopedCurrentSequence::~ScopedCurrentSequence() {
  *g_current_sequence = std::move(previous_);
  if (!*g_current_sequence) {
    delete g_current_sequence;
    g_current_sequence = nullptr;
  }
}

}  // namespace internal

MessageLoop::MessageLoop()
    : queue_(std::make_shared<internal::TaskQueue>()),
      runner_(std::make_shared<internal::LoopTaskRunner>(queue_, std::this_thread::get_id())) {
  CHECK(!g_current_loop) << "this thread already has a message loop";
  g_current_loop = this;
  // A plain pointer suffices because queue_ keeps the queue alive until the destructor has cleared
  // this.
  g_current_queue = queue_.get();
}

MessageLoop::~MessageLoop() {
  CHECK_EQ(g_current_loop, this) << "a message loop must be destroyed on its own thread";
  CHECK_EQ(run_depth_, 0) << "message loop destroyed while running";
  // Pending tasks are destroyed while this thread still counts as the loop's, so their bound
  // objects see the thread they expect.
  queue_->Shutdown();
  g_current_loop = nullptr;
  g_current_queue = nullptr;
}

MessageLoop* MessageLoop::Current() { return g_current_loop; }

bool SetCurrentLoopWaiter(std::shared_ptr<LoopWaiter> waiter) {
  if (!g_current_queue) return false;
  g_current_queue->SetWaiter(std::move(waiter));
  return true;
}

bool CurrentLoopHasWaiter() { return g_current_queue && g_current_queue->has_waiter(); }

std::shared_ptr<LoopWaiter> GetCurrentLoopWaiter() { return g_current_queue ? g_current_queue->waiter() : nullptr; }

std::shared_ptr<SingleThreadTaskRunner> MessageLoop::task_runner() const { return runner_; }

void MessageLoop::DestroyPendingTasks() { queue_->DestroyPending(); }

// Prefers current_runner_ when one is set, and otherwise answers with the loop's own runner.
std::shared_ptr<SingleThreadTaskRunner> MessageLoop::current_task_runner() const {
  return current_runner_ ? current_runner_ : runner_;
}

RunLoop::RunLoop() : loop_(MessageLoop::Current()), state_(std::make_shared<State>()) {
  CHECK(loop_) << "a RunLoop needs a MessageLoop on this thread";
  state_->queue = loop_->queue_;
}

RunLoop::~RunLoop() = default;

void RunLoop::Run() {
  CHECK_EQ(MessageLoop::Current(), loop_) << "RunLoop::Run on another thread";
  // Counts nested runs, since a task may start another RunLoop on this thread. Each RunLoop has
  // its own quit flag, so ending the inner one leaves the outer one running.
  ++loop_->run_depth_;
  while (std::optional<internal::PendingTask> task = loop_->queue_->Take(/*wait=*/true, &state_->quit)) {
    std::move(task->task).Run();
  }
  --loop_->run_depth_;
  // A loop can run again after it was quit.
  state_->quit.store(false, std::memory_order_release);
}

void RunLoop::RunUntilIdle() {
  CHECK_EQ(MessageLoop::Current(), loop_) << "RunLoop::RunUntilIdle on another thread";
  ++loop_->run_depth_;
  // Differs from Run() only in not waiting: it ends once Take() has no task to hand out.
  while (std::optional<internal::PendingTask> task = loop_->queue_->Take(/*wait=*/false, &state_->quit)) {
    std::move(task->task).Run();
  }
  --loop_->run_depth_;
  state_->quit.store(false, std::memory_order_release);
}

void RunLoop::Quit() {
  // The flag goes up before the wake. The other way round, the loop's thread could wake, find no
  // quit and go back to waiting. A Quit() before Run() isn't lost, as the flag is cleared only
  // when a run ends.
  state_->quit.store(true, std::memory_order_release);
  if (auto queue = state_->queue.lock()) queue->Wake();
}

RepeatingClosure RunLoop::QuitClosure() {
  // Binds the shared state and not the RunLoop, so the closure may be run after the RunLoop is
  // destroyed. Once the queue is gone too, lock() gives null and only the flag is set.
  return BindRepeating(
      [](const std::shared_ptr<State>& state) {
        state->quit.store(true, std::memory_order_release);
        if (auto queue = state->queue.lock()) queue->Wake();
      },
      state_);
}

std::shared_ptr<SingleThreadTaskRunner> GetCurrentTaskRunner() {
  return g_current_loop ? g_current_loop->current_task_runner() : nullptr;
}

std::shared_ptr<SequencedTaskRunner> GetCurrentSequencedTaskRunner() {
  // A sequence set by ScopedCurrentSequence takes precedence over the thread's loop, so replies
  // and observers return to that sequence even on a thread that has a loop.
  if (g_current_sequence && *g_current_sequence) return *g_current_sequence;
  return GetCurrentTaskRunner();
}

bool HasCurrentTaskRunner() { return GetCurrentSequencedTaskRunner() != nullptr; }

std::shared_ptr<SingleThreadTaskRunner> GetBrowserThreadTaskRunner() {
  std::lock_guard lock(BrowserRunnerMutex());
  return BrowserRunner();
}

void SetBrowserThreadTaskRunner(std::shared_ptr<SingleThreadTaskRunner> runner) {
  std::lock_guard lock(BrowserRunnerMutex());
  BrowserRunner() = std::move(runner);
}

bool TaskRunner::PostTaskAndReply(const SourceLocation& from, OnceClosure task, OnceClosure reply) {
  // Taken here, on the caller's sequence; inside the bound task the current sequence would be the
  // one the task runs on. The reply travels within the task and is posted back only after the task
  // has run, so a task destroyed without running sends no reply.
  std::shared_ptr<SequencedTaskRunner> origin = GetCurrentSequencedTaskRunner();
  CHECK(origin) << "PostTaskAndReply from " << from << " needs a current sequence for the reply";
  return PostTask(from, BindOnce(
                            [](OnceClosure t, OnceClosure r, std::shared_ptr<SequencedTaskRunner> back,
                               SourceLocation location) {
                              std::move(t).Run();
                              back->PostTask(location, std::move(r));
                            },
                            std::move(task), std::move(reply), std::move(origin), from));
}

}  // namespace base
