// The kind of the current process, told by the engine's process-type switch of the command line
// ("--type=<value>"; absent or empty in the browser process). Each test is computed once per process.
#ifndef BRONTILE_RUNTIME_COMMON_PROCESS_KIND_H_
#define BRONTILE_RUNTIME_COMMON_PROCESS_KIND_H_

#include <string>

namespace runtime {

// The switch and the values that the engine's child-process launcher writes.
inline constexpr char kProcessTypeSwitch[] = "type";
inline constexpr char kRendererProcessType[] = "renderer";
inline constexpr char kUtilityProcessType[] = "utility";

// A copy of the process-type switch's value; empty when the switch is absent.
std::string GetProcessType();

bool IsBrowserProcess();
bool IsRendererProcess();
bool IsUtilityProcess();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_PROCESS_KIND_H_
