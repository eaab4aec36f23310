// A text area as a person sees it, on an Xvfb of the test's own: its long line wraps onto the
// rows below it in the window's pixels (one kept whole with wrap="off" does not), and a word
// selected in it shows on the desktop's selection colour, the words beside it on white.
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

// Two areas of thirteen characters' width (each character's width measured by #m), one wrapping
// and one not, each with a line of three rows' worth of words.
constexpr char kPage[] = R"HTML(<!doctype html>
<style>
  body { margin: 0; background: #ffffff }
  textarea { display: block; margin: 10px; font: 20px monospace; line-height: 24px; color: #000000;
             background: #ffffff; overflow: hidden; padding: 0; border: 0 }
  #m { font: 20px monospace }
</style>
<body><textarea id=wrapped rows=3></textarea><textarea id=whole rows=3 wrap=off></textarea>
<span id=m>0000000000</span></body>
)HTML";

constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const cw = document.getElementById('m').getBoundingClientRect().width / 10;
  for (const area of document.querySelectorAll('textarea')) {
    area.style.width = (13 * cw + 0.5) + 'px';
    area.value = 'aaaa bbbb cccc dddd eeee ffff';
  }
  pageIpc.send('ready');
});
)JS";

constexpr char kScript[] = R"JS(
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Areas', width: 320, height: 240, frame: false });
  const id = await xid('Areas');
  const { js, rect, click, capture, pixelUntil } = pageTools(w, id);
  const cw = Number(await js(`document.getElementById('m').getBoundingClientRect().width / 10`));
  const wrapped = await rect('#wrapped'), whole = await rect('#whole');
  // How many pixels of a region of the capture pass a test.
  const count = (pixel, x0, y0, x1, y1, test) => {
    let n = 0;
    for (let y = Math.round(y0); y < Math.round(y1); ++y)
      for (let x = Math.round(x0); x < Math.round(x1); ++x) if (test(pixel(x, y))) ++n;
    return n;
  };
  const dark = (p) => { const v = parseInt(p, 16); return ((v >> 16) & 255) < 96 && ((v >> 8) & 255) < 96 && (v & 255) < 96; };
  // Each area's three rows, 24 pixels each: the wrapped one's words fill all three, the whole one's
  // only the first.
  let pixel = await capture();
  for (let i = 0; i < 200 && count(pixel, wrapped.left, wrapped.top, wrapped.right, wrapped.top + 24, dark) <= 30; ++i) {
    await new Promise((r) => setTimeout(r, 25));
    pixel = await capture();
  }
  for (const [name, box] of [['wrapped', wrapped], ['whole', whole]])
    log(name, [0, 1, 2].map((row) => count(pixel, box.left, box.top + 24 * row, box.right, box.top + 24 * row + 24, dark) > 30).join(' '));
  // "bbbb" selected in the focused area: the selection's colour behind it, none behind "aaaa".
  await click(wrapped.left + 2, wrapped.top + 12);
  await js(`document.getElementById('wrapped').setSelectionRange(5, 9)`);
  const lit = (p) => p === 'ff3584e4';
  await pixelUntil(Math.round(wrapped.left + 5 * cw + 1), Math.round(wrapped.top + 1), lit);
  pixel = await capture();
  log('selected', count(pixel, wrapped.left + 5 * cw, wrapped.top, wrapped.left + 9 * cw, wrapped.top + 24, lit) > 4 * cw * 12,
      'beside', count(pixel, wrapped.left, wrapped.top, wrapped.left + 4 * cw, wrapped.top + 24, lit),
      'below', count(pixel, wrapped.left, wrapped.top + 24, wrapped.right, wrapped.top + 72, lit));
  app.quit();
});
)JS";

TEST(DisplayPageTextAreasTest, ALongLineWrapsOntoTheRowsBelowAndASelectedWordShowsLit) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run =
      testing::RunDisplayPage(temp.GetPath(), display.name(), kScript, kPreload, {{"index.html", kPage}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("wrapped true true true\n"));
  EXPECT_THAT(run.out, HasSubstr("whole true false false\n"));
  EXPECT_THAT(run.out, HasSubstr("selected true beside 0 below 0\n"));
}

}  // namespace
}  // namespace runtime
