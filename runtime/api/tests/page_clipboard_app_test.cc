// A page's own clipboard calls in a real application, on the clipboard without a display:
// navigator.clipboard's writeText and readText and document.execCommand's copy, cut, paste and
// selectAll on the focused field, each as the page's focus and the user's activation allow it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/files/file_util.h"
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

constexpr char kPage[] = R"HTML(<body>
<input id=field><input id=secret type=password value=hidden><textarea id=fixed readonly>fixed</textarea>
</body>)HTML";

TEST(PageClipboardAppTest, WritesNeedTheFocusOrAnActivationReadsBothAndCommandsActOnTheFocusedField) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::filesystem::path dir = temp.GetPath().value() / std::filesystem::path("app");
  std::filesystem::create_directories(dir);
  const std::map<std::string, std::string> files = {{"package.json", R"({"main": "main.js"})"},
                                                    {"main.js", kMain},
                                                    {"preload.js", kPreload},
                                                    {"index.html", kPage}};
  for (const auto& [name, text] : files) ASSERT_TRUE(base::WriteFile(base::FilePath((dir / name).string()), text));
  testing::AppOutcome run = testing::RunApplication(dir.string(), temp.GetPath(),
                                                    {{"BRONTILE_WINDOW_STATE", temp.GetPath().value() + "/windows.json"}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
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

}  // namespace
}  // namespace runtime
