// The process's command line as the system gave it: one UTF-16 string per argument, program
// first. On Linux the arguments are main()'s, converted once from the UTF-8 (or other byte) text
// the process was started with.
#ifndef BRONTILE_PLATFORM_PROCESS_ARGUMENTS_H_
#define BRONTILE_PLATFORM_PROCESS_ARGUMENTS_H_

#include <string>
#include <vector>

namespace platform {

// Stores main()'s arguments. Called once, first thing in main(); a second call is ignored.
void SetProcessMainArguments(int argc, const char* const* argv);

// The wide arguments. False when they cannot be had (main() stored none and /proc/self/cmdline is
// unreadable); `out` is untouched then.
bool GetProcessWideArguments(std::vector<std::u16string>* out);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_PROCESS_ARGUMENTS_H_
