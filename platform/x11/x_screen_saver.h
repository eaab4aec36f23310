// What the X server's screen-saver extension (MIT-SCREEN-SAVER) knows of the user: the time since
// the last key press or pointer motion any client of the server saw. libxcb-screensaver is loaded
// with the first question. UI thread only, as the connection.
#ifndef BRONTILE_PLATFORM_X11_X_SCREEN_SAVER_H_
#define BRONTILE_PLATFORM_X11_X_SCREEN_SAVER_H_

#include <cstdint>
#include <optional>

namespace platform::x11 {

class XConnection;

// Milliseconds since the server's last input; nullopt when the server lacks the extension, the
// library cannot be loaded or the server does not answer.
std::optional<uint32_t> InputIdleMilliseconds(XConnection& connection);

}  // namespace platform::x11

#endif  // BRONTILE_PLATFORM_X11_X_SCREEN_SAVER_H_
