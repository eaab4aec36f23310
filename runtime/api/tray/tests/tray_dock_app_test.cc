// Trays on a desktop whose notification area is an X system tray (Debian's trayer, on an Xvfb
// with openbox of the test's own) and whose session bus has no status-item watcher: the icon is
// docked in the tray, shows its image and hover text and answers the user's clicks there, read back
// and driven with xwininfo, xwd and xdotool as a person would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/app_runner.h"
#include "runtime/api/tests/ready_child.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using platform::x11::testing::VirtualXDisplay;

// Goes in front of both scripts. `until` repeats a command up to 400 times, 25 ms apart, and then
// returns its output behind "never: ", so a caller can tell a timeout by that prefix. The guard
// exits with code 3, which the check for exit code 0 catches. `icon` finds the window by its hover
// text and calls it docked when its parent is not the root window. `middle` reads raw RGB, three
// bytes a pixel: in a 32 by 32 window the middle starts at byte (16 * 32 + 16) * 3 = 1584.
constexpr char kPrelude[] = R"JS(
const { app, Tray, Menu, imageModule } = require('brontile');
const { execFile, execFileSync, spawn } = require('child_process');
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
const next = (emitter, name) => new Promise((resolve) => emitter.once(name, (...args) => resolve(args)));
const guard = setTimeout(() => { log('timed out'); app.exit(3); }, 40000);
const tray = () => spawn('trayer', ['--edge', 'bottom', '--align', 'right', '--widthtype', 'request', '--height', '32'],
                         { stdio: 'ignore' });
// The icon's window: the one named by its hover text; where it is and what holds it.
const icon = async (name) => {
  const found = await until(`xdotool search --name '^${name}$'`, (o) => /^\d+/.test(o));
  if (!/^\d+/.test(found)) return null;
  const id = found.trim().split('\n')[0];
  const info = await sh('xwininfo -id ' + id);
  const n = (field) => Number(info.match(new RegExp(field + ':\\s+(-?\\d+)'))[1]);
  const parent = (await sh('xwininfo -tree -id ' + id)).match(/Parent window id: (\S+) (.*)/);
  return { id, x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height'),
           docked: !parent[2].includes('the root window') };
};
const press = (at, button) => sh(`xdotool mousemove ${at.x + (at.width >> 1)} ${at.y + (at.height >> 1)} click ${button}`);
// The menu's window (and the hover text's): override-redirect, of this program, without a name.
const unnamed = /(\S+) \(has no name\): \("brontile" "Brontile"\)/;
const menuShown = () => until('xwininfo -root -children', (o) => unnamed.test(o));
// The colour at the middle of the icon's window as the X server has it ("r,g,b").
const middle = (at) => {
  const rgb = execFileSync('sh', ['-c', `f=$(mktemp --suffix=.xwd) && xwd -silent -id ${at.id} -out "$f" && ` +
                                        `ffmpeg -loglevel error -i "$f" -f rawvideo -pix_fmt rgb24 -; rm -f "$f"`]);
  const i = ((at.height >> 1) * at.width + (at.width >> 1)) * 3;
  return [rgb[i], rgb[i + 1], rgb[i + 2]].join(',');
};
// A square of one colour, as the native image module takes pixels (blue, green, red, alpha).
const square = (b, g, r) => imageModule.createFromPixels(
    Buffer.concat(Array.from({ length: 16 * 16 }, () => Buffer.from([b, g, r, 255]))), { width: 16, height: 16 });
)JS";

// Sets up a directory and a private bus as the status-item tests do, but starts no watcher: an
// icon finds nobody on the bus and has to go to the X tray. The scripts start trayer themselves,
// since they need to stop it and start it again midway.
class TrayDockAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    bus_ = testing::StartPrivateSessionBus(temp_.GetPath().value());
    ASSERT_FALSE(bus_->line().empty()) << "dbus-daemon did not start";
  }

  // DISPLAY sends the application to the test's own X server. The tools that the script spawns
  // (trayer, xdotool, xwininfo) inherit it from the application and so act on the same screen.
  testing::AppOutcome Run(const std::string& display, const std::string& script) {
    const base::FilePath main = temp_.GetPath().Append("main.js");
    EXPECT_TRUE(base::WriteFile(main, kPrelude + script));
    return testing::RunApplication(main.value(), temp_.GetPath(),
                                   {{"BRONTILE_WINDOW_STATE", temp_.GetPath().Append("windows.json").value()},
                                    {"DBUS_SESSION_BUS_ADDRESS", bus_->line()},
                                    {"DISPLAY", display}});
  }

  // The bus is declared after the directory and therefore goes first when the fixture is
  // destroyed.
  base::ScopedTempDir temp_;
  std::unique_ptr<testing::ReadyChild> bus_;
};

// Follows one icon from docking to disposal. Where trayer puts it is not fixed, so the script
// measures the window, aims at its middle and logs comparisons instead of coordinates; the
// expectations below can then be constant text.
TEST_F(TrayDockAppTest, AnIconIsDockedInTheSystemTrayAndAnswersItsClicksAndMenu) {
  // "command -v" prints nothing for a program that is not there. A machine without trayer skips
  // the test instead of failing it.
  if (testing::CommandOutput("command -v trayer").empty()) GTEST_SKIP() << "trayer is not installed";
  // The size leaves the corner at 5,5, where the script parks the pointer, well away from a tray
  // docked at the bottom right.
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The script waits for trayer's panel before it makes the tray, so the first docking is into a
  // tray that is already running. Changes that show late, such as a new image, are polled for, not
  // read once.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.setName('Dock Keeper');
app.whenReady().then(async () => {
  let manager = tray();
  await until('xwininfo -root -tree', (o) => o.includes('"panel": ("panel" "trayer")'));
  const t = new Tray(square(0, 0, 255));
  t.changeHoverText('Dock me');
  const menu = Menu.buildFromTemplate([
    { label: 'Choose me', click: () => log('chosen') },
    { label: 'Notify me', type: 'checkbox', checked: false },
  ]);
  let at = await icon('Dock me');
  log('docked', at && at.docked, at && at.width >= 16 && at.height >= 16);
  if (!at) return app.exit(2);
  log('class', (await sh('xprop -id ' + at.id + ' WM_CLASS')).trim());

  // The image shows in the tray, and follows changeIcon.
  await until('echo', () => middle(at) === '255,0,0');
  log('red', middle(at));
  t.changeIcon(square(255, 0, 0));
  await until('echo', () => middle(at) === '0,0,255');
  log('blue', middle(at));

  // The pointer coming and going is reported; the hover text shows as a tooltip once the pointer
  // rests on the icon, and goes when it leaves.
  await sh('xdotool mousemove 5 5');
  const entered = next(t, 'pointer-entered');
  await sh(`xdotool mousemove ${at.x + (at.width >> 1)} ${at.y + (at.height >> 1)}`);
  const [, enteredAt] = await entered;
  log('entered', enteredAt.x === at.x + (at.width >> 1) && enteredAt.y === at.y + (at.height >> 1));
  const tip = await menuShown();
  const tipId = (tip.match(unnamed) || [])[1];
  log('tip', !!tipId && (await sh('xprop -id ' + tipId + ' _NET_WM_WINDOW_TYPE')).includes('_NET_WM_WINDOW_TYPE_TOOLTIP'));
  const left = next(t, 'pointer-left');
  await sh('xdotool mousemove 5 5');
  log('left', (await left)[1].x === 5);
  log('tip gone', !(await until('xwininfo -root -children', (o) => !unnamed.test(o))).startsWith('never'));

  // The icon's bounds are its window's place; a left click is the icon's click (with them), a right
  // click without a menu its alternate click.
  const place = (r) => [r.x, r.y, r.width, r.height].join(',');
  log('bounds', place(t.iconBounds()) === place(at));
  let clicked = next(t, 'click');
  await press(at, 1);
  const [, clickBounds, cursor] = await clicked;
  log('click', place(clickBounds) === place(at), cursor.x === at.x + (at.width >> 1));
  clicked = next(t, 'alternate-click');
  await press(at, 3);
  log('alternate-click', (await clicked).length);

  // With a menu attached, a right click opens it at the pointer: the keys and the pointer pick. (A
  // second right press within the double-click time would be a double click, which asks for nothing.)
  t.attachMenu(menu);
  let chosen = new Promise((resolve) => { menu.items[0].click = () => resolve('chosen'); });
  await new Promise((resolve) => setTimeout(resolve, 600));
  await press(at, 3);
  log('menu', !(await menuShown()).startsWith('never'));
  await sh('xdotool key Down Return');
  log('picked', await chosen);
  await new Promise((resolve) => setTimeout(resolve, 600));
  // The open menu takes the pointer from the icon; closed with the pointer still on the icon, it
  // gives it back.
  await press(at, 3);
  await menuShown();
  const back = next(t, 'pointer-entered');
  await sh('xdotool key Down Down Return');
  await until('echo', () => menu.items[1].checked);
  log('checked', menu.items[1].checked);
  const [, backAt] = await Promise.race([back, new Promise((r) => setTimeout(() => r([null, {}]), 10000))]);
  log('back on the icon', backAt.x === at.x + (at.width >> 1) && backAt.y === at.y + (at.height >> 1));

  // The hover text names the window; a tray that starts again takes the icon in again.
  t.changeHoverText('Renamed');
  at = await icon('Renamed');
  log('renamed', !!at);
  manager.kill();
  await until('xwininfo -root -tree', (o) => !o.includes('"panel": ("panel" "trayer")'));
  manager = tray();
  for (let i = 0; i < 200; ++i) {
    at = await icon('Renamed');
    if (at && at.docked) break;
    await new Promise((r) => setTimeout(r, 25));
  }
  log('docked again', !!at && at.docked);
  t.dispose();
  log('gone', (await until(`xdotool search --name '^Renamed$'`, (o) => !o.trim())).trim() === '');
  manager.kill();
  clearTimeout(guard);
  app.quit();
});
)JS");
  // Code 2 means that the icon's window was never found, code 3 that the guard ran out.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("docked true true\n"));
  // The application's name gives both parts: "Dock Keeper" as it stands for the class, in lower
  // case with a hyphen for the instance.
  EXPECT_THAT(run.out, HasSubstr("class WM_CLASS(STRING) = \"dock-keeper\", \"Dock Keeper\"\n"));
  // square() takes blue, green, red, so square(0, 0, 255) reads back as 255,0,0 and square(255, 0,
  // 0) as 0,0,255. The tooltip and a menu are both windows without a name, so the script tells the
  // tooltip by its window type.
  EXPECT_THAT(run.out, HasSubstr("red 255,0,0\nblue 0,0,255\nentered true\ntip true\nleft true\ntip gone true\n"));
  // The bounds from iconBounds() and those passed with the click are both compared with what
  // xwininfo measured.
  EXPECT_THAT(run.out, HasSubstr("bounds true\nclick true true\n"));
  // The alternate click passes two arguments; the cursor, which the click passes third, is not
  // among them.
  EXPECT_THAT(run.out, HasSubstr("alternate-click 2\n"));
  // One Down and Return choose the first entry, whose handler the script replaced to resolve a
  // promise, so "picked" is logged only if the item ran.
  EXPECT_THAT(run.out, HasSubstr("menu true\npicked chosen\n"));
  // Two Downs reach the second entry, the check item. The wait for the pointer's return gives up
  // after 10 s with an empty object, which logs false here and lets the rest of the script still
  // run.
  EXPECT_THAT(run.out, HasSubstr("checked true\nback on the icon true\n"));
  // After trayer is started again the icon's window may be found before it is docked, so the
  // script looks up to 200 times until its parent is no longer the root. "gone" means that no
  // window of that name is left after dispose().
  EXPECT_THAT(run.out, HasSubstr("renamed true\ndocked again true\ngone true\n"));
}

// With a status-item watcher on the bus the watcher shows the icon, not the system tray as well; once
// the watcher goes, the tray takes the icon in.
TEST_F(TrayDockAppTest, AWatcherOnTheBusShowsTheIconInsteadOfTheSystemTray) {
  if (testing::CommandOutput("command -v trayer").empty()) GTEST_SKIP() << "trayer is not installed";
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The path is pasted into the script below, once as an argument for the watcher and once for the
  // command that reads the log.
  const std::string watcher_log = temp_.GetPath().Append("watcher.log").value();
  // The script starts the watcher itself, so that it can stop it while the tray is alive. It goes
  // on only after the watcher's first output, and so makes the tray with the watcher already
  // there. The 300 ms after the registration give a wrongly docked window time to appear before
  // the script looks for it.
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const manager = tray();
  await until('xwininfo -root -tree', (o) => o.includes('"panel": ("panel" "trayer")'));
  const watcher = spawn(')JS" BRONTILE_DEBIAN_PYTHON R"JS(', [')JS" BRONTILE_STATUS_WATCHER R"JS(', ')JS" +
                                watcher_log + R"JS('], { stdio: ['ignore', 'pipe', 'ignore'] });
  await new Promise((resolve) => watcher.stdout.once('data', resolve));
  const t = new Tray(square(0, 0, 255));
  t.changeHoverText('Watched');
  await until('cat )JS" + watcher_log + R"JS(', (o) => o.includes('"registered"'));
  await new Promise((r) => setTimeout(r, 300));
  log('not docked', (await sh(`xdotool search --name '^Watched$'`)).trim() === '');
  watcher.kill();
  const at = await icon('Watched');
  log('docked once the watcher is gone', !!at && at.docked);
  t.dispose();
  manager.kill();
  clearTimeout(guard);
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // One string for both lines: the same tray, not made anew, is first absent from the system tray
  // and then docked there after the watcher was killed.
  EXPECT_THAT(run.out, HasSubstr("not docked true\ndocked once the watcher is gone true\n"));
}

}  // namespace
}  // namespace runtime
