#include "runtime/common/build_switches.h"

#ifndef BRONTILE_BUILD_SWITCHES
#define BRONTILE_BUILD_SWITCHES "1101000"
#endif

namespace runtime {
namespace {

static_assert(sizeof(BRONTILE_BUILD_SWITCHES) - 1 == kBuildSwitchCount, "seven switch bytes");
// Constant data behind a marker, so that a built executable can be inspected (and patched) for its
// switches; every test reads its byte through a volatile access, so none is folded away.
[[gnu::used]] const char kBuildSwitchData[] = "brontile-build-switches:" BRONTILE_BUILD_SWITCHES;
constexpr int kFirstSwitchByte = sizeof(kBuildSwitchMarker) - 1;

bool IsOn(int index) {
  return *static_cast<const volatile char*>(&kBuildSwitchData[kFirstSwitchByte + index]) == '1';
}

}  // namespace

bool IsBuildSwitch0On() { return IsOn(0); }
bool IsBuildSwitch1On() { return IsOn(1); }
bool IsBuildSwitch2On() { return IsOn(2); }
bool IsBuildSwitch3On() { return IsOn(3); }
bool IsBuildSwitch4On() { return IsOn(4); }
bool IsBuildSwitch5On() { return IsOn(5); }
bool IsBuildSwitch6On() { return IsOn(6); }

}  // namespace runtime
