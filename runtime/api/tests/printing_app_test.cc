// Printing in a real application: a page's PDF document read back with qpdf and poppler, a job
// sent to an IPP printer (ippeveprinter, announced through a private avahi-daemon on a private
// bus, on the loopback interface only) and the printer list without a print server.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "runtime/api/tests/app_runner.h"
#include "runtime/api/tests/ready_child.h"

namespace runtime {
namespace {

constexpr char kPrintingMain[] = R"JS(
const { app, PageWindow, printing } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const w = new PageWindow({ width: 400, height: 300, show: false, pagePreferences: { pageBackgroundColor: '#336699' } });
  const page = w.page;
  const loaded = new Promise((resolve) => page.once('main-frame-ready', resolve));
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  await loaded;
  const lines = [];
  const pdf = await page.printToPdf({});
  fs.writeFileSync(path.join(__dirname, 'page.pdf'), pdf);
  lines.push('pdf ' + Buffer.isBuffer(pdf));
  const settle = (promise) => promise.then(() => 'resolved', (e) => e.message);
  lines.push('scale ' + await settle(page.printToPdf({ scale: 5 })));
  lines.push('range ' + await settle(page.printToPdf({ pageRanges: '2' })));
  for (const args of [['x'], [{}, 5], [{ pageRanges: [{ from: 0, to: 2147483647 }] }]]) {
    try { page.print(...args); lines.push('printed'); } catch (e) { lines.push('threw ' + e.message); }
  }
  const outcome = (options) => new Promise((resolve) => page.print(options, (ok, reason) => resolve(ok + ' ' + reason)));
  lines.push('unknown ' + await outcome({ silent: true, deviceName: 'no-such-printer' }));
  if (process.env.TEST_PRINTER) lines.push('sent ' + await outcome({ silent: true, deviceName: process.env.TEST_PRINTER }));
  lines.push('list ' + JSON.stringify(await Promise.all([printing.getPrinterList(), printing.getPrinterList()])));
  console.log('report ' + lines.join('|'));
  app.exit(0);
});
)JS";

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return connected;
}

bool HasProgram(const char* name) {
  return !testing::CommandOutput(std::string("command -v ") + name + " 2>/dev/null").empty();
}

// A process of the test, ended when the object goes.
struct TestProcess {
  base::Process process;
  ~TestProcess() {
    if (process.IsValid()) process.Terminate(/*force=*/false, /*wait=*/true);
  }
};

class PrintingAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  testing::AppOutcome Run(std::map<std::string, std::string> env) {
    const std::filesystem::path dir = AppDir();
    std::filesystem::create_directories(dir);
    const std::map<std::string, std::string> files = {
        {"package.json", R"({"main": "main.js"})"}, {"main.js", kPrintingMain}, {"index.html", "<p>page</p>"}};
    for (const auto& [name, text] : files) EXPECT_TRUE(base::WriteFile(base::FilePath((dir / name).string()), text));
    env["BRONTILE_WINDOW_STATE"] = temp_.GetPath().value() + "/windows.json";
    // Nothing listens on port 1: there is no print server.
    env["CUPS_SERVER"] = "127.0.0.1:1";
    return testing::RunApplication(dir.string(), temp_.GetPath(), env);
  }
  std::filesystem::path AppDir() const { return temp_.GetPath().value() / std::filesystem::path("app"); }

  // The page rendered at 96 per inch (the surface's own density), as PPM bytes.
  std::string Render(const std::string& pdf) {
    const std::string out = temp_.GetPath().value() + "/render";
    testing::CommandOutput("pdftoppm -r 96 -singlefile '" + pdf + "' '" + out + "'");
    std::string image;
    base::ReadFileToString(base::FilePath(out + ".ppm"), &image);
    return image;
  }

  void ExpectPageDocument(const std::string& pdf) {
    EXPECT_NE(testing::CommandOutput("qpdf --check '" + pdf + "' 2>&1").find("No syntax or stream encoding errors"),
              std::string::npos);
    const std::string info = testing::CommandOutput("pdfinfo '" + pdf + "'");
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find("612 x 792 pts (letter)"), std::string::npos) << info;
    const std::string image = Render(pdf);
    ASSERT_EQ(image.rfind("P6\n816 1056\n255\n", 0), 0u);
    const size_t header = image.find("255\n") + 4;
    const auto pixel = [&](int x, int y) { return image.substr(header + (size_t(y) * 816 + x) * 3, 3); };
    // Inside the 0.4-inch margins (38.4 pixels) the page's background, outside it the paper.
    EXPECT_EQ(pixel(60, 60), std::string("\x33\x66\x99"));
    EXPECT_EQ(pixel(20, 20), std::string("\xff\xff\xff"));
  }

  base::ScopedTempDir temp_;
};

constexpr char kCommonReport[] =
    "report pdf true|scale Invalid print parameters: scale is outside [0.1 - 2] range|"
    "range Failed to generate PDF: Page range exceeds page count|threw Invalid print settings specified.|"
    "threw Invalid optional callback provided.|threw pageRanges: 'from' and 'to' must be below 2147483647|"
    "unknown false Invalid deviceName provided|";

TEST_F(PrintingAppTest, APageBecomesAPdfOfItsBackgroundAndThePrinterListIsEmptyWithoutAServer) {
  testing::AppOutcome run = Run({});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(std::string(kCommonReport) + "list [[],[]]"), std::string::npos) << run.out << run.err;
  ExpectPageDocument((AppDir() / "page.pdf").string());
}

TEST_F(PrintingAppTest, ASilentPrintSendsTheSameDocumentToThePrinter) {
  for (const char* program : {"ippeveprinter", "avahi-daemon", "dbus-daemon"})
    if (!HasProgram(program)) GTEST_SKIP() << program << " is missing";
  const std::string folder = temp_.GetPath().value();
  // The printer announces itself through avahi, which needs a system bus: both private, avahi on
  // the loopback interface only.
  std::unique_ptr<testing::ReadyChild> bus = testing::StartPrivateSessionBus(folder);
  ASSERT_FALSE(bus->line().empty()) << "dbus-daemon did not start";
  std::ofstream(folder + "/avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                           "[publish]\npublish-addresses=no\npublish-hinfo=no\n"
                                           "publish-workstation=no\n";
  base::LaunchOptions options;
  options.environment["DBUS_SYSTEM_BUS_ADDRESS"] = bus->line();
  TestProcess avahi{base::LaunchProcess(
      {"avahi-daemon", "--no-chroot", "--no-drop-root", "--no-rlimits", "-f", folder + "/avahi.conf"}, options)};
  ASSERT_TRUE(avahi.process.IsValid());
  const std::string ready_query = "DBUS_SYSTEM_BUS_ADDRESS='" + bus->line() +
                                  "' dbus-send --system --print-reply --dest=org.freedesktop.Avahi / "
                                  "org.freedesktop.Avahi.Server.GetVersionString 2>/dev/null";
  for (int i = 0; i < 100 && testing::CommandOutput(ready_query).empty(); ++i) {
    int exit_code = 0;
    // Only one avahi-daemon runs on a machine (its pid file is fixed).
    if (avahi.process.WaitForExitWithTimeout(base::TimeDelta::FromMilliseconds(100), &exit_code)) {
      avahi.process = base::Process();
      GTEST_SKIP() << "avahi-daemon could not start (another one runs here)";
    }
  }
  ASSERT_FALSE(testing::CommandOutput(ready_query).empty()) << "avahi-daemon did not start";
  const int port = FreePort();
  const std::string spool = folder + "/spool";
  std::filesystem::create_directories(spool);
  TestProcess printer{base::LaunchProcess({"ippeveprinter", "-p", std::to_string(port), "-d", spool, "-k", "-f",
                                           "application/pdf", "-n", "localhost", "Test Printer"},
                                          options)};
  for (int i = 0; i < 100 && !Accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(Accepts(port)) << "ippeveprinter did not start";

  testing::AppOutcome run = Run({{"TEST_PRINTER", "ipp://localhost:" + std::to_string(port) + "/ipp/print"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find(std::string(kCommonReport) + "sent true |list [[],[]]"), std::string::npos)
      << run.out << run.err;
  std::vector<std::string> jobs;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(spool))
    if (entry.path().extension() == ".pdf") jobs.push_back(entry.path().string());
  ASSERT_EQ(jobs.size(), 1u);
  ExpectPageDocument(jobs[0]);
  EXPECT_EQ(Render(jobs[0]), Render((AppDir() / "page.pdf").string()));
}

}  // namespace
}  // namespace runtime
