// The power monitor module (require('brontile').powerMonitor):
//
//   createPowerMonitor() -> an event emitter of the machine's power and session events
//   getIdleState(threshold seconds) -> "active" | "idle" | "locked" | "unknown"
//   getIdleTime() -> seconds     getThermalState() -> "unknown" | "normal" | ...     isOnBattery()
//
// A power monitor emits "on-battery", "on-mains", "suspend", "resume", "session-lock",
// "session-unlock" (each with an event object), "thermal-state-change" ({state}) and
// "speed-limit-change" ({limit}). Every object receives every event and lives as long as the
// script environment (deleted with it). Main thread only.
#ifndef BRONTILE_RUNTIME_API_SYSTEM_POWER_MONITOR_MODULE_H_
#define BRONTILE_RUNTIME_API_SYSTEM_POWER_MONITOR_MODULE_H_

#include <v8.h>

#include <string>

#include "platform/desktop/power_monitor.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/exit_cleanup.h"

namespace runtime {

inline constexpr char kPowerMonitorModuleName[] = "brontile_browser_power_monitor";
inline constexpr char kIdleThresholdMessage[] = "The idle threshold must be at least one second.";

void RegisterPowerMonitorModule();
void InitPowerMonitorModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                            v8::Local<v8::Context> context, void* priv);

std::string IdleStateToScript(platform::IdleState state);
std::string ThermalStateToScript(platform::ThermalState state);

class PowerMonitorObject : public EngineWrappable<PowerMonitorObject>,
                           public ExitCleanupMember,
                           public platform::PowerObserver {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  explicit PowerMonitorObject(v8::Isolate* isolate);
  ~PowerMonitorObject() override;

  // The wrapper, kept alive by the object's own handle from now on.
  static v8::Local<v8::Value> Create(v8::Isolate* isolate);

  // Emits `name` with an event object; whether a listener prevented the default.
  bool EmitEventReturnPrevented(const char* name);

  // platform::PowerObserver:
  void OnPowerStateChange(bool on_battery) override;
  void OnSuspend() override;
  void OnResume() override;
  void OnThermalStateChange(platform::ThermalState state) override;
  void OnSpeedLimitChange(int32_t limit) override;
  void OnSessionLock() override;
  void OnSessionUnlock() override;

  // EngineWrappableBase:
  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override;

 private:
  template <typename MakeValue>
  void EmitWithDetails(const char* name, const char* key, MakeValue&& make_value);

  v8::Isolate* isolate_;
  v8::Global<v8::Object> self_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_SYSTEM_POWER_MONITOR_MODULE_H_
