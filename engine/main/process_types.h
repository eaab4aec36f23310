// The engine's process types (the value of the process-type switch; absent in the browser) and the
// switches of the engine's main routine.
#ifndef BRONTILE_ENGINE_MAIN_PROCESS_TYPES_H_
#define BRONTILE_ENGINE_MAIN_PROCESS_TYPES_H_

namespace engine {

inline constexpr char kProcessTypeSwitch[] = "type";
inline constexpr char kGpuProcessType[] = "gpu-process";
inline constexpr char kRendererProcessType[] = "renderer";
inline constexpr char kUtilityProcessType[] = "utility";
inline constexpr char kPluginProcessType[] = "plugin";
// Reserved for the engine's own helpers: no child set-up, no start-up tracing.
inline constexpr char kReservedProcessType[] = "broker";
// The engine's name for the browser process (whose switch is empty).
inline constexpr char kBrowserProcessTypeName[] = "browser";

// Every role's client in one process.
inline constexpr char kAllRolesSwitch[] = "single-process";
inline constexpr char kInProcessGpuSwitch[] = "in-process-gpu";
// An integer and a decimal engine setting read at start-up.
inline constexpr char kNumericSettingSwitch[] = "renderer-process-limit";
inline constexpr char kDecimalSettingSwitch[] = "force-device-scale-factor";
// The locale of the resource bundle.
inline constexpr char kLangSwitch[] = "lang";

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_PROCESS_TYPES_H_
