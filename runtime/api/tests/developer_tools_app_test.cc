// The developer tools of a page in an application run by the executable: the program's front end
// opens in a window of its own, reaches the page's script inspector over the debugging protocol,
// and closes again; the application's own front-end page; the options of openDeveloperTools; the
// front-end window's icon.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// Each step adds a line to `out`, and `done` prints them together at the end, so a step that hangs
// or throws leaves no partial report. The promise for 'developer-tools-opened' is made before
// openDeveloperTools is called, so the event cannot be missed. The pages come from a handler for
// the 'page' scheme and all define answer = 41. That value is what the later evaluations build on:
// a front end attached to some other page could not give 42 for answer + 1.
constexpr char kDeveloperToolsMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const out = [];
const done = () => { console.log(out.join('\n')); app.exit(0); };
const opened = (page) => new Promise((resolve) => page.once('developer-tools-opened', resolve));
const loaded = (page, url) => new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl(url); });
app.whenReady().then(async () => {
  sessionForPartition('').protocolHandlers.handleSchemeWithBuffer('page', (request, reply) =>
      reply({ mimeType: 'text/html', data: Buffer.from('<script>var answer = 41; console.log("from the page")</script>') }));
  const page = new PageWindow({ show: false }).page;
  await loaded(page, 'page://host/index.html');
  out.push('before: ' + page.developerToolsPage + ' ' + page.isDeveloperToolsOpen() + ' ' +
           (page.session === sessionForPartition('')));
  let closed = 0;
  page.on('developer-tools-closed', () => ++closed);
  const ready = opened(page);
  page.openDeveloperTools({ mode: 'detach' });
  await ready;
  const tools = page.developerToolsPage;
  out.push('tools: ' + tools.constructor.name + ' ' + (tools.id !== page.id) + ' ' + tools.getType() + ' ' +
           tools.getUrl().split('?')[0] + ' ' + page.isDeveloperToolsOpen());
  out.push('inspected: ' + (await tools.executeJavaScript('VeltracAPI.inspectedPageId') === page.id));
  // The page's own console message is replayed when the front end's runtime domain is on.
  out.push('enabled: ' + await tools.executeJavaScript('VeltracAPI.enabled'));
  out.push('evaluated: ' + await tools.executeJavaScript('VeltracAPI.evaluate("6*7")'));
  out.push('variable: ' + await tools.executeJavaScript('VeltracAPI.evaluate("answer + 1")'));
  await tools.executeJavaScript('VeltracAPI.evaluate("console.log(\'said\', answer)")');
  out.push('console: ' + JSON.stringify(await tools.executeJavaScript('VeltracAPI.consoleMessages')));
  // A workspace folder reaches the open front end, and its search finds the file.
  const fs = require('fs'), os = require('os'), path = require('path');
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'workspace-'));
  fs.writeFileSync(path.join(folder, 'found.txt'), 'a needle');
  fs.writeFileSync(path.join(folder, 'other.txt'), 'hay');
  page.addWorkspaceFolder(folder);
  // The front end heard of the folder before this script's own call reaches it.
  const listed = await tools.executeJavaScript('VeltracAPI.fileSystems.map((f) => f.fileSystemPath)');
  await tools.executeJavaScript('VeltracAPI.send("searchFolder", [5, ' + JSON.stringify(folder) + ', "needle"])');
  let found;
  for (let i = 0; i < 200 && !found; ++i) {
    await new Promise((resolve) => setTimeout(resolve, 10));
    found = await tools.executeJavaScript('VeltracAPI.searches[5]');
  }
  out.push('workspace: ' + (listed[0] === folder) + ' ' + JSON.stringify(found.map((f) => path.basename(f))));
  page.removeWorkspaceFolder(folder);
  fs.rmSync(folder, { recursive: true });
  // The colour picker: activated twice, one report per press; off, none. Links go to the application.
  const links = [];
  page.on('developer-tools-open-link', (event, url) => links.push(url));
  await tools.executeJavaScript('VeltracAPI.send("toggleColorPicker", [true]); VeltracAPI.send("toggleColorPicker", [true])');
  page.sendInputEvent({ type: 'mouseDown', x: 5, y: 6, button: 'left', clickCount: 1 });
  page.sendInputEvent({ type: 'mouseUp', x: 5, y: 6, button: 'left', clickCount: 1 });
  await tools.executeJavaScript('VeltracAPI.send("toggleColorPicker", [false]); VeltracAPI.send("openAddress", ["https://example.test/a"])');
  page.sendInputEvent({ type: 'mouseDown', x: 5, y: 6, button: 'left', clickCount: 1 });
  out.push('colors: ' + JSON.stringify(await tools.executeJavaScript('VeltracAPI.colors')) + ' ' + JSON.stringify(links));
  // The application's page offered while the program's front end is open changes nothing.
  const other = new PageWindow({ show: false }).page;
  page.setDeveloperToolsPage(other);
  out.push('kept: ' + (page.developerToolsPage.id === tools.id));
  page.closeDeveloperTools();
  out.push('after: ' + page.developerToolsPage + ' ' + closed + ' ' + page.isDeveloperToolsOpen());
  page.closeDeveloperTools();
  await new Promise((resolve) => setTimeout(resolve, 50));
  out.push('closed: ' + closed);

  // The application's own front-end page, given before the first opening.
  const inspected = new PageWindow({ show: false }).page;
  await loaded(inspected, 'page://host/second.html');
  const own = new PageWindow({ show: false }).page;
  inspected.setDeveloperToolsPage(own);
  const ownReady = opened(inspected);
  inspected.openDeveloperTools();
  await ownReady;
  out.push('own: ' + (inspected.developerToolsPage.id === own.id) + ' ' + own.getUrl().split('?')[0] + ' ' +
           await own.executeJavaScript('VeltracAPI.evaluate("answer * 2")'));
  inspected.closeDeveloperTools();

  // Two arguments: the options are not read.
  const third = new PageWindow({ show: false }).page;
  await loaded(third, 'page://host/third.html');
  const thirdReady = opened(third);
  third.openDeveloperTools({ mode: 'detach', title: 'Named' }, true);
  await thirdReady;
  const fourth = new PageWindow({ show: false }).page;
  await loaded(fourth, 'page://host/fourth.html');
  const fourthReady = opened(fourth);
  fourth.openDeveloperTools({ mode: 'detach', title: 'Named' });
  await fourthReady;
  out.push('titles: ' + (third.getDeveloperToolsTitle() !== 'Named') + ' ' + fourth.getDeveloperToolsTitle());
  done();
});
)JS";

// One run of the application covers the whole life of the front end: state before opening,
// evaluation and console, workspace search, colour picker and links, closing, then a front-end
// page of the application's own and the two forms of openDeveloperTools. The steps share one
// process and depend on their order, since the later ones reuse `page` after the earlier ones have
// opened its tools.
TEST(DeveloperToolsAppTest, FrontEndEvaluatesInTheInspectedPageAndCloses) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  // RunAppScript takes the script's text and needs no extra environment here; the tests below that
  // need an additional argument or variables write main.js themselves and call RunApplication.
  const testing::AppOutcome outcome = testing::RunAppScript(temp.GetPath(), kDeveloperToolsMain);
  // Fatal, because the report is printed just before the script's own exit with 0: with any other
  // code there is nothing to compare, and standard error says more.
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // One literal for all lines, so their order and the absence of lines between them are checked
  // too. "said 41" follows the message logged before the tools were open, which shows the replay
  // comes first. Switching the picker on twice and pressing once gives one colour, white, and the
  // press after switching off adds none. "closed: 1" is read 50 ms after a second
  // closeDeveloperTools, which fires no second event. 82 is answer * 2 in the application's own
  // front-end page. In "titles" the call with two arguments did not take the title 'Named'.
  EXPECT_THAT(outcome.out, HasSubstr("before: undefined false true\n"
                                     "tools: WebPage true remote brontile://devtools/bundled/frontend.html true\n"
                                     "inspected: true\n"
                                     "enabled: true\n"
                                     "evaluated: 42\n"
                                     "variable: 42\n"
                                     "console: [\"log: from the page\",\"log: said 41\"]\n"
                                     "workspace: true [\"found.txt\"]\n"
                                     "colors: [{\"a\":255,\"b\":255,\"g\":255,\"r\":255}] [\"https://example.test/a\"]\n"
                                     "kept: true\n"
                                     "after: undefined 1 false\n"
                                     "closed: 1\n"
                                     "own: true brontile://devtools/bundled/frontend.html 82\n"
                                     "titles: true Named\n"))
      << outcome.out << outcome.err;
}

// Saves of the front end: the dialog (answered by the test dialog agent, whose answer is the URL's
// text) asks on the first save only, an append lands after the write, a cancelled save stores nothing;
// the front end's own workspace folder comes from the folder dialog.
constexpr char kSavingMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const fs = require('fs');
const target = process.argv[process.argv.length - 1];
const done = (text) => { console.log(text); app.exit(0); };
app.whenReady().then(async () => {
  const page = new PageWindow({ show: false }).page;
  await new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl('about:blank'); });
  const opened = new Promise((resolve) => page.once('developer-tools-opened', resolve));
  page.openDeveloperTools({ mode: 'detach' });
  await opened;
  const tools = page.developerToolsPage;
  const saveUrl = 'answer:' + JSON.stringify({ accepted: true, path: target });
  const cancelUrl = 'answer:' + JSON.stringify({ accepted: false });
  const send = (method, params) => tools.executeJavaScript('VeltracAPI.send(' + JSON.stringify(method) + ', ' +
                                                           JSON.stringify(params) + ')');
  await send('saveText', [saveUrl, 'first', false]);
  await send('saveText', [saveUrl, 'second', false]);
  await send('appendText', [saveUrl, ' and more']);
  await send('saveText', [cancelUrl, 'never', false]);
  await send('appendText', [cancelUrl, 'never']);
  let saves = [];
  for (let i = 0; i < 500 && saves.length < 4; ++i) {
    await new Promise((resolve) => setTimeout(resolve, 10));
    saves = await tools.executeJavaScript('VeltracAPI.saves');
  }
  // The cancelled save answers at once, the others once written: each kind in its own order.
  const named = saves.map((s) => s.replace(saveUrl, 'SAVE').replace(cancelUrl, 'CANCEL').replace(target, 'TARGET'));
  // A folder the front end adds is the one the user chose (the agent's answer without a title).
  await send('addFolderFileSystem', ['kind']);
  const folders = await tools.executeJavaScript('VeltracAPI.fileSystems.map((f) => f.type + " " + f.fileSystemPath)');
  console.log('chosen: ' + folders.join(',').replace(process.env.CHOSEN_FOLDER, 'CHOSEN'));
  done(named.filter((s) => !s.startsWith('canceled')).join('\n') + '\n' +
       named.filter((s) => s.startsWith('canceled')).join('\n') + '\nfile: ' + fs.readFileSync(target, 'utf8'));
});
)JS";

// The script sends five requests: two saves and an append under one URL, then a save and an append
// under a URL whose dialog is cancelled. It waits for four answers, as the append to the cancelled
// URL gets none. Because a cancelled save may answer before the others are written, the script
// prints the "canceled" lines last, which makes the expected text independent of that timing.
TEST(DeveloperToolsAppTest, SavesAskOnceAndAppendAfterTheWrite) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  // The script is written by hand here, since the run needs an extra argument and its own
  // environment.
  const base::FilePath main = temp.GetPath().Append("main.js");
  ASSERT_TRUE(base::WriteFile(main, kSavingMain));
  // The agent writes its requests here, one line each, which is what the count at the end of the
  // test relies on.
  const base::FilePath log = temp.GetPath().Append("requests");
  // The file does not exist beforehand. The script learns its path as the last argument, puts it
  // into the save URL as the dialog's answer and reads the file back at the end.
  const std::string target = temp.GetPath().Append("saved.txt").value();
  // The quotes in the middle of the first argument end one quoted word and begin another, so the
  // script receives `target` as a separate last element of process.argv. Both paths must therefore
  // be free of single quotes. DIALOG_ANSWER is what the agent falls back on when a dialog's title
  // carries no answer, here for the folder dialog, and it names the temporary directory, as
  // CHOSEN_FOLDER does.
  const testing::AppOutcome outcome = testing::RunApplication(
      main.value() + "' '" + target, temp.GetPath(),
      {{"BRONTILE_DIALOG_AGENT", BRONTILE_DIALOG_AGENT_SCRIPT}, {"DIALOG_LOG", log.value()},
       {"CHOSEN_FOLDER", temp.GetPath().value()},
       {"DIALOG_ANSWER", "{\"accepted\": true, \"paths\": [\"" + temp.GetPath().value() + "\"]}"},
       {"BRONTILE_WINDOW_STATE", temp.GetPath().Append("windows.json").value()}});
  // Fatal: the script reads the saved file before it exits, so a file that was never written ends
  // the run with an error here and not in the text comparison.
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The first save and the cancelled one showed the dialog; the save of the stored URL did not.
  EXPECT_THAT(outcome.out, HasSubstr("saved SAVE TARGET\nsaved SAVE TARGET\nappended SAVE\ncanceled CANCEL\n"
                                     "file: second and more"))
      << outcome.out << outcome.err;
  // Read after the application has ended, so the log is complete. The result of the read is not
  // checked, because a missing log leaves the string empty and then fails the count of three.
  std::string requests;
  base::ReadFileToString(log, &requests);
  // "kind" is the type the script passed to addFolderFileSystem and comes back with the folder.
  // The script has replaced the path by CHOSEN, which works only if the folder is the one from
  // DIALOG_ANSWER.
  EXPECT_THAT(outcome.out, HasSubstr("chosen: kind CHOSEN\n"));
  // The first save, the cancelled one and the folder.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), '\n'), 3) << requests;
}

// The front end's own window takes the icon of the inspected page's window (an image made by
// ffmpeg), at both sizes; the front end of a page whose window has no icon gets none.
constexpr char kWindowIconMain[] = R"JS(
const { app, PageWindow, sessionForPartition } = require('brontile');
const fs = require('fs');
app.whenReady().then(async () => {
  sessionForPartition('').protocolHandlers.handleSchemeWithBuffer('page', (request, reply) =>
      reply({ mimeType: 'text/html', data: Buffer.from('<p>page</p>') }));
  const open = async (options, name) => {
    const page = new PageWindow(Object.assign({ show: false }, options)).page;
    await new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl('page://host/' + name + '.html'); });
    const opened = new Promise((resolve) => page.once('developer-tools-opened', resolve));
    page.openDeveloperTools({ mode: 'detach' });
    await opened;
  };
  await open({ icon: process.env.ICON }, 'iconic');
  await open({}, 'plain');
  // The front-end windows carry their page's title.
  const windows = JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).windows;
  for (const name of ['iconic', 'plain']) {
    const frontend = windows.find((w) => w.title === 'page://host/' + name + '.html');
    console.log(name + ': ' + JSON.stringify(frontend && frontend.icon));
  }
  app.exit(0);
});
)JS";

// The script opens the tools of two pages and then looks up the front-end windows in the window
// state file by title, which is their page's URL. A window that is not found prints "undefined",
// so the zeros expected for the plain page mean that its window exists and has no icon.
TEST(DeveloperToolsAppTest, TheFrontEndWindowTakesTheIconOfThePagesWindow) {
  // The exit status of a trial run tells whether ffmpeg can be used. The check comes first because
  // the image below cannot be made without it, and a missing tool is to skip the test, not fail
  // it.
  if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::string icon = temp.GetPath().Append("icon.png").value();
  // Makes a single 8 x 8 red frame. The image is smaller than both icon sizes expected below, so
  // 16 and 32 are sizes of the window's icons and not of the file.
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=8x8 -frames:v 1 '" + icon + "'").c_str()), 0);
  const base::FilePath main = temp.GetPath().Append("main.js");
  ASSERT_TRUE(base::WriteFile(main, kWindowIconMain));
  // The script reads BRONTILE_WINDOW_STATE itself, so the path given here is shared by the program
  // that writes the state and the script that inspects it. ICON is read by the script in the same
  // way and becomes the first window's `icon` option.
  const testing::AppOutcome outcome = testing::RunApplication(
      main.value(), temp.GetPath(),
      {{"ICON", icon}, {"BRONTILE_WINDOW_STATE", temp.GetPath().Append("windows.json").value()}});
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  // The whole output is compared, so nothing else may be printed to standard output during the
  // run.
  EXPECT_EQ(outcome.out, "iconic: {\"small\":16,\"large\":32}\nplain: {\"small\":0,\"large\":0}\n") << outcome.err;
}

}  // namespace
}  // namespace runtime
