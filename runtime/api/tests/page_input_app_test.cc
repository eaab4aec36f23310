// sendInputEvent in a real application: the page's document hears the events the main script
// sends (at the focused input, bubbling to the document and the window), chars type into the
// input, a wheel event arrives as the scroll and its end, and a page without a view takes events
// without complaint.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

// Works in two phases. Before loadUrl there is no view, and even an unknown event type passes
// silently; the input-event listener is added after those calls, so they leave no trace in widget.
// Once the preload script says 'ready', the events go out in one synchronous run, and the four bad
// ones are refused within it: an unknown type, a mouseDown without coordinates, a keyUp without a
// key code, and a number in place of an object. The F9 keyUp must stay last, as the page answers
// it with its report and the report ends the application.
constexpr char kMain[] = R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } }).page;
  const lines = [];
  // No view yet: nothing happens, nothing throws, not even for an event of no known type.
  try {
    page.sendInputEvent({ type: 'keyDown', keyCode: 'a' });
    page.sendInputEvent({ type: 'nothing' });
    lines.push('no view ok');
  } catch (e) {
    lines.push('no view threw ' + e.message);
  }
  const widget = [];
  page.on('input-event', (event, input) => widget.push(input.type));
  pageMessages.on('ready', () => {
    page.sendInputEvent({ type: 'keyDown', keyCode: 'a' });
    page.sendInputEvent({ type: 'char', keyCode: 'a' });
    page.sendInputEvent({ type: 'char', keyCode: 'b' });
    page.sendInputEvent({ type: 'char', keyCode: 'x' });  // the page prevents this one
    // The char of a key by its name is the key's, not the name's letters.
    page.sendInputEvent({ type: 'char', keyCode: 'Enter' });
    page.sendInputEvent({ type: 'mouseWheel', x: 3, y: 4, deltaX: 0, deltaY: -120 });
    page.sendInputEvent({ type: 'mouseDown', x: 5, y: 6, button: 'right', clickCount: 1 });
    page.sendInputEvent({ type: 'mouseUp', x: 5, y: 6, button: 'right', clickCount: 1 });
    page.sendInputEvent({ type: 'contextMenu', x: 5, y: 6 });
    for (const bad of [{ type: 'touchStart' }, { type: 'mouseDown' }, { type: 'keyUp' }, 7]) {
      try {
        page.sendInputEvent(bad);
        lines.push('accepted ' + JSON.stringify(bad));
      } catch (e) {
        lines.push('refused ' + e.message);
      }
    }
    page.sendInputEvent({ type: 'keyUp', keyCode: 'F9' });
  });
  pageMessages.on('report', (event, text) => {
    console.log('report ' + lines.join('|'));
    console.log('widget ' + widget.join(' '));
    console.log('page ' + text);
    app.exit(0);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";

// Listeners are added and the field focused before 'ready' is sent, because the main script starts
// sending at once and keys go to the focused element. Keydown is heard at the field, the document
// and the window to show the bubbling order, while the field's mouseup handler stops propagation,
// so the document's mouseup line must not appear in the log. Preventing the keypress of x should
// keep it out of the field's value. The log is sent back only at the keyup of F9.
constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const log = [];
  const field = document.getElementById('field');
  const where = (event) => event.currentTarget === window ? 'window' : event.currentTarget === document ? 'document' :
      event.currentTarget.tagName;
  field.addEventListener('keydown', (e) => log.push('keydown ' + e.key + ' ' + e.keyCode + ' ' + e.code + ' ' + e.target.id));
  document.addEventListener('keydown', (e) => log.push('keydown at ' + where(e)));
  window.addEventListener('keydown', (e) => log.push('keydown at ' + where(e)));
  field.addEventListener('keypress', (e) => {
    log.push('keypress ' + e.key + ' ' + e.charCode);
    if (e.key === 'x') e.preventDefault();
  });
  field.addEventListener('input', (e) => log.push('input ' + e.data + ' ' + field.value));
  document.addEventListener('wheel', (e) => log.push('wheel ' + e.deltaX + ' ' + e.deltaY + ' ' + e.clientX + ' ' + e.clientY));
  document.addEventListener('mousedown', (e) => log.push('mousedown ' + e.clientX + ' ' + e.clientY + ' ' + e.button + ' ' + e.detail + ' ' + e.target.id));
  field.addEventListener('mouseup', (e) => { log.push('mouseup stopped'); e.stopPropagation(); });
  document.addEventListener('mouseup', () => log.push('mouseup reached the document'));
  window.addEventListener('contextmenu', (e) => log.push('contextmenu at ' + where(e)));
  document.addEventListener('keyup', (e) => {
    if (e.key !== 'F9') return;
    log.push('value ' + field.value);
    pageIpc.send('report', log.join('|'));
  });
  field.focus();
  pageIpc.send('ready');
});
)JS";

TEST(PageInputAppTest, SentEventsReachTheFocusedInputAndBubble) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  // With no body margin the input starts at the page's corner, so the mouse events at 5, 6 land on
  // it.
  const std::map<std::string, std::string> files = {
      {"package.json", R"({"main": "main.js"})"},
      {"main.js", kMain},
      {"preload.js", kPreload},
      {"index.html", "<body style='margin: 0'><input id=field type=text></body>"}};
  testing::AppOutcome run = testing::RunAppFiles(temp.GetPath(), files);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The four bad events give four refusals and no 'accepted' entry; the same kind of unknown type
  // that passed without a view is refused with one.
  EXPECT_NE(run.out.find("report no view ok|refused Invalid event object|refused Invalid event object|"
                         "refused Invalid event object|refused Invalid event object\n"),
            std::string::npos)
      << run.out;
  // The key down the script sent as type 8 reaches the page's widget as a raw key down; the
  // wheel event twice.
  EXPECT_NE(run.out.find("widget rawKeyDown char char char char mouseWheel mouseWheel mouseDown mouseUp contextMenu keyUp\n"),
            std::string::npos)
      << run.out;
  // The three keydown entries run from field to document to window. Typing a and b gives input
  // events, but x has only its keypress, because it was prevented, and Enter has a keypress of 13
  // and no input, so the value ends as ab. The wheel's deltaY of -120 arrives as 120, its sign
  // turned round, and the second wheel entry with 0 0 is the end of the scroll. The right button
  // reads as button 2, and after 'mouseup stopped' no document entry follows.
  EXPECT_NE(run.out.find("page keydown a 65 KeyA field|keydown at document|keydown at window|"
                         "keypress a 97|input a a|keypress b 98|input b ab|keypress x 120|keypress Enter 13|"
                         "wheel 0 120 3 4|wheel 0 0 3 4|mousedown 5 6 2 1 field|mouseup stopped|"
                         "contextmenu at window|value ab\n"),
            std::string::npos)
      << run.out;
}

// The mouse is the page's pointer 1: each press, move and release is a pointer event before its
// mouse event. An element that asks for the capture while a button is down gets it (and the mouse
// events of the press with it) until the buttons are up or it leaves the document; a prevented
// pointerdown keeps the mouse events of its press away but not its click.
TEST(PageInputAppTest, TheMouseIsAPointerWhoseCaptureGoesWhereThePageAsks) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  // The application gets a subfolder of its own, so the window state file set below lies beside it
  // and not among its files.
  const std::filesystem::path dir = temp.GetPath().value() / std::filesystem::path("app");
  std::filesystem::create_directories(dir);
  // The pad is 1 by 1 and the sent positions, x from 1 to 11 at y 7, fall on the field, so an
  // event that names the pad got there through capture alone. The round variable, changed by mark,
  // picks what pointerdown does: capture with error checks, preventDefault, or plain capture. The
  // executeJavaScript calls are not awaited, so the log comes out right only if scripts and input
  // events reach the page in the order they were sent. The logging listeners are added first,
  // which puts 'pointerdown' ahead of 'asked'.
  const std::map<std::string, std::string> files = {
      {"package.json", R"({"main": "main.js"})"},
      {"main.js", R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  const send = (type, x, button, down) =>
    page.sendInputEvent({ type, x, y: 7, button: button || 'left', clickCount: 1, modifiers: down || [] });
  pageMessages.on('ready', () => {
    // A stroke: the capture asked for at the down.
    const left = ['leftButtonDown'];
    send('mouseMove', 1);
    send('mouseDown', 2, 'left', left);
    send('mouseMove', 3, 'left', left);
    send('mouseUp', 5);
    page.executeJavaScript('mark("a press whose down is prevented")');
    send('mouseDown', 6, 'left', left);
    send('mouseUp', 6);
    page.executeJavaScript('mark("the capture leaves with its element")');
    send('mouseDown', 8, 'left', left);
    send('mouseMove', 9, 'left', left);
    // The right button beside the left one, and up again: moves with that button.
    send('mouseDown', 10, 'right', ['leftButtonDown', 'rightButtonDown']);
    send('mouseUp', 10, 'right', left);
    send('mouseUp', 11);
    page.executeJavaScript('report()');
  });
  pageMessages.on('report', (event, text) => { console.log(text); app.exit(0); });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"},
      {"index.html", R"HTML(<body style="margin: 0"><input id=field><canvas id=pad width=1 height=1></canvas><script>
const log = [];
const pad = document.getElementById('pad');
const field = document.getElementById('field');
const errorOf = (f) => { try { f(); return 'none'; } catch (e) { return e.name; } };
let round = 'stroke';
window.mark = (text) => { round = text; log.push('-- ' + text); };
for (const type of ['pointerdown', 'pointermove', 'pointerup', 'gotpointercapture', 'lostpointercapture',
                    'mousedown', 'mousemove', 'mouseup', 'click'])
  document.addEventListener(type, (e) => {
    const at = e.target === document ? 'document' : e.target.id;
    log.push(type.startsWith('mouse') || type === 'click' ? `${type} ${at}`
             : `${type} ${e.constructor.name} ${at} ${e.clientX} ${e.button} ${e.buttons} ${e.pointerId} ${e.pointerType} ${e.isPrimary} ${e.pressure} ${e.detail}`);
  });
document.addEventListener('pointerdown', (e) => {
  if (round === 'stroke') {
    pad.setPointerCapture(e.pointerId);
    log.push('asked ' + pad.hasPointerCapture(1) + ' ' + errorOf(() => pad.setPointerCapture(2)) + ' ' +
             errorOf(() => document.createElement('p').setPointerCapture(1)));
  } else if (round.startsWith('a press')) {
    e.preventDefault();
  } else {
    pad.setPointerCapture(e.pointerId);
  }
});
document.addEventListener('pointermove', () => { if (round.startsWith('the capture')) pad.remove(); });
window.report = () => {
  // With no button down nothing is captured.
  field.setPointerCapture(1);
  log.push('up ' + field.hasPointerCapture(1) + ' ' + errorOf(() => field.releasePointerCapture(1)));
  pageIpc.send('report', log.join('\n'));
};
field.focus();
pageIpc.send('ready');
</script></body>)HTML"}};
  // The folder has to exist before this loop, which puts the files straight into it.
  for (const auto& [name, text] : files) ASSERT_TRUE(base::WriteFile(base::FilePath((dir / name).string()), text));
  testing::AppOutcome run = testing::RunApplication(dir.string(), temp.GetPath(),
                                                    {{"BRONTILE_WINDOW_STATE", temp.GetPath().value() + "/windows.json"}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The whole output is compared, so an extra, missing or reordered event fails the test. After
  // the target, a pointer line gives clientX, button, buttons, pointerId, pointerType, isPrimary,
  // pressure and detail: "field 2 0 1 1 mouse true 0.5 0" is a left press at x 2. In a move button
  // is -1, as no button changed. The right button pressed beside the left is a pointermove with
  // button 2 and buttons 1 + 2 = 3, then 1 at its release; pointerup waits for the last button.
  // The last press began on the removed pad and ends without a click.
  EXPECT_EQ(run.out,
            "pointermove PointerEvent field 1 -1 0 1 mouse true 0 0\nmousemove field\n"
            "pointerdown PointerEvent field 2 0 1 1 mouse true 0.5 0\nasked true NotFoundError InvalidStateError\n"
            "gotpointercapture PointerEvent pad 0 0 1 1 mouse true 0.5 0\nmousedown pad\n"
            "pointermove PointerEvent pad 3 -1 1 1 mouse true 0.5 0\nmousemove pad\n"
            "pointerup PointerEvent pad 5 0 0 1 mouse true 0 0\nmouseup pad\n"
            "lostpointercapture PointerEvent pad 0 0 0 1 mouse true 0 0\nclick pad\n"
            "-- a press whose down is prevented\n"
            "pointerdown PointerEvent field 6 0 1 1 mouse true 0.5 0\n"
            "pointerup PointerEvent field 6 0 0 1 mouse true 0 0\nclick field\n"
            "-- the capture leaves with its element\n"
            "pointerdown PointerEvent field 8 0 1 1 mouse true 0.5 0\n"
            "gotpointercapture PointerEvent pad 0 0 1 1 mouse true 0.5 0\nmousedown pad\n"
            "pointermove PointerEvent pad 9 -1 1 1 mouse true 0.5 0\n"
            "lostpointercapture PointerEvent document 0 0 1 1 mouse true 0.5 0\nmousemove field\n"
            "pointermove PointerEvent field 10 2 3 1 mouse true 0.5 0\nmousedown field\n"
            "pointermove PointerEvent field 10 2 1 1 mouse true 0.5 0\nmouseup field\n"
            "pointerup PointerEvent field 11 0 0 1 mouse true 0 0\nmouseup field\n"
            "up false none\n");
}

}  // namespace
}  // namespace runtime
