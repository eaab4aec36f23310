// The binding layer's trace events: synchronous binding calls recorded as complete events in the
// "ipc" category, named "Interface.Method".
#ifndef BRONTILE_ENGINE_COMMON_BINDING_TRACING_H_
#define BRONTILE_ENGINE_COMMON_BINDING_TRACING_H_

namespace engine {

inline constexpr char kBindingsTraceCategory[] = "ipc";

// Installs the bindings' trace hooks for the process (again: nothing changes).
void InstallBindingTraceHooks();

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_BINDING_TRACING_H_
