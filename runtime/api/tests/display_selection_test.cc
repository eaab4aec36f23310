// The selection of a page's text in a real application on an Xvfb of the test's own (openbox gives
// the window the keyboard), typed at with xdotool and read back with xclip: Ctrl+A outside a text
// control selects the page's text, Ctrl+C puts it on the display's clipboard as text and as the
// selected nodes' markup, and the selection is the display's selection (PRIMARY); a copy listener
// reads the selection; the application's select-all selects the page as the key does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/display_page_script.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using platform::x11::testing::HasProgram;
using platform::x11::testing::VirtualXDisplay;

// The page reports its copy and cut events with what the selection held then, and answers F12.
constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  for (const type of ['copy', 'cut'])
    document.addEventListener(type, () => pageIpc.send('seen', type + ':' + JSON.stringify(getSelection().toString())));
  document.addEventListener('keydown', (e) => { if (e.key === 'F12') pageIpc.send('mark'); });
  pageIpc.send('ready');
});
)JS";

constexpr char kPage[] =
    "<body><h1>Notes</h1>\n<p>Some <b>bold</b> words</p>\n<ul><li>one</li><li>two</li></ul><div id=e contenteditable>plain <i>it</i>alic</div>"
    "<script>document.addEventListener('selectstart', () => { window.starts = (window.starts || 0) + 1; });</script>"
    "</body>";

class DisplaySelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  base::ScopedTempDir temp_;
};

TEST_F(DisplaySelectionTest, CtrlAThenCtrlCPutThePagesTextAndMarkupOnTheClipboard) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (!HasProgram("xclip")) GTEST_SKIP() << "no xclip";
  testing::AppOutcome run = testing::RunDisplayPage(temp_.GetPath(), display.name(), R"JS(
// What xclip reads of a selection once it is `want` (or passes it; its owner answers after the key went).
const read = async (selection, type, want) => {
  const done = typeof want === 'function' ? want : (out) => out === want;
  let out;
  for (let i = 0; i < 400 && !done(out = await sh(`xclip -o -selection ${selection} -t ${type}`)); ++i)
    await new Promise((r) => setTimeout(r, 25));
  return out;
};
const state = (w) => w.page.executeJavaScript(
    '[getSelection().type, getSelection().anchorNode === document.body, window.starts || 0].join()');
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Selection' });
  const id = await xid('Selection');
  log('before', await state(w));
  log('keys', await act(id, 'xdotool key ctrl+a ctrl+c'));
  log('after', await state(w));
  const text = 'Notes\nSome bold words\none\ntwo\nplain italic';
  log('text', JSON.stringify(await read('clipboard', 'UTF8_STRING', text)));
  log('html', JSON.stringify(await read('clipboard', 'text/html', (out) => out.includes('<h1>'))));
  log('primary', JSON.stringify(await read('primary', 'UTF8_STRING', text)));
  // The application's select-all (an Edit menu's) selects the page as Ctrl+A does.
  await w.page.executeJavaScript('getSelection().collapse(document.querySelector("b"), 0); ""');
  await sh("printf 'other' | xclip -i -selection primary >/dev/null 2>&1");
  await read('primary', 'UTF8_STRING', 'other');
  w.page.selectAll();
  log('primary after selectAll()', JSON.stringify(await read('primary', 'UTF8_STRING', text)));
  log('state', await state(w));
  log('commands', await w.page.executeJavaScript(
      '[document.queryCommandEnabled("copy"), document.queryCommandEnabled("cut")].join()'));
  // In a contenteditable element the keys copy the selection with its markup, and cut it.
  await w.page.executeJavaScript('const e = document.getElementById("e"); e.focus(); ' +
                                 'getSelection().setBaseAndExtent(e.firstChild, 3, e.querySelector("i").firstChild, 1); ""');
  log('editable', await act(id, 'xdotool key ctrl+x'));
  log('cut html', JSON.stringify(await read('clipboard', 'text/html', (out) => out.includes('<i>'))));
  log('cut text', JSON.stringify(await read('clipboard', 'UTF8_STRING', 'in i')));
  log('left', await w.page.executeJavaScript('[document.getElementById("e").innerHTML, getSelection().type].join()'));
  app.quit();
});
)JS", kPreload, {{"index.html", kPage}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const char* line : {
           "before None,false,0\n",
           "keys copy:\"Notes\\nSome bold words\\none\\ntwo\\nplain italic\"\n",
           "after Range,true,1\n",
           "text \"Notes\\nSome bold words\\none\\ntwo\\nplain italic\"\n",
           "primary \"Notes\\nSome bold words\\none\\ntwo\\nplain italic\"\n",
           "primary after selectAll() \"Notes\\nSome bold words\\none\\ntwo\\nplain italic\"\n",
           "state Range,true,2\n",
           "commands true,false\n",
           "editable cut:\"in i\"\n",
           "cut html \"<meta charset=\\\"utf-8\\\">in <i>i</i>\"\n",
           "cut text \"in i\"\n",
           "left pla<i>t</i>alic,Caret\n",
       })
    EXPECT_THAT(run.out, HasSubstr(line));
  // The markup is the selected nodes', the script's too.
  EXPECT_THAT(run.out, HasSubstr("html \"<meta charset=\\\"utf-8\\\">"
                                 "<h1>Notes</h1>\\n<p>Some <b>bold</b> words</p>\\n<ul><li>one</li><li>two</li></ul>"
                                 "<div id="));
}

}  // namespace
}  // namespace runtime
