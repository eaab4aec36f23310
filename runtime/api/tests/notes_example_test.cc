// The notes sample (examples/notes) run as a person uses it, on an X server of the test's own with
// openbox, driven from outside with xdotool, xclip and wmctrl: text typed and a word selected with
// the keys, the context menu's own item picked with the keys after a right-click, a copy with
// Ctrl+C read by another program, a paste from the Edit menu reached with F10, Ctrl+Z, a save and
// an open through the file dialogs (a dialog agent answers them), and the application gone with its
// last window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/x11/testing/virtual_x_display.h"
#include "runtime/api/tests/example_app_test.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using platform::x11::testing::HasProgram;
using platform::x11::testing::VirtualXDisplay;
using testing::ReadAll;

class NotesExampleTest : public testing::ExampleAppTest {
 protected:
  void SetUp() override {
    ExampleAppTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(dir_ / "home" / "Documents");
    std::ofstream(dir_ / "home" / "Documents" / "other.txt") << "from disk";
    // The dialog agent saves to first.txt and opens other.txt.
    agent_ = WriteDialogAgent(dir_ / "home" / "Documents" / "first.txt", dir_ / "home" / "Documents" / "other.txt");
  }

  std::string agent_;
};

TEST_F(NotesExampleTest, APersonEditsSavesAndOpensANote) {
  for (const char* program : {"xdotool", "xclip", "wmctrl"})
    if (!HasProgram(program)) GTEST_SKIP() << program << " is not installed";
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  const auto X = [&](const std::string& commands) { return display.Run("export DISPLAY=" + display.name() + "; " + commands); };
  base::Process notes = Start(display, "notes", "notes.err", {{"BRONTILE_DIALOG_AGENT", agent_}});
  const auto title = [&] { return X("xdotool getactivewindow getwindowname 2>/dev/null"); };
  ASSERT_TRUE(Holds(title, "Notes\n")) << ReadAll(dir_ / "notes.err");
  const auto saved = [&] { return ReadAll(dir_ / "home" / "Documents" / "first.txt"); };

  // The menus open (a popup's window shows) before their keys are pressed.
  const auto menus = [&] {
    return X("for w in $(xdotool search --onlyvisible --classname '^brontile$'); do xprop -id $w _NET_WM_WINDOW_TYPE; "
             "done | grep -c _MENU");
  };
  // The last word selected with Ctrl+Shift+Left, then the context menu's last item: Upper Case.
  X("xdotool type --delay 10 'hello world'; xdotool key ctrl+shift+Left; "
    "xdotool getactivewindow mousemove --window %1 300 300 click 3");
  ASSERT_TRUE(Holds(menus, "1\n"));
  X("xdotool key Up Return");
  EXPECT_TRUE(Holds(menus, "0\n"));
  // All of it copied with the page's own Ctrl+C, which another program reads.
  X("xdotool key ctrl+a ctrl+c");
  EXPECT_TRUE(Holds([&] { return X("timeout 5 xclip -o -selection clipboard 2>/dev/null"); }, "hello WORLD"));
  // A new line, then Edit > Paste through the keyboard: F10 opens File, Right the Edit menu (Undo
  // first), Down to Paste (Redo, Cut, Copy, Paste).
  X("xdotool key End Return F10");
  ASSERT_TRUE(Holds(menus, "1\n"));
  X("xdotool key Right; sleep 0.3; xdotool key Down Down Down Down Return");
  EXPECT_TRUE(Holds(menus, "0\n"));
  X("xdotool type --delay 10 '!'; xdotool key ctrl+z");
  X("xdotool key ctrl+s");
  EXPECT_TRUE(Holds(saved, "hello WORLD\nhello WORLD"));
  EXPECT_TRUE(Holds(title, "first.txt - Notes\n"));
  // Open shows the other file in the window.
  X("xdotool key ctrl+o");
  EXPECT_TRUE(Holds(title, "other.txt - Notes\n"));
  X("xdotool key ctrl+s");
  // The last window closed, the application is gone.
  X("wmctrl -c 'other.txt - Notes'");
  int code = -1;
  ASSERT_TRUE(notes.WaitForExit(&code));
  EXPECT_EQ(code, 0) << ReadAll(dir_ / "notes.err");
  EXPECT_EQ(ReadAll(dir_ / "home" / "Documents" / "other.txt"), "from disk");
}

}  // namespace
}  // namespace runtime
