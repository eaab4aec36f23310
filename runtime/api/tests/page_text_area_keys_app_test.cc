// The keys of text areas and fields in a real application, sent with sendInputEvent: Up, Down,
// Page Up and Page Down keep the column through shorter lines, `maxlength` bounds what is typed,
// pasted or broken into lines, typing comes back in runs with undo, a read-only area moves and
// copies without changing, and what is typed into an editable element is in its text nodes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// `step(name, events)` sends the events (a string is typed as chars, an array names a key and its
// modifiers), then F9, which the page answers with the input events it saw and the focused
// control's value and selection; the step's line is "name: what the page saw".
constexpr char kMain[] = R"JS(
const { app, PageWindow, pageMessages, clipboard } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false, pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } });
  const page = w.page;
  await new Promise((r) => { pageMessages.once('ready', r); page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href); });
  const events = (what) => typeof what === 'string'
      ? Array.from(what).map((c) => ({ type: 'char', keyCode: c }))
      : [{ type: 'keyDown', keyCode: what[0], modifiers: what.slice(1) }, { type: 'keyUp', keyCode: what[0], modifiers: what.slice(1) }];
  const step = async (name, ...keys) => {
    for (const key of keys) for (const event of events(key)) page.sendInputEvent(event);
    const seen = new Promise((r) => pageMessages.once('seen', (event, text) => r(text)));
    page.sendInputEvent({ type: 'keyDown', keyCode: 'F9' });
    console.log(name + ': ' + await seen);
  };
  const focus = (id, value, at) => page.executeJavaScript(
      `{ const c = document.getElementById('${id}'); c.focus(); ${value === undefined ? '' : `c.value = ${JSON.stringify(value)};`}
         ${at === undefined ? '' : `c.setSelectionRange(${at}, ${at});`} }`);

  await focus('area', 'abcdef\ngh\nijklmn\nopq\nrstuvwxyz', 6);
  await step('down', ['Down']);
  await step('down', ['Down']);
  await step('down', ['Down']);
  await step('down', ['Down']);
  await step('up twice', ['Up'], ['Up']);
  await step('left, up', ['Left'], ['Up']);
  await step('page down', ['PageDown']);
  await step('shift+page down', ['PageDown', 'shift']);
  await step('shift+page up', ['PageUp', 'shift']);
  await step('page up at the top', ['Home', 'control'], ['PageUp']);
  await focus('tall', '1\n2\n3\n4\n5\n6', 0);
  await step('page down by its rows', ['PageDown']);

  await focus('field');
  await step('typed past maxlength', 'abcdefg');
  clipboard.writeText('123456');
  await focus('short', 'ab', 2);
  await step('pasted into the room left', ['V', 'control']);
  await step('return with no room', ['Enter']);
  await step('return in the room made', ['Backspace'], ['Enter']);
  await focus('short', 'a', 1);
  await step('a pair of units does not fit the one left', '\u{1F600}\u{1F600}');

  await focus('area', '', 0);
  await step('typed', 'one two', ['Enter'], 'three', ['Backspace'], ['Backspace']);
  await step('undo', ['Z', 'control']);
  await step('undo', ['Z', 'control']);
  await step('undo', ['Z', 'control']);
  await step('undo', ['Z', 'control']);
  await step('undo past what the script set', ['Z', 'control']);
  await step('redo', ['Y', 'control']);
  await step('a move ends the run', ['Left'], 'x', ['End'], 'y', ['Z', 'control']);
  await focus('area', 'abcdef', 1);
  await step('deleted forward and undone', ['Delete'], ['Delete'], ['Delete'], ['Z', 'control']);

  await focus('fixed');
  await step('read-only: home, shift+end', ['Home', 'control'], ['End', 'shift']);
  await step('read-only: copy', ['C', 'control']);
  await step('read-only: no change', ['Backspace'], ['Delete'], 'x', ['Enter'], ['V', 'control'], ['X', 'control'],
             ['Z', 'control']);
  await step('read-only: down', ['Down']);
  console.log('clipboard: ' + JSON.stringify(clipboard.readText()));

  await focus('note');
  await step('editable: typed at the end', ['End', 'control'], '!');
  await step('editable: at the start, and a deletion', ['Home', 'control'], '_', ['Delete']);
  await step('editable: all of it deleted, then typed', ['A', 'control'], ['Backspace'], 'x');
  await step('editable: return, then typed', ['End', 'control'], ['Enter'], 'ok');
  clipboard.writeText('p\r\nq');
  await step('editable: lines pasted', ['V', 'control']);
  await step('editable: back over a line break', ['Backspace'], ['Backspace']);
  app.quit();
});
)JS";

constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  let log = [];
  document.addEventListener('input', (e) => log.push(`${e.inputType}:${e.data === null ? 'null' : JSON.stringify(e.data)}`));
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'F9') return;
    const c = document.activeElement;
    const state = c.tagName === 'DIV' ? JSON.stringify(c.innerHTML)
                                      : `${JSON.stringify(c.value)} ${c.selectionStart},${c.selectionEnd},${c.selectionDirection}`;
    pageIpc.send('seen', `${log.join(' ')} | ${state}`);
    log = [];
  });
  pageIpc.send('ready');
});
)JS";

constexpr char kPage[] = R"HTML(<body>
<textarea id=area rows=2></textarea><textarea id=tall rows=4></textarea>
<input id=field maxlength=5><textarea id=short maxlength=" 4 "></textarea>
<textarea id=fixed readonly>fixed
text</textarea>
<div id=note contenteditable><b>bold</b> text</div>
</body>)HTML";

TEST(PageTextAreaKeysAppTest, LinesPagesMaxLengthUndoRunsAndReadOnlyAreas) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::map<std::string, std::string> files = {{"package.json", R"({"main": "main.js"})"},
                                                    {"main.js", kMain},
                                                    {"preload.js", kPreload},
                                                    {"index.html", kPage}};
  testing::AppOutcome run = testing::RunAppFiles(temp.GetPath(), files);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const char* line : {
           // The column (6) is kept through the short lines and found again on the long ones.
           "down:  | \"abcdef\\ngh\\nijklmn\\nopq\\nrstuvwxyz\" 9,9,forward\n"
           "down:  | \"abcdef\\ngh\\nijklmn\\nopq\\nrstuvwxyz\" 16,16,forward\n"
           "down:  | \"abcdef\\ngh\\nijklmn\\nopq\\nrstuvwxyz\" 20,20,forward\n"
           "down:  | \"abcdef\\ngh\\nijklmn\\nopq\\nrstuvwxyz\" 27,27,forward\n"
           "up twice:  | \"abcdef\\ngh\\nijklmn\\nopq\\nrstuvwxyz\" 16,16,forward\n",
           // Another move sets the column anew.
           "left, up:  | \"abcdef\\ngh\\nijklmn\\nopq\\nrstuvwxyz\" 9,9,forward\n",
           // A page is the area's two rows, at the column the Left before set; past the last line
           // is the text's end.
           "page down:  | \"abcdef\\ngh\\nijklmn\\nopq\\nrstuvwxyz\" 20,20,forward\n"
           "shift+page down:  | \"abcdef\\ngh\\nijklmn\\nopq\\nrstuvwxyz\" 20,30,forward\n"
           "shift+page up:  | \"abcdef\\ngh\\nijklmn\\nopq\\nrstuvwxyz\" 15,20,backward\n"
           "page up at the top:  | \"abcdef\\ngh\\nijklmn\\nopq\\nrstuvwxyz\" 0,0,forward\n",
           "page down by its rows:  | \"1\\n2\\n3\\n4\\n5\\n6\" 8,8,forward\n",
           "typed past maxlength: insertText:\"a\" insertText:\"b\" insertText:\"c\" insertText:\"d\" insertText:\"e\" | "
           "\"abcde\" 5,5,forward\n",
           "pasted into the room left: insertFromPaste:\"12\" | \"ab12\" 4,4,forward\n"
           "return with no room:  | \"ab12\" 4,4,forward\n"
           "return in the room made: deleteContentBackward:null insertLineBreak:null | \"ab1\\n\" 4,4,forward\n",
           "a pair of units does not fit the one left: insertText:\"\U0001F600\" | \"a\U0001F600\" 3,3,forward\n",
           "typed: insertText:\"o\" insertText:\"n\" insertText:\"e\" insertText:\" \" insertText:\"t\" insertText:\"w\" "
           "insertText:\"o\" insertLineBreak:null insertText:\"t\" insertText:\"h\" insertText:\"r\" insertText:\"e\" "
           "insertText:\"e\" deleteContentBackward:null deleteContentBackward:null | \"one two\\nthr\" 11,11,forward\n",
           // The two deletions (undone with what they took selected), the typed word, the line
           // break, the typed words: each one step.
           "undo: historyUndo:null | \"one two\\nthree\" 11,13,forward\n"
           "undo: historyUndo:null | \"one two\\n\" 8,8,forward\n"
           "undo: historyUndo:null | \"one two\" 7,7,forward\n"
           "undo: historyUndo:null | \"\" 0,0,forward\n"
           "undo past what the script set:  | \"\" 0,0,forward\n"
           "redo: historyRedo:null | \"one two\" 7,7,forward\n",
           "a move ends the run: insertText:\"x\" insertText:\"y\" historyUndo:null | \"one twxo\" 8,8,forward\n",
           "deleted forward and undone: deleteContentForward:null deleteContentForward:null deleteContentForward:null "
           "historyUndo:null | \"abcdef\" 1,4,forward\n",
           "read-only: home, shift+end:  | \"fixed\\ntext\" 0,5,forward\n"
           "read-only: copy:  | \"fixed\\ntext\" 0,5,forward\n"
           "read-only: no change:  | \"fixed\\ntext\" 0,5,forward\n"
           "read-only: down:  | \"fixed\\ntext\" 10,10,forward\n"
           "clipboard: \"fixed\"\n",
           // An editable element's text nodes hold what is typed, its elements staying.
           "editable: typed at the end: insertText:\"!\" | \"<b>bold</b> text!\"\n"
           "editable: at the start, and a deletion: insertText:\"_\" deleteContentForward:null | \"<b>_old</b> text!\"\n"
           "editable: all of it deleted, then typed: deleteContentBackward:null insertText:\"x\" | \"<b>x</b>\"\n",
           // Return and pasted line breaks are br elements, never a line break in a text.
           "editable: return, then typed: insertLineBreak:null insertText:\"o\" insertText:\"k\" | \"<b>x<br>ok</b>\"\n"
           "editable: lines pasted: insertFromPaste:\"p\\nq\" | \"<b>x<br>okp<br>q</b>\"\n"
           "editable: back over a line break: deleteContentBackward:null deleteContentBackward:null | \"<b>x<br>okp</b>\"\n",
       })
    EXPECT_THAT(run.out, HasSubstr(line));
}

}  // namespace
}  // namespace runtime
