// The pointer on a frameless platform window's caption (the area a hit-test provider answers as the
// caption, as a page's drag areas do) on an X server of the test's own with openbox: a press and a
// drag move the window through the window manager, a window that may not move keeps its place and
// its views have the press, and a double click maximizes it.
#include "runtime/win/window_pointer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/views/widget.h"
#include "runtime/win/tests/display_window_test.h"

namespace runtime {
namespace {

// The top 30 units of the window are its caption.
class CaptionStrip : public WindowHitTestProvider {
 public:
  int32_t HitTestWindowPoint(const WindowPoint& point) override { return point.y < 30 ? views::kHitCaption : 0; }
};

// Counts the presses and releases the window's views are given.
class PressCounter : public views::WidgetEventHandler {
 public:
  void OnMouseEvent(const views::MouseEvent& event) override {
    presses += event.type() == views::kEventMousePressed;
    releases += event.type() == views::kEventMouseReleased;
  }
  int32_t presses = 0;
  int32_t releases = 0;
};

using WindowPointerTest = DisplayWindowTest;

TEST_F(WindowPointerTest, TheCaptionMovesTheWindowThroughTheWindowManager) {
  VirtualXDisplay display({.width = 800, .height = 600, .window_manager = true});
  if (!display.ok()) GTEST_SKIP() << display.skip_reason();
  ASSERT_TRUE(Connect(display));

  struct Case {
    const char* name;
    bool movable;
    // xdotool's actions from the caption's point (150, 110) on the screen.
    const char* actions;
    // Where the window is after them, and whether its views had a press.
    int32_t x, y;
    bool maximized;
    bool views_pressed;
  };
  const Case cases[] = {
      {"drag", true, "mousedown 1 mousemove 155 110", 195, 150, false, false},
      {"may not move", false, "mousedown 1 mousemove 250 160 mouseup 1", 100, 100, false, true},
      {"double click", true, "click --repeat 2 --delay 20 1", 0, 0, true, false},
  };
  CaptionStrip caption;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<WidgetWindow> window = Make("({ width: 300, height: 200, frame: false })");
    window->AddHitTestProvider(&caption);
    window->SetMoveAllowed(c.movable);
    window->SetBounds({100, 100, 300, 200}, false);
    PressCounter counter;
    window->widget()->AddPreTargetHandler(&counter);
    window->Show();
    ASSERT_TRUE(Shown(display, *window));
    ASSERT_TRUE(RunUntil([&] { return window->GetBounds().x == 100 && window->GetBounds().y == 100; }));
    display.Run("xdotool mousemove 150 110 " + std::string(c.actions));
    if (std::string(c.name) == "drag") {
      // The drag past 4 units starts the window manager's move from that point (155, 110); the
      // window follows the pointer once the window manager has it, until the button comes up.
      ASSERT_TRUE(RunUntil([&] { return window->pointer_input()->window_manager_has_pointer(); }));
      display.Run("xdotool mousemove 250 160 mouseup 1");
      EXPECT_TRUE(RunUntil([&] { return window->GetBounds().x == c.x && window->GetBounds().y == c.y; }));
    } else if (c.maximized) {
      EXPECT_TRUE(RunUntil([&] { return window->IsMaximized(); }));
    } else {
      EXPECT_TRUE(RunUntil([&] { return counter.releases == 1; }));
    }
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(window->IsMaximized(), c.maximized);
    if (!c.maximized) {
      EXPECT_EQ(window->GetBounds().x, c.x);
      EXPECT_EQ(window->GetBounds().y, c.y);
    }
    EXPECT_EQ(counter.presses > 0, c.views_pressed);
    window->widget()->RemovePreTargetHandler(&counter);
    window->RemoveHitTestProvider(&caption);
  }
}

}  // namespace
}  // namespace runtime
