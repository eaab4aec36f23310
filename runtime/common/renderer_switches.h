// Switches of renderer command lines that the browser chooses per page and the renderer reads.
#ifndef BRONTILE_RUNTIME_COMMON_RENDERER_SWITCHES_H_
#define BRONTILE_RUNTIME_COMMON_RENDERER_SWITCHES_H_

namespace runtime {

// The renderer runs without the script runtime (the sandboxed renderer hooks).
inline constexpr char kSandboxedRendererSwitch[] = "sandboxed-renderer";
// The renderer starts the script runtime in worker contexts too.
inline constexpr char kRuntimeInWorkersSwitch[] = "runtime-in-workers";
// The engine's switch that turns the process sandbox off.
inline constexpr char kNoSandboxSwitch[] = "disable-sandbox";
// Asks for the sandbox even where it would be left off; the application sets it before ready.
inline constexpr char kEnableSandboxSwitch[] = "enable-sandbox";
// The engine's launch switch that goes with it: the child is started directly, not through a
// launch helper.
inline constexpr char kNoLaunchHelperSwitch[] = "no-launch-helper";
// The engine switch a page may ask its renderers to start with.
inline constexpr char kRendererEngineSwitch[] = "renderer-engine-switch";
// Two engine switches that carry a value a page gives.
inline constexpr char kEngineValueSwitchA[] = "engine-value-a";
inline constexpr char kEngineValueSwitchB[] = "engine-value-b";

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_RENDERER_SWITCHES_H_
