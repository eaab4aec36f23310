// Typing through the desktop's input method in real applications: an XIM server of the test's own
// (platform/x11/testing/xim_test_server_main.cc: letters compose, space commits) on an Xvfb of the
// test's own, named by the application's XMODIFIERS, keys pressed with xdotool into a page's field;
// and the same keys with XMODIFIERS naming a server that does not run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/display_page_script.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using platform::x11::testing::VirtualXDisplay;

// The page reports its key downs (with the key code of a key the input method took), key ups,
// keypresses, compositions and input events; F12 answers "mark" with the field's value and caret.
constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const field = document.getElementById('field');
  const say = (text) => pageIpc.send('seen', text);
  for (const type of ['keydown', 'keyup']) {
    document.addEventListener(type, (e) => {
      if (e.key === 'F12') return type === 'keydown' && pageIpc.send('mark', JSON.stringify(field.value) + ' ' + field.selectionStart);
      say(type.slice(3) + ':' + e.key + (e.key === 'Process' ? '/' + e.keyCode : '') + (e.isComposing ? '+c' : ''));
    });
  }
  document.addEventListener('keypress', (e) => say('press:' + e.key));
  for (const type of ['compositionstart', 'compositionupdate', 'compositionend'])
    field.addEventListener(type, (e) => say(type.slice(11) + ':' + e.data));
  for (const type of ['beforeinput', 'input'])
    field.addEventListener(type, (e) => say(type + ':' + e.inputType + ':' + e.data + (type === 'input' ? '=' + field.value : '')));
  field.focus();
  pageIpc.send('ready');
});
)JS";

constexpr char kPage[] = "<body><input id=field type=text></body>";

// `press(id, keys)` activates the window, presses the keys and waits for the page's answer to F12.
// `startServer()` runs the input method server and waits for it to announce itself; `heard()` is
// what it printed since last asked (its contexts' focus and spots); `engaged(w, id)` waits until the
// window's keys go through it: it presses "a" until the page hears a key the input method took,
// then cancels what was composed and empties the field.
constexpr char kPrelude[] = R"JS(
const press = (id, command) => mark(activate(id) + command, 'xdotool key F12');
const serverLog = path.join(__dirname, 'server.log');
let server = null;
let serverRead = 0;
const heard = () => {
  const text = fs.existsSync(serverLog) ? fs.readFileSync(serverLog, 'utf8') : '';
  const lines = text.slice(serverRead).split('\n').filter((line) => line);
  serverRead = text.length;
  return lines;
};
const startServer = async () => {
  server = (await sh(`${process.env.XIM_TEST_SERVER} brontiletest >> ${serverLog} 2>&1 & echo $!`)).trim();
  await sh('for i in $(seq 400); do xprop -root XIM_SERVERS | grep -q @server=brontiletest && break; sleep 0.025; done');
};
const stopServer = () => sh(`kill ${server}; while kill -0 ${server} 2>/dev/null; do sleep 0.025; done`);
const clear = (w) => w.page.executeJavaScript("document.getElementById('field').value = ''");
const engaged = async (w, id) => {
  for (let i = 0; i < 200; ++i) {
    const keys = await press(id, 'xdotool key a');
    await press(id, 'xdotool key Escape');
    await clear(w);
    if (keys.includes('down:Process')) return true;
  }
  return false;
};
)JS";

class DisplayInputMethodTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  testing::AppOutcome Run(const std::string& display, const std::string& modifiers, const std::string& script) {
    return testing::RunDisplayPage(temp_.GetPath(), display, std::string(kPrelude) + script, kPreload,
                                   {{"index.html", kPage}},
                                   {{"XMODIFIERS", modifiers}, {"XIM_TEST_SERVER", XIM_TEST_SERVER}});
  }
  base::ScopedTempDir temp_;
};

TEST_F(DisplayInputMethodTest, TheServersTextIsTheFieldsCompositionAndItsCommitTheFieldsText) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), "@im=brontiletest", R"JS(
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Typing' });
  const id = await xid('Typing');
  // The server starts after the window: the window is its client once it announces itself.
  await startServer();
  log('engaged', await engaged(w, id));
  heard();
  log('ni', await press(id, 'xdotool key n i'));
  // The caret goes where the server puts it in the composing text.
  log('left', await press(id, 'xdotool key Left'));
  log('commit', await press(id, 'xdotool key space'));
  // The candidates' place is the caret's, in the window, below its line.
  const spots = heard().filter((line) => line.startsWith('spot'));
  log('spot', spots.length > 0 && spots.every((line) => /^spot [1-9]\d* [1-9]\d*$/.test(line)));
  log('escape', await press(id, 'xdotool key h Escape'));
  // Without a field that takes text the context has no focus: keys are the page's own.
  await w.page.executeJavaScript("document.getElementById('field').blur()");
  log('no field', await press(id, 'xdotool key n'), heard().filter((line) => !line.startsWith('spot')).join(','));
  await w.page.executeJavaScript("document.getElementById('field').focus()");
  await press(id, 'xdotool key shift');
  // Where the caret is may reach the server first (a slow build's order): only the focus counts.
  log('field again', heard().filter((line) => !line.startsWith('spot')).join(','));
  // The server goes: keys type without it, then through it again once it is back.
  await stopServer();
  log('away', await press(id, 'xdotool key x'));
  await clear(w);
  await startServer();
  log('engaged again', await engaged(w, id));
  log('hao', await press(id, 'xdotool key h a o space'));
  await stopServer();
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("engaged true\n"));
  // A key the input method keeps is "Process" (229) to the page, its keyup the key's own; the
  // composing text is the field's composition, the caret where the server puts it.
  EXPECT_THAT(run.out, HasSubstr(
      "ni down:Process/229 start: update:n beforeinput:insertCompositionText:n input:insertCompositionText:n=n up:n+c "
      "down:Process/229+c update:ni beforeinput:insertCompositionText:ni input:insertCompositionText:ni=ni up:i+c "
      "| \"ni\" 2\n"));
  EXPECT_THAT(run.out, HasSubstr("left down:Process/229+c update:ni beforeinput:insertCompositionText:ni "
                                 "input:insertCompositionText:ni=ni up:ArrowLeft+c | \"ni\" 1\n"));
  // The commit ends the composition with its text (the server cleared its text just before), no
  // keypress.
  EXPECT_THAT(run.out, HasSubstr("commit down:Process/229+c update:\u4f60 beforeinput:insertCompositionText:\u4f60 "
                                 "input:insertCompositionText:\u4f60=\u4f60 end:\u4f60 up:  | \"\u4f60\" 1\n"));
  EXPECT_THAT(run.out, HasSubstr("spot true\n"));
  // Cancelled: the field as it was.
  EXPECT_THAT(run.out, HasSubstr("escape down:Process/229 start: update:h beforeinput:insertCompositionText:h "
                                 "input:insertCompositionText:h=\u4f60h up:h+c down:Process/229+c update: "
                                 "beforeinput:insertCompositionText: input:insertCompositionText:=\u4f60 end: "
                                 "up:Escape | \"\u4f60\" 1\n"));
  // No field: no focus at the server, the key is the page's as it is.
  EXPECT_THAT(run.out, HasSubstr("no field down:n press:n up:n | \"\u4f60\" 1 unfocus\n"));
  EXPECT_THAT(run.out, HasSubstr("field again focus\n"));
  EXPECT_THAT(run.out, HasSubstr("away down:x press:x beforeinput:insertText:x input:insertText:x=\u4f60x up:x | "
                                 "\"\u4f60x\" 2\n"));
  EXPECT_THAT(run.out, HasSubstr("engaged again true\n"));
  EXPECT_THAT(run.out, HasSubstr(
      "down:Process/229+c update:hao beforeinput:insertCompositionText:hao input:insertCompositionText:hao=hao up:o+c "
      "down:Process/229+c update:\u597d beforeinput:insertCompositionText:\u597d "
      "input:insertCompositionText:\u597d=\u597d end:\u597d up:  | \"\u597d\" 1\n"));
}

TEST_F(DisplayInputMethodTest, WithoutAServerKeysTypeAtOnce) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), "@im=nothere", R"JS(
app.whenReady().then(async () => {
  await openPage({ title: 'Typing' });
  const id = await xid('Typing');
  log('typed', await press(id, 'xdotool key a b'));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("typed down:a press:a beforeinput:insertText:a input:insertText:a=a up:a "
                                 "down:b press:b beforeinput:insertText:b input:insertText:b=ab up:b | \"ab\" 2\n"));
  EXPECT_THAT(run.err, Not(HasSubstr("input method")));
}

}  // namespace
}  // namespace runtime
