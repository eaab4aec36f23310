// The browser's small pieces in real applications run by the executable: the metrics of the
// application's processes against what /proc says of them, the resource page served from the
// resources directory beside the executable, and the accessibility page's messages.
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

// Gives each test a directory of its own for the application's files, removed when the fixture
// goes. The ASSERT in SetUp keeps the test body from running with an empty path if the directory
// could not be made.
class BrowserPiecesAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  std::filesystem::path temp() const { return temp_.GetPath().value(); }
  base::ScopedTempDir temp_;
};

// Each line: pid type integrityLevel sandboxed workingSet peakWorkingSet VmRSS VmHWM (KiB), the
// /proc figures read by the application right after the metrics.
TEST_F(BrowserPiecesAppTest, MetricsOfEveryProcessMatchItsOwnCounters) {
  // The page's message is what starts the measuring: once `ready` has arrived the renderer is
  // running script, so it must be among the processes listed.
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("page.html"), "<script>pageIpc.send('ready')</script>"));
  // In the script, kib() picks one figure out of a status text: from "VmRSS:   81234 kB" it takes
  // 81234, the `m` flag letting ^ match at the start of every line. The metrics are all taken by
  // one getAppMetrics call before the first /proc file is read, so the two sets of figures are
  // close in time but not simultaneous.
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
  // The application runs as the test's own user, so the level expected of its unconfined processes
  // depends on who runs the test: "high" for root, "medium" for anybody else.
  const std::string level = geteuid() == 0 ? "high" : "medium";
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    long pid = 0;
    std::string type, integrity, sandboxed;
    double working = 0, peak = 0, rss = 0, hwm = 0;
    // Output that does not parse as the eight fields is passed over and not counted, so other text
    // on standard output does not fail the test.
    if (!(fields >> pid >> type >> integrity >> sandboxed >> working >> peak >> rss >> hwm)) continue;
    ++processes;
    renderer = renderer || type == "Renderer";
    // Memory use moves between the two readings, hence a tolerance of a tenth: a VmRSS of 80000
    // accepts 72000 to 88000. That is still narrow enough to catch a figure given in bytes instead
    // of KiB.
    EXPECT_NEAR(working, rss, rss * 0.1) << line;
    EXPECT_NEAR(peak, hwm, hwm * 0.1) << line;
    // The browser: the user's own level, not sandboxed; the page's renderer runs without the
    // runtime, confined.
    const bool confined = type == "Renderer";
    EXPECT_EQ(integrity, confined ? "low" : level) << line;
    EXPECT_EQ(sandboxed, confined ? "true" : "false") << line;
  }
  // The loop passes when no line parsed at all, so these two checks make sure it compared
  // something: at least two processes, one of them the page's renderer.
  EXPECT_GE(processes, 2) << run.out;
  EXPECT_TRUE(renderer) << run.out;
}

// The executable copied beside a resources directory of the test's: a window loads the resource
// page's file and its script; a path escaping the folder and a link fail with -10.
TEST_F(BrowserPiecesAppTest, APageWindowLoadsAResourcePageFile) {
  // Builds the layout the program expects around itself: bin/brontile, with the pages it serves in
  // bin/resources/internal-pages/resources.
  const std::filesystem::path bin = temp() / "bin";
  const std::filesystem::path pages = bin / "resources" / "internal-pages" / "resources";
  std::filesystem::create_directories(pages);
  const std::filesystem::path built(BRONTILE_EXECUTABLE);
  // The startup file is optional and is left out when the build has none.
  for (const char* name : {"brontile", "brontile.startup"}) {
    const std::filesystem::path from = built.parent_path() / name;
    if (!std::filesystem::exists(from)) continue;
    std::error_code error;
    // A hard link is a second name for the same file inside bin, whereas a symbolic link would
    // resolve back to the build directory and its resources. Linking fails across file systems,
    // for instance when the temporary directory is on another one; the error_code overload reports
    // that without throwing, and the file is copied instead.
    std::filesystem::create_hard_link(from, bin / name, error);
    if (error) std::filesystem::copy_file(from, bin / name);
  }
  // The message carries the document's title and a variable that hello.js defines, so one `loaded`
  // line proves that both files were served. The load event waits for the script, so `greeting` is
  // set by then.
  ASSERT_TRUE(base::WriteFile(base::FilePath((pages / "hello.html").string()),
                              "<title>Hello Resources</title><script src=\"hello.js\"></script><script>"
                              "addEventListener('load', () => pageIpc.send('loaded', document.title, greeting));"
                              "</script>"));
  ASSERT_TRUE(base::WriteFile(base::FilePath((pages / "hello.js").string()), "var greeting = 'from hello.js';"));
  ASSERT_TRUE(base::WriteFile(base::FilePath((bin / "resources" / "secret.txt").string()), "secret"));
  // The target is relative and names a file in the same folder, so a refusal cannot be put down to
  // the link leading outside.
  std::filesystem::create_symlink("hello.html", pages / "link.html");
  const base::FilePath main = temp_.GetPath().Append("main.js");
  // Each outcome starts the next load: hello.html loads, the escaping path fails, then link.html
  // fails, and with `next` empty the application exits. Were the link served, hello.html's content
  // would send `loaded` a second time and the escaping path would be asked for again, so the
  // output would not have the two expected failures one after the other.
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
  // Runs the copy in bin, not the built executable, so that the test's resources are the ones
  // beside it. The window state path points into the temporary directory, and the feature switch
  // asks for symlinks to show that the answer stays the same.
  testing::AppOutcome run =
      testing::RunApplication(main.value(), temp_.GetPath(),
                              {{"BRONTILE_WINDOW_STATE", (temp() / "windows.json").string()}}, "--enable-features=InternalPageSymlinks",
                              (bin / "brontile").string());
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("loaded Hello Resources from hello.js\n"));
  // Both failures are in one string, so their order and the absence of output between them are
  // checked too.
  EXPECT_THAT(run.out, HasSubstr("failed -10 brontile://resources/..%2fsecret.txt\nfailed -10 brontile://resources/link.html\n"));
}

// The accessibility page in the program's renderer: its `internalPage` messages reach the page's
// handler, which answers through the page's own functions: the targets again, support turned on,
// a window's native tree (empty filters: the prefixes only; a class filter: the class of each
// view), a window that went, and what the page may not ask.
TEST_F(BrowserPiecesAppTest, TheAccessibilityPageAsksForTreesThroughItsMessages) {
  // In the script, until() polls every 10 ms, up to 500 times, and throws if the value stays
  // undefined, null or false. Answers arrive later than the call that asks for them, so the script
  // sets `targets` or `copied` to null before it asks again; otherwise until() would return the
  // previous answer at once. In a tree each line's depth is written as repeated "++", so the
  // root's line is empty when no filter is given, and slice(0, -1) drops the empty piece after the
  // last newline.
  testing::AppOutcome run = testing::RunAppScript(temp_.GetPath(), R"JS(
const { app, PageWindow } = require('brontile');
const out = [];
const until = async (page, expression) => {
  for (let i = 0; i < 500; ++i) {
    const value = await page.executeJavaScript(expression);
    if (value !== undefined && value !== null && value !== false) return value;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error('never: ' + expression);
};
app.whenReady().then(async () => {
  const window = new PageWindow({ show: false });
  const page = window.page;
  await new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl('brontile://accessibility/'); });
  await until(page, 'accessibilityPage.targets');
  out.push('global: ' + await page.executeJavaScript('typeof internalPage + " " + Object.keys(internalPage)'));
  const windows = await page.executeJavaScript('accessibilityPage.targets.windows');
  const listed = windows[0];
  out.push('listed: ' + windows.length + ' ' + listed.type);
  const request = (type, show) => page.executeJavaScript('accessibilityPage.requestTree(' + listed.windowId + ', ' +
      JSON.stringify(type) + ', { filterType0: ' + JSON.stringify(show) + ', filterType1: "", filterType2: "" })');
  await request('displayNativeTree', '');
  const bare = await until(page, 'accessibilityPage.trees[' + listed.windowId + ']');
  const lines = bare.tree.split('\n').slice(0, -1);
  out.push('prefixes only: ' + (lines.length > 1) + ' ' + lines.every((line) => /^(\+\+)*$/.test(line)) + ' ' +
           (lines[0] === '') + ' ' + (bare.name === window.getTitle()));
  await request('copyTree', 'class=*');
  const classes = await until(page, 'accessibilityPage.copied');
  out.push('classes: ' + classes.tree.split('\n').slice(0, -1).every((line) => /^(\+\+)*class=\S+ $/.test(line)));
  out.push('drawn: ' + await page.executeJavaScript(
      'document.querySelector("#window-' + listed.windowId + ' pre").textContent === accessibilityPage.trees[' +
      listed.windowId + '].tree'));
  // Support on, through the page's flag.
  let changes = [];
  app.on('accessibility-support-changed', (event, enabled) => changes.push(enabled));
  await page.executeJavaScript('accessibilityPage.targets = null; accessibilityPage.setGlobalFlag("flag0", true)');
  await until(page, 'accessibilityPage.targets');
  out.push('support: ' + app.isAccessibilitySupportEnabled() + ' ' + JSON.stringify(changes) + ' ' +
           await page.executeJavaScript('document.getElementById("mode").textContent'));
  // A second window is listed once the page asks again; when it went, its tree is an error.
  const other = new PageWindow({ show: false, title: 'Second window' });
  await page.executeJavaScript('accessibilityPage.targets = null; accessibilityPage.refresh()');
  const second = (await until(page, 'accessibilityPage.targets')).windows.find((w) => w.name === 'Second window');
  other.destroy();
  await page.executeJavaScript('accessibilityPage.copied = null; accessibilityPage.requestTree(' + second.windowId +
                               ', "copyTree", { filterType0: "", filterType1: "", filterType2: "" })');
  out.push('gone: ' + JSON.stringify(await until(page, 'accessibilityPage.copied')));
  // Requests the page may not make: another type (a page function of its choosing), a text of
  // 5000 characters. Neither is answered; the request after them is.
  await page.executeJavaScript('accessibilityPage.trees = {}; globalThis.alerted = 0; accessibilityPage.alert = () => ++alerted;' +
      'internalPage.send("requestNativeTree", { windowId: ' + listed.windowId + ', requestType: "alert", filterType0: "", filterType1: "", filterType2: "" });' +
      'internalPage.send("requestNativeTree", { windowId: ' + listed.windowId + ', requestType: "copyTree", filterType0: "x".repeat(5000), filterType1: "", filterType2: "" });' +
      'accessibilityPage.copied = null; accessibilityPage.requestTree(' + listed.windowId + ', "copyTree", { filterType0: "class=* " + "x".repeat(4991), filterType1: "", filterType2: "" })');
  // Answers come in order: had the long one been answered, its prefixes-only tree would be first.
  const last = await until(page, 'accessibilityPage.copied');
  out.push('refused: ' + await page.executeJavaScript('alerted') + ' ' + last.tree.startsWith('class='));
  console.log(out.join('\n'));
  app.exit(0);
});
)JS");
  // The script collects its lines and prints them together just before it exits, so a step that
  // never finished leaves none of them in the output; the error stream is printed here to tell
  // which one it was.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The expected text stops at windowId because the number differs from run to run; the lines
  // before it must follow each other exactly.
  EXPECT_THAT(run.out, HasSubstr("global: object send\n"
                                 "listed: 1 native-window\n"
                                 "prefixes only: true true true true\n"
                                 "classes: true\n"
                                 "drawn: true\n"
                                 "support: true [true] Accessibility support is on.\n"
                                 "gone: {\"error\":\"No such window\",\"type\":\"native-window\",\"windowId\":"))
      << run.out << run.err;
  // The 0 says that the request type "alert" called no page function. The true belongs to the last
  // request, whose filter is 8 + 4991 = 4999 characters, one below the refused 5000, and whose
  // tree therefore begins with "class=".
  EXPECT_THAT(run.out, HasSubstr("refused: 0 true\n")) << run.out << run.err;
}

}  // namespace
}  // namespace runtime
