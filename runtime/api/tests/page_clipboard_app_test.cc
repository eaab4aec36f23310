// A page's own clipboard calls in a real application, on the clipboard without a display:
// navigator.clipboard's writeText and readText and document.execCommand's copy, cut, paste and
// selectAll on the focused field, each as the page's focus and the user's activation allow it;
// write() and read() with ClipboardItems of text, HTML and PNG; the copy, cut and paste events of
// the commands and the keys, whose listeners take the command over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// `page(code, gesture)` runs `code` (the body of an async function answering a string) in the page,
// as the user's gesture or not; a rejection answers "name: message". The steps without an
// activation come before the first one that grants it, so none is live for them.
constexpr char kMain[] = R"JS(
const { app, PageWindow, pageMessages, clipboard } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false, pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } });
  const page = w.page;
  await new Promise((r) => { pageMessages.once('ready', r); page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href); });
  const run = (code, gesture = false) => page.executeJavaScript(
      `(async () => { try { ${code} } catch (e) { return e.name + ': ' + e.message; } })()`, gesture);
  const log = async (name, code, gesture) => console.log(`${name}: ${await run(code, gesture)} | ${JSON.stringify(clipboard.readText())}`);

  clipboard.writeText('from the application');
  await log('types', "return [typeof navigator.clipboard.writeText, typeof document.execCommand].join(' ')");
  await log('read without an activation', 'return await navigator.clipboard.readText()');
  await log('paste without an activation',
            "const f = document.getElementById('field'); f.focus(); f.value = 'ab'; f.select();" +
            "return document.execCommand('paste') + ' ' + document.queryCommandEnabled('paste') + ' ' + f.value");
  // The page has the focus once it is given it (a page of a hidden window never had it).
  w.focusPage();
  await log('write with the focus', "await navigator.clipboard.writeText('page text'); return 'written'");
  await log('copy with the focus', "return document.execCommand('copy') + ' ' + document.queryCommandEnabled('copy')");
  w.blurPage();
  await log('write without either', "await navigator.clipboard.writeText('lost'); return 'written'");
  await log('copy without either', "return document.execCommand('copy') + ' ' + document.queryCommandEnabled('copy')");
  await log('write with an activation', "await navigator.clipboard.writeText(42); return 'written'", true);
  await log('read without the focus', 'return await navigator.clipboard.readText()', true);
  w.focusPage();
  await log('read with both', 'return await navigator.clipboard.readText()', true);

  // A key's handler, as a page's button would: the user's activation and the page's focus.
  clipboard.writeText('one\r\ntwo');
  const done = new Promise((r) => pageMessages.once('done', (event, text) => r(text)));
  page.sendInputEvent({ type: 'keyDown', keyCode: 'F8' });
  console.log(await done);
  console.log('after: ' + JSON.stringify(clipboard.readText()));
  app.quit();
});
)JS";

// Sends 'ready' after its listeners are in place, so the main script cannot press F8 too early.
// The steps build on each other: pasting at the start of "hello world" gives "onetwohello world",
// copying 0 to 5 takes "onetw", and cutting 3 to 8 takes "twohe" and leaves "onello world".
// state() empties `seen` as it reports, so a step shows the input events since the last report and
// not older ones. The answers are gathered in `out` and sent as one 'done' message, which the main
// script prints in one piece.
constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const seen = [];
  document.addEventListener('input', (e) => seen.push(`${e.inputType}:${JSON.stringify(e.data)}`));
  document.addEventListener('keydown', async (e) => {
    if (e.key !== 'F8') return;
    const out = [];
    const f = document.getElementById('field');
    const state = () => `${JSON.stringify(f.value)} ${f.selectionStart},${f.selectionEnd} ${seen.splice(0).join(' ')}`;
    out.push('read: ' + JSON.stringify(await navigator.clipboard.readText()));
    f.focus();
    f.value = 'hello world';
    f.setSelectionRange(0, 0);
    out.push('paste: ' + document.execCommand('paste') + ' ' + state());
    f.setSelectionRange(0, 5);
    out.push('copy: ' + document.execCommand('copy') + ' ' + JSON.stringify(await navigator.clipboard.readText()));
    f.setSelectionRange(5, 5);
    out.push('nothing selected: ' + document.execCommand('copy') + ' ' + document.queryCommandEnabled('copy') + ' ' +
             JSON.stringify(await navigator.clipboard.readText()));
    f.setSelectionRange(3, 8);
    out.push('cut: ' + document.execCommand('Cut') + ' ' + state() + ' ' + JSON.stringify(await navigator.clipboard.readText()));
    out.push('select all: ' + document.execCommand('selectAll') + ' ' + state());
    const p = document.getElementById('secret');
    p.focus();
    p.select();
    out.push('password: ' + document.execCommand('copy') + ' ' + document.queryCommandEnabled('copy') + ' ' +
             document.execCommand('cut') + ' ' + JSON.stringify(p.value) + ' ' +
             JSON.stringify(await navigator.clipboard.readText()));
    const r = document.getElementById('fixed');
    r.focus();
    r.select();
    out.push('read-only: ' + document.queryCommandEnabled('copy') + ' ' + document.queryCommandEnabled('cut') + ' ' +
             document.queryCommandEnabled('paste') + ' ' + document.execCommand('paste') + ' ' + JSON.stringify(r.value));
    out.push('commands: ' + ['copy', 'CUT', 'paste', 'selectall', 'bold', 'undo']
        .map((c) => `${c}=${document.queryCommandSupported(c)}/${document.execCommand(c)}`).join(' '));
    pageIpc.send('done', out.join('\n'));
  });
  pageIpc.send('ready');
});
)JS";

// The scripts look these fields up by id. They stand for three cases: `field` can be edited,
// `secret` has a selection that must not reach the clipboard, and `fixed` can be copied from but
// not changed.
constexpr char kPage[] = R"HTML(<body>
<input id=field><input id=secret type=password value=hidden><textarea id=fixed readonly>fixed</textarea>
</body>)HTML";

// The main script walks through the combinations of focus and activation, and the clipboard text
// logged after a step shows whether it took effect. The refused paste leaves "ab" selected in the
// field, and that selection is what the later copy with the focus puts on the clipboard, so those
// steps cannot be swapped. The write of 'lost' is refused and "ab" stays. writeText(42) then
// succeeds on the activation alone and stores the string "42", which the refused read leaves in
// place and the last read returns. The F8 part starts from fresh text with a line break in it.
TEST(PageClipboardAppTest, WritesNeedTheFocusOrAnActivationReadsBothAndCommandsActOnTheFocusedField) {
  base::ScopedTempDir temp;
  // Fatal, because the application's files are written under this directory and nothing after this
  // makes sense without it.
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  // The names are part of the contract between the files: package.json names main.js as the entry,
  // and main.js looks for preload.js and index.html beside itself. Renaming a key here means
  // changing the path in the script too.
  const std::map<std::string, std::string> files = {{"package.json", R"({"main": "main.js"})"},
                                                    {"main.js", kMain},
                                                    {"preload.js", kPreload},
                                                    {"index.html", kPage}};
  testing::AppOutcome run = testing::RunAppFiles(temp.GetPath(), files);
  // A refusal inside the page is caught there and logged as "name: message", so it does not change
  // the exit code. Both streams are printed on failure because the last line logged tells how far
  // the script got.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The entries are looked for one by one, so their order in the output is not checked. The block
  // from "read:" to "undo=" is an exception: its literals have no commas between them and join
  // into one string, which must appear unbroken. A comma added there would weaken the check. In
  // that block a copy with nothing selected, or of the password, still returns true while
  // queryCommandEnabled says false, and the clipboard text after it shows that nothing was copied.
  // 'Cut' and 'CUT' work like 'cut', as command names ignore case.
  for (const char* line : {
           "types: function function | \"from the application\"\n",
           "read without an activation: NotAllowedError: Read permission denied. | \"from the application\"\n",
           "paste without an activation: false false ab | \"from the application\"\n",
           "write with the focus: written | \"page text\"\n",
           "copy with the focus: true true | \"ab\"\n",
           "write without either: NotAllowedError: Write permission denied. | \"ab\"\n",
           "copy without either: false false | \"ab\"\n",
           "write with an activation: written | \"42\"\n",
           "read without the focus: NotAllowedError: Read permission denied. | \"42\"\n",
           "read with both: 42 | \"42\"\n",
           // A field keeps one line of what is pasted.
           "read: \"one\\r\\ntwo\"\n"
           "paste: true \"onetwohello world\" 6,6 insertFromPaste:\"onetwo\"\n"
           "copy: true \"onetw\"\n"
           "nothing selected: true false \"onetw\"\n"
           "cut: true \"onello world\" 3,3 deleteByCut:null \"twohe\"\n"
           "select all: true \"onello world\" 0,12 \n"
           "password: true false true \"hidden\" \"twohe\"\n"
           "read-only: true false false false \"fixed\"\n"
           "commands: copy=true/true CUT=true/true paste=true/false selectall=true/true bold=false/false "
           "undo=false/false\n",
           // The read-only area's copy was the last.
           "after: \"fixed\"\n",
       })
    EXPECT_THAT(run.out, HasSubstr(line)) << run.err;
}

// `page(code)` runs `code` (the body of an async function answering a string) in the focused page
// as the user's gesture; a rejection or throw answers "name: message". Each line logged ends with
// the clipboard's text and HTML as the application reads them.
constexpr char kItemsMain[] = R"JS(
const { app, PageWindow, pageMessages, clipboard, imageModule } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const kPng = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false, pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } });
  const page = w.page;
  await new Promise((r) => { pageMessages.once('ready', r); page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href); });
  w.focusPage();
  const run = (code, gesture = true) => page.executeJavaScript(
      `(async () => { try { ${code} } catch (e) { return e.name + ': ' + e.message; } })()`, gesture);
  const state = () => `${JSON.stringify(clipboard.readText())} ${JSON.stringify(clipboard.readHTML())}`;
  const log = async (name, code, gesture) => console.log(`${name}: ${await run(code, gesture)} | ${state()}`);

  // Items.
  await log('item', "const i = new ClipboardItem({ 'text/plain': 'a', 'text/html': Promise.resolve(new Blob(['<b>b</b>'])) });" +
            "const b = await i.getType('text/plain');" +
            "return [i.types.join(','), i.presentationStyle, b.type, await b.text(), (await i.getType('text/html')).size].join(' ')");
  await log('no type', "return await new ClipboardItem({ 'text/plain': 'a' }).getType('text/html')");
  await log('empty item', 'return new ClipboardItem({})');
  await log('supports', "return ['text/plain', 'text/html', 'image/png', 'image/jpeg', 'web text/x'].map((t) => ClipboardItem.supports(t)).join(' ')");
  // Writes.
  await log('write', "await navigator.clipboard.write([new ClipboardItem({ 'text/plain': 'plain é', " +
            "'text/html': new Blob(['<i>marked é</i>'], { type: 'text/html' }) })]); return 'written'");
  await log('unsupported', "await navigator.clipboard.write([new ClipboardItem({ 'text/plain': 'x', 'image/jpeg': 'y' })]); return 'written'");
  await log('two items', "await navigator.clipboard.write([new ClipboardItem({ 'text/plain': 'x' }), new ClipboardItem({ 'text/plain': 'y' })]); return 'written'");
  await log('not an item', "await navigator.clipboard.write([{ 'text/plain': 'x' }]); return 'written'");
  await log('png', `const bytes = Uint8Array.from(atob('${kPng}'), (c) => c.charCodeAt(0));` +
            "await navigator.clipboard.write([new ClipboardItem({ 'image/png': new Blob([bytes], { type: 'image/png' }) })]); return 'written'");
  console.log('image ' + JSON.stringify(clipboard.readImage().dimensions()) + ' ' + clipboard.availableFormats().join(','));
  await log('not a png', "await navigator.clipboard.write([new ClipboardItem({ 'image/png': new Blob(['nope']) })]); return 'written'");
  // Reads.
  clipboard.write({ text: 'to read', html: '<u>to read</u>' });
  await log('read', 'const items = await navigator.clipboard.read();' +
            "return [items.length, items[0].types.join(','), await (await items[0].getType('text/plain')).text()," +
            "await (await items[0].getType('text/html')).text()].join(' ')");
  clipboard.writeImage(imageModule.createFromBinary(Buffer.from(kPng, 'base64')));
  await log('read an image', "const [item] = await navigator.clipboard.read(); const png = await item.getType('image/png');" +
            'return [item.types.join(), png.type, new Uint8Array(await png.arrayBuffer()).slice(1, 4).join()].join(" ")');
  clipboard.clear();
  await log('read nothing', 'return (await navigator.clipboard.read()).length');
  // The gates are writeText's and readText's: without the focus a read is refused.
  w.blurPage();
  await log('read without the focus', 'return await navigator.clipboard.read()');
  w.focusPage();

  // Events: the page's listeners (preload.js) do what `mode` says for each event type.
  const events = async (name, mode, code) => {
    await run(`window.mode = ${JSON.stringify(mode)}; window.seen = []; return ''`);
    await log(name, `const f = document.getElementById('field'); f.focus(); ${code}; ` +
              "return window.seen.join(' ') + ' / ' + JSON.stringify(f.value)");
  };
  clipboard.writeText('before');
  await events('copy', {}, "f.value = 'hello world'; f.setSelectionRange(0, 5); document.execCommand('copy')");
  await events('copy taken over', { copy: 'set' }, "f.setSelectionRange(6, 11); document.execCommand('copy')");
  await events('copy prevented with nothing set', { copy: 'prevent' }, "document.execCommand('copy')");
  await events('cut taken over', { cut: 'set' }, "f.setSelectionRange(0, 5); document.execCommand('cut')");
  await events('cut', {}, "f.setSelectionRange(0, 6); document.execCommand('cut')");
  clipboard.write({ text: 'pasted', html: '<b>pasted</b>' });
  await events('paste', {}, "f.setSelectionRange(0, 0); document.execCommand('paste')");
  await events('paste prevented', { paste: 'prevent' }, "f.setSelectionRange(0, 0); document.execCommand('paste')");
  await events('nested', { copy: 'nested' }, "f.setSelectionRange(0, 3); document.execCommand('copy')");
  // The keys, on the field and on the page outside it.
  await run("window.mode = { copy: 'set', paste: 'prevent' }; window.seen = []; const f = document.getElementById('field');" +
            "f.focus(); f.setSelectionRange(0, 2); return ''");
  page.sendInputEvent({ type: 'keyDown', keyCode: 'C', modifiers: ['control'] });
  page.sendInputEvent({ type: 'keyDown', keyCode: 'V', modifiers: ['control'] });
  await log('keys', "return window.seen.join(' ') + ' / ' + JSON.stringify(document.getElementById('field').value)");
  await run("window.mode = {}; window.seen = []; document.activeElement.blur(); return ''");
  page.sendInputEvent({ type: 'keyDown', keyCode: 'V', modifiers: ['control'] });
  page.sendInputEvent({ type: 'keyDown', keyCode: 'X', modifiers: ['control'] });
  await log('keys outside a field', "return window.seen.join(' ')");
  // The application's own commands (what its menus' Copy, Cut and Paste call) go the keys' way.
  const command = async (name, mode, call, code = "document.getElementById('field').value") => {
    await run(`window.mode = ${JSON.stringify(mode)}; window.seen = []; return ''`);
    call();
    await log(name, `return window.seen.join(' ') + ' / ' + JSON.stringify(${code})`);
  };
  await run("const f = document.getElementById('field'); f.focus(); f.value = 'menu text'; f.setSelectionRange(0, 4); return ''");
  await command('copy()', { copy: 'set' }, () => page.copy());
  await command('cut()', {}, () => page.cut());
  await command('paste()', {}, () => page.paste());
  await command('paste() prevented', { paste: 'prevent' }, () => page.pasteMatchingStyle());
  // So do undo, redo and the deletion of the selection: with their input events.
  await command('undo()', {}, () => page.undo());
  await command('redo()', {}, () => page.redo());
  await command('deleteSelection()', {}, () => { page.selectAll(); page.deleteSelection(); });
  await run("const s = document.getElementById('secret'); s.focus(); s.select(); return ''");
  await command('copy() of a password', {}, () => page.copy(), "document.getElementById('secret').value");
  // A read-only area's text is selected and copied as with the keys.
  await run("const r = document.getElementById('fixed'); r.focus(); r.setSelectionRange(0, 0); return ''");
  const range = "(() => { const r = document.getElementById('fixed'); return r.selectionStart + ',' + r.selectionEnd; })()";
  await command('selectAll() in a read-only area', {}, () => page.selectAll(), range);
  await command('copy() in a read-only area', {}, () => page.copy(), range);
  app.quit();
});
)JS";

// The page's listeners report each event (its type, target, kind and data) and, by `mode`: 'set'
// puts their own data and prevents it, 'prevent' prevents it, 'nested' copies again from inside.
constexpr char kItemsPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => pageIpc.send('ready'));
)JS";

// The script runs while the page is parsed, so its listeners exist before the load event that
// makes the preload script report 'ready'. They sit on the document and rely on bubbling; a target
// without an id is reported by its tag, as in paste@BODY. `what` is built before setData is
// called, so copy and cut show an empty type list even in 'set' mode. The 'ignored' text tries to
// change a paste's data and must have no effect. In 'nested' mode the inner copy is refused and
// reports again:false, so the listener does not call itself without end.
constexpr char kItemsPage[] = R"HTML(<body>
<input id=field><input id=secret type=password value=hidden><textarea id=fixed readonly>fixed</textarea>
<script>
window.seen = [];
window.mode = {};
for (const type of ['copy', 'cut', 'paste']) {
  document.addEventListener(type, (e) => {
    const d = e.clipboardData;
    const what = `${e.type}@${e.target.id || e.target.tagName}:${e instanceof ClipboardEvent},${d instanceof DataTransfer},` +
                 `${e.bubbles},${e.cancelable},${e.isTrusted}[${d.types.join(',')}]`;
    window.seen.push(type === 'paste' ? `${what}${JSON.stringify(d.getData('text'))}${JSON.stringify(d.getData('text/html'))}` : what);
    if (type === 'paste') d.setData('text/plain', 'ignored');
    const mode = window.mode[type];
    if (mode === 'set') {
      d.setData('Text', `${type} own`);
      d.setData('text/html', `<s>${type} own</s>`);
      d.setData('application/x-other', 'dropped');
    }
    if (mode === 'set' || mode === 'prevent') e.preventDefault();
    if (mode === 'nested') window.seen.push('again:' + document.execCommand('copy'));
  });
}
document.addEventListener('input', (e) => window.seen.push(`${e.inputType}:${JSON.stringify(e.data)}`));
</script>
</body>)HTML";

// The clipboard and the field carry over from step to step, so a step moved or removed changes the
// lines after it. In the field, "hello world" survives the cut that a listener takes over; the
// plain cut of 0 to 6 then removes "hello " and leaves "world", the paste at 0 makes
// "pastedworld", and the nested copy of 0 to 3 yields "pas". The menu commands start again from
// "menu text": cut() takes "menu", paste() puts it back, undo() returns to " text", redo() to
// "menu text", and deleteSelection() empties the field.
TEST(PageClipboardAppTest, ClipboardItemsBothWaysAndTheCopyCutAndPasteEventsListenersTakeOver) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  // Same layout as the test above with other contents. Here the clipboard listeners live in
  // index.html, where the page's script shares window.mode and window.seen with the code the main
  // script runs in the page; preload.js just reports that the page has loaded.
  const std::map<std::string, std::string> files = {{"package.json", R"({"main": "main.js"})"},
                                                    {"main.js", kItemsMain},
                                                    {"preload.js", kItemsPreload},
                                                    {"index.html", kItemsPage}};
  testing::AppOutcome run = testing::RunAppFiles(temp.GetPath(), files);
  // Errors thrown by ClipboardItem or the clipboard calls are part of the expected output and
  // leave the exit code alone. A failure here comes from the application or its main script, so
  // the comparisons below would tell little.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // A line ends with the clipboard's text and HTML, so a refused write is proved by the old
  // content still standing there: after the image/jpeg, two-item and non-item writes it is the
  // "plain é" pair. Those last two entries stop after the text and leave the HTML unchecked. In
  // the first line, 8 is the size of the blob <b>b</b>, handed to the item through a promise: 3
  // characters, 1 and 4. The image read back is checked by its bytes 1 to 3, where 80,78,71 are
  // the letters PNG that the format's signature holds.
  for (const char* line : {
           "item: text/plain,text/html unspecified text/plain a 8 | \"\" \"\"\n",
           "no type: NotFoundError: Failed to execute 'getType' on 'ClipboardItem': The type was not found | \"\" \"\"\n",
           "empty item: TypeError: Failed to construct 'ClipboardItem': Empty dictionary argument | \"\" \"\"\n",
           "supports: true true true false false | \"\" \"\"\n",
           "write: written | \"plain é\" \"<i>marked é</i>\"\n",
           "unsupported: NotAllowedError: Type image/jpeg not supported on write. | \"plain é\" \"<i>marked é</i>\"\n",
           "two items: NotAllowedError: Support for multiple ClipboardItems is not implemented. | \"plain é\"",
           "not an item: TypeError: Failed to execute 'write' on 'Clipboard': Failed to convert value to 'ClipboardItem'. | "
           "\"plain é\"",
           // The image alone replaced the text.
           "png: written | \"\" \"\"\nimage {\"width\":1,\"height\":1} image/png\n",
           "not a png: DataError: Failed to decode the image/png data. | \"\" \"\"\n",
           "read: 1 text/plain,text/html to read <u>to read</u> | \"to read\" \"<u>to read</u>\"\n",
           "read an image: image/png image/png 80,78,71 | \"\" \"\"\n",
           "read nothing: 0 | \"\" \"\"\n",
           "read without the focus: NotAllowedError: Read permission denied. | \"\" \"\"\n",
           // Unprevented, the selection goes on the clipboard; prevented, what the listener set (of
           // the formats a page may write), or nothing; a command from inside a listener is refused.
           "copy: copy@field:true,true,true,true,true[] / \"hello world\" | \"hello\" \"\"\n",
           "copy taken over: copy@field:true,true,true,true,true[] / \"hello world\" | \"copy own\" \"<s>copy own</s>\"\n",
           "copy prevented with nothing set: copy@field:true,true,true,true,true[] / \"hello world\" | \"copy own\" "
           "\"<s>copy own</s>\"\n",
           "cut taken over: cut@field:true,true,true,true,true[] / \"hello world\" | \"cut own\" \"<s>cut own</s>\"\n",
           "cut: cut@field:true,true,true,true,true[] deleteByCut:null / \"world\" | \"hello \" \"\"\n",
           // A paste's data is the clipboard's, for reading only.
           "paste: paste@field:true,true,true,true,true[text/plain,text/html]\"pasted\"\"<b>pasted</b>\" "
           "insertFromPaste:\"pasted\" / \"pastedworld\" | \"pasted\" \"<b>pasted</b>\"\n",
           "paste prevented: paste@field:true,true,true,true,true[text/plain,text/html]\"pasted\"\"<b>pasted</b>\" / "
           "\"pastedworld\" | \"pasted\" \"<b>pasted</b>\"\n",
           "nested: copy@field:true,true,true,true,true[] again:false / \"pastedworld\" | \"pas\" \"\"\n",
           "keys: copy@field:true,true,true,true,true[] paste@field:true,true,true,true,true[text/plain,text/html]"
           "\"copy own\"\"<s>copy own</s>\" / \"pastedworld\" | \"copy own\" \"<s>copy own</s>\"\n",
           "keys outside a field: paste@BODY:true,true,true,true,true[text/plain,text/html]\"copy own\"\"<s>copy own</s>\" "
           "cut@BODY:true,true,true,true,true[] | \"copy own\" \"<s>copy own</s>\"\n",
           // The application's commands: the events first, their listeners taking over as from the keys;
           // a password's selection stays off the clipboard.
           "copy(): copy@field:true,true,true,true,true[] / \"menu text\" | \"copy own\" \"<s>copy own</s>\"\n",
           "cut(): cut@field:true,true,true,true,true[] deleteByCut:null / \" text\" | \"menu\" \"\"\n",
           "paste(): paste@field:true,true,true,true,true[text/plain]\"menu\"\"\" insertFromPaste:\"menu\" / "
           "\"menu text\" | \"menu\" \"\"\n",
           "paste() prevented: paste@field:true,true,true,true,true[text/plain]\"menu\"\"\" / \"menu text\" | "
           "\"menu\" \"\"\n",
           "undo(): historyUndo:null / \" text\" | \"menu\" \"\"\n",
           "redo(): historyRedo:null / \"menu text\" | \"menu\" \"\"\n",
           "deleteSelection(): deleteContent:null / \"\" | \"menu\" \"\"\n",
           "copy() of a password: copy@secret:true,true,true,true,true[] / \"hidden\" | \"menu\" \"\"\n",
           "selectAll() in a read-only area:  / \"0,5\" | \"menu\" \"\"\n",
           "copy() in a read-only area: copy@fixed:true,true,true,true,true[] / \"0,5\" | \"fixed\" \"\"\n",
       })
    EXPECT_THAT(run.out, HasSubstr(line)) << run.err;
}

// An image on the clipboard is a paste's file (named image.png, of the clipboard's PNG), beside its
// text: from the keys, execCommand('paste') and the application's paste() alike.
TEST(PageClipboardAppTest, AnImageOnTheClipboardIsAPastesFile) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  // The application gets a subdirectory of its own, so the window state file, placed one level up
  // in the temporary directory, does not end up among its files.
  const std::filesystem::path dir = temp.GetPath().value() / std::filesystem::path("app");
  std::filesystem::create_directories(dir);
  // With isolatedScriptWorld off, the page's script uses pageIpc directly and no preload file is
  // needed. The main script calls pasted() before it triggers a paste, so the reply cannot arrive
  // before someone listens for it; for the same reason it awaits the message and not the call that
  // runs the command. The page's listener reads types, files, items and text before its first
  // await, since a paste's data can be read just while the event is being dispatched. The File it
  // took remains usable afterwards, when createImageBitmap decodes it to get the size.
  const std::map<std::string, std::string> files = {
      {"package.json", R"({"main": "main.js"})"},
      {"main.js", R"JS(
const { app, PageWindow, pageMessages, clipboard, imageModule } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  const page = w.page;
  await new Promise((r) => { pageMessages.once('ready', r); page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href); });
  w.focusPage();
  const pasted = () => new Promise((r) => pageMessages.once('pasted', (event, text) => r(text)));
  const image = imageModule.createFromPixels(Buffer.alloc(3 * 2 * 4, 255), { width: 3, height: 2 });
  clipboard.write({ text: 'beside', image });
  let next = pasted();
  page.sendInputEvent({ type: 'keyDown', keyCode: 'V', modifiers: ['control'] });
  console.log('keys: ' + await next);
  next = pasted();
  page.executeJavaScript("document.execCommand('paste')", true);
  console.log('command: ' + await next);
  next = pasted();
  page.paste();
  console.log('paste(): ' + await next);
  clipboard.writeText('text alone');
  next = pasted();
  page.paste();
  console.log('text: ' + await next);
  app.quit();
});
)JS"},
      {"index.html", R"HTML(<body><script>
document.addEventListener('paste', async (e) => {
  const d = e.clipboardData;
  const file = d.files[0];
  const kinds = [...d.items].map((item) => item.kind + ':' + item.type).join(',');
  let what = `[${d.types.join(',')}] ${d.files.length} ${kinds} ${JSON.stringify(d.getData('text/plain'))}`;
  if (file) {
    const bitmap = await createImageBitmap(file);
    what += ` ${file.name} ${file.type} ${file instanceof File} ${bitmap.width}x${bitmap.height}`;
  }
  pageIpc.send('pasted', what);
});
window.addEventListener('load', () => pageIpc.send('ready'));
</script></body>)HTML"}};
  // The files are written by hand here because the directory to run is not the temporary directory
  // itself. A write that fails ends the test at once, before the application starts with a file
  // missing.
  for (const auto& [name, text] : files) ASSERT_TRUE(base::WriteFile(base::FilePath((dir / name).string()), text));
  // The directory is passed, not a script, so the entry point comes from the "main" key of
  // package.json. The blob download test passes the path of main.js instead and needs no
  // package.json.
  testing::AppOutcome run = testing::RunApplication(dir.string(), temp.GetPath(),
                                                    {{"BRONTILE_WINDOW_STATE", temp.GetPath().value() + "/windows.json"}});
  // Checked before the output is compared, so a run that broke off is reported with its own
  // messages and not just as a text mismatch.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The parts follow the order in which the listener builds `what`: the types, the number of
  // files, kind and type of the items, the text, then name, type, the File check and the size. The
  // data lists two items but one file, because the text is an item of kind string. The type list
  // names the image as "Files" and not as image/png. The size 3x2 comes from the pixel buffer of 3
  // * 2 * 4 = 24 bytes, four for a pixel, so it shows that the clipboard's picture came through
  // whole.
  const std::string image = "[text/plain,Files] 1 string:text/plain,file:image/png \"beside\" image.png image/png true 3x2\n";
  // One string serves the three ways to paste, which is how the test requires them to agree to the
  // last character. After writeText the image is gone from the clipboard: no "Files" type, 0 files
  // and a single item. The listener then skips the part about the file, so the line ends with the
  // quoted text. Since the whole output is compared, a stray line printed by the script would also
  // fail the test.
  EXPECT_EQ(run.out, "keys: " + image + "command: " + image + "paste(): " + image +
                         "text: [text/plain] 0 string:text/plain \"text alone\"\n");
}

}  // namespace
}  // namespace runtime
