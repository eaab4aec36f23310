// A frame inside a page on an Xvfb of the test's own: its document's colours show in the window at
// the iframe's place inside its border, clipped by the iframe's box, and drawn again when the
// frame's document changes; a click there (xdotool) reaches the frame's own listener. A select and
// a field inside a frame of a scrolled page open their list and their message as windows below
// them on the screen, and the pick reaches the frame's document.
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

// On white, a 100x60 iframe at 20,20 inside its 2px border: its document blue, with a red bar 30px
// high from 50px in, 200px wide (past the frame's right edge at 122, so the frame scrolls sideways),
// whose click the frame's script writes into the page's body.
constexpr char kPage[] = R"HTML(<!doctype html>
<style>
  body { margin: 0; background: #ffffff }
  iframe { display: block; margin: 20px; width: 100px; height: 60px }
</style>
<body><iframe id=f srcdoc="<style>body { margin: 0; background: #0000ff }</style>
<div id=bar style='margin-left: 50px; width: 200px; height: 30px; background: #ff0000'></div>
<script>bar.addEventListener('click', (e) => { parent.document.body.dataset.clicked = 'frame ' + e.clientX + ',' + e.clientY; });</script>"></iframe></body>
)HTML";

constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  document.body.dataset.clicked = '';
  document.addEventListener('click', () => { document.body.dataset.clicked += ' page'; });
  pageIpc.send('ready');
});
)JS";

constexpr char kScript[] = R"JS(
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Frames', width: 320, height: 240, frame: false });
  const id = await xid('Frames');
  const { js, settle, click, capture, pixelUntil } = pageTools(w, id);
  await pixelUntil(80, 30, (v) => v === 'ffff0000');
  const at = await capture();
  log('outside', at(10, 10), 'border', at(21, 50), 'canvas', at(30, 58), 'bar', at(80, 30), at(118, 30),
      'clipped', at(126, 30), at(140, 30), 'below', at(60, 90), 'scroll bar', at(30, 75), at(100, 75));
  await click(90, 35);
  log('clicked', await settle('document.body.dataset.clicked', (v) => v !== ''));
  await js("f.contentDocument.getElementById('bar').style.background = '#00ff00'");
  log('changed', await pixelUntil(80, 30, (v) => v === 'ff00ff00'));
  app.quit();
});
)JS";

TEST(DisplayPageFramesTest, AFramesDocumentShowsInItsBoxAndTakesItsClicks) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run =
      testing::RunDisplayPage(temp.GetPath(), display.name(), kScript, kPreload, {{"index.html", kPage}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The bar reaches past the frame, which shows its own horizontal scroll bar along its bottom
  // (the thumb at its start, 40 of the track's 100).
  EXPECT_THAT(run.out, HasSubstr("outside ffffffff border ff767676 canvas ff0000ff bar ffff0000 ffff0000 clipped "
                                 "ffffffff ffffffff below ffffffff scroll bar ffc1c1c1 fff1f1f1\n"));
  // At the frame's own point: 90 - 22, 35 - 22; the page's document hears nothing of it.
  EXPECT_THAT(run.out, HasSubstr("clicked frame 68,13\n"));
  EXPECT_THAT(run.out, HasSubstr("changed ff00ff00\n"));
}

// A page taller than its view, scrolled 40px down, with a borderless frame 30px in and 100px down:
// inside it, 20px down, a select, and a form whose empty required field stops its submit.
constexpr char kPopupPage[] = R"HTML(<!doctype html>
<style>
  body { margin: 0; background: #ffffff; height: 1000px }
  iframe { display: block; position: absolute; left: 30px; top: 100px; width: 220px; height: 120px; border: 0 }
</style>
<body><iframe id=f srcdoc="<style>body { margin: 0 } select, form { display: block; margin: 20px 0 0 15px }</style>
<select id=pick style='width: 100px'><option value=one>One</option><option value=two>Two</option></select>
<form id=form><input id=name required style='width: 80px'><button id=send>Send</button></form>
<script>
  const seen = [];
  pick.addEventListener('input', () => seen.push('input ' + pick.value));
  pick.addEventListener('change', () => { seen.push('change ' + pick.value); parent.document.body.dataset.seen = seen.join(','); });
  form.addEventListener('submit', (e) => e.preventDefault());
</script>"></iframe></body>
)HTML";

constexpr char kPopupPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  document.body.dataset.seen = '';
  pageIpc.send('ready');
});
)JS";

constexpr char kPopupScript[] = R"JS(
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Frame popups', width: 320, height: 240, frame: false });
  const id = await xid('Frame popups');
  const { js, settle, click } = pageTools(w, id);
  await settle("f.contentDocument && f.contentDocument.readyState", (v) => v === 'complete');
  await js('scrollTo(0, 40)');
  await settle('scrollY', (v) => v === 40);
  // An element of the frame's document in the view: the frame's box plus its place in the frame.
  const inFrame = async (selector) => JSON.parse(await js(`(() => {
    const outer = f.getBoundingClientRect();
    const inner = f.contentDocument.querySelector('${selector}').getBoundingClientRect();
    return JSON.stringify({ left: outer.left + inner.left, top: outer.top + inner.top, width: inner.width,
                            height: inner.height, bottom: outer.top + inner.bottom });
  })()`));
  const origin = await windowOrigin(id);
  const pick = await inFrame('#pick');
  log('select at', pick.left, pick.top);
  await click(pick.left + pick.width / 2, pick.top + pick.height / 2);
  const [list] = await popups('COMBO', 1);
  log('list', !!list && Math.abs(list.x - (origin.x + pick.left)) <= 1,
      !!list && Math.abs(list.y - (origin.y + pick.bottom)) <= 1);
  await sh(`xdotool key Down Return`);
  log('picked', await settle(`f.contentDocument.getElementById('pick').value`, (v) => v === 'two'),
      await settle('document.body.dataset.seen', (v) => v !== ''));
  log('closed', (await popups('COMBO', 0)).length);
  const name = await inFrame('#name');
  const send = await inFrame('#send');
  await click(send.left + send.width / 2, send.top + send.height / 2);
  const [bubble] = await popups('TOOLTIP', 1);
  log('bubble', !!bubble && bubble.y >= origin.y + Math.floor(name.bottom),
      !!bubble && bubble.y < origin.y + name.bottom + 40, !!bubble && bubble.x >= origin.x + 30);
  await sh(`xdotool key a`);
  log('bubble gone', (await popups('TOOLTIP', 0)).length);
  app.quit();
});
)JS";

TEST(DisplayPageFramesTest, AFramesSelectAndMessageShowBelowTheirControlsOnTheScreen) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = testing::RunDisplayPage(temp.GetPath(), display.name(),
                                                    std::string(testing::kDisplayPagePopupTools) + kPopupScript,
                                                    kPopupPreload, {{"index.html", kPopupPage}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // 30 + 15 across; 100 - 40 + 20 down.
  EXPECT_THAT(run.out, HasSubstr("select at 45 80\n"));
  EXPECT_THAT(run.out, HasSubstr("list true true\n")) << run.err;
  EXPECT_THAT(run.out, HasSubstr("picked two input two,change two\n"));
  EXPECT_THAT(run.out, HasSubstr("closed 0\n"));
  EXPECT_THAT(run.out, HasSubstr("bubble true true true\n")) << run.err;
  EXPECT_THAT(run.out, HasSubstr("bubble gone 0\n"));
}

}  // namespace
}  // namespace runtime
