// Forms and dialogs as a person meets them, on an Xvfb of the test's own with xdotool: a modal
// dialog's backdrop darkens the page's pixels in the window's capture, and a click beside the
// dialog lands on the backdrop (the dialog's), reaching nothing behind it; a select's list opens
// under a click, drawn over the page, and the keys light and pick an option, which the page hears
// as a change.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/display_page_script.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using platform::x11::testing::VirtualXDisplay;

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
  // The select: a click opens its list under it, the chosen option lit; Down and Return pick the next.
  const pick = await rect('#pick');
  await click(pick.left + pick.width / 2, pick.top + pick.height / 2);
  log('list', await pixelUntil(Math.round(pick.left) + 4, Math.round(pick.bottom) + 5, (p) => p === 'ff1967d2'));
  await sh(activate(id) + `xdotool key --window ${id} Down Return`);
  log('picked', await settle(`document.getElementById('pick').value`, (v) => v === 'two'),
      await js('document.body.dataset.changes'));
  // Once picked the list is gone: the page shows there again.
  log('closed', await pixelUntil(Math.round(pick.left) + 4, Math.round(pick.bottom) + 5, (p) => p === 'ffffffff'));
  app.quit();
});
)JS";

TEST(DisplayPageFormsTest, AModalDialogsBackdropHoldsThePageAndASelectPicksByTheKeys) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run =
      testing::RunDisplayPage(temp.GetPath(), display.name(), kScript, kPreload, {{"index.html", kPage}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("page ffffffff\n"));
  EXPECT_THAT(run.out, HasSubstr("backdrop darker\n"));
  // The press beside the dialog is on its backdrop: the dialog's, not the button's behind it.
  EXPECT_THAT(run.out, HasSubstr("behind backdrop true\n"));
  EXPECT_THAT(run.out, HasSubstr("list ff1967d2\n"));
  EXPECT_THAT(run.out, HasSubstr("picked two 1\n"));
  EXPECT_THAT(run.out, HasSubstr("closed ffffffff\n"));
}

}  // namespace
}  // namespace runtime
