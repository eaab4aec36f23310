// Menus and their texts in applications run by the executable on an X server of the test's own
// (Xvfb, openbox as the window manager), read from outside: the menu bar's labels and a menu's
// items in xwd dumps, compared with this test's own raster of the same texts; the menus' own
// windows found with xdotool and xprop; keys and the pointer through xdotool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "engine/views/canvas.h"
#include "engine/views/controls.h"
#include "graphics/canvas/drawing_canvas.h"
#include "graphics/core/bitmap.h"
#include "graphics/core/cpu_features.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/app_runner.h"
#include "runtime/api/tests/display_page_script.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using platform::x11::testing::VirtualXDisplay;

// The menu bar's and the menus' colours and font size (runtime/win's).
constexpr uint32_t kBarBackground = 0xFFE9E9E9, kBarText = 0xFF000000;
constexpr uint32_t kMenuBackground = 0xFFF7F7F7, kMenuText = 0xFF1A1A1A;

// An image read from an xwd dump: 0xAARRGGBB pixels.
struct Image {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)] | 0xFF000000u; }
};

uint32_t BigEndian(const std::string& data, size_t at) {
  return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
         uint32_t(uint8_t(data[at + 2])) << 8 | uint32_t(uint8_t(data[at + 3]));
}

// A 32-bit true-colour dump, least significant byte first (what Xvfb's 24-deep screens give).
bool ReadXwd(const base::FilePath& file, Image* out) {
  std::string data;
  if (!base::ReadFileToString(file, &data) || data.size() < 100) return false;
  const uint32_t header = BigEndian(data, 0), width = BigEndian(data, 16), height = BigEndian(data, 20);
  const uint32_t byte_order = BigEndian(data, 28), bits = BigEndian(data, 44), line = BigEndian(data, 48);
  const uint32_t colors = BigEndian(data, 76);
  const size_t start = size_t(header) + size_t(colors) * 12;
  if (bits != 32 || byte_order != 0 || width == 0 || height == 0 || start + size_t(line) * height > data.size())
    return false;
  out->width = int32_t(width);
  out->height = int32_t(height);
  out->pixels.resize(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = start + size_t(y) * line + size_t(x) * 4;
      out->pixels[size_t(y) * width + x] = uint32_t(uint8_t(data[at])) | uint32_t(uint8_t(data[at + 1])) << 8 |
                                           uint32_t(uint8_t(data[at + 2])) << 16;
    }
  return true;
}

// This test's own raster of a text as the views draw it: on `background`, in a rectangle of
// width x height at the origin.
Image OwnRaster(const std::u16string& text, uint32_t color, uint32_t background, int32_t width, int32_t height) {
  graphics::InitGraphicsLibraryGlobals();
  graphics::Bitmap bitmap;
  Image image;
  if (!graphics::TryAllocNative32BitmapPixels(&bitmap, width, height, true)) return image;
  std::unique_ptr<graphics::DrawingCanvas> raster = graphics::MakeBitmapCanvas(bitmap);
  views::Canvas canvas(1.0f, raster.get());
  canvas.FillRect(views::Rect(0, 0, width, height), background);
  canvas.DrawStringRect(text, color, views::Rect(0, 0, width, height), 12);
  image.width = width;
  image.height = height;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      image.pixels.push_back(static_cast<const uint32_t*>(bitmap.pixels())[size_t(y) * (bitmap.row_bytes() / 4) + x]);
  return image;
}

// The box of the pixels of `image` that are not `background`.
struct Box {
  int32_t left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
};
Box InkBox(const Image& image, uint32_t background) {
  Box box;
  for (int32_t y = 0; y < image.height; ++y)
    for (int32_t x = 0; x < image.width; ++x)
      if (image.at(x, y) != (background | 0xFF000000u)) {
        box.left = std::min(box.left, x), box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1), box.bottom = std::max(box.bottom, y + 1);
      }
  return box;
}

// Where the ink of `text` (our raster) stands in `screen` pixel for pixel, as "x,y"; "nowhere"
// when it does not.
std::string FindText(const Image& screen, const Image& text, uint32_t background) {
  const Box box = InkBox(text, background);
  if (box.right < 0) return "no ink";
  const int32_t w = box.right - box.left, h = box.bottom - box.top;
  for (int32_t y = 0; y + h <= screen.height; ++y)
    for (int32_t x = 0; x + w <= screen.width; ++x) {
      bool same = true;
      for (int32_t dy = 0; dy < h && same; ++dy)
        for (int32_t dx = 0; dx < w && same; ++dx)
          same = screen.at(x + dx, y + dy) == text.at(box.left + dx, box.top + dy);
      if (same) return std::to_string(x) + "," + std::to_string(y);
    }
  return "nowhere";
}

// The distinct colours of a rectangle.
size_t Colours(const Image& image, int32_t left, int32_t top, int32_t width, int32_t height) {
  std::set<uint32_t> colours;
  for (int32_t y = top; y < std::min(image.height, top + height); ++y)
    for (int32_t x = left; x < std::min(image.width, left + width); ++x) colours.insert(image.at(x, y));
  return colours.size();
}

// `sh(cmd)`, `until(test)`, `xid(title)` (a viewable window of that title) and `menus()`: the
// viewable X windows of this process typed as menus, with their geometry as {id, x, y, width,
// height, type}.
constexpr char kPrelude[] = R"JS(
const { app, PageWindow, Menu } = require('brontile');
const { execFile } = require('child_process');
const fs = require('fs');
const path = require('path');
const log = (...parts) => console.log(parts.map(String).join(' '));
const sh = (cmd) => new Promise((resolve) => execFile('sh', ['-c', cmd], (e, out) => resolve(String(out || ''))));
const until = async (test) => {
  for (let i = 0; i < 400; ++i) {
    const value = await test();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 25));
  }
  return test();
};
process.on('unhandledRejection', (e) => { log('failed', e.stack); app.exit(1); });
const xid = async (title) => until(async () => {
  const out = (await sh(`xdotool search --name '^${title}$'`)).trim().split('\n')[0];
  return /^\d+$/.test(out) && (await sh('xwininfo -id ' + out)).includes('IsViewable') ? out : '';
});
const menus = async () => {
  const found = [];
  for (const id of (await sh(`xdotool search --pid ${process.pid} --onlyvisible --classname brontile`)).trim().split('\n')) {
    if (!/^\d+$/.test(id)) continue;
    const type = await sh('xprop -id ' + id + ' _NET_WM_WINDOW_TYPE');
    if (!/MENU/.test(type)) continue;
    const info = await sh('xwininfo -id ' + id);
    if (!info.includes('IsViewable')) continue;
    const n = (name) => Number(info.match(new RegExp(name + ':\\s+(-?\\d+)'))[1]);
    found.push({ id, x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height'),
                 type: type.replace(/.*_NET_WM_WINDOW_TYPE_/, '').trim(),
                 redirect: info.includes('Override Redirect State: yes') });
  }
  return found;
};
// A dump of the window once the rectangle (x, y, width, height) holds more than three colours.
const shot = (id, name, area) => until(async () => {
  const file = path.join(__dirname, name);
  const colours = await sh(`xwd -silent -id ${id} > ${file} && python3 ${path.join(__dirname, 'ink.py')} ${file} ${area.join(' ')}`);
  return Number(colours) > 3;
});
)JS";

// Counts the colours of a rectangle of a 32-bit xwd dump: ink.py <file> <x> <y> <width> <height>.
constexpr char kInkScript[] = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
header, width, height = struct.unpack('>I', data[0:4])[0], *struct.unpack('>II', data[16:24])
line, colours = struct.unpack('>I', data[48:52])[0], struct.unpack('>I', data[76:80])[0]
start = header + colours * 12
x0, y0, w, h = map(int, sys.argv[2:6])
seen = set()
for y in range(y0, min(height, y0 + h)):
    for x in range(x0, min(width, x0 + w)):
        at = start + y * line + x * 4
        seen.add(data[at:at + 3])
print(len(seen))
)PY";

class DisplayMenuTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  testing::AppOutcome Run(const std::string& display, const std::string& script) {
    const base::FilePath main = temp_.GetPath().Append("main.js");
    EXPECT_TRUE(base::WriteFile(main, std::string(kPrelude) + script));
    EXPECT_TRUE(base::WriteFile(temp_.GetPath().Append("ink.py"), kInkScript));
    return testing::RunApplication(main.value(), temp_.GetPath(),
                                   {{"BRONTILE_WINDOW_STATE", temp_.GetPath().Append("windows.json").value()},
                                    {"DISPLAY", display}});
  }
  Image Shot(const std::string& name) {
    Image image;
    EXPECT_TRUE(ReadXwd(temp_.GetPath().Append(name), &image)) << name;
    return image;
  }
  base::ScopedTempDir temp_;
};

// The bar's labels are drawn (the pixels where "File" stands are not one colour, and they are our
// own raster of the text); a click on "File" maps its menu as an override-redirect dropdown window
// inside the screen showing its items; Down, Down, Return picks the second item once; Escape, and a
// press outside, close the menu; the pointer highlights and picks; Right opens a submenu whose item
// Return picks; a disabled item is skipped by the keys and picks nothing.
TEST_F(DisplayMenuTest, TheBarsLabelsAndTheMenusWindowShowAndPick) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Menus', x: 100, y: 80, width: 500, height: 300 });
  w.on('page-title-updated', (event) => event.preventDefault());
  const file = Menu.buildFromTemplate([
    { label: '&New', accelerator: 'Ctrl+N', click: () => log('new clicked') },
    { label: '&Open', click: () => log('open clicked') },
    { type: 'separator' },
    { label: 'Gone', enabled: false, click: () => log('gone clicked') },
    { label: 'Wrap', type: 'checkbox', checked: true, click: () => log('wrap clicked') },
    { label: 'Recent', submenu: [{ label: 'first.txt', click: () => log('first clicked') },
                                 { label: 'second.txt', click: () => log('second clicked') }] },
    { label: 'Zoom in', accelerator: 'CommandOrControl+Plus', click: (item, event) => zoomed(event.shiftKey) },
  ]);
  let zoomed;
  const zoom = new Promise((resolve) => { zoomed = resolve; });
  let opened = 0, closed = 0;
  file.on('opening', () => ++opened);
  file.on('closing', () => ++closed);
  w.setMenu(Menu.buildFromTemplate([{ label: '&File', submenu: file }, { label: '&Edit', submenu: [{ label: 'Undo' }] }]));
  const id = await xid('Menus');
  // The bar's "File" is drawn.
  log('bar drawn', await shot(id, 'bar.xwd', [0, 0, 40, 20]));
  const openFile = async () => {
    await sh(`xdotool mousemove --window ${id} 14 10 click 1`);
    return until(async () => { const m = await menus(); return m.length ? m : null; });
  };
  let m = await openFile();
  log('menu', m.length, m[0].type, m[0].redirect,
      m[0].x >= 0 && m[0].y >= 0 && m[0].x + m[0].width <= 1024 && m[0].y + m[0].height <= 768);
  log('menu drawn', await shot(m[0].id, 'menu.xwd', [20, 4, 60, 24]));
  // Down, Down, Return: the second item, once; the menu is gone.
  await sh('xdotool key Down Down Return');
  log('after return', (await until(async () => (await menus()).length === 0)) === true);
  // Escape closes a menu.
  m = await openFile();
  await sh('xdotool key Escape');
  log('after escape', (await until(async () => (await menus()).length === 0)) === true);
  // A press outside every window of the application closes it.
  m = await openFile();
  await sh('xdotool mousemove 1000 740 click 1');
  log('after outside press', (await until(async () => (await menus()).length === 0)) === true);
  // The pointer: onto the first item (below the 4-unit padding, 24 a row), a click picks it.
  m = await openFile();
  await sh(`xdotool mousemove ${m[0].x + 40} ${m[0].y + 4 + 12} click 1`);
  log('after pointer', (await until(async () => (await menus()).length === 0)) === true);
  // A click on the disabled item picks nothing: the menu stays for the keys that follow, which
  // pass over it: New, Open, Wrap, Recent; Right opens Recent's submenu, Down Return picks in it.
  m = await openFile();
  await sh(`xdotool mousemove ${m[0].x + 40} ${m[0].y + 4 + 24 + 24 + 9 + 12} click 1`);
  await sh('xdotool key Down Down Down Down Right');
  const two = await until(async () => { const all = await menus(); return all.length === 2 ? all : null; });
  log('submenu', two && two.length, two && Math.max(two[0].x, two[1].x) > Math.min(two[0].x, two[1].x));
  await sh('xdotool key Down Return');
  log('after submenu', (await until(async () => (await menus()).length === 0)) === true);
  log('counts', opened, closed);
  // Plus is the key that types "+" (Shift and "="), not "=" alone.
  await sh(`xdotool windowactivate --sync ${id} 2>/dev/null; xdotool key ctrl+equal ctrl+plus`);
  log('zoomed with shift', await zoom);
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("bar drawn true\nmenu 1 DROPDOWN_MENU true true\nmenu drawn true\n"));
  EXPECT_THAT(run.out, HasSubstr("after return true\n"));
  EXPECT_THAT(run.out, HasSubstr("after escape true\nafter outside press true\n"));
  EXPECT_THAT(run.out, HasSubstr("new clicked\nafter pointer true\n"));
  EXPECT_THAT(run.out, HasSubstr("submenu 2 true\nsecond clicked\nafter submenu true\n"));
  // Each pick ran its command once.
  const std::string& out = run.out;
  EXPECT_EQ(out.find("open clicked"), out.rfind("open clicked"));
  EXPECT_THAT(out, HasSubstr("open clicked\nafter return true\n"));
  EXPECT_THAT(out, Not(HasSubstr("gone clicked")));
  EXPECT_THAT(out, HasSubstr("counts 5 5\nzoomed with shift true\n"));

  // The bar: "File" is drawn (more than one colour where it stands), and it is our raster.
  const Image bar = Shot("bar.xwd");
  ASSERT_GT(bar.width, 60);
  EXPECT_GT(Colours(bar, 0, 0, 40, 20), 3u);
  EXPECT_TRUE(Colours(bar, 0, 0, 40, 20) > 3);
  const Image file_label = OwnRaster(u"File", kBarText, kBarBackground, 40, 20);
  EXPECT_NE(FindText(bar, file_label, kBarBackground), "nowhere");
  EXPECT_NE(FindText(bar, file_label, kBarBackground), "no ink");
  // The menu shows its items: "New" and "Open" as our raster draws them, the accelerator text too.
  const Image menu = Shot("menu.xwd");
  for (const std::u16string& text : {std::u16string(u"New"), std::u16string(u"Open"), std::u16string(u"Ctrl+N"),
                                     std::u16string(u"Recent"), std::u16string(u"Ctrl++")}) {
    const Image own = OwnRaster(text, kMenuText, kMenuBackground, 80, 24);
    const std::string where = FindText(menu, own, kMenuBackground);
    EXPECT_NE(where, "nowhere") << std::string(text.begin(), text.end());
  }
}

// A menu opened by `popup()` is a popup-menu window at the point, kept inside the work area near
// the screen's corner.
TEST_F(DisplayMenuTest, APopupMenuIsAPopupWindowInsideTheWorkArea) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Popup', x: 0, y: 0, width: 800, height: 600 });
  w.on('page-title-updated', (event) => event.preventDefault());
  const id = await xid('Popup');
  const menu = Menu.buildFromTemplate([{ label: 'Cut', click: () => log('cut clicked') }, { label: 'Copy' }]);
  const c = w.getContentBounds();
  // Near the bottom right corner: the menu moves to stay on the screen.
  menu.popup({ window: w, x: c.width - 5, y: c.height - 5 });
  const m = await until(async () => { const all = await menus(); return all.length ? all : null; });
  log('popup', m[0].type, m[0].x + m[0].width <= 800 && m[0].y + m[0].height <= 600);
  await sh('xdotool key Down Return');
  log('after', (await until(async () => (await menus()).length === 0)) === true);
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("popup POPUP_MENU true\ncut clicked\nafter true\n"));
}

// The window's content bounds are where xwininfo shows its content (below the bar); a drop-down
// opens with its top edge on the bar's bottom edge, under its label; `popup({x, y})` puts the
// menu's top-left at the content's origin plus (x, y). An item picked with the menu's keys is not
// run by its accelerator; the accelerator's own press is.
TEST_F(DisplayMenuTest, MenusOpenWhereTheyAreAskedAndSayHowTheyWereChosen) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Placed', x: 120, y: 90, width: 500, height: 300 });
  w.on('page-title-updated', (event) => event.preventDefault());
  let picked;
  const pick = new Promise((resolve) => { picked = resolve; });
  const newItem = { label: '&New', accelerator: 'Ctrl+N', click: (item, event) => picked(event.triggeredByAccelerator) };
  w.setMenu(Menu.buildFromTemplate([{ label: '&File', submenu: [newItem] }, { label: '&Edit', submenu: [{ label: 'Undo' }] }]));
  const id = await xid('Placed');
  await shot(id, 'bar.xwd', [0, 0, 40, 20]);
  const info = await sh('xwininfo -id ' + id);
  const n = (name) => Number(info.match(new RegExp(name + ':\\s+(-?\\d+)'))[1]);
  const client = { x: n('Absolute upper-left X'), y: n('Absolute upper-left Y'), width: n('Width'), height: n('Height') };
  const c = w.getContentBounds();
  // The bar is the client area's top 20 rows; the content is what is left below it.
  log('content', c.x - client.x, c.y - client.y, c.width === client.width, c.y - client.y + c.height === client.height);
  await sh(`xdotool mousemove --window ${id} 14 10 click 1`);
  let m = await until(async () => { const all = await menus(); return all.length ? all : null; });
  // The drop-down's top row is the bar's bottom row (its anchor is the button less its last row).
  log('dropdown', m[0].x - client.x, m[0].y - (client.y + 19));
  await sh('xdotool key Down Return');
  log('picked with the keys', await pick);
  await until(async () => (await menus()).length === 0);
  const again = new Promise((resolve) => { picked = resolve; });
  await sh(`xdotool windowactivate --sync ${id} 2>/dev/null; xdotool key ctrl+n`);
  log('by its accelerator', await again);
  const popup = Menu.buildFromTemplate([{ label: 'Cut' }, { label: 'Copy' }]);
  popup.popup({ window: w, x: 100, y: 100 });
  m = await until(async () => { const all = await menus(); return all.length ? all : null; });
  log('popup', m[0].x - c.x, m[0].y - c.y);
  await sh('xdotool key Escape');
  await until(async () => (await menus()).length === 0);
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("content 0 20 true true\n"));
  EXPECT_THAT(run.out, HasSubstr("dropdown 0 0\n"));
  EXPECT_THAT(run.out, HasSubstr("picked with the keys false\nby its accelerator true\n"));
  EXPECT_THAT(run.out, HasSubstr("popup 100 100\n"));
}

// A context menu asked for with the keyboard (Shift+F10, the Menu key) is at the centre of the
// page (pages are not laid out: no element or caret has a place), which the page's `contextmenu`
// and the application's `context-menu` are told, and a popup without a place shows there, whether
// or not the pointer is over the window; a right-click's menu is at the pointer.
TEST_F(DisplayMenuTest, AMenuTheKeyboardAsksForIsAtThePagesCentre) {
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Keyboard menu', x: 200, y: 100, width: 500, height: 300 });
  w.on('page-title-updated', (event) => event.preventDefault());
  await w.page.loadUrl('data:text/html,<body>menu here</body>');
  await w.page.executeJavaScript(
      "document.addEventListener('contextmenu', (e) => { window.heard = e.clientX + ',' + e.clientY; })");
  const id = await xid('Keyboard menu');
  const menu = Menu.buildFromTemplate([{ label: 'Cut' }, { label: 'Copy' }]);
  let asked = null;
  w.page.on('context-menu', (event, params) => {
    asked = params.x + ',' + params.y + ' ' + params.menuSourceType;
    menu.popup({ window: w });
  });
  const c = w.getContentBounds();
  log('centre', Math.floor(c.width / 2) + ',' + Math.floor(c.height / 2));
  for (const [name, keys, pointer] of [['shift+F10', 'shift+F10', '5 5'], ['Menu', 'Menu', '700 500'],
                                       ['right-click', null, `${c.x + 30} ${c.y + 40}`]]) {
    asked = null;
    await sh('xdotool mousemove ' + pointer);
    await sh(`xdotool windowactivate --sync ${id} 2>/dev/null; ` + (keys ? 'xdotool key ' + keys : 'xdotool click 3'));
    const m = await until(async () => { const all = await menus(); return all.length && asked ? all : null; });
    const heard = await w.page.executeJavaScript('window.heard');
    log(name, asked, 'page', heard, 'menu', m ? (m[0].x - c.x) + ',' + (m[0].y - c.y) : 'none');
    await sh('xdotool key Escape');
    await until(async () => (await menus()).length === 0);
  }
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("centre 249,137\n"));
  EXPECT_THAT(run.out, HasSubstr("shift+F10 249,137 keyboard page 249,137 menu 249,137\n"));
  EXPECT_THAT(run.out, HasSubstr("Menu 249,137 keyboard page 249,137 menu 249,137\n"));
  EXPECT_THAT(run.out, HasSubstr("right-click 30,40 mouse page 30,40 menu 30,40\n"));
}

// F10 alone opens the bar's first menu (the bar hidden until then shows) unless the page prevented
// its keydown; Shift+F10 is the page's context menu, not the bar's.
TEST(DisplayMenuBarKeyTest, F10OpensTheFirstMenuUnlessThePagePreventedIt) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  // The page prevents the first F10 it sees.
  constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
let f10 = 0;
window.addEventListener('load', () => {
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F12') return pageIpc.send('mark');
    if (e.key !== 'F10') return;
    if (++f10 === 1) e.preventDefault();
    pageIpc.send('seen', 'F10' + (e.shiftKey ? '+shift' : '') + (e.defaultPrevented ? ' prevented' : ''));
  });
  pageIpc.send('ready');
});
)JS";
  testing::AppOutcome run = testing::RunDisplayPage(temp.GetPath(), display.name(), R"JS(
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Bar keys', autoHideMenuBar: true });
  const file = Menu.buildFromTemplate([{ label: '&New' }]);
  const edit = Menu.buildFromTemplate([{ label: '&Undo' }]);
  let opened = 0;
  file.on('opening', () => ++opened);
  edit.on('opening', () => log('edit opened'));
  w.setMenu(Menu.buildFromTemplate([{ label: '&File', submenu: file }, { label: '&Edit', submenu: edit }]));
  const id = await xid('Bar keys');
  log('prevented', await act(id, 'xdotool key F10'), opened, w.isMenuBarVisible());
  const opening = new Promise((r) => file.once('opening', r));
  await sh(activate(id) + 'xdotool key F10');
  await opening;
  log('opened', opened, w.isMenuBarVisible());
  seen = [];
  const closing = new Promise((r) => file.once('closing', r));
  await sh('xdotool key Escape');
  await closing;
  await until(() => !w.isMenuBarVisible());
  log('shift', await act(id, 'xdotool key shift+F10'), opened, w.isMenuBarVisible());
  app.quit();
});
)JS", kPreload, {{"index.html", "<body>keys</body>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("prevented F10 prevented 0 false\n"));
  EXPECT_THAT(run.out, HasSubstr("opened 1 true\n"));
  EXPECT_THAT(run.out, HasSubstr("F10+shift 1 false\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("edit opened")));
}

}  // namespace
}  // namespace runtime
