// The pointer over a laid-out page on an Xvfb of the test's own, clicked and wheeled with xdotool:
// a click among buttons reaches the one under it, a click at a field's fifth character puts its
// caret there, and a notch of the wheel over a page twice the window's height scrolls it (its
// pixels move up in the window's capture, the scroll bar at the right shows where it is).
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
  const js = (code) => w.page.executeJavaScript(code);
  const settle = async (code, test) => {
    let value;
    for (let i = 0; i < 200; ++i) {
      value = await js(code);
      if (test(value)) break;
      await wait(25);
    }
    return value;
  };
  const rect = async (selector) =>
    JSON.parse(await js(`JSON.stringify(document.querySelector('${selector}').getBoundingClientRect())`));
  const click = (x, y) => sh(activate(id) + `xdotool mousemove --window ${id} ${Math.round(x)} ${Math.round(y)} click 1`);
  const capture = async () => {
    const image = await w.page.capturePage();
    const { width } = image.dimensions();
    const pixels = image.readPixels({ scaleFactor: 1 });
    return (x, y) => pixels.readUInt32LE((y * width + x) * 4).toString(16);
  };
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

}  // namespace
}  // namespace runtime
