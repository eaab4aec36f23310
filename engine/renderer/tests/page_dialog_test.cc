// Dialog elements: shown and closed by script, modally or not, their return value and close event,
// the focus going in and coming back, the keyboard kept inside a modal one (Tab round it, Escape
// asking it to close) and forms of method "dialog" closing theirs.
#include <string>

#include <gtest/gtest.h>

#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/renderer/testing/script_page.h"

namespace engine {
namespace {

using testing::ScriptCase;

constexpr char kPage[] =
    "<body><button id=before>before</button>"
    "<dialog id=ask><form method=dialog><input id=who><button id=yes value=yes>Yes</button>"
    "<button id=no value=no autofocus>No</button><button id=plain>plain</button></form></dialog>"
    "<dialog id=note><p>no controls</p><form><button id=stay formmethod=dialog value=kept>ok</button></form></dialog>"
    "<button id=after>after</button></body>";

class DialogPage : public testing::ScriptPage {
 public:
  DialogPage() : ScriptPage(kPage) {
    Run("for (const id of ['before', 'ask', 'who', 'yes', 'no', 'plain', 'note', 'stay', 'after']) "
        "window[id] = document.getElementById(id); "
        "window.heard = []; window.keys = 0; window.addEventListener('keydown', () => ++keys, true); "
        "for (const d of [ask, note]) for (const type of ['cancel', 'close']) "
        "  d.addEventListener(type, (e) => heard.push(d.id + ':' + e.type + ':' + e.cancelable + ':' + e.isTrusted)); "
        "''");
  }
  void Key(int32_t code, int32_t modifiers = 0) {
    KeyboardInputEvent event;
    event.type = kRawKeyDown;
    event.key_value_a = code;
    event.modifiers = modifiers;
    harness().OnBrowser([&] { harness().page()->ForwardWidgetInputEvent(event); });
    const std::string count = std::to_string(++sent_);
    EXPECT_TRUE(testing::RunUntil([&] { return Run("String(keys)") == count; }));
  }
  // What was heard once the queued close events ran, and the list emptied.
  std::string Heard() { return Await("await new Promise((r) => setTimeout(r, 0)); return heard.splice(0).join(' ');"); }
  std::string Active() { return Run("document.activeElement.id"); }

 private:
  int sent_ = 0;
};

TEST(PageDialogTest, ScriptShowsAndClosesADialogWithItsReturnValue) {
  DialogPage page;
  ASSERT_TRUE(page.loaded());
  const ScriptCase cases[] = {
      {"[String(ask), ask instanceof HTMLDialogElement, ask.open, JSON.stringify(ask.returnValue)].join()",
       "[object HTMLDialogElement],true,false,\"\""},
      {"ask.show(); ask.show(); [ask.open, ask.hasAttribute('open'), document.activeElement.id].join()", "true,true,no"},
      {"try { ask.showModal(); } catch (e) { e.name }", "InvalidStateError"},
      {"ask.close('done'); [ask.open, ask.returnValue, document.activeElement.id].join()", "false,done,"},
      {"ask.close('again'); ask.returnValue", "done"},
      {"ask.returnValue = 7; ask.returnValue", "7"},
      {"const d = document.createElement('dialog'); try { d.showModal(); } catch (e) { e.name + d.open }",
       "InvalidStateErrorfalse"},
      {"ask.open = true; ask.close(); ask.open", "false"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(c.script), c.expected) << c.script;
  // Each close that closed something raised one close event, in a task after it.
  EXPECT_EQ(page.Heard(), "ask:close:false:true ask:close:false:true");
  EXPECT_EQ(page.Run("ask.showModal(); ask.addEventListener('cancel', (e) => e.preventDefault(), {once: true}); "
                     "ask.requestClose('r1'); const kept = ask.open; ask.requestClose('r2'); "
                     "[kept, ask.open, ask.returnValue].join()"),
            "true,false,r2");
  EXPECT_EQ(page.Heard(), "ask:cancel:true:true ask:cancel:true:true ask:close:false:true");
}

TEST(PageDialogTest, AModalDialogKeepsTheKeyboardUntilItCloses) {
  DialogPage page;
  ASSERT_TRUE(page.loaded());
  EXPECT_EQ(page.Run("before.focus(); ask.showModal(); [ask.open, document.activeElement.id].join()"), "true,no");
  // Tab goes round what the dialog holds, either way.
  std::string order;
  for (int i = 0; i < 5; ++i) {
    page.Key(kVkeyTab);
    order += page.Active() + " ";
  }
  page.Key(kVkeyTab, kShiftKey);
  order += page.Active();
  EXPECT_EQ(order, "plain who yes no plain no");
  // Escape asks first: a cancel prevented keeps it open.
  page.Run("ask.addEventListener('cancel', (e) => e.preventDefault(), {once: true}); ''");
  page.Key(kVkeyEscape);
  EXPECT_EQ(page.Run("String(ask.open)"), "true");
  page.Key(kVkeyEscape);
  EXPECT_EQ(page.Run("[ask.open, JSON.stringify(ask.returnValue)].join()"), "false,\"\"");
  EXPECT_EQ(page.Heard(), "ask:cancel:true:true ask:cancel:true:true ask:close:false:true");
  // The focus went back to where it was, and Tab reaches the whole document again but what the
  // closed dialogs hold.
  EXPECT_EQ(page.Active(), "before");
  page.Key(kVkeyTab);
  EXPECT_EQ(page.Active(), "after");
  // A dialog shown without showModal() keeps nothing: Escape passes it by.
  page.Run("note.show(); ''");
  page.Key(kVkeyEscape);
  EXPECT_EQ(page.Run("String(note.open)"), "true");
}

TEST(PageDialogTest, AFormOfMethodDialogClosesItsDialogWithTheSubmittersValue) {
  DialogPage page;
  ASSERT_TRUE(page.loaded());
  // A press of Return on a focused button submits the form; the dialog takes the button's value.
  page.Run("ask.showModal(); yes.focus(); ''");
  page.Key(kVkeyReturn);
  EXPECT_EQ(page.Run("[ask.open, ask.returnValue].join()"), "false,yes");
  // Return in its field submits the form by its default button, the first submit button.
  page.Run("ask.returnValue = ''; ask.showModal(); who.focus(); ''");
  page.Key(kVkeyReturn);
  EXPECT_EQ(page.Run("[ask.open, ask.returnValue].join()"), "false,yes");
  const ScriptCase cases[] = {
      // A submitter without a value leaves the return value as it was.
      {"ask.showModal(); ask.querySelector('form').requestSubmit(plain); [ask.open, ask.returnValue].join()",
       "false,yes"},
      // A submission a listener prevented closes nothing.
      {"ask.showModal(); ask.addEventListener('submit', (e) => e.preventDefault(), {once: true}); "
       "ask.querySelector('form').requestSubmit(no); [ask.open, ask.returnValue].join()",
       "true,yes"},
      {"ask.querySelector('form').requestSubmit(no); [ask.open, ask.returnValue].join()", "false,no"},
      // The submitter's formmethod says so for a form of another method.
      {"note.show(); note.querySelector('form').requestSubmit(stay); [note.open, note.returnValue].join()",
       "false,kept"},
  };
  for (const ScriptCase& c : cases) EXPECT_EQ(page.Run(c.script), c.expected) << c.script;
}

}  // namespace
}  // namespace engine
