// The kind of the current process, told by the engine's process-type switch of the command line
// ("--type=<value>"; absent or empty in the browser process). Each test is computed once per process.
#ifndef BRONTILE_RUNTIME_COMMON_PROCESS_KIND_H_
#define BRONTILE_RUNTIME_COMMON_PROCESS_KIND_H_

#include <atomic>
#include <string>

namespace runtime {

// The switch and the values that the engine's child-process launcher writes.
inline constexpr char kProcessTypeSwitch[] = "type";
inline constexpr char kRendererProcessType[] = "renderer";
inline constexpr char kUtilityProcessType[] = "utility";

// A copy of the process-type switch's value; empty when the switch is absent.
std::string GetProcessType();

namespace internal {
// -1 until computed, then 1 in the browser process and 0 elsewhere. Read on every bound call.
inline std::atomic<int> g_is_browser_process{-1};
bool ComputeIsBrowserProcess();
}  // namespace internal

inline bool IsBrowserProcess() {
  int cached = internal::g_is_browser_process.load(std::memory_order_relaxed);
  if (cached < 0) [[unlikely]]
    return internal::ComputeIsBrowserProcess();
  return cached != 0;
}
bool IsRendererProcess();
bool IsUtilityProcess();

// The application's ready flag, supplied by the browser side (the application lifetime); false
// until it is, and in other processes.
void SetApplicationReadyQuery(bool (*is_ready)());
bool IsApplicationReady();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_PROCESS_KIND_H_
