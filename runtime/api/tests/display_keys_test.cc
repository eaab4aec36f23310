// Keys of the X display in real applications, pressed with xdotool on an Xvfb of the test's own
// (openbox gives the window the keyboard; without a window manager the window takes it): menu
// accelerators and the menu bar's Alt, mnemonic and Escape rules, the page's key-event-preview,
// typing into a focused input, the keys of the page's controls, and the same road for keys a script
// sends with sendInputEvent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/display_page_script.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using platform::x11::testing::VirtualXDisplay;

// `press(id, keys)` activates the window and presses the keys through XTest, then waits for the
// page to answer the marker key (F12), so that each step's events have all arrived
// (display_page_script.h).
constexpr char kPrelude[] = R"JS(
const press = (id, command) => mark(activate(id) + command, 'xdotool key F12');
)JS";

// The page reports its key downs (key and ctrl), keyups of Alt, and its input events, and answers
// F12 with "mark".
constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const field = document.getElementById('field');
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F12') return pageIpc.send('mark');
    pageIpc.send('seen', 'down:' + e.key + (e.ctrlKey ? '+ctrl' : '') + (e.altKey ? '+alt' : ''));
  });
  field.addEventListener('input', (e) => pageIpc.send('seen', 'input:' + e.data));
  field.focus();
  pageIpc.send('ready');
});
)JS";

class DisplayKeysTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.CreateUniqueTempDir()); }
  testing::AppOutcome Run(const std::string& display, const std::string& script, bool control = false) {
    std::map<std::string, std::string> env;
    if (control) {
      const base::FilePath fifo = temp_.GetPath().Append("control");
      EXPECT_EQ(mkfifo(fifo.value().c_str(), 0600), 0);
      env["BRONTILE_WINDOW_CONTROL"] = fifo.value();
    }
    return testing::RunDisplayPage(temp_.GetPath(), display, std::string(kPrelude) + script, kPreload,
                                   {{"index.html", "<body><input id=field type=text></body>"}}, env);
  }
  base::ScopedTempDir temp_;
};

// A window with a File menu: Ctrl+O (enabled), Ctrl+D (disabled) and Ctrl+P (prevented by the
// page's key-event-preview).
constexpr char kMenuWindow[] = R"JS(
const open = (options) => openPage(Object.assign({ title: 'Keys', x: 30, y: 30 }, options));
const menus = {};
const fileMenu = (w) => {
  const file = Menu.buildFromTemplate([
    { label: 'Open', accelerator: 'Ctrl+O', click: (item, event) => log('open', JSON.stringify(event)) },
    { label: 'Delete', accelerator: 'Ctrl+D', enabled: false, click: () => log('delete ran') },
    { label: 'Print', accelerator: 'Ctrl+P', click: () => log('print ran') },
  ]);
  menus.file = file;
  return Menu.buildFromTemplate([{ label: '&File', submenu: file }, { label: '&Edit', submenu: [{ label: 'Undo' }] }]);
};
)JS";

TEST_F(DisplayKeysTest, AcceleratorsTheMenuBarAndThePagesPreviewTakeTheirKeys) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), std::string(kMenuWindow) + R"JS(
app.whenReady().then(async () => {
  const w = await open({});
  w.setMenu(fileMenu(w));
  w.setAutoHideMenuBar(true);
  w.setMenuBarVisibility(false);
  w.page.on('key-event-preview', (event, input) => {
    if (input.type === 'keyDown' && input.control && input.key === 'p') event.preventDefault();
  });
  const id = await xid('Keys');
  log('ctrl+o', await press(id, 'xdotool key ctrl+o'));
  log('ctrl+d', await press(id, 'xdotool key ctrl+d'));
  log('ctrl+p', await press(id, 'xdotool key ctrl+p'));
  log('bar before alt', w.isMenuBarVisible());
  // Alt alone shows the bar; again (the page sees the key down), it goes.
  await sh(`xdotool windowactivate --sync ${id} 2>/dev/null; xdotool key alt`);
  log('bar after alt', await until(() => w.isMenuBarVisible()));
  log('second alt', await press(id, 'xdotool key alt'), w.isMenuBarVisible());
  // Alt+F opens the File menu; the open menu has the keyboard until Escape closes it, and the
  // page has the focus again. The page's report of the Alt and the menu's opening come by
  // different roads, in either order.
  const opening = new Promise((r) => menus.file.once('opening', r));
  const reported = new Promise((r) => pageMessages.once('seen', r));
  await sh(`xdotool windowactivate --sync ${id} 2>/dev/null; xdotool key alt+f`);
  await Promise.all([opening, reported]);
  log('bar with the menu open', w.isMenuBarVisible(), seen.join(' '));
  seen = [];
  const closing = new Promise((r) => menus.file.once('closing', r));
  await sh('xdotool key Escape');
  await closing;
  log('after escape', await press(id, 'xdotool type q'), w.isMenuBarVisible());
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("open {\"shiftKey\":false,\"ctrlKey\":true,\"altKey\":false,\"metaKey\":false,"
                                 "\"triggeredByAccelerator\":true}\nctrl+o down:Control+ctrl\n"));
  // A disabled item's accelerator runs nothing: the page has the key.
  EXPECT_THAT(run.out, HasSubstr("ctrl+d down:Control+ctrl down:d+ctrl\n"));
  // The previewed key reaches neither the accelerator nor the page.
  EXPECT_THAT(run.out, HasSubstr("ctrl+p down:Control+ctrl\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("delete ran")));
  EXPECT_THAT(run.out, Not(HasSubstr("print ran")));
  EXPECT_THAT(run.out, HasSubstr("bar before alt false\nbar after alt true\nsecond alt down:Alt+alt false\n"));
  EXPECT_THAT(run.out, HasSubstr("bar with the menu open true down:Alt+alt\nafter escape down:q input:q false\n"));
}

TEST_F(DisplayKeysTest, TypedTextReachesTheFocusedInputAndSentKeysTakeTheWindowsRoad) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), std::string(kMenuWindow) + R"JS(
app.whenReady().then(async () => {
  const w = await open({});
  w.setMenu(fileMenu(w));
  const id = await xid('Keys');
  // A character outside ASCII is one the server's map lacks: a spare key is mapped to it (the
  // window reads the changed map) and stays mapped. Left to xdotool, the key would be mapped for
  // the keystroke alone and mapped back at once, before a busy client has read the map.
  await sh("xmodmap -e 'keycode any = eacute'");
  log('typed', await press(id, "xdotool type 'hé!'"));
  // A key a script sends to the page goes the window's way: the accelerator takes it.
  w.page.sendInputEvent({ type: 'keyDown', keyCode: 'O', modifiers: ['control'] });
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("typed down:h input:h down:é input:é down:Shift down:! input:!\n"));
  EXPECT_THAT(run.out, HasSubstr("open {\"shiftKey\":false,\"ctrlKey\":true,\"altKey\":false,\"metaKey\":false,"
                                 "\"triggeredByAccelerator\":true}\n"));
}

// The server's keyboard map is read again when it changes: a key another client maps anew types
// its new character, and after a switch to the German layout (Y and Z change places) "zy" typed
// gives "zy".
TEST_F(DisplayKeysTest, KeysTypeWhatTheServersChangedMapShows) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), std::string(kMenuWindow) + R"JS(
app.whenReady().then(async () => {
  const w = await open({});
  const id = await xid('Keys');
  await sh("xmodmap -e 'keycode 250 = udiaeresis'");
  log('mapped', await press(id, 'xdotool key udiaeresis'));
  await sh("xmodmap -e 'keycode 250 = eacute'");
  log('mapped again', await press(id, 'xdotool key eacute'));
  await sh('setxkbmap de');
  log('german', await press(id, 'xdotool type zy'));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("mapped down:ü input:ü\nmapped again down:é input:é\n"));
  EXPECT_THAT(run.out, HasSubstr("german down:z input:z down:y input:y\n"));
}

// With a layout of dead keys (US international), a dead key and then a letter type the letter the
// two compose, into the field: the page hears the dead key's key down as "Dead" (its mark shown as
// the field's composition) and the composed character's as itself, as in a browser; a dead key and
// then Space types the accent itself.
TEST_F(DisplayKeysTest, DeadKeysComposeWhatTheNextKeyTypes) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), std::string(kMenuWindow) + R"JS(
app.whenReady().then(async () => {
  const w = await open({});
  const id = await xid('Keys');
  await sh('setxkbmap us -variant intl');
  log('acute', await press(id, 'xdotool key dead_acute e'));
  log('diaeresis', await press(id, 'xdotool key dead_diaeresis e'));
  log('circumflex', await press(id, 'xdotool key dead_circumflex space'));
  log('plain', await press(id, 'xdotool type a'));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("acute down:Dead input:\u00b4 down:\u00e9 input:\u00e9\n"));
  EXPECT_THAT(run.out, HasSubstr("diaeresis down:Shift down:Dead input:\u00a8 down:\u00eb input:\u00eb\n"));
  EXPECT_THAT(run.out, HasSubstr("circumflex down:Shift down:Dead input:^ down:^ input:^\n"));
  EXPECT_THAT(run.out, HasSubstr("plain down:a input:a\n"));
}

// A dead key (or the compose key) in a field begins a composition that shows the sequence so far:
// compositionstart, then compositionupdate with the dead key's mark, which stands in the field
// between beforeinput and input of type insertCompositionText; the key that ends the sequence
// commits what it made (compositionupdate, the input events, compositionend, and no keypress),
// and the key events between say isComposing. Escape, or a key that composes nothing, ends it
// empty, the field as it was. A committed composition is undone with the typing before it.
TEST_F(DisplayKeysTest, DeadKeysAndComposeSequencesAreTheFieldsComposition) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  constexpr char kComposePreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const field = document.getElementById('field');
  const say = (text) => pageIpc.send('seen', text);
  for (const type of ['keydown', 'keyup']) {
    document.addEventListener(type, (e) => {
      if (e.key === 'F12') return type === 'keydown' && pageIpc.send('mark', JSON.stringify(field.value) + ' ' + field.selectionStart);
      if (e.key !== 'Shift' && e.key !== 'Control' && e.key !== 'F12') say(type.slice(3) + ':' + e.key + (e.isComposing ? '+c' : ''));
    });
  }
  document.addEventListener('keypress', (e) => say('press:' + e.key));
  for (const type of ['compositionstart', 'compositionupdate', 'compositionend'])
    field.addEventListener(type, (e) => say(type.slice(11) + ':' + e.data + (e instanceof CompositionEvent ? '' : '!')));
  for (const type of ['beforeinput', 'input'])
    field.addEventListener(type, (e) => say(type + ':' + e.inputType + ':' + e.data + (e.isComposing ? '+c' : '') +
                                            (type === 'input' ? '=' + field.value : '')));
  field.focus();
  pageIpc.send('ready');
});
)JS";
  testing::AppOutcome run = testing::RunDisplayPage(temp_.GetPath(), display.name(), std::string(kPrelude) + R"JS(
app.whenReady().then(async () => {
  await openPage({ title: 'Compose' });
  const id = await xid('Compose');
  await sh('setxkbmap us -variant intl -option compose:ralt');
  log('acute e', await press(id, 'xdotool key dead_acute e'));
  log('escape', await press(id, 'xdotool key dead_acute Escape'));
  log('composes nothing', await press(id, 'xdotool key dead_grave q'));
  log('compose key', await press(id, 'xdotool key Multi_key apostrophe a'));
  await sh('setxkbmap de');
  log('german', await press(id, 'xdotool key dead_circumflex o'));
  log('undo', await press(id, 'xdotool key ctrl+a; xdotool type x; xdotool key dead_circumflex e ctrl+z'));
  log('redo', await press(id, 'xdotool key ctrl+y'));
  app.quit();
});
)JS", kComposePreload, {{"index.html", "<body><input id=field type=text></body>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("acute e down:Dead start: update:\u00b4 beforeinput:insertCompositionText:\u00b4+c "
                                 "input:insertCompositionText:\u00b4+c=\u00b4 up:Dead+c down:\u00e9+c update:\u00e9 "
                                 "beforeinput:insertCompositionText:\u00e9+c input:insertCompositionText:\u00e9+c=\u00e9 "
                                 "end:\u00e9 up:e | \"\u00e9\" 1\n"));
  EXPECT_THAT(run.out, HasSubstr("escape down:Dead start: update:\u00b4 beforeinput:insertCompositionText:\u00b4+c "
                                 "input:insertCompositionText:\u00b4+c=\u00e9\u00b4 up:Dead+c down:Escape+c update: "
                                 "beforeinput:insertCompositionText:+c input:insertCompositionText:+c=\u00e9 end: "
                                 "up:Escape | \"\u00e9\" 1\n"));
  EXPECT_THAT(run.out, HasSubstr("composes nothing down:Dead start: update:` beforeinput:insertCompositionText:`+c "
                                 "input:insertCompositionText:`+c=\u00e9` up:Dead+c down:q+c update: "
                                 "beforeinput:insertCompositionText:+c input:insertCompositionText:+c=\u00e9 end: "
                                 "up:q | \"\u00e9\" 1\n"));
  // The compose key (Right Alt here) shows a middle dot, then the sequence typed so far; xdotool
  // reaches the apostrophe with AltGr (AltGraph) on this layout.
  EXPECT_THAT(run.out, HasSubstr("compose key down:Dead start: update:\u00b7 "
                                 "beforeinput:insertCompositionText:\u00b7+c input:insertCompositionText:\u00b7+c=\u00e9\u00b7 "
                                 "up:Dead+c down:AltGraph+c down:Dead+c update:\u00b7' "
                                 "beforeinput:insertCompositionText:\u00b7'+c input:insertCompositionText:\u00b7'+c=\u00e9\u00b7' "
                                 "up:AltGraph+c up:Dead+c down:\u00e1+c update:\u00e1 beforeinput:insertCompositionText:\u00e1+c "
                                 "input:insertCompositionText:\u00e1+c=\u00e9\u00e1 end:\u00e1 up:a | \"\u00e9\u00e1\" 2\n"));
  EXPECT_THAT(run.out, HasSubstr("german down:AltGraph down:Dead start: update:^ beforeinput:insertCompositionText:^+c "
                                 "input:insertCompositionText:^+c=\u00e9\u00e1^ up:AltGraph+c up:Dead+c down:\u00f4+c update:\u00f4 "
                                 "beforeinput:insertCompositionText:\u00f4+c input:insertCompositionText:\u00f4+c=\u00e9\u00e1\u00f4 "
                                 "end:\u00f4 up:o | \"\u00e9\u00e1\u00f4\" 3\n"));
  // Undo takes the composed letter back with the typing before it (the x that replaced the
  // selection), never to its mark alone; Ctrl+Z is the German layout's z, wherever its key is.
  EXPECT_THAT(run.out, HasSubstr("input:insertCompositionText:\u00ea+c=x\u00ea end:\u00ea up:e down:z "
                                 "beforeinput:historyUndo:null input:historyUndo:null=\u00e9\u00e1\u00f4 up:z | "
                                 "\"\u00e9\u00e1\u00f4\" 0\n"));
  EXPECT_THAT(run.out, HasSubstr("redo down:y beforeinput:historyRedo:null input:historyRedo:null=x\u00ea up:y | "
                                 "\"x\u00ea\" 2\n"));
}

// Ctrl+Return still gives its keypress (Ctrl with a letter none), the keypad's Enter has its own
// code, and a compose sequence that makes more than one character types them all.
TEST_F(DisplayKeysTest, CtrlReturnTheKeypadsEnterAndComposeResultsOfSeveralCharacters) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  constexpr char kPressPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const field = document.getElementById('field');
  const ctrl = (e) => (e.ctrlKey ? '+ctrl' : '');
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F12') return pageIpc.send('mark', JSON.stringify(field.value));
    if (e.key !== 'Control' && e.key !== 'Shift')
      pageIpc.send('seen', 'down:' + e.key + ':' + e.code + ctrl(e) + (e.getModifierState('AltGraph') ? '+altgr' : '') +
                           (e.altKey ? '+alt' : ''));
  });
  document.addEventListener('keypress', (e) => pageIpc.send('seen', 'press:' + e.key + ':' + e.charCode + ctrl(e)));
  field.addEventListener('input', (e) => pageIpc.send('seen', 'input:' + e.data));
  field.focus();
  pageIpc.send('ready');
});
)JS";
  testing::AppOutcome run = testing::RunDisplayPage(temp_.GetPath(), display.name(), std::string(kPrelude) + R"JS(
app.whenReady().then(async () => {
  await openPage({ title: 'Presses' });
  const id = await xid('Presses');
  log('ctrl+return', await press(id, 'xdotool key ctrl+Return'));
  log('ctrl+b', await press(id, 'xdotool key ctrl+b'));
  log('keypad enter', await press(id, 'xdotool key KP_Enter'));
  await sh('setxkbmap us -variant intl');
  log('acute j', await press(id, 'xdotool key dead_acute j'));
  // The code is the physical key's, whatever the layout makes it type: the French layout's a is
  // where a US keyboard has its q, its dead circumflex on the left bracket's key.
  await sh('setxkbmap fr');
  log('french', await press(id, 'xdotool key a dead_circumflex e'));
  // AltGr is AltGraph, not Alt, and what it picks on the German layout types.
  await sh('setxkbmap de');
  log('altgr', await press(id, 'xdotool key ISO_Level3_Shift+q'));
  app.quit();
});
)JS", kPressPreload, {{"index.html", "<body><input id=field type=text></body>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("ctrl+return down:Enter:Enter+ctrl press:Enter:13+ctrl | \"\"\n"));
  EXPECT_THAT(run.out, HasSubstr("ctrl+b down:b:KeyB+ctrl | \"\"\n"));
  EXPECT_THAT(run.out, HasSubstr("keypad enter down:Enter:NumpadEnter press:Enter:13 | \"\"\n"));
  // A j with a combining acute accent: two characters from one key.
  // (The key that ends a sequence is the composition's: it gives no keypress.)
  EXPECT_THAT(run.out, HasSubstr("acute j down:Dead:Quote input:\u00b4 down:j:KeyJ input:j\u0301 | \"j\u0301\"\n"));
  EXPECT_THAT(run.out, HasSubstr("french down:a:KeyQ press:a:97 input:a down:Dead:BracketLeft input:^ down:\u00ea:KeyE "
                                 "input:\u00ea | \"j\u0301a\u00ea\"\n"));
  EXPECT_THAT(run.out, HasSubstr("altgr down:AltGraph:AltRight+altgr down:@:KeyQ+altgr press:@:64 input:@ | "
                                 "\"j\u0301a\u00ea@\"\n"));
}

// Two windows shown one after the other: the last shown ends with the keyboard, and neither hears
// more than one focus and blur (the window manager's answers to the first one's map and activation
// do not hand the keyboard back to it on the way).
TEST_F(DisplayKeysTest, OfTwoWindowsShownTogetherTheLastKeepsTheKeyboard) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), R"JS(
app.whenReady().then(async () => {
  const events = [];
  const ready = new Promise((r) => { let count = 0; pageMessages.on('ready', () => { if (++count === 2) r(); }); });
  const make = (title, x) => {
    const w = new PageWindow({ title, x, y: 40, width: 300, height: 200,
                               pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } });
    for (const type of ['focus', 'blur']) w.on(type, () => events.push(title + ' ' + type));
    w.page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href);
    return w;
  };
  const first = make('First', 40);
  const second = make('Second', 380);
  await ready;
  await xid('First');
  await xid('Second');
  let focus = '';
  for (let i = 0; i < 400 && focus !== 'Second'; ++i) focus = (await sh('xdotool getwindowfocus getwindowname')).trim();
  // A key after the focus changes: the window has handled them all once its page answers it.
  await mark('true', 'xdotool key F12');
  log('focus', focus, first.isFocused(), second.isFocused(), events.join(','));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("focus Second false true First focus,First blur,Second focus\n"));
}

// The keyboard's focus on the display is the window's: focus and blur (the page's focused and
// blurred with them, and the page's window and focused element hearing them) when another
// client's window takes it and it comes back.
TEST_F(DisplayKeysTest, TheDisplaysFocusIsTheWindowsFocusAndBlur) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (!platform::x11::testing::HasProgram("xlogo")) GTEST_SKIP() << "no xlogo (x11-apps) for another client's window";
  testing::AppOutcome run = Run(display.name(), std::string(kMenuWindow) + R"JS(
app.whenReady().then(async () => {
  const w = await open({});
  const id = await xid('Keys');
  await sh(`xdotool windowactivate --sync ${id}`);
  await until(() => w.isFocused());
  const events = [];
  for (const name of ['focus', 'blur']) w.on(name, () => events.push(name));
  for (const name of ['focused', 'blurred']) w.page.on(name, () => events.push('page ' + name));
  // The page hears it too: at its focused field and its window (document.hasFocus() with them).
  await w.page.executeJavaScript(`window.heard = [];
    for (const type of ['focus', 'blur']) {
      window.addEventListener(type, () => heard.push('window ' + type + ' ' + document.hasFocus()));
      document.getElementById('field').addEventListener(type, () => heard.push('field ' + type));
    }`);
  const heard = () => w.page.executeJavaScript('heard.splice(0).join(",")');
  // Another client's window takes the keyboard.
  const other = require('child_process').spawn('xlogo', ['-name', 'other', '-geometry', '100x100+500+20']);
  let otherId = '';
  for (let i = 0; i < 400 && !/^\d+/.test(otherId); ++i) otherId = await sh('xdotool search --classname other');
  await sh(`xdotool windowactivate --sync ${otherId.trim().split('\n')[0]}`);
  // isFocused() follows the display at once; the events come as the window's focus change is handled.
  log('to another client', await until(() => !w.isFocused() && events.length >= 2), events.join(','), await heard());
  events.length = 0;
  await sh(`xdotool windowactivate --sync ${id}`);
  log('back', await until(() => w.isFocused() && events.length >= 2), events.join(','), await heard());
  other.kill();
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("to another client true blur,page blurred field blur,window blur false\n"
                                 "back true focus,page focused window focus true,field focus\n"));
}

// A key held down repeats as key downs alone (`repeat` set), with one key up at its release.
TEST_F(DisplayKeysTest, AHeldKeyRepeatsItsKeyDownAndReleasesOnce) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), std::string(kMenuWindow) + R"JS(
app.whenReady().then(async () => {
  const w = await open({});
  const id = await xid('Keys');
  await w.page.executeJavaScript(`window.held = [];
    for (const type of ['keydown', 'keyup'])
      document.addEventListener(type, (e) => { if (e.key === 'a') held.push(type + (e.repeat ? '+repeat' : '')); });`);
  const heard = () => w.page.executeJavaScript('held.join(" ")');
  const waitFor = async (test) => {
    for (let i = 0; i < 400 && !test(await heard()); ++i) await new Promise((r) => setTimeout(r, 25));
    return heard();
  };
  // The server repeats the key while it is down: wait for two repeats, then let it go.
  await sh(activate(id) + 'xdotool keydown a');
  await waitFor((text) => text.split(' ').length >= 3);
  await sh('xdotool keyup a');
  const text = await waitFor((text) => text.includes('keyup'));
  log('held', text.replace(/( keydown\+repeat)+/, ' repeats'));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("held keydown repeats keyup\n"));
}

// With no window manager on the display, a window shown (and so activated) takes the keyboard
// itself: typed keys reach its page with the pointer nowhere near it.
TEST_F(DisplayKeysTest, AWindowShownWithoutAWindowManagerTakesTheKeyboard) {
  VirtualXDisplay display({.width = 800, .height = 600});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  testing::AppOutcome run = Run(display.name(), std::string(kMenuWindow) + R"JS(
app.whenReady().then(async () => {
  await sh('xdotool mousemove 790 590');
  const w = await open({});
  await xid('Keys');
  log('focused', await until(() => w.isFocused()));
  log('typed', await mark('xdotool type q', 'xdotool key F12'));
  app.quit();
});
)JS");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("focused true\ntyped down:q input:q\n"));
}

// While a modal child shows, its parent takes no keys and no presses: activating the parent hands
// the keyboard on to the child, as the desktop does, and the parent's page hears nothing until the
// child is gone.
TEST_F(DisplayKeysTest, AModalChildsParentTakesNoInputAndHandsTheKeyboardOn) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  constexpr char kParentPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  document.addEventListener('keydown', (e) => { if (e.key === 'F12') pageIpc.send('mark'); else pageIpc.send('seen', 'down:' + e.key); });
  document.addEventListener('mousedown', () => pageIpc.send('seen', 'mousedown'));
  document.getElementById('field').focus();
  pageIpc.send('ready');
});
)JS";
  testing::AppOutcome run = testing::RunDisplayPage(temp_.GetPath(), display.name(), std::string(kPrelude) + R"JS(
const { PlainWindow } = require('brontile');
app.whenReady().then(async () => {
  const w = await openPage({ title: 'Parent', x: 30, y: 30, width: 500, height: 400 });
  const id = await xid('Parent');
  log('before', await press(id, 'xdotool type a'));
  const child = new PlainWindow({ title: 'Modal', parent: w, modal: true, width: 200, height: 150 });
  const modal = await xid('Modal');
  log('parent enabled', w.isEnabled());
  await sh(`xdotool windowactivate ${id}; xdotool type cd; xdotool mousemove --window ${id} 250 300 click 1`);
  let active = '';
  for (let i = 0; i < 400 && (active = (await sh('xdotool getactivewindow')).trim()) !== modal; ++i)
    await new Promise((r) => setTimeout(r, 25));
  log('the modal is active', active === modal, child.isFocused(), w.isFocused());
  child.close();
  await until(() => child.isDestroyed());
  log('after', await press(id, 'xdotool type e'));
  app.quit();
});
)JS", kParentPreload, {{"index.html", "<body><input id=field type=text></body>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("before down:a\nparent enabled false\nthe modal is active true true false\n"
                                 "after down:e\n"));
}

// The keyboard of the display works a page's controls: Tab walks the focus, Space and Return
// press a button, Space checks a box, Down moves within a radio group.
TEST_F(DisplayKeysTest, TheKeyboardWorksThePagesControls) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  constexpr char kControlsPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  document.addEventListener('focusin', (e) => pageIpc.send('seen', 'focus:' + e.target.id));
  document.addEventListener('click', (e) => pageIpc.send('seen', 'click:' + e.target.id));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F12') pageIpc.send('mark', [1, 2].map((i) => +document.getElementById('r' + i).checked).join('') +
                                              ' ' + document.getElementById('box').checked);
  });
  pageIpc.send('ready');
});
)JS";
  testing::AppOutcome run = testing::RunDisplayPage(temp_.GetPath(), display.name(), R"JS(
app.whenReady().then(async () => {
  await openPage({ title: 'Controls' });
  const id = await xid('Controls');
  log('tab', await act(id, 'xdotool key Tab'));
  log('space', await act(id, 'xdotool key space'));
  log('return', await act(id, 'xdotool key Return'));
  log('shift+tab', await act(id, 'xdotool key Tab Tab shift+Tab'));
  log('space on the box', await act(id, 'xdotool key space'));
  log('down', await act(id, 'xdotool key Tab Down'));
  app.quit();
});
)JS", kControlsPreload,
                                                    {{"index.html", "<body><button id=go>Go</button><input id=box type=checkbox>"
                                                                    "<input type=radio name=g id=r1 checked><input type=radio name=g id=r2></body>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("tab focus:go | 10 false\nspace click:go | 10 false\nreturn click:go | 10 false\n"
                                 "shift+tab focus:box focus:r1 focus:box | 10 false\n"
                                 "space on the box click:box | 10 true\ndown focus:r1 focus:r2 click:r2 | 01 true\n"));
}

// Return (and Enter on the keypad) gives the page its keypress ("Enter", 13) between the key down
// and what the key does, and a keypress a listener prevents does nothing: no line break in the
// text area that sends its text on Return, no submission of the form. Escape, Backspace and the
// arrows give no keypress.
TEST_F(DisplayKeysTest, ReturnGivesItsKeypressAndWhatItDoesWaitsForIt) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  constexpr char kReturnPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  const say = (text) => pageIpc.send('seen', text);
  const value = (id) => JSON.stringify(document.getElementById(id).value);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'F12') return pageIpc.send('mark', value('area') + ' ' + value('chat'));
    say('down:' + e.key);
  });
  document.addEventListener('keypress', (e) => say('press:' + [e.key, e.charCode, e.keyCode, e.location].join(',')));
  document.addEventListener('input', (e) => say('input:' + e.inputType));
  document.addEventListener('submit', (e) => say('submit:' + e.target.id));
  document.addEventListener('click', (e) => say('click:' + e.target.id));
  document.getElementById('chat').addEventListener('keypress', (e) => {
    if (e.key !== 'Enter' || e.shiftKey) return;
    e.preventDefault();
    say('send');
  });
  document.getElementById('area').focus();
  pageIpc.send('ready');
});
)JS";
  testing::AppOutcome run = testing::RunDisplayPage(temp_.GetPath(), display.name(), R"JS(
app.whenReady().then(async () => {
  await openPage({ title: 'Return' });
  const id = await xid('Return');
  log('area', await act(id, 'xdotool type a; xdotool key Return KP_Enter shift+Return'));
  log('no keypress', await act(id, 'xdotool key Escape BackSpace Left'));
  log('chat', await act(id, 'xdotool key Tab; xdotool type h; xdotool key Return shift+Return'));
  log('field', await act(id, 'xdotool key shift+Tab shift+Tab Return'));
  log('button', await act(id, 'xdotool key Tab Tab Tab Return'));
  app.quit();
});
)JS", kReturnPreload,
                                                    {{"index.html", "<body><form id=form><input id=field></form><textarea id=area></textarea>"
                                                                    "<textarea id=chat></textarea><button id=go type=button>Go</button></body>"}});
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string enter = "down:Enter press:Enter,13,13,0 ";
  EXPECT_THAT(run.out, HasSubstr("area down:a press:a,97,97,0 input:insertText " + enter + "input:insertLineBreak " +
                                 "down:Enter press:Enter,13,13,3 input:insertLineBreak down:Shift " + enter +
                                 "input:insertLineBreak | \"a\\n\\n\\n\" \"\"\n"));
  EXPECT_THAT(run.out, HasSubstr("no keypress down:Escape down:Backspace input:deleteContentBackward down:ArrowLeft | "
                                 "\"a\\n\\n\" \"\"\n"));
  // The text area's own listener hears the keypress before the document does.
  EXPECT_THAT(run.out, HasSubstr("chat down:Tab down:h press:h,104,104,0 input:insertText down:Enter send "
                                 "press:Enter,13,13,0 down:Shift " + enter + "input:insertLineBreak | \"a\\n\\n\" \"h\\n\"\n"));
  EXPECT_THAT(run.out, HasSubstr("field down:Shift down:Tab down:Shift down:Tab " + enter + "submit:form |"));
  EXPECT_THAT(run.out, HasSubstr("button down:Tab down:Tab down:Tab " + enter + "click:go |"));
}

// Without a display, the control FIFO's key and type actions act as the person at the keyboard.
TEST_F(DisplayKeysTest, TheControlFifoPressesAndTypesOnTheActiveWindow) {
  testing::AppOutcome run = Run("", std::string(kMenuWindow) + R"JS(
app.whenReady().then(async () => {
  const w = await open({});
  w.setMenu(fileMenu(w));
  const done = new Promise((r) => { marked = r; });
  const fd = fs.openSync(process.env.BRONTILE_WINDOW_CONTROL, 'w');
  fs.writeSync(fd, 'key Ctrl+O\nkey Ctrl+Nothing\ntype hé !\nkey Shift+a\nkey F12\n');
  fs.closeSync(fd);
  await done;
  log('fifo', seen.join(' '));
  app.quit();
});
)JS", /*control=*/true);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("open {\"shiftKey\":false,\"ctrlKey\":true"));
  EXPECT_THAT(run.out, HasSubstr("fifo down:Control+ctrl down:h input:h down:é input:é down:  input:  down:Shift "
                                 "down:! input:! down:Shift down:A input:A\n"));
  EXPECT_THAT(run.err, HasSubstr("window control: skipped \"key Ctrl+Nothing\""));
}

}  // namespace
}  // namespace runtime
