// Page methods in a real application: the page's zoom as its renderer reads it, a renderer ended
// on request, scripts sent before the page had a document, editing commands with the clipboard and the input events of their changes, captures
// of the page's view, file drags out of its window and the timers of a hidden page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "engine/common/image/tests/ffmpeg_images.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

// Each test writes a small application into a fresh temporary folder, runs it to its end and
// judges the text it printed. The scripts collect their findings as words in a list and print them
// as one line beginning with "report", so a mismatch shows every step of the run at once.
class PageMethodsAppTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no application is started without
  // a folder to live in.
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  // Writes `files` (name to content) into the application's folder and runs it there. `env` is
  // taken by value because one variable is added to it, and that entry replaces a caller's value
  // of the same name.
  testing::AppOutcome Run(const std::map<std::string, std::string>& files,
                          std::map<std::string, std::string> env = {}) {
    const std::filesystem::path dir = AppDir();
    // An existing folder is no error here, which the drag test relies on: it creates the folder
    // first and puts an icon in it.
    std::filesystem::create_directories(dir);
    // EXPECT instead of ASSERT, because a fatal gtest assertion can only stand in a function
    // returning void. After a failed write the application is still run.
    for (const auto& [name, text] : files) EXPECT_TRUE(base::WriteFile(base::FilePath((dir / name).string()), text));
    // The state file lies beside the application's folder, not in it. The capture and drag scripts
    // find it through the same variable and read the view's size and the last drag from it.
    env["BRONTILE_WINDOW_STATE"] = temp_.GetPath().value() + "/windows.json";
    return testing::RunApplication(dir.string(), temp_.GetPath(), env);
  }
  // One operand has to be a path already for `/` to join them; a string and a literal have no such
  // operator.
  std::filesystem::path AppDir() const { return temp_.GetPath().value() / std::filesystem::path("app"); }
  // An application of `main` with a plain index.html besides the given files.
  testing::AppOutcome RunMain(const char* main, std::map<std::string, std::string> files = {},
                              std::map<std::string, std::string> env = {}) {
    // `emplace` keeps an entry that is already there, so a test can hand in its own version of any
    // of these three files and these defaults then do nothing.
    files.emplace("package.json", R"({"main": "main.js"})");
    files.emplace("main.js", main);
    files.emplace("index.html", "<p>page</p>");
    return Run(files, std::move(env));
  }
  // The run ended well and printed `report` (a line's start or the whole line).
  static void ExpectReport(const testing::AppOutcome& run, const std::string& report) {
    // Both checks are non-fatal and print the run's whole output, so a script that died early
    // shows its error text next to the missing report.
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // This is a substring search, so `report` may stop before the line does. A test that cares
    // about the line's end puts "\n" last, as the one for scripts before the load does.
    EXPECT_NE(run.out.find("report " + report), std::string::npos) << run.out << run.err;
  }

  // Holds the application, the window state file and, for captures, the list of displays. gtest
  // builds a new fixture for each test, so none of these carry over, and the folder is deleted
  // with the fixture.
  base::ScopedTempDir temp_;
};

// The page reports the zoom factor its frame reads; the main script then ends the renderer and
// prints what it saw.
constexpr char kZoomAndTerminateMain[] = R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(() => {
  const page = new PageWindow({ show: false, pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } }).page;
  const lines = [];
  page.setZoomFactor(1.5);
  pageMessages.on('loaded', async (event, factor) => {
    lines.push('zoom ' + factor.toFixed(6));
    lines.push('alive ' + page.isCrashed() + ' ' + (page.getRendererSystemProcessId() > 0));
    lines.push('stored ' + typeof page.getStoredWebPreferences());
    // The renderer's resident size, as its own /proc entry tells it.
    const info = await page.getRendererMemoryInfo();
    const status = fs.readFileSync('/proc/' + page.getRendererSystemProcessId() + '/status', 'utf8');
    const rss = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
    lines.push('memory ' + (Math.abs(info.residentSet - rss) <= rss * 0.1) + ' ' + (info.private > 0));
    // A snapshot into a file the test reads, and one into a folder that is not there.
    await page.writeHeapSnapshot(path.join(__dirname, 'page.heapsnapshot'));
    lines.push('snapshot ' + await page.writeHeapSnapshot(path.join(__dirname, 'none', 'x')).then(() => 'written', (e) => e.message));
    page.on('renderer-gone', (event, details) => {
      lines.push('gone ' + details.exitCode + ' ' + details.reason + ' ' + page.isCrashed());
      console.log('report ' + lines.join('|'));
      app.exit(0);
    });
    page.terminateRenderer();
  });
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
});
)JS";

// The factor is read inside the renderer and sent back, so the test sees what arrived there and
// not what the main script stored. Waiting for the load event also means the main script's
// handler, which goes on to end the renderer, starts only with a loaded page.
constexpr char kZoomPreload[] = R"JS(
const { pageIpc, webFrame } = require('brontile');
window.addEventListener('load', () => pageIpc.send('loaded', webFrame.getZoomFactor()));
)JS";

// The steps hang on their order: process id, memory and snapshot need a living renderer, so
// termination comes last. The report is printed from the 'renderer-gone' handler, so without that
// event there is no report at all.
TEST_F(PageMethodsAppTest, ZoomReachesTheRendererAndTerminationEndsIt) {
  testing::AppOutcome run = Run({{"package.json", R"({"main": "main.js"})"},
                                 {"main.js", kZoomAndTerminateMain},
                                 {"preload.js", kZoomPreload},
                                 {"index.html", "<p>page</p>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  // "alive false true" means not crashed and a process id above 0. "memory true true" means the
  // resident size is within a tenth of VmRSS (for 100000 that is 90000 to 110000) and the private
  // size is positive. The failed snapshot must reject with the file error and leave the renderer
  // usable for the last step, where isCrashed() has turned true.
  EXPECT_NE(run.out.find("report zoom 1.500000|alive false true|stored object|memory true true|snapshot Failed to take heap snapshot with file error: No such file or directory|gone 2 abnormal-exit true"), std::string::npos)
      << run.out << run.err;
  // The snapshot is JSON with nodes.
  const std::string snapshot = (temp_.GetPath().value() / std::filesystem::path("app/page.heapsnapshot")).string();
  // Python's parser serves as an independent reader: a truncated file raises an exception and so
  // ends with a non-zero status, just as an empty node list does. The test needs python3 on the
  // machine.
  const std::string check = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                            "sys.exit(0 if d['snapshot']['node_count'] > 0 and len(d['nodes']) > 0 else 1)\" " +
                            snapshot;
  // The status is 0 only if the shell found python3, the file was there and both counts were
  // positive.
  EXPECT_EQ(std::system(check.c_str()), 0) << snapshot;
}

// Select all, cut, paste twice into the second input, undo and redo there, then back in the first
// input: undo, a moved selection copied, a collapsed one replaced, everything deleted.
constexpr char kEditingMain[] = R"JS(
const { app, PageWindow, clipboard } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const page = new PageWindow({ show: false }).page;
  await new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl(pathToFileURL(path.join(__dirname, 'edit.html')).href); });
  const values = () => page.executeJavaScript("document.getElementById('a').value + '|' + document.getElementById('b').value");
  const focus = (id) => page.executeJavaScript("document.getElementById('" + id + "').focus()");
  const lines = [];
  page.selectAll();  // nothing focused: nothing happens
  lines.push('unfocused ' + await values());
  await focus('a');
  page.selectAll();
  page.cut();
  lines.push('cut ' + await values() + ' ' + clipboard.readText());
  await focus('b');
  page.paste();
  page.paste();
  lines.push('pasted ' + await values());
  page.undo();
  lines.push('undone ' + await values());
  page.redo();
  lines.push('redone ' + await values());
  await focus('a');
  page.undo();
  lines.push('a undone ' + await values());
  page.adjustSelection({ start: 2, findFlagB: -3 });
  page.copy();
  page.collapseSelection();
  page.replaceSelection('!');
  lines.push('copied ' + await values() + ' ' + clipboard.readText());
  page.selectAll();
  page.deleteSelection();
  page.scrollToTop();
  page.centerSelection();
  lines.push('deleted ' + await values());
  page.undo();
  lines.push('back ' + await values());
  console.log('report ' + lines.join('|'));
  app.exit(0);
});
)JS";

TEST_F(PageMethodsAppTest, EditingCommandsWorkOnTheFocusedInputWithTheClipboard) {
  // The first input starts with text and the second empty, so the script can tell which of them a
  // command reached.
  testing::AppOutcome run =
      RunMain(kEditingMain, {{"edit.html", "<input id=\"a\" value=\"hello world\"><input id=\"b\">"}});
  // Each entry is the first input's value, a bar and the second's, hence the double bar after
  // "unfocused hello world". Undo is kept per input: back in the first one it restores the cut
  // text and leaves the second's pastes alone. The selection 0 to 11 is then moved to 2 to 8,
  // which copies "llo wo"; collapsing it leaves the caret at 8, so "!" lands between "hello wo"
  // and "rld".
  ExpectReport(run, "unfocused hello world||cut | hello world|pasted |hello worldhello world|"
                   "undone |hello world|redone |hello worldhello world|a undone hello world|hello worldhello world|"
                   "copied hello wo!rld|hello worldhello world llo wo|deleted |hello worldhello world|"
                   "back hello wo!rld|hello worldhello world");
}

// The commands change the focused control as the keys do: each change is a `beforeinput` and an
// `input` of its kind, a prevented `beforeinput` keeps the text, and what changes nothing (a copy,
// a selection, an undo with nothing to undo) fires neither. A password is not copied, and a field
// drops the line breaks of what is pasted.
constexpr char kEditingEventsMain[] = R"JS(
const { app, PageWindow, clipboard } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const page = new PageWindow({ show: false }).page;
  await new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl(pathToFileURL(path.join(__dirname, 'events.html')).href); });
  const lines = [];
  const seen = async (name) => lines.push(name + ' ' + await page.executeJavaScript('report()'));
  await page.executeJavaScript("document.getElementById('area').focus()");
  const steps = [
    ['select all', () => page.selectAll()],
    ['copy', () => page.copy()],
    ['cut', () => page.cut()],
    ['paste', () => page.paste()],
    ['paste matching style', () => page.pasteMatchingStyle()],
    ['undo', () => page.undo()],
    ['redo', () => page.redo()],
    ['replace', () => { page.selectAll(); page.replaceSelection('new'); }],
    ['prevented cut', async () => { await page.executeJavaScript('keep = true'); page.selectAll(); page.cut(); }],
    ['delete', () => { page.selectAll(); page.deleteSelection(); }],
    ['undo all', () => { for (let i = 0; i < 8; ++i) page.undo(); }],
    ['nothing to undo', () => page.undo()],
  ];
  for (const [name, run] of steps) { await run(); await seen(name); }
  clipboard.writeText('two\nlines');
  await page.executeJavaScript("document.getElementById('field').focus()");
  page.paste();
  await seen('field paste');
  await page.executeJavaScript("document.getElementById('secret').focus()");
  clipboard.writeText('kept');
  page.selectAll();
  page.copy();
  page.cut();
  await seen('password cut');
  lines.push('clipboard ' + clipboard.readText());
  console.log('report ' + lines.join('|'));
  app.exit(0);
});
)JS";

// The listeners sit on the document in the capture phase, so one pair serves all three controls.
// `keep` clears itself at the first `beforeinput`, so it prevents a single change and the next
// step works again. `report()` empties the list, so each step shows only its own events, followed
// by the focused control's value as JSON.
constexpr char kEditingEventsPage[] = R"HTML(<textarea id="area">one two</textarea><input id="field">
<input id="secret" type="password" value="hidden">
<script>
let events = [];
let keep = false;
for (const type of ['beforeinput', 'input']) {
  document.addEventListener(type, (e) => {
    events.push(`${type}:${e.inputType}`);
    if (type === 'beforeinput' && keep) { keep = false; e.preventDefault(); }
  }, true);
}
function report() {
  const c = document.activeElement;
  const out = events.join(' ') + ' ' + JSON.stringify(c.value);
  events = [];
  return out;
}
</script>)HTML";

TEST_F(PageMethodsAppTest, EditingCommandsChangeTheControlWithTheInputEventsOfTheirKind) {
  testing::AppOutcome run = RunMain(kEditingEventsMain, {{"events.html", kEditingEventsPage}});
  // Two spaces after a step's name mean that no event fired. "undo all" calls undo eight times but
  // shows five pairs, one for each change still in the history: cut, paste, paste matching style,
  // replace and delete. The undone and redone paste counts once and the prevented cut not at all.
  // In the password field neither copy nor cut touches the clipboard, which still holds "kept".
  ExpectReport(run, "select all  \"one two\"|copy  \"one two\"|"
                    "cut beforeinput:deleteByCut input:deleteByCut \"\"|"
                    "paste beforeinput:insertFromPaste input:insertFromPaste \"one two\"|"
                    "paste matching style beforeinput:insertFromPaste input:insertFromPaste \"one twoone two\"|"
                    "undo beforeinput:historyUndo input:historyUndo \"one two\"|"
                    "redo beforeinput:historyRedo input:historyRedo \"one twoone two\"|"
                    "replace beforeinput:insertReplacementText input:insertReplacementText \"new\"|"
                    "prevented cut beforeinput:deleteByCut \"new\"|"
                    "delete beforeinput:deleteContent input:deleteContent \"\"|"
                    "undo all beforeinput:historyUndo input:historyUndo beforeinput:historyUndo input:historyUndo "
                    "beforeinput:historyUndo input:historyUndo beforeinput:historyUndo input:historyUndo "
                    "beforeinput:historyUndo input:historyUndo \"one two\"|"
                    "nothing to undo  \"one two\"|"
                    "field paste beforeinput:insertFromPaste input:insertFromPaste \"twolines\"|"
                    "password cut  \"hidden\"|clipboard kept");
}

// A capture before the page's first layout rejects; after it, the whole view at the display's
// scale of 2 and a part of it, each the page's background colour but for its paragraph's text.
constexpr char kCaptureMain[] = R"JS(
const { app, PageWindow, makeScreen } = require('brontile');
const fs = require('fs');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  makeScreen();  // the displays of BRONTILE_DISPLAYS
  const w = new PageWindow({ width: 300, height: 200, show: false, pagePreferences: { pageBackgroundColor: '#336699' } });
  const page = w.page;
  const lines = [];
  // The page's surface holds a frame once its first layout was done.
  const loaded = new Promise((resolve) => page.once('main-frame-ready', resolve));
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  lines.push('early ' + await page.capturePage().then(() => 'resolved', (e) => e.message) + ' ' + page.isBeingCaptured());
  await loaded;
  const pending = page.capturePage();
  lines.push('capturing ' + page.isBeingCaptured());
  const image = await pending;
  lines.push('done ' + page.isBeingCaptured() + ' ' + JSON.stringify(image.dimensions()));
  fs.writeFileSync(path.join(__dirname, 'whole.png'), image.encodePng({ scaleFactor: 2 }));
  const part = await page.capturePage({ x: 10, y: 20, width: 50, height: 40 }, { captureOptionA: true });
  fs.writeFileSync(path.join(__dirname, 'part.png'), part.encodePng({ scaleFactor: 2 }));
  const view = JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).windows[0].views.content;
  lines.push('view ' + view.width + 'x' + view.height);
  const handle = page.getNativeViewHandle();
  lines.push('handle ' + handle.length + ' ' + (handle.readBigUInt64LE() !== 0n));
  lines.push('owner ' + (page.getOwnerWindow() === w) + ' opener ' + page.opener);
  console.log('report ' + lines.join('|'));
  app.exit(0);
});
)JS";

TEST_F(PageMethodsAppTest, CapturesAreTheViewAtTheDisplaysScaleInTheBackgroundColour) {
  const std::string displays = temp_.GetPath().value() + "/displays.json";
  // The list must exist before the run, since the script reads its displays at the start. The one
  // display's scale of 2 is what the doubled image sizes below come from.
  ASSERT_TRUE(base::WriteFile(base::FilePath(displays),
                              R"([{"id": 1, "bounds": {"x": 0, "y": 0, "width": 1920, "height": 1080}, "scaleFactor": 2}])"));
  testing::AppOutcome run = RunMain(kCaptureMain, {}, {{"BRONTILE_DISPLAYS", displays}});
  // ExpectReport does not fit here, because part of the expected text, the view's size, is known
  // only from the run's own output.
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const size_t view_at = run.out.find("|view ");
  // Fatal, because `view_at` is used as an offset into the output just below.
  ASSERT_NE(view_at, std::string::npos) << run.out << run.err;
  int view_width = 0, view_height = 0;
  // sscanf returns the number of values it converted; anything but 2 would leave a size at 0 and
  // make the later checks meaningless. Reading the size from the run avoids assuming how much of
  // the 300 by 200 window the page's view gets.
  ASSERT_EQ(std::sscanf(run.out.c_str() + view_at, "|view %dx%d", &view_width, &view_height), 2);
  // Spelled as JSON.stringify writes it: no spaces, width first. These are view units, not pixels,
  // so the scale does not enter here.
  const std::string dimensions = "{\"width\":" + std::to_string(view_width) + ",\"height\":" + std::to_string(view_height) + "}";
  // The flag isBeingCaptured() is checked in three states: false after the rejected capture, true
  // while one is pending, and false again once it has resolved.
  EXPECT_NE(run.out.find("report early Current display surface not available for capture false|capturing true|done false " +
                         dimensions + "|view "),
            std::string::npos)
      << run.out << run.err;
  // The native handle is a buffer of 8 bytes that, read as one little-endian number, is not zero.
  EXPECT_NE(run.out.find("|handle 8 true|owner true opener null"), std::string::npos) << run.out;
  // One captured file with its size in pixels and the place of its top left corner in the view.
  struct Expected {
    const char* file;
    int width, height;
    int left, top;  // the image's place in the view's units
  };
  // The part was asked for as 50 by 40 units at 10,20, which at a scale of 2 makes 100 by 80
  // pixels. The offset stays in units, because the text's place is compared in units too.
  for (const Expected& expected :
       {Expected{"whole.png", view_width * 2, view_height * 2, 0, 0}, Expected{"part.png", 100, 80, 10, 20}}) {
    std::optional<engine::image::test::RawImage> image =
        engine::image::test::DecodeWithFfmpeg(base::FilePath((AppDir() / expected.file).string()));
    // Fatal, because the image is dereferenced from here on.
    ASSERT_TRUE(image) << expected.file;
    EXPECT_EQ(image->width, expected.width) << expected.file;
    EXPECT_EQ(image->height, expected.height) << expected.file;
    // The paragraph's line lies 8 units in (the body's margin) and 24 down (the paragraph's too).
    size_t text = 0, elsewhere = 0;
    // Four bytes make one pixel, so `i / 4` is the pixel's index, counted row by row.
    for (size_t i = 0; i + 3 < image->rgba.size(); i += 4) {
      // Only the exact, fully opaque background colour is skipped, so the blended pixels at the
      // edges of letters count as text as well.
      if (image->rgba.compare(i, 4, std::string("\x33\x66\x99\xff", 4)) == 0) continue;
      // Turns a pixel back into view units; dividing as double keeps the half units. In part.png,
      // `i` = 1800 is pixel 450, column 50 of row 4, which gives x = 10 + 25 = 35 and y = 20 + 2 =
      // 22, just inside the text's box.
      const double x = expected.left + double((i / 4) % size_t(image->width)) / 2;
      const double y = expected.top + double((i / 4) / size_t(image->width)) / 2;
      // The box leaves a little room around the line of text, as glyph edges need not start
      // exactly at the margin. The conditional picks which of the two counters is incremented.
      ++(x >= 7 && x < 60 && y >= 22 && y < 46 ? text : elsewhere);
    }
    // Some text has to show, or a capture of nothing but background would pass.
    EXPECT_GT(text, 0u) << expected.file;
    // No other colour may appear outside the box, so a capture at the wrong scale or offset, which
    // moves the text, is caught along with stray pixels.
    EXPECT_EQ(elsewhere, 0u) << expected.file;
  }
}

// Drags out of the page's window land in its state file; bad items throw or do nothing.
constexpr char kDragMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const fs = require('fs');
const path = require('path');
app.whenReady().then(async () => {
  const page = new PageWindow({ show: false }).page;
  const icon = path.join(__dirname, 'icon.png');
  const a = path.join(__dirname, 'a.txt'), b = path.join(__dirname, 'b.txt');
  const lines = [];
  const check = (label, item) => { try { page.startDrag(item); lines.push(label + ' ok'); } catch (e) { lines.push(label + ' ' + e.message); } };
  const drag = () => JSON.stringify(JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).windows[0].lastDrag || null).split(__dirname).join('@');
  check('no icon', { files: [a] });
  check('no files', { icon });
  check('empty files', { files: [], icon });
  check('unusable icon', { files: [a], icon: path.join(__dirname, 'missing.png') });
  lines.push('none ' + drag());
  check('both', { files: [a, b], file: b, icon });
  lines.push('drag ' + drag());
  check('file', { file: b, icon });
  lines.push('second ' + drag());
  console.log('report ' + lines.join('|'));
  app.exit(0);
});
)JS";

TEST_F(PageMethodsAppTest, FileDragsOfferCopyAndLinkFromThePagesWindow) {
  // The icon is made before the run, so its folder has to exist before RunMain would create it.
  std::filesystem::create_directories(AppDir());
  // The size 24 by 16 comes back in the expected drag as the size of its image.
  ASSERT_TRUE(engine::image::test::MakeImage(engine::image::test::kOpaquePattern, 24, 16, {},
                                                base::FilePath((AppDir() / "icon.png").string())));
  testing::AppOutcome run = RunMain(kDragMain);
  // A missing icon and a missing or empty file list throw, while an icon path that cannot be
  // loaded throws nothing and leaves no drag, hence "none null". With both options given, `files`
  // wins and its first name becomes the label. The script replaces its own folder by "@", since
  // that path differs from run to run. The text ends after the second drag's files, so the rest of
  // that entry is not compared.
  ExpectReport(run, "no icon Must specify non-empty 'icon' option|"
                   "no files Must specify either 'file' or 'files' option|"
                   "empty files Must specify either 'file' or 'files' option|unusable icon ok|none null|both ok|"
                   "drag {\"files\":[\"@/a.txt\",\"@/b.txt\"],\"operations\":[\"copy\",\"link\"],"
                   "\"image\":{\"width\":24,\"height\":16,\"label\":\"a.txt\"},\"cursor\":{\"x\":0,\"y\":0},"
                   "\"source\":\"mouse\"}|file ok|second {\"files\":[\"@/b.txt\"]");
}

// A hidden page's interval runs at most once a second; once the page may not be throttled it
// runs at its own pace.
constexpr char kHiddenTimersMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
const ticks = (count) => `new Promise((resolve) => { const times = []; const id = setInterval(() => {
  times.push(Date.now()); if (times.length === ${count}) { clearInterval(id); resolve(times); } }, 20); })`;
const gaps = (times) => times.slice(1).map((t, i) => t - times[i]);
app.whenReady().then(async () => {
  // A window made hidden whose page does not paint while hidden: the page is hidden too.
  const page = new PageWindow({ show: false, paintWhenInitiallyHidden: false }).page;
  await new Promise((resolve) => { page.once('load-finished', resolve); page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href); });
  const lines = ['throttled ' + page.isBackgroundThrottled()];
  const hidden = gaps(await page.executeJavaScript(ticks(3)));
  lines.push('hidden ' + hidden.every((gap) => gap >= 950));
  page.setBackgroundThrottled(false);
  const free = gaps(await page.executeJavaScript(ticks(6)));
  lines.push('unthrottled ' + page.isBackgroundThrottled() + ' ' + free.some((gap) => gap < 950));
  console.log('report ' + lines.join('|'));
  app.exit(0);
});
)JS";

TEST_F(PageMethodsAppTest, AHiddenThrottledPagesTimersRunAtMostOnceASecond) {
  // Three ticks of a 20 ms interval give two gaps, and both must be at least 950 ms, which allows
  // 50 ms of timer jitter below the second. Once throttling is off, one shorter gap among five is
  // enough, so a slow machine does not fail the test.
  ExpectReport(RunMain(kHiddenTimersMain), "throttled true|hidden true|unthrottled false true");
}

// Scripts sent as soon as the load began (before the page had a document) run, in their order,
// in the document once it has loaded; later ones at once.
constexpr char kScriptsBeforeLoadMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const page = new PageWindow({ show: false }).page;
  const order = [];
  page.on('load-finished', () => order.push('loaded'));
  page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
  const settled = (promise) => promise.then(String, (e) => 'threw ' + e.message);
  const first = page.executeJavaScript('ran = ["first"]; document.readyState + " " + document.querySelector("p").textContent');
  const second = page.executeJavaScript('new Promise((r) => setTimeout(() => r(ran.concat("second").join()), 5))', true);
  const thrown = page.executeJavaScript('missing.name');
  const results = [await settled(first), await settled(second), await settled(thrown)];
  order.push('then ' + await settled(page.executeJavaScript('ran.length')));
  console.log('report ' + results.join(' | ') + ' | ' + order.join());
  app.quit();
});
)JS";

TEST_F(PageMethodsAppTest, ScriptsSentBeforeThePageHadADocumentRunOnceItHasLoaded) {
  // "complete" shows that the first script waited for the load although it was sent right after
  // loadUrl. The second reads the `ran` the first one set, which proves their order, and its
  // promise is awaited. The third rejects without harming the others. `ran` still has length 1, as
  // concat returns a new array. The closing newline makes sure that 'load-finished' was recorded
  // once, ahead of the later script.
  ExpectReport(RunMain(kScriptsBeforeLoadMain),
               "complete page | first,second | threw missing is not defined | loaded,then 1\n");
}

}  // namespace
}  // namespace runtime
