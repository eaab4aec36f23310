// Windows of applications run by the executable on an X server of the test's own (Xvfb, with
// openbox as the window manager), found and read back by the application's own calls of xdotool,
// xwininfo, xprop and wmctrl; and applications whose display is missing or goes away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/app_runner.h"

// Each test hands a short JavaScript program to the executable, lets it open windows, and judges
// it by its exit code, its printed lines and its error output. The scripts poll the X tools or the
// window's own state until a change has settled, and only then print what they found, because the
// window manager answers asynchronously. The fixture's temporary directory is the shared ground:
// the main script, the window state file, pages, captures and helper scripts lie there. The last
// test spawns the application itself, since it has to hold the ends of its pipes and measure its
// CPU time.
extern char** environ;

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using platform::x11::testing::VirtualXDisplay;

// `sh(cmd)` runs a shell command (a promise of its output), `until(cmd, test)` runs it again
// until its output passes the test (the window manager answers in its own time), `xid(title)` is
// the X window of that title, `place(id)` its bounds less the window manager's frame as
// "x,y wxh", and `states(id)` its _NET_WM_STATE.
constexpr char kPrelude[] = R"JS(
const { app, PageWindow } = require('brontile');
const { execFile } = require('child_process');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const log = (...parts) => console.log(parts.map(String).join(' '));
const sh = (cmd) => new Promise((resolve) => execFile('sh', ['-c', cmd], (e, out) => resolve(String(out || ''))));
const until = async (cmd, test) => {
  for (let i = 0; i < 400; ++i) {
    const out = await sh(cmd);
    if (test(out)) return out;
    await new Promise((r) => setTimeout(r, 25));
  }
  return 'never: ' + await sh(cmd);
};
const xid = async (title) => {
  const found = await until(`xdotool search --name '^${title}$'`, (o) => /^\d+/.test(o));
  if (!/^\d+/.test(found)) throw new Error('no X window titled ' + title);
  return found.trim().split('\n')[0];
};
const place = async (id) => {
  const info = await sh('xwininfo -id ' + id);
  const extents = (await sh('xprop -id ' + id + ' _NET_FRAME_EXTENTS')).match(/= (\d+), (\d+), (\d+), (\d+)/);
  const [l, , t] = extents ? extents.slice(1).map(Number) : [0, 0, 0];
  const n = (name) => Number(info.match(new RegExp(name + ':\\s+(-?\\d+)'))[1]);
  return (n('Absolute upper-left X') - l) + ',' + (n('Absolute upper-left Y') - t) + ' ' + n('Width') + 'x' + n('Height');
};
const bounds = (r) => r.x + ',' + r.y + ' ' + r.width + 'x' + r.height;
// The window manager's frame of a window (the root's child that holds it), as xwininfo shows it.
const frame = async (id) => {
  let top = id;
  for (let i = 0; i < 8; ++i) {
    const tree = await sh('xwininfo -tree -id ' + top);
    if (/Parent window id: \S+ \(the root window\)/.test(tree)) break;
    top = tree.match(/Parent window id: (\S+)/)[1];
  }
  const info = await sh('xwininfo -id ' + top);
  const n = (name) => Number(info.match(new RegExp(name + ':\\s+(-?\\d+)'))[1]);
  return n('Absolute upper-left X') + ',' + n('Absolute upper-left Y') + ' ' + n('Width') + 'x' + n('Height');
};
const states = async (id) => (await sh('xprop -id ' + id + ' _NET_WM_STATE')).replace(/.*= ?/, '').trim();
)JS";

// gtest builds a new fixture for each test, so the files of one test never reach another. Within
// one test the directory is shared: a second Run() overwrites main.js, while pages and helper
// files written earlier stay beside it, where scripts reach them through __dirname.
class DisplayAppTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps gtest from running the test body, so the tests can use temp_
  // without checking it again.
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  // Runs one script to its end and returns its exit code, output and error text. The prelude and
  // the script are one module, so a script cannot declare the prelude's names (app, log, sh, path
  // and so on) again at top level, though it may take more from the same modules, as the tests
  // that need spawn do.
  testing::AppOutcome Run(const std::string& display, const std::string& script,
                          const std::map<std::string, std::string>& environment = {}) {
    const base::FilePath main = temp_.GetPath().Append("main.js");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and so does not compile in
    // a function that returns an outcome.
    EXPECT_TRUE(base::WriteFile(main, std::string(kPrelude) + script));
    std::map<std::string, std::string> env = environment;
    // This and DISPLAY are set after the copy, so they win over entries of the same name in the
    // caller's map. Scripts parse the state file to see the application's own model of its
    // windows: the content rectangle in one test, the taskbar overlay in another.
    env["BRONTILE_WINDOW_STATE"] = temp_.GetPath().Append("windows.json").value();
    env["DISPLAY"] = display;
    return testing::RunApplication(main.value(), temp_.GetPath(), env);
  }
  // Deletes the directory with everything in it when the fixture is destroyed, which is after
  // Run() has returned the application's outcome.
  base::ScopedTempDir temp_;
};

// Compares independent views of the same two windows. The helper `same` sets the frame found by
// climbing X parents up to the root's child against getBounds(), and the X window's own rectangle
// against the content entry in the state file. The index passed to it follows creation order, 0
// for Alpha and 1 for Beta. On a mismatch it prints the differing rectangles instead of `same`, so
// the failed expectation shows them.
TEST_F(DisplayAppTest, WindowsAreOnTheDisplayWithTheirTitlesBoundsStatesAndOwner) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  // GTEST_SKIP returns from the test body, so nothing below runs with a display that did not
  // start. The tests that open a virtual display keep this order: construct it, check ok(), then
  // use its name.
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The state loop undoes each change and waits for the state to clear before the next, so no step
  // starts from the one before. Closing is a chain of events: the window manager's request closes
  // Beta, Beta's closed handler closes Alpha, and Alpha's quits the application. The handlers are
  // registered before wmctrl runs, because its request may arrive at any time after that, and
  // without them nothing in the script would call quit.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const main = new PageWindow({ title: 'Alpha', x: 60, y: 70, width: 400, height: 300 });
  const tool = new PageWindow({ title: 'Beta', x: 520, y: 90, width: 260, height: 200, parent: main });
  const a = await xid('Alpha'), b = await xid('Beta');
  await until('xwininfo -id ' + b, (o) => o.includes('IsViewable'));
  // The window's bounds are the window manager's frame around it; its content area the X window.
  const model = (i) => JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).windows[i].content;
  const same = async (id, w, i) => {
    const f = await frame(id), r = bounds(w.getBounds());
    const info = await sh('xwininfo -id ' + id), c = model(i);
    const n = (name) => Number(info.match(new RegExp(name + ':\\s+(-?\\d+)'))[1]);
    const client = n('Absolute upper-left X') + ',' + n('Absolute upper-left Y') + ' ' + n('Width') + 'x' + n('Height');
    return f === r && client === bounds(c) ? 'same' : f + ' vs ' + r + ', ' + client + ' vs ' + bounds(c);
  };
  log('alpha', bounds(main.getBounds()), await same(a, main, 0));
  log('beta', bounds(tool.getBounds()), await same(b, tool, 1));
  log('beta owner', (await sh('xprop -id ' + b + ' WM_TRANSIENT_FOR')).includes('window id # 0x' + Number(a).toString(16)));
  for (const [name, act, atom] of [['maximize', () => main.maximize(), 'MAXIMIZED_HORZ'],
                                   ['minimize', () => main.minimize(), 'HIDDEN'],
                                   ['full screen', () => main.setFullScreen(true), 'FULLSCREEN']]) {
    act();
    log(name, await until('xprop -id ' + a + ' _NET_WM_STATE', (o) => o.includes(atom)) !== '' &&
        (await states(a)).includes(atom));
    if (name === 'full screen') main.setFullScreen(false); else main.restore();
    await until('xprop -id ' + a + ' _NET_WM_STATE', (o) => !/MAXIMIZED|HIDDEN|FULLSCREEN/.test(o));
    log('after', name, JSON.stringify(await states(a)), main.isMaximized(), main.isMinimized(), main.isFullScreen());
  }
  // The window manager closes the owned window: its close and closed events, in order.
  tool.on('close', () => log('beta close'));
  tool.on('closed', () => {
    log('beta closed');
    main.close();
  });
  main.on('closed', () => { log('alpha closed'); app.quit(); });
  sh('wmctrl -i -c ' + b);
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The frames are where the application put them, the content areas inside them are the X windows.
  EXPECT_THAT(run.out, HasSubstr("alpha 60,70 400x300 same\n"));
  // Beta has a parent, yet its position is the one asked for: x and y count from the screen, not
  // from the parent at 60,70.
  EXPECT_THAT(run.out, HasSubstr("beta 520,90 260x200 same\n"));
  // xdotool prints window ids in decimal and xprop in hexadecimal, so the script converts before
  // it compares: 4194307 is looked for as 0x400003.
  EXPECT_THAT(run.out, HasSubstr("beta owner true\n"));
  // The quoted empty string is the state property after the way back. The helper `states` strips
  // everything up to the equals sign, so the property has to exist with an empty list; for a
  // property that is not set xprop prints a text without an equals sign, which would appear here.
  EXPECT_THAT(run.out, HasSubstr("maximize true\nafter maximize \"\" false false false\n"
                                 "minimize true\nafter minimize \"\" false false false\n"
                                 "full screen true\nafter full screen \"\" false false false\n"));
  // One substring over three lines checks the order as well as the presence: close comes before
  // closed, and the owned window is gone before its owner.
  EXPECT_THAT(run.out, HasSubstr("beta close\nbeta closed\nalpha closed\n"));
  // The warning belongs to a lost X connection. Its absence shows that the windows closed while
  // the application was still on the display, not after a fall back to headless running.
  EXPECT_THAT(run.err, Not(HasSubstr("went away")));
}

// Maximized or full screen and back, by the application or by the window manager, a window has the
// bounds it had and the window manager's frame is there: neither the frame the window manager draws
// around a maximized window nor the bounds it had then are sent back as the window's size.
TEST_F(DisplayAppTest, AWindowMaximizedOrFullScreenAndBackIsWhereItWas) {
  // The screen is 1024x768 and the tests expect a maximized or full screen window to read 0,0
  // 1024x768, so the window manager is expected to reserve no part of the screen.
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // `until('echo', test)` polls the application's own state: the command's output is ignored and
  // the test looks at the window. It tries 400 times with 25 ms between, so at least 10 seconds,
  // and then resolves with a `never:` text rather than throwing, so a change that never comes
  // shows as a wrong line. The settling loop wants two equal readings in a row that do not start
  // with 0,0; a single reading could catch the window halfway, and two quick ones could both still
  // show the maximized place.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Back', x: 100, y: 90, width: 420, height: 320 });
  const id = await xid('Back');
  await until('xwininfo -id ' + id, (o) => o.includes('IsViewable'));
  const wm = (change) => sh('wmctrl -i -r ' + id + ' -b ' + change);
  for (const [name, there, back] of [
      ['maximize', () => w.maximize(), () => w.unmaximize()],
      ['full screen', () => w.setFullScreen(true), () => w.setFullScreen(false)],
      ['desktop maximize', () => wm('add,maximized_vert,maximized_horz'), () => wm('remove,maximized_vert,maximized_horz')],
      ['desktop full screen', () => wm('add,fullscreen'), () => wm('remove,fullscreen')]]) {
    await there();
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => /MAXIMIZED_HORZ|FULLSCREEN/.test(o));
    await until('echo', () => bounds(w.getBounds()) === '0,0 1024x768');
    await back();
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => !/MAXIMIZED|FULLSCREEN/.test(o));
    // The window manager answers in its own time: the place it settles on.
    let seen = '';
    for (let i = 0; i < 40; ++i) {
      const now = bounds(w.getBounds()) + ' frame ' + await frame(id);
      if (now === seen && !now.startsWith('0,0')) break;
      seen = now;
      await new Promise((r) => setTimeout(r, 50));
    }
    log(name, seen, w.isMaximized(), w.isFullScreen());
  }
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The whole output is compared, so an extra line fails too. Each line holds two sources, first
  // the application's bounds and then the frame read from the X server. A window that took the
  // maximized size for its own, or added the frame to its size a second time, would differ from
  // 100,90 420x320 in one of them.
  EXPECT_EQ(run.out,
            "maximize 100,90 420x320 frame 100,90 420x320 false false\n"
            "full screen 100,90 420x320 frame 100,90 420x320 false false\n"
            "desktop maximize 100,90 420x320 frame 100,90 420x320 false false\n"
            "desktop full screen 100,90 420x320 frame 100,90 420x320 false false\n")
      << run.err;
}

// On the display too the show-state events come once the window has the bounds the window manager
// gave the new state, whether the application or the desktop changed it.
TEST_F(DisplayAppTest, ShowStateEventsComeOnceTheWindowManagersBoundsHold) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The handlers read the bounds at the moment of the event, and that is what makes the timing
  // visible: a maximize event sent too early would be recorded with 100,90 420x320. The script
  // waits for the first event and then until bounds and frame agree, up to 200 tries of 25 ms. A
  // second event arriving during that wait joins the list and changes the line. Emptying `seen`
  // before each act keeps late events of one step apart from the next step's act.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Events', x: 100, y: 90, width: 420, height: 320 });
  const id = await xid('Events');
  await until('xwininfo -id ' + id, (o) => o.includes('IsViewable'));
  let seen = [];
  for (const name of ['maximize', 'unmaximize', 'enter-full-screen', 'leave-full-screen'])
    w.on(name, () => seen.push(name + ' ' + bounds(w.getBounds())));
  const wm = (change) => sh('wmctrl -i -r ' + id + ' -b ' + change);
  for (const [name, act, event] of [
      ['maximize', () => w.maximize(), 'maximize'], ['unmaximize', () => w.unmaximize(), 'unmaximize'],
      ['full screen', () => w.setFullScreen(true), 'enter-full-screen'],
      ['back', () => w.setFullScreen(false), 'leave-full-screen'],
      ['desktop maximize', () => wm('add,maximized_vert,maximized_horz'), 'maximize'],
      ['desktop unmaximize', () => wm('remove,maximized_vert,maximized_horz'), 'unmaximize'],
      ['desktop full screen', () => wm('add,fullscreen'), 'enter-full-screen'],
      ['desktop back', () => wm('remove,fullscreen'), 'leave-full-screen']]) {
    seen = [];
    await act();
    await until('echo', () => seen.length > 0);
    // The window manager's frame settles before the next step.
    for (let i = 0; i < 200 && bounds(w.getBounds()) !== await frame(id); ++i) await new Promise((r) => setTimeout(r, 25));
    log(name, seen.join(', '));
  }
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The first words are the step's name and the rest is what was heard, so `maximize maximize 0,0
  // 1024x768` is one event, not two. Two events in one step would be separated by a comma.
  EXPECT_EQ(run.out,
            "maximize maximize 0,0 1024x768\n"
            "unmaximize unmaximize 100,90 420x320\n"
            "full screen enter-full-screen 0,0 1024x768\n"
            "back leave-full-screen 100,90 420x320\n"
            "desktop maximize maximize 0,0 1024x768\n"
            "desktop unmaximize unmaximize 100,90 420x320\n"
            "desktop full screen enter-full-screen 0,0 1024x768\n"
            "desktop back leave-full-screen 100,90 420x320\n")
      << run.err;
}

// A window shown with showInactive() (a palette beside the window the user works in) appears
// without the keyboard: the window manager leaves the focus where it was, keys go on to the
// active window, and a later show() activates the window as usual.
TEST_F(DisplayAppTest, AWindowShownInactiveLeavesTheKeyboardWhereItWas) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The main window has to be the active one before the palette appears, otherwise the check could
  // not tell focus that stayed from focus that was never given. That nothing happens cannot be
  // polled for, hence the fixed 0.3 seconds. The helper `active` answers `palette` for any id
  // other than the main window's, so the second part first waits for the palette's own id. The
  // palette is hidden, and its unmapping awaited, so that show() really maps it again.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const main = new PageWindow({ title: 'Main', x: 100, y: 90, width: 420, height: 320 });
  const id = await xid('Main');
  await until('xdotool getactivewindow', (o) => o.trim() === id);
  const palette = new PageWindow({ title: 'Palette', x: 600, y: 90, width: 160, height: 320, parent: main, show: false });
  palette.showInactive();
  const other = await xid('Palette');
  await until('xwininfo -id ' + other, (o) => o.includes('IsViewable'));
  // (The window manager would have given the palette the keyboard by now.)
  await sh('sleep 0.3');
  const active = async () => ((await sh('xdotool getactivewindow')).trim() === id ? 'main' : 'palette');
  log('inactive', await active(), main.isFocused(), palette.isFocused());
  palette.hide();
  await until('xwininfo -id ' + other, (o) => !o.includes('IsViewable'));
  palette.show();
  await until('xdotool getactivewindow', (o) => o.trim() === other);
  log('shown', await active(), main.isFocused(), palette.isFocused());
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The three values are the active window on the display, then isFocused() of the main window and
  // of the palette. Both sides have to agree: after showInactive() main, true, false, and after
  // show() palette, false, true.
  EXPECT_EQ(run.out, "inactive main true false\nshown palette false true\n") << run.err;
}

// The window manager's "always on top" is the application's too: the window hears it as it hears
// its own change, once each way, and the application's own change is heard once.
TEST_F(DisplayAppTest, TheDesktopsAlwaysOnTopIsHeardAsTheApplicationsOwn) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The steps alternate on, off, on, off, so each is a real change and has an event to wait for.
  // Two waits are needed, because the state on the display and the event in the application arrive
  // independently. The pause after them leaves time for a duplicate, which would be pushed to
  // `seen` before the line is printed.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Above', x: 100, y: 90, width: 420, height: 320 });
  const id = await xid('Above');
  await until('xwininfo -id ' + id, (o) => o.includes('IsViewable'));
  let seen = [];
  w.on('always-on-top-changed', (event, on) => seen.push(String(on)));
  for (const [name, act, above] of [
      ['desktop on top', () => sh('wmctrl -i -r ' + id + ' -b add,above'), true],
      ['app off', () => w.setAlwaysOnTop(false), false],
      ['app on', () => w.setAlwaysOnTop(true), true],
      ['desktop off', () => sh('wmctrl -i -r ' + id + ' -b remove,above'), false]]) {
    seen = [];
    await act();
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => o.includes('_NET_WM_STATE_ABOVE') === above);
    await until('echo', () => seen.length > 0);
    // (A second event would come with the window manager's answer.)
    await sh('sleep 0.3');
    log(name, seen.join(' '), w.isAlwaysOnTop());
  }
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // In each line the first value is what the event carried and the second what isAlwaysOnTop()
  // answers afterwards. `desktop on top true true` is therefore one event; an event heard twice
  // would give three values.
  EXPECT_EQ(run.out,
            "desktop on top true true\n"
            "app off false false\n"
            "app on true true\n"
            "desktop off false false\n")
      << run.err;
}

// A window manager that shows a state without moving or sizing the window (still_window_manager):
// back to normal, the window has its normal bounds already, and the event comes with them as the
// state changes (one that waited for a configure would hear of the next move first, with its
// bounds). Its maximize and full screen, whose bounds never come, are heard a moment after the
// window manager writes the state (the moment a window manager that sizes the window has for its
// configure), with the bounds the window keeps, not after the long wait for a silent one.
// (The application's own maximize and restore size the window themselves.)
TEST_F(DisplayAppTest, AWindowManagerThatLeavesTheBoundsAsTheyAreHasTheEventsSoon) {
  // The display starts without a window manager because the script launches its own, and X lets
  // only one client at a time manage the root window.
  VirtualXDisplay display({.width = 1024, .height = 768});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The manager must have printed `ready` before the window is made, so that it manages the window
  // from the start. The `above` state works as a marker: if the event of the entered state does
  // not come before the wait gives up, `on top true` stands in front of it in the line. On the way
  // back the windowmove is the marker, and the expected unmaximize or leave event has to stand
  // before it. dx and dy turn wanted window bounds into the X window's position, and x grows by 10
  // a round so that each move is a new one.
  testing::AppOutcome run = Run(display.name(), R"JS(
const { spawn } = require('child_process');
app.whenReady().then(async () => {
  const manager = spawn(process.env.STILL_WINDOW_MANAGER, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve) => manager.stdout.on('data', (d) => String(d).includes('ready') && resolve()));
  const w = new PageWindow({ title: 'Still', x: 100, y: 90, width: 420, height: 320 });
  const id = await xid('Still');
  await until('xwininfo -id ' + id, (o) => o.includes('IsViewable'));
  let seen = [];
  for (const name of ['maximize', 'unmaximize', 'enter-full-screen', 'leave-full-screen', 'move'])
    w.on(name, () => seen.push(name + ' ' + bounds(w.getBounds())));
  w.on('always-on-top-changed', (event, on) => seen.push('on top ' + on));
  const wm = (change) => sh('wmctrl -i -r ' + id + ' -b ' + change);
  // The window has the frame of its own that a window manager without one leaves it: where the X
  // window is moved to, less that frame, is where the window goes.
  const info = await sh('xwininfo -id ' + id);
  const n = (name) => Number(info.match(new RegExp(name + ':\\s+(-?\\d+)'))[1]);
  const [dx, dy] = [n('Absolute upper-left X') - w.getBounds().x, n('Absolute upper-left Y') - w.getBounds().y];
  let x = 100;
  for (const [name, enter, entered, leave, state, left] of [
      ['app', () => w.maximize(), 'maximize', () => w.unmaximize(), 'MAXIMIZED_HORZ', 'unmaximize'],
      ['desktop', () => wm('add,maximized_vert,maximized_horz'), 'maximize',
       () => wm('remove,maximized_vert,maximized_horz'), 'MAXIMIZED_HORZ', 'unmaximize'],
      ['desktop full screen', () => wm('add,fullscreen'), 'enter-full-screen', () => wm('remove,fullscreen'),
       'FULLSCREEN', 'leave-full-screen']]) {
    seen = [];
    await enter();
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => o.includes(state));
    await until('echo', () => seen.some((s) => s.startsWith(entered + ' ')));
    await wm('add,above');
    await until('echo', () => seen.includes('on top true') && seen.some((s) => s.startsWith(entered + ' ')));
    await wm('remove,above');
    await until('echo', () => seen.includes('on top false'));
    log(name, seen.join(', '));
    seen = [];
    await leave();
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => !o.includes(state));
    // The application has the state too before the window manager moves the window.
    await until('echo', () => !w.isMaximized() && !w.isFullScreen());
    x += 10;
    await sh('xdotool windowmove ' + id + ' ' + (x + dx) + ' ' + (90 + dy));
    const moved = 'move ' + x + ',90 420x320';
    await until('echo', () => seen.includes(moved) && seen.some((s) => s.startsWith(left + ' ')));
    log(name, 'back', seen.join(', '));
  }
  manager.kill();
  app.quit();
});
)JS",
                                {{"STILL_WINDOW_MANAGER", STILL_WINDOW_MANAGER}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // In the first round the application sizes the window itself, so a move to 0,0 1024x768 comes
  // before maximize, and a move to 100,90 before unmaximize. In the desktop rounds nothing sizes
  // the window, so the events carry the bounds the previous round left: 110,90 after the first
  // move and 120,90 after the second. The last entry of each `back` line is the script's own
  // windowmove, to 110, 120 and 130.
  EXPECT_EQ(run.out,
            "app move 0,0 1024x768, maximize 0,0 1024x768, on top true, on top false\n"
            "app back move 100,90 420x320, unmaximize 100,90 420x320, move 110,90 420x320\n"
            "desktop maximize 110,90 420x320, on top true, on top false\n"
            "desktop back unmaximize 110,90 420x320, move 120,90 420x320\n"
            "desktop full screen enter-full-screen 120,90 420x320, on top true, on top false\n"
            "desktop full screen back leave-full-screen 120,90 420x320, move 130,90 420x320\n")
      << run.err;
}

// A window manager that sizes a window for maximize but leaves it so on the way back: the window
// asks for its normal bounds itself as it returns to normal, and hears `unmaximize` with them.
TEST_F(DisplayAppTest, AWindowManagerThatSizesForMaximizeButNotBackLeavesTheWindowItsNormalBounds) {
  VirtualXDisplay display({.width = 1024, .height = 768});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // With --size-maximized the same manager gives a maximized window the root's size. The change
  // comes from wmctrl both times, so the application learns of it from the display. `place` is
  // logged for the maximized window to show the X window itself next to the bounds the event
  // carried.
  testing::AppOutcome run = Run(display.name(), R"JS(
const { spawn } = require('child_process');
app.whenReady().then(async () => {
  const manager = spawn(process.env.STILL_WINDOW_MANAGER, ['--size-maximized'], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve) => manager.stdout.on('data', (d) => String(d).includes('ready') && resolve()));
  const w = new PageWindow({ title: 'Sized', x: 100, y: 90, width: 420, height: 320 });
  const id = await xid('Sized');
  await until('xwininfo -id ' + id, (o) => o.includes('IsViewable'));
  let seen = [];
  for (const name of ['maximize', 'unmaximize'])
    w.on(name, () => seen.push(name + ' ' + bounds(w.getBounds())));
  const wm = (change) => sh('wmctrl -i -r ' + id + ' -b ' + change);
  await wm('add,maximized_vert,maximized_horz');
  await until('echo', () => seen.length > 0);
  // (The X window takes the root: the window's bounds are that with the frame the window draws.)
  log('maximized', seen.join(', '), await place(id));
  seen = [];
  await wm('remove,maximized_vert,maximized_horz');
  await until('echo', () => seen.length > 0);
  log('back', seen.join(', '), bounds(w.getNormalBounds()), w.isNormal());
  manager.kill();
  app.quit();
});
)JS",
                                {{"STILL_WINDOW_MANAGER", STILL_WINDOW_MANAGER}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The X window fills 0,0 1024x768, and the frame the window draws for itself lies outside it: 8
  // on the left, right and bottom and 31 on top. That gives x -8 and y -31, width 1024 + 8 + 8 =
  // 1040 and height 768 + 31 + 8 = 807. On the way back the event's bounds and getNormalBounds()
  // have to be the same 100,90 420x320.
  EXPECT_EQ(run.out,
            "maximized maximize -8,-31 1040x807 0,0 1024x768\n"
            "back unmaximize 100,90 420x320 100,90 420x320 true\n")
      << run.err;
}

// A maximized window that goes full screen comes back maximized, its normal bounds kept for the
// restore after; the way there and back is one state change each (no normal window between).
TEST_F(DisplayAppTest, AMaximizedWindowLeavesFullScreenMaximized) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The list of events is emptied through its length, since the handlers hold the same array. The
  // 600 ms pauses let late events arrive on the right side of that reset and let the state settle
  // before it is read. `restore` is listened to as well, so in the application's round a normal
  // window in between would show up as an extra word. Each round ends with unmaximize() and a wait
  // for the normal bounds, so the second round starts where the first did.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Under', x: 100, y: 90, width: 420, height: 320 });
  const events = [];
  for (const name of ['maximize', 'unmaximize', 'enter-full-screen', 'leave-full-screen', 'restore'])
    w.on(name, () => events.push(name));
  const id = await xid('Under');
  await until('xwininfo -id ' + id, (o) => o.includes('IsViewable'));
  const wm = (change) => sh('wmctrl -i -r ' + id + ' -b ' + change);
  const settle = async () => { await new Promise((r) => setTimeout(r, 600)); };
  for (const [name, enter, leave] of [
      ['app', () => w.setFullScreen(true), () => w.setFullScreen(false)],
      ['desktop', () => wm('add,fullscreen'), () => wm('remove,fullscreen')]]) {
    w.maximize();
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => /MAXIMIZED_HORZ/.test(o));
    await settle();
    events.length = 0;
    await enter();
    await until('echo', () => w.isFullScreen());
    await settle();
    await leave();
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => !/FULLSCREEN/.test(o));
    await settle();
    // The window manager may pass through a normal state on its way back (heard as it is): of the
    // desktop's change only the way in and out counts.
    const heard = name === 'app' ? events : events.slice(0, 2);
    log(name, heard.join(' '), 'maximized', w.isMaximized(), bounds(w.getBounds()), await states(id));
    w.unmaximize();
    await until('echo', () => bounds(w.getBounds()) === '100,90 420x320');
    await settle();
    log(name, 'restored', bounds(w.getBounds()), w.isNormal());
  }
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Neighbouring literals join into one line here, so these are four lines of output. After full
  // screen the window still fills the screen and holds both maximized atoms, and the `restored`
  // line shows that the normal bounds survived two state changes: 100,90 420x320.
  EXPECT_EQ(run.out,
            "app enter-full-screen leave-full-screen maximized true 0,0 1024x768 "
            "_NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ\n"
            "app restored 100,90 420x320 true\n"
            "desktop enter-full-screen leave-full-screen maximized true 0,0 1024x768 "
            "_NET_WM_STATE_MAXIMIZED_VERT, _NET_WM_STATE_MAXIMIZED_HORZ\n"
            "desktop restored 100,90 420x320 true\n")
      << run.err;
}

// An element of a frame whose iframe allows it goes full screen with the window: both documents
// hear it (the iframe is the parent's element), and Escape or the iframe's removal ends it.
TEST_F(DisplayAppTest, AFramesElementTakesTheWindowFullScreenUntilEscapeOrTheFramesRemoval) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The parent page logs which element it regards as full screen and where the event was aimed.
  // For the parent both are the iframe, f. Once the iframe has been removed the event is aimed at
  // the document, which has no id, so the listener prints `document` for it.
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("index.html"), R"HTML(<title>Framed</title>
<iframe id=f allowfullscreen src=child.html></iframe><script>
const id = () => document.fullscreenElement ? document.fullscreenElement.id : 'null';
document.addEventListener('fullscreenchange', (e) => console.log('main change ' + id() + ' at ' + (e.target.id || 'document')));
</script>)HTML"));
  // The child page offers go(), which logs whether the request was granted or refused, and
  // announces itself with `child ready` once its listener and go() exist. The script waits for
  // that message, because calling go() earlier would find nothing to call.
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("child.html"), R"HTML(<div id=v>shown</div><script>
const id = () => document.fullscreenElement ? document.fullscreenElement.id : 'null';
document.addEventListener('fullscreenchange', (e) => console.log('child change ' + id() + ' at ' + e.target.id));
window.go = () => document.getElementById('v').requestFullscreen().then(
    () => console.log('child granted ' + id()), (e) => console.log('child refused ' + e.message));
console.log('child ready ' + document.fullscreenEnabled);
</script>)HTML"));
  // A round enters full screen through the iframe, waits for both the window state and the grant,
  // and then leaves by the way given. `heard` is emptied before entering and before leaving, which
  // also drops the `child ready` line. The round with Escape has to come first, since the second
  // one removes the iframe. The window is activated before the key is sent because xdotool sends
  // it to whatever has the keyboard. Preventing page-title-updated keeps the title under which
  // xid() finds the window.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Framed', x: 40, y: 40, width: 400, height: 300 });
  w.on('page-title-updated', (event) => event.preventDefault());
  const page = w.page;
  page.session.handlePermissionRequests((asking, type, reply) => { log('asked', type); reply(true); });
  const heard = [];
  const ready = new Promise((r) => page.on('console-output', (e, level, message) => {
    heard.push(message);
    if (message.startsWith('child ready')) r();
  }));
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  await ready;
  const id = await xid('Framed');
  await until('xwininfo -id ' + id, (o) => o.includes('IsViewable'));
  const wait = (test) => until('echo', test);
  const round = async (name, leave) => {
    heard.length = 0;
    await page.executeJavaScript("document.getElementById('f').contentWindow.go()", true);
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => /FULLSCREEN/.test(o));
    await wait(() => heard.includes('child granted v'));
    // Each frame's messages come on a channel of its own: in order within a frame only.
    log(name, 'in', heard.sort().join(', '), '|', w.isFullScreen(), await states(id));
    heard.length = 0;
    await leave();
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => !/FULLSCREEN/.test(o));
    await wait(() => heard.some((m) => m.startsWith('main change null')) &&
                     (name === 'removed' || heard.some((m) => m.startsWith('child change null'))));
    await new Promise((r) => setTimeout(r, 100));
    // The removed frame's document may or may not be there to hear it: the parent's is what counts.
    log(name, 'out', heard.filter((m) => name !== 'removed' || m.startsWith('main')).sort().join(', '), '|', w.isFullScreen());
  };
  await round('escape', () => sh(`xdotool windowactivate --sync ${id} 2>/dev/null; xdotool key Escape`));
  await round('removed', () => page.executeJavaScript("document.getElementById('f').remove()"));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // `change v at v` reads as element v being full screen and the event aimed at v. The messages
  // are sorted, so their order within a line says nothing about time: `child change` precedes
  // `child granted` by alphabet. `asked fullscreen` stands once per round, because the permission
  // handler is called for each request.
  EXPECT_EQ(run.out,
            "asked fullscreen\n"
            "escape in child change v at v, child granted v, main change f at f | true _NET_WM_STATE_FULLSCREEN\n"
            "escape out child change null at v, main change null at f | false\n"
            "asked fullscreen\n"
            "removed in child change v at v, child granted v, main change f at f | true _NET_WM_STATE_FULLSCREEN\n"
            "removed out main change null at document | false\n")
      << run.err;
}

// A window that starts maximized or full screen (as an application restores the state it kept from
// its last run) goes back to its own bounds when the desktop returns it to normal, also when it was
// maximized while hidden: the window manager keeps the place the window was mapped at.
TEST_F(DisplayAppTest, AWindowThatStartsMaximizedOrFullScreenGoesBackToItsOwnBounds) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // Each way of starting gives the window its bounds and a special state before or as it is first
  // shown, and the desktop then takes the state away, so the place it returns to is the window
  // manager's choice. The hidden window waits 300 ms between maximize() and show(), so that the
  // maximize is handled while it is still hidden. The title read from the window finds it on the
  // display, and destroying it at the end of a turn keeps the next one alone on the screen.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const options = (title, more) => Object.assign({ title, x: 100, y: 90, width: 420, height: 320 }, more);
  for (const [name, start, change] of [
      ['maximized at once', () => { const w = new PageWindow(options('Max')); w.maximize(); return w; },
       'remove,maximized_vert,maximized_horz'],
      ['full screen option', () => new PageWindow(options('Full', { fullscreen: true })), 'remove,fullscreen'],
      ['maximized while hidden', async () => {
        const w = new PageWindow(options('Hidden', { show: false }));
        w.maximize();
        await new Promise((r) => setTimeout(r, 300));
        w.show();
        return w;
      }, 'remove,maximized_vert,maximized_horz']]) {
    const w = await start();
    const id = await xid(w.getTitle());
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => /MAXIMIZED_HORZ|FULLSCREEN/.test(o));
    await until('echo', () => bounds(w.getBounds()) === '0,0 1024x768');
    await sh('wmctrl -i -r ' + id + ' -b ' + change);
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => !/MAXIMIZED|FULLSCREEN/.test(o));
    // The window manager answers in its own time: the place it settles on.
    let seen = '';
    for (let i = 0; i < 40; ++i) {
      const now = bounds(w.getBounds()) + ' frame ' + await frame(id);
      if (now === seen && !now.startsWith('0,0')) break;
      seen = now;
      await new Promise((r) => setTimeout(r, 50));
    }
    log(name, seen, bounds(w.getNormalBounds()), w.isMaximized(), w.isFullScreen());
    w.destroy();
  }
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Three rectangles have to agree in each line: the application's bounds, the frame on the
  // display, and the normal bounds the application remembers. The two flags after them are
  // maximized and full screen.
  EXPECT_EQ(run.out,
            "maximized at once 100,90 420x320 frame 100,90 420x320 100,90 420x320 false false\n"
            "full screen option 100,90 420x320 frame 100,90 420x320 100,90 420x320 false false\n"
            "maximized while hidden 100,90 420x320 frame 100,90 420x320 100,90 420x320 false false\n")
      << run.err;
}

// The desktop groups windows by their WM_CLASS and finds the application's desktop entry with it:
// the class is the application's name, the instance its desktop entry's, else the name in lower
// case; an application that names neither is the program's own.
TEST_F(DisplayAppTest, WindowsCarryTheApplicationsClass) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The cases build on each other, as the name set for the second is still in force for the third.
  // A new window is opened for each case after the names are set, and its class is read from the
  // display before it is destroyed.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const klass = async (title) => {
    const w = new PageWindow({ title, width: 200, height: 150 });
    const id = await xid(title);
    const text = (await sh('xprop -id ' + id + ' WM_CLASS')).trim();
    w.destroy();
    return text;
  };
  log('unnamed', await klass('Unnamed'));
  app.setName('Picture Viewer');
  log('named', await klass('Named'));
  app.setDesktopName('picview.desktop');
  log('entry', await klass('Entry'));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // xprop prints the instance first and the class second. `Picture Viewer` becomes the instance
  // `picture-viewer`, lower case with a hyphen for the space. The desktop entry then replaces the
  // instance alone, as `picview` without its suffix, and the class stays the application's name.
  EXPECT_EQ(run.out,
            "unnamed WM_CLASS(STRING) = \"brontile\", \"Brontile\"\n"
            "named WM_CLASS(STRING) = \"picture-viewer\", \"Picture Viewer\"\n"
            "entry WM_CLASS(STRING) = \"picview\", \"Picture Viewer\"\n")
      << run.err;
}

// show() of a minimized window (a tray icon's click, say) brings it back as the taskbar does: in
// the state it had before it was minimized, visible and active; so does restore(), the desktop's
// restore, which leaves a maximized window that was minimized maximized, its normal bounds kept
// for the restore after.
TEST_F(DisplayAppTest, ShowBringsAMinimizedWindowBackInItsStateAndActive) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // A minimized state is awaited twice, on the display and in the application, because the call
  // that brings the window back acts on what the application knows. The other window takes the
  // focus in between, so the first window being active afterwards is the work of show() or
  // restore(). The last restore() finds the window maximized and not minimized, so it leads to the
  // normal bounds.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Shown', x: 60, y: 50, width: 320, height: 240 });
  const other = new PageWindow({ title: 'Other', x: 500, y: 50, width: 320, height: 240 });
  const id = await xid('Shown'), otherId = await xid('Other');
  await until('xwininfo -id ' + otherId, (o) => o.includes('IsViewable'));
  const maximize = async () => {
    w.maximize();
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => o.includes('MAXIMIZED_HORZ'));
  };
  for (const [name, before, minimize, back] of [
      ['normal, minimized by the application, shown', () => {}, () => w.minimize(), () => w.show()],
      ['maximized, minimized by the desktop, shown', maximize, () => sh('xdotool windowminimize ' + id), () => w.show()],
      ['maximized, minimized by the application, restored', maximize, () => w.minimize(), () => w.restore()]]) {
    await before();
    await minimize();
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => o.includes('HIDDEN'));
    await until('echo', () => w.isMinimized());
    other.focus();
    await until('xdotool getactivewindow', (o) => o.trim() === otherId);
    back();
    await until('xdotool getactivewindow', (o) => o.trim() === id);
    log(name, w.isMinimized(), w.isVisible(), w.isFocused(), w.isMaximized(), await states(id),
        (await sh('xdotool getactivewindow')).trim() === id, bounds(w.getNormalBounds()));
  }
  // The restore after that is the normal window where it was.
  w.restore();
  await until('echo', () => bounds(w.getBounds()) === '60,50 320x240');
  log('restored again', w.isMaximized(), w.isNormal(), bounds(w.getBounds()));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The values are minimized, visible, focused, maximized, the state atoms, active on the display,
  // and the normal bounds. In the first line the atoms are an empty string, which leaves two
  // spaces between `false` and `true`. The normal bounds stay 60,50 320x240 while the window is
  // maximized.
  EXPECT_EQ(run.out,
            "normal, minimized by the application, shown false true true false  true 60,50 320x240\n"
            "maximized, minimized by the desktop, shown false true true true _NET_WM_STATE_MAXIMIZED_VERT, "
            "_NET_WM_STATE_MAXIMIZED_HORZ true 60,50 320x240\n"
            "maximized, minimized by the application, restored false true true true _NET_WM_STATE_MAXIMIZED_VERT, "
            "_NET_WM_STATE_MAXIMIZED_HORZ true 60,50 320x240\n"
            "restored again false true 60,50 320x240\n")
      << run.err;
}

// A window restored from script is the active one, as a desktop's restore makes it; each change of
// a window's bounds (a maximize or its end, by the application or by the window manager) is one
// move and one resize, not the window manager's steps on the way.
TEST_F(DisplayAppTest, ARestoredWindowIsActiveAndEachChangeOfBoundsIsOneMoveAndResize) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // Both handlers note the bounds at the time of the event, so intermediate sizes would be seen as
  // well as extra events. The settling loop puts the number of events into the text it compares:
  // an event that arrives between two readings makes them differ, and the loop goes on. It also
  // asks that the application's bounds equal the frame on the display, so that it does not stop
  // before the application has heard of the change.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Restored', x: 60, y: 50, width: 320, height: 240 });
  const other = new PageWindow({ title: 'Other', x: 500, y: 50, width: 320, height: 240 });
  const id = await xid('Restored'), otherId = await xid('Other');
  await until('xwininfo -id ' + otherId, (o) => o.includes('IsViewable'));
  const active = async () => (await sh('xdotool getactivewindow')).trim();
  let seen = [];
  w.on('move', () => seen.push('move ' + bounds(w.getBounds())));
  w.on('resize', () => seen.push('resize ' + bounds(w.getBounds())));
  w.minimize();
  await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => o.includes('HIDDEN'));
  other.focus();
  await until('xdotool getactivewindow', (o) => o.trim() === otherId);
  w.restore();
  await until('xdotool getactivewindow', (o) => o.trim() === id);
  await until('echo', () => bounds(w.getBounds()) === '60,50 320x240');
  // Neither minimized nor back did the window change its bounds (whatever the window manager shows
  // on the way).
  log('restored', w.isFocused(), other.isFocused(), (await active()) === id, bounds(w.getBounds()), JSON.stringify(seen));
  const wm = (change) => sh('wmctrl -i -r ' + id + ' -b ' + change);
  for (const [name, act, maximized] of [
      ['maximize', () => w.maximize(), true], ['unmaximize', () => w.unmaximize(), false],
      ['desktop maximize', () => wm('add,maximized_vert,maximized_horz'), true],
      ['desktop unmaximize', () => wm('remove,maximized_vert,maximized_horz'), false]]) {
    seen = [];
    await act();
    await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => o.includes('MAXIMIZED_HORZ') === maximized);
    // The window manager answers in its own time: until the model holds the frame it settled on.
    let last = '';
    for (let i = 0; i < 40; ++i) {
      const now = bounds(w.getBounds()) + ' ' + seen.length;
      if (now === last && bounds(w.getBounds()) === await frame(id)) break;
      last = now;
      await new Promise((r) => setTimeout(r, 50));
    }
    log(name, bounds(w.getBounds()), JSON.stringify(seen));
  }
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The empty list covers the whole way from minimize() to restore(): no move and no resize may be
  // heard, even though the window left the screen and came back.
  EXPECT_THAT(run.out, HasSubstr("restored true false true 60,50 320x240 []\n"));
  // Each list holds exactly one move followed by one resize, and both already carry the final
  // rectangle. The position and the size are therefore both in place when the first of the two
  // events is sent.
  EXPECT_THAT(run.out, HasSubstr("maximize 0,0 1024x768 [\"move 0,0 1024x768\",\"resize 0,0 1024x768\"]\n"
                                 "unmaximize 60,50 320x240 [\"move 60,50 320x240\",\"resize 60,50 320x240\"]\n"
                                 "desktop maximize 0,0 1024x768 [\"move 0,0 1024x768\",\"resize 0,0 1024x768\"]\n"
                                 "desktop unmaximize 60,50 320x240 [\"move 60,50 320x240\",\"resize 60,50 320x240\"]\n"));
}

// A modal child is its parent's dialog to the window manager (transient for it, of the dialog
// type, with the modal state): it stays above its parent, and the keyboard given to the parent,
// whichever way, stays with the child (no blur and focus again on the way) until it closes.
TEST_F(DisplayAppTest, AModalChildIsModalToTheWindowManagerAndKeepsTheKeyboard) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The focus handlers are added once the dialog is active, so its first focus is not counted, and
  // splice(0) empties the list for the next step. The dialog moves to x 610, 620 and 630, a new
  // place each time, since a move to the same place would give no event to wait for. Those moves
  // also matter for the click: by then the dialog is at 620, right of the parent that ends at 540,
  // so the click lands on the parent and not on the dialog. getwindowfocus reads the keyboard
  // focus and getactivewindow the window manager's active window.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const parent = new PageWindow({ title: 'Owner', x: 40, y: 40, width: 500, height: 400 });
  const owner = await xid('Owner');
  await until('xwininfo -id ' + owner, (o) => o.includes('IsViewable'));
  const modal = new PageWindow({ title: 'Dialog', parent, modal: true, width: 240, height: 160 });
  const id = await xid('Dialog');
  await until('xdotool getactivewindow', (o) => o.trim() === id);
  log('transient for its parent', (await sh('xprop -id ' + id + ' WM_TRANSIENT_FOR')).includes('window id # 0x' + Number(owner).toString(16)));
  log('modal state', await states(id));
  log('type', (await sh('xprop -id ' + id + ' _NET_WM_WINDOW_TYPE')).replace(/.*= ?/, '').trim());
  // Whether the window manager stacks the modal above its owner (its list runs bottom to top).
  const above = async () => {
    const list = (await sh('xprop -root _NET_CLIENT_LIST_STACKING')).replace(/.*# ?/, '').split(', ').map(Number);
    return list.indexOf(Number(id)) > list.indexOf(Number(owner));
  };
  const heard = [];
  for (const name of ['focus', 'blur']) {
    modal.on(name, () => heard.push('modal ' + name));
    parent.on(name, () => heard.push('parent ' + name));
  }
  let step = 0;
  for (const [name, command] of [['activated', `xdotool windowactivate ${owner}`],
                                 ['given the keyboard', `xdotool windowfocus ${owner}`],
                                 ['clicked', `xdotool mousemove --window ${owner} 300 300 click 1`]]) {
    await sh(command);
    // The keyboard is back with the modal on the display.
    await until('xdotool getwindowfocus', (o) => o.trim() === id);
    await until('xdotool getactivewindow', (o) => o.trim() === id);
    // A move of the modal comes after the focus events: once the application heard it, it heard them.
    const moved = new Promise((r) => modal.once('move', r));
    ++step;
    await sh(`xdotool windowmove ${id} ${600 + step * 10} 300`);
    await moved;
    await sh('true');
    log(name, modal.isFocused(), parent.isFocused(), JSON.stringify(heard.splice(0)), await above(),
        parent.isEnabled());
  }
  modal.close();
  await until('xdotool getactivewindow', (o) => o.trim() === owner);
  log('closed', parent.isFocused(), parent.isEnabled());
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The dialog state and type are compared as whole lines, so a further atom on either would fail.
  EXPECT_THAT(run.out, HasSubstr("transient for its parent true\nmodal state _NET_WM_STATE_MODAL\n"
                                 "type _NET_WM_WINDOW_TYPE_DIALOG\n"));
  // Per line the values are: dialog focused, parent focused, the events heard, dialog stacked
  // above its parent, parent enabled. The parent stays disabled while the dialog is open, and the
  // `closed` line shows it focused and enabled again.
  EXPECT_THAT(run.out, HasSubstr("activated true false [] true false\ngiven the keyboard true false [] true false\n"
                                 "clicked true false [] true false\nclosed true true\n"));
}

// A window's size limits hold the window with its frame: the window manager's hints are the
// client area's (the limits less the frame, also when a maximized window's frame changes), so
// neither a resize from the desktop nor a maximize takes the window past them.
TEST_F(DisplayAppTest, SizeLimitsHoldTheWindowWithItsFrame) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The resize asks for a client area of 1000x700, beyond the maximum. `Width: 398` is the
  // starting client width, 400 less the frame's 2, so the wait ends once the display shows
  // another. After maximizing, the wait needs two things at once: the frame without side borders,
  // and hints that no longer say 698. The hints are the application's answer to the new frame and
  // come later than the frame itself, so waiting for the frame alone could read the old ones.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Limits', x: 60, y: 50, width: 400, height: 300, minWidth: 300, minHeight: 200,
                             maxWidth: 700, maxHeight: 500 });
  const id = await xid('Limits');
  await until('xwininfo -id ' + id, (o) => o.includes('IsViewable'));
  const hints = async () => {
    const out = await sh('xprop -id ' + id + ' WM_NORMAL_HINTS');
    const size = (name) => (out.match(new RegExp(name + ' size: (\\d+) by (\\d+)')) || []).slice(1).join('x');
    return 'min ' + size('minimum') + ' max ' + size('maximum');
  };
  const extents = async () => (await sh('xprop -id ' + id + ' _NET_FRAME_EXTENTS')).replace(/.*= ?/, '').trim();
  log('normal', await extents(), await hints());
  // xwininfo shows the new size as soon as the window manager has configured the window; the
  // window's bounds are what the application has heard of it since, a moment later.
  await sh('xdotool windowsize ' + id + ' 1000 700');
  await until('xwininfo -id ' + id, (o) => !o.includes('Width: 398'));
  // The application hears of it in its own time: until the model holds the frame around the window.
  for (let i = 0; i < 400 && bounds(w.getBounds()) !== await frame(id); ++i) await new Promise((r) => setTimeout(r, 25));
  log('resized past the maximum', bounds(w.getBounds()));
  w.maximize();
  await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => /MAXIMIZED_HORZ/.test(o));
  const settled = await until('xprop -id ' + id + ' WM_NORMAL_HINTS _NET_FRAME_EXTENTS',
                              (o) => /= 0, 0, \d+, 0/.test(o) && !/maximum size: 698/.test(o));
  log('maximized', await extents(), await hints(), w.getSize().join('x'));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The frame (1, 1, 20, 5) is 2 wider and 25 taller than the client area.
  EXPECT_THAT(run.out, HasSubstr("normal 1, 1, 20, 5 min 298x175 max 698x475\n"));
  // The client area stops at its maximum of 698x475, and with the frame of 2 and 25 that is the
  // 700x500 given as limit. The position does not change with the resize.
  EXPECT_THAT(run.out, HasSubstr("resized past the maximum 60,50 700x500\n"));
  // Maximized, the frame is a caption of 19 alone.
  EXPECT_THAT(run.out, HasSubstr("maximized 0, 0, 19, 0 min 300x181 max 700x481 700x500\n"));
}

// On a 1024x768 screen a new 640x480 window without a position lies centred in the work area, its
// frame (the window manager's) 640x480 and its bounds what xwininfo shows of that frame, its client area
// the size less the frame's extents; maximized, its bounds are the work area; with useContentSize
// the client area is the size asked for.
TEST_F(DisplayAppTest, NewWindowsAreCentredInTheWorkAreaAndTheirSizeIsTheFrames) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The work area is read from the root window and the expected values are computed from it, so
  // the test does not rely on what the window manager reserves. With the whole 1024x768 screen the
  // centre is at x (1024 - 640) / 2 = 192 and y (768 - 480) / 2 = 144; a difference of 1 is
  // allowed for rounding. `extents[2] > 0` makes sure there is a caption at all, as without a
  // frame the client area would equal the window and the other comparisons would prove little.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Placed', width: 640, height: 480 });
  w.on('page-title-updated', (event) => event.preventDefault());
  const id = await xid('Placed');
  await until('xwininfo -id ' + id, (o) => o.includes('IsViewable'));
  const area = (await sh('xprop -root _NET_WORKAREA')).match(/= (\d+), (\d+), (\d+), (\d+)/).slice(1).map(Number);
  const b = w.getBounds();
  log('inside', b.x >= area[0] && b.y >= area[1] && b.x + b.width <= area[0] + area[2] && b.y + b.height <= area[1] + area[3]);
  log('centred', Math.abs(b.x - (area[0] + (area[2] - 640) / 2)) <= 1, Math.abs(b.y - (area[1] + (area[3] - 480) / 2)) <= 1);
  log('frame', await frame(id), bounds(b) === (await frame(id)) ? 'agrees' : bounds(b));
  const extents = (await sh('xprop -id ' + id + ' _NET_FRAME_EXTENTS')).match(/= (\d+), (\d+), (\d+), (\d+)/).slice(1).map(Number);
  const info = await sh('xwininfo -id ' + id);
  const n = (name) => Number(info.match(new RegExp(name + ':\\s+(-?\\d+)'))[1]);
  log('client', n('Width') === 640 - extents[0] - extents[1], n('Height') === 480 - extents[2] - extents[3],
      extents[2] > 0);
  const c = w.getContentBounds();
  log('content', c.width === n('Width'), c.height === n('Height'));
  w.maximize();
  await until('xprop -id ' + id + ' _NET_WM_STATE', (o) => o.includes('MAXIMIZED_HORZ'));
  const full = bounds({ x: area[0], y: area[1], width: area[2], height: area[3] });
  for (let i = 0; i < 200 && bounds(w.getBounds()) !== full; ++i) await new Promise((r) => setTimeout(r, 25));
  log('maximized', bounds(w.getBounds()) === full ? 'work area' : bounds(w.getBounds()) + ' vs ' + full,
      (await frame(id)) === full);
  w.destroy();
  const exact = new PageWindow({ title: 'Exact', width: 400, height: 300, useContentSize: true });
  exact.on('page-title-updated', (event) => event.preventDefault());
  const e = await xid('Exact');
  await until('xwininfo -id ' + e, (o) => o.includes('IsViewable'));
  const ei = await sh('xwininfo -id ' + e);
  log('content size', ei.match(/Width: (\d+)/)[1] + 'x' + ei.match(/Height: (\d+)/)[1],
      exact.getContentSize().join('x'), bounds(exact.getBounds()) === (await frame(e)));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("inside true\ncentred true true\n"));
  // The text starts with a space because the frame's position stands before it and is left
  // unchecked here; the `centred` line covers that.
  EXPECT_THAT(run.out, HasSubstr(" 640x480 agrees\nclient true true true\ncontent true true\n"));
  EXPECT_THAT(run.out, HasSubstr("maximized work area true\n"));
  // The first size is the X window's as xwininfo shows it, the second the application's
  // getContentSize(). The last value says that the outer bounds still agree with the window
  // manager's frame when the size asked for was the content's.
  EXPECT_THAT(run.out, HasSubstr("content size 400x300 400x300 true\n"));
}

// A title beyond ASCII is UTF-8 in _NET_WM_NAME and ISO Latin-1 in WM_NAME (a question mark for
// what Latin-1 lacks); the content bounds are where xwininfo shows the window; a new window larger
// than the work area is fitted inside it.
TEST_F(DisplayAppTest, TitlesContentBoundsAndWindowsLargerThanTheScreen) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // With the title as the thing under test, the window is looked up by process id and by the
  // instance name of an application that sets no name. --onlyvisible leaves out windows that are
  // not mapped, and the loop repeats until a number comes back. xprop runs in a UTF-8 locale so
  // that it prints the title as characters rather than as escapes.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Grüße 日本', x: 50, y: 60, width: 400, height: 300 });
  w.on('page-title-updated', (event) => event.preventDefault());
  // The window is found by its process: its title is what is read.
  let id = '';
  for (let i = 0; i < 400 && !id; ++i) {
    id = (await sh(`xdotool search --pid ${process.pid} --onlyvisible --classname brontile`)).trim().split('\n')[0];
    if (/^\d+$/.test(id)) break;
    id = '';
    await new Promise((r) => setTimeout(r, 25));
  }
  log('names', (await sh('LC_ALL=C.UTF-8 xprop -id ' + id + ' _NET_WM_NAME WM_NAME')).trim().split('\n').join(' | '));
  const info = await sh('xwininfo -id ' + id);
  const n = (name) => Number(info.match(new RegExp(name + ':\\s+(-?\\d+)'))[1]);
  const client = n('Absolute upper-left X') + ',' + n('Absolute upper-left Y') + ' ' + n('Width') + 'x' + n('Height');
  log('content', bounds(w.getContentBounds()) === client ? 'as xwininfo' : bounds(w.getContentBounds()) + ' vs ' + client);
  w.destroy();
  const big = new PageWindow({ title: 'Big', width: 1200, height: 900 });
  big.on('page-title-updated', (event) => event.preventDefault());
  const b = await xid('Big');
  await until('xwininfo -id ' + b, (o) => o.includes('IsViewable'));
  const area = (await sh('xprop -root _NET_WORKAREA')).match(/= (\d+), (\d+), (\d+), (\d+)/).slice(1).map(Number);
  const f = (await frame(b)).match(/(-?\d+),(-?\d+) (\d+)x(\d+)/).slice(1).map(Number);
  log('big inside', f[0] >= area[0] && f[1] >= area[1] && f[0] + f[2] <= area[0] + area[2] && f[1] + f[3] <= area[1] + area[3],
      bounds(big.getBounds()) === (await frame(b)));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The two Japanese characters have no Latin-1 form and become two question marks, while ü and ß
  // exist there and stay. The type in brackets tells the encodings apart: UTF8_STRING for the
  // first property, STRING for the second.
  EXPECT_THAT(run.out, HasSubstr("names _NET_WM_NAME(UTF8_STRING) = \"Grüße 日本\" | WM_NAME(STRING) = \"Grüße ??\"\n"));
  EXPECT_THAT(run.out, HasSubstr("content as xwininfo\n"));
  // 1200x900 is larger than the screen both ways, so the window has to shrink as well as be
  // placed. The second value shows that the application knows the reduced bounds rather than those
  // it asked for.
  EXPECT_THAT(run.out, HasSubstr("big inside true true\n"));
}

// At the server's scale (its resources' Xft.dpi: none, or 192 for twice the pixels) the capture
// of the page area is its background colour, and the same pixels are on the display.
TEST_F(DisplayAppTest, CapturesAnswerThePixelsThePageAreaShows) {
  // A page without a title of its own: the window keeps its title.
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("page.html"), "<!doctype html><body></body>"));
  // The comparison runs in a process started by the application's script, so it has to be a file
  // in the directory that script changes into. It is given the display's dump, the raw capture and
  // the size in pixels.
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("compare.py"), platform::x11::testing::XwdComparisonScript()));
  // Xft.dpi counts from 96 for normal size, so 192 is a scale of 2 and the 200x150 window covers
  // 400x300 pixels. The 0 stands for a server on which the resource is not set at all.
  for (const auto& [dpi, expected] : {std::pair<int, std::string>{0, "200x150"}, {192, "400x300"}}) {
    SCOPED_TRACE(dpi);
    // A display for each turn, so the second application meets a server that has its resource set
    // before the application connects, and nothing carries over from the first turn.
    VirtualXDisplay display({.width = 800, .height = 600});
    if (!display.ok()) GTEST_SKIP() << display.skip_reason();
    if (dpi) display.Run("xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER 'Xft.dpi:\t" + std::to_string(dpi) + "'");
    // Without a frame the X window is the page area alone, so a dump of it can be compared with
    // the capture pixel by pixel. The page's load has to be finished and the window viewable
    // before the capture. dimensions() is multiplied by the image's largest listed scale to get
    // real pixels, and the raw pixels are read at that same scale. The set of colours holds one
    // value exactly when the whole capture is uniform.
    testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Shot', x: 10, y: 10, width: 200, height: 150, frame: false,
                             pagePreferences: { pageBackgroundColor: '#2080c0' } });
  // The window keeps its own title.
  w.on('page-title-updated', (event) => event.preventDefault());
  const ready = new Promise((r) => w.page.once('main-frame-ready', r));
  w.page.loadUrl(pathToFileURL(path.join(__dirname, 'page.html')).href);
  await ready;
  const id = await xid('Shot');
  await until('xwininfo -id ' + id, (o) => o.includes('IsViewable'));
  log('window', await place(id));
  const image = await w.page.capturePage();
  const size = image.dimensions();
  const scale = image.scaleFactors().pop() || 1;
  const pixels = image.readPixels({ scaleFactor: scale });
  const colours = new Set();
  for (let i = 0; i < pixels.length; i += 4) colours.add(pixels.readUInt32LE(i).toString(16));
  const [width, height] = [size.width * scale, size.height * scale];
  log('capture', width + 'x' + height, [...colours].join(' '));
  // The same pixels on the display, read back from outside.
  fs.writeFileSync(path.join(__dirname, 'shot.bgra'), pixels);
  log('screen', (await sh(`cd ${__dirname} && xwd -silent -id ${id} > shot.xwd && python3 compare.py shot.xwd shot.bgra ${width} ${height} 2>&1`)).trim());
  app.quit();
});
)JS");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The position scales with the size: 10,10 asked for becomes 20,20 in the pixels xwininfo
    // reports.
    const std::string at = dpi ? "20,20 " : "10,10 ";
    // The pixels are stored as blue, green, red, alpha. Read as one little-endian number, the
    // bytes c0 80 20 ff give ff2080c0, the page colour with full opacity in front.
    EXPECT_THAT(run.out, HasSubstr("window " + at + expected + "\ncapture " + expected + " ff2080c0\nscreen equal\n"));
  }
}

// The window's background colour reaches its page area three ways: the window's option, its
// setter (kept across a later navigation) and the page's own preference (which wins over the
// window's option); the capture and the display show it.
TEST_F(DisplayAppTest, TheWindowsBackgroundColourIsItsPageAreas) {
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("page.html"), "<!doctype html><body></body>"));
  ASSERT_TRUE(base::WriteFile(temp_.GetPath().Append("compare.py"), platform::x11::testing::XwdComparisonScript()));
  VirtualXDisplay display({.width = 800, .height = 600});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // load() drops the earlier title handler before adding its own, because the Setter case loads
  // twice. Its second load is the point of that case: the colour was set on a page that has since
  // been replaced. The frameless windows are at x 10, 150 and 290 with a width of 120, so they
  // would not cover each other in a dump. Each one is closed before the next is made.
  testing::AppOutcome run = Run(display.name(), R"JS(
const url = pathToFileURL(path.join(__dirname, 'page.html')).href;
// The windows keep their own titles, which find them on the display.
const load = (w) => {
  w.removeAllListeners('page-title-updated');
  w.on('page-title-updated', (event) => event.preventDefault());
  const ready = new Promise((r) => w.page.once('main-frame-ready', r));
  w.page.loadUrl(url);
  return ready;
};
const shot = async (w, title) => {
  const id = await xid(title);
  await until('xwininfo -id ' + id, (o) => o.includes('IsViewable'));
  const image = await w.page.capturePage();
  const { width, height } = image.dimensions();
  const pixels = image.readPixels({ scaleFactor: 1 });
  const colours = new Set();
  for (let i = 0; i < pixels.length; i += 4) colours.add(pixels.readUInt32LE(i).toString(16));
  const file = path.join(__dirname, title + '.bgra');
  fs.writeFileSync(file, pixels);
  const screen = (await sh(`cd ${__dirname} && xwd -silent -id ${id} > ${title}.xwd && python3 compare.py ${title}.xwd ${file} ${width} ${height} 2>&1`)).trim();
  log(title, [...colours].join(' '), screen);
};
app.whenReady().then(async () => {
  const common = { width: 120, height: 90, frame: false };
  const ways = {
    Option: async () => {
      const w = new PageWindow({ ...common, title: 'Option', x: 10, y: 10, backgroundColor: '#208040' });
      await load(w);
      return w;
    },
    Setter: async () => {
      const w = new PageWindow({ ...common, title: 'Setter', x: 150, y: 10 });
      await load(w);
      w.setBackgroundColor('#c04020');
      await load(w);
      return w;
    },
    Preference: async () => {
      const w = new PageWindow({ ...common, title: 'Preference', x: 290, y: 10, backgroundColor: '#208040',
                                 pagePreferences: { pageBackgroundColor: '#4060a0' } });
      await load(w);
      return w;
    },
  };
  for (const [title, make] of Object.entries(ways)) {
    const w = await make();
    await w.page.capturePage();
    await shot(w, title);
    w.close();
  }
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // `equal` is the comparison's answer for the dump of the X window against the capture, so the
  // colour is checked in the capture and on the display.
  EXPECT_THAT(run.out, HasSubstr("Option ff208040 equal\n"));
  EXPECT_THAT(run.out, HasSubstr("Setter ffc04020 equal\n"));
  // This window also has the background option #208040, the green of the first case. Seeing 4060a0
  // shows which of the two wins.
  EXPECT_THAT(run.out, HasSubstr("Preference ff4060a0 equal\n"));
}

// Two situations in one test. The first needs no virtual display, since it uses a display number
// on which no server answers, and so it runs before the check that may skip the rest.
TEST_F(DisplayAppTest, WithoutADisplayOrWhenItGoesAwayTheApplicationGoesOnHeadless) {
  // No server answers.
  testing::AppOutcome unreachable = Run(":59998", R"JS(
app.whenReady().then(() => {
  const w = new PageWindow({ title: 'Nowhere', width: 120, height: 90 });
  w.maximize();
  log('headless', w.isMaximized(), w.getTitle());
  app.quit();
});
)JS");
  EXPECT_EQ(unreachable.exit_code, 0) << unreachable.err;
  // Without a display there is no window manager to confirm a maximize, so the state has to hold
  // at once: the script reads it in the same turn as the call.
  EXPECT_THAT(unreachable.out, HasSubstr("headless true Nowhere\n"));
  EXPECT_THAT(unreachable.err, HasSubstr("cannot reach the X display :59998; windows stay headless"));

  // The server is killed while a window shows on it: a warning, and the application goes on.
  VirtualXDisplay display;
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The check on the process id matters because of what kill does with small numbers: 0 would
  // signal the script's own process group and 1 the init process. A variable that is not set
  // becomes NaN, which fails `server > 1` as well. After the kill the script waits until xdpyinfo
  // can no longer connect, and a little longer for the application to notice. It then uses a
  // window that existed before the loss and makes one after it.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Going', width: 120, height: 90 });
  await until('xwininfo -id ' + await xid('Going'), (o) => o.includes('IsViewable'));
  const server = Number(process.env.SERVER_PID);
  if (!(server > 1)) throw new Error('no server process id');
  process.kill(server, 'SIGKILL');
  await until('xdpyinfo >/dev/null 2>&1 || echo gone', (o) => o.includes('gone'));
  await new Promise((r) => setTimeout(r, 100));
  w.setTitle('Still here');
  w.maximize();
  const other = new PageWindow({ title: 'Later', width: 50, height: 40 });
  other.minimize();
  log('after', w.getTitle(), w.isMaximized(), other.isMinimized());
  w.close();
  other.close();
  app.quit();
});
)JS", {{"SERVER_PID", std::to_string(display.server_pid())}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Both windows follow calls made after the loss: the old one takes a new title and maximizes,
  // and the new one minimizes, although no X server is there to answer.
  EXPECT_THAT(run.out, HasSubstr("after Still here true true\n"));
  EXPECT_THAT(run.err, HasSubstr("the X display went away; going on without it"));
}

// Every open window shows the badge as its taskbar button's overlay, described by the count.
TEST_F(DisplayAppTest, TheBadgeIsEveryWindowsOverlay) {
  // The display number has no server behind it, so this runs headless and needs no skip. The
  // overlay is read from the state file directly after setBadgeCount(), within the same turn, so
  // the file has to be written by the time that call returns.
  testing::AppOutcome run = Run(":59997", R"JS(
const overlay = (i) => JSON.stringify(JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).windows[i].taskbar.overlay);
app.whenReady().then(() => {
  const first = new PageWindow({ show: false }), second = new PageWindow({ show: false });
  for (const count of [5, 120, undefined, 0]) {
    app.setBadgeCount(count);
    log(count, overlay(0), overlay(1));
  }
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // For 5 both windows are checked. At 120 the exact count gives way to a fixed text, as it is
  // more than 99.
  EXPECT_THAT(run.out, HasSubstr(R"(5 {"icon":true,"description":"5 notifications"} {"icon":true,"description":"5 notifications"})"
                                 "\n"
                                 R"(120 {"icon":true,"description":"More than 99 notifications"})"));
  // A count of undefined still shows the icon, with a text that names no number.
  EXPECT_THAT(run.out, HasSubstr(R"(undefined {"icon":true,"description":"New notification"})"));
  // Zero takes the badge away: no icon and an empty description, on both windows. It comes last in
  // the list so that there is a badge to remove.
  EXPECT_THAT(run.out, HasSubstr(R"(0 {"icon":false,"description":""} {"icon":false,"description":""})"));
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// The user and system CPU time of a process, in clock ticks.
long CpuTicks(pid_t pid) {
  // If the process is gone the file does not open, the text stays empty, no parenthesis is found,
  // and the result is -1.
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // Skips the parenthesis and the space after it, so the first word read is the state. The search
  // for the last parenthesis is needed because a command name may hold spaces and parentheses
  // itself: in `42 (a (b) c) S 1` counting words from the start would go wrong, while the last
  // parenthesis leads to `S`.
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long utime = -1, stime = -1;
  // The counter starts at 3 to match the field numbers of the stat file. A text that ends early
  // stops the loop and leaves -1 in whichever time was not reached.
  for (int number = 3; number <= 15 && rest >> field; ++number) {
    if (number == 14) utime = std::stol(field);
    if (number == 15) stime = std::stol(field);
  }
  // One time alone would understate the use, so both have to be present or the result is -1.
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// An application with a window reads its standard input; whatever writes to it goes away (it
// closes its end, or dies with the application's output pipe too). The application then waits
// for events without spinning, and its stdin ends once.
TEST_F(DisplayAppTest, AnIdleApplicationWhoseStdinWriterWentAwayStaysIdle) {
  VirtualXDisplay display;
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The cases differ in whether the test also closes its end of the application's output. With it
  // closed, the `bye` the application writes at the end of its input meets a pipe without a
  // reader.
  const struct {
    const char* name;
    bool output_goes_too;
  } kCases[] = {{"the writer closes its end", false}, {"the driving process dies", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The application appends to this file and both cases use the same path, so it is removed
    // first. Otherwise the second case would see the first one's line too, and the count of ends
    // would be wrong.
    const base::FilePath ends = temp_.GetPath().Append("ends.txt");
    (void)base::DeleteFile(ends);
    const base::FilePath main = temp_.GetPath().Append("main.js");
    // Written directly and without the prelude, since this script runs no X tools. The end of
    // input is recorded in a file because the output may have no reader by then. The loop after it
    // makes three million objects and lets go of them in batches of about 200,000, so the garbage
    // collector has work to do just before the application falls idle.
    ASSERT_TRUE(base::WriteFile(main, R"JS(
const { app, PageWindow } = require('brontile');
const fs = require('fs');
const path = require('path');
app.whenReady().then(() => {
  const w = new PageWindow({ title: 'Reader', width: 160, height: 120 });
  w.page.loadUrl('about:blank');
  process.stdin.on('data', (chunk) => process.stdout.write('got ' + String(chunk).trim() + '\n'));
  process.stdin.on('end', () => {
    fs.appendFileSync(path.join(__dirname, 'ends.txt'), 'end\n');
    // The output may be gone as well.
    process.stdout.write('bye\n');
    // Garbage: the collector's tasks reach the idle loop from its own threads.
    let junk = [];
    for (let i = 0; i < 3e6; ++i) {
      junk.push({ i, text: 'x' + i });
      if (junk.length > 2e5) junk = [];
    }
  });
  process.stdout.write('ready\n');
});
)JS"));
    // The application reads from in[0] and writes to out[1]; the test keeps in[1] and out[0]. The
    // run has to be spawned here because the test closes its own ends while the application is
    // still running.
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child must not keep a copy of the writing end of its own input. With one open in the
    // application itself, the test's close would not be the last, and the input would never end.
    posix_spawn_file_actions_addclose(&actions, in[1]);
    // The same holds for the reading end of the output: a copy in the child would keep the pipe
    // alive after the test has closed its own end, and the second case would not differ from the
    // first.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      // rfind with position 0 can match at the start only, so this is a test for a prefix. DISPLAY
      // and the state file are left out because they are added below with this test's values, and
      // an environment with the same name twice leaves open which one counts. The other two
      // variables are kept from the application altogether.
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("BRONTILE_SCRIPT_MODE=", 0) == 0 ||
          entry.rfind("NODE_OPTIONS=", 0) == 0 || entry.rfind("BRONTILE_WINDOW_STATE=", 0) == 0)
        continue;
      env_strings.push_back(entry);
    }
    env_strings.push_back("DISPLAY=" + display.name());
    env_strings.push_back("BRONTILE_WINDOW_STATE=" + temp_.GetPath().Append("windows.json").value());
    std::vector<char*> envp;
    // The pointers go into the strings of env_strings, so this runs after the last push_back: a
    // growing vector moves its strings, and pointers taken earlier could be left dangling. The
    // list ends with a null pointer, as the spawn call requires.
    for (std::string& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string script = main.value();
    char* argv[] = {const_cast<char*>(BRONTILE_EXECUTABLE), script.data(), nullptr};
    pid_t app = -1;
    // posix_spawn returns the error number itself and does not report through errno. The result is
    // asserted after the clean-up below, so a failed spawn does not leave the file actions or the
    // child's pipe ends behind.
    const int spawned = posix_spawn(&app, BRONTILE_EXECUTABLE, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The test gives up its copies of the child's ends. As long as it held out[1] itself, reading
    // would block after the application had gone, instead of reporting the end.
    close(in[0]);
    close(out[1]);
    ASSERT_EQ(spawned, 0);
    // The stream takes over out[0], so closing the stream closes the descriptor and it must not be
    // closed separately.
    FILE* from_app = fdopen(out[0], "r");
    ASSERT_NE(from_app, nullptr);
    // Blocks until a line comes. When the application has closed its output, the text `(closed)`
    // takes the line's place, so the comparison fails with a readable value.
    auto read_line = [&]() {
      char line[256];
      return fgets(line, sizeof(line), from_app) ? std::string(line) : std::string("(closed)");
    };
    // The script prints `ready` after it has set its input handlers, so what is written from here
    // on has a reader waiting.
    EXPECT_EQ(read_line(), "ready\n");
    ASSERT_EQ(write(in[1], "hello\n", 6), 6);
    // The round trip shows that input was being read before the writer goes away, so the later
    // silence is not that of an application that never listened.
    EXPECT_EQ(read_line(), "got hello\n");

    // This is the last writing end, so the application sees the end of its input.
    close(in[1]);
    if (c.output_goes_too) {
      // Closes the only reader of the application's output. The null pointer then tells the code
      // below that there is no line left to read and no stream to close.
      fclose(from_app);
      from_app = nullptr;
    }
    // The application takes in the hang-up and makes its garbage; then it has nothing to do.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The measurement is a difference between two readings, so the CPU time of start-up and
    // garbage collection, spent before this point, does not count.
    const long before = CpuTicks(app);
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const long after = CpuTicks(app);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    ASSERT_GE(before, 0) << "the application ended early";
    ASSERT_GE(after, 0) << "the application ended early";
    // Ticks divided by ticks per second and by elapsed seconds give the share of one CPU. With 100
    // ticks per second, 30 ticks in 3 seconds are 0.1. The limit of 0.3 allows about 90 ticks in
    // that time, while a loop that spins on the hung-up input would come near 1.
    const double busy = double(after - before) / double(sysconf(_SC_CLK_TCK)) / wall;
    EXPECT_LT(busy, 0.3) << "the application used " << busy * 100 << "% of a CPU while idle";
    if (from_app) {
      // The line was written when the input ended and has waited in the pipe since, so it can be
      // read after the measurement.
      EXPECT_EQ(read_line(), "bye\n");
      fclose(from_app);
    }
    std::string seen;
    EXPECT_TRUE(base::ReadFileToString(ends, &seen));
    // The application appends a line for each end event, so a second one would make this `end`
    // twice. The file is the one record available in both cases.
    EXPECT_EQ(seen, "end\n");

    kill(app, SIGTERM);
    bool reaped = false;
    // Asks 100 times with 50 ms between, about 5 seconds, whether the application has ended.
    // waitpid with WNOHANG returns 0 while it still runs and its id once it is collected, and the
    // assignment inside the condition keeps that answer for the check below.
    for (int i = 0; i < 100 && !(reaped = waitpid(app, nullptr, WNOHANG) == app); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An application that did not end on SIGTERM is killed. This waitpid blocks, so the process is
    // collected before the next case begins and none is left running on the shared display.
    if (!reaped) {
      kill(app, SIGKILL);
      waitpid(app, nullptr, 0);
    }
  }
}

}  // namespace
}  // namespace runtime
