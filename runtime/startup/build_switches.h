// Build switches: bytes of constant data fixed when the executable is built ('1' is on).
//   0  script-runtime mode may be selected by its environment variable
//   2  script-runtime mode keeps NODE_OPTIONS in the environment
//   6  the browser process loads its own script-engine snapshot file
#ifndef BRONTILE_RUNTIME_STARTUP_BUILD_SWITCHES_H_
#define BRONTILE_RUNTIME_STARTUP_BUILD_SWITCHES_H_

namespace runtime {

bool IsBuildSwitch0On();
bool IsBuildSwitch2On();
bool IsBuildSwitch6On();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_STARTUP_BUILD_SWITCHES_H_
