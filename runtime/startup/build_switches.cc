#include "runtime/startup/build_switches.h"

#ifndef BRONTILE_BUILD_SWITCHES
#define BRONTILE_BUILD_SWITCHES "1001000"
#endif

namespace runtime {
namespace {
// Kept as data, so that a built executable can be inspected (and patched) for its switches.
volatile const char kBuildSwitches[] = BRONTILE_BUILD_SWITCHES;
bool IsOn(int index) { return index < static_cast<int>(sizeof(kBuildSwitches)) - 1 && kBuildSwitches[index] == '1'; }
}  // namespace

bool IsBuildSwitch0On() { return IsOn(0); }
bool IsBuildSwitch2On() { return IsOn(2); }
bool IsBuildSwitch6On() { return IsOn(6); }

}  // namespace runtime
