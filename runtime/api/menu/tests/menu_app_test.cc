// Menus in real applications: scripts run by the brontile executable, popups over their windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

using Outcome = testing::AppOutcome;

// With the collector exposed as gc().
Outcome RunApp(const base::FilePath& dir, const std::string& script) {
  return testing::RunAppScript(dir, script, "--js-flags=--expose-gc");
}

TEST(MenuAppTest, PopupsOverAWindowEmitTheirEventsAndOutliveTheScriptsReferences) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  Outcome run = RunApp(temp.GetPath(), R"JS(
const { app, PlainWindow, NativeMenu, Menu } = require('brontile');
const log = (...parts) => console.log(parts.map(String).join(' '));
process.on('uncaughtException', (error) => log('uncaught', error.message));
const win = new PlainWindow({ show: false });

const menu = new NativeMenu();
menu.addItemAt(0, 1, 'one');
for (const name of ['opening', 'closing'])
  menu.on(name, (...args) => log(name, args.length, typeof args[0].preventDefault));
menu.showPopup(win, 0, 0, 0, 'mouse', (...args) => log('callback', args.length));
menu.hidePopup(win.id);

menu.commandEnabled = () => { throw new Error('broken hook'); };
log('enabled', menu.itemEnabledAt(0));
try {
  menu.showPopup(win, 0, 0, 0, 'mouse');
  log('five arguments: no error');
} catch (error) {
  log('five arguments', error.name + ': ' + error.message);
}

// A menu the script drops while it is shown lives until its popup closes (with the window).
let ref;
(() => {
  const dropped = new Menu();
  dropped.append({ label: 'Dropped' });
  dropped.on('closing', () => log('dropped closing'));
  dropped.popup({ window: win, callback: (...args) => log('dropped callback', args.length) });
  ref = new WeakRef(dropped);
})();
setImmediate(() => {
  gc();
  log('alive after gc', ref.deref() !== undefined);
  win.on('closed', () => setImmediate(() => { log('quit'); app.quit(); }));
  win.close();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("opening 1 function\nclosing 1 function\ncallback 0\n"));
  EXPECT_THAT(run.out, HasSubstr("uncaught broken hook\nenabled false\n"));
  EXPECT_THAT(run.out, HasSubstr("five arguments TypeError: Missing argument at index 5\n"));
  EXPECT_THAT(run.out, HasSubstr("alive after gc true\ndropped closing\ndropped callback 0\n"));
  EXPECT_THAT(run.out, HasSubstr("quit\n"));
  // The callback ran once.
  EXPECT_EQ(run.out.find("dropped callback"), run.out.rfind("dropped callback"));
}

TEST(MenuAppTest, AnApplicationMayQuitWithAPopupOpen) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  Outcome run = RunApp(temp.GetPath(), R"JS(
const { app, PlainWindow, Menu } = require('brontile');
const win = new PlainWindow({ show: false });
const menu = Menu.buildFromTemplate([{ label: 'One' }, { label: 'Two', submenu: [{ label: 'Three' }] }]);
menu.popup({ window: win, x: 5, y: 5, callback: () => console.log('callback') });
console.log('shown');
app.quit();
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("shown\n"));
}

// A menu may not come to hold itself, directly or through the menus below it: the window that takes
// it as its menu walks every submenu for accelerators, and a menu inside itself had no end (the
// process died of its stack). A submenu shared by two menus is no loop.
TEST(MenuAppTest, AMenuThatWouldHoldItselfIsRefusedAndTheWindowTakesWhatItHolds) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  Outcome run = RunApp(temp.GetPath(), R"JS(
const { app, PlainWindow, NativeMenu, Menu } = require('brontile');
const log = (...parts) => console.log(parts.map(String).join(' '));
const check = (name, fn) => {
  try { fn(); log(name, 'no error'); } catch (error) { log(name, error.name + ': ' + error.message); }
};
const top = new NativeMenu(), middle = new NativeMenu(), bottom = new NativeMenu(), shared = new NativeMenu();
top.addItemAt(0, 1, 'one');
shared.addItemAt(0, 2, 'shared');
top.addSubmenuAt(1, 3, 'middle', middle);
middle.addSubmenuAt(0, 4, 'bottom', bottom);
check('self', () => top.addSubmenuAt(0, 5, 'self', top));
check('through two', () => bottom.addSubmenuAt(0, 6, 'top', top));
check('shared', () => { top.addSubmenuAt(2, 7, 'shared', shared); bottom.addSubmenuAt(0, 8, 'shared', shared); });
log('counts', top.itemCount(), middle.itemCount(), bottom.itemCount());

const menu = Menu.buildFromTemplate([{ label: 'File', submenu: [{ label: 'Open', accelerator: 'Ctrl+O' }] }]);
check('framework', () => menu.items[0].submenu.append({ label: 'Again', submenu: menu }));
log('framework items', menu.items[0].submenu.items.length, menu.items[0].submenu.itemCount());

const win = new PlainWindow({ show: false });
win.setMenu(top);
win.setMenu(menu);
log('window took the menus');
app.quit();
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string refused = "TypeError: A menu cannot hold itself: the submenu is this menu or holds it\n";
  EXPECT_THAT(run.out, HasSubstr("self " + refused + "through two " + refused + "shared no error\ncounts 3 1 1\n"));
  EXPECT_THAT(run.out, HasSubstr("framework " + refused + "framework items 1 1\nwindow took the menus\n"));
}

// Menus nested 100,000 deep (no loop): the window that takes the top one as its menu finds the
// accelerator of the deepest item, which runs from its key; walking the nest by calls of its own
// overflowed the process's stack. A submenu held twice at each of 64 levels is walked once per
// level, not 2^64 times.
TEST(MenuAppTest, AWindowTakesTheAcceleratorsOfMenusNestedDeepOrSharedAtEveryLevel) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  Outcome run = RunApp(temp.GetPath(), R"JS(
const { app, PageWindow, Menu } = require('brontile');
const log = (...parts) => console.log(parts.map(String).join(' '));
app.whenReady().then(() => {
  // A window shown (on no display) takes its menu's keys.
  const w = new PageWindow();
  const top = new Menu();
  let menu = top;
  for (let i = 0; i < 100000; ++i) {
    const next = new Menu();
    menu.append({ label: 'Level ' + i, submenu: next });
    menu = next;
  }
  menu.append({ label: 'Deepest', accelerator: 'Ctrl+K', click: (item, event) => log('deepest', event.triggeredByAccelerator) });
  const shared = new Menu();
  menu = shared;
  for (let i = 0; i < 64; ++i) {
    const next = new Menu();
    menu.append({ label: 'Left ' + i, submenu: next });
    menu.append({ label: 'Right ' + i, submenu: next });
    menu = next;
  }
  menu.append({ label: 'Shared', accelerator: 'Ctrl+J', click: () => { log('shared'); app.quit(); } });
  top.append({ label: 'Shared', submenu: shared });
  w.setMenu(top);
  log('window took the menu');
  w.page.once('load-finished', () => {
    w.page.sendInputEvent({ type: 'keyDown', keyCode: 'K', modifiers: ['control'] });
    w.page.sendInputEvent({ type: 'keyDown', keyCode: 'J', modifiers: ['control'] });
  });
  w.page.loadUrl('about:blank');
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("window took the menu\ndeepest true\nshared\n"));
}

// The standard items of the window and the application, run by their accelerators: F11 takes the
// focused window in and out of full screen, Ctrl+M minimizes it, Ctrl+W closes it and Ctrl+Q
// quits in order.
TEST(MenuAppTest, StandardItemsActOnTheFocusedWindowAndTheApplication) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  Outcome run = RunApp(temp.GetPath(), R"JS(
const { app, PageWindow, PlainWindow, Menu } = require('brontile');
const log = (...parts) => console.log(parts.map(String).join(' '));
const menu = () => Menu.buildFromTemplate([
  { label: '&File', submenu: [{ role: 'close' }, { role: 'quit' }] },
  { role: 'windowMenu' },
  { label: '&View', submenu: [{ role: 'togglefullscreen' }] },
]);
const open = (name) => new Promise((resolve) => {
  const w = new PageWindow({ title: name });
  w.setMenu(menu());
  w.page.once('load-finished', () => resolve(w));
  w.page.loadUrl('about:blank');
});
// A key down, and the window's event it brings.
const press = (w, event, keyCode, ...modifiers) => new Promise((resolve) => {
  w.once(event, () => resolve(event));
  w.page.sendInputEvent({ type: 'keyDown', keyCode, modifiers });
});
app.on('before-quit', () => log('before-quit'));
app.whenReady().then(async () => {
  const labels = menu().items.map((item) => item.label + ':' + item.submenu.items.map((i) => i.label + '=' + i.accelerator).join(','));
  log('menus', labels.join(' '));
  const first = await open('first');
  log('F11', await press(first, 'enter-full-screen', 'F11'), first.isFullScreen());
  log('F11', await press(first, 'leave-full-screen', 'F11'), first.isFullScreen());
  log('ctrl+m', await press(first, 'minimize', 'M', 'control'), first.isMinimized());
  const second = await open('second');
  log('ctrl+w', await press(second, 'closed', 'W', 'control'), PlainWindow.list().length);
  const third = await open('third');
  third.page.sendInputEvent({ type: 'keyDown', keyCode: 'Q', modifiers: ['control'] });
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("menus &File:Close Window=CmdOrCtrl+W,Quit=CmdOrCtrl+Q "
                                 "Window:Minimize=CmdOrCtrl+M,Close Window=CmdOrCtrl+W "
                                 "&View:Toggle Full Screen=F11\n"
                                 "F11 enter-full-screen true\nF11 leave-full-screen false\nctrl+m minimize true\n"
                                 "ctrl+w closed 1\nbefore-quit\n"));
}

// A popup's callback runs from the loop with no script below it; what it throws is the
// application's uncaught exception, once, and the loop goes on (it was reported three times, and
// left the engine with the exception pending: no timer ran again and the application never ended).
TEST(MenuAppTest, WhatAPopupsCallbackThrowsIsTheUncaughtExceptionOnceAndTheLoopGoesOn) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  Outcome run = RunApp(temp.GetPath(), R"JS(
const { app, PlainWindow, Menu } = require('brontile');
process.on('uncaughtException', (error) => console.log('uncaught', error.message));
const win = new PlainWindow({ show: false });
const menu = Menu.buildFromTemplate([{ label: 'One' }]);
menu.popup({ window: win, callback: () => { throw new Error('from the callback'); } });
setImmediate(() => {
  menu.closePopup(win);
  setTimeout(() => { console.log('a timer ran'); app.quit(); }, 0);
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("uncaught from the callback\na timer ran\n"));
  EXPECT_EQ(run.out.find("uncaught"), run.out.rfind("uncaught"));
}

}  // namespace
}  // namespace runtime
