// The pointer over a laid-out page on an Xvfb of the test's own, clicked and wheeled with xdotool:
// a click among buttons reaches the one under it, a click at a field's fifth character puts its
// caret there, and a notch of the wheel over a page twice the window's height scrolls it (its
// pixels move up in the window's capture, the scroll bar at the right shows where it is); a notch
// over a list that scrolls its own overflow moves only the list's pixels, and the list's bar shows
// its new place; a text area scrolls its own lines under the wheel and follows its caret to its end.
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

// A red and a green band, three buttons, a field in a face of known size, and enough below them
// for the page to be twice the window's height.
constexpr char kPage[] = R"HTML(<!doctype html>
<style>
  body { margin: 0; background: #ffffff }
  #red { height: 40px; background: #ff0000 }
  #green { height: 40px; background: #00ff00 }
  button { display: block; width: 120px; height: 24px }
  #field { font: 20px monospace; width: 200px }
  #tall { height: 600px }
</style>
<body><div id=red></div><div id=green></div><button id=b1>one</button><button id=b2>two</button>
<button id=b3>three</button><input id=field value=abcdefghij><div id=tall></div></body>
)HTML";

// The buttons write their clicks into the document, which every world shares.
constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  document.body.dataset.clicked = '';
  for (const b of document.querySelectorAll('button'))
    b.addEventListener('click', () => { document.body.dataset.clicked += b.id; });
  pageIpc.send('ready');
});
)JS";

constexpr char kScript[] = R"JS(
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Hits', width: 320, height: 240, frame: false });
  const id = await xid('Hits');
  const { js, settle, rect, click, capture } = pageTools(w, id);
  // The middle button of three.
  const two = await rect('#b2');
  await click(two.left + two.width / 2, two.top + two.height / 2);
  log('clicked', await settle('document.body.dataset.clicked', (v) => v !== ''));
  // Past the field's border and padding, just after its fifth character.
  const field = await rect('#field');
  const head = await js(`(() => { const c = document.createElement('canvas').getContext('2d');
                                  c.font = '20px monospace'; return c.measureText('abcde').width; })()`);
  await click(field.left + 4 + head + 1, field.top + field.height / 2);
  log('caret', await settle(`document.activeElement.id + ':' + document.getElementById('field').selectionStart`,
                            (v) => v.startsWith('field')));
  let at = await capture();
  log('before', at(5, 20), at(5, 60), 'bar', at(313, 5), at(313, 230));
  // One notch down.
  await sh(activate(id) + `xdotool mousemove --window ${id} 160 120 click 5`);
  log('scrolled', await settle('String(scrollY)', (v) => v !== '0'));
  for (let i = 0; i < 100; ++i) {
    at = await capture();
    if (at(5, 20) !== 'ffff0000') break;
    await wait(25);
  }
  log('after', at(5, 20), 'bar', at(313, 5));
  app.quit();
});
)JS";

TEST(DisplayPageHitsTest, ThePointerHitsWhatIsDrawnAndTheWheelScrollsIt) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run =
      testing::RunDisplayPage(temp.GetPath(), display.name(), kScript, kPreload, {{"index.html", kPage}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("clicked b2\n"));
  EXPECT_THAT(run.out, HasSubstr("caret field:5\n"));
  // Red above green; the thumb at the top of its track.
  EXPECT_THAT(run.out, HasSubstr("before ffff0000 ff00ff00 bar ffc1c1c1 fff1f1f1\n"));
  // A notch is three lines of 16 pixels: the green band is now where the red one was.
  EXPECT_THAT(run.out, HasSubstr("scrolled 48\n"));
  EXPECT_THAT(run.out, HasSubstr("after ff00ff00 bar fff1f1f1\n"));
}

// A blue band, a list 120 px high of red and green rows 40 px each (320 px of them) with its own
// bar, and a blue band below: the page itself fits the window.
constexpr char kListPage[] = R"HTML(<!doctype html>
<style>
  body { margin: 0; background: #ffffff }
  .band { height: 40px; background: #0000ff }
  #list { width: 200px; height: 120px; overflow: auto }
  #list div { height: 40px }
  #list div:nth-child(odd) { background: #ff0000 }
  #list div:nth-child(even) { background: #00ff00 }
</style>
<body><div class=band></div><div id=list><div></div><div></div><div></div><div></div><div></div><div></div>
<div></div><div></div></div><div class=band></div></body>
)HTML";

constexpr char kListPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => pageIpc.send('ready'));
)JS";

constexpr char kListScript[] = R"JS(
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
app.whenReady().then(async () => {
  const w = await openPage({ title: 'List', width: 320, height: 240, frame: false });
  const id = await xid('List');
  const { js, capture } = pageTools(w, id);
  // The list's first row, the band above it, the one below, the list's thumb (at its track's top).
  const show = (at) => [at(5, 45), at(5, 20), at(5, 180), 'thumb', at(192, 45), at(192, 150)].join(' ');
  let at = await capture();
  log('before', show(at));
  await sh(activate(id) + `xdotool mousemove --window ${id} 100 100 click 5`);
  for (let i = 0; i < 200; ++i) {
    if ((await js(`document.getElementById('list').scrollTop`)) !== 0) break;
    await wait(25);
  }
  log('scrolled', await js(`document.getElementById('list').scrollTop + ',' + scrollY`));
  for (let i = 0; i < 100; ++i) {
    at = await capture();
    if (at(5, 45) !== 'ffff0000') break;
    await wait(25);
  }
  log('after', show(at));
  app.quit();
});
)JS";

TEST(DisplayPageHitsTest, TheWheelOverAListScrollsOnlyTheList) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run =
      testing::RunDisplayPage(temp.GetPath(), display.name(), kListScript, kListPreload, {{"index.html", kListPage}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Red first row, blue bands, the thumb (45 px of a 120 px track) at the top, the track below it.
  EXPECT_THAT(run.out, HasSubstr("before ffff0000 ff0000ff ff0000ff thumb ffc1c1c1 fff1f1f1\n"));
  // A notch is 48 px: the list moved, the page did not.
  EXPECT_THAT(run.out, HasSubstr("scrolled 48,0\n"));
  // The row at the list's top is now the green second one; the bands stayed; the thumb went down
  // (18 px of its 75 px of travel), so the track shows at the list's top.
  EXPECT_THAT(run.out, HasSubstr("after ff00ff00 ff0000ff ff0000ff thumb fff1f1f1 fff1f1f1\n"));
}

// A text area of thirty lines in a window that shows all of it: the wheel over it moves its lines,
// Ctrl+End its caret and the last line into view; the page stays where it is.
constexpr char kTextAreaPage[] = R"HTML(<!doctype html>
<style>body { margin: 0 } #ta { display: block; width: 200px; height: 100px; margin: 0 } #rest { height: 600px }</style>
<body><textarea id=ta></textarea><div id=rest></div></body>
<script>ta.value = Array.from({ length: 30 }, (_, i) => 'line ' + i).join('\n');</script>
)HTML";

constexpr char kTextAreaScript[] = R"JS(
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Area', width: 320, height: 240, frame: false });
  const id = await xid('Area');
  const { js, settle, click } = pageTools(w, id);
  await sh(activate(id) + `xdotool mousemove --window ${id} 50 50 click 5`);
  await js(`window.ta = document.getElementById('ta'); 0`);
  log('wheeled', await settle(`ta.scrollTop + ',' + scrollY`, (v) => v !== '0,0'));
  await click(20, 20);
  await sh(activate(id) + 'xdotool key ctrl+End');
  log('end', await settle(`(ta.scrollTop === ta.scrollHeight - ta.clientHeight) + ',' + ta.selectionStart + ',' + scrollY`,
                          (v) => v.startsWith('true')));
  app.quit();
});
)JS";

TEST(DisplayPageHitsTest, TheWheelAndTheCaretScrollATextArea) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = testing::RunDisplayPage(temp.GetPath(), display.name(), kTextAreaScript, kListPreload,
                                                    {{"index.html", kTextAreaPage}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // A notch is 48 px: the area moved, the page did not.
  EXPECT_THAT(run.out, HasSubstr("wheeled 48,0\n"));
  // Ten lines of 6 characters, twenty of 7, and 29 line breaks.
  EXPECT_THAT(run.out, HasSubstr("end true,229,0\n"));
}

}  // namespace
}  // namespace runtime
