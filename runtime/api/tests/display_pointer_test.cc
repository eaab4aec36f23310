// The pointer of the X display in real applications, moved and clicked with xdotool on an Xvfb of
// the test's own (openbox manages the windows): the page's mouse and wheel events, the menu bar's
// buttons, a frameless window's overlay caption buttons and its resize edges.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/display_page_script.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using platform::x11::testing::VirtualXDisplay;

// The page's preload is kPreload; `open(options)` is openPage's window (display_page_script.h).
constexpr char kPrelude[] = R"JS(
const open = openPage;
)JS";

// The page reports its mouse events at the body (which fills the view, so every point is in it):
// enters and leaves, presses and releases with their button and place (a release with the buttons
// still down after it), clicks and double clicks, the first move with a button down, wheels; F12 is
// the marker.
constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const body = document.body;
  const report = (text) => pageIpc.send('seen', text);
  let dragged = false;
  body.addEventListener('mouseenter', () => report('enter'));
  body.addEventListener('mouseleave', () => report('leave'));
  body.addEventListener('mousedown', (e) => {
    dragged = false;
    const base = window.screenBase || [e.screenX - e.clientX, e.screenY - e.clientY];
    const placed = e.screenX - e.clientX === base[0] && e.screenY - e.clientY === base[1];
    report(`down:${e.button}@${e.clientX},${e.clientY}` + (placed ? '' : ' off-screen'));
  });
  body.addEventListener('mouseup', (e) => report(`up:${e.button}@${e.clientX},${e.clientY}/${e.buttons}`));
  body.addEventListener('click', (e) => report(`click:${e.detail}`));
  body.addEventListener('dblclick', (e) => report(`dblclick:${e.detail}`));
  body.addEventListener('mousemove', (e) => {
    if (e.buttons && !dragged) report(`drag:${e.buttons}`);
    if (e.buttons) dragged = true;
  });
  body.addEventListener('wheel', (e) => report(`wheel:${e.deltaX},${e.deltaY}`));
  document.addEventListener('keydown', (e) => { if (e.key === 'F12') pageIpc.send('mark'); });
  pageIpc.on('screen-base', (event, x, y) => { window.screenBase = [x, y]; pageIpc.send('based'); });
  pageIpc.send('ready');
});
)JS";

class DisplayPointerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  testing::AppOutcome Run(const std::string& display, const std::string& script) {
    return testing::RunDisplayPage(temp_.GetPath(), display, std::string(kPrelude) + script, kPreload,
                                   {{"index.html", "<html style='height:100%'><body style='margin:0;height:100%'><p>pointer</p></body></html>"}});
  }
  base::ScopedTempDir temp_;
};

TEST_F(DisplayPointerTest, ThePagesMouseAndWheelEventsComeFromThePointer) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = await open({ title: 'Pointer' });
  const id = await xid('Pointer');
  // The page's screen coordinates are its view's place on the screen.
  const content = w.getContentBounds();
  const based = new Promise((r) => pageMessages.once('based', r));
  w.page.send('screen-base', content.x, content.y);
  await based;
  // The pointer starts outside the window.
  await act(id, 'xdotool mousemove 790 590');
  log('click', await act(id, `xdotool mousemove --window ${id} 120 80 click 1`));
  // Away from the last press, then two presses at once: a double click.
  log('twice', await act(id, `xdotool mousemove --window ${id} 130 80 click --repeat 2 --delay 20 1`));
  log('drag', await act(id, `xdotool mousemove --window ${id} 100 100 mousedown 1 mousemove --window ${id} 150 120 mouseup 1`));
  log('right', await act(id, `xdotool click 3`));
  log('wheel', await act(id, `xdotool click 5 click 4 click 6`));
  log('out', await act(id, `xdotool mousemove 790 590`));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("click enter down:0@120,80 up:0@120,80/0 click:1\n"));
  EXPECT_THAT(run.out, HasSubstr("twice down:0@130,80 up:0@130,80/0 click:1 down:0@130,80 up:0@130,80/0 click:2 dblclick:2\n"));
  EXPECT_THAT(run.out, HasSubstr("drag down:0@100,100 drag:1 up:0@150,120/0 click:1\n"));
  // The secondary button presses and releases without a click.
  EXPECT_THAT(run.out, HasSubstr("right down:2@150,120 up:2@150,120/0\n"));
  // A notch down scrolls the view down (three lines), up scrolls it up, then one to the left.
  EXPECT_THAT(run.out, HasSubstr("wheel wheel:0,48 wheel:0,-48 wheel:-48,0\nout leave\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("off-screen")));
}

// The page reports the pointer's boundary events as "type:target<relatedTarget" and, at the
// marker, what :hover matches.
constexpr char kBoundaryPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const name = (node) => (node ? node.id || node.nodeName : 'null');
  for (const type of ['pointerover', 'pointerout', 'pointerenter', 'pointerleave', 'mouseover', 'mouseout'])
    window.addEventListener(type, (e) => pageIpc.send('seen', `${type}:${name(e.target)}<${name(e.relatedTarget)}`), true);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F12') pageIpc.send('mark', [...document.querySelectorAll(':hover')].map(name).join() || 'none');
  });
  pageIpc.send('ready');
});
)JS";

// The X pointer coming into the window over the body, moving onto the field at its top left, and
// leaving the window: the boundary events of the elements it leaves and comes to, and :hover after
// each.
TEST_F(DisplayPointerTest, ThePointerCrossesIntoAndOutOfTheElementsItIsOver) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = testing::RunDisplayPage(temp_.GetPath(), display.name(), std::string(kPrelude) + R"JS(
app.whenReady().then(async () => {
  const w = await open({ title: 'Boundaries' });
  const id = await xid('Boundaries');
  await act(id, 'xdotool mousemove 790 590');
  log('in', await act(id, `xdotool mousemove --window ${id} 120 80`));
  log('on', await act(id, `xdotool mousemove --window ${id} 20 10`));
  log('out', await act(id, 'xdotool mousemove 790 590'));
  app.quit();
});
)JS", kBoundaryPreload,
      {{"index.html", "<html style='height:100%'><body style='margin:0;height:100%'><input id=field></body></html>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("in pointerover:BODY<null pointerenter:HTML<null pointerenter:BODY<null "
                                 "mouseover:BODY<null | HTML,BODY\n"));
  EXPECT_THAT(run.out, HasSubstr("on pointerout:BODY<field pointerover:field<BODY pointerenter:field<BODY "
                                 "mouseout:BODY<field mouseover:field<BODY | HTML,BODY,field\n"));
  EXPECT_THAT(run.out, HasSubstr("out pointerout:field<null pointerleave:field<null pointerleave:BODY<null "
                                 "pointerleave:HTML<null mouseout:field<null | none\n"));
}

TEST_F(DisplayPointerTest, AClickOnTheMenuBarsFirstButtonOpensItsMenuAndAPressClosesIt) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = await open({ title: 'Menus' });
  const file = Menu.buildFromTemplate([{ label: 'Open' }]);
  const edit = Menu.buildFromTemplate([{ label: 'Undo' }]);
  for (const [name, menu] of [['file', file], ['edit', edit]]) {
    menu.on('opening', () => seen.push(name + ' opening'));
    menu.on('closing', () => seen.push(name + ' closing'));
  }
  w.setMenu(Menu.buildFromTemplate([{ label: '&File', submenu: file }, { label: '&Edit', submenu: edit }]));
  const id = await xid('Menus');
  // The open menu has the keyboard (the marker key would go nowhere): its events are waited for.
  const opening = new Promise((r) => file.once('opening', r));
  await sh(`xdotool windowactivate --sync ${id} 2>/dev/null; xdotool mousemove --window ${id} 12 10 click 1`);
  await opening;
  // (The page's enter and leave on the pointer's way to the bar may come before or after.)
  log('bar', seen.filter((text) => text !== 'enter' && text !== 'leave').join(' '));
  seen = [];
  // While it is open, a press anywhere closes it and goes no further.
  const closing = new Promise((r) => file.once('closing', r));
  await sh(`xdotool mousemove --window ${id} 200 200 click 1`);
  await closing;
  log('page', await act(id, 'true'));
  log('after', await act(id, `xdotool mousemove --window ${id} 220 200 click 1`));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("bar file opening\n"));
  EXPECT_THAT(run.out, HasSubstr("page file closing\n"));
  // Then the pointer is back on the page, which has the presses again; its view starts below the
  // bar's 20 units.
  EXPECT_THAT(run.out, HasSubstr("after enter down:0@220,180 up:0@220,180/0 click:1\n"));
}

// A frameless window with a title-bar overlay: its caption buttons (drawn by the window, 45 units
// wide at the right of a 32-unit strip) do what they show.
TEST_F(DisplayPointerTest, AFramelessWindowsOverlayButtonsMinimizeMaximizeAndClose) {
  VirtualXDisplay display({.width = 1000, .height = 700, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  // Each button on a window of its own: [title, the button's middle from the right edge]. The
  // maximized one comes last, as it covers the others' places.
  const cases = [['Close', 22], ['Minimize', 112], ['Maximize', 67]];
  for (const [title, fromRight] of cases) {
    const w = await open({ title, frame: false, titleBarStyle: 'hidden', titleBarOverlay: { height: 32 }, y: 40 });
    const events = [];
    for (const name of ['minimize', 'maximize', 'closed']) w.on(name, () => events.push(name));
    const id = await xid(title);
    await sh(`xdotool windowactivate --sync ${id} 2>/dev/null`);
    await until(() => w.isFocused());
    await sh(`xdotool mousemove --window ${id} ${400 - fromRight} 16 click 1`);
    await until(() => events.length > 0);
    log(title, events.join(','));
    if (!w.isDestroyed()) w.destroy();
  }
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Close closed\nMinimize minimize\nMaximize maximize\n"));
}

// A press on a frameless window's edge hands the pointer to the window manager, which sizes the
// window as the pointer moves until the button comes up.
TEST_F(DisplayPointerTest, AFramelessWindowsEdgeSizesItThroughTheWindowManager) {
  VirtualXDisplay display({.width = 1000, .height = 700, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const w = await open({ title: 'Edges', frame: false, x: 100, y: 100 });
  const id = await xid('Edges');
  const b = w.getBounds();
  // The right edge, then 60 pixels further right; the window manager may take the pointer after
  // the first move, so the move is made again until the window follows.
  await sh(`xdotool windowactivate --sync ${id} 2>/dev/null; xdotool mousemove ${b.x + b.width - 2} ${b.y + 150} mousedown 1`);
  for (let i = 0; i < 200 && w.getBounds().width === b.width; ++i) {
    await sh(`xdotool mousemove ${b.x + b.width + 58} ${b.y + 150}`);
    await new Promise((r) => setTimeout(r, 25));
  }
  await sh('xdotool mouseup 1');
  log('sized', JSON.stringify(w.getBounds()));
  // The page heard nothing of the press.
  log('page', await act(id, `true`));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out;
  EXPECT_THAT(run.out, HasSubstr("sized {\"x\":100,\"y\":100,\"width\":460,\"height\":300}\n"));
  EXPECT_THAT(run.out, HasSubstr("page \n"));
}

}  // namespace
}  // namespace runtime
