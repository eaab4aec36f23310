// A child process of a test whose first line of output says it is ready (and what it has to say).
// Ended with SIGTERM when the object goes.
#ifndef BRONTILE_RUNTIME_API_TESTS_READY_CHILD_H_
#define BRONTILE_RUNTIME_API_TESTS_READY_CHILD_H_

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace runtime::testing {

class ReadyChild {
 public:
  explicit ReadyChild(std::vector<std::string> argv) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> args;
      for (std::string& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line_ += c;
    close(fds[0]);
  }
  ~ReadyChild() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  ReadyChild(const ReadyChild&) = delete;
  ReadyChild& operator=(const ReadyChild&) = delete;
  const std::string& line() const { return line_; }

 private:
  pid_t pid_ = -1;
  std::string line_;
};

// A private session bus (dbus-daemon) listening at `folder`/bus, its configuration written there;
// line() is its address, empty when it did not start.
inline std::unique_ptr<ReadyChild> StartPrivateSessionBus(const std::string& folder) {
  const std::string config = folder + "/bus.conf";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << folder
                        << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>";
  return std::make_unique<ReadyChild>(std::vector<std::string>{
      "dbus-daemon", "--nofork", "--nopidfile", "--print-address=1", "--config-file=" + config});
}

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_API_TESTS_READY_CHILD_H_
