// The browser's small pieces in real applications run by the executable: the metrics of the
// application's processes against what /proc says of them, and the resource page served from the
// resources directory beside the executable.
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

class BrowserPiecesAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  std::filesystem::path temp() const { return temp_.GetPath().value(); }
  base::ScopedTempDir temp_;
};

// Each line: pid type integrityLevel sandboxed workingSet peakWorkingSet VmRSS VmHWM (KiB), the
// /proc figures read by the application right after the metrics.
TEST_F(BrowserPiecesAppTest, MetricsOfEveryProcessMatchItsOwnCounters) {
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("page.html"), "<script>pageIpc.send('ready')</script>"));
  testing::AppOutcome run = testing::RunAppScript(temp_.GetPath(), R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const fs = require('fs');
const kib = (status, field) => Number((status.match(new RegExp('^' + field + ':\\s*(\\d+)', 'm')) || [])[1]);
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  pageMessages.on('ready', () => {
    const lines = app.getAppMetrics().map((entry) => {
      const status = fs.readFileSync('/proc/' + entry.pid + '/status', 'utf8');
      return [entry.pid, entry.type, entry.integrityLevel, entry.sandboxed, entry.memory.workingSetSize,
              entry.memory.peakWorkingSetSize, kib(status, 'VmRSS'), kib(status, 'VmHWM')].join(' ');
    });
    console.log(lines.join('\n'));
    app.exit(0);
  });
  window.page.loadUrl(require('url').pathToFileURL(__dirname + '/page.html').href);
});
)JS");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  std::istringstream lines(run.out);
  std::string line;
  int processes = 0;
  bool renderer = false;
  const std::string level = geteuid() == 0 ? "high" : "medium";
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    long pid = 0;
    std::string type, integrity, sandboxed;
    double working = 0, peak = 0, rss = 0, hwm = 0;
    if (!(fields >> pid >> type >> integrity >> sandboxed >> working >> peak >> rss >> hwm)) continue;
    ++processes;
    renderer = renderer || type == "Renderer";
    EXPECT_NEAR(working, rss, rss * 0.1) << line;
    EXPECT_NEAR(peak, hwm, hwm * 0.1) << line;
    // The browser: the user's own level, not sandboxed; the page's renderer runs without the
    // runtime, confined.
    const bool confined = type == "Renderer";
    EXPECT_EQ(integrity, confined ? "low" : level) << line;
    EXPECT_EQ(sandboxed, confined ? "true" : "false") << line;
  }
  EXPECT_GE(processes, 2) << run.out;
  EXPECT_TRUE(renderer) << run.out;
}

// The executable copied beside a resources directory of the test's: a window loads the resource
// page's file and its script; a path escaping the folder and a link fail with -10.
TEST_F(BrowserPiecesAppTest, APageWindowLoadsAResourcePageFile) {
  const std::filesystem::path bin = temp() / "bin";
  const std::filesystem::path pages = bin / "resources" / "internal-pages" / "resources";
  std::filesystem::create_directories(pages);
  const std::filesystem::path built(BRONTILE_EXECUTABLE);
  for (const char* name : {"brontile", "brontile.startup"}) {
    const std::filesystem::path from = built.parent_path() / name;
    if (!std::filesystem::exists(from)) continue;
    std::error_code error;
    std::filesystem::create_hard_link(from, bin / name, error);
    if (error) std::filesystem::copy_file(from, bin / name);
  }
  ASSERT_TRUE(base::WriteFile(base::FilePath((pages / "hello.html").string()),
                              "<title>Hello Resources</title><script src=\"hello.js\"></script><script>"
                              "addEventListener('load', () => pageIpc.send('loaded', document.title, greeting));"
                              "</script>"));
  ASSERT_TRUE(base::WriteFile(base::FilePath((pages / "hello.js").string()), "var greeting = 'from hello.js';"));
  ASSERT_TRUE(base::WriteFile(base::FilePath((bin / "resources" / "secret.txt").string()), "secret"));
  std::filesystem::create_symlink("hello.html", pages / "link.html");
  const base::FilePath main = temp_.GetPath().Append("main.js");
  ASSERT_TRUE(base::WriteFile(main, R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  pageMessages.on('loaded', (event, title, greeting) => {
    console.log('loaded', title, greeting);
    page.loadUrl('brontile://resources/..%2fsecret.txt');
  });
  // The link stays inside, but the program serves no links, whatever the command line asks.
  const next = ['brontile://resources/link.html'];
  page.on('load-failed', (event, code, text, url) => {
    console.log('failed', code, url);
    if (next.length) page.loadUrl(next.shift());
    else app.exit(0);
  });
  page.loadUrl('brontile://resources/hello.html');
});
)JS"));
  testing::AppOutcome run =
      testing::RunApplication(main.value(), temp_.GetPath(),
                              {{"BRONTILE_WINDOW_STATE", (temp() / "windows.json").string()}}, "--enable-features=InternalPageSymlinks",
                              (bin / "brontile").string());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("loaded Hello Resources from hello.js\n"));
  EXPECT_THAT(run.out, HasSubstr("failed -10 brontile://resources/..%2fsecret.txt\nfailed -10 brontile://resources/link.html\n"));
}

}  // namespace
}  // namespace runtime
