// The fields of a form as a person fills it in, in a real application with sendInputEvent: a
// field the user changed commits its change on leaving it (and at Return), a number field takes
// the characters of numbers and steps with Up and Down, a date field takes its date as typed,
// a one-line select chooses an option by the letters typed at it, and a submission the form's
// constraints stop puts the focus on the first control that failed; a text the user typed is
// held to its minlength and maxlength, one a script set is not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/files/scoped_temp_dir.h"
#include "runtime/api/tests/app_runner.h"

namespace runtime {
namespace {

using ::testing::HasSubstr;

// `step(name, events)` sends the events, then F9, which the page answers with what it saw and
// where the focus is; `type(text)` is a char for each character, `key(code)` a key's down, its
// char where it types one (Return) and its up.
constexpr char kMain[] = R"JS(
const { app, PageWindow } = require('brontile');
const path = require('path');
const { pathToFileURL } = require('url');
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false });
  const page = w.page;
  const lines = [];
  page.on('console-output', (event, level, message) => lines.push(message));
  await new Promise((r) => { page.once('load-finished', r); page.loadUrl(pathToFileURL(path.join(__dirname, 'index.html')).href); });
  const key = (keyCode, modifiers = []) => [{ type: 'keyDown', keyCode, modifiers },
    ...(keyCode === 'Enter' ? [{ type: 'char', keyCode: '\r' }] : []), { type: 'keyUp', keyCode, modifiers }];
  const type = (text) => [...text].map((c) => ({ type: 'char', keyCode: c }));
  const run = (code) => page.executeJavaScript(code);
  const step = async (name, events) => {
    for (const event of events) page.sendInputEvent(event);
    const seen = lines.length;
    page.sendInputEvent({ type: 'keyDown', keyCode: 'F9' });
    while (lines.length === seen) await new Promise((r) => setTimeout(r, 5));
    console.log(name + ': ' + lines.pop());
  };
  await run(`document.getElementById('title').focus()`);
  await step('typed, then tab', [...type('ab'), ...key('Tab')]);
  await step('back, typed and taken back', [...key('Tab', ['shift']), ...key('End'), ...type('c'), ...key('Backspace'), ...key('Tab')]);
  await run(`document.getElementById('title').focus(); document.getElementById('title').value = 'set'`);
  await step('a value the script set', key('Tab'));
  await run(`document.getElementById('title').focus()`);
  await step('typed, then return', [...type('d'), ...key('Enter')]);
  await run(`document.getElementById('hours').focus()`);
  await step('a number typed', type('4x2'));
  await step('up past its max', key('Up'));
  await step('down', key('Down'));
  await step('emptied, then down', [...key('A', ['control']), ...key('Delete'), ...key('Down')]);
  await run(`document.getElementById('fine').focus()`);
  await step('up by a fraction', key('Up'));
  await run(`document.getElementById('due').focus()`);
  await step('a date typed that is none', type('2027-02-3x0'));
  await step('mended', [...key('Backspace'), ...key('Backspace'), ...type('28')]);
  await run(`document.getElementById('priority').focus()`);
  await step('l at a select', type('l'));
  await step('l again', type('l'));
  await step('a letter no option starts', type('z'));
  await run(`document.getElementById('animal').focus()`);
  await step('cr typed together', type('cr'));
  await run(`document.getElementById('hours').value = '50'; document.getElementById('title').focus()`);
  await step('return with two fields wrong', key('Enter'));
  app.quit();
});
)JS";

// The page logs the events of its controls (and its form's submit), then the values at F9.
constexpr char kPage[] = R"HTML(<body><form id=f>
<input id=title name=title required><input id=tag name=tag pattern="[a-z]+" value="Bad">
<input id=hours name=hours type=number min=1 max=40><input id=fine type=number step=0.1 value=0.2>
<input id=due name=due type=date>
<select id=priority><option>Low<option selected>Normal<option disabled>Lazy<option>Later</select>
<select id=animal><option>Cat<option>Cow<option>Crow</select>
<button id=add>Add</button></form><script>
let log = [];
const $ = (id) => document.getElementById(id);
for (const type of ['input', 'change', 'blur'])
  document.addEventListener(type, (e) => log.push(`${type} ${e.target.id}`), true);
document.addEventListener('invalid', (e) => log.push('invalid ' + e.target.id), true);
document.addEventListener('submit', (e) => { e.preventDefault(); log.push('submit ' + $('title').value); });
document.addEventListener('keydown', (e) => {
  if (e.key !== 'F9') return;
  const due = $('due');
  console.log(`${log.join(', ')} | title ${$('title').value}, hours "${$('hours').value}", fine ${$('fine').value}, ` +
              `due "${due.value}"${due.validity.badInput ? ' bad' : ''}, priority ${$('priority').value}, ` +
              `animal ${$('animal').value}, at ${document.activeElement.id}`);
  log = [];
});
</script></body>)HTML";

TEST(PageFormFieldsAppTest, FieldsCommitTheirChangesTakeNumbersAndDatesAndSelectsTakeLetters) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  const std::map<std::string, std::string> files = {
      {"package.json", R"({"main": "main.js"})"}, {"main.js", kMain}, {"index.html", kPage}};
  testing::AppOutcome run = testing::RunAppFiles(temp.GetPath(), files);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  const std::string rest = R"(priority Normal, animal Cat, at )";
  // `change` comes before the blur, and only where the text differs from what it was.
  EXPECT_THAT(run.out, HasSubstr("typed, then tab: input title, input title, change title, blur title | title ab, "
                                 "hours \"\", fine 0.2, due \"\", " + rest + "tag\n"));
  EXPECT_THAT(run.out, HasSubstr("back, typed and taken back: blur tag, input title, input title, blur title | "
                                 "title ab, hours \"\", fine 0.2, due \"\", " + rest + "tag\n"));
  EXPECT_THAT(run.out, HasSubstr("a value the script set: blur tag, blur title | title set,"));
  // Return commits the field's change before the form is checked (the tag is wrong).
  EXPECT_THAT(run.out, HasSubstr("typed, then return: blur tag, input title, change title, invalid tag, blur title | title setd,"));
  // A number field drops what no number is written with; Up and Down keep within min and max
  // (past the max, only Down moves, back to it), and an empty field steps from 0.
  EXPECT_THAT(run.out, HasSubstr("a number typed: blur tag, input hours, input hours | title setd, hours \"42\","));
  EXPECT_THAT(run.out, HasSubstr("up past its max:  | title setd, hours \"42\","));
  EXPECT_THAT(run.out, HasSubstr("down: input hours, change hours | title setd, hours \"40\","));
  EXPECT_THAT(run.out, HasSubstr("emptied, then down: input hours, input hours, change hours | title setd, hours \"1\","));
  EXPECT_THAT(run.out, HasSubstr("up by a fraction: blur hours, input fine, change fine | title setd, "
                                 "hours \"1\", fine 0.3,"));
  // A date field's text is its value once it is a date.
  EXPECT_THAT(run.out, HasSubstr("a date typed that is none: blur fine, input due, input due, input due, input due, "
                                 "input due, input due, input due, input due, input due, input due | title setd, "
                                 "hours \"1\", fine 0.3, due \"\" bad,"));
  EXPECT_THAT(run.out, HasSubstr("mended: input due, input due, input due, input due | title setd, hours \"1\", fine 0.3, "
                                 "due \"2027-02-28\","));
  // Letters choose options: one letter again goes on to the next it starts (past disabled ones,
  // round the end); letters typed together make one prefix.
  EXPECT_THAT(run.out, HasSubstr("l at a select: change due, blur due, input priority, change priority | "));
  EXPECT_THAT(run.out, HasSubstr("priority Later, animal Cat, at priority\nl again: input priority, change priority |"));
  EXPECT_THAT(run.out, HasSubstr("priority Low, animal Cat, at priority\na letter no option starts:  |"));
  EXPECT_THAT(run.out, HasSubstr("cr typed together: blur priority, input animal, change animal, input animal, change animal | "));
  EXPECT_THAT(run.out, HasSubstr("animal Crow, at animal\n"));
  // The first control that failed takes the focus.
  EXPECT_THAT(run.out, HasSubstr("return with two fields wrong: blur animal, invalid tag, invalid hours, blur title | title setd, "
                                 "hours \"50\", fine 0.3, due \"2027-02-28\", priority Low, animal Crow, at tag\n"));
}

// The lengths a text must keep hold of what the user typed (a script's value is never checked
// against them): too short once typed, fine again once a script sets it, too long when the user
// edits a text a script made longer than its maxlength; an emptied field is neither.
constexpr char kLengthsMain[] = R"JS(
const { app, PageWindow } = require('brontile');
app.whenReady().then(async () => {
  const w = new PageWindow({ show: false });
  const page = w.page;
  await new Promise((r) => {
    page.once('load-finished', r);
    page.loadUrl('data:text/html,' + encodeURIComponent(
      '<form><input id=user minlength=4 maxlength=6><textarea id=bio maxlength=5></textarea>' +
      '<input id=pin type=password minlength=2></form>'));
  });
  const key = (keyCode) => [{ type: 'keyDown', keyCode }, { type: 'keyUp', keyCode }];
  const type = (text) => [...text].map((c) => ({ type: 'char', keyCode: c }));
  const send = async (events) => { for (const e of events) page.sendInputEvent(e); await page.executeJavaScript('0'); };
  const state = (id) => page.executeJavaScript(`{ const c = document.getElementById('${id}'); ` +
    "[c.validity.tooShort, c.validity.tooLong, c.validity.valid, c.validationMessage, c.matches(':invalid')].join('|') }");
  const show = async (name, id) => console.log(name + ': ' + await state(id));
  await page.executeJavaScript(`document.getElementById('user').value = 'ab'; document.getElementById('user').focus()`);
  await show('script short', 'user');
  await send([...key('End'), ...type('c')]);
  await show('typed short', 'user');
  await send(type('d'));
  await show('typed enough', 'user');
  await send(key('Backspace'));
  await send(key('Backspace'));
  await send(type('x'));
  await show('deleted, typed again', 'user');
  await send([...key('Backspace'), ...key('Backspace'), ...key('Backspace')]);
  await show('emptied', 'user');
  await page.executeJavaScript(`document.getElementById('user').value = 'ab'`);
  await show('set again', 'user');
  await page.executeJavaScript(`document.getElementById('bio').value = 'abcdefgh'; document.getElementById('bio').focus()`);
  await show('script long', 'bio');
  await send([...key('End'), ...key('Backspace')]);
  await show('edited long', 'bio');
  await page.executeJavaScript(`document.getElementById('pin').focus()`);
  await send(type('k'));
  await show('a password', 'pin');
  app.quit();
});
)JS";

TEST(PageFormFieldsAppTest, WhatTheUserTypedKeepsItsMinimumAndMaximumLength) {
  base::ScopedTempDir temp;
  ASSERT_TRUE(temp.CreateUniqueTempDir());
  testing::AppOutcome run =
      testing::RunAppFiles(temp.GetPath(), {{"package.json", R"({"main": "main.js"})"}, {"main.js", kLengthsMain}});
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            "script short: false|false|true||false\n"
            "typed short: true|false|false|Please lengthen this text to 4 characters or more (you are currently using 3 "
            "characters).|true\n"
            "typed enough: false|false|true||false\n"
            "deleted, typed again: true|false|false|Please lengthen this text to 4 characters or more (you are currently using "
            "3 characters).|true\n"
            "emptied: false|false|true||false\n"
            "set again: false|false|true||false\n"
            "script long: false|false|true||false\n"
            "edited long: false|true|false|Please shorten this text to 5 characters or less (you are currently using 7 "
            "characters).|true\n"
            "a password: true|false|false|Please lengthen this text to 2 characters or more (you are currently using 1 "
            "character).|true\n")
      << run.err;
}

}  // namespace
}  // namespace runtime
