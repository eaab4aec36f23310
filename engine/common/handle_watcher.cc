/*
 * Connects one trap and its single trigger to a callback that runs as a task on the given runner.
 * Watch hands the trigger a heap-allocated reference to the shared State, and OnTrapEvent turns a
 * later event into a task through Post. ArmOrNotify calls Post itself when arming fails. Cancel
 * clears the alive flag, which both OnTrapEvent and the queued task check, so the callback stays
 * silent even where a task is already in the queue.
 */
#include "engine/common/handle_watcher.h"

#include <atomic>

#include "base/logging.h"

namespace engine {
namespace {

constexpr uint32_t kTrapEventCancelled = 1;

}  // namespace

struct HandleWatcher::State {
  std::shared_ptr<base::SequencedTaskRunner> runner;
  base::SourceLocation from_here;
  ReadyCallback callback;
  // Atomic, so that a trap event can read it on another thread than the one that runs Cancel.
  std::atomic<bool> alive{true};
};

HandleWatcher::HandleWatcher(const base::SourceLocation& from_here, ArmingPolicy,
                             std::shared_ptr<base::SequencedTaskRunner> runner)
    : from_here_(from_here), runner_(std::move(runner)) {
  CHECK(runner_) << "a handle watcher needs the task runner its callbacks run on";
}

HandleWatcher::~HandleWatcher() { Cancel(); }

uint32_t HandleWatcher::Watch(ipc::core::IpcHandle handle, uint32_t signals, uint32_t condition,
                              ReadyCallback callback) {
  if (IsWatching() || condition != kConditionSatisfied) return ipc::core::kInvalidArgument;
  ipc::core::TrapHandle trap = 0;
  if (uint32_t result = ipc::core::CreateTrap(&HandleWatcher::OnTrapEvent, nullptr, &trap); result != ipc::core::kOk)
    return result;
  auto state = std::make_shared<State>();
  state->runner = runner_;
  state->from_here = from_here_;
  state->callback = std::move(callback);
  // The trigger's context holds the state until its cancellation arrives.
  auto* context = new std::shared_ptr<State>(state);
  if (uint32_t result = ipc::core::AddTrigger(trap, handle, signals, reinterpret_cast<uintptr_t>(context), nullptr);
      result != ipc::core::kOk) {
    // No trigger exists, so no cancellation event will come to free the context.
    delete context;
    ipc::core::DestroyTrap(trap);
    return result;
  }
  trap_ = trap;
  state_ = std::move(state);
  return ipc::core::kOk;
}

uint32_t HandleWatcher::Arm() {
  if (!IsWatching()) return ipc::core::kFailedPrecondition;
  ipc::core::TrapEvent event{};
  uint32_t num_events = 1;
  return ipc::core::ArmTrap(trap_, nullptr, &num_events, &event);
}

void HandleWatcher::ArmOrNotify() {
  if (!IsWatching()) return;
  ipc::core::TrapEvent event{};
  event.struct_size = sizeof(event);
  uint32_t num_events = 1;
  if (ipc::core::ArmTrap(trap_, nullptr, &num_events, &event) == ipc::core::kOk) return;
  Post(state_, num_events > 0 && event.result == kResultNever ? kResultNever : kResultMet);
}

void HandleWatcher::Cancel() {
  if (!IsWatching()) return;
  // Cleared before the trap goes away: tasks already queued hold their own reference to the state
  // and must find the flag down when they run.
  state_->alive = false;
  state_.reset();
  // The member is zero before DestroyTrap runs, so IsWatching is already false during the teardown
  // and a second Cancel returns early.
  ipc::core::DestroyTrap(std::exchange(trap_, 0));
}

void HandleWatcher::Post(const std::shared_ptr<State>& state, uint32_t result) {
  state->runner->PostTask(state->from_here, base::BindOnce(
                                                [](std::shared_ptr<State> s, uint32_t r) {
                                                  if (s->alive) s->callback.Run(r);
                                                },
                                                state, result));
}

void HandleWatcher::OnTrapEvent(const ipc::core::TrapEvent* event) {
  auto* context = reinterpret_cast<std::shared_ptr<State>*>(event->trigger_context);
  if (event->result == kTrapEventCancelled) {
    // This drops only the trigger's reference; the State lives on while queued tasks still hold
    // it.
    delete context;
    return;
  }
  if ((*context)->alive) Post(*context, event->result == kResultNever ? kResultNever : kResultMet);
}

}  // namespace engine
