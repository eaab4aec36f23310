// The main script's frame objects in real applications: messages from the main script to a page,
// the frame's identity and tree, its lookups, and a frame whose document went.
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

// Runs small script applications in a real program process and judges each by its exit code and
// printed text. A test hands over its files as a map from name to text; they are written to disk
// and the program is started on that directory. The scripts gather lines while their events
// arrive, print them together and call app.exit(0), so a run reports only if its last awaited
// event came. Expected strings that span several lines therefore also check the order in which
// things happened.
class FrameObjectAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  // Writes the files into an "app" directory and runs the program on it until it ends. Only that
  // one directory is created, so names must be flat: "sub/a.html" would fail to write. A failed
  // write is recorded but doesn't stop the run, because the fatal ASSERT macros can't be used in a
  // function that returns a value.
  testing::AppOutcome RunApp(const std::map<std::string, std::string>& files) {
    const std::filesystem::path dir = temp_.GetPath().value() / std::filesystem::path("app");
    std::filesystem::create_directories(dir);
    for (const auto& [name, text] : files) EXPECT_TRUE(base::WriteFile(base::FilePath((dir / name).string()), text));
    // The window state path lies beside the application directory, inside the test's own temporary
    // directory, so it isn't shared with other tests.
    return testing::RunApplication(dir.string(), temp_.GetPath(),
                                   {{"BRONTILE_WINDOW_STATE", (temp_.GetPath().value() + "/windows.json")}});
  }

  // Deleted with the fixture. GoogleTest builds a new fixture for each test, so one application
  // never finds files left by another.
  base::ScopedTempDir temp_;
};

// Names main.js as the entry script, so each map passed to RunApp with this package needs a
// "main.js" entry.
constexpr char kPackage[] = R"({"main": "main.js"})";

// page.send reaches the page's listener with every argument and the page answers; a port posted to
// the frame arrives there and works; the frame object is one per frame and its lookups find it.
TEST_F(FrameObjectAppTest, MainScriptTalksToThePageThroughItsFrame) {
  // Isolation is turned off because the inline page script uses pageIpc itself; the
  // ExecuteJavaScript test shows that page code has no pageIpc under the default preferences. The
  // script ends from the 'pong' handler, but the port's answer travels on its own channel, so the
  // 30 ms delay gives it time to arrive before the lines are printed.
  testing::AppOutcome run = RunApp({{"package.json", kPackage}, {"main.js", R"JS(
const { app, PageWindow, pageMessages, createMessageChannel, getFrameFromId, findFrameFromId, PageFrame } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const seen = [];
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  page.once('load-finished', () => {
    const frame = page.mainFrame;
    seen.push([frame.constructor.name, frame === page.mainFrame, frame.isMainFrame, frame.parent, frame.top === frame,
               frame.processId === page.getRendererProcessId(), frame.routingId > 0, frame.url.endsWith('index.html'),
               frame.origin, frame.visibilityState, frame.frames.length, frame.framesInSubtree.length].join());
    const child = frame.frames[0];
    seen.push('child ' + (child.parent === frame) + ' ' + (child.top === frame) + ' ' + child.url);
    seen.push('lookups ' + (getFrameFromId(frame.processId, frame.routingId) === frame) + ' ' +
              (findFrameFromId(frame.processId, frame.routingId) === frame) + ' ' + findFrameFromId(frame.processId, 999999));
    try { new PageFrame().url; } catch (e) { seen.push('bare ' + e.constructor.name); }
    const { port1, port2 } = createMessageChannel();
    port1.on('message', (e) => seen.push('port ' + e.data));
    port1.start();
    frame.postMessage('take', { n: 3 }, [port2]);
    page.send('to-page', 'ping', 42);
  });
  pageMessages.on('pong', (event, ...args) => {
    seen.push('pong ' + JSON.stringify(args));
    setTimeout(() => { console.log(seen.join('\n')); app.exit(0); }, 30);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"},
                                    {"index.html", R"HTML(<script>
pageIpc.on('take', (event, value) => event.ports[0].postMessage('from the page ' + value.n));
pageIpc.on('to-page', (event, ...args) => pageIpc.send('pong', args, event.ports.length));
</script><iframe src="child.html"></iframe>)HTML"},
                                    {"child.html", "<p>child</p>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Twelve values joined by commas. The main frame has no parent, and join() writes null or
  // undefined as nothing, hence the ",," after the third value. The closing "1,2" is one direct
  // child, and two frames in the subtree because that list counts the frame itself.
  EXPECT_THAT(run.out, HasSubstr("PageFrame,true,true,,true,true,true,true,file://,visible,1,2\n"));
  // Matches only the start of the URL, since the rest holds the temporary directory's path.
  EXPECT_THAT(run.out, HasSubstr("child true true file://"));
  // An unknown routing id, here 999999, gives undefined rather than null or an exception.
  EXPECT_THAT(run.out, HasSubstr("lookups true true undefined\n"));
  EXPECT_THAT(run.out, HasSubstr("bare TypeError\n"));
  EXPECT_THAT(run.out, HasSubstr("port from the page 3\n"));
  // The page sends its received arguments as one array and the port count as a second argument. So
  // 'ping', 42 comes back as [["ping",42],0], the 0 showing that page.send carries no ports.
  EXPECT_THAT(run.out, HasSubstr("pong [[\"ping\",42],0]\n"));
}

// A frame whose document went throws on every getter but its node id; a post to it throws before
// any port is touched, so the port can still be sent elsewhere.
TEST_F(FrameObjectAppTest, DisposedFrameThrowsAndKeepsThePortsOfAPost) {
  // The child is taken while the first document stands, and the second load is started only
  // afterwards; its handler then holds an object whose document has been replaced. The attempt
  // helper writes "label value" when the call returns and "label: message" when it throws, so the
  // colon in the expected text tells the two apart.
  testing::AppOutcome run = RunApp({{"package.json", kPackage}, {"main.js", R"JS(
const { app, PageWindow, createMessageChannel } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const out = [];
const attempt = (label, f) => {
  try { out.push(label + ' ' + f()); } catch (e) { out.push(label + ': ' + e.message); }
};
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  let child = null;
  page.once('load-finished', () => {
    child = page.mainFrame.frames[0];
    page.once('load-finished', () => {
      const { port1, port2 } = createMessageChannel();
      attempt('id', () => Number.isInteger(child.frameTreeNodeId));
      attempt('url', () => child.url);
      attempt('post', () => child.postMessage('x', 1, [port2]));
      attempt('send', () => child._send(false, 'x', []));
      attempt('again', () => page.mainFrame.postMessage('x', 1, [port2]));
      attempt('bad list', () => page.mainFrame.postMessage('x', 1, null));
      attempt('twice', () => page.mainFrame.postMessage('x', 1, [port1, port1]));
      console.log(out.join('\n'));
      app.exit(0);
    });
    page.loadUrl(pathToFileURL(path.join(__dirname, 'second.html')).href);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"},
                                    {"index.html", R"HTML(<iframe src="child.html"></iframe>)HTML"},
                                    {"child.html", "<p>child</p>"},
                                    {"second.html", "<p>second</p>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The order matters: 'again' uses the same port2 as the refused 'post', and its undefined is the
  // normal return of a post that worked. The last two go to a live main frame, so it is their
  // transfer lists that are refused. Positions count from 0: in [port1, port1] the second entry is
  // the duplicate, at index 1.
  EXPECT_THAT(run.out, HasSubstr("id true\n"
                                 "url: The frame is gone: its document or its page was closed\n"
                                 "post: The frame is gone: its document or its page was closed\n"
                                 "send: The frame is gone: its document or its page was closed\n"
                                 "again undefined\n"
                                 "bad list: The transfer list must be an array of message ports\n"
                                 "twice: Port at index 1 is a duplicate.\n"));
}

// Page events carry frame objects: the navigating frame, the frame added; a frame's object hears
// its own document become ready, before the page does for its main frame.
TEST_F(FrameObjectAppTest, PageEventsCarryFrameObjects) {
  // The child's listener is attached inside 'frame-added', which works because a frame is
  // announced before its document is ready. For the main frame the third value of a navigation
  // line compares the frame itself, for a child its parent.
  testing::AppOutcome run = RunApp({{"package.json", kPackage}, {"main.js", R"JS(
const { app, PageWindow, PageFrame } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const out = [];
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  page.on('navigation-started', (event, url, sameDocument, mainFrame) => {
    out.push('navigation ' + path.basename(url) + ' ' + (event.frame instanceof PageFrame) + ' ' +
             (mainFrame ? event.frame === page.mainFrame : event.frame.parent === page.mainFrame) + ' ' +
             (event.initiatorFrame === null ? 'none' : event.initiatorFrame === page.mainFrame));
  });
  page.on('frame-added', (event, details) => {
    const frame = details.frame;
    out.push('added ' + (frame instanceof PageFrame) + ' ' + frame.isMainFrame);
    if (!frame.isMainFrame) frame.on('document-ready', () => out.push('child ready ' + path.basename(frame.url)));
  });
  page.on('document-ready', () => out.push('page ready'));
  page.once('load-finished', () => {
    console.log(out.join('\n'));
    app.exit(0);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  page.mainFrame.on('document-ready', () => out.push('main ready ' + path.basename(page.mainFrame.url)));
});
)JS"},
                                    {"index.html", R"HTML(<iframe src="child.html"></iframe>)HTML"},
                                    {"child.html", "<p>child</p>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The frame is announced before its navigation starts. A load asked for by the main script has
  // no initiator frame, so the script prints "none".
  EXPECT_THAT(run.out, HasSubstr("added true true\n"
                                 "navigation index.html true true none\n"));
  // The last "true" says that the main frame, whose document holds the iframe, is the initiator of
  // the child's navigation.
  EXPECT_THAT(run.out, HasSubstr("added true false\n"
                                 "navigation child.html true true true\n"));
  // Matched on its own, so the child's place among the other lines is left open.
  EXPECT_THAT(run.out, HasSubstr("child ready child.html\n"));
  // Matched as one string, so nothing, not even the child's line, may come between the frame's
  // event and the page's.
  EXPECT_THAT(run.out, HasSubstr("main ready index.html\npage ready\n"));
}

// Script run in a frame answers with its value, the value of its promise, or an Error of its
// failure; it runs in the page's own world, in the frame it was asked of.
TEST_F(FrameObjectAppTest, ExecuteJavaScriptAnswersWithTheValue) {
  // The settle helper turns a fulfilled promise into "value" plus JSON and a rejected one into the
  // error's class and message. Each call is awaited before the next, so the output follows the
  // order of the code list. The window keeps its default preferences, which the typeof line relies
  // on.
  testing::AppOutcome run = RunApp({{"package.json", kPackage}, {"main.js", R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const settle = (promise) => promise.then((v) => 'value ' + JSON.stringify(v), (e) => e.constructor.name + ' ' + e.message);
app.whenReady().then(() => {
  const page = new PageWindow({ show: false }).page;
  page.once('load-finished', async () => {
    const frame = page.mainFrame;
    const out = [];
    for (const code of ['document.title + 1', '({ a: [1, "x", null, undefined], n: 2.5, t: true, f() {} })',
                        'new Promise((resolve) => setTimeout(() => resolve(pageValue * 2), 10))',
                        'throw new TypeError("boom")', 'Promise.reject(new Error("no"))', 'throw 7',
                        'const o = {}; o.self = o; o', '[typeof pageIpc, typeof require, typeof pageValue].join()']) {
      out.push(await settle(frame.executeJavaScript(code)));
    }
    out.push(await settle(page.executeJavaScript('location.href.endsWith("index.html")', true)));
    out.push(await settle(frame.frames[0].executeJavaScript('location.href.split("/").pop()')));
    try { frame.executeJavaScript('1', 'yes'); } catch (e) { out.push('threw ' + e.constructor.name + ' ' + e.message); }
    const child = frame.frames[0];
    page.once('load-finished', async () => {
      out.push(await settle(child.executeJavaScript('1')));
      console.log(out.join('\n'));
      app.exit(0);
    });
    page.loadUrl(pathToFileURL(path.join(__dirname, 'second.html')).href);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"},
                                    {"index.html", R"HTML(<title>t</title><script>var pageValue = 21;</script>
<iframe src="child.html"></iframe>)HTML"},
                                    {"child.html", "<p>child</p>"},
                                    {"second.html", "<p>second</p>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Undefined in a list and the function f both arrive as null, and the keys come back as a, f, n,
  // t although the script wrote f last. A thrown TypeError arrives as a plain Error with its
  // message kept, and throw 7 gives the message "7". A wrong gesture flag throws at the call
  // itself, while a frame that is gone rejects the promise; without that difference the final
  // await would not yield its line.
  EXPECT_THAT(run.out, HasSubstr("value \"t1\"\n"
                                 "value {\"a\":[1,\"x\",null,null],\"f\":null,\"n\":2.5,\"t\":true}\n"
                                 "value 42\n"
                                 "Error boom\n"
                                 "Error no\n"
                                 "Error 7\n"
                                 "Error The script's result cannot be sent: it holds a cycle, nests too deeply or a "
                                 "getter of it threw\n"
                                 "value \"undefined,undefined,number\"\n"
                                 "value true\n"
                                 "value \"child.html\"\n"
                                 "threw TypeError The user-gesture flag must be a boolean\n"
                                 "Error The frame is gone: its document or its page was closed\n"));
}

}  // namespace
}  // namespace runtime
