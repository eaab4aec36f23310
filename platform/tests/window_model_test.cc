// The window model: activation rules, ownership on destruction, re-entrant delegates and the state
// file.
#include "platform/window/window_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include <functional>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "platform/window/window_styles.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

// Logs every message as "<name>:<what>"; `on_close` runs for a close request.
class LoggingDelegate : public WindowModelDelegate {
 public:
  // The log is borrowed, not owned. Delegates of one test share the same vector, so the order of
  // its entries shows how the calls to different windows interleave.
  LoggingDelegate(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  void OnCloseRequest() override {
    // The request is logged before the callback runs, because the callback may destroy the window
    // and so re-enter this delegate through OnDestroy. That keeps "close-request" ahead of
    // "destroy" in the log.
    Log("close-request");
    if (on_close) on_close();
  }
  void OnDestroy() override { Log("destroy"); }
  void OnActivationChange(bool active) override { Log(active ? "active" : "inactive"); }
  void OnVisibilityChange(bool visible) override { Log(visible ? "shown" : "hidden"); }
  // Only the size goes into the log. A pure move would be logged with an unchanged size, so
  // position has to be checked through the model or the message observer.
  void OnBoundsChange(const ScreenRect&, const ScreenRect& now) override {
    Log("bounds " + std::to_string(now.width) + "x" + std::to_string(now.height));
  }
  void OnShowStateChange(WindowShowState, WindowShowState now) override {
    Log(std::string(WindowShowStateName(now)));
  }
  void OnEnabledChange(bool enabled) override { Log(enabled ? "enabled" : "disabled"); }

  // Empty by default, in which case a close request is merely logged. A test sets it after
  // creating the window, since the callback needs the handle.
  std::function<void()> on_close;

 private:
  void Log(const std::string& what) { log_->push_back(name_ + ":" + what); }
  std::string name_;
  std::vector<std::string>* log_;
};

class WindowModelTest : public ::testing::Test {
 protected:
  // The window starts hidden at the origin, 100x50, with the style words that WindowCreateParams
  // defaults to. An owner of 0 means none. The client sizes expected in the tests below are worked
  // out from this size.
  WindowHandle Make(LoggingDelegate* delegate, WindowHandle owner = 0) {
    WindowCreateParams params;
    params.bounds = {0, 0, 100, 50};
    params.owner = owner;
    return model_.Create(params, delegate);
  }

  std::vector<std::string> log_;
  WindowModel model_;
};

TEST(WindowStylesTest, FramesFollowTheStyleWordsAndTheirNamesAreListed) {
  struct Case {
    uint32_t style;
    uint32_t ex_style;
    // The order is left, top, right, bottom. In the rows below a thick frame takes 8 on each side
    // and a plain caption's border 3. A caption adds 23 at the top (31 - 8, 26 - 3), or 17 for a
    // tool window (25 - 8).
    FrameMetrics frame;
  } cases[] = {
      {kStyleOverlappedWindow, 0, {8, 31, 8, 8}},
      {kStyleCaption | kStyleMinimizeBox, 0, {3, 26, 3, 3}},
      {kStyleCaption | kStyleThickFrame, kExStyleToolWindow, {8, 25, 8, 8}},
      {kStyleThickFrame, 0, {8, 8, 8, 8}},
      {kStyleMinimizeBox | kStyleMaximizeBox, 0, {0, 0, 0, 0}},
      // Half the caption bits are a border, not a caption.
      {0x00800000, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameForStyle(c.style, c.ex_style), c.frame) << std::hex << c.style;
  // The frame {8, 31, 8, 8} is added around the rectangle: x 10 - 8 = 2, y 20 - 31 = -11, width
  // 100 + 16 = 116, height 50 + 39 = 89.
  EXPECT_EQ(AdjustRectForStyle({10, 20, 100, 50}, kStyleOverlappedWindow, 0), (ScreenRect{2, -11, 116, 89}));
  // 0x7FFFFFF0 + 16 is one more than a signed 32-bit width can hold, so the result saturates at
  // the maximum instead of wrapping to a negative width.
  EXPECT_EQ(AdjustRectForStyle({0, 0, 0x7FFFFFF0, 0}, kStyleOverlappedWindow, 0).width, 0x7FFFFFFF);
  // The visible bit is set but gets no name in the list.
  EXPECT_THAT(StyleNames(kStyleOverlappedWindow | kStyleVisible),
              ElementsAre("caption", "thick-frame", "minimize-box", "maximize-box"));
  // The names come in the function's own order, as an OR of bits carries none, and the bit 0x1,
  // which has no name, is left out.
  EXPECT_THAT(ExStyleNames(kExStyleNoActivate | kExStyleTransparent | 0x1), ElementsAre("transparent", "no-activate"));
}

TEST_F(WindowModelTest, StylesSetTheClientAreaWhenTheDesktopDrawsTheFrame) {
  // Client area notifications are counted rather than logged, which lets the test tell a real
  // change from a call that leaves the area as it was.
  struct FrameLog : LoggingDelegate {
    using LoggingDelegate::LoggingDelegate;
    void OnClientAreaChange() override { ++changes; }
    int changes = 0;
  } delegate("w", &log_);
  const WindowHandle w = Make(&delegate);
  // Until the desktop draws the frame, the style takes nothing from the window and the client area
  // is the whole bounds.
  EXPECT_EQ(model_.GetClientRect(w), (ScreenRect{0, 0, 100, 50}));
  model_.SetSystemFrame(w, true);
  // The default style's frame is now taken off: 100 - 8 - 8 = 84 and 50 - 31 - 8 = 11.
  EXPECT_EQ(model_.GetClientRect(w), (ScreenRect{0, 0, 84, 11}));
  model_.SetStyle(w, kStyleCaption);
  // A caption without a thick frame leaves 100 - 3 - 3 = 94 by 50 - 26 - 3 = 21.
  EXPECT_EQ(model_.GetClientRect(w), (ScreenRect{0, 0, 94, 21}));
  model_.SetExStyle(w, kExStyleLayered);
  // The two changes are the system frame and the new style. The layered bit does not alter the
  // frame, so it brings no notification.
  EXPECT_EQ(delegate.changes, 2);
  // Too small a window has no client area, never a negative one.
  model_.SetBounds(w, {0, 0, 4, 4});
  // The frame needs 6 across and 29 down, so 4x4 would give -2 by -25; both are held at 0.
  EXPECT_EQ(model_.GetClientRect(w), (ScreenRect{0, 0, 0, 0}));
  // The visible bit shows the window without activating it.
  model_.SetStyle(w, kStyleCaption | kStyleVisible);
  EXPECT_TRUE(model_.IsVisible(w));
  EXPECT_EQ(model_.active_window(), 0);
  EXPECT_EQ(model_.GetStyle(w), kStyleCaption | kStyleVisible);
  // A handle the model does not know reads as style 0, and setting its style reports failure.
  EXPECT_EQ(model_.GetStyle(999), 0u);
  EXPECT_FALSE(model_.SetStyle(999, 0));
}

// A window manager's frame extents replace the style's frame: the bounds stay and the client area
// is what is left; a window sized by its content keeps its client area, the bounds around it.
TEST_F(WindowModelTest, AWindowManagersFrameExtentsAreTheFrame) {
  struct FrameLog : LoggingDelegate {
    using LoggingDelegate::LoggingDelegate;
    void OnClientAreaChange() override { ++changes; }
    int changes = 0;
  } delegate("w", &log_), sized_delegate("s", &log_);
  const WindowHandle w = Make(&delegate);
  model_.SetSystemFrame(w, true);
  const ScreenRect bounds = model_.GetBounds(w);
  model_.SetFrameExtents(w, FrameMetrics{1, 20, 1, 5});
  EXPECT_EQ(model_.GetBounds(w), bounds);
  EXPECT_EQ(model_.GetClientRect(w), (ScreenRect{0, 0, bounds.width - 2, bounds.height - 25}));
  // Content bounds are the client area in screen coordinates, so the origin moves by the left and
  // top extents, while the client rectangle starts at 0,0. Here the size is 100 - 1 - 1 = 98 by 50
  // - 20 - 5 = 25.
  EXPECT_EQ(model_.GetContentBounds(w), (ScreenRect{bounds.x + 1, bounds.y + 20, bounds.width - 2, bounds.height - 25}));
  EXPECT_EQ(model_.GetFrameMetrics(w), (FrameMetrics{1, 20, 1, 5}));
  // The same extents again change nothing; none brings the style's frame back.
  model_.SetFrameExtents(w, FrameMetrics{1, 20, 1, 5});
  EXPECT_EQ(delegate.changes, 2);
  model_.SetFrameExtents(w, std::nullopt);
  EXPECT_EQ(model_.GetFrameMetrics(w), FrameForStyle(model_.GetStyle(w), model_.GetExStyle(w)));

  const WindowHandle sized = Make(&sized_delegate);
  model_.SetSystemFrame(sized, true);
  // This has to be set before the extents arrive: it decides that the bounds give way and the
  // content stays put, the reverse of the first window.
  model_.SetKeepsClientSize(sized, true);
  const ScreenRect content = model_.GetContentBounds(sized);
  model_.SetFrameExtents(sized, FrameMetrics{2, 30, 2, 2});
  EXPECT_EQ(model_.GetContentBounds(sized), content);
  // The bounds grow outwards from the kept content: left 2 and top 30 come off the origin, 2 + 2
  // is added to the width and 30 + 2 to the height.
  EXPECT_EQ(model_.GetBounds(sized), (ScreenRect{content.x - 2, content.y - 30, content.width + 4, content.height + 32}));
  EXPECT_FALSE(model_.SetFrameExtents(999, FrameMetrics{}));
}

TEST_F(WindowModelTest, TheStackingOrderKeepsAlwaysOnTopWindowsAndTheTaskbarAbove) {
  LoggingDelegate a_delegate("a", &log_), b_delegate("b", &log_);
  const WindowHandle a = Make(&a_delegate), b = Make(&b_delegate);
  // The taskbar is an entry the model provides itself; no test creates it. A class name without a
  // window gives 0.
  EXPECT_EQ(model_.FindWindowByClassName(kTaskbarWindowClass), kTaskbarWindow);
  EXPECT_EQ(model_.FindWindowByClassName("Other"), 0);
  // The order runs from top to bottom. A new window goes to the top of the normal band, which
  // still lies under the taskbar.
  EXPECT_THAT(model_.stacking_order(), ElementsAre(kTaskbarWindow, b, a));
  // Activation raises a window within its band.
  model_.Show(a, true);
  EXPECT_THAT(model_.stacking_order(), ElementsAre(kTaskbarWindow, a, b));
  model_.SetTopmost(b, true);
  // Becoming topmost puts the window at the head of the upper band, above even the taskbar.
  EXPECT_THAT(model_.stacking_order(), ElementsAre(b, kTaskbarWindow, a));
  EXPECT_TRUE(model_.PlaceBelow(b, kTaskbarWindow));
  // The taskbar belongs to the upper band, so a window placed below it stays topmost.
  EXPECT_THAT(model_.stacking_order(), ElementsAre(kTaskbarWindow, b, a));
  EXPECT_TRUE(model_.IsTopmost(b));
  // A window placed below a normal window joins the normal band.
  EXPECT_TRUE(model_.PlaceBelow(b, a));
  EXPECT_FALSE(model_.IsTopmost(b));
  EXPECT_THAT(model_.stacking_order(), ElementsAre(kTaskbarWindow, a, b));
  EXPECT_TRUE(model_.RaiseToTop(b));
  EXPECT_THAT(model_.stacking_order(), ElementsAre(kTaskbarWindow, b, a));
  // An unknown reference window, the window itself and an unknown window to move are all refused.
  EXPECT_FALSE(model_.PlaceBelow(b, 999));
  EXPECT_FALSE(model_.PlaceBelow(b, b));
  EXPECT_FALSE(model_.PlaceBelow(999, a));
  model_.Destroy(b);
  EXPECT_THAT(model_.stacking_order(), ElementsAre(kTaskbarWindow, a));
}

TEST_F(WindowModelTest, CompositorAttributesAndRegisteredMessages) {
  LoggingDelegate delegate("w", &log_);
  const WindowHandle w = Make(&delegate);
  EXPECT_TRUE(model_.SetCompositorAttribute(w, kAttributeSystemBackdrop, kBackdropMainWindow));
  EXPECT_TRUE(model_.SetCompositorAttribute(w, kAttributeCaptionColor, kCaptionColorNone));
  EXPECT_TRUE(model_.SetCompositorAttribute(w, kAttributeDarkMode, 1));
  // An attribute the model does not know is refused and not stored, so reading it below gives no
  // value rather than 0.
  EXPECT_FALSE(model_.SetCompositorAttribute(w, 21, 1));
  EXPECT_EQ(model_.GetCompositorAttribute(w, kAttributeSystemBackdrop), kBackdropMainWindow);
  EXPECT_EQ(model_.GetCompositorAttribute(w, kAttributeDarkMode), 1u);
  EXPECT_EQ(model_.GetCompositorAttribute(w, 21), std::nullopt);
  model_.set_supports_system_backdrop(false);
  EXPECT_FALSE(model_.SetCompositorAttribute(w, kAttributeSystemBackdrop, kBackdropNone));
  // The refused call leaves the earlier value in place; turning support off does not erase it.
  EXPECT_EQ(model_.GetCompositorAttribute(w, kAttributeSystemBackdrop), kBackdropMainWindow);
  // Registered names are numbered from 0xC000 up, the range Windows keeps for them. Asking again
  // for a name must return the same number, or senders and receivers would disagree.
  const uint32_t first = model_.RegisterWindowMessage("TaskbarCreated");
  EXPECT_GE(first, 0xC000u);
  EXPECT_EQ(model_.RegisterWindowMessage("TaskbarCreated"), first);
  EXPECT_NE(model_.RegisterWindowMessage("Other"), first);
}

TEST_F(WindowModelTest, AtMostOneWindowIsActiveAndOnlyAShownEnabledNormalOneCanBe) {
  LoggingDelegate a_delegate("a", &log_), b_delegate("b", &log_);
  WindowHandle a = Make(&a_delegate), b = Make(&b_delegate);
  EXPECT_FALSE(model_.Activate(a));  // hidden
  model_.Show(a, true);
  model_.Show(b, true);
  EXPECT_EQ(model_.active_window(), b);
  // The old window hears that it is inactive before the new one hears that it is active, so no
  // delegate sees two active windows at once.
  EXPECT_THAT(log_, ElementsAre("a:shown", "a:active", "b:shown", "a:inactive", "b:active"));

  // Each of these takes the focus away from the active window, and refuses it afterwards.
  const std::vector<std::function<void()>> kLosesFocus = {
      [&] { model_.SetShowState(b, WindowShowState::kMinimized); },
      [&] { model_.SetEnabled(b, false); },
      [&] { model_.Hide(b); },
  };
  for (const auto& lose : kLosesFocus) {
    // Each round first undoes what the previous one did, whether minimized, disabled or hidden.
    // Show comes last because it can activate only a window that is already eligible.
    model_.SetShowState(b, WindowShowState::kNormal);
    model_.SetEnabled(b, true);
    model_.Show(b, true);
    ASSERT_EQ(model_.active_window(), b);
    lose();
    // Window a is still shown and enabled, yet the focus is not handed on to it: no window is
    // active.
    EXPECT_EQ(model_.active_window(), 0);
    EXPECT_FALSE(model_.Activate(b));
  }
}

TEST_F(WindowModelTest, DestroyingAWindowDestroysTheWindowsItOwnsFirst) {
  LoggingDelegate owner_delegate("owner", &log_), child_delegate("child", &log_), other_delegate("other", &log_);
  WindowHandle owner = Make(&owner_delegate);
  WindowHandle child = Make(&child_delegate, owner);
  WindowHandle other = Make(&other_delegate);
  model_.Show(owner, true);
  // Drops the entries from showing the owner, leaving just those of the destruction.
  log_.clear();
  EXPECT_TRUE(model_.Destroy(owner));
  // The owner is deactivated only once its child is gone. The child was never shown, so it hears
  // nothing but its destruction, and the visible owner gets no "hidden" either.
  EXPECT_THAT(log_, ElementsAre("child:destroy", "owner:inactive", "owner:destroy"));
  EXPECT_FALSE(model_.Exists(child));
  EXPECT_THAT(model_.windows(), ElementsAre(other));
  EXPECT_FALSE(model_.Destroy(owner));
  // An owner chain never loops back.
  EXPECT_FALSE(model_.SetOwner(other, other));
}

TEST_F(WindowModelTest, ACloseRequestDoesNothingUnlessTheDelegateDestroysTheWindow) {
  LoggingDelegate delegate("w", &log_);
  WindowHandle w = Make(&delegate);
  // True means that the window exists and was asked, not that it closed.
  EXPECT_TRUE(model_.RequestClose(w));
  EXPECT_TRUE(model_.Exists(w));
  // The window is destroyed while RequestClose is still running, so the model must not rely on the
  // window's entry after the delegate returns.
  delegate.on_close = [&] { model_.Destroy(w); };
  EXPECT_TRUE(model_.RequestClose(w));
  EXPECT_FALSE(model_.Exists(w));
  EXPECT_THAT(log_, ElementsAre("w:close-request", "w:close-request", "w:destroy"));
  EXPECT_FALSE(model_.RequestClose(w));
}

TEST_F(WindowModelTest, TheStateFileFollowsEveryChangeInCreationOrder) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath file = dir.GetPath().Append("state.json");
  // A separate model, since the fixture's own is built without a state file.
  WindowModel model(file);
  // The file is read straight after each change, so the model has to have written it by the time
  // the changing call returns.
  auto read = [&] {
    std::string text;
    base::ReadFileToString(file, &text);
    return text;
  };
  // A new window's style words, by name.
  const std::string styles = ",\"style\":[\"caption\",\"thick-frame\",\"minimize-box\",\"maximize-box\"],\"exStyle\":[]";
  // The title needs escaping in JSON, the height of -4 is stored as 0, and a window may have no
  // delegate.
  WindowHandle first = model.Create({"first \"quoted\"\n", {1, 2, 30, -4}, 0}, nullptr);
  // Numbers in "stack" are positions in the "windows" array, not handles, listed from the top
  // down; the taskbar appears by name.
  EXPECT_EQ(read(),
            "{\"windows\":[{\"title\":\"first \\\"quoted\\\"\\u000a\",\"x\":1,\"y\":2,\"width\":30,\"height\":0,"
            "\"content\":{\"x\":1,\"y\":2,\"width\":30,\"height\":0},\"visible\":false,\"focused\":false,\"state\":\"normal\"" + styles + "}],\"stack\":[\"taskbar\",0]}");
  WindowHandle second = model.Create({"second", {0, 0, 10, 10}, 0}, nullptr);
  model.Show(second, true);
  model.SetShowState(first, WindowShowState::kFullScreen);
  // Going full-screen does not take the focus: the second window stays focused and above the
  // first.
  EXPECT_EQ(read(),
            "{\"windows\":[{\"title\":\"first \\\"quoted\\\"\\u000a\",\"x\":1,\"y\":2,\"width\":30,\"height\":0,"
            "\"content\":{\"x\":1,\"y\":2,\"width\":30,\"height\":0},\"visible\":false,\"focused\":false,\"state\":\"full-screen\"" + styles + "},"
            "{\"title\":\"second\",\"x\":0,\"y\":0,\"width\":10,\"height\":10,"
            "\"content\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10},\"visible\":true,\"focused\":true,\"state\":\"normal\"" + styles + "}],\"stack\":[\"taskbar\",1,0]}");
  model.Destroy(first);
  // A disabled window says so; reported views follow, in the order given, with the focused one.
  model.SetEnabled(second, false);
  EXPECT_TRUE(model.SetViewRecords(second, {{"root", {0, 0, 10, 10}, true}, {"menu \"bar\"", {0, 0, 0, 0}, false}},
                                   "root"));
  // With the first window gone, the second moves to position 0. "enabled" is written only when
  // false, and "views" only once views were reported. Disabling also cleared "focused" but left
  // "visible".
  EXPECT_EQ(read(),
            "{\"windows\":[{\"title\":\"second\",\"x\":0,\"y\":0,\"width\":10,\"height\":10,"
            "\"content\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10},\"visible\":true,\"focused\":false,\"state\":\"normal\"" + styles + ",\"enabled\":false,"
            "\"views\":{\"root\":{\"x\":0,\"y\":0,\"width\":10,\"height\":10,\"visible\":true},"
            "\"menu \\\"bar\\\"\":{\"x\":0,\"y\":0,\"width\":0,\"height\":0,\"visible\":false}},"
            "\"focusedView\":\"root\"}],\"stack\":[\"taskbar\",0]}");
  EXPECT_EQ(model.GetFocusedViewName(second), "root");
  EXPECT_FALSE(model.SetViewRecords(first, {}, ""));
  model.Destroy(second);
  // With no windows left, the stack is omitted as well, taskbar included.
  EXPECT_EQ(read(), "{\"windows\":[]}");
}

// Each change reaches the window's message observer as a numbered message, before the delegate.
class MessageLog : public WindowMessageObserver {
 public:
  explicit MessageLog(std::vector<std::string>* log) : log_(log) {}
  void OnWindowMessage(uint32_t message, uint64_t w_param, int64_t l_param) override {
    char text[64];
    // The longest text is 54 characters (6 + 8 hex digits, a space and 20 digits, 3 + 16 hex
    // digits), so 64 bytes hold it with its terminator.
    snprintf(text, sizeof(text), "msg 0x%04x %llu 0x%llx", message, static_cast<unsigned long long>(w_param),
             static_cast<unsigned long long>(l_param));
    log_->push_back(text);
  }

 private:
  std::vector<std::string>* log_;
};

TEST_F(WindowModelTest, ChangesAreNumberedMessagesFirst) {
  LoggingDelegate delegate("a", &log_);
  MessageLog messages(&log_);
  const WindowHandle a = Make(&delegate);
  // The observer and the delegate write to one log, which is how the test sees that each message
  // comes first. Attached after creation, the observer hears only later changes.
  ASSERT_TRUE(model_.SetMessageObserver(a, &messages));
  EXPECT_FALSE(model_.SetMessageObserver(a + 1, &messages));
  model_.Show(a, true);
  model_.SetBounds(a, {-2, 3, 640, 480});
  model_.SetBounds(a, {-2, 3, 640, 480});  // no change, no message
  model_.SetShowState(a, WindowShowState::kMaximized);
  model_.SetEnabled(a, false);
  model_.SetTitle(a, "t");
  model_.RequestClose(a);
  model_.Destroy(a);
  // Position and size are packed as two 16-bit halves, x or width in the low one: -2 and 3 give
  // 0xfffe and 0x3, so 0x3fffe; 640 and 480 give 0x280 and 0x1e0, so 0x1e00280. Disabling the
  // active window deactivates it first, and the title change is a message with no delegate call.
  EXPECT_THAT(log_, ElementsAre("msg 0x0018 1 0x0", "a:shown", "msg 0x0006 1 0x0", "a:active",
                                "msg 0x0003 0 0x3fffe", "msg 0x0005 0 0x1e00280", "a:bounds 640x480",
                                "msg 0x0005 2 0x1e00280", "a:maximized", "msg 0x0006 0 0x0", "a:inactive",
                                "msg 0x000a 0 0x0", "a:disabled", "msg 0x000c 0 0x0", "msg 0x0010 0 0x0",
                                "a:close-request", "msg 0x0002 0 0x0", "a:destroy"));
}

}  // namespace
}  // namespace platform
