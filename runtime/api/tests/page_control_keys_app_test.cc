// The keys of a page's controls in a real application, sent with sendInputEvent: Tab and
// Shift+Tab walk the focus order, Return and Space activate buttons, check boxes and links (Return
// on a check box or radio button submits its form), the arrows move within a radio group and a
// select and move a range, and a disabled control takes neither keys nor clicks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// `step(name, events)` sends the events, then F9, which the page answers with what it saw; the
// step's line is "name: what the page saw".
constexpr char kMain[] = R"JS(
const { app, PageWindow, pageMessages } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false, pagePreferences: { pageScriptFile: path.join(__dirname, 'preload.js') } });
  const page = w.page;
  await new Promise((r) => { pageMessages.once('ready', r); page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href); });
  const key = (keyCode, modifiers = []) => [{ type: 'keyDown', keyCode, modifiers }, { type: 'keyUp', keyCode, modifiers }];
  const focus = (id) => page.executeJavaScript(`document.getElementById('${id}').focus()`);
  // The mouse's events go to the element under their point: those of a step are at the middle of
  // the focused element.
  const atFocused = async (events) => {
    if (!events.some((e) => /^mouse/.test(e.type))) return events;
    const [x, y] = JSON.parse(await page.executeJavaScript('(() => { const r = (document.activeElement || document.body)' +
      '.getBoundingClientRect(); return JSON.stringify([Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)]); })()'));
    return events.map((e) => (/^mouse/.test(e.type) ? { ...e, x, y } : e));
  };
  const step = async (name, events) => {
    for (const event of await atFocused(events)) page.sendInputEvent(event);
    const seen = new Promise((r) => pageMessages.once('seen', (event, text) => r(text)));
    page.sendInputEvent({ type: 'keyDown', keyCode: 'F9' });
    console.log(name + ': ' + await seen);
  };
  const tabs = (count, modifiers) => Array.from({ length: count }, () => key('Tab', modifiers)).flat();
  await step('tab', tabs(9));
  await step('shift+tab', tabs(2, ['shift']));
  await focus('name');
  await step('tab from a field', tabs(1));
  await step('space on a submit button', [{ type: 'keyDown', keyCode: 'Space' }, { type: 'char', keyCode: ' ' }]);
  await step('its release', [{ type: 'keyUp', keyCode: 'Space' }]);
  await step('return on it', key('Enter'));
  await focus('box');
  await step('return on a check box', key('Enter'));
  await step('space on it', key('Space'));
  await focus('stop');
  await step('space prevented', key('Space'));
  await focus('r1');
  await step('down in a radio group', key('Down'));
  await step('right, round the end', key('Right'));
  await step('up', key('Up'));
  await step('return on a radio button', key('Enter'));
  await focus('pick');
  await step('down in a select', key('Down'));
  await step('down at its end', key('Down'));
  await step('home', key('Home'));
  await focus('stop');
  await page.executeJavaScript(`document.getElementById('stop').disabled = true`);
  await step('return on a disabled button', key('Enter'));
  await step('a click on it', [{ type: 'mouseDown', x: 1, y: 1, clickCount: 1 }, { type: 'mouseUp', x: 1, y: 1, clickCount: 1 }]);
  await focus('go');
  await step('a click on a submit button', [{ type: 'mouseDown', x: 1, y: 1, clickCount: 1 }, { type: 'mouseUp', x: 1, y: 1, clickCount: 1 }]);
  await focus('away');
  const navigated = new Promise((r) => page.once('in-page-navigated', (event, url) => r(url)));
  await step('return on a link', key('Enter'));
  console.log('navigated to ' + new URL(await navigated).hash);
  // The page has a preload world as well as its own: a click changes a check box once.
  await focus('box');
  await step('a click on the box', [{ type: 'mouseDown', x: 1, y: 1, clickCount: 1 }, { type: 'mouseUp', x: 1, y: 1, clickCount: 1 }]);
  app.quit();
});
)JS";

// The page reports focus changes, clicks (with their detail), submits and changes, and the state
// of its controls at F9.
constexpr char kPreload[] = R"JS(
const { pageIpc } = require('brontile');
window.addEventListener('load', () => {
  let log = [];
  const $ = (id) => document.getElementById(id);
  document.addEventListener('focusin', (e) => log.push('focus ' + e.target.id));
  document.addEventListener('click', (e) => log.push(`click ${e.target.id} ${e.detail}`));
  document.addEventListener('submit', (e) => { e.preventDefault(); log.push('submit'); });
  document.addEventListener('change', (e) => log.push('change ' + e.target.id));
  $('stop').addEventListener('keydown', (e) => { if (e.key === ' ') e.preventDefault(); });
  document.addEventListener('keydown', (e) => {
    if (e.key !== 'F9') return;
    const state = `box ${$('box').checked}, radios ${[1, 2, 3].map((i) => +$('r' + i).checked).join('')}, ` +
                  `pick ${$('pick').value}, at ${document.activeElement.id}`;
    pageIpc.send('seen', log.join(', ') + ' | ' + state);
    log = [];
  });
  pageIpc.send('ready');
});
)JS";

// Each control stands for one focus or activation rule, and the ids are read by both scripts. `go`
// has no type, so it is a submit button, and being the first one in the form it is the default
// button that implicit submission clicks. `stop` has type=button, so pressing it can never submit.
// `r2` and option b are disabled between enabled neighbours, which shows the arrows stepping over
// them. The link's target is a fragment, so following it keeps the document, its listeners and its
// log alive. Adding a focusable control changes the expected walk and how many Tabs it takes to
// come round.
constexpr char kPage[] = R"HTML(<body><form>
<input id=name><button id=go>Go</button><input id=box type=checkbox>
<input type=radio name=g id=r1 checked><input type=radio name=g id=r2 disabled><input type=radio name=g id=r3>
<select id=pick><option>a<option disabled>b<option>c</select>
<span id=skip tabindex=-1>skipped</span><button id=first tabindex=2>first</button><button id=off disabled>off</button>
<p hidden><button id=unseen>unseen</button></p><button id=stop type=button>stop</button>
</form><a id=away href="#next">away</a></body>)HTML";

// One application run plays all the steps in order, and each starts from the state the one before
// left: the box checked by Space stays checked until the last click, and the radio group stays
// where the arrows put it. Moving or removing a step therefore changes the expected text of later
// ones. The page empties its log at each F9, so focus that the script moves between two steps is
// reported at the head of the next step's line.
TEST(PageControlKeysAppTest, TheKeysOfButtonsBoxesRadioGroupsSelectsAndLinks) {
  // The directory has to outlive the run, since the application loads its scripts and page from
  // it; ScopedTempDir removes it when the test's scope ends, after the last expectation.
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  // The names matter: package.json points at main.js, and main.js looks for preload.js and
  // index.html beside itself through `__dirname`. Renaming one here means renaming it in the
  // script as well.
  const std::map<std::string, std::string> files = {{"package.json", R"({"main": "main.js"})"},
                                                    {"main.js", kMain},
                                                    {"preload.js", kPreload},
                                                    {"index.html", kPage}};
  // The script ends with `app.quit()` once its last step is printed, so the outcome holds the text
  // of the whole sequence.
  testing::AppOutcome run = testing::RunAppFiles(temp.GetPath(), files);
  // A fatal check, because the output of a run that ended badly would only make the expectations
  // below fail one after another. Both streams are printed, so the last step reached and an error
  // message can be read together.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The positive tabindex first; then tree order without the disabled, the hidden, the negative
  // tabindex and the unchecked radio buttons; round the end. Back the other way.
  EXPECT_THAT(run.out, HasSubstr("tab: focus first, focus name, focus go, focus box, focus r1, focus pick, focus stop, "
                                 "focus away, focus first | box false, radios 100, pick a, at first\n"));
  // From `first`, where the ninth Tab came round to, going back leads to the last stop, `away`,
  // and then to `stop`. A positive tabindex is thus the start of the order in both directions.
  EXPECT_THAT(run.out, HasSubstr("shift+tab: focus away, focus stop | box false, radios 100, pick a, at stop\n"));
  // `focus name` comes from the script's own `focus()` call before the step; the one Tab accounts
  // for `focus go` alone. It starts from the focused field and not from where the previous walk
  // ended.
  EXPECT_THAT(run.out, HasSubstr("tab from a field: focus name, focus go | box false, radios 100, pick a, at go\n"));
  // Space clicks at its release (a click of the keyboard: detail 0); Return at once.
  EXPECT_THAT(run.out, HasSubstr("space on a submit button:  | box false, radios 100, pick a, at go\n"
                                 "its release: click go 0, submit | box false, radios 100, pick a, at go\n"
                                 "return on it: click go 0, submit | box false, radios 100, pick a, at go\n"));
  // Return on a check box or radio button toggles nothing: the form is submitted implicitly, by
  // its default button's click.
  EXPECT_THAT(run.out, HasSubstr("return on a check box: focus box, click go 0, submit | box false, radios 100, pick a, at box\n"
                                 "space on it: click box 0, change box | box true, radios 100, pick a, at box\n"));
  // The page cancels the keydown of Space on `stop`. The release that follows must then click
  // nothing, so the line holds just the focus the script gave. This is the counterpart of the
  // submit button above, where an uncancelled press leads to a click at the release.
  EXPECT_THAT(run.out, HasSubstr("space prevented: focus stop | box true, radios 100, pick a, at stop\n"));
  // The disabled button is passed over.
  EXPECT_THAT(run.out, HasSubstr("down in a radio group: focus r1, focus r3, click r3 0, change r3 | box true, radios 001, pick a, at r3\n"
                                 "right, round the end: focus r1, click r1 0, change r1 | box true, radios 100, pick a, at r1\n"
                                 "up: focus r3, click r3 0, change r3 | box true, radios 001, pick a, at r3\n"
                                 "return on a radio button: click go 0, submit | box true, radios 001, pick a, at r3\n"));
  // Option b is disabled, so one Down goes from a to c with a single change event. At c there is
  // nothing further, so the log is empty and the line shows two spaces before the bar: one after
  // the name's colon and one from the separator. Home goes back to a, again with one change.
  EXPECT_THAT(run.out, HasSubstr("down in a select: focus pick, change pick | box true, radios 001, pick c, at pick\n"
                                 "down at its end:  | box true, radios 001, pick c, at pick\n"
                                 "home: change pick | box true, radios 001, pick a, at pick\n"));
  // The button is disabled after it has been focused and it stays the active element, so both the
  // key and the mouse really are aimed at it. Neither produces a click, and Return doesn't fall
  // back to submitting the form either. The 1, 1 in the script's mouse events is only a
  // placeholder: `atFocused` replaces it with the middle of the focused element.
  EXPECT_THAT(run.out, HasSubstr("return on a disabled button: focus stop | box true, radios 001, pick a, at stop\n"
                                 "a click on it:  | box true, radios 001, pick a, at stop\n"));
  // The detail is 1 for a click of the mouse, against 0 for the same button pressed by key
  // earlier. The expectation stops at the bar, leaving the controls' state unchecked here.
  EXPECT_THAT(run.out, HasSubstr("a click on a submit button: focus go, click go 1, submit |"));
  // Return on a link makes a click with detail 0, as on a button, and no submit: the link stands
  // outside the form.
  EXPECT_THAT(run.out, HasSubstr("return on a link: focus away, click away 0 |"));
  // The script starts listening for the navigation before it sends Return, so an event that
  // arrives during the step isn't missed. Just the hash is printed, since the rest of the URL
  // depends on the temporary directory.
  EXPECT_THAT(run.out, HasSubstr("navigated to #next\n"));
  // The box has been checked since the Space step, so one toggle leaves it false. Were the click
  // applied once for each script world, it would end up true again, with a second change in the
  // log.
  EXPECT_THAT(run.out, HasSubstr("a click on the box: focus box, click box 1, change box | box false,"));
}

// A submission the user makes checks the form's constraints first (its invalid controls hear
// `invalid`, and no submit follows), then the form hears a SubmitEvent naming its submitter.
constexpr char kSubmitMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false });
  const page = w.page;
  const lines = [];
  page.on('console-output', (event, level, message) => lines.push(message));
  await new Promise((r) => { page.once('load-finished', r); page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href); });
  const key = (keyCode) => [{ type: 'keyDown', keyCode }, { type: 'char', keyCode: keyCode === 'Enter' ? '\r' : keyCode }, { type: 'keyUp', keyCode }];
  const step = async (name, events) => {
    for (const event of events) page.sendInputEvent(event);
    const seen = lines.length;
    page.sendInputEvent({ type: 'keyDown', keyCode: 'F9' });
    while (lines.length === seen) await new Promise((r) => setTimeout(r, 5));
    console.log(name + ': ' + lines.pop());
  };
  await page.executeJavaScript(`document.getElementById('send').focus()`);
  await step('return on the button with the field empty', key('Enter'));
  await page.executeJavaScript(`document.getElementById('need').value = 'filled'`);
  await step('return on it once filled', key('Enter'));
  await page.executeJavaScript(`document.getElementById('need').focus()`);
  await step('return in the field', key('Enter'));
  await page.executeJavaScript(`document.getElementById('need').value = ''; document.getElementById('skip').focus()`);
  await step('return on a button that skips the check', key('Enter'));
  app.quit();
});
)JS";

// `invalid` doesn't bubble, so the document can hear it only in the capture phase, hence the
// `true`. Cancelling `submit` keeps the page from navigating away, which would lose the log and
// the listeners. F9 writes the log to the console even when it is empty, because the main script
// waits for one console line per step. A submission without a submitter would print null instead
// of an id.
constexpr char kSubmitPage[] = R"HTML(<body><form id=f><input id=need name=need required>
<button id=send name=send value=1>Send</button><button id=skip formnovalidate>Skip</button></form><script>
let log = [];
document.addEventListener('invalid', (e) => log.push('invalid ' + e.target.id), true);
document.addEventListener('submit', (e) => { e.preventDefault(); log.push(`${e.constructor.name} ${e.submitter && e.submitter.id}`); });
document.addEventListener('keydown', (e) => { if (e.key === 'F9') { console.log(log.join(', ')); log = []; } });
</script></body>)HTML";

// There is no preload script here: the page answers through its console and the main script takes
// the line from its console listener. Return is sent as keyDown, char and keyUp, as typing would,
// so a page that acted on both the first and the second would log two submissions in one step.
TEST(PageControlKeysAppTest, AUsersSubmissionChecksTheFormFirstAndNamesItsSubmitter) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::map<std::string, std::string> files = {
      {"package.json", R"({"main": "main.js"})"}, {"main.js", kSubmitMain}, {"index.html", kSubmitPage}};
  testing::AppOutcome run = testing::RunAppFiles(temp.GetPath(), files);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The four lines are one substring, so they must follow each other exactly. An empty required
  // field gives `invalid` and no submit. In the field itself, Return names `send`, the form's
  // default button, as submitter. For the last step the field is emptied again, so the submission
  // gets through only because `skip` carries formnovalidate.
  EXPECT_THAT(run.out, HasSubstr("return on the button with the field empty: invalid need\n"
                                 "return on it once filled: SubmitEvent send\n"
                                 "return in the field: SubmitEvent send\n"
                                 "return on a button that skips the check: SubmitEvent skip\n"));
}

// A list box (a size above 1) with nothing chosen shows no option chosen, as a drop-down whose
// script chose none: Down or Up chooses the first enabled option, the next Down the one after it.
constexpr char kListMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false });
  const page = w.page;
  await new Promise((r) => { page.once('load-finished', r); page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href); });
  const press = (keyCode) => { page.sendInputEvent({ type: 'keyDown', keyCode }); page.sendInputEvent({ type: 'keyUp', keyCode }); };
  const state = (id) => page.executeJavaScript(`(() => { const s = document.getElementById('${id}'); return s.selectedIndex + ' ' + s.value; })()`);
  for (const [id, keys] of [['list', ['Down', 'Down']], ['list2', ['Up']], ['drop', ['Down']], ['none', ['Down']]]) {
    await page.executeJavaScript(`document.getElementById('${id}').focus()`);
    const seen = [await state(id)];
    for (const key of keys) { press(key); seen.push(await state(id)); }
    console.log(id + ': ' + seen.join(', '));
  }
  app.quit();
});
)JS";

// Each select reaches its starting state differently. `list` begins with a disabled option, so its
// first enabled one has index 1. `list2` has a size of "4px", which HTML's integer parsing reads
// as 4, making it a list box too. `drop` has no size and so starts with its first option chosen.
// `none` is a drop-down like it until the script sets its index to -1.
constexpr char kListPage[] = R"HTML(<body>
<select id=list size=3><option disabled>-<option>x<option>y</select>
<select id=list2 size="4px"><option>p<option>q</select>
<select id=drop><option>d<option>e</select>
<select id=none><option>m<option>n</select>
<script>document.getElementById('none').selectedIndex = -1;</script>
</body>)HTML";

// The script records index and value before the first key and after each one, so a line has one
// entry more than there are keys. The state is read from the select itself; events aren't watched
// here.
TEST(PageControlKeysAppTest, AnArrowInAListBoxWithNothingChosenChoosesTheFirstOption) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::map<std::string, std::string> files = {
      {"package.json", R"({"main": "main.js"})"}, {"main.js", kListMain}, {"index.html", kListPage}};
  testing::AppOutcome run = testing::RunAppFiles(temp.GetPath(), files);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // With nothing chosen the value is empty, which leaves the space before the comma in "-1 ,". In
  // `list`, Down passes the disabled option at 0 and chooses x at 1, then y at 2. In `list2`, Up
  // also chooses the first option and not the last. `drop` already has d, so its Down moves on to
  // e, while `none` goes from -1 to m.
  EXPECT_THAT(run.out, HasSubstr("list: -1 , 1 x, 2 y\n"
                                 "list2: -1 , 0 p\n"
                                 "drop: 0 d, 1 e\n"
                                 "none: -1 , 0 m\n"));
}

// A range the keys move: by its step with the arrows (Right and Up up), a tenth of its span with
// Page Up and Page Down (at least a step), to its ends with Home and End, each move an input and
// a change; at an end nothing moves and nothing fires.
constexpr char kRangeMain[] = R"JS(
const { app, PageWindow } = require('brontile');
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false });
  const page = w.page;
  await new Promise((r) => {
    page.once('load-finished', r);
    page.loadUrl('data:text/html,' + encodeURIComponent(
      '<input type=range id=volume min=0 max=10 value=5><input type=range id=fine min=0 max=1 step=0.25>' +
      '<input type=range id=wide max=200 step=5 value=100><script>' +
      'let seen = []; for (const t of ["input", "change"]) document.addEventListener(t, (e) => seen.push(t));</script>'));
  });
  const press = (keyCode) => { page.sendInputEvent({ type: 'keyDown', keyCode }); page.sendInputEvent({ type: 'keyUp', keyCode }); };
  const state = (id) => page.executeJavaScript(`{ const v = document.getElementById('${id}').value + (seen.length ? ' ' + seen.join('+') : ''); seen = []; v }`);
  for (const [id, keys] of [['volume', ['Right', 'Up', 'Left', 'Down', 'Down', 'End', 'Right', 'Home', 'Left']],
                            ['fine', ['Right', 'PageUp', 'PageDown']], ['wide', ['PageUp', 'PageDown', 'PageDown', 'Up']]]) {
    await page.executeJavaScript(`document.getElementById('${id}').focus(); seen = []`);
    const moves = [await state(id)];
    for (const key of keys) { press(key); moves.push(await state(id)); }
    console.log(id + ': ' + moves.join(', '));
  }
  app.quit();
});
)JS";

// The page collects input and change events in `seen`, and reading the state empties it, so an
// entry shows just the events of its own key. The script also clears it after focusing a range.
// The braces round the state script keep its `v` in a block, so it can be run again without
// declaring the same name twice.
TEST(PageControlKeysAppTest, TheKeysMoveARangeByItsStepsAndToItsEnds) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  testing::AppOutcome run =
      testing::RunAppFiles(temp.GetPath(), {{"package.json", R"({"main": "main.js"})"}, {"main.js", kRangeMain}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // `volume` goes from 5 to 7 and down to 4 by steps of 1; Right at 10 and Left at 0 print the
  // bare value, as no event fired. `fine` has no value, so it starts in the middle, at 0.5; a
  // tenth of its span is 0.1, less than its step, so Page Up moves 0.25. `wide` spans 200, so a
  // page is 20: 100, 120, 100, 80, and then Up adds one step of 5.
  EXPECT_EQ(run.out,
            "volume: 5, 6 input+change, 7 input+change, 6 input+change, 5 input+change, 4 input+change, "
            "10 input+change, 10, 0 input+change, 0\n"
            "fine: 0.5, 0.75 input+change, 1 input+change, 0.75 input+change\n"
            "wide: 100, 120 input+change, 100 input+change, 80 input+change, 85 input+change\n")
      << run.err;
}

// Tab passes over what is not shown: a closed dialog's controls and a closed details' contents
// but its summary, until the dialog shows or the details open.
constexpr char kShownMain[] = R"JS(
const { app, PageWindow } = require('brontile');
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false });
  const page = w.page;
  await new Promise((r) => {
    page.once('load-finished', r);
    page.loadUrl('data:text/html,' + encodeURIComponent(
      '<input id=first><dialog id=box><button id=ok>OK</button></dialog>' +
      '<details id=more><summary id=sum>More</summary><p><input id=inner></p></details><input id=last>'));
  });
  const walk = async () => {
    await page.executeJavaScript(`document.getElementById('first').focus()`);
    const seen = [];
    for (let i = 0; i < 5; ++i) {
      page.sendInputEvent({ type: 'keyDown', keyCode: 'Tab' });
      page.sendInputEvent({ type: 'keyUp', keyCode: 'Tab' });
      seen.push(await page.executeJavaScript('document.activeElement.id'));
    }
    return seen.join(' ');
  };
  console.log('closed: ' + await walk());
  await page.executeJavaScript(`document.getElementById('box').show(); document.getElementById('more').open = true`);
  console.log('open: ' + await walk());
  app.quit();
});
)JS";

// The same walk runs twice on one page, each time from `first`. Focusing it again matters the
// second time, as showing a dialog can move the focus into it. The dialog is opened with `show()`,
// which isn't modal; a modal one would make the rest of the page inert and the second walk would
// not leave it.
TEST(PageControlKeysAppTest, TabPassesOverWhatAClosedDialogOrDetailsHolds) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  testing::AppOutcome run =
      testing::RunAppFiles(temp.GetPath(), {{"package.json", R"({"main": "main.js"})"}, {"main.js", kShownMain}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // Closed, there are three stops, `first`, `sum` and `last`, so five Tabs go round and show the
  // order twice. Open, `ok` and `inner` join at their places in the tree, and the fifth Tab comes
  // back to `first`. The whole output is compared, so a stray line fails the test as well.
  EXPECT_EQ(run.out,
            "closed: sum last first sum last\n"
            "open: ok sum inner last first\n")
      << run.err;
}

// Radio buttons of one name in two forms are two groups: the arrows move within one, Tab stops at
// each group's checked button; Space on an indeterminate check box checks it and ends that.
constexpr char kGroupsMain[] = R"JS(
const { app, PageWindow } = require('brontile');
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false });
  const page = w.page;
  await new Promise((r) => {
    page.once('load-finished', r);
    page.loadUrl('data:text/html,' + encodeURIComponent(
      '<form><input type=radio name=size id=a1 checked><input type=radio name=size id=a2></form>' +
      '<form><input type=radio name=size id=b1><input type=radio name=size id=b2 checked>' +
      '<input type=checkbox id=all></form>'));
  });
  const press = (keyCode) => { page.sendInputEvent({ type: 'keyDown', keyCode }); page.sendInputEvent({ type: 'keyUp', keyCode }); };
  const state = () => page.executeJavaScript(
    `[...document.querySelectorAll(':checked')].map((e) => e.id).join('+') + ' at ' + document.activeElement.id`);
  await page.executeJavaScript(`document.getElementById('a1').focus()`);
  press('Right');
  console.log('right: ' + await state());
  press('Tab');
  console.log('tab: ' + await state());
  press('Tab');
  await page.executeJavaScript(`document.getElementById('all').indeterminate = true`);
  press('Space');
  console.log('space: ' + await state() + ' ' + await page.executeJavaScript(`document.getElementById('all').indeterminate`));
  app.quit();
});
)JS";

// The second form's checked button is what tells the groups apart. If the name alone made the
// group, `a1` and `b2` could not both be checked, and choosing `a2` would clear `b2`. The
// indeterminate state is set by script just before Space, as HTML has no attribute for it.
TEST(PageControlKeysAppTest, RadioButtonsOfOneNameInTwoFormsAreTwoGroups) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  testing::AppOutcome run =
      testing::RunAppFiles(temp.GetPath(), {{"package.json", R"({"main": "main.js"})"}, {"main.js", kGroupsMain}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  // The ids come from `:checked` in tree order, followed by the focused element. Right moves from
  // `a1` to `a2` and leaves `b2` alone. Tab then goes to `b2`, passing over `b1`, which comes
  // first in its group but isn't checked. The next Tab reaches `all`, where Space adds it to the
  // checked ones, and the closing false is its indeterminate flag.
  EXPECT_EQ(run.out,
            "right: a2+b2 at a2\n"
            "tab: a2+b2 at b2\n"
            "space: a2+b2+all at all false\n")
      << run.err;
}

}  // namespace
}  // namespace runtime
