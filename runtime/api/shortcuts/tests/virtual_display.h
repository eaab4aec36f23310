// An X server of the test's own (Xvfb on a display number it picks), for tests that claim keys
// from the desktop and press them with xdotool.
#ifndef BRONTILE_RUNTIME_API_SHORTCUTS_TESTS_VIRTUAL_DISPLAY_H_
#define BRONTILE_RUNTIME_API_SHORTCUTS_TESTS_VIRTUAL_DISPLAY_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace runtime::testing {

class VirtualDisplay {
 public:
  // Starts the server and waits until it accepts clients; name() is empty when it did not start.
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "320x240x24",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it is ready.
    char buffer[32];
    std::string number;
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) {
      number.append(buffer, static_cast<size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    if (const size_t end = number.find('\n'); end != std::string::npos) name_ = ":" + number.substr(0, end);
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_API_SHORTCUTS_TESTS_VIRTUAL_DISPLAY_H_
