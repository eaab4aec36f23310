// Watches one IPC handle (a message pipe or a data-pipe end) for signals, with manual arming: each
// arming leads to at most one run of the callback, on the task runner given at construction, once
// the signals are met or can never be met. Used, cancelled and destroyed on that runner's
// sequence; destruction cancels what is pending.
#ifndef BRONTILE_ENGINE_COMMON_HANDLE_WATCHER_H_
#define BRONTILE_ENGINE_COMMON_HANDLE_WATCHER_H_

#include <memory>

#include "base/functional/callback.h"
#include "base/location.h"
#include "base/task/task_runner.h"
#include "ipc/core/core.h"

namespace engine {

class HandleWatcher {
 public:
  enum class ArmingPolicy { kManual };
  // The only condition the traps offer: the watched signals are satisfied.
  static constexpr uint32_t kConditionSatisfied = 1;
  // The callback's result: the signals are met, or can never be met again.
  static constexpr uint32_t kResultMet = 0;
  static constexpr uint32_t kResultNever = 9;

  using ReadyCallback = base::RepeatingCallback<void(uint32_t result)>;

  HandleWatcher(const base::SourceLocation& from_here, ArmingPolicy policy,
                std::shared_ptr<base::SequencedTaskRunner> runner);
  HandleWatcher(const HandleWatcher&) = delete;
  HandleWatcher& operator=(const HandleWatcher&) = delete;
  ~HandleWatcher();

  // Starts watching (not armed yet). kOk, kInvalidArgument for a condition other than
  // kConditionSatisfied, or the trap's failure; a watcher that is already watching refuses.
  uint32_t Watch(ipc::core::IpcHandle handle, uint32_t signals, uint32_t condition, ReadyCallback callback);
  // kOk when armed; kFailedPrecondition when the signals are already met or can never be met
  // (then nothing runs), kFailedPrecondition too when not watching.
  uint32_t Arm();
  // Arms; when the signals already hold (or never will), runs the callback through the runner.
  void ArmOrNotify();
  bool IsWatching() const { return trap_ != 0; }
  // Stops watching; a callback already posted does not run.
  void Cancel();

 private:
  struct State;
  static void OnTrapEvent(const ipc::core::TrapEvent* event);
  static void Post(const std::shared_ptr<State>& state, uint32_t result);

  base::SourceLocation from_here_;
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  std::shared_ptr<State> state_;
  ipc::core::TrapHandle trap_ = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_HANDLE_WATCHER_H_
