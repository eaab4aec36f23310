// The first code of every process: chooses the process's role (script runtime, crash handler or
// engine process) and hands over to its main routine.
#ifndef BRONTILE_RUNTIME_STARTUP_PROCESS_ENTRY_H_
#define BRONTILE_RUNTIME_STARTUP_PROCESS_ENTRY_H_

#include <cstdint>
#include <string>
#include <vector>

namespace runtime {

inline constexpr char kCrashHandlerProcessType[] = "crash-handler";
inline constexpr char kCrashClientSwitch[] = "crash-client-record";
inline constexpr char kCrashDumpDirSwitch[] = "dump-location";
static_assert(sizeof(kCrashClientSwitch) - 1 == 19 && sizeof(kCrashDumpDirSwitch) - 1 == 13);

// Exit code of a command line that cannot be split or is refused.
inline constexpr int kRefusedCommandLineExitCode = -1;

// Whether the engine may start: a URL-like argument may only be the last, or be followed by "--".
// When it refuses, `refused_url` (when given) receives the index of the URL-like argument.
bool CheckCommandLineArguments(int count, const std::vector<std::u16string>& arguments,
                               int* refused_url = nullptr);

int RunProcessEntry(uintptr_t instance);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_PROCESS_ENTRY_H_
