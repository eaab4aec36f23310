// Pages of real applications: the brontile executable runs an application (a directory or an
// archive in a temporary folder) whose window loads the application's own page, and the page and
// the main script talk through page messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"
#include "runtime/common/archive/tests/archive_writer.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

using Outcome = testing::AppOutcome;

// Each test writes a small application with WriteApp, runs it as a process of its own with Run,
// and judges it from outside. The exit code and the printed text are all that comes back, so the
// scripts keep their observations in lists, print them and then call app.exit with a code the test
// expects. A new check therefore needs a line of output from the script and its counterpart in the
// expectation.
class PageAppTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test gets as far
  // as temp() without a folder behind it.
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  // ScopedTempDir hands out a base::FilePath; the conversion lets the tests join names with the /
  // operator of std::filesystem.
  std::filesystem::path temp() const { return temp_.GetPath().value(); }

  // Takes any path the executable can run: the directory, the archive beside it or the sample
  // outside the temporary folder. It checks nothing itself, so a caller has to look at exit_code
  // as well as at the text.
  Outcome Run(const std::filesystem::path& app) {
    // The window state file lies in the test's own folder, so windows remembered by one test do
    // not reach another. The close and fullscreen scripts read the same file through
    // process.env.BRONTILE_WINDOW_STATE. A test that calls Run more than once passes the same path
    // each time, so a later run meets whatever state the earlier one left there.
    return testing::RunApplication(app.string(), temp_.GetPath(),
                                   {{"BRONTILE_WINDOW_STATE", (temp() / "windows.json").string()}});
  }

  // The application's files, as a directory and as app.vult beside it.
  void WriteApp(const std::map<std::string, std::string>& files) {
    // An existing directory is no error here, which the quit test relies on when it calls WriteApp
    // once for each road. Nothing is cleared first: a file from an earlier call stays in the
    // directory unless the new call names it again.
    std::filesystem::create_directories(temp() / "app");
    testing::ArchiveWriter writer;
    // The map yields names in sorted order, so the archive's entries come as index.html, main.js,
    // package.json however the test lists them. Names are plain file names: only the app directory
    // is created, so a name with a folder in it would have nowhere to go.
    for (const auto& [name, text] : files) {
      // ASSERT_TRUE returns from WriteApp alone, which is why the method has to return void. The
      // test body goes on after a failed write, by then already marked as failed and without the
      // archive being written.
      ASSERT_TRUE(base::WriteFile(base::FilePath((temp() / "app" / name).string()), text));
      writer.AddFile(name, text);
    }
    // Written once every file has been added, so that app.vult holds the same names and texts as
    // the directory and a test can run either.
    writer.Write(temp() / "app.vult");
  }

  // GoogleTest makes a new fixture object for each test, so each has a folder of its own; the
  // folder is deleted with this member, after the test body has finished with the application's
  // files.
  base::ScopedTempDir temp_;
};

// The main script: a window loads the application's page with loadUrl; the steps that arrive are
// recorded, and the application quits with 7 only when all came in the expected order.
constexpr char kMessagingMain[] = R"JS(
const { app, PageWindow, WebPage, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const steps = [];
const expected = ['window true', 'hello from the page frame', 'add 2 40', 'answered 42'];
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  const page = window.page;
  steps.push(page.getType() + ' ' + (page instanceof WebPage));
  pageMessages.on('hello', (event, text) => {
    steps.push('hello ' + text + (event.sender === page && Number.isInteger(event.frameId) ? ' frame' : ' ?'));
  });
  pageMessages.handle('add', (event, a, b) => {
    steps.push('add ' + a + ' ' + b);
    return new Promise((resolve) => setImmediate(() => resolve(a + b)));
  });
  pageMessages.on('answered', (event, value) => {
    steps.push('answered ' + value);
    console.log(steps.join('|'));
    app.exit(steps.join('|') === expected.join('|') ? 7 : 1);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";

// The send goes out before the invoke, which fixes the order of the first two steps after 'window
// true'. Both outcomes of the invoke go to 'answered': a sum of 2 + 40 arrives as 42, a rejection
// as text, and either makes the main script print and exit. A rejection thus shows up as exit code
// 1 and a readable step, not as an application that never ends.
constexpr char kMessagingPage[] = R"HTML(<title>messages</title>
<script>
pageIpc.send('hello', 'from the page');
pageIpc.invoke('add', 2, 40).then((sum) => pageIpc.send('answered', sum),
                                  (error) => pageIpc.send('answered', 'rejected: ' + error.message));
</script>
)HTML";

// One set of files is run in both forms the executable accepts. Success is exit code 7 and not 0,
// so an application that merely quits early in the ordinary way cannot pass for one that exchanged
// its messages.
TEST_F(PageAppTest, APageMessagesItsMainScriptFromADirectoryAndFromAnArchive) {
  // The main script finds index.html through __dirname and turns it into a file URL, so the same
  // text works in both forms without knowing which one it was started from.
  WriteApp({{"package.json", R"({"name": "messages", "main": "main.js"})"},
            {"main.js", kMessagingMain},
            {"index.html", kMessagingPage}});
  // The checks inside are EXPECTs, so a failure with the directory still lets the archive run, and
  // the trace tells which of the two a message belongs to.
  for (const char* app : {"app", "app.vult"}) {
    SCOPED_TRACE(app);
    Outcome run = Run(temp() / app);
    // The script compares its joined steps with its own expected list and exits with 1 on any
    // difference, a changed order included. Both streams are printed on failure, since an error in
    // the script itself would show only there.
    EXPECT_EQ(run.exit_code, 7) << run.out << run.err;
    // The word 'frame' at the end of the hello step is a check of its own: the listener appends it
    // only if the event's sender is the window's page object and its frameId is an integer, and
    // appends ' ?' otherwise. The 'window true' before it says that the page's type is window and
    // that it is an instance of WebPage.
    EXPECT_THAT(run.out, HasSubstr("window true|hello from the page frame|add 2 40|answered 42\n"));
  }
}

// The sample is run where it lies, in the examples directory the build passes in, and its output
// is compared whole. Any change to what the sample prints, or an extra line on standard output,
// has to be made here too.
TEST_F(PageAppTest, TheSampleApplicationTalksToItsPage) {
  Outcome run = Run(std::filesystem::path(BRONTILE_EXAMPLES_DIR) / "hello");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "the page says: hello from the page\nthe page asks for 2 + 40\nthe page got the answer: 42\n");
}

// Invokes that fail, handlers registered twice, loads that cannot start and options of the wrong
// types, each seen from the page or the main script.
TEST_F(PageAppTest, FailedInvokesAndLoadsAreReportedNotThrown) {
  // The failing calls run one after another inside the ready callback, before the one good load at
  // its end. After that two things proceed independently: the page's chain of four invokes and its
  // load event. The script cannot know which ends first, so done() counts both and exits at the
  // second; exiting at the first would cut off the other's lines.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"main.js", R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const log = (...parts) => console.log(parts.join(' '));
const check = (label, fn) => { try { fn(); log(label, 'no error'); } catch (e) { log(label, e.name + ': ' + e.message); } };
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  pageMessages.handle('throws', () => { throw new Error('the handler broke'); });
  pageMessages.handleOnce('once', () => 'first');
  check('second handle', () => pageMessages.handle('throws', () => 0));
  check('handle without function', () => pageMessages.handle('x', 1));
  page.on('load-failed', (event, code, text, url, last) => log('load-failed', code, text, JSON.stringify(url), last));
  check('invalid url', () => page.loadUrl('no scheme here'));
  check('over-long url', () => page.loadUrl('file:///' + 'a'.repeat(2 * 1024 * 1024)));
  check('number url', () => page.loadUrl(42));
  check('options not an object', () => page.loadUrl('file:///nowhere', 5));
  log('history after failed loads', page.getHistoryLength());
  // The class and lookups of require('brontile'); an initialisation that throws is the
  // runtime's uncaught exception, and the new page is still made.
  const { WebPage, findPageById, getAllPages } = require('brontile');
  process.on('uncaughtException', (error) => log('uncaught', error.message));
  WebPage.prototype._init = function () { throw new Error('init broke'); };
  const made = new WebPage({ show: false });
  delete WebPage.prototype._init;
  log('made', made instanceof WebPage, made.getType(), findPageById(made.id) === made, getAllPages().length);
  made.destroy();
  check('constructor without options', () => new WebPage());
  let outcomes = 0;
  const done = () => { if (++outcomes === 2) app.exit(0); };
  pageMessages.on('outcome', (event, text) => {
    log('page:', text);
    if (text.startsWith('once again')) done();
  });
  pageMessages.on('loaded', () => {
    log('title', page.getTitle(), 'loading', page.isLoading(), 'history', page.getHistoryLength());
    done();
  });
  // Wrong-typed option values are ignored: the load goes ahead.
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href,
               { referrer: 7, userAgent: false, extraHeaders: {}, postData: 'x', baseUrlForDataUrl: 3, forceReload: 'yes' });
});
)JS"},
            {"index.html", R"HTML(<title>Failures &amp; more</title><script>
addEventListener('load', () => setTimeout(() => pageIpc.send('loaded'), 0));
const report = (label, promise) => promise.then((v) => 'resolved ' + v, (e) => 'rejected ' + e.message)
  .then((text) => pageIpc.send('outcome', label + ': ' + text));
report('missing', pageIpc.invoke('nobody'))
  .then(() => report('throws', pageIpc.invoke('throws')))
  .then(() => report('once', pageIpc.invoke('once')))
  .then(() => report('once again', pageIpc.invoke('once')));
</script>)HTML"}});
  Outcome run = Run(temp() / "app");
  // Exit code 0 needs both reports, the last invoke's outcome and the 'loaded' message, so it also
  // shows that the wrong-typed load options did not stop the page from loading.
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The second registration throws and leaves the first handler in place: the page's later invoke
  // of 'throws' is rejected with 'the handler broke', where the replacement would have resolved it
  // with 0.
  EXPECT_THAT(run.out, HasSubstr("second handle Error: Attempted to register a second handler for 'throws'\n"));
  EXPECT_THAT(run.out, HasSubstr("handle without function TypeError: The handler must be a function.\n"));
  // The order of the two lines is the point. load-failed is heard before loadUrl returns, and
  // loadUrl then returns without throwing. The URL is handed back as the script gave it, and the
  // final true is the event's main-frame flag.
  EXPECT_THAT(run.out, HasSubstr("load-failed -300 ERR_INVALID_URL \"no scheme here\" true\ninvalid url no error\n"));
  EXPECT_THAT(run.out, HasSubstr("load-failed -300 ERR_INVALID_URL"));
  EXPECT_THAT(run.out, HasSubstr("over-long url no error\n"));
  // Only the error's class is matched, here and for the options, so the wording after the colon
  // may change without touching the test.
  EXPECT_THAT(run.out, HasSubstr("number url TypeError: "));
  EXPECT_THAT(run.out, HasSubstr("options not an object TypeError: "));
  // Reported once, and the page made all the same.
  EXPECT_THAT(run.out, HasSubstr("history after failed loads 0\nuncaught init broke\nmade true window true 2\n"));
  // Constructing a page with no argument at all throws, while the earlier { show: false } was
  // enough to make one.
  EXPECT_THAT(run.out, HasSubstr("constructor without options TypeError: Missing argument at index 0\n"));
  // An invoke without a handler does not stay pending: the page's promise is rejected with a
  // message naming the channel.
  EXPECT_THAT(run.out, HasSubstr("page: missing: rejected No handler registered for 'nobody'\n"));
  // The page gets the handler's own message behind a prefix that names the channel. The chain on
  // the page turns the rejection into text, so the next invoke still runs.
  EXPECT_THAT(run.out, HasSubstr("page: throws: rejected Error invoking remote method 'throws': the handler broke\n"));
  EXPECT_THAT(run.out, HasSubstr("page: once: resolved first\n"));
  // handleOnce gives up its handler with the first call, so the second invoke gets the same answer
  // as the channel 'nobody', which never had a handler.
  EXPECT_THAT(run.out, HasSubstr("page: once again: rejected No handler registered for 'once'\n"));
  // The page sends 'loaded' from a timer set in its load event, which lets the load finish before
  // isLoading() is asked. The title arrives with &amp; decoded to &. The history count is 1
  // because the failed loads before it added nothing, as the 0 logged after them says.
  EXPECT_THAT(run.out, HasSubstr("title Failures & more loading false history 1\n"));
}

// Answers too large for the frame channel: the page's invoke rejects with the reason and its
// synchronous call returns undefined, the main script that answered hears why, and later
// messages on the same channel still go both ways.
TEST_F(PageAppTest, AnswersTooLargeToSendFailAtTheMainScriptAndTheChannelGoesOn) {
  // The answer is 65 * 1024 * 1024 characters, 68157440 in all, made once and used for both kinds
  // of call. The page works as a chain: the invoke must settle before the synchronous call starts,
  // and that must return before the small invoke goes out. The application ends only on a report
  // that begins with 'small', so exit code 0 already means that the channel survived both
  // refusals.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"main.js", R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const huge = 'x'.repeat(65 * 1024 * 1024);
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  pageMessages.handle('huge', () => huge);
  pageMessages.handle('small', () => 'small answer');
  pageMessages.on('sync-huge', (event) => {
    try { event.returnValue = huge; console.log('sync: no error'); }
    catch (error) { console.log('sync: ' + error.name + ': ' + error.message); }
  });
  pageMessages.on('report', (event, text) => {
    console.log('page: ' + text);
    if (text.startsWith('small')) app.exit(0);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"},
            {"index.html", R"HTML(<script>
pageIpc.invoke('huge').then((v) => pageIpc.send('report', 'huge resolved ' + v.length),
                            (e) => pageIpc.send('report', 'huge rejected ' + e.message))
  .then(() => pageIpc.send('report', 'sync returned ' + typeof pageIpc.sendSync('sync-huge')))
  .then(() => pageIpc.invoke('small'))
  .then((v) => pageIpc.send('report', v));
</script>)HTML"}});
  Outcome run = Run(temp() / "app");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The text stops before the size, so the test does not depend on how many bytes the encoding
  // adds. The first half names the channel for the page; the second half is the same reason that
  // the main script hears in the synchronous case.
  EXPECT_THAT(run.out, HasSubstr("page: huge rejected The answer to 'huge' cannot be sent to the page: The message is too large to send: its arguments take "));
  // The error comes out of the assignment to event.returnValue, so a listener can catch it on the
  // spot. Had the assignment passed quietly, the script would have printed 'sync: no error'.
  EXPECT_THAT(run.out, HasSubstr("sync: RangeError: The message is too large to send: its arguments take "));
  // The page sends the typeof of what sendSync returned. That this line arrives at all shows the
  // page was released from its wait when the answer could not be sent.
  EXPECT_THAT(run.out, HasSubstr("page: sync returned undefined\n"));
  // The proof that the channel goes on: an ordinary invoke, made after both refusals, is answered
  // in full.
  EXPECT_THAT(run.out, HasSubstr("page: small answer\n"));
}

// Synchronous messages answered through their event, port messages, and the page object's own
// listeners of both kinds.
TEST_F(PageAppTest, SynchronousAndPortMessagesReachEveryListener) {
  // The page's four calls each probe one path. 'double' is answered through returnValue, 21 giving
  // 42, and a second value of 0 follows to be ignored. 'nobody' has no pageMessages listener and
  // must come back undefined instead of blocking. 'port' carries one port, counted by the
  // listener. The final 'report' brings both synchronous results, '42 undefined', and ends the
  // application.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"main.js", R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const seen = [];
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  page.on('ipc-message', (event, channel, ...args) => seen.push('page ' + channel + ' ' + JSON.stringify(args)));
  page.on('ipc-message-sync', (event, channel) => seen.push('page sync ' + channel));
  pageMessages.on('double', (event, n) => { event.returnValue = n * 2; event.returnValue = 0; });
  pageMessages.once('port', (event, text) => seen.push('port ' + text + ' ' + event.ports.length));
  pageMessages.on('report', (event, text) => {
    console.log(seen.join('|'));
    console.log('report ' + text);
    app.exit(0);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"},
            {"index.html", R"HTML(<script>
const doubled = pageIpc.sendSync('double', 21);
const unheard = pageIpc.sendSync('nobody', 1);
pageIpc.postMessage('port', 'with a port', [new MessageChannel().port1]);
pageIpc.send('report', doubled + ' ' + unheard);
</script>)HTML"}});
  Outcome run = Run(temp() / "app");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The page object hears every message first; a second returnValue changes nothing.
  EXPECT_THAT(run.out, HasSubstr("page sync double|page sync nobody|page port [\"with a port\"]|port with a port 1|"
                                 "page report [\"42 undefined\"]\nreport 42 undefined\n"));
}

// The page object's events of two loads, in the engine's order: a page whose script throws and
// which holds a child frame, then a missing file. Main-frame events go to one list, the child
// frame's to another (the two frames' reports interleave freely).
TEST_F(PageAppTest, PageEventsComeInOrderWithTheirValues) {
  // The first page provokes as many events as possible: a script that throws on its fourth line,
  // three icon links with one repeated, and a child frame. The first loading-stopped starts the
  // load of the missing file, the second ends the run. Printing waits for setImmediate, so events
  // and process warnings still queued behind the last loading-stopped are in the lists. _init is
  // wrapped before the application is ready so that it catches the window's page being made.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"main.js", R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const main = [], child = [], warnings = [];
const name = (url) => url.slice(url.lastIndexOf('/') + 1);
process.on('warning', (warning) => warnings.push(warning.name + ': ' + warning.message.replace(/file:\S*\//, '')));
const { WebPage } = require('brontile');
const init = WebPage.prototype._init;
WebPage.prototype._init = function () { main.push('init ' + this.getType()); if (init) init.call(this); };
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  main.push('id ' + page.id);
  const ids = (pid, rid) => (pid === page.getRendererProcessId() && rid > 0 ? 'ids' : 'bad ' + pid + ' ' + rid);
  const to = (flag) => (flag ? main : child);
  page.on('frame-added', (e, details) => to(details.frame.isMainFrame).push('frame-added ' + ids(details.frame.processId, details.frame.routingId)));
  page.on('loading-started', () => main.push('loading-started'));
  page.on('navigation-started', (e, url, same, inMain, pid, rid) => to(inMain).push(
    ['navigation-started', name(url), same, inMain, ids(pid, rid), e.url === url, e.inMainFrame === inMain,
     e.sameDocument === same, e.frame.routingId === rid,
     e.initiatorFrame === null ? 'browser' : 'initiator main ' + e.initiatorFrame.isMainFrame].join(' ')));
  page.on('frame-navigated', (e, url, code, text, inMain, pid, rid) => to(inMain).push(
    ['frame-navigated', name(url), code, JSON.stringify(text), inMain, ids(pid, rid)].join(' ')));
  page.on('navigated', (e, url, code, text) => main.push(['navigated', name(url), code, JSON.stringify(text)].join(' ')));
  page.on('provisional-load-failed', (e, code, text, url, inMain, pid, rid) => to(inMain).push(
    ['provisional-load-failed', code, text, name(url), inMain, ids(pid, rid)].join(' ')));
  page.on('load-failed', (e, code, text, url, inMain, pid, rid) => to(inMain).push(
    ['load-failed', code, text, name(url), inMain, ids(pid, rid)].join(' ')));
  page.on('console-output', (e, level, message, line, source) => main.push(['console', level, message, line, name(source)].join(' ')));
  page.on('document-ready', () => main.push('document-ready'));
  page.on('title-updated', (e, title, explicit) => main.push('title-updated ' + title + ' ' + explicit));
  page.on('frame-load-finished', (e, inMain, pid, rid) => to(inMain).push('frame-load-finished ' + inMain + ' ' + ids(pid, rid)));
  page.on('load-finished', () => main.push('load-finished'));
  page.on('navigation-entry-committed', (e, url, same, replaced) => main.push(['entry', name(url), same, replaced].join(' ')));
  page.on('page-icons-updated', (e, icons) => main.push('icons ' + JSON.stringify(icons.map(name))));
  let loads = 0;
  page.on('loading-stopped', () => {
    main.push('loading-stopped');
    if (++loads === 1) return page.loadUrl(pathToFileURL(path.join(__dirname, 'missing.html')).href);
    setImmediate(() => {
      console.log(main.join('\n'));
      console.log('--\n' + child.join('\n'));
      console.log('--\n' + warnings.join('\n'));
      app.exit(0);
    });
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"},
            {"index.html", R"HTML(<title>First</title>
<link rel="icon" href="b.png"><link rel="stylesheet" href="s.css"><link rel="Shortcut Icon" href="a.png">
<link rel=icon href="b.png">
<script>throw new Error('the page broke');</script>
<iframe src="child.html"></iframe>)HTML"},
            {"child.html", "<p>child</p>"}});
  Outcome run = Run(temp() / "app");
  // Checked apart from the text because the exit is reached only after two loading-stopped events;
  // a failed load that never stopped would show here first.
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // URLs are cut to their last segment, and 'ids' stands for a process id equal to the page's and
  // a positive routing id, so the text holds nothing that varies between runs; a mismatch prints
  // 'bad' and both numbers. In a navigation line the two flags are same-document and main-frame,
  // and the four after 'ids' say that the event object's properties agree with the arguments. The
  // three icon links yield two names, and the missing file fails after its entry is committed,
  // without frame-navigated or navigated.
  EXPECT_EQ(run.out, R"(init window
id 1
frame-added ids
loading-started
navigation-started index.html false true ids true true true true browser
entry index.html false false
frame-navigated index.html -1 "" true ids
navigated index.html -1 ""
console 4 Uncaught Error: the page broke 4 index.html
document-ready
title-updated First true
icons ["a.png","b.png"]
frame-load-finished true ids
load-finished
loading-stopped
loading-started
navigation-started missing.html false true ids true true true true browser
entry missing.html false false
provisional-load-failed -6 ERR_FILE_NOT_FOUND missing.html true ids
load-failed -6 ERR_FILE_NOT_FOUND missing.html true ids
document-ready
title-updated missing.html false
icons []
frame-load-finished true ids
load-finished
loading-stopped
--
frame-added ids
navigation-started child.html false false ids true true true true initiator main true
frame-navigated child.html -1 "" false ids
frame-load-finished false ids
--
brontile: Failed to load URL: missing.html with error: ERR_FILE_NOT_FOUND
)");
}

// Eight windows, each with its own renderer, load a page with child frames (one holding a
// grandchild) five times: each child's report travels on its own channel, yet every load reports
// the child frames' documents ready and loaded before the main frame's load and the page's stop,
// and none of them is lost to the next load.
TEST_F(PageAppTest, EveryFrameOfALoadReportsBeforeThePageStopsLoading) {
  // index.html holds a.html and c.html, and a.html holds b.html, so each load has three child
  // frames. Both counters must therefore stand at 3 at each of the three checks: the main frame's
  // load, load-finished and loading-stopped. They go back to 0 at loading-stopped, just before the
  // next load, so a late report spoils two rounds: the one it missed and the one it is counted in.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"main.js", R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const windows = 8, rounds = 5, problems = [];
let done = 0;
const url = pathToFileURL(path.join(__dirname, 'index.html')).href;
app.whenReady().then(() => {
  for (let w = 0; w < windows; ++w) {
    const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
    let round = 0, ready = 0, finished = 0;
    const check = (what) => {
      if (ready !== 3 || finished !== 3) problems.push([w, round, what, 'ready', ready, 'finished', finished].join(' '));
    };
    page.on('frame-added', (e, details) => {
      if (!details.frame.isMainFrame) details.frame.on('document-ready', () => ++ready);
    });
    page.on('frame-load-finished', (e, inMain) => (inMain ? check('main frame') : ++finished));
    page.on('load-finished', () => check('load-finished'));
    page.on('loading-stopped', () => {
      check('loading-stopped');
      ready = finished = 0;
      if (++round < rounds) return page.loadUrl(url);
      if (++done < windows) return;
      console.log('loads ' + windows * rounds + ' ' + JSON.stringify(problems));
      setImmediate(() => app.exit(0));
    });
    page.loadUrl(url);
  }
});
)JS"},
            {"index.html", R"HTML(<title>Frames</title><link rel="icon" href="i.png"><link rel="stylesheet" href="s.css">
<script>throw new Error('the page broke');</script>
<iframe src="a.html"></iframe><iframe src="c.html"></iframe>)HTML"},
            {"a.html", R"HTML(<p>a</p><iframe src="b.html"></iframe>)HTML"},
            {"b.html", "<p>b</p>"},
            {"c.html", "<p>c</p>"}});
  Outcome run = Run(temp() / "app");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The 40 is windows times rounds, 8 * 5, and is printed only by the window that finishes last,
  // so the line cannot appear before every window has done its five loads. The empty list is the
  // real result; an entry would read like '0 2 main frame ready 2 finished 3', giving window,
  // round, checkpoint and counts.
  EXPECT_EQ(run.out, "loads 40 []\n") << run.err;
}

// A renderer killed from outside, and one that exits by itself: the page hears why and the
// application hears of the child once; the browser goes on and a new window loads after them.
TEST_F(PageAppTest, RendererEndsReachThePageAndTheApplication) {
  // Three pages follow one another, each opened by the end of the one before. The first is killed
  // once loaded. The second needs runtimeIntegration and no sandbox because its own script calls
  // process.exit. The third loads with default preferences to show that the browser still works.
  // Its 50 ms delay before printing gives a repeated child-process-gone time to appear in the log.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"main.js", R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const log = [];
const url = (file) => pathToFileURL(path.join(__dirname, file)).href;
app.on('child-process-gone', (e, details) => log.push(['app', details.type, details.reason, details.exitCode].join(' ')));
const open = (file, pagePreferences) => {
  const window = new PageWindow({ show: false, pagePreferences });
  window.page.loadUrl(url(file));
  return window.page;
};
app.whenReady().then(() => {
  const first = open('index.html', { isolatedScriptWorld: false });
  first.once('load-finished', () => {
    log.push('pid ' + (first.getRendererSystemProcessId() > 0));
    process.kill(first.getRendererSystemProcessId(), 'SIGKILL');
  });
  first.on('renderer-gone', (e, details) => {
    log.push(['first gone', details.reason, details.exitCode, first.getRendererSystemProcessId()].join(' '));
    const second = open('exits.html', { runtimeIntegration: true, sandbox: false, isolatedScriptWorld: false });
    second.on('renderer-gone', (e, details) => {
      log.push(['second gone', details.reason, details.exitCode].join(' '));
      const third = open('index.html');
      third.on('load-finished', () => {
        log.push('third loaded ' + third.getTitle());
        setTimeout(() => { console.log(log.join('\n')); app.exit(0); }, 50);
      });
    });
  });
});
)JS"},
            {"index.html", "<title>alive</title><p>page</p>"},
            {"exits.html", "<script>setTimeout(() => process.exit(3), 0);</script>"}});
  Outcome run = Run(temp() / "app");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // 137 is 128 + 9, the usual shell form for a process ended by SIGKILL, while the second page's 3
  // is the code it passed to process.exit. The 0 that closes the third line is the page's renderer
  // process id, asked after that renderer went. For each end the application's event comes before
  // the page's.
  EXPECT_EQ(run.out, R"(pid true
app Renderer killed 137
first gone killed 137 0
app Renderer abnormal-exit 3
second gone abnormal-exit 3
third loaded alive
)");
}

// The renderer says a page has the focus (document.hasFocus()) only where the browser does
// (isFocused()): not for a page without a window or in a hidden one, which never had it; yes for a
// shown window's page, also in the renderer that follows one that went.
TEST_F(PageAppTest, APagesRendererHasTheFocusTheBrowserSaysItHas) {
  // The listeners for load-finished and renderer-gone are attached before the load and the kill
  // that cause them, so neither event can be missed. After the kill the script only loads the page
  // again and does nothing to the window's focus; the new renderer has to learn of it from the
  // browser.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"main.js", R"JS(
const { app, PageWindow, WebPage } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const url = pathToFileURL(path.join(__dirname, 'index.html')).href;
const load = (page) => new Promise((r) => { page.once('load-finished', r); page.loadUrl(url); });
const focus = async (name, page) =>
  console.log(name, page.isFocused(), await page.executeJavaScript('document.hasFocus()', true));
app.whenReady().then(async () => {
  // (The hidden window keeps the application running.)
  const hidden = new PageWindow({ show: false });
  const alone = new WebPage({ show: false });
  await load(alone);
  await focus('without a window', alone);
  await load(hidden.page);
  await focus('hidden window', hidden.page);
  const shown = new PageWindow({ width: 200, height: 100 });
  await load(shown.page);
  await focus('shown window', shown.page);
  const gone = new Promise((r) => shown.page.once('renderer-gone', r));
  process.kill(shown.page.getRendererSystemProcessId(), 'SIGKILL');
  await gone;
  await load(shown.page);
  await focus('its next renderer', shown.page);
  app.exit(0);
});
)JS"},
            {"index.html", "<title>focus</title><p>page</p>"}});
  Outcome run = Run(temp() / "app");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Each line holds the browser's answer and then the renderer's, and the two must agree. The last
  // line is the one that fails if a new renderer starts out unfocused in a window that kept the
  // focus.
  EXPECT_EQ(run.out, "without a window false false\nhidden window false false\nshown window true true\n"
                     "its next renderer true true\n");
}

// Closing windows: a page the user acted on whose beforeunload listener cancels keeps its window
// (and nothing calls it unresponsive afterwards); a page without one closes at once.
TEST_F(PageAppTest, BeforeUnloadListenersDecideWhetherAWindowCloses) {
  // executeJavaScript with true as its second argument stands in for the user's action, without
  // which the cancelling listener would not be honoured. The steps are chained: the refusal for
  // the first window starts the closing of the second, and its closed event starts the 100 ms in
  // which a late 'unresponsive' would still be logged. The empty window-all-closed listener takes
  // the place of the quit that follows the last window, so the script always decides when to end.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"main.js", R"JS(
const { app, PageWindow } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const log = [];
const open = (file) => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, file)).href);
  for (const name of ['unresponsive', 'close-requested']) window.page.on(name, () => log.push(file + ' ' + name));
  window.on('unresponsive', () => log.push(file + ' window unresponsive'));
  window.on('closed', () => log.push(file + ' closed'));
  window.page.on('unload-check-finished', (e, proceed) => log.push(file + ' may unload ' + proceed));
  return new Promise((resolve) => window.page.once('load-finished', () => resolve(window)));
};
app.on('window-all-closed', () => {});
app.whenReady().then(async () => {
  const [keeps, closes] = [await open('keeps.html'), await open('closes.html')];
  await keeps.page.executeJavaScript('0', true);
  keeps.page.once('unload-check-finished', () => setImmediate(() => closes.close()));
  closes.once('closed', () => setTimeout(() => {
    log.push('still open ' + JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).windows.length);
    console.log(log.join('\n'));
    app.exit(0);
  }, 100));
  keeps.close();
});
)JS"},
            {"keeps.html", "<script>addEventListener('beforeunload', (event) => event.preventDefault());</script>"},
            {"closes.html", "<p>nothing to ask</p>"}});
  Outcome run = Run(temp() / "app");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // keeps.html gets its refusal and nothing more: no close-requested and no closed. closes.html
  // has no listener, yet its unload check still finishes, with true, and before close-requested.
  // The count of 1 is read from the window state file, so the model agrees that one window is
  // left.
  EXPECT_EQ(run.out, R"(keeps.html may unload false
closes.html may unload true
closes.html close-requested
closes.html closed
still open 1
)");
}

// A page's fullscreen requests reach its window's exclusive access in the window model's state
// file; repeated requests change nothing.
TEST_F(PageAppTest, PageFullscreenSwitchesTheWindowModelOnceEachWay) {
  // Both listeners read the state file as they are called, so the expected text also requires the
  // file to be written before the page's event is emitted. The page requests twice and exits twice
  // in a row, which makes a repeated switch visible as a second 'enter' or 'leave' line. Its
  // 'done' comes from a timer after it has seen the release, and only then does the script print.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"main.js", R"JS(
const { app, PageWindow } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const log = [];
const state = () => { const w = JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).windows[0];
                      return w.state + ' ' + (w.exclusiveAccess === true); };
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  const page = window.page;
  page.on('enter-page-fullscreen', () => log.push('enter ' + page.isFullscreen() + ' ' + state()));
  page.on('leave-page-fullscreen', () => log.push('leave ' + page.isFullscreen() + ' ' + state()));
  page.on('console-output', (e, level, message) => {
    if (message !== 'done') return log.push(message);
    log.push('after ' + page.isFullscreen() + ' ' + state());
    console.log(log.join('\n'));
    app.exit(0);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"},
            {"index.html", R"HTML(<script>
// The grant and the release reach the document a while later: wait for each, however long.
const when = (test, then) => test() ? then() : setTimeout(() => when(test, then), 5);
document.documentElement.requestFullscreen();
document.documentElement.requestFullscreen();
when(() => document.fullscreen, () => {
  console.log('page holds fullscreen ' + document.fullscreen);
  document.exitFullscreen();
  document.exitFullscreen();
  when(() => !document.fullscreen, () => setTimeout(() => console.log('done'), 0));
});
</script>)HTML"}});
  Outcome run = Run(temp() / "app");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The state word and the flag after it come from the window's record, and the flag is true only
  // if exclusiveAccess is exactly true there. The enter line precedes the page's own message: the
  // window switches first, and the document learns of it afterwards.
  EXPECT_EQ(run.out, R"(enter true full-screen true
page holds fullscreen true
leave false normal false
after false normal false
)");
}

// A page's element fullscreen as its document sees it: the request settles once the window is
// full screen and the element holds it, the events reach the element and the document, the
// application's refusal rejects the request, and the window leaving full screen on the
// application's word takes the page out too.
TEST_F(PageAppTest, ElementFullscreenReachesTheWindowAndTheDocumentHearsEachChange) {
  // The page's console messages drive the test. 'refused' makes the script set allow and call go()
  // again, 'granted' makes it take the window out of full screen, and 'change null' starts the
  // final 50 ms wait. A rejected request prints 'refused' only while document.fullscreenEnabled is
  // true, so a page where fullscreen is switched off altogether would stall the sequence instead
  // of passing.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"main.js", R"JS(
const { app, PageWindow } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
const log = [];
const state = () => { const w = JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).windows[0];
                      return w.state + ' ' + (w.exclusiveAccess === true); };
let allow = false;
app.whenReady().then(() => {
  const window = new PageWindow({ show: false });
  const page = window.page;
  page.session.handlePermissionRequests((asking, type, reply) => {
    log.push('asked ' + type);
    reply(allow);
  });
  page.on('enter-page-fullscreen', () => log.push('enter-page-fullscreen ' + state()));
  page.on('leave-page-fullscreen', () => log.push('leave-page-fullscreen ' + state()));
  window.on('leave-full-screen', () => log.push('window left full screen'));
  page.on('console-output', (e, level, message) => {
    log.push('page: ' + message);
    if (message === 'refused') {
      allow = true;
      page.executeJavaScript('go()');
    } else if (message.startsWith('granted')) {
      log.push('window ' + window.isFullScreen() + ' ' + state());
      window.setFullScreen(false);
    } else if (message.startsWith('change null')) {
      setTimeout(() => {
        log.push('after ' + page.isFullscreen() + ' ' + window.isFullScreen() + ' ' + state());
        console.log(log.join('\n'));
        app.exit(0);
      }, 50);
    }
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"},
            {"index.html", R"HTML(<div id=shown></div><script>
const shown = document.getElementById('shown');
const id = () => document.fullscreenElement ? document.fullscreenElement.id : 'null';
document.addEventListener('fullscreenchange', (e) => console.log('change ' + id() + ' at ' + e.target.id));
shown.onfullscreenerror = (e) => console.log('error at ' + e.target.id + ' ' + e.bubbles);
function go() {
  shown.requestFullscreen().then(() => console.log('granted ' + id() + ' ' + document.fullscreen),
                                 (e) => console.log(document.fullscreenEnabled ? 'refused' : 'not enabled'));
}
go();
</script>)HTML"}});
  Outcome run = Run(temp() / "app");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // 'asked fullscreen' stands there twice because the first refusal is not remembered. In each
  // round the event comes before the promise settles: the error before 'refused', the change
  // before 'granted'. The listener sits on the document while the target is the element 'shown',
  // so the events bubble, also for the last change, when no element is fullscreen any more. The
  // final line is the page, the window and the state file agreeing that all is over.
  EXPECT_EQ(run.out, R"(asked fullscreen
page: error at shown true
page: refused
asked fullscreen
enter-page-fullscreen full-screen true
page: change shown at shown
page: granted shown true
window true full-screen true
window left full screen
leave-page-fullscreen normal false
page: change null at shown
after false false normal false
)");
}

// Many sends, invokes and port messages under way at once, some values large enough to leave the
// small-frame path, and messages from the main script between the answers: each side hears
// everything in the order it went, with its values.
TEST_F(PageAppTest, MessagesOfEveryKindKeepTheirOrderAndValues) {
  // Of the 120 steps 40 are invokes (i % 3 is 1), 8 carry a port (i % 15 is 2) and 72 are plain
  // sends. A value is large when i % 4 is 1: step 13 is an invoke with 102400 characters, step 14
  // a send with 8. Since 1000 and 2000 are multiples of 4, a large invoke also gets a large
  // message and a large answer. valueOf exists in both scripts and must stay the same in each, key
  // order included, because values are compared as JSON.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"main.js", R"JS(const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
// The value of step i: small, or large enough to leave the small-frame path.
const valueOf = (i) => ({ i, text: String(i % 10).repeat(i % 4 === 1 ? 100 * 1024 : 8) });
const arrived = [];
const faults = [];
const check = (channel, i, value) => {
  arrived.push(i);
  if (JSON.stringify(value) !== JSON.stringify(valueOf(i))) faults.push(channel + ' ' + i);
};
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  pageMessages.on('step', (event, i, value) => check('step', i, value));
  pageMessages.on('port-step', (event, value) => {
    check('port-step', value.i, value);
    if (event.ports.length !== 1) faults.push('ports ' + value.i);
  });
  pageMessages.handle('echo', (event, i, value) => {
    check('echo', i, value);
    // A message to the page before the answer: the page hears both in this order.
    page.send('down', i, valueOf(i + 1000));
    return valueOf(i + 2000);
  });
  pageMessages.on('report', (event, pageLog) => {
    const sorted = arrived.every((i, at) => at === 0 || arrived[at - 1] < i);
    console.log('main ' + arrived.length + ' ' + sorted + ' ' + JSON.stringify(faults));
    console.log('page ' + pageLog);
    app.exit(0);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"},
            {"index.html", R"HTML(<script>
const valueOf = (i) => ({ i, text: String(i % 10).repeat(i % 4 === 1 ? 100 * 1024 : 8) });
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const heard = [];
const faults = [];
pageIpc.on('down', (event, i, value) => {
  heard.push('down ' + i);
  if (!same(value, valueOf(i + 1000))) faults.push('down ' + i);
});
// Sends, invokes and port messages, interleaved and all under way at once.
const answers = [];
for (let i = 0; i < 120; ++i) {
  const value = valueOf(i);
  if (i % 3 === 0) pageIpc.send('step', i, value);
  else if (i % 3 === 1) answers.push(pageIpc.invoke('echo', i, value).then((answer) => {
    heard.push('answer ' + i);
    if (!same(answer, valueOf(i + 2000))) faults.push('answer ' + i);
  }));
  else if (i % 15 === 2) pageIpc.postMessage('port-step', value, [new MessageChannel().port1]);
  else pageIpc.send('step', i, value);
}
Promise.all(answers).then(() => {
  let expected = [];
  for (let i = 1; i < 120; i += 3) expected.push('down ' + i, 'answer ' + i);
  pageIpc.send('report', heard.length + ' ' + (heard.join('|') === expected.join('|')) + ' ' + JSON.stringify(faults));
});
</script>
)HTML"}});
  Outcome run = Run(temp() / "app");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The main script heard 120 steps, each number higher than the one before. The page heard 80
  // things, a 'down' and an answer for each of its 40 invokes, in exactly that alternation. The
  // empty lists say that no value arrived changed; otherwise they would name the channel and step.
  // The report goes out after every answer, so by then nothing is outstanding.
  EXPECT_EQ(run.out, "main 120 true []\npage 80 true []\n");
}

// The event objects of page messages as the main script and the page see them: their properties
// in order, with their kinds and attributes, the sender and frame ids, the reply target, the
// event's own members (shared with every other event) and the page-side event.
TEST_F(PageAppTest, MessageEventsCarryTheirPropertiesInOrder) {
  // describe() compares each event with those stored in seen, then stores it too, so every later
  // kind is checked against all earlier ones. The loading-started event is put there first, to
  // show that page messages share their members with an event that is no message at all. The page
  // awaits its invoke before the synchronous and port calls, which keeps the four kinds in a fixed
  // order.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"main.js", R"JS(const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const log = (...parts) => console.log(parts.join(' '));
let page;
const seen = {};
// What the main script can see of a message's event.
function describe(label, event) {
  const frame = page.mainFrame;
  log(label, 'names', JSON.stringify(Reflect.ownKeys(event)));
  log(label, 'class', event.constructor.name, Object.getPrototypeOf(event) === event.constructor.prototype,
      Object.prototype.toString.call(event));
  log(label, 'sender', event.sender === page, 'frame', event.frameId === frame.routingId,
      event.senderFrameId === frame.routingId, 'process', event.processId === frame.processId,
      event.senderProcessId === frame.processId, typeof event.frameId, typeof event.processId);
  const descriptor = (name) => {
    const d = Object.getOwnPropertyDescriptor(event, name);
    return d ? [('value' in d ? 'data' : 'accessor'), d.writable, d.enumerable, d.configurable].join(',') : 'none';
  };
  log(label, 'descriptors', ['preventDefault', 'defaultPrevented', 'replyTarget', 'senderFrameId', 'senderProcessId',
                             'sender', 'frameId', 'processId', 'returnValue', 'ports'].map(descriptor).join(' '));
  log(label, 'prevented', event.defaultPrevented, typeof event.preventDefault, event.preventDefault(), event.defaultPrevented);
  if ('replyTarget' in event) {
    const reply = event.replyTarget;
    log(label, 'reply', reply.constructor.name, typeof reply.sendReply, JSON.stringify(Reflect.ownKeys(reply)));
  }
  try { event.preventDefault.call({}); log(label, 'foreign receiver no error'); }
  catch (error) { log(label, 'foreign receiver', error.name + ': ' + error.message); }
  for (const [other, otherEvent] of Object.entries(seen))
    log(label, 'shares with', other, event.preventDefault === otherEvent.preventDefault,
        Object.getPrototypeOf(event) === Object.getPrototypeOf(otherEvent));
  seen[label] = event;
}
app.whenReady().then(() => {
  page = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } }).page;
  page.once('loading-started', (event) => { seen['load'] = event; });
  pageMessages.on('look', (event, a, b) => {
    describe('message', event);
    log('message values', JSON.stringify([a, b]));
  });
  pageMessages.handle('ask', (event, value) => {
    describe('invoke', event);
    return { echoed: value };
  });
  pageMessages.on('look-sync', (event, value) => {
    describe('sync', event);
    event.returnValue = value * 2;
  });
  pageMessages.on('look-port', (event, value) => {
    describe('port', event);
    log('port values', JSON.stringify(value), event.ports.length, event.ports[0] && event.ports[0].constructor.name);
    page.send('down', 'to the page', { n: 5 });
  });
  pageMessages.on('page-saw', (event, text) => {
    log('page saw', text);
    app.exit(0);
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"},
            {"index.html", R"HTML(<script>
pageIpc.on('down', (event, text, value) => {
  const report = [JSON.stringify(Reflect.ownKeys(event)), Object.isFrozen(event), event.channel,
                  Array.isArray(event.ports), event.ports.length, Object.getPrototypeOf(event) === Object.prototype,
                  text, JSON.stringify(value)].join(' ');
  pageIpc.send('page-saw', report);
});
addEventListener('load', async () => {
  pageIpc.send('look', 'one', { two: 2 });
  const answer = await pageIpc.invoke('ask', 'question');
  const doubled = pageIpc.sendSync('look-sync', 21);
  pageIpc.postMessage('look-port', { answer, doubled }, [new MessageChannel().port1]);
});
</script>
)HTML"}});
  Outcome run = Run(temp() / "app");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // Descriptors follow the list of ten names in the script: kind, writable, enumerable,
  // configurable, or 'none' for a property that kind of event lacks. An accessor has no writable
  // value, and join() turns the undefined into nothing, hence 'accessor,,true,true'. The double
  // space in the 'prevented' lines has the same cause: preventDefault() returns undefined. Only
  // invoke and sync have a replyTarget, only sync a returnValue, only port has ports, and the
  // names appear in the order the properties were added.
  EXPECT_EQ(run.out, R"(message names ["preventDefault","defaultPrevented","senderFrameId","senderProcessId","sender","frameId","processId"]
message class Event true [object Object]
message sender true frame true true process true true number number
message descriptors data,true,true,true accessor,,true,true none data,true,true,true data,true,true,true data,true,true,true data,true,true,true data,true,true,true none none
message prevented false function  true
message foreign receiver TypeError: Receiver is not a Event object
message shares with load true true
message values ["one",{"two":2}]
invoke names ["preventDefault","defaultPrevented","replyTarget","senderFrameId","senderProcessId","sender","frameId","processId"]
invoke class Event true [object Object]
invoke sender true frame true true process true true number number
invoke descriptors data,true,true,true accessor,,true,true data,true,true,true data,true,true,true data,true,true,true data,true,true,true data,true,true,true data,true,true,true none none
invoke prevented false function  true
invoke reply ReplyChannel function ["sendReply"]
invoke foreign receiver TypeError: Receiver is not a Event object
invoke shares with load true true
invoke shares with message true true
sync names ["preventDefault","defaultPrevented","replyTarget","senderFrameId","senderProcessId","sender","frameId","processId","returnValue"]
sync class Event true [object Object]
sync sender true frame true true process true true number number
sync descriptors data,true,true,true accessor,,true,true data,true,true,true data,true,true,true data,true,true,true data,true,true,true data,true,true,true data,true,true,true accessor,,true,false none
sync prevented false function  true
sync reply ReplyChannel function ["sendReply"]
sync foreign receiver TypeError: Receiver is not a Event object
sync shares with load true true
sync shares with message true true
sync shares with invoke true true
port names ["preventDefault","defaultPrevented","senderFrameId","senderProcessId","sender","frameId","processId","ports"]
port class Event true [object Object]
port sender true frame true true process true true number number
port descriptors data,true,true,true accessor,,true,true none data,true,true,true data,true,true,true data,true,true,true data,true,true,true data,true,true,true none data,false,true,false
port prevented false function  true
port foreign receiver TypeError: Receiver is not a Event object
port shares with load true true
port shares with message true true
port shares with invoke true true
port shares with sync true true
port values {"answer":{"echoed":"question"},"doubled":42} 1 MessagePortMain
page saw ["channel","ports"] true down true 0 true to the page {"n":5}
)");
}


// A page waiting on a synchronous message the application never answers (it keeps the event, so
// no collection answers it either) runs nothing else, its beforeunload handlers included: a quit by
// each road answers the message with the unanswered error, and the application ends.
TEST_F(PageAppTest, AQuitEndsAPageWaitingOnASynchronousMessageNobodyAnswers) {
  // The application never calls app.exit, unlike most scripts here, so each road has to bring it
  // to its end by the ordinary quit.
  const struct {
    const char* name;
    // JavaScript source, not a label: it is pasted into the main script's setImmediate callback,
    // where app, window and process are in scope. It needs no semicolon, as the script adds one.
    const char* quit;
  } kRoads[] = {
      {"app.quit()", "app.quit()"},
      {"the last window closed", "window.close()"},
      {"SIGTERM", "process.kill(process.pid, 'SIGTERM')"},
  };
  for (const auto& road : kRoads) {
    SCOPED_TRACE(road.name);
    // The main script is put together from three pieces around the road's statement. The first
    // must be a std::string, since two character pointers cannot be added. setImmediate lets the
    // listener return before the quit begins, so the message is really left waiting and is not
    // merely in the middle of being delivered. Each turn of the loop overwrites both of the other
    // road's scripts.
    WriteApp({{"package.json", R"({"main": "main.js"})"},
              {"main.js", std::string(R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const kept = [];
for (const name of ['before-quit', 'will-quit', 'quit']) app.on(name, () => console.log(name));
app.whenReady().then(() => {
  const window = new PageWindow({ show: false, pagePreferences: { isolatedScriptWorld: false } });
  pageMessages.on('ask', (event) => {
    kept.push(event);
    console.log('asked');
    setImmediate(() => { )JS") + road.quit + R"JS(; });
  });
  window.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS"},
              {"index.html", "<title>asker</title><script>pageIpc.sendSync('ask');</script>"}});
    const Outcome run = Run(temp() / "app");
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // All three roads must give the same lines: one request, then the quit events once each in
    // their usual order. A page that held up the quit would leave the output without its last
    // lines.
    EXPECT_EQ(run.out, "asked\nbefore-quit\nwill-quit\nquit\n") << run.err;
  }
}

// A load that fails where the frame shows it (a refused connection) shows an empty document titled
// with the URL: getTitle(), title-updated and the window's page-title-updated name it (a missing
// file's document, as any file's without a title, by the file's name), and the next document's own
// title takes over.
TEST_F(PageAppTest, AFailedLoadsDocumentIsTitledWithItsUrl) {
  // settled() attaches its listeners before the load starts, and whichever fires removes the
  // other, so nothing left over from one URL can settle the next. After a failure it waits another
  // 300 ms, because the title events of the empty document come after load-failed and must be
  // printed before the 'load' line. The first URL counts on nothing listening on its local port.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"titled.html", "<title>Found</title>"},
            {"main.js", R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const log = (...parts) => console.log(parts.join(' '));
app.whenReady().then(async () => {
  const win = new PageWindow({ show: false });
  const page = win.page;
  win.on('page-title-updated', (event, title, explicit) => log('window', JSON.stringify(title), explicit));
  page.on('title-updated', (event, title, explicit) => log('page', JSON.stringify(title), explicit));
  const settled = () => new Promise((resolve) => {
    const finished = () => { page.off('load-failed', failed); resolve('finished'); };
    const failed = (event, code) => { page.off('load-finished', finished); setTimeout(() => resolve('failed ' + code), 300); };
    page.once('load-finished', finished);
    page.once('load-failed', failed);
  });
  for (const url of ['http://127.0.0.1:9/refused.html', pathToFileURL(path.join(__dirname, 'missing.html')).href,
                     pathToFileURL(path.join(__dirname, 'titled.html')).href]) {
    const done = settled();
    page.loadUrl(url);
    log('load', path.basename(url), await done, JSON.stringify(page.getTitle()) === JSON.stringify(url) ? 'url' : page.getTitle(),
        JSON.stringify(await page.executeJavaScript('document.title')));
  }
  app.exit(0);
});
)JS"}});
  Outcome run = Run(temp() / "app");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // For each title the window's event is printed before the page's. Here the title is the whole
  // URL and counts as explicit; 'url' in the load line means that getTitle() returned exactly the
  // URL loaded. The empty string at the end is document.title: the document itself has no title,
  // only the browser's side names it.
  EXPECT_THAT(run.out, HasSubstr("window \"http://127.0.0.1:9/refused.html\" true\npage \"http://127.0.0.1:9/refused.html\" true\n"
                                 "load refused.html failed -102 url \"\"\n"));
  // A missing file is named by its file name alone, with the explicit flag false, although its
  // document.title is just as empty as that of the refused connection.
  EXPECT_THAT(run.out, HasSubstr("window \"missing.html\" false\npage \"missing.html\" false\nload missing.html failed -6 url \"\"\n"));
  // Coming after two failures, this load shows that a substitute title does not stick: the
  // document's own title is reported as explicit, and getTitle() and document.title now agree.
  EXPECT_THAT(run.out, HasSubstr("window \"Found\" true\npage \"Found\" true\nload titled.html finished Found \"Found\"\n"));
}

// A minimized window's page is hidden, as one whose window is hidden: its document says so with
// visibilitychange, its animation frames stop and its frame reads "hidden"; the restore shows it
// again. A restore of a window that is still hidden leaves its page hidden.
TEST_F(PageAppTest, AMinimizedWindowsPageIsHiddenUntilTheWindowIsRestored) {
  // Each promise for a 'changed' message is made before the minimize or restore that causes it,
  // since the once listener would miss a message sent earlier. The frame count is read twice, 300
  // ms apart; at 60 frames a second a page still animating would gain about 18. The last part asks
  // the page directly instead of waiting for a message, because the restore of a hidden window
  // must cause no change to wait for.
  WriteApp({{"package.json", R"({"main": "main.js"})"},
            {"main.js", R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const seen = (page, what) => new Promise((resolve) => pageMessages.once(what, (event, text) => resolve(text)));
const state = (page) => page.executeJavaScript('[document.visibilityState, document.hidden, frameCount()].join(" ")');
app.whenReady().then(async () => {
  const win = new PageWindow({ width: 300, height: 200, pagePreferences: { isolatedScriptWorld: false } });
  const page = win.page;
  await new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href); });
  console.log('shown', (await state(page)).split(' ').slice(0, 2).join(' '), page.mainFrame.visibilityState);
  let change = seen(page, 'changed');
  win.minimize();
  console.log('minimized', await change, page.mainFrame.visibilityState);
  const before = Number((await state(page)).split(' ')[2]);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const after = Number((await state(page)).split(' ')[2]);
  console.log('frames while minimized', after - before);
  change = seen(page, 'changed');
  win.restore();
  console.log('restored', await change, page.mainFrame.visibilityState);
  win.hide();
  win.minimize();
  win.restore();
  console.log('hidden window restored', (await state(page)).split(' ').slice(0, 2).join(' '));
  app.exit(0);
});
)JS"},
            {"index.html", R"HTML(<script>
let count = 0;
const frame = () => { count++; requestAnimationFrame(frame); };
requestAnimationFrame(frame);
window.frameCount = () => count;
document.addEventListener('visibilitychange', () => pageIpc.send('changed', document.visibilityState + ' ' + document.hidden));
</script>)HTML"}});
  Outcome run = Run(temp() / "app");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // The first three fields are the document's visibilityState, its hidden flag and the frame's
  // state as the main script reads it, so page and browser are compared on one line. The
  // difference in frames must be exactly 0: the count is taken after the page has reported itself
  // hidden. The script cuts the count off the 'shown' and 'hidden window restored' lines, as it
  // varies from run to run.
  EXPECT_EQ(run.out, "shown visible false visible\nminimized hidden true hidden\nframes while minimized 0\n"
                     "restored visible false visible\nhidden window restored hidden true\n");
}

}  // namespace
}  // namespace runtime
