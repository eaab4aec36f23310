// What the user gave a page's form controls comes back when history returns to the page (a new load
// of its entry): text fields, text areas, check boxes, radio buttons, selects and form-associated
// custom elements (through formStateRestoreCallback), never passwords, file inputs or fields with
// autocomplete off; a reload starts afresh, a form whose controls changed gives the rest theirs,
// a frame's forms come back with the page, and a state too large to keep is not kept.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "engine/browser/page_contents.h"
#include "engine/common/channel_message.h"
#include "engine/common/frame_messages.h"
#include "engine/renderer/testing/page_harness.h"

namespace engine {
namespace {

// The form page: each load logs what its controls hold once its own script runs ("shown ...")
// and what its custom element was given back ("restored ...").
constexpr char kFormPage[] = R"HTML(<!doctype html><body>
<form id=account action=/save>
  <input name=user value=default-user>
  <input name=secret type=password value=default-secret>
  <input name=code autocomplete=off value=default-code>
  <input name=upload type=file>
  <textarea name=note>default note</textarea>
  <input name=agree type=checkbox>
  <input name=size type=radio value=s checked><input name=size type=radio value=l>
  <select name=colours multiple><option>red<option selected>green<option>blue</select>
  <x-rating name=stars></x-rating>
  FORM_EXTRA
</form>
<form id=search><input name=q value=default-q></form>
<script>
customElements.define('x-rating', class extends HTMLElement {
  static formAssociated = true;
  constructor() { super(); this.internals = this.attachInternals(); }
  formStateRestoreCallback(state, mode) {
    console.log('restored ' + (state instanceof FormData ? 'form data ' + [...state].join(';') : state) + ' ' + mode);
    this.internals.setFormValue('3', state);
  }
});
const f = document.forms.account.elements, q = document.forms.search.elements.q;
console.log('shown ' + [f.user.value, f.secret.value, f.code.value, f.note.value, f.agree.checked, f.size.value,
  [...f.colours.selectedOptions].map((o) => o.text).join('+'), q.value].join('|'));
</script></body>)HTML";

constexpr char kDefaults[] = "shown default-user|default-secret|default-code|default note|false|s|green|default-q";

class PageFormStateTest : public ::testing::Test {
 protected:
  PageFormStateTest()
      : dir_(std::filesystem::temp_directory_path() / ("engine-form-state-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    WriteForm("");
    std::ofstream(dir_ / "other.html", std::ios::binary) << "<p>other</p><script>console.log('other')</script>";
  }
  ~PageFormStateTest() override { std::filesystem::remove_all(dir_); }

  void WriteForm(const std::string& extra) {
    std::string html = kFormPage;
    html.replace(html.find("FORM_EXTRA"), 10, extra);
    std::ofstream(dir_ / "form.html", std::ios::binary) << html;
  }
  std::string Url(const char* name) const { return "file://" + (dir_ / name).string(); }
  // Runs `step` and answers the next "shown ..." line (and the "restored ..." lines before it).
  std::string Next(const std::function<void()>& step, const char* marker = "shown ") {
    harness_.browser_log().Clear();
    step();
    std::string found;
    const bool seen = testing::RunUntil([&] {
      for (const std::string& line : harness_.browser_log().lines()) {
        const size_t at = line.find(marker);
        if (line.starts_with("console:") && at != std::string::npos) {
          found.clear();
          for (const std::string& other : harness_.browser_log().lines())
            if (other.find("restored ") != std::string::npos) found += other.substr(other.find("restored ")) + "\n";
          found += line.substr(at);
          return true;
        }
      }
      return false;
    });
    return seen ? found : "nothing shown";
  }
  void Script(const std::string& source) { EXPECT_EQ(harness_.AwaitScriptOrError(source + "; return 'ran'"), "ran"); }
  void Controller(const std::function<void(NavigationController&)>& move) {
    harness_.OnBrowser([&] { move(harness_.page()->controller()); });
  }
  // The user fills the form in, then follows a link elsewhere.
  void FillAndLeave() {
    Script("const f = document.forms.account.elements; f.user.value = 'ada'; f.secret.value = 'hunter2'; "
           "f.code.value = '123456'; f.note.value = 'two\\nlines'; f.agree.checked = true; f.size[1].checked = true; "
           "f.colours.options[0].selected = true; f.colours.options[1].selected = false; f.colours.options[2].selected = true; "
           "f.stars.internals.setFormValue('3', 'three stars'); document.forms.search.elements.q.value = 'found';");
    EXPECT_EQ(Next([&] { Script("location.href = 'other.html'"); }, "other"), "other");
  }

  std::filesystem::path dir_;
  testing::PageHarness harness_;
};

TEST_F(PageFormStateTest, GoingBackGivesTheControlsWhatTheUserGaveThem) {
  EXPECT_EQ(Next([&] { harness_.LoadUrl(Url("form.html")); }), kDefaults);
  FillAndLeave();
  // Back: the text, checks and choices come back (not the password, not the field with
  // autocomplete off), and the custom element hears its state.
  const std::string restored =
      "restored three stars restore\nshown ada|default-secret|default-code|two\nlines|true|l|red+blue|found";
  EXPECT_EQ(Next([&] { Controller([](NavigationController& c) { c.GoBack(); }); }), restored);
  // Forward and back again: the same, as the document left it.
  EXPECT_EQ(Next([&] { Controller([](NavigationController& c) { c.GoForward(); }); }, "other"), "other");
  EXPECT_EQ(Next([&] { Controller([](NavigationController& c) { c.GoBack(); }); }), restored);
  // A reload starts afresh, and so does the next visit back to it.
  EXPECT_EQ(Next([&] { Controller([](NavigationController& c) { c.Reload(ReloadType::kNormal, false); }); }), kDefaults);
  EXPECT_EQ(Next([&] { Script("location.href = 'other.html'"); }, "other"), "other");
  EXPECT_EQ(Next([&] { Controller([](NavigationController& c) { c.GoBack(); }); }), kDefaults);
}

// A form that gained a control, lost one or has one of another kind now still gives the others
// theirs (each by its kind and name, in order); the new ones start from their defaults.
TEST_F(PageFormStateTest, AFormWhoseControlsChangedGivesTheRestTheirs) {
  struct Case {
    const char* change;
    const char* before;  // the form's extra controls as the user filled it in
    const char* from;    // then this markup of the form's
    const char* to;      // is this one when the user comes back
    const char* shown;
  };
  const Case cases[] = {
      {"one added", "", "FORM_EXTRA", "<input name=added>",
       "shown ada|default-secret|default-code|two\nlines|true|l|red+blue|found"},
      {"one taken out", "<input name=gone>", "FORM_EXTRA", "",
       "shown ada|default-secret|default-code|two\nlines|true|l|red+blue|found"},
      {"the note now a field", "", "<textarea name=note>default note</textarea>", "<input name=note value=field-note>",
       "shown ada|default-secret|default-code|field-note|true|l|red+blue|found"},
      {"the user now an address", "", "<input name=user value=default-user>",
       "<input name=user type=email value=default-user>",
       "shown default-user|default-secret|default-code|two\nlines|true|l|red+blue|found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    WriteForm(c.before);
    EXPECT_EQ(Next([&] { harness_.LoadUrl(Url("form.html")); }), kDefaults);
    FillAndLeave();
    std::string html = kFormPage;
    html.replace(html.find(c.from), strlen(c.from), c.to);
    if (html.find("FORM_EXTRA") != std::string::npos) html.replace(html.find("FORM_EXTRA"), 10, "");
    std::ofstream(dir_ / "form.html", std::ios::binary) << html;
    EXPECT_EQ(Next([&] { Controller([](NavigationController& c) { c.GoBack(); }); }),
              std::string("restored three stars restore\n") + c.shown);
  }
}

// A frame's document gets its controls' state back with the page, when the frame at its place
// shows the same URL again; one that shows another gets nothing.
TEST_F(PageFormStateTest, AFramesFormsComeBackWithThePage) {
  std::ofstream(dir_ / "outer.html", std::ios::binary)
      << "<p>outer</p><iframe src=form.html></iframe><iframe src=other.html></iframe>";
  EXPECT_EQ(Next([&] { harness_.LoadUrl(Url("outer.html")); }), kDefaults);
  ASSERT_TRUE(testing::RunUntil([&] {
    return harness_.AwaitScriptOrError("return String(document.querySelectorAll('iframe')[0].contentDocument?.forms.length)") == "2";
  }));
  Script("const d = document.querySelector('iframe').contentDocument; const f = d.forms.account.elements; "
         "f.user.value = 'ada'; f.note.value = 'framed'; d.forms.search.elements.q.value = 'deep'");
  EXPECT_EQ(Next([&] { Script("location.href = 'other.html'"); }, "other"), "other");
  EXPECT_EQ(Next([&] { Controller([](NavigationController& c) { c.GoBack(); }); }),
            "shown ada|default-secret|default-code|framed|false|s|green|deep");
  // The frames swapped: the form's state was for the first frame's URL, and it shows another now.
  Script("const d = document.querySelector('iframe').contentDocument; d.forms.account.elements.user.value = 'ada'");
  EXPECT_EQ(Next([&] { Script("location.href = 'other.html'"); }, "other"), "other");
  std::ofstream(dir_ / "outer.html", std::ios::binary)
      << "<p>outer</p><iframe src=other.html></iframe><iframe src=form.html></iframe>";
  EXPECT_EQ(Next([&] { Controller([](NavigationController& c) { c.GoBack(); }); }), kDefaults);
}

// A state past what a history entry keeps is not kept (the controls start afresh), and a renderer
// that sends one anyway breaks the protocol: the browser ends it.
TEST_F(PageFormStateTest, AStateTooLargeToKeepIsNotKept) {
  EXPECT_EQ(Next([&] { harness_.LoadUrl(Url("form.html")); }), kDefaults);
  Script("document.forms.account.elements.note.value = 'x'.repeat(2 << 20); document.forms.search.elements.q.value = 'found'");
  EXPECT_EQ(Next([&] { Script("location.href = 'other.html'"); }, "other"), "other");
  EXPECT_EQ(Next([&] { Controller([](NavigationController& c) { c.GoBack(); }); }), kDefaults);

  PayloadWriter payload;
  payload.I32(1).String(std::string(kMaxFormStateBytes + 1, 'x'));
  harness_.main_frame()->SendMessageForTesting(kSaveFormStateMethod, std::move(payload));
  EXPECT_TRUE(testing::RunUntil([&] {
    for (const std::string& line : harness_.browser_log().lines())
      if (line.starts_with("gone:")) return true;
    return false;
  }));
}

}  // namespace
}  // namespace engine
