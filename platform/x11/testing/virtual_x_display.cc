/*
 * Starts Xvfb, and openbox if asked for, as child processes and runs X tools against that display
 * through the shell. The constructor blocks until each child reports that it is up, or returns
 * early with skip_reason_ set; the server reports over a pipe, the window manager over a FIFO in a
 * temporary directory. The two process ids are shared state: Kill ends whichever is still
 * positive, and the destructor calls it before removing the FIFO. CompareXwdWithBgra builds on
 * Run: it dumps a window and has a Python script compare the pixels.
 */
#include "platform/x11/testing/virtual_x_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace platform::x11::testing {
namespace {

void EndChild(pid_t* pid) {
  // Zero or below means no child; given to kill, such a value would signal a whole process group
  // or more.
  if (*pid <= 0) return;
  kill(*pid, SIGTERM);
  // Blocks until the child is gone and reaps it, so that no zombie stays behind.
  waitpid(*pid, nullptr, 0);
  *pid = -1;
}

// Reads a dump's header (25 big-endian words), skips its name and colour map, then compares
// the pixels as the dump's byte order and masks give them.
constexpr char kCompareScript[] = R"PY(
import struct, sys
dump = open(sys.argv[1], 'rb').read()
expected = open(sys.argv[2], 'rb').read()
width, height = int(sys.argv[3]), int(sys.argv[4])
h = struct.unpack('>25I', dump[:100])
header_size, pixmap_format, depth, w, hh = h[0], h[2], h[3], h[4], h[5]
byte_order, bpp, bytes_per_line, ncolors = h[7], h[11], h[12], h[19]
if pixmap_format != 2 or bpp != 32 or depth not in (24, 32):
    print('unreadable dump: format %d, %d bits per pixel, depth %d' % (pixmap_format, bpp, depth)); sys.exit()
if (w, hh) != (width, height):
    print('size %dx%d, expected %dx%d' % (w, hh, width, height)); sys.exit()
data = dump[header_size + ncolors * 12:]
fmt = '<I' if byte_order == 0 else '>I'
for y in range(height):
    row = data[y * bytes_per_line:]
    for x in range(width):
        got = struct.unpack_from(fmt, row, x * 4)[0] & 0xFFFFFF
        want = struct.unpack_from('<I', expected, (y * width + x) * 4)[0] & 0xFFFFFF
        if got != want:
            print('differs at %d,%d: xwd #%06X, expected #%06X' % (x, y, got, want)); sys.exit()
print('equal')
)PY";

}  // namespace

const char* XwdComparisonScript() { return kCompareScript; }

bool HasProgram(const std::string& name) {
  const std::string command = "command -v " + name + " >/dev/null 2>&1";
  // The shell exits with 0 only if it finds the name; a failed system() gives -1 and counts as not
  // found.
  return system(command.c_str()) == 0;
}

VirtualXDisplay::VirtualXDisplay(VirtualXDisplayOptions options) {
  if (!HasProgram("Xvfb")) {
    skip_reason_ = "Xvfb is not installed (package xvfb)";
    return;
  }
  if (options.window_manager && !HasProgram("openbox")) {
    skip_reason_ = "openbox is not installed (package openbox)";
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) {
    skip_reason_ = "no pipe for Xvfb's display number";
    return;
  }
  // The default options give "640x480x24"; the comparison script accepts depth 24.
  const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
  server_ = fork();
  if (server_ == 0) {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    // -noreset: root properties a test sets stay when its clients go.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0", screen.c_str(),
           static_cast<char*>(nullptr));
    // Reached only when exec fails. The exit closes the child's end of the pipe, which the parent
    // reads as end of file.
    _exit(127);
  }
  // If this copy of the write end stayed open, the read below would never see end of file from a
  // server that died.
  close(fds[1]);
  // The server writes its display number once it accepts clients.
  char buffer[32];
  std::string number;
  ssize_t n;
  // The number may come in pieces, so reading goes on to the newline or to end of file.
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
    number.append(buffer, static_cast<size_t>(n));
    if (number.find('\n') != std::string::npos) break;
  }
  close(fds[0]);
  const size_t end = number.find('\n');
  // A failed fork ends here too: the pipe then has no writer and nothing is read.
  if (end == std::string::npos) {
    skip_reason_ = "Xvfb did not start";
    return;
  }
  // "99\n" becomes ":99".
  name_ = ":" + number.substr(0, end);
  if (!options.window_manager) return;

  // openbox runs its start-up command once it manages the screen: the command writes to a FIFO
  // this side reads.
  char directory[] = "/tmp/brontile-x-XXXXXX";
  if (!mkdtemp(directory)) {
    skip_reason_ = "no directory for the window manager's FIFO";
    return;
  }
  directory_ = directory;
  const std::string fifo = directory_ + "/ready";
  if (mkfifo(fifo.c_str(), 0600) != 0) {
    skip_reason_ = "no FIFO for the window manager";
    return;
  }
  window_manager_ = fork();
  if (window_manager_ == 0) {
    // Set after the fork, so the test process keeps its own DISPLAY.
    setenv("DISPLAY", name_.c_str(), 1);
    const std::string startup = "sh -c 'echo ready > " + fifo + "'";
    // No session manager.
    execlp("openbox", "openbox", "--sm-disable", "--startup", startup.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Read until the line comes, or the window manager ends without writing it.
  const int ready = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  std::string line;
  // The FIFO is opened without blocking because a blocking open would hang if openbox ended before
  // a writer came. Half a second of silence leads to a look at the process instead.
  while (ready >= 0 && line.find('\n') == std::string::npos) {
    pollfd entry{ready, POLLIN, 0};
    if (poll(&entry, 1, 500) > 0 && (entry.revents & POLLIN)) {
      n = read(ready, buffer, sizeof(buffer));
      if (n > 0) line.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (waitpid(window_manager_, nullptr, WNOHANG) == window_manager_) {
      // The process has been reaped here, so its id must not reach EndChild, which would signal a
      // number the system may have given to another process.
      window_manager_ = -1;
      break;
    }
  }
  if (ready >= 0) close(ready);
  // name_ is set by now, so the reason alone makes ok() false.
  if (line.find("ready") == std::string::npos) skip_reason_ = "openbox did not start";
}

VirtualXDisplay::~VirtualXDisplay() {
  Kill();
  if (!directory_.empty()) {
    // The FIFO goes first, since rmdir removes only an empty directory.
    unlink((directory_ + "/ready").c_str());
    rmdir(directory_.c_str());
  }
}

void VirtualXDisplay::Kill() {
  // The window manager ends while its display still exists. EndChild leaves -1 behind, so a second
  // call, as from the destructor, does nothing.
  EndChild(&window_manager_);
  EndChild(&server_);
}

std::string VirtualXDisplay::Run(const std::string& command) const {
  // The assignment in front sets DISPLAY for the command alone, not for this process.
  const std::string full = "DISPLAY=" + name_ + " " + command;
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return std::string();
  std::string output;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
  pclose(pipe);
  // The exit status is dropped: a command that fails midway still returns what it printed.
  return output;
}

std::string CompareXwdWithBgra(const VirtualXDisplay& display, const std::string& window_id,
                               const std::string& bgra_file, int32_t width, int32_t height) {
  // The dump and the script lie beside the BGRA file and are removed at the end; the BGRA file
  // stays.
  const std::string dump = bgra_file + ".xwd";
  display.Run("xwd -silent -id " + window_id + " > " + dump);
  const std::string script = bgra_file + ".py";
  FILE* file = fopen(script.c_str(), "w");
  if (!file) return "cannot write the comparison script";
  fputs(kCompareScript, file);
  fclose(file);
  // Error output joins the result, so a Python failure shows up as the text a test compares with
  // "equal".
  std::string result = display.Run("python3 " + script + " " + dump + " " + bgra_file + " " + std::to_string(width) +
                                   " " + std::to_string(height) + " 2>&1");
  unlink(script.c_str());
  unlink(dump.c_str());
  while (!result.empty() && result.back() == '\n') result.pop_back();
  return result;
}

}  // namespace platform::x11::testing
