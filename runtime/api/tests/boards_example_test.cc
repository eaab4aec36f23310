// The boards sample (examples/boards) run as a person uses it, on an X server of the test's own
// with openbox, driven from outside with xdotool, xprop and wmctrl: the palette beside the main
// window that leaves it the keyboard, the View menu's check and radio items picked with the keys,
// the modal Preferences dialog that keeps the keyboard, the palette's close button that hides it,
// and the windows' places and the maximized main window back on the next start.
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
using ::testing::HasSubstr;
using platform::x11::testing::HasProgram;
using platform::x11::testing::VirtualXDisplay;
using testing::ReadAll;

class BoardsExampleTest : public testing::ExampleAppTest {
 protected:
  base::Process Start(const VirtualXDisplay& display, const std::string& log) {
    return ExampleAppTest::Start(display, "boards", log);
  }
};

TEST_F(BoardsExampleTest, APersonWorksWithTheWindowsAndFindsThemAgain) {
  for (const char* program : {"xdotool", "xprop", "wmctrl", "xwininfo"})
    if (!HasProgram(program)) GTEST_SKIP() << program << " is not installed";
  VirtualXDisplay display({.width = 1024, .height = 768, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  const auto X = [&](const std::string& commands) {
    return display.Run("export DISPLAY=" + display.name() + "; " + commands);
  };
  const auto active = [&] { return X("xdotool getactivewindow getwindowname 2>/dev/null"); };
  const auto id = [&](const std::string& title) { return X("xdotool search --name '^" + title + "$' | head -1 | tr -d '\\n'"); };
  const auto mapped = [&](const std::string& window) {
    return X("xwininfo -id " + window + " | grep -o 'IsViewable\\|IsUnMapped'");
  };
  const auto menus = [&] {
    return X("for w in $(xdotool search --onlyvisible --classname '^(brontile|boards)$'); do xprop -id $w _NET_WM_WINDOW_TYPE; "
             "done | grep -c _MENU");
  };
  // Where a window's frame is, as "x,y wxh" (the client's place less the frame's extents).
  const auto place = [&](const std::string& window) {
    return X("eval $(xwininfo -id " + window +
             " | sed -n 's/.*Absolute upper-left X: *\\(-*[0-9]*\\)/x=\\1/p; s/.*Absolute upper-left Y: *\\(-*[0-9]*\\)/y=\\1/p; "
             "s/.*Width: *\\([0-9]*\\)/w=\\1/p; s/.*Height: *\\([0-9]*\\)/h=\\1/p'); "
             "set -- $(xprop -id " + window + " _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g'); "
             "echo $((x - $1)),$((y - $3)) ${w}x${h}");
  };

  base::Process boards = Start(display, "first.err");
  ASSERT_TRUE(Holds(active, "Boards - Small grid\n")) << ReadAll(dir_ / "first.err");
  const std::string main = id("Boards - Small grid");
  std::string tools;
  ASSERT_TRUE(Holds([&] { return (tools = id("Tools")).empty() ? "" : mapped(tools); }, "IsViewable\n"));
  // The palette is the main window's, and the keyboard stayed with the main window.
  EXPECT_THAT(X("xprop -id " + tools + " WM_TRANSIENT_FOR"), HasSubstr(X("printf '%#x' " + main)));
  EXPECT_EQ(active(), "Boards - Small grid\n");
  // Ctrl+T hides the palette and shows it again, the keyboard staying where it is.
  X("xdotool key ctrl+t");
  EXPECT_TRUE(Holds([&] { return mapped(tools); }, "IsUnMapped\n"));
  X("xdotool key ctrl+t");
  EXPECT_TRUE(Holds([&] { return mapped(tools); }, "IsViewable\n"));
  EXPECT_EQ(active(), "Boards - Small grid\n");
  // View > Palette on top (the second item), then View > Grid > Large (the submenu's second).
  X("xdotool key alt+v");
  ASSERT_TRUE(Holds(menus, "1\n"));
  X("xdotool key Down Return");
  EXPECT_TRUE(Holds([&] { return X("xprop -id " + tools + " _NET_WM_STATE | grep -c ABOVE"); }, "1\n"));
  EXPECT_TRUE(Holds(menus, "0\n"));
  X("xdotool key alt+v");
  ASSERT_TRUE(Holds(menus, "1\n"));
  X("xdotool key Down Down Right");
  ASSERT_TRUE(Holds(menus, "2\n"));
  X("xdotool key Down Return");
  EXPECT_TRUE(Holds(active, "Boards - Large grid\n"));
  // Preferences is modal: the main window activated meanwhile hands the keyboard back to it.
  X("xdotool key ctrl+comma");
  ASSERT_TRUE(Holds(active, "Preferences\n"));
  const std::string preferences = id("Preferences");
  EXPECT_THAT(X("xprop -id " + preferences + " _NET_WM_STATE _NET_WM_WINDOW_TYPE"),
              ::testing::AllOf(HasSubstr("_NET_WM_STATE_MODAL"), HasSubstr("_NET_WM_WINDOW_TYPE_DIALOG")));
  X("xdotool windowactivate " + main + " 2>/dev/null; sleep 0.3");
  EXPECT_TRUE(Holds(active, "Preferences\n"));
  X("xdotool key Escape");
  EXPECT_TRUE(Holds(active, "Boards - Large grid\n"));
  // The palette's close button hides it; Ctrl+T brings it back.
  X("wmctrl -i -c " + tools);
  EXPECT_TRUE(Holds([&] { return mapped(tools); }, "IsUnMapped\n"));
  X("xdotool windowactivate --sync " + main + " 2>/dev/null; xdotool key ctrl+t");
  EXPECT_TRUE(Holds([&] { return mapped(tools); }, "IsViewable\n"));
  // Moved, then maximized by the desktop, and quit.
  X("wmctrl -i -r " + main + " -e 0,60,50,600,420; wmctrl -i -r " + tools + " -e 0,700,100,-1,-1");
  EXPECT_TRUE(Holds([&] { return place(tools).substr(0, 7); }, "700,100"));
  const std::string normal = place(main);
  X("wmctrl -i -r " + main + " -b add,maximized_vert,maximized_horz");
  EXPECT_TRUE(Holds([&] { return X("xprop -id " + main + " _NET_WM_STATE | grep -c MAXIMIZED_HORZ"); }, "1\n"));
  X("xdotool windowactivate --sync " + main + " 2>/dev/null; xdotool key ctrl+q");
  int code = -1;
  ASSERT_TRUE(boards.WaitForExit(&code));
  EXPECT_EQ(code, 0) << ReadAll(dir_ / "first.err");

  // The next start: the grid, the maximized main window (back to where it was when restored), and
  // the palette where it was left.
  boards = Start(display, "second.err");
  ASSERT_TRUE(Holds(active, "Boards - Large grid\n")) << ReadAll(dir_ / "second.err");
  const std::string again = id("Boards - Large grid");
  EXPECT_TRUE(Holds([&] { return X("xprop -id " + again + " _NET_WM_STATE | grep -c MAXIMIZED_HORZ"); }, "1\n"));
  EXPECT_TRUE(Holds([&] { return (tools = id("Tools")).empty() ? "" : place(tools).substr(0, 7); }, "700,100"));
  X("wmctrl -i -r " + again + " -b remove,maximized_vert,maximized_horz");
  EXPECT_TRUE(Holds([&] { return place(again); }, normal));
  X("xdotool windowactivate --sync " + again + " 2>/dev/null; xdotool key ctrl+q");
  ASSERT_TRUE(boards.WaitForExit(&code));
  EXPECT_EQ(code, 0) << ReadAll(dir_ / "second.err");
}

}  // namespace
}  // namespace runtime
