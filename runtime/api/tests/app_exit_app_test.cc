// The application's child processes in real applications run by the executable: renderers end
// with their browser, and the process metrics list only the processes that are there, each with
// its own start time and sandbox state.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The running processes whose parent is this one (with PR_SET_CHILD_SUBREAPER, orphans of the processes
// this one starts come back to it).
// A /proc file's text; empty when the process is gone (a stream read would throw then).
std::string ReadProcFile(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return n < 0 ? std::string() : text;
}

std::vector<pid_t> ChildrenOfThisProcess() {
  std::vector<pid_t> children;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    const std::string text = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    // A child that has ended and waits to be reaped (its parent gone, it came back here) is not
    // running.
    if (parent == getpid() && state != 'Z') children.push_back(pid);
  }
  if (proc) closedir(proc);
  return children;
}

class AppExitAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  base::ScopedTempDir temp_;
};

// An application that opens a window and exits at once, while its renderer is still starting (or
// has just started): 100 ms after the browser has ended, none of its processes is left, and none
// printed a fatal error.
TEST_F(AppExitAppTest, RenderersEndWithTheirBrowser) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("page.html"), "<script>pageIpc.send('up')</script>"));
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE(run);
    // Half the runs leave before the page is up, half once its renderer runs.
    testing::AppOutcome outcome = testing::RunAppScript(temp_.GetPath(), std::string(R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  window.page.loadUrl(require('url').pathToFileURL(__dirname + '/page.html').href);
  if (process.env.EXIT_AT_ONCE === '1') app.exit(0);
  else pageMessages.on('up', () => app.exit(0));
});
)JS").insert(0, run % 2 ? "process.env.EXIT_AT_ONCE = '1';\n" : ""));
    EXPECT_EQ(outcome.exit_code, 0) << outcome.err;
    // A killed child can take a moment to be gone on a loaded machine: give it a few seconds.
    std::vector<pid_t> left = ChildrenOfThisProcess();
    for (int wait = 0; wait < 150 && !left.empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = ChildrenOfThisProcess();
    }
    std::string names;
    for (pid_t pid : left) {
      // One that ends meanwhile reads as empty, not as an error.
      std::string command = ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline");
      for (char& c : command) c = c == '\0' ? ' ' : c;
      names += std::to_string(pid) + ": " + command + "\n";
    }
    EXPECT_TRUE(left.empty()) << "left behind:\n" << names;
    for (pid_t pid : left) kill(pid, SIGKILL);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    EXPECT_THAT(outcome.err, Not(HasSubstr("FATAL"))) << outcome.err;
    EXPECT_THAT(outcome.out, Not(HasSubstr("FATAL"))) << outcome.out;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Two windows, one page sandboxed (it runs without the runtime) and one with the runtime; once the
// second window has closed and its renderer has ended, the metrics list the browser and the one
// renderer left, each with its real start time and sandbox state.
TEST_F(AppExitAppTest, MetricsListOnlyTheRenderersThatAreThere) {
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("page.html"),
                              "<script>(window.pageIpc || require('brontile').pageIpc).send('up')</script>"));
  testing::AppOutcome outcome = testing::RunAppScript(temp_.GetPath(), R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const { pathToFileURL } = require('url');
const describe = () => app.getAppMetrics().map((entry) => [entry.type, entry.sandboxed, entry.integrityLevel,
    entry.creationTime >= started - 60000 && entry.creationTime <= Date.now() + 1000].join(' ')).sort().join(', ');
const started = Date.now();
app.whenReady().then(() => {
  const sandboxed = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  const full = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false, runtimeIntegration: true } });
  let up = 0;
  pageMessages.on('up', () => {
    if (++up < 2) return;
    console.log('both: ' + describe());
    // The closed window's renderer ends on its own a little after: the list changes once it has.
    const settled = () => {
      if (describe().split(', ').length > 2) return setTimeout(settled, 10);
      console.log('one: ' + describe());
      app.exit(0);
    };
    full.on('closed', () => setImmediate(settled));
    full.destroy();
  });
  for (const window of [sandboxed, full]) window.page.loadUrl(pathToFileURL(__dirname + '/page.html').href);
});
)JS");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
  const std::string browser = std::string("Browser false ") + (geteuid() == 0 ? "high" : "medium") + " true";
  EXPECT_THAT(outcome.out, HasSubstr("both: " + browser + ", Renderer false " + (geteuid() == 0 ? "high" : "medium") +
                                     " true, Renderer true low true\n"));
  EXPECT_THAT(outcome.out, HasSubstr("one: " + browser + ", Renderer true low true\n"));
}

}  // namespace
}  // namespace runtime
