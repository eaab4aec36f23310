// Trays in applications run by the executable: a status-item watcher and host of the test's own
// (status_watcher.py, python3-dbus) and a notification service (notification_server.py) on a
// private dbus-daemon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/process.h"
#include "runtime/api/tests/app_runner.h"
#include "runtime/api/tests/ready_child.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ReadyChild;

// Gives each test a directory and a session bus of its own, so that neither the user's desktop nor
// another test sees its trays. The desktop's side is started apart, by StartDesktop(), because a
// bus without a watcher is a case to test as well. The helpers write what they see to log files,
// which the tests read back as text.
class TrayAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.CreateUniqueTempDir());
    bus_ = testing::StartPrivateSessionBus(temp_.GetPath().value());
    // The line the daemon prints is the bus address, which is passed on as
    // DBUS_SESSION_BUS_ADDRESS to the helpers and the application. Without it they would look for
    // some other bus, so the test ends here.
    ASSERT_FALSE(bus_->line().empty()) << "dbus-daemon did not start";
  }

  // Starts the watcher, then the notification service, waiting for each to print "ready" before
  // going on, so that the application does not start ahead of them. A failed ASSERT leaves only
  // this function, which is why the tests call it inside ASSERT_NO_FATAL_FAILURE.
  void StartDesktop() {
    watcher_ = std::make_unique<ReadyChild>(std::vector<std::string>{
        "env", "DBUS_SESSION_BUS_ADDRESS=" + bus_->line(), BRONTILE_DEBIAN_PYTHON, BRONTILE_STATUS_WATCHER,
        Log("watcher.log").value()});
    ASSERT_EQ(watcher_->line(), "ready");
    notices_ = std::make_unique<ReadyChild>(std::vector<std::string>{
        "env", "DBUS_SESSION_BUS_ADDRESS=" + bus_->line(), BRONTILE_DEBIAN_PYTHON, BRONTILE_NOTIFICATION_SERVER,
        Log("notices.log").value()});
    ASSERT_EQ(notices_->line(), "ready");
  }
  base::FilePath Log(const char* name) const { return temp_.GetPath().Append(name); }
  // The result of the read is ignored on purpose: a log that does not exist yet gives an empty
  // string, which lets the polling loops below call this before the helper has written anything.
  std::string ReadLog(const char* name) const {
    std::string text;
    base::ReadFileToString(Log(name), &text);
    return text;
  }

  // Runs prelude and script as one main.js and comes back with the output and exit code once the
  // application has ended. The write is checked with EXPECT because ASSERT cannot be used in a
  // function that returns a value. The window state file lies in the test's directory, so runs
  // share no state through it.
  testing::AppOutcome Run(const std::string& script) {
    const base::FilePath main = temp_.GetPath().Append("main.js");
    EXPECT_TRUE(base::WriteFile(main, kPrelude + script));
    return testing::RunApplication(main.value(), temp_.GetPath(),
                                   {{"BRONTILE_WINDOW_STATE", temp_.GetPath().Append("windows.json").value()},
                                    {"DBUS_SESSION_BUS_ADDRESS", bus_->line()}});
  }

  // Goes in front of each script given to Run(). `attempt` turns a throw into "name: message"
  // text, so that one script can log many failures and still go on. `next` listens for one event;
  // a script may call it right after the request that causes the event, as nothing is delivered
  // until the script yields. The guard quits in the ordinary way after 20 s, so a test has to look
  // for "timed out" in the output, not just at the exit code.
  static constexpr char kPrelude[] = R"JS(
const { app, Tray, Menu, imageModule } = require('brontile');
const log = (...parts) => console.log(parts.map(String).join(' '));
const json = (value) => JSON.stringify(value);
const attempt = (fn) => { try { return 'no error: ' + json(fn()); } catch (e) { return e.name + ': ' + e.message; } };
const next = (tray, name) => new Promise((resolve) => tray.once(name, (...args) => resolve(args)));
const guard = setTimeout(() => { log('timed out'); app.quit(); }, 20000);
const done = () => { clearTimeout(guard); app.quit(); };
// Two pixels as the native image module takes them (blue, green, red, alpha).
const image = imageModule.createFromPixels(Buffer.from([16, 32, 48, 255, 0, 0, 0, 0]), { width: 2, height: 1 });
)JS";

  // Members are destroyed from the last to the first: the two desktop helpers go before the bus
  // they are connected to, and the directory that holds their logs goes last.
  base::ScopedTempDir temp_;
  std::unique_ptr<ReadyChild> bus_;
  std::unique_ptr<ReadyChild> watcher_;
  std::unique_ptr<ReadyChild> notices_;
};

// Drives one application through making, clicking, menus, a watcher restart, disposal and a
// notice. The hover text is the channel to the desktop: a text that begins with "do:" has the
// watcher act as the user would, and the script then awaits the resulting event before it asks for
// the next thing. The application's output is checked first, the desktop's logs after it.
TEST_F(TrayAppTest, TheDesktopShowsIconsAndTheirMenusAndReportsWhatTheUserDoes) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  // Three trays live side by side: one without a GUID, one with a braced GUID and one with the
  // same GUID bare. The first does most of the work, the braced one is disposed to try each method
  // on it, and the bare one lives on to show the notice.
  testing::AppOutcome run = Run(R"JS(
// The desktop names icons by their application.
app.setName('Tray Keeper');
log('before ready', attempt(() => new Tray(image)));
app.whenReady().then(async () => {
  log('no image', attempt(() => new Tray()));
  log('lone brace', attempt(() => new Tray(image, '{0a1b2c3d-0000-4000-8000-00000000000f')));
  log('undefined guid', attempt(() => new Tray(image, undefined)));
  log('bad image', attempt(() => new Tray(42)));
  const first = new Tray(image);
  const braced = new Tray(image, '{0A1B2C3D-0000-4000-8000-00000000000F}');
  const bare = new Tray(image, '0a1b2c3d-0000-4000-8000-00000000000f');
  log('exports', Object.keys(process._linkedBinding('brontile_browser_tray')), first instanceof require('events'));
  for (const name of ['click', 'alternate-click', 'wheel-click'])
    first.on(name, (modifiers, bounds, cursor) => log('first', name, json(modifiers), json(bounds), json(cursor)));

  first.changeHoverText('do:activate ' + 'x'.repeat(200));
  await next(first, 'click');
  first.changeHoverText('do:secondary');
  await next(first, 'wheel-click');

  let chosen;
  const choosing = new Promise((resolve) => { chosen = resolve; });
  const menu = Menu.buildFromTemplate([{ label: 'Choose me', click: () => chosen() }, { type: 'separator' },
                                       { label: 'Later', enabled: false }]);
  log('not a menu', attempt(() => first.attachMenu(undefined)));
  first.attachMenu(menu);
  first.changeHoverText('do:context with a menu');
  await choosing;
  log('chosen');
  first.attachMenu(null);
  first.changeHoverText('do:context without');
  await next(first, 'alternate-click');

  // The watcher comes back and activates every icon that registers with it again.
  first.changeHoverText('do:restart');
  await Promise.all([next(first, 'click'), next(braced, 'click'), next(bare, 'click')]);
  log('all registered again');

  braced.dispose();
  const methods = ['isDisposed', 'dispose', 'changeIcon', 'changePressedIcon', 'changeHoverText', 'setAuxiliaryText',
                   'getAuxiliaryText', 'setAuxiliaryFlag', 'getAuxiliaryFlag', 'showNotice', 'hideNotice', 'takeFocus',
                   'openMenu', 'dismissMenu', 'attachMenu', 'iconBounds'];
  for (const name of methods) log('disposed', name, attempt(() => braced[name](name === 'showNotice' ? {} : 'text')));

  // A click that is on its way when the tray goes emits nothing.
  first.on('click', () => log('click after dispose'));
  first.changeHoverText('do:activate again');
  Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 300);
  first.dispose();

  log('heading only', attempt(() => bare.showNotice({ heading: 'Only' })));
  log('not options', attempt(() => bare.showNotice('text')));
  bare.showNotice({ heading: 'Hello', bodyText: 'World', noticeKind: 'Caution' });
  await next(bare, 'notice-shown');
  log('notice shown');
  setTimeout(done, 200);
});
)JS");
  // With a wrong exit code the application's error output is printed, as the output alone seldom
  // tells why it ended.
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("before ready Error: Cannot create a Tray before the app is ready.\n"));
  EXPECT_THAT(run.out, HasSubstr("no image TypeError: Missing argument at index 0\n"));
  // An opening brace without its closing one is refused, while the script's other two GUIDs, with
  // both braces and with none, are accepted.
  EXPECT_THAT(run.out, HasSubstr("lone brace Error: Invalid GUID format.\n"));
  // An undefined that is passed explicitly counts as a GUID argument and fails as one; only
  // leaving the argument out makes a tray without a GUID.
  EXPECT_THAT(run.out, HasSubstr("undefined guid Error: Invalid GUID format.\n"));
  EXPECT_THAT(run.out, HasSubstr("bad image Error: Argument must be a file path or a NativeImage\n"));
  EXPECT_THAT(run.out, HasSubstr("exports Tray true\n"));
  // A status item's Activate request carries a pair of coordinates and nothing else. The cursor
  // therefore has a place, 7,8 here, while the modifier keys read false and the bounds are all
  // zero.
  EXPECT_THAT(run.out, HasSubstr(R"(first click {"shiftKey":false,"ctrlKey":false,"altKey":false,"metaKey":false,)"
                                 R"("triggeredByAccelerator":true} {"x":0,"y":0,"width":0,"height":0} {"x":7,"y":8})"));
  EXPECT_THAT(run.out, HasSubstr("first wheel-click"));
  EXPECT_THAT(run.out, HasSubstr("not a menu TypeError: The menu must be a Menu or null.\n"));
  // Matching both lines as one string proves their order: the choice comes first, and the
  // alternate click follows only after the menu was taken off with attachMenu(null).
  EXPECT_THAT(run.out, HasSubstr("chosen\nfirst alternate-click"));
  EXPECT_THAT(run.out, HasSubstr("all registered again\n"));
  // These two are the exceptions: isDisposed() and a second dispose() still work on a disposed
  // tray, where the methods in the loop below throw.
  EXPECT_THAT(run.out, HasSubstr("disposed isDisposed no error: true\ndisposed dispose no error: undefined\n"));
  // The arguments are wrong for some of these methods: attachMenu gets the string 'text' and
  // showNotice an empty object. That the message is still the one about the destroyed tray shows
  // that this check comes before those of the arguments.
  for (const char* name : {"changeIcon", "changePressedIcon", "changeHoverText", "setAuxiliaryText",
                           "getAuxiliaryText", "setAuxiliaryFlag", "getAuxiliaryFlag", "showNotice", "hideNotice",
                           "takeFocus", "openMenu", "dismissMenu", "attachMenu", "iconBounds"})
    EXPECT_THAT(run.out, HasSubstr(std::string("disposed ") + name + " Error: The tray has been destroyed.\n"));
  // An object that lacks the body text gives a plain Error, a value that is no object a TypeError
  // on the next line.
  EXPECT_THAT(run.out, HasSubstr("heading only Error: A notice needs a heading and a bodyText.\n"));
  EXPECT_THAT(run.out, HasSubstr("not options TypeError"));
  EXPECT_THAT(run.out, HasSubstr("notice shown\n"));
  // After asking for the click the script blocks its own thread for 300 ms. That gives the desktop
  // time to send a click which the script cannot take before dispose() runs. The application then
  // lives on until the notice has been shown, so a late event would still have time to be logged.
  EXPECT_THAT(run.out, Not(HasSubstr("click after dispose")));
  EXPECT_THAT(run.out, Not(HasSubstr("timed out")));
  // The menu opened; the context request raised no alternate click of its own.
  EXPECT_EQ(run.out.find("first alternate-click"), run.out.rfind("first alternate-click"));

  // The watcher writes one JSON object per event with its keys in alphabetical order, so the
  // expectations can be plain pieces of text; a new key in the helper would break those that span
  // its place.
  const std::string seen = ReadLog("watcher.log");
  // The first icon is 3; its pixels arrive as ARGB in network byte order.
  // Its id is the application's, the same in every run: the desktop keeps the user's choices for it.
  EXPECT_THAT(seen, HasSubstr(R"({"id": "tray-keeper-1", "menu": )"));
  // The title is the name the script set with app.setName() before the application was ready.
  EXPECT_THAT(seen, HasSubstr(R"({"title": "Tray Keeper", "titled": "/org/brontile/StatusItem/3"})"));
  // The script's first pixel is blue 16, green 32, red 48, alpha 255 and arrives as 255, 48, 32,
  // 16; the second, all zero, stays so. An icon without a menu still names a menu path,
  // /NO_DBUSMENU.
  EXPECT_THAT(seen, HasSubstr(R"("menu": "/NO_DBUSMENU", "pixmaps": [[2, 1, [255, 48, 32, 16, 0, 0, 0, 0]]], )"
                              R"("registered": "/org/brontile/StatusItem/3"})"));
  // Braces or none: one GUID.
  EXPECT_THAT(seen, HasSubstr(R"({"id": "{0A1B2C3D-0000-4000-8000-00000000000F}", "menu": "/NO_DBUSMENU", )"
                              R"("pixmaps": [[2, 1, [255, 48, 32, 16, 0, 0, 0, 0]]], "registered": "/org/brontile/StatusItem/4"})"));
  // The tray made from the bare, lower-case GUID has the same id as the braced one, in upper case
  // and with braces; only the object path tells the two apart.
  EXPECT_THAT(seen, HasSubstr(R"({"id": "{0A1B2C3D-0000-4000-8000-00000000000F}", "menu": "/NO_DBUSMENU", )"
                              R"("pixmaps": [[2, 1, [255, 48, 32, 16, 0, 0, 0, 0]]], "registered": "/org/brontile/StatusItem/5"})"));
  // The hover text was "do:activate " with 200 times x, 12 + 200 = 212 characters, and is cut to
  // 127. The log holds its length and its first 20 characters, hence the eight x here.
  EXPECT_THAT(seen, HasSubstr(R"({"length": 127, "text": "do:activate xxxxxxxx", "tooltip": "/org/brontile/StatusItem/3"})"));
  // The root of a dbusmenu layout is id 0, and its children are numbered from 1 in the order of
  // the template. The separator takes a number too, so "Later" is 3.
  EXPECT_THAT(seen, HasSubstr(R"({"layout": {"children": [{"enabled": true, "id": 1, "label": "Choose me", "visible": true}, )"
                              R"({"enabled": true, "id": 2, "type": "separator", "visible": true}, )"
                              R"({"enabled": false, "id": 3, "label": "Later", "visible": true}], "children-display": "submenu", "id": 0}, )"
                              R"("menu shown": "/org/brontile/StatusItem/3/Menu"})"));
  // Every live icon registered twice: once at its making, once with the returning watcher.
  for (const char* path : {"\"/org/brontile/StatusItem/3\"}", "\"/org/brontile/StatusItem/4\"}",
                           "\"/org/brontile/StatusItem/5\"}"}) {
    // The closing quote and brace in the path keep "/StatusItem/3" from matching a longer path
    // such as its "/Menu".
    const std::string registered = std::string("\"registered\": ") + path;
    const size_t at = seen.find(registered);
    // This has to end the test: with npos, at + 1 would wrap to 0 and the second search would
    // start from the beginning again.
    ASSERT_NE(at, std::string::npos) << path;
    EXPECT_NE(seen.find(registered, at + 1), std::string::npos) << path;
  }
  // The body text goes out as the Notify call's body and the heading as its summary. The script
  // waited for 'notice-shown', so the call is in the log by the time the application has ended.
  EXPECT_THAT(ReadLog("notices.log"), HasSubstr(R"("body": "World", "call": "Notify", )"));
  EXPECT_THAT(ReadLog("notices.log"), HasSubstr(R"("summary": "Hello", )"));
}

// A menu that openMenu shows for the call alone is the desktop's only until it is done with: once
// chosen from, the icon's own menu is what the desktop shows again, and openMenu() with no menu of
// the icon's own takes back the one shown before (it stayed, and the desktop kept showing it). The
// icon's own menu is back before the chosen item runs: what the script does on the choice (reading
// the menu, opening one again) comes after it.
TEST_F(TrayAppTest, AMenuOpenedForACallAloneGivesWayToTheIconsOwn) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  // A hover text "do:read N" has the watcher read the icon's menu, log its labels under the number
  // N and then click the icon. Awaiting that click therefore means the reading is done, and the
  // script may change the menu again. The five readings are checked by number below.
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(async () => {
  const tray = new Tray(image);
  let chosen;
  const choice = () => new Promise((resolve) => { chosen = resolve; });
  const read = async (n) => { tray.changeHoverText('do:read ' + n); await next(tray, 'click'); };
  const own = Menu.buildFromTemplate([{ label: 'Own' }]);
  const once = Menu.buildFromTemplate([{ label: 'Choose me', click: () => chosen('once') }]);
  const plain = Menu.buildFromTemplate([{ label: 'Plain' }]);
  tray.attachMenu(own);
  let picked = choice();
  tray.openMenu(once);
  log('picked', await picked);
  await read(1);
  tray.attachMenu(null);
  tray.openMenu(plain);
  await read(2);
  tray.openMenu();
  await read(3);
  tray.attachMenu(own);
  tray.openMenu();
  await read(4);
  // A click that opens its own menu again for a call alone gets it shown, and chosen from again.
  let times = 0;
  const again = Menu.buildFromTemplate([{ label: 'Choose me', click: () => {
    if (++times === 1) tray.openMenu(again); else chosen('again ' + times);
  } }]);
  picked = choice();
  tray.openMenu(again);
  log('picked', await picked);
  await read(5);
  done();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("picked once\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("timed out")));
  const std::string seen = ReadLog("watcher.log");
  // Reading 1 comes after an item of the call's menu was chosen: the icon's own menu is back.
  EXPECT_THAT(seen, HasSubstr(R"({"labels": ["Own"], "menu read": "1"})"));
  // With no menu of the icon's own, one that was opened but not chosen from is still there at
  // reading 2.
  EXPECT_THAT(seen, HasSubstr(R"({"labels": ["Plain"], "menu read": "2"})"));
  // openMenu() without an argument has then taken that menu away, and nothing is left to show:
  // null, not an empty list.
  EXPECT_THAT(seen, HasSubstr(R"({"labels": null, "menu read": "3"})"));
  // The same call with an own menu attached shows that one.
  EXPECT_THAT(seen, HasSubstr(R"({"labels": ["Own"], "menu read": "4"})"));
  // The first choice opens the same menu again from inside its own click handler, and only the
  // second choice resolves the promise. "again 2" therefore proves that the reopened menu was
  // shown and could be chosen from, and was not cleared away as a leftover of the first.
  EXPECT_THAT(run.out, HasSubstr("picked again 2\n"));
  EXPECT_THAT(seen, HasSubstr(R"({"labels": ["Own"], "menu read": "5"})"));
}

// The desktop's menus mark a mnemonic with '_': the '&' of a label becomes one, and an underscore
// of the label's own is doubled, so that the menu shows the label as the menu bar does.
TEST_F(TrayAppTest, MenuLabelsReachTheDesktopWithItsMnemonicMarkers) {
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  // The five labels take a case each: a leading marker, an underscore of the label's own, a
  // doubled '&', two markers in one label and a marker with nothing after it.
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(async () => {
  const tray = new Tray(image);
  tray.attachMenu(Menu.buildFromTemplate(['&Open picture', 'Save_as copy', 'Fish && Chips', '&One &Two', 'Last&']
                                             .map((label) => ({ label }))));
  tray.changeHoverText('do:read 1');
  await next(tray, 'click');
  done();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // "&&" is a literal '&' and marks nothing. Of the two markers in "&One &Two" only the first
  // becomes an underscore, the second is dropped, and so is the one at the end of "Last&".
  EXPECT_THAT(ReadLog("watcher.log"),
              HasSubstr(R"({"labels": ["_Open picture", "Save__as copy", "Fish & Chips", "_One Two", "Last"], )"
                        R"("menu read": "1"})"));
}

TEST_F(TrayAppTest, WithoutAWatcherTraysAreMadeAndWaitForOne) {
  // StartDesktop() is left out, so the bus runs but nobody on it takes status items. Making a tray
  // and calling its methods must work all the same.
  testing::AppOutcome run = Run(R"JS(
app.whenReady().then(() => {
  const tray = new Tray(image);
  tray.changeHoverText('waiting');
  log('made', tray.isDisposed(), json(tray.iconBounds()), tray.getAuxiliaryText() === '', tray.getAuxiliaryFlag());
  // A dropped tray stays until the application ends.
  new Tray(image);
  done();
});
)JS");
  // The script disposes neither of its trays, so a clean exit also shows that live trays do not
  // hold up app.quit().
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // In order: not disposed, zero bounds, an empty auxiliary text (logged as a comparison, hence
  // true) and an auxiliary flag that is false.
  EXPECT_THAT(run.out, HasSubstr(R"(made false {"x":0,"y":0,"width":0,"height":0} true false)"));
}

// Clicks an entry of an item's menu (by its label) over the test's bus as the desktop's host
// would; with "wait", then prints the menu's entries (label=toggle state) once the item has told of
// a new layout: menu_click.py <sender> <menu path> <label> [wait].
constexpr char kMenuClick[] = R"PY(
import sys
import dbus
import dbus.mainloop.glib
from gi.repository import GLib

MENU = 'com.canonical.dbusmenu'
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
sender, path, label = sys.argv[1:4]
menu = dbus.Interface(bus.get_object(sender, path), MENU)
loop = GLib.MainLoop()

def entries():
    _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature='s'))
    return [(int(i), {str(k): v for k, v in props.items()}) for i, props, _ in children]

def show(*args):
    print(' '.join('%s=%d' % (props.get('label'), int(props.get('toggle-state', -1))) for _, props in entries()))
    loop.quit()

bus.add_signal_receiver(show, signal_name='LayoutUpdated', dbus_interface=MENU, bus_name=sender, path=path)
chosen = [i for i, props in entries() if props.get('label') == label][0]
menu.Event(chosen, 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0))
if sys.argv[4:] == ['wait']:
    GLib.timeout_add(20000, loop.quit)
    loop.run()
)PY";

// The guide's tray-only application (no window, nothing else to wait for) stays: its status item
// is on the test's bus after 3 s, its check item reads checked in the menu once clicked, and its
// Quit item ends it.
TEST_F(TrayAppTest, ATrayAloneKeepsTheApplicationAndShowsItsMenusState) {
  // Run() returns only when the application has ended, but here the test acts while it is running.
  // The test therefore launches the process itself and drives it from outside through the bus.
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  // The application gets a directory of its own because its script finds the icon beside main.js
  // by way of __dirname.
  const base::FilePath app = temp_.GetPath().Append("app");
  ASSERT_TRUE(base::CreateDirectory(app));
  std::string icon;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(BRONTILE_TEST_PNG), &icon));
  ASSERT_TRUE(base::WriteFile(app.Append("icon.png"), icon));
  ASSERT_TRUE(base::WriteFile(app.Append("menu_click.py"), kMenuClick));
  ASSERT_TRUE(base::WriteFile(app.Append("main.js"), R"JS(
const { app, Tray, Menu } = require('brontile');
const path = require('path');
app.whenReady().then(() => {
  const tray = new Tray(path.join(__dirname, 'icon.png'));
  tray.changeHoverText('My application');
  tray.attachMenu(Menu.buildFromTemplate([{ label: 'Wrap', type: 'checkbox' },
                                          { label: 'Quit', click: () => app.quit() }]));
});
)JS"));
  base::LaunchOptions options;
  options.environment["BRONTILE_SCRIPT_MODE"] = std::nullopt;
  options.environment["DBUS_SESSION_BUS_ADDRESS"] = bus_->line();
  options.environment["BRONTILE_WINDOW_STATE"] = temp_.GetPath().Append("windows.json").value();
  const std::string err = temp_.GetPath().Append("err").value();
  // With exec the shell is replaced by timeout, which passes on the application's exit code. It
  // also ends an application that hangs after 90 s, so the wait without a limit at the end of the
  // test cannot block for good. The error output goes to a file that is printed when a check
  // fails.
  base::Process process = base::LaunchProcess(
      {"/bin/sh", "-c", "exec timeout 90 '" BRONTILE_EXECUTABLE "' '" + app.Append("main.js").value() + "' 2> '" + err + "'"}, options);
  ASSERT_TRUE(process.IsValid());
  // Registered with the watcher, then still running after 3 s: not ended by a loop with nothing in it.
  std::string seen;
  // Polls for up to 2000 times 10 ms, about 20 s, and stops as soon as the watcher has logged the
  // item. `seen` keeps the text for the fields read from it below.
  for (int i = 0; i < 2000 && seen.find("\"sender\"") == std::string::npos; ++i) {
    usleep(10000);
    seen = ReadLog("watcher.log");
  }
  ASSERT_THAT(seen, HasSubstr("\"sender\"")) << seen << ReadLog("err");
  sleep(3);
  int exit_code = -1;
  // A timeout of zero only asks whether the process has ended: false means it is still running.
  EXPECT_FALSE(process.WaitForExitWithTimeout(base::TimeDelta(), &exit_code)) << "ended with " << exit_code;
  // Takes a string value out of the log. The quotes, colon and space around a key make 5
  // characters, so for "sender" the value starts 6 + 5 = 11 characters after the match and runs to
  // the next quote. The key must be in the log, since the result of the search is not checked; the
  // first match counts.
  auto field = [&](const std::string& name) {
    const size_t at = seen.find("\"" + name + "\": \"") + name.size() + 5;
    return seen.substr(at, seen.find('"', at) - at);
  };
  const std::string sender = field("sender"), item = field("item");
  // Asks the bus daemon itself, as the log only shows that the item was registered once: the
  // sender's name is in the list only while its connection is open.
  const std::string names = testing::CommandOutput(
      "DBUS_SESSION_BUS_ADDRESS='" + bus_->line() +
      "' dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames");
  EXPECT_THAT(names, HasSubstr("\"" + sender + "\""));
  // Ends with a space, so that the label to click and, if wanted, "wait" can be added. The menu's
  // object lies under the item's path.
  const std::string click = "DBUS_SESSION_BUS_ADDRESS='" + bus_->line() + "' " BRONTILE_DEBIAN_PYTHON " '" +
                            app.Append("menu_click.py").value() + "' '" + sender + "' '" + item + "/Menu' ";
  // "wait" holds the output back until the item has announced a new layout, so the state read is
  // the one after the click. The helper prints -1 for an entry without a toggle state, such as
  // Quit.
  EXPECT_EQ(testing::CommandOutput(click + "Wrap wait"), "Wrap=1 Quit=-1\n");
  // The second click takes the check mark off again: the state follows each click and is not
  // merely set once.
  EXPECT_EQ(testing::CommandOutput(click + "Wrap wait"), "Wrap=0 Quit=-1\n");
  // No "wait" here: the application quits on this click, and a new layout may never come.
  testing::CommandOutput(click + "Quit");
  EXPECT_TRUE(process.WaitForExit(&exit_code));
  EXPECT_EQ(exit_code, 0) << ReadLog("err");
}

// A desktop acting on the menu it read before the script changed it: the script moves one item and
// takes a submenu away (on the icon's click, which gives the desktop nothing new), the desktop then
// chooses two entries of the menu it read, then opens the menu anew (dbusmenu's AboutToShow).
constexpr char kStaleMenuDesktop[] = R"PY(
import sys
import dbus
import dbus.mainloop.glib
from gi.repository import GLib

MENU = 'com.canonical.dbusmenu'
ITEM = 'org.kde.StatusNotifierItem'
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
sender, path = sys.argv[1:3]
menu = dbus.Interface(bus.get_object(sender, path + '/Menu'), MENU)
item = dbus.Interface(bus.get_object(sender, path), ITEM)
heard = []
bus.add_signal_receiver(lambda *args: heard.append('layout'), signal_name='LayoutUpdated', dbus_interface=MENU,
                        bus_name=sender, path=path + '/Menu')
bus.add_signal_receiver(lambda *args: heard.append('tooltip'), signal_name='NewToolTip', dbus_interface=ITEM,
                        bus_name=sender, path=path)

def wait(signal):
    # Until the signal comes; after 20 s the menu is read as it stands.
    woken = []
    source = GLib.timeout_add(20000, lambda: woken.append(True) and False)
    while signal not in heard and not woken:
        GLib.MainContext.default().iteration(True)
    if not woken:
        GLib.source_remove(source)
        heard.remove(signal)

def layout():
    return menu.GetLayout(0, -1, dbus.Array([], signature='s'))[1]

def labels(node):
    return ' '.join(str(c[1].get('label')) + ('[' + labels(c) + ']' if c[2] else '') for c in node[2])

def ids(node, found=None):
    found = {} if found is None else found
    for child in node[2]:
        found[str(child[1].get('label'))] = int(child[0])
        ids(child, found)
    return found

def click(entry):
    menu.Event(entry, 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0))

read = layout()
print('read', labels(read))
item.Activate(0, 0)
wait('tooltip')
click(ids(read)['Deep'])
click(ids(read)['Choose me'])
wait('layout')
print('after the clicks', labels(layout()))
item.Activate(0, 0)
wait('tooltip')
menu.AboutToShow(0)
wait('layout')
print('opened', labels(layout()))
click(ids(layout())['Quit'])
)PY";

// What the user chose of a menu out of date runs the item they saw, wherever it now is, or nothing
// when it left the menu (it ran the item now at its old place, and a submenu no longer shown); and a
// desktop opening the menu is given the menu as it now stands.
TEST_F(TrayAppTest, AChoiceFromAMenuReadBeforeTheScriptChangedItRunsWhatTheUserSaw) {
  // Two scripts take turns: the Python one plays the desktop and keeps the layout it read first,
  // the application's changes the menu on each click of the icon. The desktop's waits for the
  // tooltip and layout signals keep the two in step.
  ASSERT_NO_FATAL_FAILURE(StartDesktop());
  const base::FilePath app = temp_.GetPath().Append("app");
  ASSERT_TRUE(base::CreateDirectory(app));
  std::string icon;
  ASSERT_TRUE(base::ReadFileToString(base::FilePath(BRONTILE_TEST_PNG), &icon));
  ASSERT_TRUE(base::WriteFile(app.Append("icon.png"), icon));
  ASSERT_TRUE(base::WriteFile(app.Append("desktop.py"), kStaleMenuDesktop));
  // The first click rebuilds the menu as Inserted, Choose me, Quit, which moves Choose me from
  // first to second place and drops More with its submenu. The second click only appends an entry.
  // Both end by changing the hover text, and its signal tells the desktop that the menu has been
  // changed by then.
  ASSERT_TRUE(base::WriteFile(app.Append("main.js"), R"JS(
const { app, Tray, Menu } = require('brontile');
const path = require('path');
app.whenReady().then(() => {
  const tray = new Tray(path.join(__dirname, 'icon.png'));
  const more = Menu.buildFromTemplate([{ label: 'Deep', click: () => console.log('ran deep') }]);
  const menu = Menu.buildFromTemplate([{ label: 'Choose me', click: () => console.log('ran choose me') },
                                       { label: 'More', submenu: more }, { label: 'Quit', click: () => app.quit() }]);
  tray.attachMenu(menu);
  let clicks = 0;
  tray.on('click', () => {
    if (clicks++ === 0) {
      const [choose, , quit] = menu.items;
      menu.clear();
      menu.append({ label: 'Inserted', click: () => console.log('ran inserted') });
      menu.append(choose);
      menu.append(quit);
    } else {
      menu.append({ label: 'Appended' });
    }
    tray.changeHoverText('changed ' + clicks);
  });
});
)JS"));
  base::LaunchOptions options;
  options.environment["BRONTILE_SCRIPT_MODE"] = std::nullopt;
  options.environment["DBUS_SESSION_BUS_ADDRESS"] = bus_->line();
  options.environment["BRONTILE_WINDOW_STATE"] = temp_.GetPath().Append("windows.json").value();
  const std::string out = temp_.GetPath().Append("out").value(), err = temp_.GetPath().Append("err").value();
  // The standard output goes to a file of its own, because the lines printed by the items' click
  // handlers are what shows which of them ran.
  base::Process process = base::LaunchProcess({"/bin/sh", "-c", "exec timeout 90 '" BRONTILE_EXECUTABLE "' '" +
                                                                    app.Append("main.js").value() + "' > '" + out +
                                                                    "' 2> '" + err + "'"},
                                              options);
  ASSERT_TRUE(process.IsValid());
  std::string seen;
  for (int i = 0; i < 2000 && seen.find("\"sender\"") == std::string::npos; ++i) {
    usleep(10000);
    seen = ReadLog("watcher.log");
  }
  ASSERT_THAT(seen, HasSubstr("\"sender\"")) << seen << ReadLog("err");
  auto field = [&](const std::string& name) {
    const size_t at = seen.find("\"" + name + "\": \"") + name.size() + 5;
    return seen.substr(at, seen.find('"', at) - at);
  };
  // Brackets hold a submenu's entries. The first line is the menu as made; the second, read after
  // the two late clicks, has Inserted and no More; the third, read after AboutToShow, has the
  // entry appended on the second click.
  EXPECT_EQ(testing::CommandOutput("DBUS_SESSION_BUS_ADDRESS='" + bus_->line() + "' " BRONTILE_DEBIAN_PYTHON " '" +
                                   app.Append("desktop.py").value() + "' '" + field("sender") + "' '" +
                                   field("item") + "'"),
            "read Choose me More[Deep] Quit\nafter the clicks Inserted Choose me Quit\n"
            "opened Inserted Choose me Quit Appended\n");
  int exit_code = -1;
  // The desktop script's last act is to click Quit, so the application ends by itself.
  EXPECT_TRUE(process.WaitForExit(&exit_code));
  EXPECT_EQ(exit_code, 0) << ReadLog("err");
  std::string printed;
  base::ReadFileToString(base::FilePath(out), &printed);
  // The whole output is compared, not searched: Deep, which had left the menu, must print nothing,
  // and neither may Inserted, which stands where Choose me was when the desktop read the menu.
  EXPECT_EQ(printed, "ran choose me\n");
}

}  // namespace
}  // namespace runtime
