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
  const std::map<std::string, std::string> files = {
      {"package.json", R"({"main": "main.js"})"},
      {"main.js", kMain},
      {"preload.js", kPreload},
      {"index.html", "<body><input id=field type=text></body>"}};
  testing::AppOutcome run = testing::RunAppFiles(temp.GetPath(), files);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("report no view ok|refused Invalid event object|refused Invalid event object|"
                         "refused Invalid event object|refused Invalid event object\n"),
            std::string::npos)
      << run.out;
  // The key down the script sent as type 8 reaches the page's widget as a raw key down; the
  // wheel event twice.
  EXPECT_NE(run.out.find("widget rawKeyDown char char char char mouseWheel mouseWheel mouseDown mouseUp contextMenu keyUp\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("page keydown a 65 KeyA field|keydown at document|keydown at window|"
                         "keypress a 97|input a a|keypress b 98|input b ab|keypress x 120|keypress Enter 13|"
                         "wheel 0 120 3 4|wheel 0 0 3 4|mousedown 5 6 2 1 field|mouseup stopped|"
                         "contextmenu at window|value ab\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace runtime
