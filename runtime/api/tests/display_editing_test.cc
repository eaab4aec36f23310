// Pages of real applications on an Xvfb of the test's own (openbox gives the window the keyboard),
// typed at and clicked with xdotool: a text field and a text area edited with the keyboard (the
// caret and selection keys, deletion, Return, select-all, the clipboard keys read back with
// xclip) with the input events' types; the display's selection that selecting fills and a middle
// press pastes; the context menu a secondary press and the menu key ask
// for; the page's own clipboard calls from a key's handler, its ClipboardItems and copy listeners'
// data as the display's text and HTML; frames that page script makes and
// re-points, and the window's list of them.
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
using platform::x11::testing::HasProgram;
using platform::x11::testing::VirtualXDisplay;

// `act(id, command)` answers the page's state at the marker after a " | "
// (display_page_script.h); `open(title, page)` makes a window with the page (index.html when not
// given) loaded and answers {w, id}.
constexpr char kPrelude[] = R"JS(
const open = async (title, page) => {
  const w = await openPage({ title }, page);
  return { w, id: await xid(title) };
};
)JS";

// The page reports the focused control's input events (type and data), submits and context menus;
// it cancels the typing of "#" in beforeinput and the key down of "%", and answers F12 with the
// focused control's value and selection. The main script moves the focus with "focus".
constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const report = (text) => pageIpc.send('seen', text);
  for (const id of ['field', 'area']) {
    const control = document.getElementById(id);
    control.addEventListener('input', (e) => report(`${e.inputType}:${e.data === null ? 'null' : e.data}`));
    control.addEventListener('beforeinput', (e) => { if (e.data === '#') e.preventDefault(); });
  }
  document.addEventListener('keydown', (e) => {
    if (e.key === '%') e.preventDefault();
    if (e.key !== 'F12') return;
    const c = document.activeElement;
    const state = c && 'value' in c ? `${JSON.stringify(c.value)} ${c.selectionStart},${c.selectionEnd},${c.selectionDirection}` : '';
    pageIpc.send('mark', state);
  });
  document.getElementById('form').addEventListener('submit', (e) => { e.preventDefault(); report('submit'); });
  document.getElementById('pair').addEventListener('submit', (e) => { e.preventDefault(); report('submit pair'); });
  document.getElementById('go').addEventListener('click', () => report('click go'));
  let prevent = false;
  for (const type of ['mousedown', 'mouseup'])
    document.body.addEventListener(type, (e) => report(`${type}:${e.button}@${e.clientX},${e.clientY}`));
  document.body.addEventListener('contextmenu', (e) => {
    report(`contextmenu:${e.button}@${e.clientX},${e.clientY} ${e.cancelable}`);
    if (prevent) e.preventDefault();
  });
  pageIpc.on('prevent', () => { prevent = true; pageIpc.send('prevented'); });
  pageIpc.on('move-focus', (event, id) => { document.getElementById(id).focus(); pageIpc.send('focused'); });
  document.getElementById('field').focus();
  pageIpc.send('ready');
});
)JS";

// The body fills the view (presses outside the controls are the body's); the field is at the top left.
constexpr char kPage[] = R"HTML(<html style="height: 100%"><body style="margin: 0; height: 100%">
<form id="form"><input id="field" type="text"></form>
<textarea id="area"></textarea>
<form id="pair"><input id="first"><input id="second"><button id="go">Go</button></form>
<p>text</p>
</body></html>)HTML";

// Fixture that keeps one temporary directory per test and joins the pieces every run of an
// application needs: the prelude, the test's script, the common page script and the page. The two
// tests that bring a page script of their own call testing::RunDisplayPage directly and take only
// temp_ and kPrelude from here.
class DisplayEditingTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps googletest from running the test body, so no test goes on to
  // use temp_.GetPath() without a directory.
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  // Runs the script as the application's main script on the given display and answers its exit
  // code and output. The files are taken by value because the page is added to them; a test names
  // its extra pages or data files here, and its script finds them beside itself through __dirname.
  testing::AppOutcome Run(const VirtualXDisplay& display, const std::string& script,
                          std::map<std::string, std::string> files = {}) {
    // emplace leaves an entry that is already there alone, so a test that passes its own
    // index.html keeps it and the others get kPage.
    files.emplace("index.html", kPage);
    // The prelude has to come first, since the script calls open(), which is a const and cannot be
    // used before its declaration has run. A script must therefore not declare another open at its
    // top level.
    return testing::RunDisplayPage(temp_.GetPath(), display.name(), std::string(kPrelude) + script, kPreload, files);
  }
  // googletest makes a new fixture object for each test, so the files of one test are never seen
  // by the next.
  base::ScopedTempDir temp_;
};

// The steps are one chain: each starts from the value and caret the step before left, so adding,
// dropping or moving one changes the results after it. For example "abcd" loses two characters and
// gets an x at its start, "xab" with the caret at 1; Shift+End then selects 1 to 3 and Delete
// leaves "x".
TEST_F(DisplayEditingTest, TheKeysEditAFieldAsInABrowser) {
  // The display has to outlive the run, which knows it only by name; as a local of the test body
  // it is there until the outcome has been checked.
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  // Where the display cannot be had the test is reported as skipped, with the reason, and not as
  // failed. GTEST_SKIP returns from the body, so nothing below runs without a display.
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The words are built on the "x" left over: typing gives "xone two" and Ctrl+BackSpace takes
  // "two", leaving "xone " with the caret at 5. Ctrl+Left goes to 0 and two Shift+Rights select 0
  // to 2. Right collapses that to its end, 2, which becomes the anchor for three Shift+Lefts: they
  // reach 1, then 0, and the third has nowhere to go, hence 0,2 backward.
  testing::AppOutcome run = Run(display, R"JS(
app.whenReady().then(async () => {
  const { id } = await open('Editing');
  // Each step: [name, xdotool command].
  const steps = [
    ['type', 'xdotool type abcd'],
    ['back twice, home, x', 'xdotool key BackSpace BackSpace Home && xdotool type x'],
    ['shift+end', 'xdotool key shift+End'],
    ['delete', 'xdotool key Delete'],
    ['words', 'xdotool type one && xdotool key space && xdotool type two'],
    ['ctrl+backspace', 'xdotool key ctrl+BackSpace'],
    ['ctrl+left, shift+right twice', 'xdotool key ctrl+Left shift+Right shift+Right'],
    ['right collapses', 'xdotool key Right'],
    ['shift+left back over the caret', 'xdotool key shift+Left shift+Left shift+Left'],
    ['ctrl+a, z', 'xdotool key ctrl+a && xdotool type z'],
    ['end, delete at the end', 'xdotool key End Delete'],
    ['home, more', "xdotool key Home && xdotool type 'ab cd'"],
    ['ctrl+delete', 'xdotool key Home ctrl+Delete'],
    ['cancelled in beforeinput', "xdotool type '#'"],
    ['key down prevented', "xdotool type '%'"],
    ['ctrl+return submits nothing', 'xdotool key ctrl+Return'],
    ['return submits a form of one field', 'xdotool key Return'],
  ];
  for (const [name, command] of steps) log(name, await act(id, command));
  app.quit();
});
)JS");
  // The exit code is only an EXPECT, so the lines below are still checked after a bad exit, and
  // the application's output and errors are printed to show how far it came.
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // A line is the step's name, the events the page reported, a bar and the control's state. Two
  // spaces before the bar mean that no event was reported, which is what proves that Delete at the
  // end, the two cancelled characters and Ctrl+Return did nothing. Each line is looked for on its
  // own, so their order is not checked here; the "words" step has no line, and its effect shows in
  // the step after it.
  for (const char* line : {
           "type insertText:a insertText:b insertText:c insertText:d | \"abcd\" 4,4,forward\n",
           "back twice, home, x deleteContentBackward:null deleteContentBackward:null insertText:x | \"xab\" 1,1,forward\n",
           "shift+end  | \"xab\" 1,3,forward\n",
           "delete deleteContentForward:null | \"x\" 1,1,forward\n",
           "ctrl+backspace deleteWordBackward:null | \"xone \" 5,5,forward\n",
           "ctrl+left, shift+right twice  | \"xone \" 0,2,forward\n",
           "right collapses  | \"xone \" 2,2,forward\n",
           "shift+left back over the caret  | \"xone \" 0,2,backward\n",
           "ctrl+a, z insertText:z | \"z\" 1,1,forward\n",
           "end, delete at the end  | \"z\" 1,1,forward\n",
           "home, more insertText:a insertText:b insertText:  insertText:c insertText:d | \"ab cdz\" 5,5,forward\n",
           "ctrl+delete deleteWordForward:null | \" cdz\" 0,0,forward\n",
           "cancelled in beforeinput  | \" cdz\" 0,0,forward\n",
           "key down prevented  | \" cdz\" 0,0,forward\n",
           "ctrl+return submits nothing  | \" cdz\" 0,0,forward\n",
           "return submits a form of one field submit | \" cdz\" 0,0,forward\n",
       })
    EXPECT_THAT(run.out, HasSubstr(line));
}

// Keys typed faster than the page answers them, while the field's list of suggestions shows under
// it: the list's window never takes the keyboard, so every key reaches the field, in order.
TEST_F(DisplayEditingTest, KeysTypedInABurstAllReachAFieldWhoseSuggestionsShow) {
  // The test needs a field with suggestions, which kPage does not have, so it makes a changed copy
  // of that page and opens it under another name.
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The 30 is the length of the input tag being searched for and must change with it, or part of
  // the old tag stays in the page or the markup after it is eaten. If kPage no longer holds
  // exactly this tag, find answers npos and replace throws std::out_of_range, so the test cannot
  // quietly run without the list.
  std::string page = kPage;
  page.replace(page.find("<input id=\"field\" type=\"text\">"), 30,
               "<input id=\"field\" type=\"text\" list=\"words\"><datalist id=\"words\"><option value=\"quick\">"
               "<option value=\"quiet\"></datalist>");
  // A delay of 0 makes xdotool send the keys without pauses. The second burst is typed after the
  // windows are counted, with the list's window known to be up, so it is the one that shows the
  // keys still reach the field then.
  testing::AppOutcome run = Run(display, R"JS(
app.whenReady().then(async () => {
  const { id } = await open('Burst', 'listed.html');
  log('burst', await act(id, "xdotool type --delay 0 'the quick brown fox jumps over the lazy dog'"));
  // The list shows: the application has a second window on the display.
  log('windows', (await sh('xdotool search --onlyvisible --classname brontile')).trim().split('\n').length);
  log('more', await act(id, "xdotool type --delay 0 ' and then some'"));
  app.quit();
});
)JS", {{"listed.html", page}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The match starts at the bar, leaving out the long row of input events: a lost or swapped key
  // would show in the value anyway. The sentence has 43 characters, so the caret stands at its
  // end. The window count is in the same string, which ties it to the moment right after the first
  // burst.
  EXPECT_THAT(run.out, HasSubstr(" | \"the quick brown fox jumps over the lazy dog\" 43,43,forward\nwindows 2\n"));
  // The 14 characters of the second burst follow the first 43, which puts the caret at 57.
  EXPECT_THAT(run.out, HasSubstr(" | \"the quick brown fox jumps over the lazy dog and then some\" 57,57,forward\n"));
}

// The text area's steps also build on each other. "one", a line break and "three" are 9
// characters, the second line starting at 4. Up from column 5 stops at the end of the shorter
// line, 3; Down from there keeps column 3 and lands at 4 + 3 = 7. Home goes to 4, and Shift+Up
// selects back to 0 with the anchor at 4, hence 0,4 backward.
TEST_F(DisplayEditingTest, ATextAreaHoldsLinesAndTheClipboardKeysUseTheDisplaysClipboard) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // The script reads and fills the clipboard through xclip as a second client of the display, so
  // without that program the test has nothing to compare with.
  if (!HasProgram("xclip")) GTEST_SKIP() << "no xclip";
  // clip() asks up to 400 times, 25 ms apart, some ten seconds of waiting, then answers whatever
  // it read last, so a wrong clipboard shows up as a wrong line and not as a hang. focus() listens
  // for the page's answer before it sends the request, so the answer cannot be missed. The text
  // from xclip is waited for before Ctrl+V, or the paste could still find the text that was cut
  // earlier.
  testing::AppOutcome run = Run(display, R"JS(
// The clipboard's text once it is `want` (xclip serves it from a child of its own, after it returns).
const clip = async (want) => {
  let out;
  for (let i = 0; i < 400 && (out = await sh('xclip -o -selection clipboard')) !== want; ++i)
    await new Promise((r) => setTimeout(r, 25));
  return out;
};
const focus = (w, element) => {
  const focused = new Promise((r) => pageMessages.once('focused', r));
  w.page.send('move-focus', element);
  return focused;
};
app.whenReady().then(async () => {
  const { w, id } = await open('Clipboard');
  await focus(w, 'area');
  log('lines', await act(id, 'xdotool type one && xdotool key Return && xdotool type three'));
  log('ctrl+return breaks no line', await act(id, 'xdotool key ctrl+Return'));
  log('up', await act(id, 'xdotool key Up'));
  log('end of line, down', await act(id, 'xdotool key End Down'));
  log('home, shift+up', await act(id, 'xdotool key Home shift+Up'));
  log('ctrl+home', await act(id, 'xdotool key ctrl+Home'));
  log('ctrl+shift+end, copy', await act(id, 'xdotool key ctrl+shift+End ctrl+c'));
  log('clipboard', JSON.stringify(await clip('one\nthree')));
  log('cut', await act(id, 'xdotool key ctrl+a ctrl+x'));
  log('clipboard', JSON.stringify(await clip('one\nthree')));
  log('paste', await act(id, 'xdotool key ctrl+v'));
  log('undo', await act(id, 'xdotool key ctrl+z'));
  // Another client's text, with a line break, pasted into the one-line field loses it.
  fs.writeFileSync(path.join(__dirname, 'in.txt'), 'from\nxclip');
  await sh(`xclip -i -selection clipboard < '${path.join(__dirname, 'in.txt')}' >/dev/null 2>&1`);
  await clip('from\nxclip');
  await focus(w, 'first');
  log('field paste', await act(id, 'xdotool key ctrl+v'));
  // A form of two fields submits through its default button.
  log('return with a button', await act(id, 'xdotool key Return'));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Values and clipboard texts go through JSON.stringify, so their line break is printed as a
  // backslash and an n, while the data of an input event is printed raw: the paste line really
  // runs over two lines of output. The field paste shows no event because the page listens for
  // input on "field" and "area" only, not on "first"; its value alone tells that the paste
  // arrived.
  for (const char* line : {
           "lines insertText:o insertText:n insertText:e insertLineBreak:null insertText:t insertText:h insertText:r "
           "insertText:e insertText:e | \"one\\nthree\" 9,9,forward\n",
           "ctrl+return breaks no line  | \"one\\nthree\" 9,9,forward\n",
           // The column of the line below is past the first line's end.
           "up  | \"one\\nthree\" 3,3,forward\n",
           "end of line, down  | \"one\\nthree\" 7,7,forward\n",
           "home, shift+up  | \"one\\nthree\" 0,4,backward\n",
           "ctrl+home  | \"one\\nthree\" 0,0,forward\n",
           "ctrl+shift+end, copy  | \"one\\nthree\" 0,9,forward\n",
           "clipboard \"one\\nthree\"\n",
           "cut deleteByCut:null | \"\" 0,0,forward\n",
           "paste insertFromPaste:one\nthree | \"one\\nthree\" 9,9,forward\n",
           "undo historyUndo:null | \"\" 0,0,forward\n",
           "field paste  | \"fromxclip\" 9,9,forward\n",
           "return with a button click go submit pair | \"fromxclip\" 9,9,forward\n",
       })
    EXPECT_THAT(run.out, HasSubstr(line));
}

// The page's own clipboard calls reach the display's clipboard from a key's handler: F8 writes
// with navigator.clipboard, F7 reads with it, F6 copies the field's selection with execCommand and
// F5 pastes there; F12 answers the field's value. A read the user did not ask for is refused.
constexpr char kClipboardCallsPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const field = document.getElementById('field');
  document.addEventListener('keydown', async (e) => {
    const report = (text) => pageIpc.send('seen', text);
    if (e.key === 'F8') navigator.clipboard.writeText('from the page').then(() => report('written'));
    if (e.key === 'F7') report('read:' + JSON.stringify(await navigator.clipboard.readText()));
    if (e.key === 'F6') { field.setSelectionRange(0, 4); report('copy:' + document.execCommand('copy')); }
    if (e.key === 'F5') { field.setSelectionRange(0, 0); report('paste:' + document.execCommand('paste')); }
    if (e.key === 'F12') pageIpc.send('mark', JSON.stringify(field.value));
  });
  field.focus();
  pageIpc.send('ready');
});
)JS";

// This test goes around Run because its page script, with the function keys, takes the place of
// kPreload. It therefore has to pass index.html itself.
TEST_F(DisplayEditingTest, APagesClipboardCallsUseTheDisplaysClipboardFromAKeysHandler) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (!HasProgram("xclip")) GTEST_SKIP() << "no xclip";
  // kPrelude is made a std::string because two character arrays cannot be added. The script first
  // lets xclip own the clipboard, so that what F7 reads is known to come from another client. The
  // unasked read runs from executeJavaScript, ahead of the first key, so no key press can stand in
  // for the user's request.
  testing::AppOutcome run = testing::RunDisplayPage(temp_.GetPath(), display.name(), std::string(kPrelude) + R"JS(
const clip = async (want) => {
  let out;
  for (let i = 0; i < 400 && (out = await sh('xclip -o -selection clipboard')) !== want; ++i)
    await new Promise((r) => setTimeout(r, 25));
  return out;
};
app.whenReady().then(async () => {
  const { w, id } = await open('Calls');
  await sh(`xclip -i -selection clipboard < '${path.join(__dirname, 'in.txt')}' >/dev/null 2>&1`);
  await clip('from xclip');
  log('unasked read', await w.page.executeJavaScript(
      'navigator.clipboard.readText().then((t) => "read " + t, (e) => e.name + ": " + e.message)'));
  log('read', await act(id, 'xdotool key F7'));
  log('write', await act(id, 'xdotool key F8'));
  log('clipboard', JSON.stringify(await clip('from the page')));
  log('copy', await act(id, "xdotool type 'abcdef' && xdotool key F6"));
  log('clipboard', JSON.stringify(await clip('abcd')));
  log('paste', await act(id, 'xdotool key F5'));
  app.quit();
});
)JS", kClipboardCallsPreload, {{"index.html", kPage}, {"in.txt", "from xclip"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The state after the bar is only the field's value, without a selection. F6 selects 0 to 4 of
  // "abcdef" and so copies "abcd"; F5 puts the caret at 0 first, so the paste goes in front and
  // gives "abcdabcdef". The two clipboard lines are what xclip read, which shows that the writes
  // left the application.
  for (const char* line : {
           "unasked read NotAllowedError: Read permission denied.\n",
           "read read:\"from xclip\" | \"\"\n",
           "write written | \"\"\n",
           "clipboard \"from the page\"\n",
           "copy copy:true | \"abcdef\"\n",
           "clipboard \"abcd\"\n",
           "paste paste:true | \"abcdabcdef\"\n",
       })
    EXPECT_THAT(run.out, HasSubstr(line));
}

// A page's ClipboardItems and what a copy listener sets reach the display's clipboard as text and
// HTML for other clients, and another client's HTML is the page's to read: F8 writes an item, F7
// reads the clipboard's; the copy listener (of the page script's world) takes the copy of a field
// holding "custom" over, and the paste listener reports the HTML it is offered.
constexpr char kClipboardItemsPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const field = document.getElementById('field');
  const report = (text) => pageIpc.send('seen', text);
  document.addEventListener('keydown', async (e) => {
    if (e.key === 'F8') {
      await navigator.clipboard.write([new ClipboardItem({ 'text/plain': 'page text', 'text/html': '<b>page</b>' })]);
      report('written');
    }
    if (e.key === 'F7') {
      const [item] = await navigator.clipboard.read();
      report(`read:${item.types.join(',')}:${await (await item.getType('text/html')).text()}`);
    }
    if (e.key === 'F12') pageIpc.send('mark', JSON.stringify(field.value));
  });
  document.addEventListener('copy', (e) => {
    if (field.value !== 'custom') return;
    e.clipboardData.setData('text/plain', 'listener text');
    e.clipboardData.setData('text/html', '<i>listener</i>');
    e.preventDefault();
    report('copy taken');
  });
  document.addEventListener('paste', (e) => report('paste:' + e.clipboardData.getData('text/html')));
  field.focus();
  pageIpc.send('ready');
});
)JS";

// Text and HTML are separate targets of one X selection, so the test asks for each by its type. As
// in the test before, the page script is its own and Run is not used.
TEST_F(DisplayEditingTest, ClipboardItemsAndACopyListenersDataAreTheDisplaysTextAndHtml) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (!HasProgram("xclip")) GTEST_SKIP() << "no xclip";
  // The charset tag is expected only on HTML that the application put on the clipboard. What xclip
  // offers is the bare content of in.html, so that wait has no tag; waiting with one would use up
  // all its tries. Ctrl+C is pressed with "custom" selected, but the listener prevents the
  // default, so its own two texts are copied in place of the selection.
  testing::AppOutcome run = testing::RunDisplayPage(temp_.GetPath(), display.name(), std::string(kPrelude) + R"JS(
const clip = async (type, want) => {
  let out;
  for (let i = 0; i < 400 && (out = await sh(`xclip -o -selection clipboard -t ${type}`)) !== want; ++i)
    await new Promise((r) => setTimeout(r, 25));
  return out;
};
// Other programs read the HTML behind the charset the clipboard names for it.
const meta = '<meta charset="utf-8">';
app.whenReady().then(async () => {
  const { id } = await open('Items');
  log('write', await act(id, 'xdotool key F8'));
  log('html', JSON.stringify(await clip('text/html', meta + '<b>page</b>')), JSON.stringify(await clip('UTF8_STRING', 'page text')));
  await sh(`xclip -i -selection clipboard -t text/html < '${path.join(__dirname, 'in.html')}' >/dev/null 2>&1`);
  await clip('text/html', '<u>from xclip</u>');
  log('read', await act(id, 'xdotool key F7'));
  log('copy', await act(id, 'xdotool type custom && xdotool key ctrl+a ctrl+c'));
  log('html', JSON.stringify(await clip('text/html', meta + '<i>listener</i>')), JSON.stringify(await clip('UTF8_STRING', 'listener text')));
  log('paste', await act(id, 'xdotool key End ctrl+v'));
  app.quit();
});
)JS", kClipboardItemsPreload, {{"index.html", kPage}, {"in.html", "<u>from xclip</u>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The backslashes are doubled because JSON.stringify has already escaped the quotes inside the
  // HTML. xclip offered only text/html, so that is the single type of the item read. The last line
  // shows both halves of one paste: the listener is given the HTML, without the charset tag, and
  // the field takes the plain text after "custom".
  for (const char* line : {
           "write written | \"\"\n",
           "html \"<meta charset=\\\"utf-8\\\"><b>page</b>\" \"page text\"\n",
           "read read:text/html:<u>from xclip</u> | \"\"\n",
           "copy copy taken | \"custom\"\n",
           "html \"<meta charset=\\\"utf-8\\\"><i>listener</i>\" \"listener text\"\n",
           "paste paste:<i>listener</i> | \"customlistener text\"\n",
       })
    EXPECT_THAT(run.out, HasSubstr(line));
}

// Text the user selects with the keys is the display's selection (PRIMARY) for other clients; a
// middle press pastes another client's selection at the caret.
TEST_F(DisplayEditingTest, SelectedTextIsTheDisplaysSelectionAndAMiddlePressPastesIt) {
  // The X display has more than one selection: the clipboard, which the copy and paste keys use,
  // and PRIMARY, which follows what is selected. Here xclip is always told to use the primary one.
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (!HasProgram("xclip")) GTEST_SKIP() << "no xclip";
  // Before the middle press the script waits until xclip's text is the selection; without that the
  // press could paste "hello world", which the application itself had just selected. End drops the
  // selection and puts the caret at 11, where the paste is expected.
  testing::AppOutcome run = Run(display, R"JS(
// The selection's text once it is `want` (xclip serves it from a child of its own, after it returns).
const primary = async (want) => {
  let out;
  for (let i = 0; i < 400 && (out = await sh('xclip -o -selection primary')) !== want; ++i)
    await new Promise((r) => setTimeout(r, 25));
  return out;
};
app.whenReady().then(async () => {
  const { w, id } = await open('Selection');
  log('typed', await act(id, "xdotool type 'hello world'"));
  log('shift+ctrl+right from home', await act(id, 'xdotool key Home shift+ctrl+Right'));
  log('selection', JSON.stringify(await primary('hello')));
  log('select all', await act(id, 'xdotool key ctrl+a'));
  log('selection', JSON.stringify(await primary('hello world')));
  await sh("printf 'from\\nxclip' | xclip -i -selection primary >/dev/null 2>&1");
  await primary('from\nxclip');
  // Over the field, right of its text.
  log('middle press', await act(id, `xdotool key End && xdotool mousemove --window ${id} 140 10 click 2`));
  // The application's select-all (an Edit menu's, which takes Ctrl+A from the page) selects as the key does.
  w.page.selectAll();
  log('selection after selectAll()', JSON.stringify(await primary('hello worldfromxclip')));
  // What a script selects in the focused field is the display's selection as well.
  await w.page.executeJavaScript("document.getElementById('field').setSelectionRange(6, 11)");
  log('selection after setSelectionRange()', JSON.stringify(await primary('world')));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Two steps log under the same name, "selection", so each is matched together with the line
  // before it; alone, the "selection" lines would not say which step they belong to.
  EXPECT_THAT(run.out, HasSubstr("shift+ctrl+right from home  | \"hello world\" 0,5,forward\nselection \"hello\"\n"));
  EXPECT_THAT(run.out, HasSubstr("select all  | \"hello world\" 0,11,forward\nselection \"hello world\"\n"));
  // A field takes the text without its line break, after the caret.
  EXPECT_THAT(run.out, HasSubstr("insertFromPaste:fromxclip"));
  // The text is 11 characters and the paste 9, which makes 20. The match leaves out what stands
  // before the bar because the page also reports the mouse button's events there, with their
  // coordinates.
  EXPECT_THAT(run.out, HasSubstr(" | \"hello worldfromxclip\" 20,20,forward\n"));
  EXPECT_THAT(run.out, HasSubstr("selection after selectAll() \"hello worldfromxclip\"\n"));
  EXPECT_THAT(run.out, HasSubstr("selection after setSelectionRange() \"world\"\n"));
}

// Double and triple presses select as on the desktop, at the caret (no layout finds the place
// under the pointer): a word (or the one character where there is no word), then the field's
// whole text or the text area's line; the selection is the display's.
TEST_F(DisplayEditingTest, DoubleAndTriplePressesSelectAWordAndALine) {
  // The text is "hello big, -world", 17 characters: "hello" is 0 to 5, "big" 6 to 9, the comma 9,
  // the blank 10, the dash 11 and "world" 12 to 17. All expected ranges can be read off these
  // places.
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (!HasProgram("xclip")) GTEST_SKIP() << "no xclip";
  // presses() sends the keys first and measures the caret only then, so the pointer is aimed at
  // where those keys left it. With no keys it keeps the caret a script has set, as in the text
  // area. The doubled backslashes in caretPlace are needed because its code stands in a template
  // literal, which turns them into the single ones the page's script must see.
  testing::AppOutcome run = Run(display, R"JS(
app.whenReady().then(async () => {
  const { w, id } = await open('Presses');
  // The presses go where the keys left the focused control's caret (its text's width up to the
  // caret, in the control's face, past its border and padding), so that they put it back there:
  // consecutive series are at other carets, so one never runs on into the next.
  const caretPlace = () => w.page.executeJavaScript(`(() => {
    const f = document.activeElement, r = f.getBoundingClientRect();
    const c = document.createElement('canvas').getContext('2d');
    c.font = f.tagName === 'TEXTAREA' ? '13.333px monospace' : '13.333px sans-serif';
    const head = f.value.slice(0, f.selectionStart);
    const line = head.split('\\n').length - 1;
    const height = f.tagName === 'TEXTAREA' ? (r.height - 6) / f.rows : r.height - 6;
    return [Math.round(r.left + 4 + c.measureText(head.slice(head.lastIndexOf('\\n') + 1)).width),
            Math.round(r.top + 3 + height * (line + 0.5))];
  })()`);
  const presses = async (keys, n) => {
    if (keys) await sh(activate(id) + 'xdotool key ' + keys);
    const [x, y] = await caretPlace();
    return `xdotool mousemove --window ${id} ${x} ${y} click --repeat ${n} --delay 120 1`;
  };
  log('typed', await act(id, "xdotool type 'hello big, -world'"));
  const steps = [
    ['double in a word', 'Home ctrl+Right Right Right', 2],
    ['double after the last word', 'End', 2],
    ['double at a word end', 'Home ctrl+Right', 2],
    ['double on a blank', 'Home ctrl+Right ctrl+Right Right', 2],
    ['double on a dash', 'Home ctrl+Right ctrl+Right Right Right', 2],
    ['triple', 'Home', 3],
  ];
  for (const [name, keys, n] of steps) log(name, await act(id, await presses(keys, n)));
  let primary = '';
  await act(id, await presses('Home ctrl+Right Right Right', 2));
  for (let i = 0; i < 400 && (primary = await sh('xclip -o -selection primary')) !== 'big'; ++i)
    await new Promise((r) => setTimeout(r, 25));
  log('selection', JSON.stringify(primary));
  await w.page.executeJavaScript("const a = document.getElementById('area'); a.focus(); a.value = 'one two\\nthree four\\nfive'; a.setSelectionRange(12, 12)");
  log('triple in a text area', await act(id, await presses('', 3)));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The text before the bar holds mouse coordinates that depend on the font, so each match starts
  // at the bar and runs into the next step's name to tie a result to its step. With the caret at 7
  // the word is 6 to 9; at 5, the end of "hello", it is 0 to 5; at 10 and 11 there is no word and
  // one character is taken. In the text area the caret at 12 is in the second line, which runs
  // from 8 to 18.
  for (const char* line : {
           " | \"hello big, -world\" 6,9,forward\ndouble after",
           " | \"hello big, -world\" 12,17,forward\ndouble at",
           " | \"hello big, -world\" 0,5,forward\ndouble on a blank",
           " | \"hello big, -world\" 10,11,forward\ndouble on a dash",
           " | \"hello big, -world\" 11,12,forward\ntriple",
           " | \"hello big, -world\" 0,17,forward\n",
           "selection \"big\"\n",
           " | \"one two\\nthree four\\nfive\" 8,18,forward\n",
       })
    EXPECT_THAT(run.out, HasSubstr(line));
}

// Follows a request for a context menu through both sides: the page's contextmenu event, reported
// by the page script, and the application's "context-menu" event, collected in the main script.
// Preventing the first must keep the second from coming.
TEST_F(DisplayEditingTest, ASecondaryPressAndTheMenuKeyAskForTheContextMenu) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  // step() empties the list of menus as it reads it, so each line shows only its own step's. The
  // field's steps use menuFor() instead, which leaves events and menus behind; both lists are
  // cleared before the last part. The page's "prevented" answer is awaited so that the press
  // cannot arrive before the page has begun to prevent.
  testing::AppOutcome run = Run(display, R"JS(
app.whenReady().then(async () => {
  const { w, id } = await open('Menus');
  const menus = [];
  w.page.on('context-menu', (event, params) => menus.push(`menu@${params.x},${params.y}`));
  const step = async (command) => (await act(id, command)) + ' ' + menus.splice(0).join(',');
  // The field gives up the focus: the menu key's event goes to the body.
  await w.page.executeJavaScript('document.activeElement.blur()');
  // Below the controls, on the body.
  log('right press', await step(`xdotool mousemove --window ${id} 300 200 click 3`));
  log('menu key', await step('xdotool key Menu'));
  // In the field with a selection (and text on the clipboard): the selected text, and what the
  // field can do with it.
  require('brontile').clipboard.writeText('pasted');
  await w.page.executeJavaScript("const f = document.getElementById('field'); f.focus(); f.value = 'hello world'; f.setSelectionRange(0, 5)");
  const menuFor = async (command) => {
    const shown = new Promise((r) => w.page.once('context-menu', (event, p) =>
      r(`${p.isEditable} "${p.selectionText}" ` + Object.keys(p.editFlags).filter((k) => p.editFlags[k]).join(','))));
    await sh(activate(id) + command);
    return shown;
  };
  log('in the field', await menuFor('xdotool key Menu'));
  // Typed text can be undone, and the undone redone.
  log('after typing', await menuFor("xdotool key End; xdotool type '!'; xdotool key Menu"));
  log('after undo', await menuFor('xdotool key Escape ctrl+z Menu'));
  // A read-only field selects all and copies its selection; nothing changes its text.
  await w.page.executeJavaScript("{ const f = document.getElementById('field'); f.readOnly = true; f.setSelectionRange(6, 11); }");
  log('read-only', await menuFor('xdotool key Escape Menu'));
  await sh(activate(id) + 'xdotool key Escape');
  await w.page.executeJavaScript('document.activeElement.blur()');
  seen = [];
  menus.length = 0;
  const prevented = new Promise((r) => pageMessages.once('prevented', r));
  w.page.send('prevent');
  await prevented;
  log('prevented', await step(`xdotool mousemove --window ${id} 130 90 click 3`));
  log('main button', await step('xdotool click 1'));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The page's event comes first, between the press and the release; nobody prevented it, so the
  // application is asked to show its menu there.
  EXPECT_THAT(run.out, HasSubstr("right press mousedown:2@300,200 contextmenu:2@300,200 true mouseup:2@300,200 |  "
                                 "menu@300,200\n"));
  // The menu key's is at the centre of the page's view (pages are not laid out).
  EXPECT_THAT(run.out, HasSubstr("menu key contextmenu:0@199,137 true |  menu@199,137\n"));
  // Nothing after the bar but two spaces means no menu was asked for: the state is empty with the
  // focus given up, and so is the list of menus. The page still saw its contextmenu event.
  EXPECT_THAT(run.out, HasSubstr("prevented mousedown:2@130,90 contextmenu:2@130,90 true mouseup:2@130,90 |  \n"));
  // The pointer has not moved since the step before, hence the same place. A main press brings no
  // contextmenu event at all.
  EXPECT_THAT(run.out, HasSubstr("main button mousedown:0@130,90 mouseup:0@130,90 |  \n"));
  // The flags are printed in the order of the object's own properties, so the order counts in this
  // match. The value set by script gives nothing to undo; the typed "!" does, and undoing it
  // trades canUndo for canRedo. With an empty selection there is nothing to cut, copy or delete.
  // canPaste relies on the text the script put on the clipboard, and the read-only field lacks it
  // all the same.
  EXPECT_THAT(run.out, HasSubstr("in the field true \"hello\" canCut,canCopy,canPaste,canDelete,canSelectAll\n"
                                 "after typing true \"\" canUndo,canPaste,canSelectAll\n"
                                 "after undo true \"\" canRedo,canPaste,canSelectAll\n"
                                 "read-only false \"world\" canCopy,canSelectAll\n"));
}

// Frames that page script makes every way load their documents as parsed ones do; the window lists
// its child windows; an origin of a scheme registered as standard is its scheme and host.
TEST_F(DisplayEditingTest, FramesMadeByScriptLoadAndTheWindowListsThem) {
  // Each frame is given its address in a different way: by the parser, before and after being put
  // in the document, by attribute, and through innerHTML. The parsed frame is also sent from
  // a.html to f.html, so six files serve five frames.
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  std::map<std::string, std::string> files = {{"frames.html", R"HTML(<body>
<iframe id="parsed" src="a.html"></iframe>
<div id="holder"></div>
<script>
const before = document.createElement('iframe');
before.src = 'b.html';
document.body.appendChild(before);
const after = document.createElement('iframe');
document.body.appendChild(after);
after.src = 'c.html';
const attribute = document.createElement('iframe');
document.body.append(attribute);
attribute.setAttribute('src', 'd.html');
document.getElementById('holder').innerHTML = '<iframe src="e.html"></iframe>';
document.getElementById('parsed').src = 'f.html';
</script>
</body>)HTML"}};
  // Each small page has its name as title and logs that it has loaded, so the main script can tell
  // the frames apart from the console and from their documents. The script does not wait for "a",
  // since that frame is sent elsewhere and its first page need not get to run.
  for (const char* name : {"a", "b", "c", "d", "e", "f"})
    files[std::string(name) + ".html"] = std::string("<title>") + name + "</title><script>console.log('loaded " + name +
                                         "')</script>";
  // The page script looks up controls that frames.html does not have, so the window is made
  // directly and not with open(). Listeners are attached before loadUrl, so no early message is
  // missed. The list of frames is polled after the last message, because the main script's view of
  // the addresses may settle a little later than the pages' own output.
  testing::AppOutcome run = Run(display, R"JS(
const { registerPrivilegedSchemes, sessionForPartition } = require('brontile');
registerPrivilegedSchemes([{ scheme: 'bundle', privileges: { standard: true } }]);
app.whenReady().then(async () => {
  const w = new PageWindow({ title: 'Frames', width: 400, height: 300 });
  const loaded = new Set();
  const all = new Promise((resolve) => w.page.on('console-output', (event, level, message) => {
    if (message.startsWith('loaded ')) loaded.add(message.slice(7));
    if (['b', 'c', 'd', 'e', 'f'].every((name) => loaded.has(name))) resolve();
  }));
  w.page.loadUrl(pathToFileURL(path.join(__dirname, 'frames.html')).href);
  await all;
  const urls = () => w.page.mainFrame.frames.map((frame) => path.basename(frame.url)).join(',');
  for (let i = 0; i < 400 && urls() !== 'f.html,b.html,c.html,d.html,e.html'; ++i) await new Promise((r) => setTimeout(r, 25));
  log('frames', urls());
  log('windows', await w.page.executeJavaScript(`[
    frames === window, frames.length, window.length,
    frames[0] === document.getElementById('parsed').contentWindow,
    [0, 1, 2, 3, 4].map((i) => frames[i].document.title).join(''),
    frames[1].parent === window, frames[4].top === window, top === window, parent === window,
    frames[1].frameElement === before,
    document.getElementById('holder').firstChild.contentDocument.title, frames[5],
  ].join(' ')`));
  // The application's own standard scheme.
  sessionForPartition('').protocolHandlers.handleSchemeWithText('bundle', (request, reply) =>
    reply({ mimeType: 'text/html', data: '<p>bundled</p>' }));
  await new Promise((resolve) => { w.page.once('load-finished', resolve); w.page.loadUrl('bundle://app/index.html'); });
  log('origin', await w.page.executeJavaScript(
    "[location.origin, new URL('bundle://app:5/x').origin, new URL('other://app/x').origin].join(' ')"));
  app.quit();
});
)JS", files);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The order is that in which the frames were made, not their place in the document: the frame of
  // e.html sits in the holder, ahead of those appended to the body, but was made last and is
  // listed last.
  EXPECT_THAT(run.out, HasSubstr("frames f.html,b.html,c.html,d.html,e.html\n"));
  // The values are in the order of the array in the script, with "fbcde" the five titles joined.
  // The line ends in a blank because there is no sixth frame: frames[5] is undefined, which join()
  // prints as nothing.
  EXPECT_THAT(run.out, HasSubstr("windows true 5 5 true fbcde true true true true true e \n"));
  // The registered scheme keeps its host, and a port when there is one. The scheme "other" was not
  // registered, so its URL has an opaque origin, which is written "null".
  EXPECT_THAT(run.out, HasSubstr("origin bundle://app bundle://app:5 null\n"));
}

}  // namespace
}  // namespace runtime
