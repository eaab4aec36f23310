#include "engine/common/pipe_watcher.h"

#include <condition_variable>
#include <mutex>

namespace engine {
namespace {

constexpr uint32_t kWatchedSignals = ipc::core::kSignalReadable | ipc::core::kSignalPeerClosed;

}  // namespace

PipeWatcher::PipeWatcher(ipc::core::IpcHandle pipe, std::shared_ptr<base::SequencedTaskRunner> runner,
                         base::RepeatingClosure on_ready)
    : runner_(runner),
      on_ready_(std::move(on_ready)),
      watcher_(base::SourceLocation::Current(), HandleWatcher::ArmingPolicy::kManual, std::move(runner)) {
  watcher_.Watch(pipe, kWatchedSignals, HandleWatcher::kConditionSatisfied,
                 base::BindRepeating([](base::RepeatingClosure on_ready, uint32_t) { on_ready.Run(); }, on_ready_));
}

PipeWatcher::~PipeWatcher() = default;

void PipeWatcher::Arm() {
  if (watcher_.IsWatching()) return watcher_.ArmOrNotify();
  // Nothing to watch with: answer at once, so the owner reads and sees for itself.
  runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                         [](base::WeakReference<PipeWatcher> self) {
                                                           if (self) self->on_ready_.Run();
                                                         },
                                                         weak_factory_.GetWeakReference()));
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
