// Windows of real applications: scripts run by the brontile executable, with the window model's
// state file, so that what the model holds can be checked from inside and after the run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"
#include "runtime/api/tests/ready_child.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

using Outcome = testing::AppOutcome;

// A run gets its main script, its state file and, where needed, its control FIFO from one
// temporary directory. The file names are fixed, so a second run in the same test writes over the
// first one's script. Scripts look at the state file while they run; State() reads it after the
// application has ended.
class WindowAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }

  // The application writes this file; nothing here creates it beforehand.
  base::FilePath state_file() const { return temp_.GetPath().Append("windows.json"); }

  // Runs the script as the application's main script.
  Outcome Run(const std::string& script) {
    const base::FilePath main = temp_.GetPath().Append("main.js");
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns an Outcome. A failed write is still recorded, and the run goes
    // ahead.
    EXPECT_TRUE(base::WriteFile(main, script));
    // The variable serves two readers: the application, which learns from it where to write, and
    // the state() helper of kPrelude, which reads the same path from inside the script.
    return testing::RunApplication(main.value(), temp_.GetPath(), {{"BRONTILE_WINDOW_STATE", state_file().value()}});
  }

  // The same with a control FIFO the script writes desktop actions to.
  Outcome RunWithControl(const std::string& script) {
    const base::FilePath main = temp_.GetPath().Append("main.js");
    const base::FilePath fifo = temp_.GetPath().Append("control");
    // The FIFO has to exist before the application starts, since its path is handed over in the
    // environment. mkfifo fails when the name is taken, so a test can use this method once.
    EXPECT_EQ(mkfifo(fifo.value().c_str(), 0600), 0);
    EXPECT_TRUE(base::WriteFile(main, script));
    return testing::RunApplication(main.value(), temp_.GetPath(),
                                   {{"BRONTILE_WINDOW_STATE", state_file().value()},
                                    {"BRONTILE_WINDOW_CONTROL", fifo.value()}});
  }

  std::string State() {
    // Stays empty when there is no file to read. An empty text differs from {"windows":[]}, so a
    // state file that was never written cannot pass for one without windows.
    std::string text;
    base::ReadFileToString(state_file(), &text);
    return text;
  }

  // Deletes the scripts, the state file, the FIFO and the other files of the test together with
  // the fixture.
  base::ScopedTempDir temp_;
};

// Every script starts with this: `log(...)` prints one line, `record(window, name)` logs the
// window's events as "<id>:<event>", `check(label, fn)` prints what fn throws.
constexpr char kPrelude[] = R"JS(
const { app, PlainWindow, PageWindow } = require('brontile');
const fs = require('fs');
const log = (...parts) => console.log(parts.map(String).join(' '));
const events = [];
const record = (w) => { const id = w.id; for (const name of ['close', 'closed', 'focus', 'blur'])
  w.on(name, () => events.push(id + ':' + name)); return w; };
const check = (label, fn) => { try { fn(); log(label, 'no error'); } catch (e) { log(label, e.name + ': ' + e.message); } };
const state = () => JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).windows;
)JS";

// Close and closed are delivered inside the call to close(), while focus and blur are posted for
// later. When w1 closes, its events are therefore just 1:close and 1:closed, and its pending focus
// and blur are dropped. The final log hangs on w3's focus because that was posted last: whatever
// had been posted for w1 would have come before it. The listener from record() was added before
// the once(), so 3:focus is already in the list when it is printed.
TEST_F(WindowAppTest, AClosedWindowIsGoneForScriptsAndHearsNothingAfterClosed) {
  Outcome run = Run(std::string(kPrelude) + R"JS(
log('before', JSON.stringify(PlainWindow.list()), PlainWindow.findById(1));
const w1 = record(new PlainWindow({ title: 'one' }));
const w2 = record(new PlainWindow({ title: 'two' }));
log('emitter', w1 instanceof require('events'), 'found', PlainWindow.findById(1) === w1);
// w1's focus and blur were posted when w1 and w2 opened; they are dropped with the close.
w1.close();
log('destroyed', w1.isDestroyed(), 'found', PlainWindow.findById(1), PlainWindow.findById(2) === w2,
    'listed', PlainWindow.list().length, PlainWindow.list()[0] === w2);
for (const member of ['close', 'getParentWindow', 'getChildWindows'])
  check(member, () => w1[member]());
// The id stays readable: a closed listener forgets the window by it.
log('id', w1.id);
check('setParentWindow', () => w1.setParentWindow(null));
// Ids are never reused.
const w3 = record(new PlainWindow({ title: 'three' }));
log('ids', w2.id, w3.id);
// Posted notifications arrive in order: once w3 hears its focus, w1's would have come before.
w3.once('focus', () => {
  log('events', events.join(' '));
  log('w1 last', events.filter((e) => e.startsWith('1:')).pop());
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Before the first window, the list is empty and a lookup by id answers null instead of
  // throwing.
  EXPECT_THAT(run.out, HasSubstr("before [] null\n"));
  EXPECT_THAT(run.out, HasSubstr("emitter true found true\n"));
  EXPECT_THAT(run.out, HasSubstr("destroyed true found null true listed 1 true\n"));
  // All four members refuse alike, among them setParentWindow, which the script tries after it has
  // read the id once more.
  for (const char* member : {"close", "getParentWindow", "getChildWindows", "setParentWindow"})
    EXPECT_THAT(run.out, HasSubstr(std::string(member) + " TypeError: Object has been destroyed\n"));
  EXPECT_THAT(run.out, HasSubstr("id 1\n"));
  EXPECT_THAT(run.out, HasSubstr("ids 2 3\n"));
  // Picks the last event with the prefix "1:", so a late focus or blur of the closed window would
  // show up here as the wrong word.
  EXPECT_THAT(run.out, HasSubstr("w1 last 1:closed\n"));
  // The newest window holds the focus; the others heard it go.
  EXPECT_THAT(run.out, HasSubstr("events 1:close 1:closed 2:focus 2:blur 3:focus\n"));
}

// The seven windows are described in the state in the order they were made. An argument that is no
// object counts as no options, and a parent that is no window counts as no parent; neither throws.
// The static lookup is stricter than the constructor and rejects a text or a missing id.
TEST_F(WindowAppTest, ConstructionTakesDefaultsForMissingOrUnusableOptions) {
  Outcome run = Run(std::string(kPrelude) + R"JS(
const windows = [new PlainWindow(), new PlainWindow(42), new PlainWindow(null),
                 new PlainWindow({ parent: {} }), new PlainWindow({ parent: app }),
                 new PlainWindow({ title: 'placed', x: 10, y: 20, width: 300, height: 200, show: false }),
                 new PlainWindow({ x: 10 })];
for (const w of windows) log('parent', w.getParentWindow());
log('state', JSON.stringify(state()));
check('without new', () => PlainWindow());
check('findById text', () => PlainWindow.findById('1'));
check('findById missing', () => PlainWindow.findById());
app.quit();
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Builds the exact JSON of one window. The comparison is made on the text, so the order of the
  // keys matters, and a new field in the state file has to be added here as well. The content area
  // starts 8 to the right and 31 down and loses 16 and 39 in size: a window at 560,240 of 800 by
  // 600 has its content at 568,271 with 784 by 561.
  auto window = [](const char* title, int x, int y, int width, int height, bool visible, bool focused) {
    return std::string("{\"title\":\"") + title + "\",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) +
           ",\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
           // A framed window's content lies inside the frame's borders and below its caption.
           ",\"content\":{\"x\":" + std::to_string(x + 8) + ",\"y\":" + std::to_string(y + 31) +
           ",\"width\":" + std::to_string(width - 16) + ",\"height\":" + std::to_string(height - 39) + "}" +
           ",\"visible\":" + (visible ? "true" : "false") + ",\"focused\":" + (focused ? "true" : "false") +
           ",\"state\":\"normal\",\"style\":[\"caption\",\"thick-frame\",\"minimize-box\",\"maximize-box\"],"
           "\"exStyle\":[],\"systemFrame\":true,\"backgroundColor\":\"#FFFFFFFF\"}";
  };
  // The title defaults to the application's name; a new window is centred on the 1920×1080
  // display, and one coordinate alone places nothing.
  std::string expected = "state [";
  // The default 800 by 600 window is centred at (1920 - 800) / 2 = 560 and (1080 - 600) / 2 = 240.
  // These five are visible but not focused, since the focus has moved on to the newest visible
  // window.
  for (int i = 0; i < 5; ++i) expected += window("Brontile", 560, 240, 800, 600, true, false) + ",";
  // With show: false the window takes its place in the list but is neither visible nor focused.
  expected += window("placed", 10, 20, 300, 200, false, false) + ",";
  // The last window gave x alone, so it is centred like the rest. It was shown last and holds the
  // focus.
  expected += window("Brontile", 560, 240, 800, 600, true, true) + "]\n";
  EXPECT_THAT(run.out, HasSubstr(expected));
  // The fourth and fifth windows are those with {} and `app` as their parent, so five lines reach
  // past both.
  EXPECT_THAT(run.out, HasSubstr("parent null\nparent null\nparent null\nparent null\nparent null\n"));
  EXPECT_THAT(run.out, HasSubstr("without new Error: Must be called with 'new'\n"));
  // The id is not converted from text: '1' is refused although a window with id 1 is open.
  EXPECT_THAT(run.out, HasSubstr("findById text TypeError: Argument at index 0 has the wrong type\n"));
  EXPECT_THAT(run.out, HasSubstr("findById missing TypeError: Missing argument at index 0\n"));
  // Quitting closes the remaining windows in the model too, so the file left behind lists none.
  EXPECT_EQ(State(), "{\"windows\":[]}");
}

// The ids follow the order of construction: parent 1, first 2, second 3 and other 4. Closing
// `first` takes it out of the children at once. The three refused calls leave the tree as it was,
// which the later lists confirm. `second` is already a child of `parent`, so putting `parent`
// below it would close a loop. Lists with more than one child are sorted, so the order
// getChildWindows returns is not part of the test.
TEST_F(WindowAppTest, ParentsKnowTheirOpenChildren) {
  Outcome run = Run(std::string(kPrelude) + R"JS(
const parent = new PlainWindow({ title: 'parent' });
const first = new PlainWindow({ parent });
const second = new PlainWindow({ parent, modal: true });
const other = new PlainWindow();
log('children', parent.getChildWindows().map((w) => w.id).sort().join(','));
log('parent of first', first.getParentWindow() === parent);
first.close();
log('after close', parent.getChildWindows().map((w) => w.id).join(','));
check('modal reparent', () => second.setParentWindow(other));
check('not a window', () => other.setParentWindow({}));
check('own ancestor', () => parent.setParentWindow(second));
other.setParentWindow(parent);
log('moved in', parent.getChildWindows().map((w) => w.id).sort().join(','));
other.setParentWindow(null);
log('moved out', parent.getChildWindows().map((w) => w.id).join(','), other.getParentWindow());
check('another class as receiver', () => PlainWindow.prototype.close.call(app));
check('a plain object as receiver', () => PlainWindow.prototype.close.call({}));
app.quit();
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("children 2,3\n"));
  EXPECT_THAT(run.out, HasSubstr("parent of first true\n"));
  EXPECT_THAT(run.out, HasSubstr("after close 3\n"));
  EXPECT_THAT(run.out, HasSubstr("modal reparent Error: A modal window cannot change its parent\n"));
  EXPECT_THAT(run.out, HasSubstr("not a window Error: The parent must be a window\n"));
  EXPECT_THAT(run.out, HasSubstr("own ancestor Error: A window cannot be its own ancestor\n"));
  EXPECT_THAT(run.out, HasSubstr("moved in 3,4\n"));
  // Setting the parent to null makes window 4 a top-level window again, so just the modal child
  // remains.
  EXPECT_THAT(run.out, HasSubstr("moved out 3 null\n"));
  EXPECT_THAT(run.out, HasSubstr("another class as receiver TypeError: Receiver is not a PlainWindow object\n"));
  // The two wrong receivers get different errors: `app` is recognised as an object of another
  // class, while a plain object is reported in the same words as a window that has been destroyed.
  EXPECT_THAT(run.out, HasSubstr("a plain object as receiver TypeError: Object has been destroyed\n"));
}

// The listener is added with once(), so it prevents the first close alone and the window can still
// be closed when the application quits. The focus and blur events are filtered out because they
// follow from the opening and closing of the windows and are not what is tested here.
TEST_F(WindowAppTest, ClosingCanBePreventedAndDestroyClosesWithoutAsking) {
  Outcome run = Run(std::string(kPrelude) + R"JS(
const kept = record(new PlainWindow({ title: 'kept' }));
kept.once('close', (event) => event.preventDefault());
kept.close();
log('kept open', !kept.isDestroyed(), PlainWindow.findById(kept.id) === kept);
const gone = record(new PlainWindow({ title: 'gone' }));
gone.destroy();
log('destroyed', gone.isDestroyed(), PlainWindow.list().length, state().map((w) => w.title).join(','));
setImmediate(() => { log('events', events.filter((e) => !e.endsWith('focus') && !e.endsWith('blur')).join(' ')); app.quit(); });
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("kept open true true\n"));
  // The list and the state file are read right after destroy(), so both must already be without
  // the second window when the call returns.
  EXPECT_THAT(run.out, HasSubstr("destroyed true 1 kept\n"));
  // destroy() asks nobody: no close event for the second window, only its closed event.
  EXPECT_THAT(run.out, HasSubstr("events 1:close 2:closed\n"));
}

// app.quit() is called from a later turn, after the script itself has finished. The events are
// printed at will-quit, by which time both windows must be gone.
TEST_F(WindowAppTest, QuitClosesEveryWindowThroughTheWindowList) {
  Outcome run = Run(std::string(kPrelude) + R"JS(
record(new PlainWindow({ title: 'first' }));
record(new PlainWindow({ title: 'second' }));
log('open', state().map((w) => w.title + (w.visible ? ' visible' : ' hidden')).join(', '));
app.on('will-quit', () => log('will-quit', events.filter((e) => e.endsWith('close') || e.endsWith('closed')).join(' ')));
setImmediate(() => app.quit());
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("open first visible, second visible\n"));
  // The windows are closed one at a time in the order of the list: the first has sent both its
  // events before the second is asked.
  EXPECT_THAT(run.out, HasSubstr("will-quit 1:close 1:closed 2:close 2:closed\n"));
  EXPECT_EQ(State(), "{\"windows\":[]}");
}

// The first pair, windows 1 and 2, ends outside a quit and raises window-all-closed once, at the
// second destroy. The listener takes the place of the default quit, so the script can open windows
// 3 and 4. During the quit, closing 3 destroys 4 from within its close event, so 4:closed comes
// before 3:closed.
TEST_F(WindowAppTest, TheLastWindowGoingIsReportedOnceAndNoWindowClosesTwice) {
  Outcome run = Run(std::string(kPrelude) + R"JS(
let allClosed = 0;
app.on('window-all-closed', () => ++allClosed);
const a = record(new PlainWindow()), b = record(new PlainWindow());
a.destroy();
b.destroy();
log('all closed', allClosed);
// During a quit, the first window's close destroys the second: the list skips it.
const c = record(new PlainWindow()), d = record(new PlainWindow());
c.on('close', () => d.destroy());
app.on('will-quit', () => log('will-quit', events.filter((e) => !e.endsWith('focus') && !e.endsWith('blur')).join(' '), allClosed));
setImmediate(() => app.quit());
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("all closed 1\n"));
  // No 4:close appears: window 4 was destroyed without being asked and the quit did not come back
  // to it. The last number is still 1, as window-all-closed was not raised again for windows that
  // went during the quit.
  EXPECT_THAT(run.out, HasSubstr("will-quit 1:closed 2:closed 3:close 4:closed 3:closed 1\n"));
}

TEST_F(WindowAppTest, AnOpenWindowKeepsTheApplicationRunningUntilItCloses) {
  // The script is done at once; the window's close, from a later task, ends the application.
  Outcome run = Run(std::string(kPrelude) + R"JS(
const w = new PlainWindow();
w.on('closed', () => log('closed'));
app.on('window-all-closed', () => log('all closed'));
setImmediate(() => setImmediate(() => w.close()));
process.exitCode = 3;
)JS");
  // The 3 was put into process.exitCode by the script's last line, long before the window closed,
  // and has to survive until the application ends.
  EXPECT_EQ(run.exit_code, 3) << run.err;
  // The window's own closed event comes before the application is told that the last one has gone.
  EXPECT_THAT(run.out, HasSubstr("closed\nall closed\n"));
}

// The runtime has already registered its prototype by the time the script runs, so the script's
// attempt is the second one. It must throw and change nothing: two steps up from
// PlainWindow.prototype there still has to be the prototype of Node.js's own `events`.
TEST_F(WindowAppTest, TheEmitterPrototypeIsRegisteredOnce) {
  Outcome run = Run(std::string(kPrelude) + R"JS(
const binding = process._linkedBinding('brontile_browser_event_emitter');
check('again', () => binding.registerEmitterPrototype({}));
log('still the runtime\'s', Object.getPrototypeOf(Object.getPrototypeOf(PlainWindow.prototype)) === require('events').prototype);
app.quit();
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("again TypeError: One-time callback must not be called twice.\n"));
  EXPECT_THAT(run.out, HasSubstr("still the runtime's true\n"));
}

// Window `a` has no title bar overlay and `b` has one, so `a` serves for the refusal and `b` for
// the checks of the arguments. The constructions that fail use up no id: the two page windows are
// 1 and 2 although two attempts came before them. The listener for window-all-closed keeps the
// application running until the script has printed its last line.
TEST_F(WindowAppTest, PageWindowsAreMadeOnlyWhenReadyAndCloseLikeWindows) {
  Outcome run = Run(std::string(kPrelude) + R"JS(
check('without new', () => PageWindow());
check('before ready', () => new PageWindow());
log('length', PageWindow.length, 'windows', PlainWindow.list().length);
let allClosed = 0;
app.on('window-all-closed', () => ++allClosed);
app.whenReady().then(() => {
  check('two arguments', () => new PageWindow({}, {}));
  const a = record(new PageWindow({ title: 'a', pagePreferences: { runtimeIntegration: true } }));
  const b = record(new PageWindow({ titleBarOverlay: { height: 30 } }));
  log('page windows', a instanceof PlainWindow, a.page.getType(), a.page === a.page, PlainWindow.list().length);
  // The class stands on the plain window's, its statics too.
  log('statics', Object.getPrototypeOf(PageWindow) === PlainWindow, PageWindow.list().length,
      PageWindow.findById(b.id) === b);
  check('overlay without the option', () => a.setTitleBarOverlay({ color: '#fff' }));
  check('overlay without options', () => b.setTitleBarOverlay());
  check('overlay with a number', () => b.setTitleBarOverlay(7));
  check('overlay with a bad colour', () => b.setTitleBarOverlay({ color: 'nope' }));
  check('overlay with a bad symbol colour', () => b.setTitleBarOverlay({ symbolColor: 'nope' }));
  check('overlay', () => b.setTitleBarOverlay({ color: '#80ff0000', height: 40 }));
  check('members on a plain object', () => PageWindow.prototype.setTitleBarOverlay.call({}, {}));
  check('page of a plain object', () => Reflect.get(PageWindow.prototype, 'page', {}));
  a.destroy();
  b.destroy();
  setImmediate(() => { log('all closed', allClosed, events.join(' ')); app.quit(); });
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("without new Error: Must be called with 'new'\n"));
  EXPECT_THAT(run.out, HasSubstr("before ready Error: Cannot create a PageWindow before app is ready.\n"));
  // The refused construction leaves no window behind. The class reports a length of 0, as its
  // options argument may be left out.
  EXPECT_THAT(run.out, HasSubstr("length 0 windows 0\n"));
  EXPECT_THAT(run.out, HasSubstr("two arguments TypeError: Argument at index 1 has the wrong type\n"));
  // `a.page === a.page` is true because the getter hands out the same object again and does not
  // wrap the page anew.
  EXPECT_THAT(run.out, HasSubstr("page windows true window true 2\n"));
  EXPECT_THAT(run.out, HasSubstr("statics true 2 true\n"));
  EXPECT_THAT(run.out, HasSubstr("overlay without the option Error: Titlebar overlay is not enabled\n"));
  EXPECT_THAT(run.out, HasSubstr("overlay without options TypeError: Missing argument at index 0\n"));
  EXPECT_THAT(run.out, HasSubstr("overlay with a number TypeError: Argument at index 0 has the wrong type\n"));
  // The two colours have messages of their own, so a caller can tell which of them was unreadable.
  EXPECT_THAT(run.out, HasSubstr("overlay with a bad colour Error: Could not parse the overlay color.\n"));
  EXPECT_THAT(run.out, HasSubstr("overlay with a bad symbol colour Error: Could not parse the overlay symbol color.\n"));
  EXPECT_THAT(run.out, HasSubstr("overlay no error\n"));
  EXPECT_THAT(run.out, HasSubstr("members on a plain object TypeError: Object has been destroyed\n"));
  // Reflect.get runs the `page` getter with {} as its receiver, which tests the getter in the way
  // that .call tests a method.
  EXPECT_THAT(run.out, HasSubstr("page of a plain object TypeError: Object has been destroyed\n"));
  // Two page windows destroyed: the last one going is reported once.
  EXPECT_THAT(run.out, HasSubstr("all closed 1 1:closed 2:closed"));
}

// Each page window's renderer is a child of the application started with that page's
// preferences on its command line: the sandboxed-renderer switch unless the page runs the
// script runtime.
TEST_F(WindowAppTest, APageWindowsRendererStartsWithItsPagesPreferenceSwitches) {
  // The parent's id is read from /proc/<pid>/stat. The command name there stands in brackets and
  // may itself hold spaces or brackets, so the text is cut after the last ')': "77 (a b) S 12 ..."
  // leaves "S 12 ...", whose second word is the parent. A process may end between the listing and
  // the reading, which is why the catch answers with an empty list. New renderers are found by
  // comparing command lines taken before and after the construction, without waiting, so the
  // process must exist once the constructor returns.
  Outcome run = Run(std::string(kPrelude) + R"JS(
// The renderer children of this process, by their command lines.
const renderers = () => fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).flatMap((pid) => {
  try {
    const stat = fs.readFileSync('/proc/' + pid + '/stat', 'utf8');
    if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) !== process.pid) return [];
    const args = fs.readFileSync('/proc/' + pid + '/cmdline', 'utf8').split('\0');
    return args.includes('--type=renderer') ? [args] : [];
  } catch { return []; }
});
app.whenReady().then(() => {
  const before = renderers().length;
  for (const [label, pagePreferences] of [['default', undefined], ['runtime', { runtimeIntegration: true }]]) {
    const known = new Set(renderers().map((args) => args.join(' ')));
    const w = new PageWindow({ pagePreferences });
    const started = renderers().filter((args) => !known.has(args.join(' ')));
    log(label, started.length, started.length === 1 && started[0].includes('--sandboxed-renderer'));
    w.destroy();
  }
  log('before', before);
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // No renderer is running before the first page window is made, so those counted later come from
  // the windows of the loop.
  EXPECT_THAT(run.out, HasSubstr("before 0\n"));
  // The count must be 1: with none or several new processes the script prints false for the
  // switch, whatever their command lines hold.
  EXPECT_THAT(run.out, HasSubstr("default 1 true\n"));
  EXPECT_THAT(run.out, HasSubstr("runtime 1 false\n"));
}

// A listener of the show-state events reads the bounds of the state the window is in now, whether
// the application asked for it or the desktop did (its system commands), with a frame of its own
// or without one.
TEST_F(WindowAppTest, ShowStateEventsComeOnceTheNewBoundsHold) {
  // The handlers read getBounds() while the event is being delivered. An event raised before the
  // window had its new bounds would log the old ones, for example "maximize 100,90 420x320"
  // instead of a place at 0,0. Only the framed window is maximized; both go into full screen and
  // back.
  Outcome run = Run(std::string(kPrelude) + R"JS(
const b = (r) => r.x + ',' + r.y + ' ' + r.width + 'x' + r.height;
for (const [label, options] of [['framed', {}], ['frameless', { frame: false, thickFrame: false }]]) {
  const w = new PlainWindow(Object.assign({ x: 100, y: 90, width: 420, height: 320 }, options));
  const seen = [];
  for (const name of ['maximize', 'unmaximize', 'enter-full-screen', 'leave-full-screen'])
    w.on(name, () => seen.push(name + ' ' + b(w.getBounds())));
  if (label === 'framed') {
    w.maximize();
    w.unmaximize();
  }
  w.setFullScreen(true);
  w.setFullScreen(false);
  log(label, seen.join(', '));
}
app.quit();
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const std::string normal = "100,90 420x320";
  // The maximized and full-screen sizes depend on the display, so the pattern fixes their origin
  // at 0,0 and leaves the size open. The way back must give the original bounds exactly.
  EXPECT_THAT(run.out, ::testing::ContainsRegex("framed maximize 0,0 [0-9]+x[0-9]+, unmaximize " + normal +
                                                ", enter-full-screen 0,0 [0-9]+x[0-9]+, leave-full-screen " + normal +
                                                "\n"))
      << run.out;
  // "enter-full-screen" has to follow the label directly, so a maximize event on the frameless
  // window would fail the match.
  EXPECT_THAT(run.out, ::testing::ContainsRegex("frameless enter-full-screen 0,0 [0-9]+x[0-9]+, leave-full-screen " +
                                                normal + "\n"))
      << run.out;
}

// The show states' methods raise their events in order; a hook on a message sees the message's
// parameters before the event that follows from it.
TEST_F(WindowAppTest, ShowStatesEmitTheirEventsAndHooksSeeTheMessagesFirst) {
  // The hooks write into the same `seen` list as the event listeners, which makes the order
  // between a message and its event visible. Focus and blur are posted and reach the list after
  // the script's first run, while the other events are logged during the calls. That is why the
  // second half waits for a blur: by then the minimize's posted events have begun to arrive, and
  // the window can be focused again and closed with new deliveries still pending.
  Outcome run = Run(std::string(kPrelude) + R"JS(
const w = new PlainWindow({ show: false, title: 'states' });
const seen = [];
for (const name of ['show', 'hide', 'maximize', 'unmaximize', 'minimize', 'restore', 'enter-full-screen',
                    'leave-full-screen', 'focus', 'blur', 'close', 'closed'])
  w.on(name, () => seen.push(name));
const sizes = [];
log('hook', w.hookWindowMessage(0x0005, () => sizes.push('first')));
// The second hook of a message replaces the first.
w.hookWindowMessage(0x0005, (wp, lp) => sizes.push(wp.length + ':' + Array.from(wp).join('') + ':' + lp.length));
w.hookWindowMessage(0x0006, (wp) => seen.push('activate ' + wp[0]));
let unhooked = 0;
w.hookWindowMessage(0x0018, () => unhooked++);
w.unhookWindowMessage(0x0018);
log('hooked', w.isWindowMessageHooked(5), w.isWindowMessageHooked(0x18), w.isWindowMessageHooked(0x0010));
w.show();
w.maximize();
log('size after maximize', sizes[sizes.length - 1], 'normal', w.isNormal(), w.isMaximized());
w.unmaximize();
w.minimize();
log('size after minimize', sizes[sizes.length - 1], w.isMinimized());
w.restore();
w.setFullScreen(true);
log('full screen', w.isFullScreen(), 'normal', w.isNormal());
w.setFullScreen(false);
log('sizes', sizes.includes('first'), 'unhooked', unhooked);
const kept = new PlainWindow({ title: 'kept' });
const keptEvents = [];
for (const name of ['close', 'closed']) kept.on(name, (e) => { keptEvents.push(name); if (name === 'close') e.preventDefault(); });
kept.close();
// The blur that the minimize posted arrives after this script's run.
w.once('blur', () => {
  log('kept', keptEvents.join(' '), kept.isDestroyed());
  kept.destroy();
  w.focus();
  // Posted focus and blur deliveries are dropped once the window has closed: a later window's
  // focus, posted after them, shows they would have come by now.
  w.blur();
  w.focus();
  w.close();
  new PlainWindow().once('focus', () => {
    log('events', seen.join(','));
    app.quit();
  });
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("hook true\n"));
  // 5 and 0x0005 are the same message, so the first is hooked. 0x18 has been unhooked again, and
  // 0x0010 never had a hook.
  EXPECT_THAT(run.out, HasSubstr("hooked true false false\n"));
  // The text is the length of the first parameter, its bytes written one after another, and the
  // length of the second. Eight bytes with 2 in the first and zeros behind it read as
  // "8:20000000:8"; for the minimize the first byte is 1.
  EXPECT_THAT(run.out, HasSubstr("size after maximize 8:20000000:8 normal false true\n"));
  EXPECT_THAT(run.out, HasSubstr("size after minimize 8:10000000:8 true\n"));
  EXPECT_THAT(run.out, HasSubstr("full screen true normal false\n"));
  // "first" never got into the sizes, so the first hook was replaced before a message reached it,
  // and the hook removed before show() was never called.
  EXPECT_THAT(run.out, HasSubstr("sizes false unhooked 0\n"));
  // The close listener prevents the close, so no closed event follows and the window is still
  // there until the script destroys it.
  EXPECT_THAT(run.out, HasSubstr("kept close false\n"));
  // Each activation message comes before the focus event it leads to (the restore activates the
  // window, the new window then takes the activation); nothing after closed.
  EXPECT_THAT(run.out, HasSubstr("events show,activate 1,maximize,unmaximize,activate 0,minimize,restore,activate 1,"
                                 "enter-full-screen,leave-full-screen,activate 0,focus,"));
  // The hooks hear the messages of the closing too; the focus and blur posted just before the
  // close are dropped.
  EXPECT_THAT(run.out, ::testing::ContainsRegex("events [^\n]*,activate 1,close,activate 0,closed\n"));
}

// The desktop's docks and task managers show a window's progress over the application's entry:
// each change (not a repeat) is one launcher-entry signal on the session bus, naming the entry by
// the application's desktop file, as dbus-monitor sees it on a private bus.
TEST_F(WindowAppTest, ProgressReachesTheLauncherEntryOnTheSessionBus) {
  // The child's first line is the address of the bus. The monitor and the application are both
  // given it, so they meet on this bus and the session bus of the machine running the test is left
  // alone. The pointer must live to the end of the test, since the bus goes with it.
  std::unique_ptr<testing::ReadyChild> bus = testing::StartPrivateSessionBus(temp_.GetPath().value());
  ASSERT_FALSE(bus->line().empty()) << "dbus-daemon did not start";
  const base::FilePath seen = temp_.GetPath().Append("monitor.txt");
  // The arguments behind the command text become $0, $1 and $2: the address, the match rule and
  // the output file. The echo gives ReadyChild the line it waits for, and exec then replaces the
  // shell, so that ending this child ends the monitor itself and not just a shell around it.
  testing::ReadyChild monitor({"sh", "-c", "echo ready; exec dbus-monitor --address \"$0\" \"$1\" > \"$2\"",
                               bus->line(), "type='signal',interface='com.canonical.Unity.LauncherEntry'",
                               seen.value()});
  // The monitor says so on its file once it listens.
  std::string text;
  // "ready" comes from the shell before the monitor has even started, so it does not prove that
  // the monitor listens. The test waits for the first text in the file, up to 100 times 50 ms; a
  // signal sent earlier could be missed.
  for (int i = 0; i < 100 && text.empty(); ++i) {
    usleep(50 * 1000);
    base::ReadFileToString(seen, &text);
  }
  ASSERT_FALSE(text.empty()) << "dbus-monitor did not start";
  const base::FilePath main = temp_.GetPath().Append("main.js");
  // Five values are set, and the repeated 0.25 must not be signalled again, which leaves four
  // signals. The desktop name is set before the first progress call because the signal names the
  // entry by it. The 300 ms before quitting give the signals time to leave the process.
  ASSERT_TRUE(base::WriteFile(main, R"JS(
const { app, PlainWindow } = require('brontile');
app.setDesktopName('progress-demo.desktop');
app.whenReady().then(() => {
  const w = new PlainWindow({ title: 'downloading' });
  for (const value of [0.25, 0.25, 0.5, 2, -1]) w.setProgressBar(value);
  setTimeout(() => app.quit(), 300);
});
)JS"));
  // Calls RunApplication directly, because Run() passes no environment beyond the state file and
  // this application also needs the address of the private bus.
  Outcome run = testing::RunApplication(main.value(), temp_.GetPath(),
                                        {{"BRONTILE_WINDOW_STATE", state_file().value()},
                                         {"DBUS_SESSION_BUS_ADDRESS", bus->line()}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The monitor writes its file on its own time, so it gets another 300 ms after the application
  // has ended.
  usleep(300 * 1000);
  base::ReadFileToString(seen, &text);
  std::vector<std::string> updates;
  // Cuts the monitor's text into one piece per signal, from "member=Update" to the next "member="
  // of whatever kind or to the end. A value found in a piece therefore belongs to that signal and
  // not to a neighbour. The search goes on from at + 1, so the same place is not found twice.
  for (size_t at = text.find("member=Update"); at != std::string::npos; at = text.find("member=Update", at + 1)) {
    const size_t end = text.find("member=", at + 1);
    updates.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
  }
  // Fatal, because the loop below uses the index of an update for `expected`, which has four
  // entries.
  ASSERT_EQ(updates.size(), 4u) << text;
  // Indeterminate (a value above 1) shows an empty bar; -1 takes the bar away.
  const struct {
    const char* value;
    const char* visible;
  } expected[] = {{"double 0.25", "boolean true"}, {"double 0.5", "boolean true"},
                  {"double 0\n", "boolean true"}, {"double 0\n", "boolean false"}};
  for (size_t i = 0; i < updates.size(); ++i) {
    EXPECT_THAT(updates[i], HasSubstr("string \"application://progress-demo.desktop\"")) << i;
    // The newline in "double 0\n" keeps it from matching the start of 0.25 or 0.5. The values 2
    // and -1 both arrive as 0, so these two signals are told apart by their visible flag alone.
    EXPECT_THAT(updates[i], HasSubstr(expected[i].value)) << i << updates[i];
    EXPECT_THAT(updates[i], HasSubstr(expected[i].visible)) << i << updates[i];
  }
}

// The taskbar button as the window model's state file shows it.
TEST_F(WindowAppTest, TaskbarProgressButtonsAndTooltipReachTheStateFile) {
  // The state file is read again after every step, so a change has to be written by the time the
  // method returns. The click value that is no function does not spoil the first button.
  Outcome run = Run(std::string(kPrelude) + R"JS(
const w = new PlainWindow({ title: 'bar' });
w.setProgressBar(0.5);
const taskbar = () => state()[0].taskbar;
log('progress', JSON.stringify(taskbar().progress));
log('buttons', w.setThumbarButtons([{ tooltip: 'Play', flags: ['disabled'], click: 'not a function' },
                                    { tooltip: 'Next', click: () => {} }]));
log('slots', taskbar().buttons.map((b) => b.id + ':' + b.flags + ':' + b.tooltip).join(' '));
check('icon a number', () => log('answer', w.setThumbarButtons([{ icon: 42 }])));
check('not an array', () => w.setThumbarButtons({}));
log('kept', taskbar().buttons[1].tooltip, 'unknown word', w.setThumbarButtons([{ flags: ['enabled'] }]),
    taskbar().buttons[0].tooltip);
log('cleared', w.setThumbarButtons([]), taskbar().buttons.every((b) => b.flags === 8));
log('tooltip', w.setThumbnailToolTip('Now playing'), taskbar().tooltip);
log('clip', w.setThumbnailClip({ x: 1, y: 2, width: 30, height: 40 }), JSON.stringify(taskbar().clip),
    w.setThumbnailClip({ x: 0, y: 0, width: 0, height: 0 }), taskbar().clip);
w.setProgressBar(-1);
log('no progress', taskbar().progress.state);
app.quit();
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // A progress of 0.5 is kept as 50 out of 100.
  EXPECT_THAT(run.out, HasSubstr("progress {\"state\":\"normal\",\"completed\":50,\"total\":100}\n"));
  EXPECT_THAT(run.out, HasSubstr("buttons true\n"));
  // The bar has seven slots whatever number of buttons is given, with ids counting up from 40001.
  // Play has flag 1 from 'disabled', Next has none, and the five unused slots have 8 and an empty
  // tooltip.
  EXPECT_THAT(run.out, HasSubstr("slots 40001:1:Play 40002:0:Next 40003:8: 40004:8: 40005:8: 40006:8: 40007:8:\n"));
  EXPECT_THAT(run.out, HasSubstr("icon a number TypeError: Argument at index 0 has the wrong type\n"));
  EXPECT_THAT(run.out, HasSubstr("not an array TypeError: Argument at index 0 has the wrong type\n"));
  // A refused call changes nothing: after the two that threw, Next is still in the second slot,
  // and after the unknown flag word, which is answered with false and not an exception, Play is
  // still in the first.
  EXPECT_THAT(run.out, HasSubstr("kept Next unknown word false Play\n"));
  // An empty list is a valid call that puts every slot back to the unused flag 8.
  EXPECT_THAT(run.out, HasSubstr("cleared true true\n"));
  EXPECT_THAT(run.out, HasSubstr("tooltip true Now playing\n"));
  // A rectangle without width and height takes the clip away, and the state then shows null
  // instead of a rectangle of zeros.
  EXPECT_THAT(run.out, HasSubstr("clip true {\"x\":1,\"y\":2,\"width\":30,\"height\":40} true null\n"));
  // A negative value ends the progress display, so the state goes from "normal" to "none".
  EXPECT_THAT(run.out, HasSubstr("no progress none\n"));
}

// A window's icon at the system's small and large sizes, from a file path option or the method.
TEST_F(WindowAppTest, TheIconIsKeptAtTheSystemsIconSizes) {
  // The image is written before the first window is made, because the window takes its icon from
  // that path during construction. The process id in the file name keeps runs at the same time
  // apart in the shared temporary directory, and the script removes the file itself, since it lies
  // outside the fixture's directory.
  Outcome run = Run(std::string(kPrelude) + R"JS(
const path = require('path').join(require('os').tmpdir(), 'brontile-icon-' + process.pid + '.png');
fs.writeFileSync(path, Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
const w = new PlainWindow({ title: 'with icon', icon: path });
const plain = new PlainWindow({ title: 'without' });
log('icons', JSON.stringify(state().map((s) => s.icon)));
plain.setIcon('/no/such/icon.png');
plain.setIcon(path);
log('set', JSON.stringify(state()[1].icon));
fs.unlinkSync(path);
app.quit();
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // Both sizes are recorded from a single image file, and a window without the option has null in
  // place of an icon.
  EXPECT_THAT(run.out, HasSubstr("icons [{\"small\":16,\"large\":32},null]\n"));
  // The path that does not exist neither throws nor keeps the next call from setting the icon.
  EXPECT_THAT(run.out, HasSubstr("set {\"small\":16,\"large\":32}\n"));
}

// The desktop's window rules as scripts reach them: style words, the stacking order with the
// taskbar's layer, opacity, backdrops and per-window background colours in the state file.
TEST_F(WindowAppTest, WindowOptionsAndMethodsFollowTheDesktopsWindowRules) {
  // A window's position in the state's list is also its number in `stack`, where the taskbar
  // stands as a word among the numbers. `where` gives the distance from it. Windows are found by
  // title, so the titles in this script must differ. The comma expressions set an opacity and then
  // read it back within the same log line.
  Outcome run = Run(std::string(kPrelude) + R"JS(
const place = (w) => state().findIndex((s) => s.title === w.getTitle());
const entry = (w) => state()[place(w)];
const stackOf = () => JSON.parse(fs.readFileSync(process.env.BRONTILE_WINDOW_STATE, 'utf8')).stack;
const tool = new PlainWindow({ title: 'tool', frame: false, thickFrame: false, type: 'toolbar', width: -5 });
const framed = new PlainWindow({ title: 'framed', width: 400, height: 300, useContentSize: true });
log('tool', JSON.stringify(entry(tool).style), JSON.stringify(entry(tool).exStyle), entry(tool).width, entry(tool).height);
log('content', JSON.stringify(framed.getContentSize()), JSON.stringify(framed.getSize()));
log('opacity', framed.getOpacity(), (framed.setOpacity(-0.5), framed.getOpacity()), entry(framed).alpha,
    (framed.setOpacity(2), framed.getOpacity()), entry(framed).alpha);
framed.setAlwaysOnTop(true);
const where = (w) => { const s = stackOf(); return s.indexOf(place(w)) - s.indexOf('taskbar'); };
log('floating', framed.isAlwaysOnTop(), where(framed));
tool.setAlwaysOnTop(true, 'screen-saver');
log('screen-saver', where(tool));
tool.setBackgroundMaterial('mica');
framed.setBackgroundMaterial('mica');
log('caption', entry(tool).captionColor, entry(framed).captionColor, entry(tool).backdrop);
framed.setBackgroundColor('#102030');
log('colours', entry(framed).backgroundColor, entry(tool).backgroundColor);
framed.setFullScreenable(false);
let entered = 0;
framed.on('enter-full-screen', () => entered++);
framed.setFullScreen(true);
const starting = new PlainWindow({ title: 'starting', fullscreen: true });
setImmediate(() => { log('full screen', framed.isFullScreen(), entered, starting.isFullScreen()); app.quit(); });
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // A width of -5 becomes 0, while the height was not given and gets the default 600. Without a
  // frame the caption and the thick frame are missing from the style, and the toolbar type shows
  // as an extended style.
  EXPECT_THAT(run.out, HasSubstr("tool [\"minimize-box\",\"maximize-box\"] [\"tool-window\"] 0 600\n"));
  // With useContentSize the 400 by 300 is the content, so the window grows by the borders and the
  // caption: 400 + 16 = 416 and 300 + 39 = 339.
  EXPECT_THAT(run.out, HasSubstr("content [400,300] [416,339]\n"));
  // The opacity is held between 0 and 1: -0.5 reads back as 0 with alpha 0, and 2 reads back as 1
  // with alpha 255.
  EXPECT_THAT(run.out, HasSubstr("opacity 1 0 0 1 255\n"));
  // A plain `true` gives the floating level, whose window comes directly behind the taskbar's
  // entry in the stack.
  EXPECT_THAT(run.out, HasSubstr("floating true 1\n"));
  // At the screen-saver level the window comes directly before the taskbar's entry, on the other
  // side from the floating one.
  EXPECT_THAT(run.out, HasSubstr("screen-saver -1\n"));
  // The same material gives both windows a caption colour that depends on the frame: the frameless
  // one has 4294967294 and the framed one 4294967295.
  EXPECT_THAT(run.out, HasSubstr("caption 4294967294 4294967295 2\n"));
  // A window without a colour option gets the opaque default.
  EXPECT_THAT(run.out, HasSubstr("colours #FF102030 #FFFFFFFF\n"));
  // With full screen disallowed the call is ignored, so no event is raised and the counter stays
  // 0. The last window was made with the fullscreen option and is in that state by the next turn.
  EXPECT_THAT(run.out, HasSubstr("full screen false 0 true\n"));
}

// The content area and the size limits in the state file, read by python's json from a copy the
// script takes before it quits: a framed window's content lies inside its bounds, a frameless
// transparent one's equals them with a clear background, and bounds under a minimum are raised.
TEST_F(WindowAppTest, TheStateFileShowsContentAreasAndKeepsSizeLimits) {
  const base::FilePath snapshot = temp_.GetPath().Append("snapshot.json");
  // The copy is taken while the windows are open, since the state file lists none after a quit.
  // main.js lies in the fixture's directory, so its __dirname leads to the same snapshot path as
  // above.
  Outcome copied = Run(std::string(kPrelude) + R"JS(
const framed = new PlainWindow({ title: 'framed', width: 400, height: 300 });
const clear = new PlainWindow({ title: 'clear', frame: false, transparent: true, width: 200, height: 100 });
const limited = new PlainWindow({ title: 'limited', minWidth: 300, minHeight: 200, maxWidth: 900,
                                  alwaysOnTop: true, fullscreenable: false, resizable: true, opacity: 0.5 });
limited.setBounds({ x: 5, y: 6, width: 100, height: 1000 });
fs.copyFileSync(process.env.BRONTILE_WINDOW_STATE, require('path').join(__dirname, 'snapshot.json'));
app.quit();
)JS");
  // Fatal, because without the copy the python script below has nothing to read.
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  // An independent JSON reader shows that the file is well formed, beyond holding the right text.
  // The path is passed as an argument in single quotes and is not pasted into the program. An
  // error in the program ends its output early, so the later facts are missing and their matches
  // fail.
  const std::string facts = testing::CommandOutput(
      "python3 -c \"import json,sys\n"
      "ws = {w['title']: w for w in json.load(open(sys.argv[1]))['windows']}\n"
      "def inside(w):\n"
      "  c = w['content']\n"
      "  return c['x'] > w['x'] and c['y'] > w['y'] and c['x'] + c['width'] < w['x'] + w['width'] and "
      "c['y'] + c['height'] < w['y'] + w['height']\n"
      "f, c, l = ws['framed'], ws['clear'], ws['limited']\n"
      "print('framed inside', inside(f))\n"
      "print('clear equal', all(c['content'][k] == c[k] for k in ('x', 'y', 'width', 'height')), c['backgroundColor'])\n"
      "print('limited', l['x'], l['y'], l['width'], l['height'], l['minSize'], l['maxSize'])\n"
      "print('settings', l['alwaysOnTop'], l['fullScreenable'], json.dumps(l['flags'], sort_keys=True))\n"
      "print('unset', 'minSize' in f, 'maxSize' in f)\n"
      "\" '" + snapshot.value() + "'");
  EXPECT_THAT(facts, HasSubstr("framed inside True\n"));
  EXPECT_THAT(facts, HasSubstr("clear equal True #00000000\n"));
  // The maximum's height is no limit (the largest int32); the minimum raises the width.
  EXPECT_THAT(facts, HasSubstr("limited 5 6 300 1000 [300, 200] [900, 2147483647]\n"));
  // The option alwaysOnTop: true is stored as the name of its level. The flags are printed with
  // sorted keys, so their order in the file does not matter here.
  EXPECT_THAT(facts, HasSubstr("settings floating False {\"opacity\": 0.5, \"resizable\": true}\n"));
  // A window without limits has no such keys at all, instead of keys with zeros.
  EXPECT_THAT(facts, HasSubstr("unset False False\n"));
}

// Desktop actions read from the control FIFO: a drag whose will-resize is prevented keeps the
// width, a bad line is skipped, a caption right-click brings the system menu event with its point.
TEST_F(WindowAppTest, DesktopActionsFromTheControlFifo) {
  // The actions are chained so that the output has one possible order: the drag is written last in
  // the script, its end writes the bogus line and the menu action, and the menu event closes the
  // FIFO and quits. Opening a FIFO for writing waits until it has a reader, so the script gets no
  // further until the application is listening. The 0 in an action is the window's place in the
  // state.
  Outcome run = RunWithControl(std::string(kPrelude) + R"JS(
const w = new PlainWindow({ width: 400, height: 300 });
w.on('will-resize', (e, bounds, details) => {
  e.preventDefault();
  log('will-resize', bounds.width, details.edge);
});
const fd = fs.openSync(process.env.BRONTILE_WINDOW_CONTROL, 'w');
w.on('resized', () => {
  log('resized width', state()[0].width);
  fs.writeSync(fd, 'bogus line\nmenu 0 15 25\n');
});
w.on('system-context-menu', (e, point) => {
  log('menu', point.x, point.y);
  fs.closeSync(fd);
  app.quit();
});
fs.writeSync(fd, 'resize 0 right 100 0\n');
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The drag asks for 400 + 100 = 500, is refused and leaves 400, yet resized is still raised at
  // its end. The comparison covers the whole output, so the bogus line must leave no trace on
  // standard output.
  EXPECT_EQ(run.out, "will-resize 500 right\nresized width 400\nmenu 15 25\n") << run.err;
}

}  // namespace
}  // namespace runtime
