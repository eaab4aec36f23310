// Icons docked in an X system tray (Debian's trayer) on an X server of the test's own, pressed with
// xdotool and read back with xwininfo.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process/process.h"
#include "base/task/message_loop.h"
#include "platform/tray/x_tray_dock.h"
#include "platform/x11/testing/virtual_x_display.h"
#include "platform/x11/x_connection.h"

namespace platform {
namespace {

using ::testing::ElementsAre;
using x11::testing::VirtualXDisplay;

class Recorder : public XTrayDockObserver {
 public:
  void OnDockActivated(int32_t icon, int32_t, int32_t) override { seen.push_back("activated " + std::to_string(icon)); }
  void OnDockSecondaryActivated(int32_t icon, int32_t, int32_t) override {
    seen.push_back("secondary " + std::to_string(icon));
  }
  void OnDockMenuWanted(int32_t icon, int32_t, int32_t) override { seen.push_back("menu " + std::to_string(icon)); }
  void OnDockScrolled(int32_t icon, int32_t delta, bool horizontal) override {
    seen.push_back("scrolled " + std::to_string(icon) + " " + std::to_string(delta) + (horizontal ? " h" : " v"));
  }
  void OnDockPointerEntered(int32_t icon, int32_t, int32_t) override { ++entered; }
  void OnDockPointerMoved(int32_t icon, int32_t x, int32_t y) override {
    moved.push_back(std::to_string(x) + "," + std::to_string(y));
  }
  void OnDockDoubleClicked(int32_t icon, int32_t, int32_t) override { seen.push_back("twice " + std::to_string(icon)); }
  std::vector<std::string> seen;
  std::vector<std::string> moved;
  int entered = 0;
};

class XTrayDockTest : public ::testing::Test {
 protected:
  bool RunUntil(const std::function<bool()>& done) {
    for (int turn = 0; turn < 1000; ++turn) {
      if (done()) return true;
      base::RunLoop run_loop;
      loop_.task_runner()->PostDelayedTask(base::SourceLocation::Current(), run_loop.QuitClosure(),
                                           base::TimeDelta::FromMilliseconds(10));
      run_loop.Run();
    }
    return done();
  }
  base::Process StartTray(const VirtualXDisplay& display) {
    base::LaunchOptions options;
    options.environment["DISPLAY"] = display.name();
    return base::LaunchProcess({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                                "32"},
                               options);
  }
  // trayer itself sometimes dies on a loaded machine ("Fatal IO error 11" on its X connection): a
  // wait that failed because the tray is gone has nothing of ours to show.
  static bool EndedByItself(base::Process& tray) {
    int code = 0;
    return tray.WaitForExitWithTimeout(base::TimeDelta(), &code);
  }
  static bool Docked(const VirtualXDisplay& display, uint32_t window) {
    if (!window) return false;
    const std::string tree = display.Run("xwininfo -tree -id " + std::to_string(window));
    const size_t parent = tree.find("Parent window id:");
    if (parent == std::string::npos) return false;
    const std::string line = tree.substr(parent, tree.find('\n', parent) - parent);
    return line.find("(the root window)") == std::string::npos;
  }

  base::MessageLoop loop_;
};

TEST_F(XTrayDockTest, AnIconDocksAnswersPressesAndComesBackWithItsTray) {
  VirtualXDisplay display({.width = 640, .height = 480, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (display.Run("command -v trayer").empty()) GTEST_SKIP() << "trayer is not installed";
  std::unique_ptr<x11::XConnection> connection = x11::XConnection::Open(display.name());
  ASSERT_TRUE(connection);
  base::Process tray = StartTray(display);
  ASSERT_TRUE(RunUntil([&] { return display.Run("xwininfo -root -tree").find("\"panel\"") != std::string::npos; }));

  Recorder recorder;
  std::unique_ptr<XTrayDock> dock = XTrayDock::ConnectTo(connection.get(), &recorder);
  ASSERT_TRUE(dock);
  // Off at first: kept, not shown.
  dock->AddIcon(3);
  dock->SetToolTip(3, "Dock test");
  dock->SetIcon(3, StatusItemPixmap{2, 1, {255, 200, 0, 0, 0, 0, 0, 0}});
  // A malformed image (fewer bytes than its size) shows nothing, and breaks nothing.
  dock->SetIcon(3, StatusItemPixmap{64, 64, {1, 2, 3}});
  EXPECT_EQ(dock->WindowOf(3), 0u);
  dock->SetEnabled(true);
  const bool docked = RunUntil([&] { return Docked(display, dock->WindowOf(3)) && dock->BoundsOf(3); });
  if (!docked && EndedByItself(tray)) GTEST_SKIP() << "trayer ended by itself";
  ASSERT_TRUE(docked);
  const uint32_t window = dock->WindowOf(3);
  EXPECT_NE(display.Run("xprop -id " + std::to_string(window) + " WM_NAME").find("\"Dock test\""), std::string::npos);

  const XTrayDock::Bounds at = *dock->BoundsOf(3);
  const std::string middle = std::to_string(at.x + at.width / 2) + " " + std::to_string(at.y + at.height / 2);
  display.Run("xdotool mousemove " + middle + " click 1 click 3 click 2 click 4 click 5");
  const bool heard = RunUntil([&] { return recorder.seen.size() >= 5; });
  if (!heard && EndedByItself(tray)) GTEST_SKIP() << "trayer ended by itself";
  ASSERT_TRUE(heard) << ::testing::PrintToString(recorder.seen) << middle;
  EXPECT_THAT(recorder.seen, ElementsAre("activated 3", "menu 3", "secondary 3", "scrolled 3 120 v", "scrolled 3 -120 v"));
  EXPECT_GE(recorder.entered, 1);

  // The tray goes (its windows with it) and comes back: the icon is docked in the new one.
  tray.Terminate(/*force=*/false, /*wait=*/true);
  ASSERT_TRUE(RunUntil([&] { return dock->manager() == 0; }));
  base::Process again = StartTray(display);
  ASSERT_TRUE(RunUntil([&] { return dock->manager() != 0 && Docked(display, dock->WindowOf(3)); }));

  // Off again: the window goes; a removed icon is forgotten.
  dock->SetEnabled(false);
  EXPECT_EQ(dock->WindowOf(3), 0u);
  dock->RemoveIcon(3);
  EXPECT_FALSE(dock->BoundsOf(3));
  dock.reset();
  again.Terminate(/*force=*/false, /*wait=*/true);
}

// Presses of one button close together make double clicks: a left one is activation then the second
// click, a right one asks for the menu once, a middle one is two secondary activations; a third press
// starts anew, and presses slower than the double-click time are single clicks. Moves over the icon
// are reported where the pointer is.
TEST_F(XTrayDockTest, DoubleClicksAndMovesOverADockedIcon) {
  VirtualXDisplay display({.width = 640, .height = 480, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  if (display.Run("command -v trayer").empty()) GTEST_SKIP() << "trayer is not installed";
  std::unique_ptr<x11::XConnection> connection = x11::XConnection::Open(display.name());
  ASSERT_TRUE(connection);
  base::Process tray = StartTray(display);
  ASSERT_TRUE(RunUntil([&] { return display.Run("xwininfo -root -tree").find("\"panel\"") != std::string::npos; }));
  Recorder recorder;
  std::unique_ptr<XTrayDock> dock = XTrayDock::ConnectTo(connection.get(), &recorder);
  ASSERT_TRUE(dock);
  dock->AddIcon(5);
  dock->SetEnabled(true);
  ASSERT_TRUE(RunUntil([&] { return Docked(display, dock->WindowOf(5)) && dock->BoundsOf(5); }));
  // The tray may still be placing its panel (and the icon with it) when the icon first docks: the
  // pointer is put on the icon where it is now until the icon hears it come in.
  int32_t mid_x = 0, mid_y = 0;
  ASSERT_TRUE(RunUntil([&] {
    if (recorder.entered > 0) return true;
    const std::optional<XTrayDock::Bounds> at = dock->BoundsOf(5);
    if (!at) return false;
    mid_x = at->x + at->width / 2;
    mid_y = at->y + at->height / 2;
    display.Run("xdotool mousemove " + std::to_string(mid_x) + " " + std::to_string(mid_y));
    return false;
  })) << "the pointer never came onto the icon";
  display.Run("xdotool mousemove " + std::to_string(mid_x + 2) + " " + std::to_string(mid_y + 1));
  ASSERT_TRUE(RunUntil([&] {
    return std::find(recorder.moved.begin(), recorder.moved.end(),
                     std::to_string(mid_x + 2) + "," + std::to_string(mid_y + 1)) != recorder.moved.end();
  })) << ::testing::PrintToString(recorder.moved);

  struct Case {
    const char* clicks;
    std::vector<std::string> heard;
  } cases[] = {
      {"click --repeat 2 --delay 60 1", {"activated 5", "twice 5"}},
      {"click --repeat 3 --delay 60 1", {"activated 5", "twice 5", "activated 5"}},
      {"click --repeat 2 --delay 700 1", {"activated 5", "activated 5"}},
      {"click --repeat 2 --delay 60 3", {"menu 5"}},
      {"click --repeat 2 --delay 60 2", {"secondary 5", "secondary 5"}},
  };
  for (const Case& c : cases) {
    recorder.seen.clear();
    display.Run(std::string("xdotool ") + c.clicks + " mousemove_relative 1 0 mousemove_relative -- -1 0");
    // The moves after the clicks come back after the clicks' events: once one is heard, all are.
    const size_t moves = recorder.moved.size();
    ASSERT_TRUE(RunUntil([&] { return recorder.moved.size() >= moves + 1 && recorder.seen.size() >= c.heard.size(); }))
        << c.clicks << ": " << ::testing::PrintToString(recorder.seen);
    EXPECT_EQ(recorder.seen, c.heard) << c.clicks;
    // Apart from the next case's first press by more than the double-click time.
    usleep(700 * 1000);
  }
  dock.reset();
  tray.Terminate(/*force=*/false, /*wait=*/true);
}

}  // namespace
}  // namespace platform
