// The command-line arguments as the process received them (UTF-16, in their given order, the
// program first), kept by the start-up code before the engine reads and rewrites its own command
// line. The script runtime's process.argv, the relaunch and the second-instance message take them
// from here. Any thread.
#ifndef BRONTILE_RUNTIME_COMMON_SAVED_COMMAND_LINE_H_
#define BRONTILE_RUNTIME_COMMON_SAVED_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace runtime {

// Set once at start-up (a later call replaces the list).
void SaveCommandLineArguments(std::vector<std::u16string> arguments);
// Empty until the start-up code saved them.
std::vector<std::u16string> SavedCommandLineArguments();
// The same, each converted to UTF-8.
std::vector<std::string> SavedCommandLineArgumentsUtf8();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_SAVED_COMMAND_LINE_H_
