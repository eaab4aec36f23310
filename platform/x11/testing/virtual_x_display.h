// An X server of a test's own: Xvfb on a display number it picks (-displayfd), optionally with a
// small window manager (openbox) where state requests must take effect, and the X tools the tests
// read what they check with (xwininfo, xprop, xwd, xdotool).
//
//   VirtualXDisplay display({.width = 640, .height = 480, .window_manager = true});
//   if (!display.ok()) GTEST_SKIP() << display.skip_reason();
//   std::string geometry = display.Run("xwininfo -id 0x400001");
#ifndef BRONTILE_PLATFORM_X11_TESTING_VIRTUAL_X_DISPLAY_H_
#define BRONTILE_PLATFORM_X11_TESTING_VIRTUAL_X_DISPLAY_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform::x11::testing {

struct VirtualXDisplayOptions {
  int32_t width = 640;
  int32_t height = 480;
  bool window_manager = false;
};

class VirtualXDisplay {
 public:
  explicit VirtualXDisplay(VirtualXDisplayOptions options = {});
  ~VirtualXDisplay();
  VirtualXDisplay(const VirtualXDisplay&) = delete;
  VirtualXDisplay& operator=(const VirtualXDisplay&) = delete;

  // Whether the server (and the window manager, when asked for) runs; otherwise why not.
  bool ok() const { return !name_.empty() && skip_reason_.empty(); }
  const std::string& skip_reason() const { return skip_reason_; }
  // ":N".
  const std::string& name() const { return name_; }
  // The server's process id (-1 once it ended).
  pid_t server_pid() const { return server_; }

  // Runs a shell command with DISPLAY set to this server; its standard output (empty on failure).
  std::string Run(const std::string& command) const;
  // Ends the server now (the window manager with it), as a display that goes away would.
  void Kill();

 private:
  pid_t server_ = -1;
  pid_t window_manager_ = -1;
  std::string name_;
  std::string skip_reason_;
  std::string directory_;
};

// Whether a program is on PATH.
bool HasProgram(const std::string& name);

// Compares an xwd dump of a window (`xwd -silent -id <window>`) with raw 32-bit BGRA rows of the
// same size, pixel for pixel, with a few lines of Python: "equal", or the first difference as
// "differs at x,y: xwd #RRGGBB, expected #RRGGBB" (or what kept the dump from being read).
// The comparison's Python script: `python3 - <xwd file> <bgra file> <width> <height>`.
const char* XwdComparisonScript();
std::string CompareXwdWithBgra(const VirtualXDisplay& display, const std::string& window_id, const std::string& bgra_file,
                               int32_t width, int32_t height);

}  // namespace platform::x11::testing

#endif  // BRONTILE_PLATFORM_X11_TESTING_VIRTUAL_X_DISPLAY_H_
