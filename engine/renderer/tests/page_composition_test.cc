// A text control's composition from the keys of a compose sequence as the desktop sends them (key
// downs marked composing, a dead key's carrying what the sequence shows): what it replaces and
// gives back, a listener that prevents one of its keys, the focus leaving it, a command ending it,
// and the fields that take none. The real keys of the display are the runtime's display tests'.
#include <string>

#include <gtest/gtest.h>

#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/renderer/testing/script_page.h"

namespace engine {
namespace {

constexpr int32_t kVkeyQuote = 0xDE;
constexpr int32_t kVkeyE = 0x45;
constexpr int32_t kVkeyF12 = 0x7B;

class PageCompositionTest : public ::testing::Test {
 protected:
  PageCompositionTest()
      : page_("<input id=f><input id=g><input id=n type=number><textarea id=t></textarea>"
              "<script>window.heard = []; window.marks = 0;"
              "for (const type of ['compositionstart', 'compositionupdate', 'compositionend', 'input', 'keypress'])"
              "  document.addEventListener(type, (e) => heard.push(type.replace('composition', '') + ':' + "
              "    (type === 'keypress' ? e.key : e.data) + (type === 'input' ? '=' + e.target.value : '')));"
              "document.addEventListener('keyup', (e) => { if (e.keyCode === 123) ++marks; });"
              "</script>") {}

  void Send(const KeyboardInputEvent& event) {
    page_.harness().OnBrowser([&] { page_.harness().page()->ForwardWidgetInputEvent(event); });
  }
  static KeyboardInputEvent Key(int32_t type, int32_t code, const std::u16string& text, bool composing) {
    KeyboardInputEvent event;
    event.type = type;
    event.key_value_a = code;
    if (composing) event.modifiers = kIsComposing;
    for (size_t i = 0; i < text.size() && i + 1 < kKeyboardTextLength; ++i) event.text[i] = text[i];
    return event;
  }
  void Dead(const std::u16string& mark) {
    KeyboardInputEvent down = Key(kRawKeyDown, kVkeyQuote, mark, true);
    SetDomKey(&down, kDomKeyDead);
    Send(down);
  }
  // The key that ends the sequence, with what it made (its char follows) or nothing.
  void End(const std::u16string& made, int32_t code = kVkeyE) {
    Send(Key(kRawKeyDown, code, made, true));
    if (!made.empty()) Send(Key(kChar, 0, made, false));
  }
  // What the page heard, once it has had every event sent before.
  std::string Heard() {
    Send(Key(kKeyUp, kVkeyF12, u"", false));
    const std::string count = std::to_string(++marks_);
    EXPECT_TRUE(testing::RunUntil([&] { return page_.Run("String(marks)") == count; }));
    return page_.Run("heard.splice(0).join(' ')");
  }

  testing::ScriptPage page_;
  int marks_ = 0;
};

TEST_F(PageCompositionTest, ACompositionTakesTheSelectionsPlaceAndACancelGivesItBack) {
  ASSERT_TRUE(page_.loaded());
  page_.Run("f.focus(); f.value = 'abc'; f.setSelectionRange(1, 2); ''");
  Dead(u"\u00b4");
  EXPECT_EQ(Heard(), "start:b update:\u00b4 input:\u00b4=a\u00b4c");
  EXPECT_EQ(page_.Run("[f.selectionStart, f.selectionEnd].join()"), "2,2");
  // Escape ends it: the field and its selection as they were.
  End(u"", 0x1B);
  EXPECT_EQ(Heard(), "update: input:=abc end:");
  EXPECT_EQ(page_.Run("[f.value, f.selectionStart, f.selectionEnd].join()"), "abc,1,2");
  // Two dead keys in a row go on with one composition; the result replaces the selection.
  Dead(u"\u00b7");
  Dead(u"\u00b7'");
  End(u"\u00e9");
  EXPECT_EQ(Heard(), "start:b update:\u00b7 input:\u00b7=a\u00b7c update:\u00b7' input:\u00b7'=a\u00b7'c "
                     "update:\u00e9 input:\u00e9=a\u00e9c end:\u00e9");
  // Undo gives back the selected text the result replaced, selected.
  KeyboardInputEvent undo = Key(kRawKeyDown, 'Z', u"", false);
  undo.modifiers = kControlKey;
  Send(undo);
  Heard();
  EXPECT_EQ(page_.Run("[f.value, f.selectionStart, f.selectionEnd].join()"), "abc,1,2");
  // A script that sets the text under a composition ends it: the next key types as any key does.
  Dead(u"\u00b4");
  EXPECT_EQ(Heard(), "start:b update:\u00b4 input:\u00b4=a\u00b4c");
  page_.Run("f.value = 'xyz'; ''");
  End(u"\u00e9");
  EXPECT_EQ(Heard(), "end: keypress:\u00e9 input:\u00e9=xyz\u00e9");
}

TEST_F(PageCompositionTest, APreventedKeyOrTheFocusLeavingEndsTheComposition) {
  ASSERT_TRUE(page_.loaded());
  page_.Run("f.focus(); ''");
  Dead(u"^");
  EXPECT_EQ(Heard(), "start: update:^ input:^=^");
  page_.Run("window.prevent = true; f.addEventListener('keydown', (e) => { if (prevent) e.preventDefault(); }); ''");
  End(u"\u00ea");
  EXPECT_EQ(Heard(), "update: input:= end:");
  page_.Run("prevent = false; ''");
  EXPECT_EQ(page_.Run("JSON.stringify(f.value)"), "\"\"");
  // The focus leaving keeps what the composition shows, typed: the text area takes what follows.
  Dead(u"\u00a8");
  EXPECT_EQ(Heard(), "start: update:\u00a8 input:\u00a8=\u00a8");
  page_.Run("t.focus(); ''");
  End(u"\u00eb");
  EXPECT_EQ(Heard(), "end:\u00a8 keypress:\u00eb input:\u00eb=\u00eb");
  EXPECT_EQ(page_.Run("[f.value, t.value].join()"), "\u00a8,\u00eb");
  // A command ends it as well, then does what it does: Ctrl+A selects all.
  page_.Run("f.focus(); ''");
  Dead(u"^");
  KeyboardInputEvent select_all = Key(kRawKeyDown, 'A', u"", true);
  select_all.modifiers |= kControlKey;
  Send(select_all);
  EXPECT_EQ(Heard(), "start: update:^ input:^=\u00a8^ update: input:=\u00a8 end:");
  EXPECT_EQ(page_.Run("[f.selectionStart, f.selectionEnd].join()"), "0,1");
}

TEST_F(PageCompositionTest, ANumberFieldTakesNoComposition) {
  ASSERT_TRUE(page_.loaded());
  page_.Run("n.focus(); ''");
  Dead(u"\u00b4");
  End(u"\u00e9");
  EXPECT_EQ(Heard(), "keypress:\u00e9");
  EXPECT_EQ(page_.Run("JSON.stringify(n.value)"), "\"\"");
}

// The desktop input method's composing text (with its caret), its commit, a commit with no
// composition, an empty composing text, and a commit with nothing editable focused.
TEST_F(PageCompositionTest, AnInputMethodsTextIsTheCompositionWithItsCaretAndItsCommitEndsIt) {
  ASSERT_TRUE(page_.loaded());
  auto compose = [&](const std::u16string& text, int32_t caret) {
    page_.harness().OnBrowser([&] { page_.harness().page()->ImeSetComposition(text, caret); });
  };
  auto commit = [&](const std::u16string& text) {
    page_.harness().OnBrowser([&] { page_.harness().page()->ImeCommitText(text); });
  };
  page_.Run("f.focus(); f.value = 'ab'; f.setSelectionRange(1, 1); ''");
  compose(u"ni", 1);
  EXPECT_EQ(Heard(), "start: update:ni input:ni=anib");
  // The caret is where the input method puts it, inside the composing text.
  EXPECT_EQ(page_.Run("[f.selectionStart, f.selectionEnd].join()"), "2,2");
  compose(u"\u4f60", 1);
  commit(u"\u4f60\u597d");
  EXPECT_EQ(Heard(), "update:\u4f60 input:\u4f60=a\u4f60b update:\u4f60\u597d input:\u4f60\u597d=a\u4f60\u597db "
                     "end:\u4f60\u597d");
  EXPECT_EQ(page_.Run("[f.selectionStart, f.selectionEnd].join()"), "3,3");
  // Committed with no composition, the text is typed (no keypress: no key typed it).
  page_.Run("f.addEventListener('beforeinput', (e) => heard.push(e.inputType)); ''");
  commit(u"x");
  EXPECT_EQ(Heard(), "insertText input:x=a\u4f60\u597dxb");
  // An empty composing text cancels: the field as it was.
  compose(u"k", 1);
  compose(u"", 0);
  EXPECT_EQ(Heard(), "start: update:k insertCompositionText input:k=a\u4f60\u597dxkb "
                     "update: insertCompositionText input:=a\u4f60\u597dxb end:");
  // With nothing editable focused a commit goes nowhere.
  page_.Run("f.blur(); ''");
  commit(u"z");
  compose(u"z", 1);
  EXPECT_EQ(Heard(), "");
  EXPECT_EQ(page_.Run("f.value"), "a\u4f60\u597dxb");
}

}  // namespace
}  // namespace engine
