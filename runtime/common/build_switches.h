// Build switches: seven bytes of the executable's constant data, fixed when it is built (the
// BRONTILE_BUILD_SWITCH_<n> options); a switch is on exactly when its byte is '1'. One table for
// every reader.
//   0  script-runtime mode may be selected by its environment variable
//   1  stored sessions keep their cookies encrypted; the integrated-authentication library switch
//      is honoured
//   2  the runtime-options environment variable (NODE_OPTIONS) is read and kept
//   3  the runtime's debugging options on the command line are kept, and its debug signal handler
//      is installed
//   4  (no reader)
//   5  the browser looks for the application in its archive only
//   6  the browser process loads its own script-engine snapshot file
#ifndef BRONTILE_RUNTIME_COMMON_BUILD_SWITCHES_H_
#define BRONTILE_RUNTIME_COMMON_BUILD_SWITCHES_H_

namespace runtime {

inline constexpr int kBuildSwitchCount = 7;
// What precedes the seven bytes in the executable's constant data, so that they can be found.
inline constexpr char kBuildSwitchMarker[] = "brontile-build-switches:";

bool IsBuildSwitch0On();
bool IsBuildSwitch1On();
bool IsBuildSwitch2On();
bool IsBuildSwitch3On();
bool IsBuildSwitch4On();
bool IsBuildSwitch5On();
bool IsBuildSwitch6On();

// The named readers.
inline bool IsScriptRuntimeModeAllowed() { return IsBuildSwitch0On(); }
inline bool IsRuntimeOptionsVariableAllowed() { return IsBuildSwitch2On(); }
inline bool AreRuntimeDebuggerOptionsAllowed() { return IsBuildSwitch3On(); }
inline bool IsAppArchiveOnly() { return IsBuildSwitch5On(); }

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_BUILD_SWITCHES_H_
