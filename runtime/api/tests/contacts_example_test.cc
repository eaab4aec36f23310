// The contacts sample (examples/contacts) run as a person uses it, on an X server of the test's
// own with openbox, driven from outside with xdotool: fields clicked into and typed in, Tab, a
// choice made at the select, boxes ticked and a radio button chosen with the mouse, a contact
// added with its button, the list filtered as the search is typed, the page scrolled with the
// wheel and its scroll bar, an entry's context menu, the page's modal dialog (pressed outside and
// answered with the mouse), saved with the menu's shortcut and quit;
// at the next start the list comes back from the user-data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/example_app_test.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using platform::x11::testing::HasProgram;
using platform::x11::testing::VirtualXDisplay;
using testing::ReadAll;

// The page's places (examples/contacts/index.html) lie below the window's menu bar.
constexpr int kBar = 20;

struct Step {
  const char* what;      // what the person does, for the failure's message
  std::string commands;  // the shell commands that do it (xdotool at places of the page)
  const char* title;     // the window's title after it ("" for no check)
};

class ContactsExampleTest : public testing::ExampleAppTest {};

TEST_F(ContactsExampleTest, APersonFillsInTheBookSavesItAndFindsItAgain) {
  if (!HasProgram("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  const auto X = [&](const std::string& commands) { return display.Run("export DISPLAY=" + display.name() + "; " + commands); };
  const auto title = [&] { return X("xdotool getactivewindow getwindowname 2>/dev/null"); };
  // `times` clicks of `button` at (x, y) of the page.
  const auto at = [](int x, int y, int button, int times = 1) {
    return "xdotool getactivewindow mousemove --window %1 " + std::to_string(x) + " " + std::to_string(y + kBar) +
           " click --repeat " + std::to_string(times) + " --delay 60 " + std::to_string(button) + "; sleep 0.1";
  };
  const auto click = [&](int x, int y) { return at(x, y, 1); };
  const auto type = [](const std::string& text) { return "xdotool type --delay 10 '" + text + "'"; };
  int code = -1;
  {
    base::Process contacts = Start(display, "contacts", "first.err");
    ASSERT_TRUE(Holds(title, "New book: 25 contacts - Contacts\n")) << ReadAll(dir_ / "first.err");
    const std::vector<Step> steps = {
        // The caret goes where the field is clicked: before the surname.
        {"types a surname, clicks at the name's start and types the first name",
         click(320, 22) + "; " + type("Park") + "; " + click(223, 22) + "; " + type("Zoe "), ""},
        {"clicks into the e-mail, types, Tabs to the select and picks Work by its letter",
         click(320, 56) + "; " + type("zoe@example.com") + "; xdotool key Tab w", "group Work - Contacts\n"},
        // A triple click chooses the field's whole text, which the typing replaces.
        {"chooses the whole e-mail with a triple click and types another",
         at(320, 56, 1, 3) + "; " + type("zoe@example.org"), ""},
        {"ticks Favourite", click(226, 118), "favourite true - Contacts\n"},
        {"ticks Birthdays, then unticks it by its label", click(336, 118) + "; " + click(370, 118),
         "notify false - Contacts\n"},
        {"opens the select with the mouse and picks the one above", click(320, 90) + "; xdotool key Up Return",
         "group Friends - Contacts\n"},
        {"chooses Phone", click(336, 152), "by-phone true - Contacts\n"},
        {"writes a note on two lines", click(320, 210) + "; " + type("saw at the fair") + "; xdotool key Return; " +
                                           type("likes tea"), ""},
        // A double click chooses the word under the pointer: the note's first.
        {"double-clicks the note's first word and types over it",
         at(224, 190, 1, 2) + "; " + type("saw"), ""},
        {"adds the contact", click(265, 262), "Added Zoe Park (26) - Contacts\n"},
        {"searches for her", click(100, 22) + "; " + type("zoe"), "1 shown - Contacts\n"},
        {"empties the search", "xdotool key ctrl+a BackSpace", "26 shown - Contacts\n"},
        {"scrolls the page down one notch over the list", at(100, 200, 5), "scrolled to 48 - Contacts\n"},
        // Scrolled by 48, the fourth entry (Dan Hart) is under the pointer: the menu's first item is
        // Favourite, its second Delete.
        {"deletes the entry under the pointer from its context menu",
         at(60, 74, 3) + "; sleep 0.3; xdotool key Down Down Return", "Deleted Dan Hart (25) - Contacts\n"},
        {"scrolls back up", at(100, 200, 4), "scrolled to 0 - Contacts\n"},
        // The scroll bar at the right: a press on its track below the thumb pages down (here to
        // the end), and the wheel brings the page back.
        {"presses the scroll bar's track below its thumb", click(633, 400), "scrolled to the end - Contacts\n"},
        {"scrolls back to the top with the wheel", at(100, 200, 4, 4), "scrolled to 0 - Contacts\n"},
        {"drags the scroll bar's thumb to the bottom",
         "xdotool getactivewindow mousemove --window %1 633 " + std::to_string(kBar + 20) +
             " mousedown 1 sleep 0.1 mousemove --window %1 633 " + std::to_string(kBar + 200) +
             " sleep 0.1 mousemove --window %1 633 " + std::to_string(kBar + 430) + " sleep 0.1 mouseup 1",
         "scrolled to the end - Contacts\n"},
        {"scrolls back to the top with the wheel", at(100, 200, 4, 4), "scrolled to 0 - Contacts\n"},
        // Escape closes the menu and gives the keys back to the page; in a filtered list the menu is
        // the entry's under the pointer.
        {"opens the first entry's menu, leaves it with Escape and searches",
         at(60, 54, 3) + "; sleep 0.3; xdotool key Escape; " + click(100, 22) + "; " + type("ada"),
         "1 shown - Contacts\n"},
        {"makes the one found a favourite from its menu", at(60, 54, 3) + "; sleep 0.3; xdotool key Down Return",
         "Favourite Ada Hart - Contacts\n"},
        {"empties the search", "xdotool key ctrl+a BackSpace", "25 shown - Contacts\n"},
        // What lies outside the modal dialog takes no press: the search field is not focused by
        // one, so Return still presses the dialog's first button.
        {"asks to clear all, presses the search outside the dialog, types and presses Return",
         click(375, 262) + "; sleep 0.3; " + click(100, 22) + "; " + type("x") + "; xdotool key Return",
         "Kept 25 - Contacts\n"},
        {"searches again once the dialog is gone", click(100, 22) + "; " + type("ada"), "1 shown - Contacts\n"},
        {"empties the search", "xdotool key ctrl+a BackSpace", "25 shown - Contacts\n"},
        // The dialog shows centred over the page.
        {"asks again and keeps them with the dialog's button", click(375, 262) + "; sleep 0.3; " + click(270, 238),
         "Kept 25 - Contacts\n"},
        {"saves", "xdotool key ctrl+s", "Saved 25 - Contacts\n"},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      X(step.commands);
      if (*step.title) {
        EXPECT_TRUE(Holds(title, step.title)) << ReadAll(dir_ / "first.err");
      }
    }
    X("xdotool key ctrl+q");
    ASSERT_TRUE(contacts.WaitForExit(&code));
    EXPECT_EQ(code, 0) << ReadAll(dir_ / "first.err");
  }
  const std::string saved = ReadAll(dir_ / "home" / ".config" / "Contacts" / "contacts.json");
  EXPECT_THAT(saved, HasSubstr(R"("name": "Zoe Park",
  "email": "zoe@example.org",
  "group": "Friends",
  "favourite": true,
  "notify": false,
  "by": "phone",
  "note": "saw at the fair\nlikes tea")"));
  EXPECT_THAT(saved, HasSubstr(R"("name": "Ada Hart",
  "email": "ada@example.org",
  "group": "Friends",
  "favourite": true,)"));
  EXPECT_THAT(saved, Not(HasSubstr("Dan Hart")));

  base::Process contacts = Start(display, "contacts", "second.err");
  ASSERT_TRUE(Holds(title, "Welcome back: 25 contacts - Contacts\n")) << ReadAll(dir_ / "second.err");
  X(click(100, 22) + "; " + type("park"));
  EXPECT_TRUE(Holds(title, "1 shown - Contacts\n"));
  X("xdotool key ctrl+q");
  ASSERT_TRUE(contacts.WaitForExit(&code));
  EXPECT_EQ(code, 0) << ReadAll(dir_ / "second.err");
}

}  // namespace
}  // namespace runtime
