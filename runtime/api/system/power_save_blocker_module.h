// The power-save blocker module (require('brontile').powerSaveBlocker):
//
//   start("keep-system-awake" | "keep-display-awake") -> id     stop(id) -> bool     isStarted(id) -> bool
//
// Every live request keeps one power hold of the strongest kind asked for; the hold is cancelled
// with the last request. The hold is kept by the power-hold service (power_hold_service.h) in a
// utility process of its own, started when the first request needs it, so that the inhibitors are
// held by that process: the blocker binds the service's PowerHoldProvider, asks it once for a hold
// (GetHold: type 0, reason 2, "Brontile"), then on every change of its requests calls
// ChangeHoldType when the wanted type changed (1 while any request keeps the display awake, else
// 0; the reply is ignored), RequestHold when requests exist and the hold is not requested, and
// CancelHold when the last request went.
//
// When the service's process ends (or drops the hold) the hold is gone with it: the requests stay
// started, and while any is live a new service process is started and a new hold asked for them,
// at once. That happens at most kMaxPowerHoldServiceRestarts times in a row without a service
// answering on a requested hold (GetHoldType, sent after RequestHold on the hold's pipe); when
// one more ends, the blocker gives up (logged) and holds nothing until the next start().
//
// Ids come from one counter of the process from 0 up and are never handed out twice. Main thread
// only.
#ifndef BRONTILE_RUNTIME_API_SYSTEM_POWER_SAVE_BLOCKER_MODULE_H_
#define BRONTILE_RUNTIME_API_SYSTEM_POWER_SAVE_BLOCKER_MODULE_H_

#include <v8.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "base/memory/weak_reference.h"
#include "engine/browser/shutdown_notifier.h"
#include "engine/common/frame_channel.h"
#include "platform/desktop/wake_lock.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/exit_cleanup.h"

namespace engine {
class UtilityProcessHost;
}

namespace ipc::bindings {
class PowerHoldProviderProxy;
class PowerHoldProxy;
}  // namespace ipc::bindings

namespace runtime {

inline constexpr char kPowerSaveBlockerModuleName[] = "brontile_browser_power_save_blocker";
inline constexpr char kWakeLockDescription[] = "Brontile";
inline constexpr int32_t kPowerHoldReason = 2;
inline constexpr int kMaxPowerHoldServiceRestarts = 3;

void RegisterPowerSaveBlockerModule();
void InitPowerSaveBlockerModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                                v8::Local<v8::Context> context, void* priv);

// "keep-system-awake" -> 0, "keep-display-awake" -> 1 (exact text); none otherwise.
std::optional<platform::WakeLockType> ParseBlockerType(std::string_view text);

class PowerSaveBlockerObject : public EngineWrappable<PowerSaveBlockerObject>, public ExitCleanupMember {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  PowerSaveBlockerObject();
  ~PowerSaveBlockerObject() override;

  int32_t Start(platform::WakeLockType type);
  bool Stop(int32_t id);
  bool IsStarted(int32_t id) const;

  // EngineWrappableBase:
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override;

 private:
  void UpdateHold();
  // Starts the service and asks for the hold when there is none; false when the service cannot be
  // started (logged).
  bool EnsureHold();
  bool StartService();
  // The service (or its hold) of `generation` is gone.
  void OnServiceLost(uint64_t generation);
  // Posts OnServiceLost for the current service.
  std::function<void()> ServiceLostHandler();
  void DropService();

  // What was last sent on the hold: its type and whether it is requested.
  platform::WakeLockType current_type_ = platform::WakeLockType::kPreventSystemSleep;
  bool requested_ = false;
  std::map<int32_t, platform::WakeLockType> requests_;
  std::unique_ptr<engine::UtilityProcessHost> host_;
  // The service on the process's control channel: the holds go with it.
  engine::ChannelRemote service_;
  std::unique_ptr<ipc::bindings::PowerHoldProviderProxy> provider_;
  std::unique_ptr<ipc::bindings::PowerHoldProxy> hold_;
  // Counts the services started; a loss report of an older one is stale.
  uint64_t generation_ = 0;
  // Services lost in a row without a confirmed hold.
  int losses_ = 0;
  // Once the browser process's services end, no service is started again.
  bool shut_down_ = false;
  bool shutdown_subscribed_ = false;
  engine::ShutdownNotifier::Subscription shutdown_subscription_;
  base::WeakReferenceFactory<PowerSaveBlockerObject> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SYSTEM_POWER_SAVE_BLOCKER_MODULE_H_
