// Forms and dialogs as a person meets them, on an Xvfb of the test's own with xdotool: a modal
// dialog's backdrop darkens the page's pixels in the window's capture, and a click beside the
// dialog lands on the backdrop (the dialog's), reaching nothing behind it; a select's list opens
// under a click as a window of its own, and the keys and the pointer light and pick an option,
// which the page hears as a change; a field's validation message shows in a window below it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/display_page_popups.h"
#include "runtime/api/tests/display_page_script.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using platform::x11::testing::VirtualXDisplay;

// The select starts on One, its first option, so a single Down reaches Two. The dialog has no open
// attribute and stays hidden until the script calls showModal. The corner at 300,230 of the 320 by
// 240 view lies clear of the button and the select, which is why the script samples the backdrop
// there.
constexpr char kPage[] = R"HTML(<!doctype html>
<style>
  body { margin: 0; background: #ffffff }
  #behind { display: block; width: 120px; height: 30px; margin: 10px }
  #pick { display: block; margin: 10px; width: 120px }
</style>
<body><button id=behind>behind</button>
<select id=pick><option value=one>One</option><option value=two>Two</option><option value=three>Three</option></select>
<dialog id=dlg><p>Sure?</p><button id=inside>OK</button></dialog></body>
)HTML";

// Results are kept in data attributes on the body, where the script's js calls read them back.
// Clicks are appended, not overwritten, so one that reached both the button and the dialog would
// leave both words and fail the exact match below. A press on the backdrop has the dialog itself
// as target, while one on the OK button has the button, hence the comparison with currentTarget.
// The change count starts as the string 0, and ++ turns it into a number before it is stored
// again.
constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  document.body.dataset.clicked = '';
  document.body.dataset.changes = '0';
  document.getElementById('behind').addEventListener('click', () => { document.body.dataset.clicked += 'behind'; });
  document.getElementById('dlg').addEventListener('click', (e) => {
    if (e.target === e.currentTarget) document.body.dataset.clicked += 'backdrop';
  });
  document.getElementById('pick').addEventListener('change', () => { ++document.body.dataset.changes; });
  pageIpc.send('ready');
});
)JS";

// Pixels read as aarrggbb, so shifting by 16 and masking leaves red: ffe6e6e6 gives e6, 230, which
// lies between 80 and f0 and logs as darker. The fixed 300 ms wait is there because a click that
// must not arrive gives nothing to poll for. The dialog has to be closed, and the corner white
// again, before the select is used: a modal dialog keeps the rest of the page from taking clicks,
// and its backdrop would tint the later sample under the select.
constexpr char kScript[] = R"JS(
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Forms', width: 320, height: 240, frame: false });
  const id = await xid('Forms');
  const { js, settle, rect, click, capture, pixelUntil } = pageTools(w, id);
  log('page', (await capture())(300, 230));
  // The modal dialog: its backdrop darkens the whole view, and the button behind it takes no click.
  await js(`document.getElementById('dlg').showModal()`);
  const dark = await pixelUntil(300, 230, (p) => p !== 'ffffffff');
  const red = parseInt(dark, 16) >> 16 & 0xff;
  log('backdrop', red < 0xf0 && red > 0x80 ? 'darker' : dark);
  const behind = await rect('#behind');
  await click(behind.left + 10, behind.top + behind.height / 2);
  await wait(300);
  log('behind', (await js('document.body.dataset.clicked')) || 'none',
      await js('document.getElementById("dlg").open'));
  await js(`document.getElementById('dlg').close()`);
  await pixelUntil(300, 230, (p) => p === 'ffffffff');
  // The select: a click opens its list as a window under it; Down and Return pick the next.
  const pick = await rect('#pick');
  const origin = await windowOrigin(id);
  await click(pick.left + pick.width / 2, pick.top + pick.height / 2);
  const [list] = await popups('COMBO', 1);
  log('list', list.redirect, list.y >= origin.y + Math.floor(pick.bottom) - 1, list.x <= origin.x + pick.left + 1);
  // The page draws no list of its own under the select.
  log('page under', (await capture())(Math.round(pick.left) + 4, Math.round(pick.bottom) + 5));
  await sh(`xdotool key Down Return`);
  log('picked', await settle(`document.getElementById('pick').value`, (v) => v === 'two'),
      await js('document.body.dataset.changes'));
  log('closed', (await popups('COMBO', 0)).length);
  app.quit();
});
)JS";

// The script does the work inside the launched app and logs one line for each step; the test only
// matches those lines. The line break that ends each expected text pins the last value, so a count
// of 10 cannot pass for 1.
TEST(DisplayPageFormsTest, AModalDialogsBackdropHoldsThePageAndASelectPicksByTheKeys) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  // Where no virtual display can be had, the test ends here as skipped, with the reason, and not
  // as failed.
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The popup tools go in front of the script, which calls popups and windowOrigin. The
  // std::string is needed because two character arrays cannot be joined with +.
  testing::AppOutcome run =
      testing::RunDisplayPage(temp.GetPath(), display.name(), std::string(testing::kDisplayPagePopupTools) + kScript, kPreload,
                              {{"index.html", kPage}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // This white is the baseline: the script then waits for the same pixel to be anything but white,
  // which would prove nothing had it started out dark.
  EXPECT_THAT(run.out, HasSubstr("page ffffffff\n"));
  EXPECT_THAT(run.out, HasSubstr("backdrop darker\n"));
  // The press beside the dialog is on its backdrop: the dialog's, not the button's behind it.
  EXPECT_THAT(run.out, HasSubstr("behind backdrop true\n"));
  EXPECT_THAT(run.out, HasSubstr("list true true true\n"));
  // The sample is 4 pixels in from the select's left edge and 5 below its bottom, where a list
  // drawn into the page itself would cover the white.
  EXPECT_THAT(run.out, HasSubstr("page under ffffffff\n"));
  // The count of 1 shows that Down and Return together made one change event, not one for each
  // key.
  EXPECT_THAT(run.out, HasSubstr("picked two 1\n"));
  EXPECT_THAT(run.out, HasSubstr("closed 0\n"));
}

// A select at the bottom of a small window: its list reaches below the window, twenty rows at the
// most of its thirty (it scrolls); a click on a row picks it, Escape closes picking nothing; a
// submit the field stops shows its message in a window just below the field, gone with the next key.
constexpr char kBottomPage[] = R"HTML(<!doctype html>
<style>
  body { margin: 0; background: #ffffff }
  #form { position: absolute; left: 10px; top: 10px }
  #name { width: 100px }
  #pick { position: absolute; left: 10px; bottom: 4px; width: 120px; font-size: 16px }
</style>
<body><form id=form><input id=name required><button id=send>Send</button></form>
<select id=pick></select></body>
)HTML";

// The options run from Item 0 with value v0 to Item 29 with value v29, so the third row is v2.
// Cancelling submit keeps the page from navigating should the form ever pass validation; while the
// required field is empty, the submit event does not fire at all.
constexpr char kBottomPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const pick = document.getElementById('pick');
  for (let i = 0; i < 30; ++i) pick.add(new Option('Item ' + i, 'v' + i));
  document.body.dataset.changes = '0';
  pick.addEventListener('change', () => { ++document.body.dataset.changes; });
  document.getElementById('form').addEventListener('submit', (e) => e.preventDefault());
  pageIpc.send('ready');
});
)JS";

// The list's height is taken as whole rows plus 2 pixels, one above and one below. The third row
// therefore spans 53 to 79 from the list's top, and 1 + 26 * 2.5 = 66 is its middle. All thirty
// rows would need 780 pixels, more than the 600 of the screen. The steps build on each other:
// Escape is checked against the v2 picked just before. The bubble tests guard against a missing
// window, so that it logs false and does not throw.
constexpr char kBottomScript[] = R"JS(
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Bottom', width: 300, height: 150, frame: false });
  const id = await xid('Bottom');
  const { js, settle, rect, click } = pageTools(w, id);
  const origin = await windowOrigin(id);
  const pick = await rect('#pick');
  await click(pick.left + pick.width / 2, pick.top + pick.height / 2);
  const [list] = await popups('COMBO', 1);
  log('below', list.y + list.height > origin.y + origin.height, list.y >= origin.y + Math.floor(pick.bottom) - 1);
  // A 16-pixel font's rows are 26 pixels: the thirty are cut to the room below, and scroll.
  const row = 26;
  log('rows', (list.height - 2) % row === 0, list.height < 30 * row);
  // The third row, under the pointer, is lit and a click picks it.
  await sh(`xdotool mousemove ${list.x + 20} ${Math.round(list.y + 1 + row * 2.5)}`);
  await sh(`xdotool click 1`);
  log('clicked', await settle(`document.getElementById('pick').value`, (v) => v === 'v2'),
      await js('document.body.dataset.changes'), (await popups('COMBO', 0)).length);
  // Opened again: Down then Escape picks nothing.
  await click(pick.left + pick.width / 2, pick.top + pick.height / 2);
  await popups('COMBO', 1);
  await sh(`xdotool key Down Escape`);
  log('escaped', (await popups('COMBO', 0)).length);
  await new Promise((r) => setTimeout(r, 200));
  log('after escape', await js(`document.getElementById('pick').value`), await js('document.body.dataset.changes'));
  // Typing finds a row: "Item 1" then "Item 12".
  await click(pick.left + pick.width / 2, pick.top + pick.height / 2);
  await popups('COMBO', 1);
  await sh(`xdotool type 'item 12'`);
  await sh(`xdotool key Return`);
  log('typed', await settle(`document.getElementById('pick').value`, (v) => v === 'v12'));
  // The empty required field stops the submit: its message below it.
  const name = await rect('#name');
  const send = await rect('#send');
  await click(send.left + send.width / 2, send.top + send.height / 2);
  const [bubble] = await popups('TOOLTIP', 1);
  log('bubble', !!bubble && bubble.redirect, !!bubble && bubble.y >= origin.y + Math.floor(name.bottom),
      !!bubble && bubble.y < origin.y + name.bottom + 40);
  await sh(`xdotool key a`);
  log('bubble gone', (await popups('TOOLTIP', 0)).length);
  app.quit();
});
)JS";

TEST(DisplayPageFormsTest, ASelectsListIsAWindowOfItsOwnThatReachesPastTheWindow) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = testing::RunDisplayPage(temp.GetPath(), display.name(),
                                                    std::string(testing::kDisplayPagePopupTools) + kBottomScript, kBottomPreload,
                                                    {{"index.html", kBottomPage}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("below true true\n"));
  EXPECT_THAT(run.out, HasSubstr("rows true true\n"));
  // The value picked, the change events so far, and the list windows left open.
  EXPECT_THAT(run.out, HasSubstr("clicked v2 1 0\n"));
  EXPECT_THAT(run.out, HasSubstr("escaped 0\n"));
  // Still v2 and still one change: Down moved the light in the open list, but Escape dropped it.
  // The script waits 200 ms first, so that a late change would be counted.
  EXPECT_THAT(run.out, HasSubstr("after escape v2 1\n"));
  EXPECT_THAT(run.out, HasSubstr("typed v12\n"));
  // The bubble's top must lie between the field's bottom edge and 40 pixels below it.
  EXPECT_THAT(run.out, HasSubstr("bubble true true true\n")) << run.err;
  EXPECT_THAT(run.out, HasSubstr("bubble gone 0\n"));
}

}  // namespace
}  // namespace runtime
