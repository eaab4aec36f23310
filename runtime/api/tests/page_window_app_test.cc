// Page windows of real applications: the page view as the window's content view under its menu
// bar, the page's title as the window's, closing through the page's before-unload handlers, the
// window's page members and the page view class, all checked through the window model's state file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

class PageWindowAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  // Writes the pages beside the main script and runs it (main.js starts with the prelude).
  testing::AppOutcome Run(const std::string& script, const std::map<std::string, std::string>& pages = {},
                          const std::string& switches = std::string()) {
    for (const auto& [name, text] : pages) EXPECT_TRUE(base::WriteFile(temp_.GetPath().Append(name), text));
    return testing::RunAppScript(temp_.GetPath(), std::string(kPrelude) + script, switches);
  }

  // `log(...)` prints a line, `check(label, fn)` what fn throws, `win(i)` the state file's i-th
  // window, `views(i)` its views as "name x,y wxh" (hidden ones marked) and the focused one, and
  // `open(file, options)` a window on a page of the test's, resolved once the page has loaded.
  static constexpr char kPrelude[] = R"JS(
const { app, PlainWindow, PageWindow, PageView, Menu } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const log = (...parts) => console.log(parts.map(String).join(' '));
const check = (label, fn) => { try { const r = fn(); log(label, 'gives', r); } catch (e) { log(label, e.name + ': ' + e.message); } };
const win = (i) => JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).windows[i];
const views = (i) => { const w = win(i); return Object.entries(w.views).map(([name, v]) =>
  name + ' ' + v.x + ',' + v.y + ' ' + v.width + 'x' + v.height + (v.visible ? '' : ' hidden')).join(' | ') +
  ' focused ' + w.focusedView; };
const open = (file, options = {}) => {
  const window = new PageWindow(options);
  window.page.loadUrl(pathToFileURL(path.join(__dirname, file)).href);
  return new Promise((resolve) => window.page.once('load-finished', () => resolve(window)));
};
app.on('window-all-closed', () => {});
)JS";

  base::ScopedTempDir temp_;
};

TEST_F(PageWindowAppTest, ThePageIsTheContentViewUnderTheMenuBarAndItsTitleTheWindowsTitle) {
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(async () => {
  const titles = [];
  const w = await open('titled.html', { width: 500, height: 400, title: 'before' });
  w.on('page-title-updated', (event, title, explicitlySet) => titles.push(title + ' ' + explicitlySet));
  log('title', win(0).title, 'views', views(0));
  log('page', w.page.getTitle(), 'focused', w.isPageFocused());

  const menu = Menu.buildFromTemplate([{ label: '&File', submenu: [{ label: 'Open' }] }, { label: '&Edit', submenu: [] }]);
  w.setMenu(menu);
  log('with a bar', w.isMenuBarVisible(), views(0));
  w.setMenuBarVisibility(false);
  log('bar hidden', w.isMenuBarVisible(), views(0));
  w.setAutoHideMenuBar(true);
  w.setMenuBarVisibility(true);
  log('auto hide', w.isMenuBarAutoHide(), w.isMenuBarVisible());
  // The page taking the focus puts the auto-hidden bar away.
  w.blurPage();
  w.focusPage();
  log('page focused', w.isMenuBarVisible(), views(0));
  check('a number as menu', () => w.setMenu(42));
  w.setMenu(null);
  log('no menu', views(0));

  // A listener that prevents the update keeps the window's title.
  const kept = new PageWindow({ title: 'mine', show: false });
  kept.on('page-title-updated', (event) => event.preventDefault());
  w.page.loadUrl(pathToFileURL(path.join(__dirname, 'renamed.html')).href);
  kept.page.loadUrl(pathToFileURL(path.join(__dirname, 'renamed.html')).href);
  await Promise.all([w, kept].map((x) => new Promise((resolve) => x.page.once('load-finished', resolve))));
  await new Promise((resolve) => setImmediate(resolve));
  log('renamed', win(0).title, 'kept', win(1).title, 'events', titles.join(','));
  app.quit();
});
)JS",
                                {{"titled.html", "<title>Hello there</title><p>hi</p>"},
                                 {"renamed.html", "<title>Second title</title><p>again</p>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The 500×400 window's client area, inside the desktop's frame, is 484×361.
  EXPECT_THAT(run.out, HasSubstr("title Hello there views root 0,0 484x361 | content 0,0 484x361 focused content\n"));
  EXPECT_THAT(run.out, HasSubstr("page Hello there focused true\n"));
  EXPECT_THAT(run.out, HasSubstr("with a bar true root 0,0 484x361 | menuBar 0,0 484x20 | content 0,20 484x341 "
                                 "focused content\n"));
  EXPECT_THAT(run.out, HasSubstr("bar hidden false root 0,0 484x361 | menuBar 0,0 0x0 hidden | content 0,0 484x361 "
                                 "focused content\n"));
  EXPECT_THAT(run.out, HasSubstr("auto hide true true\n"));
  EXPECT_THAT(run.out, HasSubstr("page focused false root 0,0 484x361 | menuBar 0,0 0x0 hidden | content 0,0 484x361 "
                                 "focused content\n"));
  EXPECT_THAT(run.out, HasSubstr("a number as menu TypeError: The menu must be a Menu\n"));
  EXPECT_THAT(run.out, HasSubstr("no menu root 0,0 484x361 | content 0,0 484x361 focused content\n"));
  EXPECT_THAT(run.out, HasSubstr("renamed Second title kept mine events Second title true\n"));
}

// A close click runs the page's before-unload handlers: a page the user acted on that cancels keeps
// its window (and is not called unresponsive later), one without handlers closes at once, its
// child windows first; a page that answers too late is unresponsive.
TEST_F(PageWindowAppTest, ACloseClickAsksThePageAndChildWindowsCloseFirst) {
  testing::AppOutcome run = Run(R"JS(
const events = [];
const watch = (w, name) => {
  for (const e of ['unresponsive', 'responsive', 'closed']) w.on(e, () => events.push(name + ' ' + e));
  return w;
};
app.whenReady().then(async () => {
  const keeps = watch(await open('keeps.html', { show: false, pagePreferences: { isolatedScriptWorld: false } }), 'keeps');
  const slow = watch(await open('slow.html', { show: false, pagePreferences: { isolatedScriptWorld: false } }), 'slow');
  const closes = watch(await open('plain.html', { show: false }), 'closes');
  watch(new PlainWindow({ parent: closes, show: false }), 'child');
  // Only a page the user acted on may keep itself open.
  await keeps.page.executeJavaScript('0', true);
  await slow.page.executeJavaScript('0', true);
  keeps.close();
  await new Promise((resolve) => keeps.page.once('unload-check-finished', resolve));
  slow.close();
  await new Promise((resolve) => slow.page.once('unload-check-finished', resolve));
  // A window a modal child holds disabled is not called unresponsive.
  const held = watch(await open('slow.html', { show: false, pagePreferences: { isolatedScriptWorld: false } }), 'held');
  new PlainWindow({ parent: held, modal: true });
  await held.page.executeJavaScript('0', true);
  log('held enabled', win(4).enabled !== false);
  held.close();
  await new Promise((resolve) => held.page.once('unload-check-finished', resolve));
  closes.close();
  await new Promise((resolve) => closes.once('closed', resolve));
  // Long past the unresponsive check of the cancelled close.
  setTimeout(() => {
    log('events', events.join(', '));
    log('open', JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).windows.length);
    app.exit(0);
  }, 400);
});
)JS",
                                {{"keeps.html", "<script>addEventListener('beforeunload', (e) => e.preventDefault());</script>"},
                                 {"slow.html", "<script>addEventListener('beforeunload', (e) => { const end = Date.now() + "
                                               "700; while (Date.now() < end) {} e.preventDefault(); });</script>"},
                                 {"plain.html", "<p>nothing to ask</p>"}},
                                "--unresponsive-close-delay=50");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("events slow unresponsive, child closed, closes closed\n"));
  EXPECT_THAT(run.out, HasSubstr("held enabled false\n"));
  EXPECT_THAT(run.out, HasSubstr("open 4\n"));
}

TEST_F(PageWindowAppTest, PageMembersAndPageViewsBehaveAndRefuseBadArguments) {
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(async () => {
  const w = await open('plain.html');
  log('focused', w.isPageFocused());
  w.blurPage();
  log('blurred', w.isPageFocused(), win(0).focusedView === '');
  w.focusPage();
  log('focused again', w.isPageFocused(), win(0).focusedView);
  for (const [label, fn] of [
    ['focusPage on a plain object', () => PageWindow.prototype.focusPage.call({})],
    ['isPageFocused on a plain window', () => PageWindow.prototype.isPageFocused.call(new PlainWindow({ show: false }))],
    ['page view without new', () => PageView({})],
    ['page view without options', () => new PageView()],
    ['page view with a number', () => new PageView(7)],
    ['page view of a background page', () => new PageView({ type: 'backgroundPage' })],
  ]) check(label, fn);

  // A number or undefined as the options is no options.
  for (const options of [42, undefined]) {
    const other = new PageWindow(options);
    log('options', options, other.page.getType(), other.isPageFocused());
    other.destroy();
  }
  // A view of an existing page hosts that page; a view of its own makes one and loses it with it.
  const hosting = new PageView({ existingPage: w.page });
  log('hosts the window page', hosting.page === w.page);
  const own = new PageView({ show: false });
  const page = own.page;
  log('own page', page.getType(), page !== w.page);
  page.once('destroyed', () => setImmediate(() => {
    log('after its page went', own.page);
    w.destroy();
    check('focusPage after destroy', () => w.focusPage());
    app.quit();
  }));
  page.close();
});
)JS",
                                {{"plain.html", "<p>plain</p>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("focused true\n"));
  EXPECT_THAT(run.out, HasSubstr("blurred false true\n"));
  EXPECT_THAT(run.out, HasSubstr("focused again true content\n"));
  EXPECT_THAT(run.out, HasSubstr("focusPage on a plain object TypeError: Object has been destroyed\n"));
  EXPECT_THAT(run.out, HasSubstr("isPageFocused on a plain window TypeError: Receiver is not a PageWindow object\n"));
  EXPECT_THAT(run.out, HasSubstr("page view without new Error: Must be called with 'new'\n"));
  EXPECT_THAT(run.out, HasSubstr("page view without options TypeError: Missing argument at index 0\n"));
  EXPECT_THAT(run.out, HasSubstr("page view with a number TypeError: Argument at index 0 has the wrong type\n"));
  EXPECT_THAT(run.out, HasSubstr("page view of a background page Error: A background page cannot be created from options\n"));
  EXPECT_THAT(run.out, HasSubstr("options 42 window true\noptions undefined window true\n"));
  EXPECT_THAT(run.out, HasSubstr("hosts the window page true\n"));
  EXPECT_THAT(run.out, HasSubstr("own page window true\n"));
  EXPECT_THAT(run.out, HasSubstr("after its page went undefined\n"));
  EXPECT_THAT(run.out, HasSubstr("focusPage after destroy TypeError: Object has been destroyed\n"));
}

// A page view that the script drops takes its page with it when it is collected.
TEST_F(PageWindowAppTest, ACollectedPageViewDestroysItsPage) {
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(() => {
  let view = new PageView({ show: false });
  view.page.once('destroyed', () => { log('page destroyed'); app.quit(); });
  view = null;
  setImmediate(() => global.gc());
});
)JS",
                                {}, "--js-flags=--expose-gc");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "page destroyed\n");
}

// A page's id is still readable in its own `destroyed` listener (every other member raises the
// destroyed-object error), and the application ends as it asks, not on an error.
TEST_F(PageWindowAppTest, APagesIdIsReadableInItsDestroyedListener) {
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(async () => {
  const w = await open('page.html', { show: false });
  const page = w.page, id = page.id;
  page.once('destroyed', () => {
    log('destroyed', page.id === id, page.isDestroyed());
    check('url', () => page.getUrl());
    app.quit();
  });
  w.destroy();
});
)JS",
                                {{"page.html", "<title>Page</title>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, "destroyed true true\nurl TypeError: Object has been destroyed\n");
}

// A page busy for ever (a script in an endless loop) answers no close: after the hung-renderer
// wait its renderer is ended and the page goes, so that a quit, a termination request and a close
// of its window all still end (a run that hangs is ended by the runner with 124).
TEST_F(PageWindowAppTest, AHungPageKeepsNeitherAQuitNorItsWindowWaiting) {
  const struct {
    const char* name;
    const char* action;
    const char* expected;
  } kCases[] = {
      {"quit", "app.quit();", "quit\n"},
      {"termination request", "process.kill(process.pid, 'SIGTERM');", "quit\n"},
      {"window close", "w.on('closed', () => { log('closed'); app.exit(0); }); w.close();", "closed\nquit\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::AppOutcome run = Run(R"JS(
app.on('quit', () => log('quit'));
app.whenReady().then(async () => {
  const w = await open('hung.html', { show: false });
  // The page's loop has begun by now.
  setTimeout(() => { )JS" + std::string(c.action) + R"JS( }, 300);
});
)JS",
                                  {{"hung.html", "<script>addEventListener('load', () => setTimeout(() => { for (;;) {} }, 50));"
                                                 "</script>"}},
                                  "--hung-renderer-wait=300");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, c.expected) << run.err;
    EXPECT_THAT(run.err, HasSubstr("ended by the browser: the page did not answer its close in time\n"));
  }
}

// A page's console lines reach the terminal (standard error) only when logging is asked for: by
// the switch before the application, or by the application's own command line before it is ready.
TEST_F(PageWindowAppTest, PageConsoleLinesReachTheTerminalOnlyWhenLoggingIsAskedFor) {
  const struct {
    const char* name;
    const char* script_before_ready;
    const char* switches;
    bool logged;
  } kCases[] = {
      {"nothing asked", "", "", false},
      {"the switch", "", "--enable-logging", true},
      {"the application", "require('brontile').commandLine.appendSwitch('enable-logging');", "", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::AppOutcome run = Run(std::string(c.script_before_ready) + R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false });
  w.page.on('console-output', (event, level, message) => {
    log('heard', message);
    app.quit();
  });
  w.page.loadUrl(pathToFileURL(path.join(__dirname, 'page.html')).href);
});
)JS",
                                  {{"page.html", "<script>console.log('from the page')</script>"}}, c.switches);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "heard from the page\n");
    EXPECT_EQ(run.err.find("console log: \"from the page\"") != std::string::npos, c.logged) << run.err;
  }
}

}  // namespace
}  // namespace runtime
