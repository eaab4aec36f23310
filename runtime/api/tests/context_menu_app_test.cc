// Context menus in a real application: a contextmenu nobody prevented becomes the page's
// context-menu event with the asking frame (the pointer's record goes to the frame under it, at
// the point in the view); a prevented one asks for nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

// Each wait is set up before the action that ends it: said() listens before the page loads and
// before each input event, so a quick message from the child cannot be missed. The child counts
// its contextmenu events and reports the count 50 ms later, which tells the script that an event
// arrived even when no menu follows. The further 200 ms before the report give an unwanted second
// menu time to show up in lines.
constexpr char kContextMenuMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const page = new PageWindow({ show: false }).page;
  // The child frame reports through its console.
  const said = (text) => new Promise((resolve) => {
    const listener = (event, level, message) => { if (message === text) { page.off('console-output', listener); resolve(); } };
    page.on('console-output', listener);
  });
  const lines = [];
  page.on('context-menu', (event, params) => {
    const child = page.mainFrame.frames[0];
    lines.push('menu ' + [params.x, params.y, params.isEditable, params.frame === child, params.frame.url.endsWith('/child.html'),
                          Object.keys(params).includes('frame')].join(' '));
  });
  // The child's field takes focus once the child has loaded; then the child says so.
  const focused = said('focused');
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  await focused;
  let seen = said('seen 1');
  // Both over the child's document (its iframe's box is 10..310 across, from 52 down).
  page.sendInputEvent({ type: 'contextMenu', x: 30, y: 80, button: 'right' });
  await seen;
  seen = said('seen 2');
  page.sendInputEvent({ type: 'contextMenu', x: 40, y: 90, button: 'right' });
  await seen;
  await new Promise((resolve) => setTimeout(resolve, 200));
  console.log('report ' + lines.join('|'));
  app.exit(0);
});
)JS";

// The child prevents its second contextmenu and reports each one.
constexpr char kChild[] = R"HTML(<input id="field"><script>
let seen = 0;
window.addEventListener('contextmenu', (event) => {
  if (++seen === 2) event.preventDefault();
  setTimeout(() => console.log('seen ' + seen), 50);
});
window.addEventListener('load', () => { document.getElementById('field').focus(); console.log('focused'); });
</script>)HTML";

// Sends two context menu events into the child frame, of which the child prevents the second. The
// first must produce a context-menu event that names the child, and the second must add nothing to
// the report.
TEST(ContextMenuAppTest, AnUnpreventedContextMenuNamesTheChildFrameThatAsked) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const base::FilePath dir = temp.GetPath();
  // The script finds index.html through its own __dirname, and that page names child.html by a
  // relative address, so all four files must lie in the same folder.
  testing::AppOutcome run = testing::RunAppFiles(
      dir, {{"package.json", R"({"main": "main.js"})"},
            {"main.js", kContextMenuMain},
            {"index.html", R"(<p>main</p><iframe src="child.html"></iframe>)"},
            {"child.html", kChild}});
  // The script calls app.exit(0) after its last wait, so a message from the child that never came
  // would keep it from getting there.
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // In order: the point 30 80 as sent, in the view's coordinates and not the child's; isEditable;
  // params.frame being the child; its address ending in /child.html; and whether "frame" is among
  // the keys of params. The last is false although params.frame can be read, so listing or copying
  // the keys passes the frame over. The newline matters: a second menu would be joined on with "|"
  // after "false", and the text would no longer match.
  EXPECT_NE(run.out.find("report menu 30 80 true true true false\n"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace runtime

namespace runtime {
namespace {

// A text area whose text goes to the spell checker (en-US, from /usr/share/hunspell): the context
// menu over it names the misspelled word at the caret and what the dictionary offers for it; the
// word replaced, or added to the user's dictionary, is no longer misspelled. A text area with
// spellcheck="false" and a password field are never checked.
constexpr char kSpellingMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.setPath('userData', path.join(__dirname, 'data'));
const log = (...parts) => console.log(parts.map(String).join(' '));
app.whenReady().then(async () => {
  sessionForPartition('').useSpellingLanguages(['en-US']);
  const page = new PageWindow({ show: false }).page;
  const loaded = new Promise((r) => page.once('load-finished', r));
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  await loaded;
  const type = (text) => { for (const c of text) page.sendInputEvent({ type: 'char', keyCode: c }); };
  const key = (keyCode) => { page.sendInputEvent({ type: 'keyDown', keyCode }); page.sendInputEvent({ type: 'keyUp', keyCode }); };
  const menu = async () => {
    const shown = new Promise((r) => page.once('context-menu', (event, params) => r(params)));
    page.sendInputEvent({ type: 'contextMenu', x: 5, y: 5, button: 'right' });
    const p = await shown;
    return [JSON.stringify(p.misspelledWord), p.spellcheckEnabled, p.dictionarySuggestions.includes('The'), p.dictionarySuggestions.length > 0].join(' ');
  };
  const value = (id) => page.executeJavaScript(`document.getElementById('${id}').value`);
  const settle = () => new Promise((r) => setTimeout(r, 100));
  await page.executeJavaScript("document.getElementById('area').focus()");
  type('Teh cat');
  key('Home'); key('Right');
  log('at teh', await menu());
  key('End');
  log('at cat', await menu());
  key('Home'); key('Right');
  page.replaceMisspelling('The');
  await settle();
  log('replaced', JSON.stringify(await value('area')), await menu());
  type(' zorbleflux');
  log('at zorbleflux', (await menu()).split(' ').slice(0, 2).join(' '));
  log('added', sessionForPartition('').addCustomWord('zorbleflux'));
  await settle();
  log('after adding', await menu());
  type(' zorbleflux');
  log('typed again', await menu());
  await page.executeJavaScript("document.getElementById('plain').focus()");
  type('Teh');
  log('plain', await menu());
  await page.executeJavaScript("document.getElementById('secret').focus()");
  type('Teh');
  log('password', await menu());
  app.exit(0);
});
)JS";

// Every menu is asked for at the same point, 5 5, while the script moves the caret and the focus,
// so the differing answers show that the word comes from the caret and not from the pointer. Home
// and then Right put the caret inside "Teh"; this is repeated before replaceMisspelling because
// End had moved it to "cat". The added word is checked twice, once where it already stood in the
// text and once typed anew.
TEST(ContextMenuAppTest, TheMisspelledWordAtTheCaretComesWithItsSuggestions) {
  // The expected words and suggestions come from the installed dictionary, so without it the test
  // is skipped, not failed.
  if (!base::PathExists(base::FilePath("/usr/share/hunspell/en_US.dic")))
    GTEST_SKIP() << "no en_US dictionary in /usr/share/hunspell";
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const base::FilePath dir = temp.GetPath();
  // The script sets userData to a folder below this directory before the application is ready, so
  // whatever is kept there starts empty in each run and goes away with the directory.
  testing::AppOutcome run = testing::RunAppFiles(
      dir, {{"package.json", R"({"main": "main.js"})"},
            {"main.js", kSpellingMain},
            {"index.html", R"(<textarea id="area"></textarea><textarea id="plain" spellcheck="false"></textarea>)"
                           R"(<input id="secret" type="password">)"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // After the label come the misspelled word in quotes, spellcheckEnabled, whether "The" is
  // suggested, and whether there are suggestions at all. The second value tells a correct word
  // from an unchecked field: "cat" gives true with an empty word, the plain area and the password
  // field give false. For "zorbleflux" the script keeps just the first two values, so the result
  // does not depend on what the dictionary offers for an invented word. Each line is searched for
  // on its own, so a missing one is named and the rest are still checked.
  for (const char* line : {
           "at teh \"Teh\" true true true\n",
           "at cat \"\" true false false\n",
           "replaced \"The cat\" \"\" true false false\n",
           "at zorbleflux \"zorbleflux\" true\n",
           "added true\n",
           "after adding \"\" true false false\n",
           "typed again \"\" true false false\n",
           "plain \"\" false false false\n",
           "password \"\" false false false\n",
       })
    EXPECT_NE(run.out.find(line), std::string::npos) << line << run.out << run.err;
}

}  // namespace
}  // namespace runtime
