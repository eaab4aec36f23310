// The engine's process types: the value of the process-type switch (absent in the browser).
#ifndef BRONTILE_ENGINE_PROCESS_TYPES_H_
#define BRONTILE_ENGINE_PROCESS_TYPES_H_

namespace engine {

inline constexpr char kProcessTypeSwitch[] = "type";
inline constexpr char kGpuProcessType[] = "gpu-process";
inline constexpr char kRendererProcessType[] = "renderer";
inline constexpr char kUtilityProcessType[] = "utility";
inline constexpr char kPluginProcessType[] = "plugin";
// Reserved for the engine's own helpers; never offered to a delegate.
inline constexpr char kReservedProcessType[] = "broker";
// The engine's name for the browser process (whose switch is empty).
inline constexpr char kBrowserProcessTypeName[] = "browser";

// Switches of the engine's main routine.
inline constexpr char kAllRolesSwitch[] = "single-process";
inline constexpr char kInProcessGpuSwitch[] = "gpu-in-process";
inline constexpr char kLangSwitch[] = "lang";

}  // namespace engine

#endif  // BRONTILE_ENGINE_PROCESS_TYPES_H_
