// A page's content drawn in its window on an Xvfb of the test's own: its boxes' backgrounds and
// borders, its text and a flex row's three boxes side by side where the layout puts them, read
// back from the window's capture and from the display (xwd), and drawn again when script changes
// the page; the same in a window that shows only after its page loaded unseen; images, rounded
// boxes, background images, canvases and videos where the layout puts them; radial gradients,
// content-box clips, blurred shadows and the pictures linked sheets name beside themselves; a
// table's grid of bordered cells with its lines where the layout puts them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using platform::x11::testing::VirtualXDisplay;

// The page: no body margin, a 100x40 red box with a 5px blue border 20px from the top left, then a
// line of large black text 50px high below it, then 10px lower a flex row 30px high across the
// window (20px in from each side) of three boxes sharing it equally, on white.
constexpr char kPage[] = R"HTML(<!doctype html>
<style>
  body { margin: 0; background: #ffffff }
  #box { margin: 20px; width: 100px; height: 40px; background: #ff0000; border: 5px solid #0000ff }
  p { margin: 0 20px; font: bold 40px sans-serif; line-height: 50px; color: #000000 }
  #row { display: flex; margin: 10px 20px 0; height: 30px }
  #row div { flex: 1 }
</style>
<body><div id=box></div><p>HHHH</p>
<div id=row><div style="background:#ff00ff"></div><div style="background:#00ffff"></div><div style="background:#ffff00"></div></div>
</body>
)HTML";

// `shot(name)` captures the window's page area, logs the colours of a few points and how many
// dark pixels the text's line and the area right of it hold, and whether the display shows the
// same pixels.
constexpr char kScript[] = R"JS(
const { app, PageWindow } = require('brontile');
const { execFile } = require('child_process');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const log = (...parts) => console.log(parts.map(String).join(' '));
const sh = (cmd) => new Promise((resolve) => execFile('sh', ['-c', cmd], (e, out) => resolve(String(out || ''))));
const until = async (cmd, test) => {
  for (let i = 0; i < 400; ++i) {
    const out = await sh(cmd);
    if (test(out)) return out;
    await new Promise((r) => setTimeout(r, 25));
  }
  return 'never: ' + await sh(cmd);
};
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
app.whenReady().then(async () => {
  // START_HIDDEN: the window shows only once its page has loaded (and been changed) unseen.
  const hidden = process.env.START_HIDDEN === '1';
  const w = new PageWindow({ title: 'Drawn', x: 10, y: 10, width: 320, height: 200, frame: false, show: !hidden });
  w.on('page-title-updated', (event) => event.preventDefault());
  const ready = new Promise((r) => w.page.once('main-frame-ready', r));
  w.page.loadUrl(pathToFileURL(path.join(__dirname, 'page.html')).href);
  await ready;
  if (hidden) {
    await w.page.executeJavaScript("document.getElementById('box').style.background = '#00ff00'");
    await wait(100);
    await w.page.executeJavaScript("document.getElementById('box').style.background = '#ff0000'");
    w.show();
  }
  const found = await until(`xdotool search --name '^Drawn$'`, (o) => /^\d+/.test(o));
  const id = found.trim().split('\n')[0];
  await until('xwininfo -id ' + id, (o) => o.includes('IsViewable'));
  const shot = async (name, expect) => {
    // The renderer paints a frame after a change: wait until the box shows the expected colour.
    let image, pixels, width, height;
    const at = (x, y) => pixels.readUInt32LE((y * width + x) * 4).toString(16);
    for (let i = 0; i < 100; ++i) {
      image = await w.page.capturePage();
      ({ width, height } = image.dimensions());
      pixels = image.readPixels({ scaleFactor: 1 });
      if (at(75, 45) === expect) break;
      await wait(25);
    }
    const dark = (x0, y0, x1, y1) => {
      let n = 0;
      for (let y = y0; y < y1; ++y)
        for (let x = x0; x < x1; ++x) {
          const v = pixels.readUInt32LE((y * width + x) * 4);
          if (((v >> 16) & 255) < 96 && ((v >> 8) & 255) < 96 && (v & 255) < 96) ++n;
        }
      return n;
    };
    // The box spans 20..130 across and 20..70 down; the text's line 90..140 down from x 20.
    log(name, 'outside', at(5, 5), 'border', at(22, 45), at(127, 45), at(75, 22), at(75, 67), 'inside', at(75, 45),
        'after', at(135, 45), at(75, 75));
    // The row spans 20..300 across and 150..180 down, a third of it each.
    log(name, 'row', at(60, 165), at(160, 165), at(250, 165), 'beside', at(10, 165), at(310, 165), at(160, 185));
    log(name, 'text', dark(20, 90, 200, 140) > 100, 'above', dark(0, 72, 320, 88), 'right', dark(230, 90, 320, 200));
    const file = path.join(__dirname, name + '.bgra');
    fs.writeFileSync(file, pixels);
    log(name, 'screen', (await sh(`cd ${__dirname} && xwd -silent -id ${id} > ${name}.xwd && python3 compare.py ${name}.xwd ${file} ${width} ${height} 2>&1`)).trim());
  };
  await shot('first', 'ffff0000');
  await w.page.executeJavaScript("document.getElementById('box').style.background = '#00ff00'");
  await shot('changed', 'ff00ff00');
  app.quit();
});
)JS";

// The same drawings in a window shown from the start and in one that shows only after its page
// loaded and changed unseen (its page is laid out for painting once it shows).
TEST(DisplayPageDrawingTest, APagesBoxesAndTextShowInItsWindow) {
  VirtualXDisplay display({.width = 800, .height = 600});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  for (const bool start_hidden : {false, true}) {
    SCOPED_TRACE(start_hidden ? "shown once loaded" : "shown from the start");
    base::ScopedTempDir temp;
    ASSERT_TRUE(temp.CreateUniqueTempDir());
    ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("page.html"), kPage));
    ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("compare.py"), platform::x11::testing::XwdComparisonScript()));
    const base::FilePath main = temp.GetPath().Append("main.js");
    ASSERT_TRUE(base::WriteFile(main, kScript));
    std::map<std::string, std::string> env;
    env["BRONTILE_WINDOW_STATE"] = temp.GetPath().Append("windows.json").value();
    env["DISPLAY"] = display.name();
    env["START_HIDDEN"] = start_hidden ? "1" : "0";
    testing::AppOutcome run = testing::RunApplication(main.value(), temp.GetPath(), env);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("first outside ffffffff border ff0000ff ff0000ff ff0000ff ff0000ff inside ffff0000 "
                                   "after ffffffff ffffffff\n"));
    EXPECT_THAT(run.out, HasSubstr("first text true above 0 right 0\n"));
    EXPECT_THAT(run.out, HasSubstr("first row ffff00ff ff00ffff ffffff00 beside ffffffff ffffffff ffffffff\n"));
    EXPECT_THAT(run.out, HasSubstr("first screen equal\n"));
    EXPECT_THAT(run.out, HasSubstr("changed outside ffffffff border ff0000ff ff0000ff ff0000ff ff0000ff inside ff00ff00 "));
    EXPECT_THAT(run.out, HasSubstr("changed screen equal\n"));
  }
}

// A 20x10 PNG made here, its left half red and its right half blue, shown at its own size and
// at twice it (a width given keeps its ratio), and in a 40x40 box that object-fit: cover fills,
// clipped to the box, all on white.
constexpr char kMakePng[] = R"PY(
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
rows = b''.join(b'\0' + (b'\xff\x00\x00' * 10 + b'\x00\x00\xff' * 10) for _ in range(10))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 20, 10, 8, 2, 0, 0, 0))
png += chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b'')
open(sys.argv[1], 'wb').write(png)
)PY";

// The main script's prelude of the tests that read a page's pixels back from its window's capture:
// `openPage(title, width, height)` shows page.html of the script's folder in a frameless window of
// that title and size at 10,10 and answers it once its main frame is ready; `shoot(w, done)`
// captures its page again until `done()` holds (five seconds at the most); then `px(x, y)` is a
// pixel's ARGB, `hex(x, y)` the same in hex and `named(x, y)` the name of the colour within 40 of
// each of its channels (else its hex).
constexpr char kCapturePrelude[] = R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const log = (...parts) => console.log(parts.map(String).join(' '));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
let pixels, width;
const px = (x, y) => pixels.readUInt32LE((y * width + x) * 4);
const hex = (x, y) => px(x, y).toString(16);
const named = (x, y) => {
  const v = px(x, y), r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
  const near = (cr, cg, cb) => Math.abs(r - cr) < 40 && Math.abs(g - cg) < 40 && Math.abs(b - cb) < 40;
  const names = { white: [255, 255, 255], red: [255, 0, 0], blue: [0, 0, 255], lime: [0, 255, 0], yellow: [255, 255, 0] };
  for (const [name, c] of Object.entries(names)) if (near(...c)) return name;
  return v.toString(16);
};
const openPage = async (title, w, h) => {
  const win = new PageWindow({ title, x: 10, y: 10, width: w, height: h, frame: false });
  win.on('page-title-updated', (event) => event.preventDefault());
  const ready = new Promise((r) => win.page.once('main-frame-ready', r));
  win.page.loadUrl(pathToFileURL(path.join(__dirname, 'page.html')).href);
  await ready;
  return win;
};
const shoot = async (w, done) => {
  for (let i = 0; i < 200; ++i) {
    const image = await w.page.capturePage();
    ({ width } = image.dimensions());
    pixels = image.readPixels({ scaleFactor: 1 });
    if (done()) return;
    await wait(25);
  }
};
)JS";

// Runs main.js (the capture prelude and `script`) beside page.html (`page`) in `folder` on
// `display`.
testing::AppOutcome RunCapturedPage(const VirtualXDisplay& display, const base::FilePath& folder, const char* page,
                                    const char* script) {
  EXPECT_TRUE(base::WriteFile(folder.Append("page.html"), page));
  const base::FilePath main = folder.Append("main.js");
  EXPECT_TRUE(base::WriteFile(main, std::string(kCapturePrelude) + script));
  std::map<std::string, std::string> env;
  env["BRONTILE_WINDOW_STATE"] = folder.Append("windows.json").value();
  env["DISPLAY"] = display.name();
  return testing::RunApplication(main.value(), folder, env);
}

constexpr char kImagePage[] = R"HTML(<!doctype html>
<style>
  body { margin: 0; background: #ffffff }
  img { position: absolute; top: 20px }
</style>
<body><img src=pic.png style="left:20px"><img src=pic.png width=40 style="left:60px">
<img src=pic.png style="left:120px;width:40px;height:40px;object-fit:cover"></body>
)HTML";

constexpr char kImageScript[] = R"JS(
app.whenReady().then(async () => {
  const w = await openPage('Pictures', 200, 100);
  const at = hex;
  await shoot(w, () => at(25, 25) === 'ffff0000' && at(150, 50) === 'ff0000ff');
  // Own size: 20..40 across, 20..30 down.
  log('own', at(25, 25), at(35, 25), 'below', at(25, 32), 'right', at(45, 25));
  // Twice it: 60..100 across, 20..40 down.
  log('scaled', at(65, 35), at(95, 35), 'below', at(65, 42));
  // Covered: the picture 80x40 centred on the box 120..160, its middle showing, nothing past the box.
  log('cover', at(125, 25), at(155, 55), 'past', at(115, 40), at(165, 40), at(140, 62));
  app.quit();
});
)JS";

// An image's pixels reach the window where the layout puts them: at the picture's own size, scaled
// by a width given, and clipped by object-fit: cover.
TEST(DisplayPageDrawingTest, ImagesShowWhereTheLayoutPutsThem) {
  VirtualXDisplay display({.width = 800, .height = 600});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("make_png.py"), kMakePng));
  const std::string png = temp.GetPath().Append("pic.png").value();
  ASSERT_EQ(std::system(("python3 " + temp.GetPath().Append("make_png.py").value() + " " + png).c_str()), 0);
  testing::AppOutcome run = RunCapturedPage(display, temp.GetPath(), kImagePage, kImageScript);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("own ffff0000 ff0000ff below ffffffff right ffffffff\n"));
  EXPECT_THAT(run.out, HasSubstr("scaled ffff0000 ff0000ff below ffffffff\n"));
  EXPECT_THAT(run.out, HasSubstr("cover ffff0000 ff0000ff past ffffffff ffffffff ffffffff\n"));
}

// A table of three columns and two rows with collapsed 2px blue borders, 20px from the top left:
// each shared line drawn once, centred on the line between the cells (each cell 42px across and
// 22px down with its halves of the lines), the cells yellow inside, white around the table.
constexpr char kTablePage[] = R"HTML(<!doctype html>
<style>
  body { margin: 0; background: #ffffff }
  table { border-collapse: collapse; margin: 20px }
  td { width: 40px; height: 20px; padding: 0; border: 2px solid #0000ff; background: #ffff00 }
</style>
<body><table><tr><td><td><td><tr><td><td><td></table></body>
)HTML";

constexpr char kTableScript[] = R"JS(
app.whenReady().then(async () => {
  const w = await openPage('Cells', 200, 100);
  const at = hex;
  await shoot(w, () => at(40, 30) === 'ffffff00');
  // The lines between columns lie at 20..22, 62..64, 104..106 and 146..148 across.
  log('columns', [20, 21, 62, 63, 104, 105, 146, 147].map((x) => at(x, 32)).join(' '));
  // The lines between rows at 20..22, 42..44 and 64..66 down.
  log('rows', [20, 21, 42, 43, 64, 65].map((y) => at(84, y)).join(' '));
  log('cells', at(23, 23), at(61, 41), at(65, 45), at(145, 63));
  log('outside', at(19, 32), at(148, 32), at(84, 19), at(84, 66));
  app.quit();
});
)JS";

TEST(DisplayPageDrawingTest, ATablesGridHasItsLinesWhereTheLayoutPutsThem) {
  VirtualXDisplay display({.width = 800, .height = 600});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  testing::AppOutcome run = RunCapturedPage(display, temp.GetPath(), kTablePage, kTableScript);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string blue = "ff0000ff", yellow = "ffffff00", white = "ffffffff";
  EXPECT_THAT(run.out, HasSubstr("columns " + blue + " " + blue + " " + blue + " " + blue + " " + blue + " " + blue +
                                 " " + blue + " " + blue + "\n"));
  EXPECT_THAT(run.out, HasSubstr("rows " + blue + " " + blue + " " + blue + " " + blue + " " + blue + " " + blue + "\n"));
  EXPECT_THAT(run.out, HasSubstr("cells " + yellow + " " + yellow + " " + yellow + " " + yellow + "\n"));
  EXPECT_THAT(run.out, HasSubstr("outside " + white + " " + white + " " + white + " " + white + "\n"));
}

// A window's page with a pane over it: the pane's page is laid out over the pane's bounds, shown
// while its window shows (hidden with it), drawn in the window over the window's own page, and
// follows the pane's new size.
constexpr char kPaneScript[] = R"JS(
const { app, PageWindow, PagePane } = require('brontile');
const { execFile } = require('child_process');
const fs = require('fs');
const path = require('path');
const log = (...parts) => console.log(parts.map(String).join(' '));
const sh = (cmd) => new Promise((resolve) => execFile('sh', ['-c', cmd], (e, out) => resolve(String(out || ''))));
const wait = (ms) => new Promise((r) => setTimeout(r, ms));
const page = (colour) => 'data:text/html,<body style="margin:0;background:' + encodeURIComponent(colour) + '">';
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Paned', x: 10, y: 10, width: 320, height: 200, frame: false });
  w.on('page-title-updated', (event) => event.preventDefault());
  await w.page.loadUrl(page('#ffff00'));
  const pane = new PagePane({});
  w.addChildView(pane);
  pane.setBounds({ x: 20, y: 30, width: 100, height: 40 });
  await pane.page.loadUrl(page('#ff0000'));
  const state = () => pane.page.executeJavaScript('document.visibilityState + " " + innerWidth + "x" + innerHeight');
  log('pane', await state());
  let pixels, width, height;
  const at = (x, y) => pixels.readUInt32LE((y * width + x) * 4).toString(16);
  // A capture waits for the page's first layout, and the pane's page draws a moment later.
  for (let i = 0; i < 200; ++i) {
    const image = await w.page.capturePage().catch(() => null);
    if (image) {
      ({ width, height } = image.dimensions());
      pixels = image.readPixels({ scaleFactor: 1 });
      if (at(70, 50) === 'ffff0000') break;
    }
    await wait(25);
  }
  log('window', at(70, 50), 'beside', at(10, 50), at(130, 50), at(70, 80));
  const id = (await sh(`xdotool search --name '^Paned$'`)).trim().split('\n')[0];
  const file = path.join(__dirname, 'paned.bgra');
  fs.writeFileSync(file, pixels);
  log('screen', (await sh(`cd ${__dirname} && xwd -silent -id ${id} > paned.xwd && python3 compare.py paned.xwd ${file} ${width} ${height} 2>&1`)).trim());
  w.hide();
  await wait(100);
  log('hidden', await state());
  w.show();
  await wait(100);
  log('shown', await state());
  pane.setBounds({ x: 20, y: 30, width: 150, height: 60 });
  await wait(100);
  log('resized', await state());
  app.quit();
}).catch((error) => {
  log('failed', error.message);
  app.quit();
});
)JS";

TEST(DisplayPageDrawingTest, APanesPageShowsOverItsWindowsPage) {
  VirtualXDisplay display({.width = 800, .height = 600});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("compare.py"), platform::x11::testing::XwdComparisonScript()));
  const base::FilePath main = temp.GetPath().Append("main.js");
  ASSERT_TRUE(base::WriteFile(main, kPaneScript));
  std::map<std::string, std::string> env;
  env["BRONTILE_WINDOW_STATE"] = temp.GetPath().Append("windows.json").value();
  env["DISPLAY"] = display.name();
  testing::AppOutcome run = testing::RunApplication(main.value(), temp.GetPath(), env);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("pane visible 100x40\n"));
  EXPECT_THAT(run.out, HasSubstr("window ffff0000 beside ffffff00 ffffff00 ffffff00\n"));
  EXPECT_THAT(run.out, HasSubstr("screen equal\n"));
  EXPECT_THAT(run.out, HasSubstr("hidden hidden 100x40\n"));
  EXPECT_THAT(run.out, HasSubstr("shown visible 100x40\n"));
  EXPECT_THAT(run.out, HasSubstr("resized visible 150x60\n"));
}

// A page of the rest: on white, a red box with rounded corners, a canvas script fills blue (and a
// drawing loop later turns yellow), a playing video of a lime clip made by ffmpeg, a video whose
// poster (the picture above, red and blue) shows while it does not play, a box whose
// background repeats the picture and one whose background is a gradient.
constexpr char kMediaPage[] = R"HTML(<!doctype html>
<style>
  body { margin: 0; background: #ffffff }
  body > * { position: absolute; top: 10px }
</style>
<body>
<div id=round style="left:10px;width:60px;height:60px;background:#ff0000;border-radius:20px"></div>
<canvas id=c width=20 height=20 style="left:80px;width:40px;height:40px"></canvas>
<video id=v src=clip.webm autoplay muted loop style="left:130px;width:40px;height:40px"></video>
<video id=p src=clip.webm poster=pic.png style="left:180px;width:40px;height:20px;object-fit:fill"></video>
<div id=tiles style="left:10px;top:75px;width:80px;height:20px;background:url(pic.png)"></div>
<div id=fade style="left:100px;top:75px;width:100px;height:20px;background:linear-gradient(to right, #ff0000, #0000ff)"></div>
<script>
  const ctx = document.getElementById('c').getContext('2d');
  ctx.fillStyle = '#0000ff';
  ctx.fillRect(0, 0, 20, 20);
  // Starts a loop that draws a frame each animation frame, the third one yellow.
  function loop() {
    let frame = 0;
    const step = () => {
      ctx.fillStyle = ++frame >= 3 ? '#ffff00' : '#0000ff';
      ctx.fillRect(0, 0, 20, 20);
      if (frame < 3) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }
</script>
</body>
)HTML";

constexpr char kMediaScript[] = R"JS(
app.whenReady().then(async () => {
  // Colours by name, within a margin: a video's frame comes through YUV.
  const w = await openPage('Media', 240, 100);
  const at = px;
  await shoot(w, () => named(100, 30) === 'blue' && named(150, 30) === 'lime' && named(185, 15) === 'red' &&
                    named(15, 80) === 'red');
  // The box spans 10..70: its corner pixel is the page's, its middle and its edges' middles red.
  log('round', 'corner', named(11, 11), named(68, 68), 'middle', named(40, 40), 'edges', named(11, 40), named(40, 11));
  log('canvas', named(85, 15), named(115, 45), 'past', named(125, 30));
  log('video', named(135, 15), named(165, 45));
  // The poster's left half red, its right half blue, stretched over 40x20.
  log('poster', named(185, 15), named(215, 15));
  // The picture repeats every 20 across from the box's left (10): red then blue.
  log('tiles', named(15, 80), named(25, 80), named(55, 80), named(65, 80), 'past', named(95, 80));
  // The gradient from red at its left to blue at its right, both halves mixed in its middle.
  const middle = at(150, 85);
  log('gradient', named(101, 85), named(198, 85), 'middle', ((middle >> 16) & 255) > 80 && (middle & 255) > 80);
  await w.page.executeJavaScript('loop()');
  await shoot(w, () => named(100, 30) === 'yellow');
  log('drawn', named(100, 30));
  app.quit();
});
)JS";

// Rounded corners, a canvas's bitmap, a playing video's frames, a poster and a background image
// reach the window.
TEST(DisplayPageDrawingTest, RoundedBoxesCanvasesVideosAndBackgroundsShow) {
  VirtualXDisplay display({.width = 800, .height = 600});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("make_png.py"), kMakePng));
  const std::string png = temp.GetPath().Append("pic.png").value();
  ASSERT_EQ(std::system(("python3 " + temp.GetPath().Append("make_png.py").value() + " " + png).c_str()), 0);
  const std::string clip = temp.GetPath().Append("clip.webm").value();
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=lime:s=32x32:d=1:r=10 -c:v libvpx " + clip)
                            .c_str()),
            0);
  testing::AppOutcome run = RunCapturedPage(display, temp.GetPath(), kMediaPage, kMediaScript);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("round corner white white middle red edges red red\n"));
  EXPECT_THAT(run.out, HasSubstr("canvas blue blue past white\n"));
  EXPECT_THAT(run.out, HasSubstr("video lime lime\n"));
  EXPECT_THAT(run.out, HasSubstr("poster red blue\n"));
  EXPECT_THAT(run.out, HasSubstr("tiles red blue red blue past white\n"));
  EXPECT_THAT(run.out, HasSubstr("gradient red blue middle true\n"));
  EXPECT_THAT(run.out, HasSubstr("drawn yellow\n"));
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// A page of gradients, boxes and shadows: a radial gradient red at its centre to blue at its
// closest side, a box whose colour is clipped to its content box, a white box with a blurred black
// shadow, and a box whose background picture a linked sheet names beside itself (not beside the
// page).
constexpr char kBackgroundsPage[] = R"HTML(<!doctype html>
<link rel=stylesheet href=css/s.css>
<style>
  body { margin: 0; background: #ffffff }
  body > div { position: absolute }
</style>
<body>
<div style="left:10px;top:10px;width:60px;height:60px;background:radial-gradient(circle closest-side, #ff0000, #0000ff)"></div>
<div style="left:80px;top:10px;width:40px;height:40px;padding:10px;background:#00ff00 content-box"></div>
<div style="left:180px;top:40px;width:40px;height:40px;background:#ffffff;box-shadow:0 0 20px #000000"></div>
<div id=tiled style="left:10px;top:90px;width:80px;height:20px"></div>
</body>
)HTML";

constexpr char kBackgroundsSheet[] = "#tiled { background: url(pic.png) }\n";

constexpr char kBackgroundsScript[] = R"JS(
app.whenReady().then(async () => {
  const w = await openPage('Backgrounds', 300, 140);
  const dark = (x, y) => 255 - ((px(x, y) >> 8) & 255);
  await shoot(w, () => named(40, 40) === 'red' && named(110, 40) === 'lime' && named(15, 95) === 'red');
  // The gradient's centre (40, 40); its closest side 30 away, past which it is blue.
  log('radial', 'centre', named(40, 40), 'edge', named(40, 69), named(11, 40), 'corner', named(11, 11));
  log('content', 'padding', named(85, 15), named(135, 45), 'content', named(110, 40));
  // The shadow across the row through the box's middle: 30px out on each side of the box (180..220).
  const right = [], left = [];
  for (let d = 0; d < 30; ++d) right.push(dark(220 + d, 60)), left.push(dark(179 - d, 60));
  let smooth = right[0] > 60 && right[29] < 8;
  for (let i = 1; i < 30; ++i) smooth = smooth && right[i] <= right[i - 1] && right[i - 1] - right[i] <= 20;
  const symmetric = right.every((v, i) => Math.abs(v - left[i]) <= 4) &&
                    Math.abs(dark(200, 30) - dark(200, 89)) <= 4 && Math.abs(dark(200, 30) - right[9]) <= 4;
  log('shadow', 'smooth', smooth, 'symmetric', symmetric, 'under', named(200, 60));
  log('sheet', named(15, 95), named(25, 95));
  app.quit();
});
)JS";

// Radial gradients, content-box clips, blurred shadows and a linked sheet's background picture
// reach the window.
TEST(DisplayPageDrawingTest, GradientsClipsShadowsAndSheetPicturesShow) {
  VirtualXDisplay display({.width = 800, .height = 600});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  ASSERT_TRUE(base::CreateDirectory(temp.GetPath().Append("css")));
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("make_png.py"), kMakePng));
  const std::string png = temp.GetPath().Append("css").Append("pic.png").value();
  ASSERT_EQ(std::system(("python3 " + temp.GetPath().Append("make_png.py").value() + " " + png).c_str()), 0);
  ASSERT_TRUE(base::WriteFile(temp.GetPath().Append("css").Append("s.css"), kBackgroundsSheet));
  testing::AppOutcome run = RunCapturedPage(display, temp.GetPath(), kBackgroundsPage, kBackgroundsScript);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("radial centre red edge blue blue corner blue\n"));
  EXPECT_THAT(run.out, HasSubstr("content padding white white content lime\n"));
  EXPECT_THAT(run.out, HasSubstr("shadow smooth true symmetric true under white\n"));
  EXPECT_THAT(run.out, HasSubstr("sheet red blue\n"));
}

}  // namespace
}  // namespace runtime
