// A private system bus for tests: a dbus-daemon of the test's own, and on it (when asked) the
// wireless device service mocked by python3-dbusmock's bluez5 template, driven with dbus-send.
#ifndef BRONTILE_ENGINE_BROWSER_DEVICE_TESTS_PRIVATE_SYSTEM_BUS_H_
#define BRONTILE_ENGINE_BROWSER_DEVICE_TESTS_PRIVATE_SYSTEM_BUS_H_

#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace engine::testing {

// Runs a dbus-daemon as a child process in a temporary directory of its own and learns its address
// through a pipe. StartMockService forks a second child pointed at that address, and the remaining
// helpers drive the mock through Send, which runs dbus-send in a shell. A caller checks that
// address() is not empty, waits for StartMockService to return true, and adds an adapter before it
// powers it or gives it devices. The destructor stops both children and removes the directory.
class PrivateSystemBus {
 public:
  PrivateSystemBus() {
    char pattern[] = "/tmp/brontile-bus-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir_ = pattern;
    const std::string config = dir_ + "/bus.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the fork. The policy lets any client own any name, which the mock needs to claim org.bluez.
    std::ofstream(config) << "<busconfig><type>system</type><listen>unix:path=" << dir_
                          << "/bus</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    int fds[2];
    if (pipe(fds) != 0) return;
    daemon_ = fork();
    if (daemon_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      const std::string config_arg = "--config-file=" + config;
      execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", "--print-address=1", config_arg.c_str(),
             static_cast<char*>(nullptr));
      // Reached only if exec failed. _exit skips the exit handlers and buffered output copied from
      // the parent, and the closed pipe leaves address_ empty.
      _exit(127);
    }
    // While the parent held this end open, the read below would never see end of file if the
    // daemon died.
    close(fds[1]);
    char c;
    std::string line;
    while (read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    address_ = line;
  }
  ~PrivateSystemBus() {
    for (pid_t pid : {mock_, daemon_}) {
      // kill with -1 would signal every process this user may signal, and with 0 the whole process
      // group.
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }

  // Starts the mocked service and waits until it owns its name.
  bool StartMockService(const std::string& python) {
    mock_ = fork();
    if (mock_ == 0) {
      setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      execl(python.c_str(), python.c_str(), "-m", "dbusmock", "--template", "bluez5", static_cast<char*>(nullptr));
      _exit(127);
    }
    // Up to 200 tries 25 ms apart, so at least 5 seconds before giving up, for instance when
    // python could not be run.
    for (int i = 0; i < 200; ++i) {
      if (Send("--dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
               "string:org.bluez")
              .find("true") != std::string::npos)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // dbus-send --print-reply on this bus with `arguments`; the reply's text.
  std::string Send(const std::string& arguments) const {
    // The shell splits `arguments`, so callers quote values with spaces. Errors come back as text
    // in the result; there is no separate status.
    const std::string command =
        "DBUS_SYSTEM_BUS_ADDRESS='" + address_ + "' dbus-send --system --print-reply " + arguments + " 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buffer[512];
      size_t n;
      while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
      pclose(p);
    }
    return out;
  }
  void AddAdapter(const std::string& name) {
    Send("--dest=org.bluez /org/bluez org.bluez.Mock.AddAdapter string:" + name + " string:" + name);
  }
  void SetPowered(const std::string& adapter, bool powered) {
    Send("--dest=org.bluez /org/bluez/" + adapter +
         " org.freedesktop.DBus.Properties.Set string:org.bluez.Adapter1 string:Powered variant:boolean:" +
         (powered ? "true" : "false"));
  }
  // The name is quoted for the shell, so it may hold spaces but no single quote.
  void AddDevice(const std::string& adapter, const std::string& address, const std::string& name) {
    Send("--dest=org.bluez /org/bluez org.bluez.Mock.AddDevice string:" + adapter + " string:" + address +
         " string:'" + name + "'");
  }

 private:
  std::string dir_;
  std::string address_;
  // -1 means never started, which the destructor skips.
  pid_t daemon_ = -1;
  pid_t mock_ = -1;
};

}  // namespace engine::testing

#endif  // BRONTILE_ENGINE_BROWSER_DEVICE_TESTS_PRIVATE_SYSTEM_BUS_H_
