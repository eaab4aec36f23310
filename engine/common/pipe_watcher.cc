#include "engine/common/pipe_watcher.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace engine {
namespace {

constexpr uint32_t kWatchedSignals = ipc::core::kSignalReadable | ipc::core::kSignalPeerClosed;
constexpr uint32_t kTrapEventCancelled = 1;

}  // namespace

struct PipeWatcher::State {
  std::shared_ptr<base::SequencedTaskRunner> runner;
  base::RepeatingClosure on_ready;
  std::atomic<bool> alive{true};
};

PipeWatcher::PipeWatcher(ipc::core::IpcHandle pipe, std::shared_ptr<base::SequencedTaskRunner> runner,
                         base::RepeatingClosure on_ready)
    : state_(std::make_shared<State>()) {
  state_->runner = std::move(runner);
  state_->on_ready = std::move(on_ready);
  if (ipc::core::CreateTrap(&PipeWatcher::OnEvent, nullptr, &trap_) != ipc::core::kOk) {
    trap_ = 0;
    return;
  }
  // The trigger's context holds the state until its cancellation arrives.
  auto* context = new std::shared_ptr<State>(state_);
  if (ipc::core::AddTrigger(trap_, pipe, kWatchedSignals, reinterpret_cast<uintptr_t>(context), nullptr) !=
      ipc::core::kOk) {
    delete context;
  }
}

PipeWatcher::~PipeWatcher() {
  state_->alive = false;
  if (trap_) ipc::core::DestroyTrap(trap_);
}

void PipeWatcher::Arm() {
  if (!trap_) return Post(state_);
  ipc::core::TrapEvent event{};
  uint32_t num_events = 1;
  // Already readable (or never again): run at once.
  if (ipc::core::ArmTrap(trap_, nullptr, &num_events, &event) != ipc::core::kOk) Post(state_);
}

void PipeWatcher::Post(const std::shared_ptr<State>& state) {
  state->runner->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                               [](std::shared_ptr<State> s) {
                                                                 if (s->alive) s->on_ready.Run();
                                                               },
                                                               state));
}

void PipeWatcher::OnEvent(const ipc::core::TrapEvent* event) {
  auto* context = reinterpret_cast<std::shared_ptr<State>*>(event->trigger_context);
  if (event->result == kTrapEventCancelled) {
    delete context;
    return;
  }
  if ((*context)->alive) Post(*context);
}

// Blocks until `pipe` is readable or its peer is gone; false when neither can happen any more.
bool WaitForPipe(ipc::core::IpcHandle pipe) {
  struct Waiter {
    std::mutex lock;
    std::condition_variable cv;
    bool fired = false;
  } waiter;
  auto handler = [](const ipc::core::TrapEvent* event) {
    auto* w = reinterpret_cast<Waiter*>(event->trigger_context);
    std::lock_guard guard(w->lock);
    w->fired = true;
    w->cv.notify_all();
  };
  ipc::core::TrapHandle trap = 0;
  if (ipc::core::CreateTrap(handler, nullptr, &trap) != ipc::core::kOk) return false;
  bool ok = false;
  if (ipc::core::AddTrigger(trap, pipe, kWatchedSignals, reinterpret_cast<uintptr_t>(&waiter), nullptr) ==
      ipc::core::kOk) {
    ipc::core::TrapEvent event{};
    uint32_t num_events = 1;
    if (ipc::core::ArmTrap(trap, nullptr, &num_events, &event) == ipc::core::kOk) {
      std::unique_lock guard(waiter.lock);
      waiter.cv.wait(guard, [&] { return waiter.fired; });
    }
    ok = true;
  }
  // Destroying the trap delivers the trigger's cancellation, after which `waiter` is unused.
  ipc::core::DestroyTrap(trap);
  return ok;
}

}  // namespace engine
