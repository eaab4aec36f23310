// A printer of the test's own: ippeveprinter on a free loopback port, announced through a private
// avahi-daemon on a private system bus (ippeveprinter needs DNS-SD), avahi on the loopback
// interface only. Everything ends when the object goes.
//
//   TestPrinter printer;
//   const std::string why = printer.Start(folder, {"-k", "-f", "application/pdf"});
//   if (!why.empty()) GTEST_SKIP() << why;   // or fail: see Start
//   ... printer.uri() ...
#ifndef BRONTILE_RUNTIME_BROWSER_PRINTING_TESTS_TEST_PRINTER_H_
#define BRONTILE_RUNTIME_BROWSER_PRINTING_TESTS_TEST_PRINTER_H_

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/process/process.h"
#include "net/tests/http_test_server.h"
#include "runtime/api/tests/ready_child.h"

namespace runtime::testing {

class TestPrinter {
 public:
  TestPrinter() = default;
  TestPrinter(const TestPrinter&) = delete;
  TestPrinter& operator=(const TestPrinter&) = delete;
  ~TestPrinter() {
    for (base::Process* process : {&printer_, &avahi_})
      if (process->IsValid()) process->Terminate(/*force=*/false, /*wait=*/true);
  }

  // Starts the printer "Test Printer" with `arguments` (ippeveprinter's options besides its port,
  // spool folder and host name), its spool under `folder`. Empty when it runs; otherwise why not:
  // a text starting "skip: " when the machine cannot run one (a program is missing, another
  // avahi-daemon runs here), "fail: " when one of them did not start.
  std::string Start(const std::string& folder, const std::vector<std::string>& arguments) {
    for (const char* program : {"ippeveprinter", "avahi-daemon", "dbus-daemon", "dbus-send"})
      if (!HasProgram(program)) return std::string("skip: ") + program + " is missing";
    bus_ = StartPrivateSessionBus(folder);
    if (bus_->line().empty()) return "fail: dbus-daemon did not start";
    std::ofstream(folder + "/avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                             "[publish]\npublish-addresses=no\npublish-hinfo=no\n"
                                             "publish-workstation=no\n";
    base::LaunchOptions options;
    options.environment["DBUS_SYSTEM_BUS_ADDRESS"] = bus_->line();
    avahi_ = base::LaunchProcess(
        {"avahi-daemon", "--no-chroot", "--no-drop-root", "--no-rlimits", "-f", folder + "/avahi.conf"}, options);
    if (!avahi_.IsValid()) return "fail: avahi-daemon did not start";
    const std::string ready_query = "DBUS_SYSTEM_BUS_ADDRESS='" + bus_->line() +
                                    "' dbus-send --system --print-reply --dest=org.freedesktop.Avahi / "
                                    "org.freedesktop.Avahi.Server.GetVersionString >/dev/null 2>&1";
    for (int i = 0; i < 100 && std::system(ready_query.c_str()) != 0; ++i) {
      int exit_code = 0;
      // Only one avahi-daemon runs on a machine (its pid file is fixed).
      if (avahi_.WaitForExitWithTimeout(base::TimeDelta::FromMilliseconds(100), &exit_code)) {
        avahi_ = base::Process();
        return "skip: avahi-daemon could not start (another one runs here)";
      }
    }
    if (std::system(ready_query.c_str()) != 0) return "fail: avahi-daemon did not start";
    port_ = ::net::testing::FreeLocalPort();
    const std::string spool = folder + "/spool";
    std::filesystem::create_directories(spool);
    std::vector<std::string> argv = {"ippeveprinter", "-p", std::to_string(port_), "-d", spool, "-n", "localhost"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back("Test Printer");
    printer_ = base::LaunchProcess(argv, options);
    for (int i = 0; i < 100 && !Accepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!Accepts(port_)) return "fail: ippeveprinter did not start";
    return std::string();
  }

  std::string uri() const { return "ipp://localhost:" + std::to_string(port_) + "/ipp/print"; }

  // Writes an attributes file for Start's "-a": a PDF printer whose defaults differ from a job's,
  // `copies` copies on `sides` (a two-sided keyword), in grey. Its path.
  static std::string WriteGreyDuplexAttributes(const std::string& folder, int copies, const std::string& sides) {
    const std::string path = folder + "/printer.conf";
    std::ofstream(path) << "ATTR mimeMediaType document-format-supported application/pdf\n"
                        << "ATTR keyword sides-supported one-sided," << sides << "\n"
                        << "ATTR keyword sides-default " << sides << "\n"
                        << "ATTR keyword print-color-mode-supported monochrome,color\n"
                           "ATTR keyword print-color-mode-default monochrome\n"
                           "ATTR rangeOfInteger copies-supported 1-99\n"
                        << "ATTR integer copies-default " << copies << "\n";
    return path;
  }

  static bool HasProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
  }

 private:
  static bool Accepts(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return connected;
  }

  std::unique_ptr<ReadyChild> bus_;
  base::Process avahi_;
  base::Process printer_;
  int port_ = 0;
};

}  // namespace runtime::testing

#endif  // BRONTILE_RUNTIME_BROWSER_PRINTING_TESTS_TEST_PRINTER_H_
