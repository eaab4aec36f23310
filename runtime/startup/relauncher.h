// Restarting the application. The old process starts the relauncher (this executable with
// --type=relauncher), which tells it over an inherited pipe that it has taken hold of it, waits
// (through a pidfd) until the old process has exited, and then becomes the new instance by execve.
//
// The relauncher's command line, in order: the executable, kRelauncherTypeArg, kRelauncherReadyArg,
// the relauncher arguments, kRelauncherSeparator, the application's arguments (the program first).
#ifndef BRONTILE_RUNTIME_STARTUP_RELAUNCHER_H_
#define BRONTILE_RUNTIME_STARTUP_RELAUNCHER_H_

#include <string>
#include <vector>

namespace runtime {

inline constexpr char16_t kRelauncherTypeArg[] = u"--type=relauncher";
// The readiness pipe's writing end is this descriptor in the relauncher.
inline constexpr char16_t kRelauncherReadyArg[] = u"--ready-fd=3";
inline constexpr int kRelauncherReadyFd = 3;
inline constexpr char16_t kRelauncherSeparator[] = u"---";
// The old process's id, in the relauncher's environment only.
inline constexpr char kRelauncherParentEnvVar[] = "BRONTILE_RELAUNCHER_PARENT";
// How long the old process waits for the relauncher's readiness.
inline constexpr int kRelauncherReadyTimeoutMs = 1000;

// One command line from arguments by the quoting rules of the system's command-line parser: an
// argument holding a space, tab, line break, vertical tab or double quote is put in double quotes,
// its quotes escaped and the backslashes before a quote (or before the closing quote) doubled.
// Arguments are separated by one space; an empty one adds nothing after its space.
std::u16string ArgvToCommandLine(const std::vector<std::u16string>& arguments);

// The relauncher with this executable (base::FILE_EXE): false, logged, when there is none or it
// cannot be started.
bool RelaunchApplication(const std::vector<std::u16string>& app_arguments);
// True when the relauncher was started; waits at most kRelauncherReadyTimeoutMs for its readiness,
// whose arrival does not change the answer.
bool StartRelauncher(const std::string& executable, const std::vector<std::u16string>& relauncher_arguments,
                     const std::vector<std::u16string>& app_arguments);
// The relauncher's main routine over its own arguments: 1 on a malformed command line or when
// the application cannot be started; on success it does not return (the process is the new
// instance).
int RunRelauncher();
int RunRelauncherWithArguments(const std::vector<std::u16string>& arguments);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_RELAUNCHER_H_
