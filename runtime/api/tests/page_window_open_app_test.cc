// Window requests of pages in real applications: a page's window.open reaches the main script as
// the page's events, the new page is handed over as a page object that loads in a renderer of its
// own with the opener's stored options and the application's languages, and "_self" and
// "noopener" requests are shown where they ask.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// Drives window requests from real pages and compares what the main script hears, line by line,
// with the expected output. The main script logs its page events in arrival order in one list and
// the console lines of the two pages in another, sorted because they come from separate pages with
// no fixed order between them. Two messages end the run: one from the child page and the one
// starting with "self", from the page that replaced the opener. The second script does the same
// for links, pressing Return on each focused one, and sorts everything it logged.
constexpr char kMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const log = [];
const late = [];
// The child pages are kept: a page object nobody holds may be collected, and its page with it.
const children = [];
let pending = 2;
const finish = () => {
  if (--pending > 0) return;
  console.log(log.join('\n'));
  console.log(late.sort().join('\n'));
  app.exit(0);
};
const name = (url) => url.split('/').pop();
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  const page = window.page;
  page.setNextChildOptions({ isolatedScriptWorld: false });
  page.on('window-open-requested', (e, url, frameName, disposition, features, referrer, body) =>
    log.push(`requested ${name(url)} '${frameName}' ${disposition} '${features}' ${name(referrer.url)} ${body}`));
  page.on('before-new-page', (e, url, frameName, features, disposition, referrer, body) => {
    log.push(`before ${name(url)} ${frameName} '${features}' ${disposition}`);
    if (frameName === 'blocked') e.preventDefault();
  });
  page.on('new-page-created', (e, child, disposition, gesture, x, y, width, height, url, frameName, referrer,
                               features, body) => {
    children.push(child);
    log.push(`created ${child.getType()} ${child.id > page.id} ${disposition} ${gesture} ${x},${y} ${width}x${height} ` +
             `${name(url)} ${frameName} '${features}' ${name(referrer.url)} ${referrer.policy} ${body} ` +
             `opener ${child.opener && child.opener.isMainFrame} ${page.opener}`);
    child.on('console-output', (event, level, message) => { late.push('child: ' + message); finish(); });
  });
  page.on('console-output', (e, level, message) => {
    late.push('page: ' + message);
    if (message.startsWith('self')) finish();
  });
  // Each window takes a user activation: the requests run as gestures, one after the other.
  page.once('load-finished', async () => {
    await page.executeJavaScript("console.log('open answers ' + window.open('blocked.html', 'blocked'))", true);
    await page.executeJavaScript("window.open('child.html', 'kid', 'width=320,height=240,left=10,top=20')", true);
    await page.executeJavaScript("window.open('elsewhere.html', '_blank', 'noopener')", true);
    await page.executeJavaScript("window.open('self.html', '_self')");
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";

// The opener needs no script of its own: the main script runs each window.open in it through
// executeJavaScript, passing true where the request should count as a user gesture.
constexpr char kIndex[] = R"HTML(<p>opener</p>)HTML";

// Four requests take four paths. The blocked one is prevented in before-new-page, so it has no
// "created" line. The child passes through all three events. The noopener one is only reported as
// requested, with an empty frame name and features. The "_self" one raises no request and loads in
// the opener itself, and being run last it keeps the application alive until the others have been
// made.
TEST(PageWindowOpenAppTest, WindowOpenReachesTheApplicationAndOpensAPage) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const base::FilePath dir = temp.GetPath();
  // The test lays out a whole application directory, with the manifest naming main.js as its
  // entry, because it starts the application itself with its own environment.
  ASSERT_TRUE(base::WriteFile(dir.Append("package.json"), R"({"main": "main.js"})"));
  ASSERT_TRUE(base::WriteFile(dir.Append("main.js"), kMain));
  ASSERT_TRUE(base::WriteFile(dir.Append("index.html"), kIndex));
  // The child reports its languages from inside its own page, which shows that the application's
  // list reached it; the file name at the end tells which document spoke.
  ASSERT_TRUE(base::WriteFile(dir.Append("child.html"),
                              "<script>console.log('languages ' + navigator.languages.join() + ' ' + "
                              "navigator.language + ' at ' + document.URL.split('/').pop())</script>"));
  ASSERT_TRUE(base::WriteFile(dir.Append("self.html"),
                              "<script>console.log('self ' + document.URL.split('/').pop())</script>"));
  // The locale list fr_CA:de should reach the page as "fr-CA,de" with fr-CA as its first language,
  // even though LANG is C. The window state file is kept in the temporary directory, so it goes
  // away with the test.
  testing::AppOutcome run = testing::RunApplication(
      dir.value(), dir,
      {{"BRONTILE_WINDOW_STATE", dir.Append("windows.json").value()}, {"LANGUAGE", "fr_CA:de"}, {"LANG", "C"}});
  // A failed exit code does not stop the test, so the output comparison below still shows how far
  // the run got.
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The requests in the order the page made them; then what the two pages said, sorted.
  EXPECT_EQ(run.out,
            "requested blocked.html 'blocked' foreground-tab '' index.html null\n"
            "before blocked.html blocked '' foreground-tab\n"
            "requested child.html 'kid' new-window 'width=320,height=240,left=10,top=20' index.html null\n"
            "before child.html kid 'width=320,height=240,left=10,top=20' new-window\n"
            "created window true new-window true 10,20 320x240 child.html kid "
            "'width=320,height=240,left=10,top=20' index.html default null opener true null\n"
            "requested elsewhere.html '' foreground-tab '' index.html null\n"
            "child: languages fr-CA,de fr-CA at child.html\n"
            "page: open answers [object Object]\n"
            "page: self self.html\n")
      << run.err;
}

// Links that name another window, followed by the user (Return on the focused link), open it as
// window.open does; rel's noopener asks for a window without an opener, reported as one of
// window.open('other.html', 'side', 'noopener') is.
constexpr char kLinksMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const log = [];
const children = [];
let pending = 2;
const finish = () => {
  if (--pending > 0) return;
  console.log(log.sort().join('\n'));
  app.exit(0);
};
const name = (url) => url.split('/').pop();
app.whenReady().then(() => {
  const window = new PageWindow({ show: false });
  const page = window.page;
  page.on('window-open-requested', (e, url, frameName, disposition, features) => {
    log.push(`requested ${name(url)} '${frameName}' '${features}' blocked ${e.blocked === true}`);
    if (name(url) === 'other.html') finish();
  });
  page.on('new-page-created', (e, child, disposition, gesture, x, y, width, height, url, frameName) => {
    children.push(child);
    child.on('console-output', (event, level, message) => { log.push('child: ' + message); finish(); });
  });
  page.once('load-finished', async () => {
    for (const id of ['blank', 'side']) {
      await page.executeJavaScript(`document.getElementById('${id}').focus()`);
      page.sendInputEvent({ type: 'keyDown', keyCode: 'Return' });
      page.sendInputEvent({ type: 'keyUp', keyCode: 'Return' });
    }
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";

// The run ends after two signals in either order: the request for other.html and the console line
// of the child page. The first link goes through new-page-created, the second is only reported as
// requested.
TEST(PageWindowOpenAppTest, ALinkThatNamesAnotherWindowOpensIt) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const base::FilePath dir = temp.GetPath();
  ASSERT_TRUE(base::WriteFile(dir.Append("package.json"), R"({"main": "main.js"})"));
  ASSERT_TRUE(base::WriteFile(dir.Append("main.js"), kLinksMain));
  // The ids are the ones the main script focuses in turn, blank and then side. Only the second
  // link carries rel=noopener, and its target name "side" is not passed on: the expected request
  // has an empty frame name.
  ASSERT_TRUE(base::WriteFile(dir.Append("index.html"),
                              "<a id=blank href=child.html target=_blank>new</a>"
                              "<a id=side href=other.html target=side rel=noopener>side</a>"));
  // Both targets share this text, but a console line is logged only for a page handed over by
  // new-page-created. Should other.html be handed over too, its line could count as one of the two
  // signals and change the output.
  const std::string child = "<script>console.log(document.URL.split('/').pop() + ' opener ' + (window.opener !== null))</script>";
  ASSERT_TRUE(base::WriteFile(dir.Append("child.html"), child));
  ASSERT_TRUE(base::WriteFile(dir.Append("other.html"), child));
  testing::AppOutcome run = testing::RunApplication(
      dir.value(), dir, {{"BRONTILE_WINDOW_STATE", dir.Append("windows.json").value()}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Sorting puts "child:" ahead of both "requested" lines whatever the arrival order. The child
  // still has its opener because its link names _blank without noopener, and "blocked false" means
  // that the event did not carry blocked as true for a request made by a key press.
  EXPECT_EQ(run.out,
            "child: child.html opener true\n"
            "requested child.html '' '' blocked false\n"
            "requested other.html '' '' blocked false\n")
      << run.err;
}

}  // namespace
}  // namespace runtime
