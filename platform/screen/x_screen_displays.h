// The displays of the X display: its RandR monitors (else the screen: the root window's size), at
// the scale of the server's resources, with the work area of _NET_WORKAREA, read again when RandR
// announces a change of the screen, a CRTC or an output (libxcb-randr, loaded on first use). Main
// thread only.
#ifndef BRONTILE_PLATFORM_SCREEN_X_SCREEN_DISPLAYS_H_
#define BRONTILE_PLATFORM_SCREEN_X_SCREEN_DISPLAYS_H_

#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen/platform_screen.h"

namespace platform::x11 {
class XConnection;
}

namespace platform {

// The screen as a display (id 1), in units of its scale; none when the server cannot answer.
std::optional<ScreenDisplay> ReadXScreenDisplay(x11::XConnection* connection);
// One display per RandR monitor (the outputs' monitors, RandR 1.5; the primary one first), its id
// its first output's, its work area the part of _NET_WORKAREA on it; the screen alone
// (ReadXScreenDisplay) on a server without them. Empty when the server cannot answer.
std::vector<ScreenDisplay> ReadXScreenDisplays(x11::XConnection* connection);
// The RandR monitors' names (their display devices), each with the id its display has in
// ReadXScreenDisplays, in that order. Nullopt when the server has no RandR 1.5 or cannot answer.
struct XMonitorName {
  std::string name;
  int64_t display_id = 0;
};
std::optional<std::vector<XMonitorName>> ReadXMonitorNames(x11::XConnection* connection);
// Calls `changed` for each RandR screen change; false when the server (or this process) has no
// RandR.
bool WatchXScreenChanges(x11::XConnection* connection, std::function<void()> changed);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_SCREEN_X_SCREEN_DISPLAYS_H_
