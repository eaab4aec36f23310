// Pages of applications run by the executable on an X server of the test's own (Xvfb, with openbox
// as the window manager), read from outside with xdotool, xwininfo and wmctrl: windows that pages
// open and close every way, the windows' titles of pages without one, data: documents beside a
// remote page (a python server's) that may not become one, the boxes shown for a window, the file
// choosers kept out of the recent items, and the dialogs still open when the application exits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "net/tests/http_test_server.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::x11::testing::HasProgram;
using platform::x11::testing::VirtualXDisplay;

// `sh(cmd)` runs a shell command (a promise of its output); `poll(fn, test)` calls an async
// function again until its answer passes the test (the window manager and the pages answer in
// their own time); `found(title)` whether an X window has that title; `gone(title)` whether no
// window of the tree has it any more; `load(page, url)` loads and waits for the load to finish.
constexpr char kPrelude[] = R"JS(
const { app, PageWindow, dialog } = require('brontile');
const { execFile } = require('child_process');
const path = require('path');
const { pathToFileURL } = require('url');
const log = (...parts) => console.log(parts.map(String).join(' '));
const sh = (cmd) => new Promise((resolve) => execFile('sh', ['-c', cmd], (e, out) => resolve(String(out || ''))));
const poll = async (fn, test) => {
  let answer;
  for (let i = 0; i < 400; ++i) {
    answer = await fn();
    if (test(answer)) return answer;
    await new Promise((r) => setTimeout(r, 25));
  }
  return answer;
};
const quote = (text) => "'" + text.replace(/'/g, "'\\''") + "'";
const found = async (title) =>
  /^\d+/.test(await poll(() => sh('xdotool search --name ' + quote('^' + title + '$')), (o) => /^\d+/.test(o)));
const gone = async (title) =>
  !(await poll(() => sh('xwininfo -root -tree'), (o) => !o.includes('"' + title + '"'))).includes('"' + title + '"');
const file = (name) => pathToFileURL(path.join(__dirname, name)).href;
const load = (page, url) => new Promise((resolve) => {
  page.once('load-finished', resolve);
  page.loadUrl(url);
});
app.on('window-all-closed', () => {});
)JS";

class PageDesktopAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  fs::path temp() const { return temp_.GetPath().value(); }

  testing::AppOutcome Run(const VirtualXDisplay& display, const std::string& script,
                          const std::map<std::string, std::string>& files,
                          std::map<std::string, std::string> environment = {}) {
    const fs::path app = temp() / "app";
    fs::create_directories(app);
    EXPECT_TRUE(base::WriteFile(base::FilePath((app / "package.json").string()),
                                R"({"name": "Desktop pages", "main": "main.js"})"));
    EXPECT_TRUE(base::WriteFile(base::FilePath((app / "main.js").string()), std::string(kPrelude) + script));
    for (const auto& [name, text] : files) EXPECT_TRUE(base::WriteFile(base::FilePath((app / name).string()), text));
    environment["DISPLAY"] = display.name();
    environment["BRONTILE_WINDOW_STATE"] = (temp() / "windows.json").string();
    // The desktop's own dialogs (zenity), not an agent's.
    environment["BRONTILE_DIALOG_AGENT"] = "";
    return testing::RunApplication(app.string(), temp_.GetPath(), environment);
  }

  base::ScopedTempDir temp_;
};

// A page's window.open gives it the child's window: close() closes it, and `closed` turns true
// whether the opener closed it, it closed itself, or the desktop did; its own opener's close()
// does nothing, and its `opener.closed` turns true once the opener's window is gone.
TEST_F(PageDesktopAppTest, WindowsPagesOpenCloseEveryWayAndSayTheyAreClosed) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display, R"JS(
app.whenReady().then(async () => {
  const opener = new PageWindow({ title: 'Opener', width: 300, height: 200 });
  const children = [];
  opener.page.on('new-page-created', (e, child) => children.push(child));
  await load(opener.page, file('opener.html'));
  const run = (code) => opener.page.executeJavaScript(code, true);
  const open = async (name, title) => {
    const made = new Promise((resolve) => opener.page.once('new-page-created', (e, child) =>
      child.once('load-finished', () => resolve(child))));
    await run(`window.${name} = window.open('child.html?${title}', '${name}', 'width=200,height=150')`);
    const child = await made;
    return (await found(title)) ? child : null;
  };
  const closed = (name) => poll(() => run(name + '.closed'), (answer) => answer === true);

  await open('first', 'First child');
  log('first open', await run('first.closed'));
  await run('first.close()');
  log('closed by its opener', await gone('First child'), await closed('first'));

  const second = await open('second', 'Second child');
  await second.executeJavaScript('window.close()');
  log('closed by itself', await gone('Second child'), await closed('second'));

  await open('third', 'Third child');
  await sh('wmctrl -c ' + quote('Third child'));
  log('closed by the desktop', await gone('Third child'), await closed('third'));

  const fourth = await open('fourth', 'Fourth child');
  log('opener close', await fourth.executeJavaScript('window.opener.close(); window.opener.closed'), await found('Opener'));
  opener.close();
  log('opener gone', await gone('Opener'),
      await poll(() => fourth.executeJavaScript('window.opener.closed'), (answer) => answer === true));
  app.quit();
});
)JS",
                                {{"opener.html", "<title>Opener</title><p>opener</p>"},
                                 {"child.html", "<script>document.title = decodeURIComponent(location.search.slice(1))</script>"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "first open false\n"
            "closed by its opener true true\n"
            "closed by itself true true\n"
            "closed by the desktop true true\n"
            "opener close false true\n"
            "opener gone true true\n")
      << run.err;
}

// A page hears its view's size when its window is shown and each time it is resized: innerWidth
// and innerHeight, resize at the window, its media queries and matchMedia() lists, and the
// screen of the display it is on.
TEST_F(PageDesktopAppTest, APageFollowsItsWindowsSize) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display, R"JS(
app.whenReady().then(async () => {
  const win = new PageWindow({ title: 'Sized', width: 400, height: 300, useContentSize: true });
  await load(win.page, file('sized.html'));
  const run = (code) => win.page.executeJavaScript(code, true);
  const size = () => run('[innerWidth, innerHeight].join("x")');
  log('shown', await poll(size, (s) => s === '400x300'), await run('[screen.width, screen.height, devicePixelRatio].join()'));
  log('style', await run('getComputedStyle(document.body).color'), await run('wide.matches'));
  win.setContentSize(700, 350);
  log('resized', await poll(size, (s) => s === '700x350'));
  log('style', await run('getComputedStyle(document.body).color'), await run('wide.matches'),
      await poll(() => run('seen.join("|")'), (s) => s.includes('change:true')));
  log('outer', await run('outerWidth >= innerWidth && outerHeight >= innerHeight'));
  app.quit();
});
)JS",
                                {{"sized.html",
                                  "<style>body { color: rgb(1, 1, 1) } @media (min-width: 600px) { body { color: rgb(2, 2, 2) } }"
                                  "</style><script>window.seen = []; const wide = matchMedia('(min-width: 600px)');"
                                  "wide.onchange = (e) => seen.push('change:' + e.matches);"
                                  "addEventListener('resize', () => seen.push('resize'));</script>"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("shown 400x300 1024,768,1\n"
                                 "style rgb(1, 1, 1) false\n"
                                 "resized 700x350\n"
                                 "style rgb(2, 2, 2) true "))
      << run.err;
  EXPECT_THAT(run.out, HasSubstr("resize|change:true"));
  EXPECT_THAT(run.out, HasSubstr("outer true\n"));
}

// A document without a title leaves the window's (the option's, else the application's name);
// data: documents, plain, base64 and in Latin-1, run their scripts, their frames and their data:
// scripts, and give the window their titles. A remote page may show a data: frame but may not
// move itself to a data: URL: it stays, and its console says why.
TEST_F(PageDesktopAppTest, TitlesAndDataDocuments) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  fs::create_directories(temp() / "web");
  ASSERT_TRUE(base::WriteFile(base::FilePath((temp() / "web" / "remote.html").string()),
                              "<title>Remote</title><iframe src=\"data:text/html,<script>console.log('remote frame "
                              "ran')</script>\"></iframe>"));
  const int port = net::testing::FreeLocalPort();
  net::testing::LoggedServer web({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                                  "--directory", (temp() / "web").string()},
                                 (temp() / "web.log").string(), port);
  testing::AppOutcome run = Run(display, R"JS(
app.whenReady().then(async () => {
  const named = new PageWindow({ title: 'Given title', width: 200, height: 150 });
  await load(named.page, file('untitled.html'));
  log('option title', await found('Given title'), named.getTitle());
  const plain = new PageWindow({ width: 200, height: 150 });
  await load(plain.page, file('untitled.html'));
  log('application name', await found('Desktop pages'), plain.getTitle());

  const w = new PageWindow({ width: 200, height: 150 });
  const said = [];
  w.page.on('console-output', (e, level, message) => said.push(message));
  const saying = (text) => poll(async () => said.some((line) => line.startsWith(text)), (yes) => yes);
  await load(w.page, 'data:text/html,<title>Plain data</title><script>console.log("plain ran at " + location.protocol)</script>');
  log('plain', await found('Plain data'), await saying('plain ran at data:'));
  const html = '<title>Base64 data \u00e9</title><script>console.log("base64 ran")</script>';
  await load(w.page, 'data:text/html;charset=utf-8;base64,' + Buffer.from(html).toString('base64'));
  // (xdotool matches bytes: the title's last letter is the window's own text.)
  log('base64', await found('Base64 data .*'), w.getTitle() === 'Base64 data \u00e9', await saying('base64 ran'));
  // (The outer URL's escapes are read first: %2522 is the frame's and the script's own %22.)
  await load(w.page, 'data:text/html;charset=iso-8859-1,<title>caf%E9</title>' +
                     '<iframe src="data:text/html,<script>console.log(%2522frame ran%2522)</script>"></iframe>' +
                     '<script src="data:text/javascript,console.log(%2522data script ran%2522)"></script>');
  log('latin-1', await found('caf.*'), w.getTitle() === 'caf\u00e9', await saying('frame ran'),
      await saying('data script ran'));

  const remote = 'http://127.0.0.1:' + process.env.WEB_PORT + '/remote.html';
  await load(w.page, remote);
  log('remote', await found('Remote'), await saying('remote frame ran'));
  await w.page.executeJavaScript("location = 'data:text/html,<title>Taken</title>'");
  log('refused', await saying('Not allowed to navigate the top frame to a data: URL'));
  await w.page.executeJavaScript("window.open('data:text/html,<title>Taken</title>')", true);
  log('no window', await saying('Not allowed to open a window at a data: URL'));
  log('still', w.page.getUrl() === remote, w.getTitle(), await found('Remote'), await gone('Taken'));
  app.quit();
});
)JS",
                                {{"untitled.html", "<p>no title here</p>"}}, {{"WEB_PORT", std::to_string(port)}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "option title true Given title\n"
            "application name true Desktop pages\n"
            "plain true true\n"
            "base64 true true true\n"
            "latin-1 true true true true\n"
            "remote true true\n"
            "refused true\n"
            "no window true\n"
            "still true Remote true true\n")
      << run.err;
}

// An alert a page left open and a message box of the main script's are zenity's windows on the
// display; app.exit() takes both away: no dialog process is left.
TEST_F(PageDesktopAppTest, DialogsStillOpenCloseWhenTheApplicationExits) {
  if (!HasProgram("zenity")) GTEST_SKIP() << "zenity is not installed";
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display, R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Asker', width: 300, height: 200 });
  await load(w.page, file('asker.html'));
  w.page.executeJavaScript("alert('Left open by the page')");
  dialog.runMessageBox({ title: 'Main box', message: 'Left open by the main script' });
  // Each zenity shows a window of its own process.
  const pids = async () => {
    const ids = (await sh('xdotool search --class zenity')).split('\n').filter(Boolean);
    const all = await Promise.all(ids.map((id) => sh('xdotool getwindowpid ' + id)));
    return [...new Set(all.map((p) => p.trim()).filter(Boolean))];
  };
  const shown = await poll(pids, (list) => list.length === 2);
  log('dialogs', shown.length, await found('Main box'));
  console.log('pids ' + shown.join(' '));
  app.exit(0);
});
)JS",
                                {{"asker.html", "<title>Asker</title>"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  ASSERT_THAT(run.out, HasSubstr("dialogs 2 true\n")) << run.err;
  std::istringstream pids(run.out.substr(run.out.find("pids ") + 5));
  int pid = 0;
  int checked = 0;
  while (pids >> pid) {
    ++checked;
    // Gone, or a zombie waiting for its new parent to collect it: nothing shows any more.
    bool ended = false;
    for (int i = 0; i < 2000 && !ended; ++i) {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      ended = !std::getline(stat, line) || line.find(") Z ") != std::string::npos;
      if (!ended) usleep(5000);
    }
    EXPECT_TRUE(ended) << "dialog process " << pid << " still runs";
  }
  EXPECT_EQ(checked, 2);
  // The server takes a window down when it sees its client's connection close, which can come a
  // little after the process has ended.
  std::string left = display.Run("xdotool search --class zenity");
  for (int i = 0; i < 200 && !left.empty(); ++i) {
    usleep(10000);
    left = display.Run("xdotool search --class zenity");
  }
  EXPECT_EQ(left, "");
}

// A box shown for a window (the main script's with `window`, a page's alert) is modal to it on
// the desktop: transient for the window's X window, with the modal state, so that the window
// manager keeps it over the window and gives it the keyboard the window would get. A box without
// a window is nobody's.
TEST_F(PageDesktopAppTest, ABoxShownForAWindowIsModalToIt) {
  if (!HasProgram("zenity")) GTEST_SKIP() << "zenity is not installed";
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display, R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Owner', width: 300, height: 200 });
  w.on('page-title-updated', (event) => event.preventDefault());
  await load(w.page, file('asker.html'));
  const owner = (await poll(() => sh("xdotool search --name '^Owner$'"), (o) => /^\d+/.test(o))).trim();
  dialog.runMessageBox({ window: w, title: 'Owned box', message: 'For the window' });
  dialog.runMessageBox({ title: 'Free box', message: 'For nobody' });
  w.page.executeJavaScript("alert('From the page')");
  // Each box's window once it has its title (a page's alert has the application's name).
  for (const title of ['Owned box', 'Free box', 'Desktop pages']) {
    const id = (await poll(() => sh(`xdotool search --onlyvisible --name '^${title}$'`), (o) => /^\d+/.test(o))).trim();
    const props = await sh(`xprop -id ${id} WM_TRANSIENT_FOR _NET_WM_STATE`);
    const transient = /window id # (0x[0-9a-f]+)/.exec(props);
    log(title, transient ? (Number(transient[1]) === Number(owner) ? 'owned' : 'other') : 'nobody\'s',
        props.includes('_NET_WM_STATE_MODAL') ? 'modal' : 'modeless');
  }
  app.exit(0);
});
)JS",
                                {{"asker.html", "<title>Asker</title>"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Owned box owned modal\n")) << run.err;
  EXPECT_THAT(run.out, HasSubstr("Desktop pages owned modal\n"));
  EXPECT_THAT(run.out, HasSubstr("Free box nobody's modeless\n"));
}

// Return in a box presses its default button (`defaultId`), whichever place the button has: a
// confirmation whose default is its second, safe button keeps what it asks about.
TEST_F(PageDesktopAppTest, ReturnInABoxPressesItsDefaultButton) {
  if (!HasProgram("zenity")) GTEST_SKIP() << "zenity is not installed";
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display, R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Owner', width: 300, height: 200 });
  w.on('page-title-updated', (event) => event.preventDefault());
  await load(w.page, file('asker.html'));
  for (const defaultId of [1, 0, 2]) {
    const title = 'Delete box ' + defaultId;
    const answer = dialog.runMessageBox({ window: w, title, message: 'Delete the task?', buttons: ['Delete', 'Keep', 'Later'],
                                          defaultId, cancelId: 1 });
    const id = (await poll(() => sh(`xdotool search --onlyvisible --name '^${title}$'`), (o) => /^\d+/.test(o))).trim();
    await sh(`xdotool windowactivate --sync ${id}; xdotool key Return`);
    log('default', defaultId, 'pressed', (await answer).clickedButton);
  }
  app.exit(0);
});
)JS",
                                {{"asker.html", "<title>Asker</title>"}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("default 1 pressed 1\ndefault 0 pressed 0\ndefault 2 pressed 2\n")) << run.err;
}

// The file choosers shown for a window (an open and a save dialog with `window`) are modal to it
// as the boxes are, though zenity's chooser names no owner itself: transient for the window's X
// window with the modal state, and the keyboard asked for the window goes to the chooser. One
// shown for no window is nobody's and leaves the window its keyboard.
TEST_F(PageDesktopAppTest, AFileChooserShownForAWindowIsModalToIt) {
  if (!HasProgram("zenity")) GTEST_SKIP() << "zenity is not installed";
  const struct {
    const char* name;
    const char* show;
  } kCases[] = {
      {"open for the window", "dialog.runOpenDialog({ window: w, title: 'Chooser' })"},
      {"save for the window", "dialog.runSaveDialog({ window: w, title: 'Chooser' })"},
      {"open for nobody", "dialog.runOpenDialog({ title: 'Chooser' })"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
    if (!display.ok()) GTEST_SKIP() << display.skip_reason();
    testing::AppOutcome run = Run(display, std::string(R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Owner', width: 300, height: 200 });
  w.on('page-title-updated', (event) => event.preventDefault());
  await load(w.page, file('asker.html'));
  const owner = Number((await poll(() => sh("xdotool search --name '^Owner$'"), (o) => /^\d+/.test(o))).trim());
  )JS") + c.show + R"JS(;
  const id = Number((await poll(() => sh("xdotool search --onlyvisible --name '^Chooser$'"), (o) => /^\d+/.test(o))).trim());
  // Owned once it has mapped: until then, or for nobody, what it shows.
  const props = await poll(() => sh(`xprop -id ${id} WM_TRANSIENT_FOR _NET_WM_STATE`),
                           (o) => /window id #/.test(o) && o.includes('_NET_WM_STATE_MODAL'));
  const transient = /window id # (0x[0-9a-f]+)/.exec(props);
  // The window asked for the keyboard: a modal chooser keeps it.
  await sh(`xdotool windowactivate ${owner}`);
  const active = Number((await poll(() => sh('xdotool getactivewindow'), (o) => Number(o) === owner || Number(o) === id)).trim());
  await new Promise((r) => setTimeout(r, 200));
  const settled = Number((await sh('xdotool getactivewindow')).trim());
  log(transient ? (Number(transient[1]) === owner ? 'owned' : 'other') : 'nobody\'s',
      props.includes('_NET_WM_STATE_MODAL') ? 'modal' : 'modeless',
      settled === id ? 'chooser has the keys' : settled === owner ? 'window has the keys' : 'keys elsewhere ' + active);
  app.exit(0);
});
)JS",
                                  {{"asker.html", "<title>Asker</title>"}});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, std::string(c.name).ends_with("nobody") ? "nobody's modeless window has the keys\n"
                                                               : "owned modal chooser has the keys\n")
        << run.err;
  }
}

// The desktop's file chooser records what it picks among the recent items (recently-used.xbel);
// a dialog asked not to add its file there (an export of secrets, say) leaves no trace of it,
// open or save, while one not asked so still records its file.
TEST_F(PageDesktopAppTest, AFileDialogAskedToKeepItsFileOutOfTheRecentItemsLeavesNone) {
  if (!HasProgram("zenity")) GTEST_SKIP() << "zenity is not installed";
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  const fs::path documents = temp() / "documents";
  fs::create_directories(documents);
  for (const char* name : {"opened.json", "kept.json"})
    ASSERT_TRUE(base::WriteFile(base::FilePath((documents / name).string()), "{}"));
  testing::AppOutcome run = Run(display, R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Owner', width: 300, height: 200 });
  await load(w.page, file('asker.html'));
  const documents = process.env.DOCUMENTS;
  setTimeout(() => { log('stuck'); app.exit(2); }, 40000).unref();
  // The chooser's process is idle once GTK has done what the last input asked: asleep, its CPU time
  // still (a process only starved of the CPU is runnable). Keys that come before its location field
  // is realized are dropped ("gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT' failed"), which
  // a loaded machine makes likely: each step waits for the one before it.
  const idle = async (pid) => {
    let last = '';
    for (let i = 0, still = 0; i < 400 && still < 3; ++i) {
      await new Promise((r) => setTimeout(r, 50));
      const fields = (await sh(`cat /proc/${pid}/stat 2>/dev/null`)).replace(/^.*\) /, '').split(' ');
      if (!fields[0] || fields[0] === 'Z') return;
      const now = fields[0] + ' ' + fields[11] + ' ' + fields[12];
      still = fields[0] === 'S' && now === last ? still + 1 : 0;
      last = now;
    }
  };
  // Each chooser is answered once it shows: Return takes its proposed file, or the file typed into
  // its location field (a choice the open chooser records, where it does not record a Return on the
  // file it was given).
  const answer = async (title, typed) => {
    const id = (await poll(() => sh(`xdotool search --onlyvisible --name '^${title}$'`), (o) => /^\d+/.test(o))).trim();
    const pid = (await sh(`xdotool getwindowpid ${id}`)).trim();
    await idle(pid);
    if (typed) {
      await sh(`xdotool windowactivate --sync ${id}; xdotool key ctrl+l`);
      await idle(pid);
      await sh(`xdotool type '${typed}'`);
      await idle(pid);
    }
    // The first Return after typing may only take the location's completion: Return is pressed
    // again until the chooser goes.
    for (let i = 0; i < 20; ++i) {
      await sh(`xdotool windowactivate --sync ${id}; xdotool key Return`);
      await idle(pid);
      if (!/^\d+/.test(await sh(`xdotool search --onlyvisible --name '^${title}$'`))) return;
    }
    log('unanswered', title);
  };
  const shown = (promise, title, typed) => Promise.all([promise, answer(title, typed)]).then(([result]) => result);
  const saved = await shown(dialog.runSaveDialog({ window: w, title: 'Export', properties: 0x10,
                                                  defaultPath: path.join(documents, 'secret-export.json') }), 'Export');
  // The open choosers start in the documents' folder, and the file is typed by its name there: a
  // path typed from the root has the location field complete each folder on the way, /tmp among
  // them, which on a machine that has run many tests holds thousands of entries (half a minute of
  // the chooser's time under load); and a chooser that starts in its recent items loads them late,
  // a key that comes meanwhile reaching a part of it not yet there.
  const opened = await shown(dialog.runOpenDialog({ window: w, title: 'Import', properties: 0x100, defaultPath: documents }),
                             'Import', 'opened.json');
  const kept = await shown(dialog.runOpenDialog({ window: w, title: 'Keep', defaultPath: documents }), 'Keep', 'kept.json');
  log('picked', path.basename(saved.filePath || ''), path.basename((opened.filePaths || [])[0] || ''),
      path.basename((kept.filePaths || [])[0] || ''));
  const recent = path.join(process.env.XDG_DATA_HOME, 'recently-used.xbel');
  const text = await poll(() => sh(`cat '${recent}' 2>/dev/null`), (o) => o.includes('kept.json'));
  log('recent', ['secret-export.json', 'opened.json', 'kept.json'].map((n) => n + '=' + text.includes(n)).join(' '));
  app.exit(0);
});
)JS",
                                {{"asker.html", "<title>Asker</title>"}},
                                {{"DOCUMENTS", documents.string()},
                                 {"XDG_DATA_HOME", (temp() / "data").string()},
                                 {"XDG_CONFIG_HOME", (temp() / "config").string()}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("picked secret-export.json opened.json kept.json\n")) << run.err;
  EXPECT_THAT(run.out, HasSubstr("recent secret-export.json=false opened.json=false kept.json=true\n")) << run.err;
}

// With a page's alert open, a quit request (app.quit(), or SIGTERM) closes the alert first and
// then quits: the application is gone within two seconds (a generous bound), no window of its
// own nor its alert left on the display.
TEST_F(PageDesktopAppTest, AQuitClosesAnOpenAlertFirst) {
  if (!HasProgram("zenity")) GTEST_SKIP() << "zenity is not installed";
  const struct {
    const char* name;
    const char* quit;
  } kCases[] = {
      {"app.quit()", "app.quit()"},
      {"SIGTERM", "sh('kill -TERM ' + process.pid)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
    if (!display.ok()) GTEST_SKIP() << display.skip_reason();
    testing::AppOutcome run = Run(display, std::string(R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Asker', width: 300, height: 200 });
  w.on('page-title-updated', (event) => event.preventDefault());
  await load(w.page, file('asker.html'));
  w.page.executeJavaScript("alert('Still open')");
  const shown = await poll(() => sh('xdotool search --class zenity'), (o) => /^\d+/.test(o));
  log('alert shown', /^\d+/.test(shown));
  app.on('will-quit', () => log('will quit'));
  // Two seconds after the request the application has gone, or says it has not.
  setTimeout(() => { log('still running'); app.exit(3); }, 2000).unref();
  )JS") + c.quit + R"JS(;
});
)JS",
                                  {{"asker.html", "<title>Asker</title>"}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("alert shown true\nwill quit\n"));
    EXPECT_THAT(run.out, Not(HasSubstr("still running")));
    EXPECT_EQ(display.Run("xdotool search --class zenity"), "");
    EXPECT_EQ(display.Run("xdotool search --classname desktop-pages"), "");
  }
}

}  // namespace
}  // namespace runtime
