// The selectors of a form's states that depend on what the page and its user did (a placeholder
// shown, a value inside its range, a control the user changed) and :has(), in querySelectorAll,
// matches, closest and in the style sheets getComputedStyle reads.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/common/input_events.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine {
namespace {

constexpr char kPage[] =
    "<style>label:has(+ input:placeholder-shown) { color: rgb(1, 2, 3) }"
    "input:user-invalid { color: rgb(200, 0, 0) } form:has(:user-invalid) { color: rgb(9, 9, 9) }</style>"
    "<form id=f><label id=l>Name</label><input id=who placeholder=Name><input id=filled placeholder=x value=v>"
    "<textarea id=notes placeholder=Notes></textarea><input id=nop><input id=empty placeholder=''>"
    "<input id=age type=number min=1 max=9 value=12><input id=low type=number min=1 value=0>"
    "<input id=free type=number value=3><input id=vol type=range><input id=day type=date max=2020-01-01 value=2021-05-05>"
    "<input id=mail type=email required><input id=tos type=checkbox required></form>"
    "<ul id=list><li id=a class=done>a</li><li id=b>b <b>x</b></li><li id=c>c</li></ul>";

class PageSelectorsTest : public ::testing::Test {
 protected:
  PageSelectorsTest()
      : path_(std::filesystem::temp_directory_path() / ("page-selectors-" + std::to_string(::getpid()) + ".html")) {
    std::ofstream(path_) << kPage;
    harness_.LoadUrl("file://" + path_.string());
    loaded_ = harness_.RunUntilLogged("loaded:file://" + path_.string());
    Run("window.heard = 0; window.addEventListener('keypress', () => ++heard, true); "
        "window.ids = (s, from = document) => [...from.querySelectorAll(s)].map((e) => e.id).join(' '); ''");
  }
  ~PageSelectorsTest() override { std::filesystem::remove(path_); }

  std::string Run(const std::string& script) {
    v8::HandleScope handles(harness_.isolate());
    v8::TryCatch try_catch(harness_.isolate());
    v8::Local<v8::Value> result;
    if (!harness_.main_frame()->RunScriptInWorld(0, "{" + script + "}").ToLocal(&result)) return "<threw>";
    return *v8::String::Utf8Value(harness_.isolate(), result);
  }
  void Type(char16_t c) {
    KeyboardInputEvent event;
    event.type = kChar;
    event.text[0] = c;
    harness_.OnBrowser([&] { harness_.page()->ForwardWidgetInputEvent(event); });
    const std::string count = std::to_string(++sent_);
    EXPECT_TRUE(testing::RunUntil([&] { return Run("String(heard)") == count; }));
  }

  testing::PageHarness harness_;
  std::filesystem::path path_;
  bool loaded_ = false;
  int sent_ = 0;
};

struct Case {
  const char* script;
  const char* expected;
};

TEST_F(PageSelectorsTest, FormStatesFollowTheirValues) {
  ASSERT_TRUE(loaded_);
  const Case cases[] = {
      // An empty placeholder shows nothing; a value from script hides the placeholder as typing does.
      {"ids(':placeholder-shown')", "who notes"},
      {"who.value = 'x'; const r = ids(':placeholder-shown'); who.value = ''; r", "notes"},
      {"notes.value = 'n'; const r = [notes.matches(':placeholder-shown'), filled.matches(':placeholder-shown')]; "
       "notes.value = ''; r.join()",
       "false,false"},
      // A range has its own limits; a number without min or max has none and is neither.
      {"[ids(':in-range'), ids(':out-of-range')].join(' | ')", "vol | age low day"},
      {"age.value = '5'; day.value = '2020-01-01'; const r = [ids(':in-range'), ids('input:out-of-range')]; "
       "age.value = '12'; day.value = '2021-05-05'; r.join(' | ')",
       "age vol day | low"},
      {"age.readOnly = true; const r = ids(':out-of-range'); age.readOnly = false; r", "low day"},
      // Invalid as they stand, but not the user's doing yet: no :user-invalid.
      {"[ids('input:invalid'), ids(':user-invalid'), ids(':user-valid'), f.matches(':has(:user-invalid)')].join(' | ')",
       "age low day mail tos |  |  | false"},
      {"[who.closest('form:has(> #who)') === f, list.querySelector(':scope > li:has(b)').id].join()", "true,b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.expected) << c.script;
}

TEST_F(PageSelectorsTest, WhatTheUserChangedMatchesTheUserStates) {
  ASSERT_TRUE(loaded_);
  Run("mail.focus()");
  Type(u'a');
  EXPECT_EQ(Run("[ids(':user-invalid'), ids(':user-valid'), getComputedStyle(mail).color, "
                "getComputedStyle(f).color].join(' | ')"),
            "mail |  | rgb(200, 0, 0) | rgb(9, 9, 9)");
  for (char16_t c : std::u16string(u"@b.c")) Type(c);
  EXPECT_EQ(Run("[ids(':user-invalid'), ids(':user-valid'), getComputedStyle(f).color === 'rgb(9, 9, 9)'].join(' | ')"),
            " | mail | false");
  // A script's value starts over: invalid again, but not the user's doing.
  EXPECT_EQ(Run("mail.value = 'x'; [ids(':user-invalid'), ids(':user-valid'), mail.matches(':invalid')].join(' | ')"),
            " |  | true");
}

TEST_F(PageSelectorsTest, HasTakesRelativeSelectors) {
  ASSERT_TRUE(loaded_);
  const Case cases[] = {
      {"ids('li:has(b)')", "b"},
      {"ids('li:has(+ li)')", "a b"},
      {"ids('li:has(~ .done)')", ""},
      {"ids('ul:has(> li.done, > p)')", "list"},
      {"ids(':has(> b, + #c)')", "b"},
      {"ids('li:not(:has(*))')", "a c"},
      {"[list.matches(':has(li.done)'), list.matches(':has(> b)')].join()", "true,false"},
      // The placeholder's label: the rule of the style sheet sees the field's text.
      {"const r = [getComputedStyle(l).color]; who.value = 'x'; r.push(getComputedStyle(l).color); who.value = ''; "
       "r.join(' | ')",
       "rgb(1, 2, 3) | rgb(0, 0, 0)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.script), c.expected) << c.script;
  for (const char* bad : {":has()", "li:has(:has(b))", "li:has(::before)", "li:has(> )", "li:has(+)"})
    EXPECT_EQ(Run(std::string("try { document.querySelector('") + bad + "'); 'parsed' } catch (e) { e.name }"),
              "SyntaxError")
        << bad;
}

}  // namespace
}  // namespace engine
