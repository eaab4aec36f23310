// The power-save blocker module (require('brontile').powerSaveBlocker):
//
//   start("keep-system-awake" | "keep-display-awake") -> id     stop(id) -> bool     isStarted(id) -> bool
//
// Every live request keeps one wake lock (platform/desktop/wake_lock.h) of the strongest kind
// asked for; the lock goes with the last request. Ids come from one counter of the process from 0
// up and are never handed out twice. Main thread only.
#ifndef BRONTILE_RUNTIME_API_SYSTEM_POWER_SAVE_BLOCKER_MODULE_H_
#define BRONTILE_RUNTIME_API_SYSTEM_POWER_SAVE_BLOCKER_MODULE_H_

#include <v8.h>

#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/desktop/wake_lock.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/exit_cleanup.h"

namespace runtime {

inline constexpr char kPowerSaveBlockerModuleName[] = "brontile_browser_power_save_blocker";
inline constexpr char kWakeLockDescription[] = "Brontile";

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
  void UpdateWakeLock();
  platform::WakeLock* GetWakeLock();

  platform::WakeLockType current_type_ = platform::WakeLockType::kPreventSystemSleep;
  bool active_ = false;
  std::map<int32_t, platform::WakeLockType> requests_;
  std::unique_ptr<platform::WakeLock> wake_lock_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SYSTEM_POWER_SAVE_BLOCKER_MODULE_H_
