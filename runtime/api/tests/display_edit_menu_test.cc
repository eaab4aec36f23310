// An editor's Edit menu of standard items (`role`) in a real application on an Xvfb of the test's
// own (openbox gives the window the keyboard), opened from the menu bar with Alt and its mnemonic
// and picked with the keys, as a person does: each item acts on the focused text area, its change
// comes to the page as input events, and the items' accelerators leave the page its own keys; the
// keys let go while a menu had the keyboard are up once it closes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/display_page_script.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using platform::x11::testing::VirtualXDisplay;

// The page reports the text area's input events and the page's copy events, and answers F12 with
// the text area's value and selection.
constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const area = document.getElementById('area');
  area.addEventListener('input', (e) => pageIpc.send('seen', `${e.inputType}:${e.data === null ? 'null' : e.data}`));
  document.addEventListener('copy', () => pageIpc.send('seen', 'copy event'));
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'F12') return;
    pageIpc.send('mark', `${JSON.stringify(area.value)} ${area.selectionStart},${area.selectionEnd}`);
  });
  area.focus();
  pageIpc.send('ready');
});
)JS";

TEST(DisplayEditMenuTest, TheEditMenusStandardItemsActOnTheFocusedTextArea) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  testing::AppOutcome run = testing::RunDisplayPage(temp.GetPath(), display.name(), R"JS(
const { clipboard } = require('brontile');
const edit = Menu.buildFromTemplate([
  { role: 'undo' }, { role: 'redo' }, { type: 'separator' }, { role: 'cut' }, { role: 'copy' }, { role: 'paste' },
  { role: 'delete' }, { type: 'separator' }, { role: 'selectAll' },
]);
log('items', edit.items.map((i) => (i.type === 'separator' ? '-' : `${i.label}=${i.accelerator || ''}`)).join(' '));
try {
  new Menu().append({ role: 'fly' });
} catch (e) {
  log('unknown role', e.constructor.name, e.message);
}
const own = new Menu().append({ role: 'copy', label: 'Copy Text', accelerator: 'Ctrl+Shift+C' });
log('own', own.label, own.accelerator, own.role);
log('edit menu', Menu.buildFromTemplate([{ role: 'editMenu' }]).items[0].submenu.items.map((i) => i.role || '-').join(' '));

app.whenReady().then(async () => {
  const w = await openPage({ title: 'Editor' });
  w.setMenu(Menu.buildFromTemplate([{ label: '&Edit', submenu: edit }]));
  const id = await xid('Editor');
  // Alt+E opens the menu on its first item; `downs` Downs and Return pick an item.
  const pick = async (downs) => {
    const opening = new Promise((r) => edit.once('opening', r));
    await sh(activate(id) + 'xdotool key alt+e');
    await opening;
    const closing = new Promise((r) => edit.once('closing', r));
    await sh('xdotool key ' + 'Down '.repeat(downs) + 'Return');
    await closing;
    return mark('true', activate(id) + 'xdotool key F12');
  };
  log('typed', await act(id, "xdotool type 'one two'"));
  log('select all', await pick(6));
  log('cut', await pick(2));
  log('clipboard', JSON.stringify(clipboard.readText()));
  log('paste', await pick(4));
  log('undo', await pick(0));
  log('redo', await pick(1));
  log('shift+home', await act(id, 'xdotool key shift+Home'));
  log('copy', await pick(3));
  log('delete', await pick(5));
  // The keys are the page's own: Ctrl+A and Ctrl+C come with the page's copy event.
  log('keys', await act(id, "xdotool type 'three' && xdotool key ctrl+a ctrl+c"));
  app.quit();
});
)JS", kPreload, {{"index.html", "<body><textarea id=\"area\"></textarea></body>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const char* line : {
           "items Undo=CmdOrCtrl+Z Redo=CmdOrCtrl+Shift+Z - Cut=CmdOrCtrl+X Copy=CmdOrCtrl+C Paste=CmdOrCtrl+V "
           "Delete= - Select All=CmdOrCtrl+A\n",
           "unknown role TypeError Unknown menu item role \"fly\"\n",
           "own Copy Text Ctrl+Shift+C copy\n",
           "edit menu undo redo - cut copy paste delete - selectAll\n",
           "select all  | \"one two\" 0,7\n",
           "cut deleteByCut:null | \"\" 0,0\n",
           "clipboard \"one two\"\n",
           "paste insertFromPaste:one two | \"one two\" 7,7\n",
           "undo historyUndo:null | \"\" 0,0\n",
           "redo historyRedo:null | \"one two\" 7,7\n",
           "shift+home  | \"one two\" 0,7\n",
           "copy copy event | \"one two\" 0,7\n",  // the page hears the item's copy as the keys'
           "delete deleteContent:null | \"\" 0,0\n",
           "keys insertText:t insertText:h insertText:r insertText:e insertText:e copy event | \"three\" 0,5\n",
       })
    EXPECT_THAT(run.out, HasSubstr(line));
}

// Alt+E opens the menu from the bar; the keys' releases go to the menu's window, which has the
// keyboard. Once Escape has closed it, those keys are up: Alt+E opens it again, every time, and
// the page's next Alt is no repeat.
TEST(DisplayEditMenuTest, KeysLetGoWhileAMenuHadTheKeyboardAreUpOnceItCloses) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  testing::AppOutcome run = testing::RunDisplayPage(temp.GetPath(), display.name(), R"JS(
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Again' });
  const edit = Menu.buildFromTemplate([{ label: 'One' }, { label: 'Two' }]);
  w.setMenu(Menu.buildFromTemplate([{ label: '&Edit', submenu: edit }]));
  const id = await xid('Again');
  for (let i = 1; i <= 3; ++i) {
    // The menu opens, or the page has the E.
    const outcome = new Promise((resolve) => {
      edit.once('opening', () => resolve('opened'));
      pageMessages.on('seen', function typed(event, text) {
        if (!text.startsWith('e')) return;
        pageMessages.off('seen', typed);
        resolve('not opened');
      });
    });
    await sh(activate(id) + 'xdotool key alt+e');
    const what = await outcome;
    if (what === 'opened') {
      const closing = new Promise((r) => edit.once('closing', r));
      await sh('xdotool key Escape');
      await closing;
    }
    log('alt+e', i, what, await mark('true', activate(id) + 'xdotool key F12'));
  }
  app.quit();
});
)JS", R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F12') return pageIpc.send('mark');
    pageIpc.send('seen', e.key + (e.repeat ? ' repeat' : ''));
  });
  document.getElementById('area').focus();
  pageIpc.send('ready');
});
)JS", {{"index.html", "<body><textarea id=\"area\"></textarea></body>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("alt+e 1 opened Alt\nalt+e 2 opened Alt\nalt+e 3 opened Alt\n"));
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// A window of two pages, its own and a pane over it: the keys go to the page given the focus
// (`page.focus()`, `focusPage()`), and so do the Edit menu's standard items.
TEST(DisplayEditMenuTest, TheKeysAndTheEditMenuGoToThePageOfTheWindowGivenTheFocus) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  testing::AppOutcome run = testing::RunDisplayPage(temp.GetPath(), display.name(), R"JS(
const { PagePane, clipboard } = require('brontile');
const edit = Menu.buildFromTemplate([{ role: 'selectAll' }, { role: 'copy' }]);
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Tabs' });
  w.setMenu(Menu.buildFromTemplate([{ label: '&Edit', submenu: edit }]));
  const pane = new PagePane({ pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } });
  w.addChildView(pane);
  pane.setBounds({ x: 0, y: 40, width: 400, height: 200 });
  const ready = new Promise((r) => pageMessages.once('ready', r));
  pane.page.loadUrl(pathToFileURL(path.join(__dirname, 'pane.html')).href);
  await ready;
  const id = await xid('Tabs');
  pane.page.focus();
  log('pane', await act(id, "xdotool type 'ab'"));
  log('focused', pane.page.isFocused(), w.page.isFocused());
  const pick = async (downs) => {
    const opening = new Promise((r) => edit.once('opening', r));
    await sh(activate(id) + 'xdotool key alt+e');
    await opening;
    const closing = new Promise((r) => edit.once('closing', r));
    await sh('xdotool key ' + 'Down '.repeat(downs) + 'Return');
    await closing;
  };
  await pick(0);
  await pick(1);
  log('copied', JSON.stringify(clipboard.readText()));
  w.focusPage();
  log('own', await act(id, "xdotool type 'c'"));
  log('focused again', pane.page.isFocused(), w.page.isFocused());
  // A press gives the keyboard to the page under the pointer: the pane keeps its bounds over the
  // window's page (below the menu bar's 20 units), its text area at its top left.
  log('press on the pane', await act(id, `xdotool mousemove --window ${id} 50 80 click 1 && xdotool type 'd'`));
  log('press on the window page', await act(id, `xdotool mousemove --window ${id} 200 30 click 1 && xdotool type 'e'`));
  w.setSize(420, 320);
  await new Promise((r) => setTimeout(r, 200));
  log('pane bounds', JSON.stringify(pane.getBounds()));
  app.quit();
});
)JS", R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const area = document.querySelector('textarea');
  area.addEventListener('input', (e) => pageIpc.send('seen', `${area.id}:${e.data}`));
  document.addEventListener('keydown', (e) => { if (e.key === 'F12') pageIpc.send('mark'); });
  area.focus();
  pageIpc.send('ready');
});
)JS", {{"index.html", "<textarea id=\"strip\" style=\"width: 380px\"></textarea>"}, {"pane.html", "<textarea id=\"doc\"></textarea>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("pane doc:a doc:b\n"));
  EXPECT_THAT(run.out, HasSubstr("copied \"ab\"\n"));
  EXPECT_THAT(run.out, HasSubstr("own strip:c\n"));
  EXPECT_THAT(run.out, HasSubstr("focused true false\n"));
  EXPECT_THAT(run.out, HasSubstr("focused again false true\n"));
  EXPECT_THAT(run.out, HasSubstr("press on the pane doc:d\n"));
  EXPECT_THAT(run.out, HasSubstr("press on the window page strip:e\n"));
  EXPECT_THAT(run.out, HasSubstr("pane bounds {\"x\":0,\"y\":40,\"width\":400,\"height\":200}\n"));
}

}  // namespace
}  // namespace runtime
