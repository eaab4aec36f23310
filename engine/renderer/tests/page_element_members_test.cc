// What elements do and reflect beyond the tree: a details element opened by its summary (the
// user's keys or a click) with its toggle event, a label passing its click on to its control, the
// numbers and states controls reflect, the values fields of a type hold, buttons submitting and
// resetting their form when clicked, and tables by their parts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/renderer/testing/script_page.h"

namespace engine {
namespace {

using testing::ScriptCase;

template <size_t N>
void RunCases(testing::ScriptPage& page, const ScriptCase (&cases)[N]) {
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(c.script), c.expected) << c.script;
}

// The harness reads a script's last value as text, an array or an object as script would.
TEST(ScriptPageTest, AnArraysOrObjectsValueReadsAsItsText) {
  ::engine::testing::ScriptPage page("<p>text</p>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"window.events = []", ""}, {"[1, 'two', 3]", "1,two,3"}, {"({})", "[object Object]"}, {"7", "7"}};
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(c.script), c.expected) << c.script;
}

TEST(PageElementMembersTest, ASummaryOpensAndClosesItsDetailsWithAToggleEvent) {
  testing::ScriptPage page(
      "<details id=faq><summary id=question>Why? <b id=bold>bold</b> <a id=link href='#x'>link</a></summary>"
      "<p>Because.</p><summary id=second>second</summary></details>");
  ASSERT_TRUE(page.loaded());
  page.Run("for (const id of ['faq', 'question', 'bold', 'link', 'second']) window[id] = document.getElementById(id); "
           "window.heard = []; window.keys = 0; for (const type of ['keydown', 'keyup']) window.addEventListener(type, () => ++keys, true); "
           "faq.addEventListener('toggle', (e) => heard.push([e.constructor.name, e.oldState, e.newState, e.bubbles].join(':'))); "
           "document.addEventListener('toggle', () => heard.push('bubbled')); ''");
  auto heard = [&] { return page.Await("await new Promise((r) => setTimeout(r, 0)); return heard.splice(0).join(' ');"); };
  EXPECT_EQ(page.Run("bold.click(); String(faq.open)"), "true");
  EXPECT_EQ(heard(), "ToggleEvent:closed:open:false");
  // A link in the summary, another summary and a cancelled click leave it as it is.
  EXPECT_EQ(page.Run("link.click(); second.click(); question.addEventListener('click', (e) => e.preventDefault(), {once: true}); "
                     "question.click(); String(faq.open)"),
            "true");
  // Changes before the event runs make one event, from the first state to the last.
  EXPECT_EQ(page.Run("faq.open = false; faq.setAttribute('open', ''); faq.removeAttribute('open'); String(faq.open)"), "false");
  EXPECT_EQ(heard(), "ToggleEvent:open:closed:false");
  // The user's keys at the focused summary: Return, and Space at its release.
  page.Run("question.focus(); ''");
  int sent = 0;
  auto key = [&](int32_t code, bool down) {
    KeyboardInputEvent event;
    event.type = down ? kRawKeyDown : kKeyUp;
    event.key_value_a = code;
    page.harness().OnBrowser([&] { page.harness().page()->ForwardWidgetInputEvent(event); });
    const std::string count = std::to_string(++sent);
    EXPECT_TRUE(testing::RunUntil([&] { return page.Run("String(keys)") == count; }));
  };
  key(kVkeyReturn, true);
  EXPECT_EQ(heard(), "ToggleEvent:closed:open:false");
  key(kVkeySpace, true);
  EXPECT_EQ(page.Run("String(faq.open)"), "true");
  key(kVkeySpace, false);
  EXPECT_EQ(heard(), "ToggleEvent:open:closed:false");
}

TEST(PageElementMembersTest, ALabelPassesItsClickOnToItsControl) {
  testing::ScriptPage page(
      "<label id=named for=field>Name</label><input id=field>"
      "<label id=around><input type=checkbox id=box> <span id=text>agree</span></label>"
      "<label id=off for=gone>off</label><input type=checkbox id=gone disabled>"
      "<label id=withlink><input type=checkbox id=box2> <a id=terms href='#t'>terms</a></label>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"document.getElementById('named').click(); document.activeElement.id", "field"},
      {"const box = document.getElementById('box'); let changes = 0; box.addEventListener('change', () => ++changes); "
       "document.getElementById('text').click(); const once = box.checked; document.getElementById('around').click(); "
       "[once, box.checked, changes].join()",
       "true,false,2"},
      // A click on the control itself is the control's alone (checked once, not twice).
      {"const box = document.getElementById('box'); box.click(); String(box.checked)", "true"},
      {"document.getElementById('off').click(); String(document.getElementById('gone').checked)", "false"},
      {"document.getElementById('terms').click(); String(document.getElementById('box2').checked)", "false"},
  };
  RunCases(page, cases);
}

TEST(PageElementMembersTest, ControlsReflectTheirNumbersAndEditingStates) {
  testing::ScriptPage page(
      "<input id=i maxlength=5 size=0><textarea id=t rows=4 cols=x></textarea>"
      "<div id=e contenteditable><p id=inner>x</p><p id=off contenteditable=false spellcheck=false>y</p></div>"
      "<progress id=p value=3 max=4></progress>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"const i = document.getElementById('i'); [i.maxLength, i.minLength, i.size].join()", "5,-1,20"},
      {"const i = document.getElementById('i'); i.maxLength = 2; i.minLength = 1; "
       "[i.getAttribute('maxlength'), i.getAttribute('minlength')].join()",
       "2,1"},
      {"try { document.getElementById('i').maxLength = -1; } catch (e) { e.name }", "IndexSizeError"},
      {"try { document.getElementById('i').size = 0; } catch (e) { e.name }", "IndexSizeError"},
      {"const t = document.getElementById('t'); [t.rows, t.cols, t.maxLength, t.wrap === ''].join()", "4,20,-1,true"},
      {"const t = document.getElementById('t'); t.rows = 6; t.maxLength = 9; [t.getAttribute('rows'), t.getAttribute('maxlength')].join()",
       "6,9"},
      {"['e', 'inner', 'off'].map((id) => { const el = document.getElementById(id); "
       "return [el.contentEditable, el.isContentEditable, el.spellcheck].join(':'); }).join(' ')",
       "true:true:true inherit:true:true false:false:false"},
      {"const d = document.createElement('div'); d.contentEditable = 'true'; const detached = d.isContentEditable; "
       "document.body.append(d); const attached = d.isContentEditable; d.contentEditable = 'inherit'; "
       "[detached, attached, d.hasAttribute('contenteditable'), d.isContentEditable].join()",
       "false,true,false,false"},
      {"try { document.body.contentEditable = 'yes'; } catch (e) { e.name }", "SyntaxError"},
      {"const p = document.getElementById('p'); [p.value, p.max, p.position].join()", "3,4,0.75"},
  };
  RunCases(page, cases);
}

TEST(PageElementMembersTest, ARangeHoldsANumberWithinItsBoundsOnAStep) {
  testing::ScriptPage page("<form id=f><input type=range id=r name=volume></form>");
  ASSERT_TRUE(page.loaded());
  // Each case: attributes, the value given (none: the default), the value held.
  const ScriptCase cases[] = {
      {"", "50"},
      {"min=0 max=5", "3"},
      {"min=10 max=0", "10"},
      {"|20", "20"},
      {"|200", "100"},
      {"|-3", "0"},
      {"|abc", "50"},
      {"min=0 max=1 step=0.1|0.34", "0.3"},
      {"min=1 max=10 step=4|10", "9"},
      {"step=any|33.25", "33.25"},
      {"min=-1.5 max=1.5 step=0|0.7", "0.5"},
  };
  for (const ScriptCase& c : cases) {
    const std::string text = c.script;
    const size_t bar = text.find('|');
    const std::string attributes = text.substr(0, bar);
    std::string script = "const r = document.createElement('input'); r.type = 'range'; ";
    for (size_t at = 0; at < attributes.size();) {
      size_t end = attributes.find(' ', at);
      if (end == std::string::npos) end = attributes.size();
      const std::string pair = attributes.substr(at, end - at);
      const size_t eq = pair.find('=');
      script += "r.setAttribute('" + pair.substr(0, eq) + "', '" + pair.substr(eq + 1) + "'); ";
      at = end + 1;
    }
    if (bar != std::string::npos) script += "r.value = '" + text.substr(bar + 1) + "'; ";
    EXPECT_EQ(page.Run(script + "r.value"), c.expected) << c.script;
  }
  // What a form sends is that value too.
  EXPECT_EQ(page.Run("const before = new FormData(document.getElementById('f')).get('volume'); "
                     "const r = document.getElementById('r'); r.value = 170; "
                     "[before, r.valueAsNumber, new FormData(document.getElementById('f')).get('volume')].join()"),
            "50,100,100");
}

TEST(PageElementMembersTest, FieldsOfATypeHoldItsValues) {
  testing::ScriptPage page("<p>fields</p>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"email|  a@b.test \\t", "a@b.test|true"},
      {"email multiple| a@b.test , c@d.test", "a@b.test,c@d.test|true"},
      {"url| http://x.test/ ", "http://x.test/|true"},
      {"color|#AbCdEf", "#abcdef|true"},
      {"color|red", "#000000|true"},
      {"text|  kept  ", "  kept  |true"},
  };
  for (const ScriptCase& c : cases) {
    const std::string text = c.script;
    const size_t bar = text.find('|');
    const std::string type = text.substr(0, text.find_first_of(" |"));
    const bool multiple = text.substr(0, bar).find("multiple") != std::string::npos;
    EXPECT_EQ(page.Run("const i = document.createElement('input'); i.type = '" + type + "'; " +
                       (multiple ? "i.multiple = true; " : "") + "i.value = '" + text.substr(bar + 1) +
                       "'; i.value + '|' + i.checkValidity()"),
              c.expected)
        << c.script;
  }
}

// A number field's value is a number or nothing: text that is none, set by a script, empties it;
// typed by the user, it stays in the field as bad input while the value is "". Its number, its
// steps up and down (and those of a range, a date and a time) and a value off its steps.
TEST(PageElementMembersTest, NumberFieldsHoldNumbersAndStepOnTheirSteps) {
  testing::ScriptPage page("<form id=f><input type=number id=n name=count></form>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      // What a script's value leaves: valid floating-point numbers of the web's only.
      {"const i = document.createElement('input'); i.type = 'number'; "
       "['12', '-0.5', '.5', '1e3', '1E-2', 'abc', '1.', '+1', ' 1', '1e999', '0x10', ''].map((v) => { i.value = v; return i.value; }).join()",
       "12,-0.5,.5,1e3,1E-2,,,,,,,"},
      {"const i = document.createElement('input'); i.type = 'number'; i.value = 'abc'; "
       "[i.validity.badInput, i.valueAsNumber, i.getAttribute('value')].join()",
       "false,NaN,"},
      // valueAsNumber for the types that have numbers, and the others.
      {"const i = document.createElement('input'); i.type = 'number'; i.valueAsNumber = 2.5; const r = [i.value, i.valueAsNumber]; "
       "i.valueAsNumber = NaN; r.push(JSON.stringify(i.value)); try { i.valueAsNumber = Infinity; } catch (e) { r.push(e.name); } "
       "i.type = 'text'; i.value = '5'; r.push(i.valueAsNumber); try { i.valueAsNumber = 1; } catch (e) { r.push(e.name); } r.join()",
       "2.5,2.5,\"\",TypeError,NaN,InvalidStateError"},
  };
  RunCases(page, cases);
  // stepUp and stepDown: attributes, the value, the calls, the value after them.
  const ScriptCase steps[] = {
      {"number||up()", "1"},
      {"number||down(3)", "-3"},
      {"number|5|up(2)|down()", "6"},
      {"number step=0.1|0.2|up()", "0.3"},
      {"number step=0.1|0.2|up(7)|down(2)", "0.7"},
      {"number min=1 step=2|4|up()", "5"},
      {"number min=1 step=2|4|down()", "3"},
      {"number min=0 max=10|9|up(5)", "10"},
      {"number min=0 max=10|3|down(9)", "0"},
      {"number max=10|12|up()", "12"},
      {"number min=5 max=1|3|up()", "3"},
      {"number min=1 max=2 step=5|1|up()", "1"},
      {"number step=any|1|up()", "InvalidStateError"},
      {"text|1|up()", "InvalidStateError"},
      {"range||up()", "51"},
      {"range min=0 max=1 step=0.25|1|down(3)", "0.25"},
      {"date|2027-01-31|up()", "2027-02-01"},
      {"date step=7 min=2027-01-04|2027-01-05|down()", "2027-01-04"},
      {"month|2027-12|up(2)", "2028-02"},
      {"week|2027-W52|up()", "2028-W01"},
      {"time|09:30|up()", "09:31"},
      {"time step=900|09:30|down(2)", "09:00"},
      {"datetime-local|2027-01-31T23:59|up()", "2027-02-01T00:00"},
  };
  for (const ScriptCase& c : steps) {
    std::string text = c.script;
    std::vector<std::string> parts;
    for (size_t at = 0;;) {
      const size_t bar = text.find('|', at);
      parts.push_back(text.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    std::string script = "const i = document.createElement('input'); ";
    const std::string& attributes = parts[0];
    for (size_t at = 0; at < attributes.size();) {
      size_t end = attributes.find(' ', at);
      if (end == std::string::npos) end = attributes.size();
      const std::string pair = attributes.substr(at, end - at);
      const size_t eq = pair.find('=');
      script += eq == std::string::npos ? "i.type = '" + pair + "'; "
                                        : "i.setAttribute('" + pair.substr(0, eq) + "', '" + pair.substr(eq + 1) + "'); ";
      at = end + 1;
    }
    if (!parts[1].empty()) script += "i.value = '" + parts[1] + "'; ";
    script += "try { ";
    for (size_t k = 2; k < parts.size(); ++k) script += "i.step" + std::string(parts[k][0] == 'u' ? "Up" : "Down") + parts[k].substr(parts[k][0] == 'u' ? 2 : 4) + "; ";
    script += "i.value } catch (e) { e.name }";
    EXPECT_EQ(page.Run(script), c.expected) << c.script;
  }
  // A value off its steps: its message names the valid values either side of it.
  const ScriptCase mismatches[] = {
      {"const i = document.createElement('input'); i.type = 'number'; i.min = '1'; i.step = '0.5'; i.value = '2.2'; "
       "[i.validity.stepMismatch, i.validationMessage, (i.value = '2.5', i.validity.valid)].join('|')",
       "true|Please enter a valid value. The two nearest valid values are 2 and 2.5.|true"},
      {"const i = document.createElement('input'); i.type = 'number'; i.max = '1.8'; i.value = '1.5'; "
       "[i.validity.stepMismatch, i.validationMessage].join('|')",
       "true|Please enter a valid value. The nearest valid value is 1."},
      {"const i = document.createElement('input'); i.type = 'time'; i.value = '09:30:30'; i.validity.stepMismatch + '|' + "
       "(i.step = 'any', i.validity.stepMismatch)",
       "true|false"},
  };
  RunCases(page, mismatches);

  // What the user types that is no number stays, and is bad input, until it is one again.
  page.Run("window.heard = 0; for (const type of ['keydown', 'keypress']) window.addEventListener(type, () => ++heard, true); "
           "window.n = document.getElementById('n'); n.focus(); ''");
  int sent = 0;
  auto settle = [&] {
    const std::string count = std::to_string(++sent);
    EXPECT_TRUE(testing::RunUntil([&] { return page.Run("String(heard)") == count; }));
  };
  auto type = [&](char16_t c) {
    KeyboardInputEvent event;
    event.type = kChar;
    event.text[0] = c;
    page.harness().OnBrowser([&] { page.harness().page()->ForwardWidgetInputEvent(event); });
    settle();
  };
  auto key = [&](int32_t code) {
    KeyboardInputEvent event;
    event.type = kRawKeyDown;
    event.key_value_a = code;
    page.harness().OnBrowser([&] { page.harness().page()->ForwardWidgetInputEvent(event); });
    settle();
  };
  for (char16_t c : std::u16string(u"12e")) type(c);
  EXPECT_EQ(page.Run("[JSON.stringify(n.value), n.validity.badInput, n.validationMessage, n.checkValidity(), "
                     "new FormData(document.getElementById('f')).get('count') === ''].join('|')"),
            "\"\"|true|Please enter a number.|false|true");
  type(u'3');
  EXPECT_EQ(page.Run("[n.value, n.valueAsNumber, n.validity.badInput].join('|')"), "12e3|12000|false");
  key(kVkeyBack);
  key(kVkeyBack);
  key(kVkeyUp);
  EXPECT_EQ(page.Run("[n.value, n.validity.valid].join('|')"), "13|true");
}

// The arrow keys step a focused number field as stepUp() and stepDown() do: on the steps counted
// from the min (else the value attribute), within the min and max, a field that holds no number
// standing at 0, with input and change for a step that moved it and nothing for one that did not.
TEST(PageElementMembersTest, TheArrowsStepANumberFieldOnItsStepsAsStepUpAndStepDownDo) {
  testing::ScriptPage page("<input type=number id=n>");
  ASSERT_TRUE(page.loaded());
  page.Run("window.heard = []; window.keys = 0; window.n = document.getElementById('n'); "
           "for (const type of ['input', 'change']) n.addEventListener(type, () => heard.push(type)); "
           "window.addEventListener('keydown', () => ++keys, true); ''");
  struct ArrowCase {
    const char* attributes;  // name=value pairs set on the field
    const char* value;       // its text before the key
    int32_t key;
    const char* expected;    // its value after it, and the events it heard
  };
  const ArrowCase cases[] = {
      // Steps count from the min: 1, 3, 5.
      {"min=1 step=2", "4", kVkeyUp, "5|input,change"},
      {"min=1 step=2", "4", kVkeyDown, "3|input,change"},
      // Without a min, from the value attribute.
      {"value=0.5", "2", kVkeyUp, "2.5|input,change"},
      {"value=0.5", "2.5", kVkeyDown, "1.5|input,change"},
      {"step=0.1", "0.2", kVkeyUp, "0.3|input,change"},
      {"step=any", "1.5", kVkeyUp, "2.5|input,change"},
      // An empty field stands at 0, or goes to the bound 0 lies outside of, either way.
      {"", "", kVkeyDown, "-1|input,change"},
      {"min=1 max=40", "", kVkeyDown, "1|input,change"},
      {"max=-3", "", kVkeyUp, "-3|input,change"},
      // Past a bound only the way back in moves, to the last step within it.
      {"min=1 max=40", "42", kVkeyUp, "42|"},
      {"min=1 max=40", "42", kVkeyDown, "40|input,change"},
      {"min=0 max=10 step=3", "9", kVkeyUp, "9|"},
      {"min=5", "2", kVkeyDown, "2|"},
      {"min=5", "2", kVkeyUp, "5|input,change"},
      // A min above the max leaves no value to step to.
      {"min=5 max=1", "3", kVkeyUp, "3|"},
  };
  int sent = 0;
  for (const ArrowCase& c : cases) {
    std::string script = "for (const name of n.getAttributeNames()) if (name !== 'id' && name !== 'type') n.removeAttribute(name); ";
    const std::string attributes = c.attributes;
    for (size_t at = 0; at < attributes.size();) {
      size_t end = attributes.find(' ', at);
      if (end == std::string::npos) end = attributes.size();
      const std::string pair = attributes.substr(at, end - at);
      const size_t eq = pair.find('=');
      script += "n.setAttribute('" + pair.substr(0, eq) + "', '" + pair.substr(eq + 1) + "'); ";
      at = end + 1;
    }
    page.Run(script + "n.value = '" + c.value + "'; n.focus(); heard = []; ''");
    KeyboardInputEvent event;
    event.type = kRawKeyDown;
    event.key_value_a = c.key;
    page.harness().OnBrowser([&] { page.harness().page()->ForwardWidgetInputEvent(event); });
    const std::string count = std::to_string(++sent);
    ASSERT_TRUE(testing::RunUntil([&] { return page.Run("String(keys)") == count; }));
    EXPECT_EQ(page.Run("n.value + '|' + heard.join()"), c.expected)
        << c.attributes << " at \"" << c.value << "\", " << (c.key == kVkeyUp ? "Up" : "Down");
  }
}

TEST(PageElementMembersTest, ButtonsSubmitAndResetTheirFormWhenClicked) {
  testing::ScriptPage page(
      "<form id=f><input id=need name=need required><input id=text name=text value=first>"
      "<button id=go name=go value=1><b id=inside>Go</b></button><button id=clear type=reset>Clear</button>"
      "<button id=off disabled>off</button><button id=plain type=button>plain</button></form>");
  ASSERT_TRUE(page.loaded());
  page.Run("window.heard = []; const f = document.getElementById('f'); "
           "f.addEventListener('submit', (e) => { e.preventDefault(); heard.push('submit:' + (e.submitter && e.submitter.id)); }); "
           "f.addEventListener('reset', () => heard.push('reset')); "
           "document.getElementById('need').addEventListener('invalid', () => heard.push('invalid')); ''");
  const ScriptCase cases[] = {
      // The constraints come first, then the submission with its submitter, also from inside it.
      {"document.getElementById('go').click(); heard.splice(0).join()", "invalid"},
      {"document.getElementById('need').value = 'x'; document.getElementById('inside').click(); heard.splice(0).join()",
       "submit:go"},
      {"for (const id of ['off', 'plain']) document.getElementById(id).click(); heard.splice(0).join()", ""},
      {"const t = document.getElementById('text'); t.value = 'changed'; document.getElementById('clear').click(); "
       "heard.splice(0).join() + ':' + t.value",
       "reset:first"},
      {"const t = document.getElementById('text'); t.value = 'changed'; "
       "document.getElementById('clear').addEventListener('click', (e) => e.preventDefault(), {once: true}); "
       "document.getElementById('clear').click(); heard.splice(0).join() + ':' + t.value",
       ":changed"},
  };
  RunCases(page, cases);
}

// What a page reads to send a form itself (fetch(form.action, {method: form.method, ...})).
TEST(PageElementMembersTest, FormsSayHowTheySendAsTheWebReadsIt) {
  testing::ScriptPage page(
      "<form id=plain></form><form id=set method=POST action='api/x?y' enctype=Multipart/Form-Data>"
      "<button id=b formmethod=bogus formaction=''>b</button><input type=submit id=s></form>");
  ASSERT_TRUE(page.loaded());
  const std::string url = page.Run("document.URL");
  const std::string dir = url.substr(0, url.rfind('/') + 1);
  const ScriptCase cases[] = {
      {"const f = document.getElementById('plain'); [f.method, f.action === document.URL, f.enctype, f.encoding].join()",
       "get,true,application/x-www-form-urlencoded,application/x-www-form-urlencoded"},
      {"const f = document.getElementById('set'); [f.method, f.enctype].join()", "post,multipart/form-data"},
      {"const f = document.getElementById('plain'); f.method = 'PUT'; f.enctype = 'x'; [f.method, f.getAttribute('method'), f.enctype].join()",
       "get,PUT,application/x-www-form-urlencoded"},
      {"const b = document.getElementById('b'), s = document.getElementById('s'); "
       "[b.formMethod, b.formAction === document.URL, JSON.stringify(s.formMethod), s.formEnctype === ''].join()",
       "get,true,\"\",true"},
  };
  RunCases(page, cases);
  EXPECT_EQ(page.Run("document.getElementById('set').action"), dir + "api/x?y");
}

TEST(PageElementMembersTest, TablesAreReadAndBuiltByTheirParts) {
  testing::ScriptPage page(
      "<table id=t><caption>c</caption><tfoot><tr id=foot><td>f</td></tr></tfoot>"
      "<tbody><tr id=a><td>1</td><th>2</th></tr><tr id=b><td>3</td></tr></tbody><thead><tr id=head><td>h</td></tr></thead></table>");
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"const t = document.getElementById('t'); "
       "[Array.from(t.rows).map((r) => r.id).join(' '), t.tBodies.length, t.tHead.nodeName, t.tFoot.nodeName, t.caption.textContent].join()",
       "head a b foot,1,THEAD,TFOOT,c"},
      {"const a = document.getElementById('a'); [a.rowIndex, a.sectionRowIndex, a.cells.length, a.cells[1].cellIndex].join()",
       "1,0,2,1"},
      {"const t = document.getElementById('t'); const r = t.insertRow(2); r.id = 'new'; const c = r.insertCell(); c.textContent = 'x'; "
       "r.insertCell(0).textContent = 'y'; [Array.from(t.rows).map((row) => row.id).join(' '), r.textContent, r.parentNode.nodeName].join()",
       "head a new b foot,yx,TBODY"},
      {"const t = document.getElementById('t'); t.deleteRow(-1); t.deleteRow(0); Array.from(t.rows).map((row) => row.id).join(' ')",
       "a new b"},
      {"const t = document.getElementById('t'); const e = []; "
       "for (const f of [() => t.insertRow(9), () => t.deleteRow(-2), () => t.rows[0].insertCell(5)]) { try { f(); } catch (x) { e.push(x.name); } } e.join()",
       "IndexSizeError,IndexSizeError,IndexSizeError"},
      {"const t = document.createElement('table'); t.insertRow().insertCell().colSpan = 2; t.createTHead(); t.createTFoot(); "
       "t.createCaption(); t.innerHTML.replace(/ colspan=\"2\"/, '+')",
       "<caption></caption><thead></thead><tbody><tr><td+></td></tr></tbody><tfoot></tfoot>"},
      {"const s = document.getElementById('t').tBodies[0]; s.insertRow(0).id = 'top'; s.deleteRow(1); "
       "Array.from(s.rows).map((row) => row.id).join(' ')",
       "top new b"},
      {"const o = document.createElement('output'); o.value = '<b>'; [String(o), o.type, o.innerHTML].join()",
       "[object HTMLOutputElement],output,&lt;b&gt;"},
  };
  RunCases(page, cases);
}

// An output's default value is its text until a script sets its value; then it is kept (and
// defaultValue sets it) until the form's reset puts it back as the text. htmlFor is its `for`'s tokens.
TEST(PageElementMembersTest, AnOutputKeepsItsDefaultValueUntilItsFormIsReset) {
  testing::ScriptPage page("<form id=f><output id=o for='a b' name=sum>12</output></form>");
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.Run("const o = document.getElementById('o'), f = document.getElementById('f'); const seen = []; "
                     "const look = () => seen.push(o.value + '/' + o.defaultValue); look(); "
                     "o.value = 30; look(); o.defaultValue = '7'; look(); f.reset(); look(); "
                     "o.defaultValue = '9'; look(); seen.join(' ')"),
            "12/12 30/12 30/7 7/7 9/9");
  EXPECT_EQ(page.Run("const o = document.getElementById('o'); const seen = [String(o.htmlFor), o.htmlFor.length, "
                     "o.htmlFor.contains('b'), o.htmlFor === o.htmlFor]; o.htmlFor.add('c'); seen.push(o.getAttribute('for')); "
                     "o.htmlFor = 'x'; seen.push(o.getAttribute('for'), String(o.htmlFor)); seen.join()"),
            "a b,2,true,true,a b c,x,x");
}

}  // namespace
}  // namespace engine
