// The command-line and environment modules (`commandLine` and `environment` of
// require('brontile')): the process's own command line, which every later reader in the process
// sees, and its environment variables.
//   commandLine: hasSwitch(name), getSwitchValue(name), appendSwitch(name[, value]),
//                removeSwitch(name), appendArgument(arg)
//   environment: getVar(name) -> string | null, hasVar(name), setVar(name, value), unsetVar(name)
// A switch whose name ends in "-path" (any letter case) or is "log-file" takes a file path.
#ifndef BRONTILE_RUNTIME_COMMON_COMMAND_LINE_MODULE_H_
#define BRONTILE_RUNTIME_COMMON_COMMAND_LINE_MODULE_H_

namespace runtime {

inline constexpr char kCommandLineModuleName[] = "brontile_common_command_line";
inline constexpr char kEnvironmentModuleName[] = "brontile_common_environment";
inline constexpr char kPathSwitchSuffix[] = "-path";
inline constexpr char kPathSwitchName[] = "log-file";

void RegisterCommandLineModule();
void RegisterEnvironmentModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_COMMAND_LINE_MODULE_H_
