// The sheet sample (examples/sheet) run as a person uses it, on an X server of the test's own with
// openbox, driven from outside with xdotool, xclip and wmctrl: numbers typed into cells and moved
// between with Return and the arrows, a range chosen with Shift and summed from the page's own
// context menu (opened with a right-click, worked with the keys), the range copied with Ctrl+C and
// read by another program, that program's text pasted with Ctrl+V and from the Edit menu reached
// with F10, a formula typed, undone and redone, a cell cleared, and the sheet saved and opened as
// CSV through the file dialogs (a dialog agent answers them); the application gone with its window.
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

class SheetExampleTest : public testing::ExampleAppTest {
 protected:
  void SetUp() override {
    ExampleAppTest::SetUp();
    if (HasFatalFailure()) return;
    fs::create_directories(dir_ / "home" / "Documents");
    // A field with a comma and one with quotes: read and written back as they were.
    std::ofstream(dir_ / "home" / "Documents" / "other.csv") << "name,\"a, b\"\n\"say \"\"hi\"\"\",2\n";
    // The dialog agent saves to first.csv and opens other.csv.
    agent_ = WriteDialogAgent(dir_ / "home" / "Documents" / "first.csv", dir_ / "home" / "Documents" / "other.csv");
  }

  std::string agent_;
};

TEST_F(SheetExampleTest, APersonFillsSumsCopiesPastesSavesAndOpensASheet) {
  for (const char* program : {"xdotool", "xclip", "wmctrl"})
    if (!HasProgram(program)) GTEST_SKIP() << program << " is not installed";
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  const auto X = [&](const std::string& commands) { return display.Run("export DISPLAY=" + display.name() + "; " + commands); };
  base::Process sheet = Start(display, "sheet", "sheet.err", {{"BRONTILE_DIALOG_AGENT", agent_}});
  const auto title = [&] { return X("xdotool getactivewindow getwindowname 2>/dev/null"); };
  // The page's title once its grid takes the keys.
  ASSERT_TRUE(Holds(title, "Untitled - Sheet\n")) << ReadAll(dir_ / "sheet.err");
  const auto clipboard = [&] { return X("timeout 5 xclip -o -selection clipboard 2>/dev/null"); };
  const auto saved = [&] { return ReadAll(dir_ / "home" / "Documents" / "first.csv"); };
  const auto menus = [&] {
    return X("for w in $(xdotool search --onlyvisible --classname '^brontile$'); do xprop -id $w _NET_WM_WINDOW_TYPE; "
             "done | grep -c _MENU");
  };

  // A1 to A3, each cell typed into and left with Return; back up to A1, A1:A3 chosen with
  // Shift+Down, then the page's context menu (a right-click below the grid, which leaves the
  // focus where it is; one on a cell would move it there) and its last item, Sum below.
  X("xdotool type --delay 10 1; xdotool key Return; xdotool type --delay 10 2; xdotool key Return; "
    "xdotool type --delay 10 3; xdotool key Return Up Up Up shift+Down shift+Down; "
    "xdotool getactivewindow mousemove --window %1 300 450 click 3; xdotool key Up Return");
  // A1:A4 copied (the sum as it shows), read by another program.
  X("xdotool key Up Up shift+Down shift+Down shift+Down ctrl+c");
  EXPECT_TRUE(Holds(clipboard, "1\n2\n3\n6"));
  // Another program's two cells pasted at B1; a formula typed at B2, undone and done again.
  X("printf '7\\t8' | xclip -selection clipboard -i >/dev/null 2>&1; sleep 0.3; xdotool key Up Up Up Right ctrl+v Down; "
    "xdotool type --delay 10 '=B1*C1'; xdotool key Return ctrl+z ctrl+y");
  EXPECT_TRUE(Holds(clipboard, "7\t8"));
  // Edit > Paste through the keyboard at B3: F10 opens File, Right the Edit menu (Undo first),
  // Down to Paste (Redo, Cut, Copy, Paste); then C3 cleared with Delete.
  X("xdotool key F10");
  ASSERT_TRUE(Holds(menus, "1\n"));
  X("xdotool key Right; sleep 0.3; xdotool key Down Down Down Down Return");
  EXPECT_TRUE(Holds(menus, "0\n"));
  X("xdotool key Right Delete");
  // B2's value is the product.
  X("xdotool key Up Left ctrl+c");
  EXPECT_TRUE(Holds(clipboard, "56"));
  X("xdotool key ctrl+s");
  EXPECT_TRUE(Holds(saved, "1,7,8\n2,=B1*C1\n3,7\n=SUM(A1:A3)\n"));
  EXPECT_TRUE(Holds(title, "first.csv - Sheet\n"));
  // Open shows the other file; its quoted fields come back in a copy and are saved as they were.
  X("xdotool key ctrl+o");
  EXPECT_TRUE(Holds(title, "other.csv - Sheet\n"));
  X("xdotool key shift+Down shift+Right ctrl+c");
  EXPECT_TRUE(Holds(clipboard, "name\ta, b\nsay \"hi\"\t2"));
  X("xdotool key ctrl+s");
  // The window closed, the application is gone.
  X("wmctrl -c 'other.csv - Sheet'");
  int code = -1;
  ASSERT_TRUE(sheet.WaitForExit(&code));
  EXPECT_EQ(code, 0) << ReadAll(dir_ / "sheet.err");
  EXPECT_EQ(ReadAll(dir_ / "home" / "Documents" / "other.csv"), "name,\"a, b\"\n\"say \"\"hi\"\"\",2\n");
}

}  // namespace
}  // namespace runtime
