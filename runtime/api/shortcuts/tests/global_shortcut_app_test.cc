// Global shortcuts in applications run by the executable, claimed from an Xvfb server of the
// test's own and pressed with xdotool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/app_runner.h"

// Last: the X headers define macros (None, Bool, ...) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace runtime {
namespace {

using ::platform::x11::testing::VirtualXDisplay;
using ::testing::HasSubstr;

// Writes the script as main.js into the folder and runs it against the given display. The window
// state file is placed in the same folder, so a run leaves nothing outside it and reads no state
// of another run.
testing::AppOutcome RunOnDisplay(const base::FilePath& dir, const std::string& display, const std::string& script) {
  const base::FilePath main = dir.Append("main.js");
  EXPECT_TRUE(base::WriteFile(main, script));
  return testing::RunApplication(main.value(), dir,
                                 {{"BRONTILE_WINDOW_STATE", dir.Append("windows.json").value()}, {"DISPLAY", display}});
}

// Checks a refused key, a claimed key and removal in one run. The callback of F7 removes all
// shortcuts, claims F8 and presses both keys again, so a second F7 line would show that the
// removal did not reach the server.
TEST(GlobalShortcutAppTest, ShortcutsArePressedOnTheDesktopAndKeysHeldElsewhereAreRefused) {
  VirtualXDisplay server({.width = 320, .height = 240});
  ASSERT_TRUE(server.ok()) << server.skip_reason();
  // Another client of the server holds Ctrl+Shift+F9.
  Display* other = XOpenDisplay(server.name().c_str());
  ASSERT_NE(other, nullptr);
  const KeyCode f9 = XKeysymToKeycode(other, XK_F9);
  // An X grab matches the exact modifier state, lock keys included. Ctrl+Shift+F9 is therefore
  // grabbed four times: plain, with LockMask, with Mod2Mask and with both.
  for (unsigned locks : {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}})
    XGrabKey(other, f9, ControlMask | ShiftMask | locks, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  // Waits until the server has handled the grabs; otherwise the application could claim F9 first.
  XSync(other, False);

  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  testing::AppOutcome run = RunOnDisplay(temp.GetPath(), server.name(), R"JS(
const { app, globalShortcut } = require('brontile');
const { execFile } = require('child_process');
const log = (...parts) => console.log(parts.map(String).join(' '));
const press = (...keys) => execFile('xdotool', ['key', ...keys], (error) => error && log('xdotool', error.message));
// Ends a run whose key never arrives.
const guard = setTimeout(() => { log('timed out'); app.quit(); }, 20000);
app.whenReady().then(() => {
  log('held elsewhere', globalShortcut.add('Ctrl+Shift+F9', () => log('F9 ran')), globalShortcut.has('Ctrl+Shift+F9'));
  log('add', globalShortcut.add('Ctrl+Shift+F7', () => {
    log('F7 ran');
    globalShortcut.removeAll();
    // F8 comes after F7 from the same server: once it runs, a claimed F7 would have run too.
    globalShortcut.add('Ctrl+Shift+F8', () => {
      log('F8 ran');
      clearTimeout(guard);
      app.quit();
    });
    press('ctrl+shift+F7', 'ctrl+shift+F8');
  }));
  press('ctrl+shift+F7');
});
)JS");
  // Closed only after the run, because the server releases a client's grabs when its connection
  // ends.
  XCloseDisplay(other);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The lines must follow each other directly, so a timeout or an xdotool error logged between
  // them fails the test too.
  EXPECT_THAT(run.out, HasSubstr("held elsewhere false false\nadd true\nF7 ran\nF8 ran\n"));
  // The first and the last occurrence are at the same place, so F7 ran exactly once.
  EXPECT_EQ(run.out.find("F7 ran"), run.out.rfind("F7 ran"));
  EXPECT_EQ(run.out.find("F9 ran"), std::string::npos);
}

// The display name leads to no server. The application must still become ready, get false from
// `add` and quit with code 0.
TEST(GlobalShortcutAppTest, WithoutAServerEveryShortcutIsRefused) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  testing::AppOutcome run = RunOnDisplay(temp.GetPath(), ":9999", R"JS(
const { app, globalShortcut } = require('brontile');
app.whenReady().then(() => {
  console.log('add', globalShortcut.add('Ctrl+Shift+F7', () => {}), globalShortcut.has('Ctrl+Shift+F7'));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("add false false\n"));
}

}  // namespace
}  // namespace runtime
