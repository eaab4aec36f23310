#include "base/threading/thread.h"

#include <pthread.h>

#include <mutex>

#include "base/logging.h"
#include "base/task/message_loop.h"
#include "base/threading/signal_stack.h"
#include "base/threading/waitable_event.h"

namespace base {

struct Thread::State {
  WaitableEvent started{WaitableEvent::ResetPolicy::MANUAL, WaitableEvent::InitialState::NOT_SIGNALED};
  std::shared_ptr<SingleThreadTaskRunner> runner;  // written before `started` is signalled
  std::thread::id id;
  RepeatingClosure quit;
};

Thread::Thread(std::string name) : name_(std::move(name)) {}

Thread::~Thread() { Stop(); }

bool Thread::Start() {
  if (state_) return false;
  auto state = std::make_shared<State>();
  thread_ = std::thread([state, name = name_] {
    SetCurrentThreadName(name);
    EnsureSignalStack();
    MessageLoop loop;
    RunLoop run_loop;
    state->runner = loop.task_runner();
    state->id = std::this_thread::get_id();
    state->quit = run_loop.QuitClosure();
    state->started.Signal();
    run_loop.Run();
    // `loop` goes now: pending tasks are destroyed on this thread, later posts are refused.
  });
  state->started.Wait();
  state_ = std::move(state);
  return true;
}

void Thread::Stop() {
  if (!state_) return;
  std::shared_ptr<State> state = std::move(state_);
  // Posted as a task so that the tasks already due run first.
  state->runner->PostTask(SourceLocation::Current(), BindOnce(state->quit));
  if (std::this_thread::get_id() == state->id) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

std::shared_ptr<SingleThreadTaskRunner> Thread::task_runner() const { return state_ ? state_->runner : nullptr; }

std::thread::id Thread::GetThreadId() const { return state_ ? state_->id : std::thread::id(); }

std::string Thread::GetCurrentThreadName() {
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

void Thread::SetCurrentThreadName(const std::string& name) {
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

// Runners of CreateSingleThreadTaskRunner.
namespace {

// Owns a dedicated thread; the thread ends when the last reference to this runner goes.
class DedicatedThreadRunner final : public SingleThreadTaskRunner {
 public:
  DedicatedThreadRunner() : thread_("dedicated-runner") { thread_.Start(); inner_ = thread_.task_runner(); }
  ~DedicatedThreadRunner() override { thread_.Stop(); }
  bool PostDelayedTask(const SourceLocation& from, OnceClosure task, TimeDelta delay) override {
    return inner_->PostDelayedTask(from, std::move(task), delay);
  }
  bool RunsTasksInCurrentSequence() const override { return inner_->RunsTasksInCurrentSequence(); }

 private:
  Thread thread_;
  std::shared_ptr<SingleThreadTaskRunner> inner_;
};

}  // namespace

std::shared_ptr<SingleThreadTaskRunner> CreateSingleThreadTaskRunner(int mode) {
  CHECK(mode == kSharedThreadMode || mode == kDedicatedThreadMode) << "unknown runner mode " << mode;
  if (mode == kDedicatedThreadMode) return std::make_shared<DedicatedThreadRunner>();
  // The shared thread lives for the rest of the process.
  static Thread* shared = [] {
    auto* thread = new Thread("shared-runner");
    thread->Start();
    return thread;
  }();
  return shared->task_runner();
}

}  // namespace base
