/*
 * Drives the mouse, wheel and fling input code with hand-made events and compares the fields that
 * come out. The fixture owns a window in the process-wide window model; its messages are packed by
 * Send and turned into input events, while the platform event tests fill structs and convert
 * those. Click counting keeps state between calls, so it is reset before each fixture test and
 * again before each table case, and the steps within a case must run in order. The fling tests
 * need no window: they feed gestures with set times to a fresh tracker and read its state after
 * them.
 */
#include "engine/browser/mouse_event_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/browser/fling_boost_tracker.h"
#include "platform/window/system_metrics.h"

namespace engine {
namespace {

// Internal values are microseconds, so At(50) is 1'000'050'000. The large base keeps At(0) apart
// from the null time, which the fling tests read as "no window open".
base::TimeTicks At(int64_t ms) { return base::TimeTicks::FromInternalValue(1'000'000'000 + ms * 1000); }

class MouseEventConversionTest : public testing::Test {
 protected:
  // Click state and keyboard flags outlive a test, so both start from a known value here. The
  // window's origin (100, 50) is what separates client from screen coordinates in the expectations
  // below.
  void SetUp() override {
    ResetClickStateForTesting();
    platform::WindowCreateParams params;
    params.title = "input";
    params.bounds = {100, 50, 400, 300};
    window_ = model().Create(params, &delegate_);
    model().SetKeyboardFlags(0);
  }
  // The model is a singleton and the window was given a pointer to delegate_, so the window goes
  // before the fixture's members do.
  void TearDown() override { model().Destroy(window_); }

  static platform::WindowModel& model() { return platform::WindowModel::Get(); }

  // x and y are client coordinates and may be negative. The key state is passed on as it stands,
  // so it can also carry the word that names an extra button.
  MouseInputEvent Send(uint32_t message, int32_t x, int32_t y, int64_t ms, uint64_t key_state = 0) {
    return BuildMouseEventFromMessage(window_, message, key_state, platform::PackWindowMessageWords(x, y), At(ms),
                                      kPointerTypeMouse);
  }

  platform::WindowModelDelegate delegate_;
  platform::WindowHandle window_ = 0;
};

TEST_F(MouseEventConversionTest, ClickCountsFollowButtonPlaceAndTime) {
  // The positions in the table rest on this width: 2 px to either side of the first click still
  // counts, 3 px does not.
  ASSERT_EQ(platform::GetSystemMetric(platform::kMetricDoubleClickWidth), 4);
  using platform::kWindowMessageLeftButtonDown;
  struct Step {
    uint32_t message;
    int32_t x;
    int32_t y;
    int64_t ms;
    // The count expected on this event, moves included: a move within the area still reports 1,
    // one that leaves it reports 0.
    int32_t clicks;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"double click", {{kWindowMessageLeftButtonDown, 10, 10, 0, 1}, {kWindowMessageLeftButtonDown, 10, 10, 100, 2}}},
      {"right down between",
       {{kWindowMessageLeftButtonDown, 10, 10, 0, 1},
        {platform::kWindowMessageRightButtonDown, 10, 10, 50, 1},
        {kWindowMessageLeftButtonDown, 10, 10, 100, 1}}},
      {"move away resets",
       {{kWindowMessageLeftButtonDown, 10, 10, 0, 1},
        {platform::kWindowMessageMouseMove, 13, 10, 50, 0},
        {kWindowMessageLeftButtonDown, 10, 10, 100, 1}}},
      {"move nearby keeps",
       {{kWindowMessageLeftButtonDown, 10, 10, 0, 1},
        {platform::kWindowMessageMouseMove, 12, 8, 50, 1},
        {kWindowMessageLeftButtonDown, 10, 10, 100, 2}}},
      {"third down in the first click's area",
       {{kWindowMessageLeftButtonDown, 10, 10, 0, 1},
        {kWindowMessageLeftButtonDown, 12, 10, 100, 2},
        {kWindowMessageLeftButtonDown, 8, 10, 200, 3}}},
      {"too late", {{kWindowMessageLeftButtonDown, 10, 10, 0, 1}, {kWindowMessageLeftButtonDown, 10, 10, 501, 1}}},
      {"just in time", {{kWindowMessageLeftButtonDown, 10, 10, 0, 1}, {kWindowMessageLeftButtonDown, 10, 10, 500, 2}}},
      {"up keeps the count",
       {{kWindowMessageLeftButtonDown, 10, 10, 0, 1},
        {platform::kWindowMessageLeftButtonUp, 10, 10, 20, 1},
        {platform::kWindowMessageLeftButtonDoubleClick, 10, 10, 100, 2}}},
  };
  // The cases reuse the same place and the same times from 0 on, so a count left by one case would
  // leak into the next without the reset. In the third-down case x goes 10, 12, 8: the last is 4
  // px from the second click but 2 px from the first, so the area stays where the first click put
  // it. The two time cases fix the limit: 500 ms still makes a double click, 501 ms does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetClickStateForTesting();
    for (const Step& step : c.steps) {
      // The time names the failing step, as no two steps of a case share one.
      SCOPED_TRACE(step.ms);
      EXPECT_EQ(Send(step.message, step.x, step.y, step.ms).click_count, step.clicks);
    }
  }
}

TEST_F(MouseEventConversionTest, MessagesGiveTypesButtonsAndPositions) {
  // The negative y checks that the packed coordinate keeps its sign.
  MouseInputEvent down = Send(platform::kWindowMessageRightButtonDown, 7, -3, 0,
                              platform::kMouseKeyRightButton | platform::kMouseKeyShift);
  EXPECT_EQ(down.type, kMouseDown);
  EXPECT_EQ(down.pointer.button, kRightButton);
  EXPECT_EQ(down.pointer.position_y, -3.0f);
  // Screen is client plus window origin: 7 + 100 = 107, and -3 + 50 = 47 for y.
  EXPECT_EQ(down.pointer.screen_x, 107.0f);
  EXPECT_EQ(down.pointer.screen_y, 47.0f);
  EXPECT_EQ(down.pointer.pointer_id, MouseInputEvent::kMousePointerId);
  // NaN never equals itself, so a plain comparison with the expected value would fail.
  EXPECT_TRUE(std::isnan(down.pointer.pressure));
  EXPECT_EQ(down.modifiers, kShiftKey | kRightButtonDown);

  // Alt comes from the keyboard's state.
  model().SetKeyboardFlags(1u << 3);
  // Two buttons are held during the move, but the event has room for one: middle wins over right.
  // The modifiers still carry both.
  MouseInputEvent move = Send(platform::kWindowMessageMouseMove, 1, 1, 10,
                              platform::kMouseKeyMiddleButton | platform::kMouseKeyRightButton);
  EXPECT_EQ(move.type, kMouseMove);
  EXPECT_EQ(move.pointer.button, kMiddleButton);
  EXPECT_EQ(move.modifiers, kAltKey | kMiddleButtonDown | kRightButtonDown);

  // Both extra buttons share one message; the word in the key state decides between back and
  // forward.
  MouseInputEvent back = Send(platform::kWindowMessageExtraButtonUp, 1, 1, 20, platform::kMouseFirstExtraButtonWord);
  EXPECT_EQ(back.type, kMouseUp);
  EXPECT_EQ(back.pointer.button, kBackButton);
  MouseInputEvent forward =
      Send(platform::kWindowMessageExtraButtonDown, 1, 1, 30, platform::kMouseSecondExtraButtonWord);
  EXPECT_EQ(forward.type, kMouseDown);
  EXPECT_EQ(forward.pointer.button, kForwardButton);

  // A leave is a move to where the cursor is, in the window's client coordinates.
  model().MovePointer(130, 80);
  // The packed (5, 5) and the left button are there to be ignored: the position comes from the
  // pointer, 130 - 100 = 30 and 80 - 50 = 30, and no button is reported.
  MouseInputEvent leave = Send(platform::kWindowMessageMouseLeave, 5, 5, 40, platform::kMouseKeyLeftButton);
  EXPECT_EQ(leave.type, kMouseMove);
  EXPECT_EQ(leave.pointer.button, kNoButton);
  EXPECT_EQ(leave.pointer.position_x, 30.0f);
  EXPECT_EQ(leave.pointer.position_y, 30.0f);

  // A message that is no mouse message gives an undefined type, which callers can test for.
  MouseInputEvent other = Send(platform::kWindowMessageKeyDown, 1, 1, 50);
  EXPECT_EQ(other.type, kInputEventUndefined);
}

TEST_F(MouseEventConversionTest, PlatformEvents) {
  PlatformMouseEvent pressed;
  pressed.kind = kPlatformMousePressed;
  // As the expectations show, bit 11 is the left button, bit 13 the right one and bit 2 Control.
  // Two buttons are down, so changed_button_flags has to settle which one the press is about.
  pressed.flags = (1u << 11) | (1u << 13) | (1u << 2);
  pressed.changed_button_flags = 1u << 11;
  pressed.click_count = 2;
  pressed.location = {5, 6};
  pressed.root_location = {50, 60};
  pressed.pointer_details.twist = 33.9f;
  MouseInputEvent out = MakeMouseEvent(pressed);
  EXPECT_EQ(out.type, kMouseDown);
  EXPECT_EQ(out.pointer.button, kLeftButton);  // the button that changed
  EXPECT_EQ(out.click_count, 2);
  EXPECT_EQ(out.modifiers, kControlKey | kLeftButtonDown | kRightButtonDown);
  // The twist is cut to a whole number, not rounded: 33.9 gives 33.
  EXPECT_EQ(out.pointer.twist, 33);
  EXPECT_EQ(out.pointer.screen_x, 50.0f);

  PlatformMouseEvent dragged;
  dragged.kind = kPlatformMouseDragged;
  dragged.flags = (1u << 11) | (1u << 13) | kPlatformFlagRawMovement;
  dragged.movement = {3, -2};
  // No root_location is set here, so the screen position has to come from the provider.
  dragged.root_location_provider = [] { return render_common::PointF{9, 9}; };
  out = MakeMouseEvent(dragged);
  EXPECT_EQ(out.type, kMouseMove);
  EXPECT_EQ(out.pointer.button, kRightButton);  // right before left
  EXPECT_EQ(out.pointer.movement_y, -2);
  EXPECT_EQ(out.pointer.movement_flag, 1);
  EXPECT_EQ(out.pointer.screen_y, 9.0f);

  PlatformMouseEvent exited;
  exited.kind = kPlatformMouseExited;
  // Both values of exit_to_child end up as a move for now; with leave events turned on the second
  // expectation would be the one to look at.
  exited.exit_to_child = true;
  EXPECT_EQ(MakeMouseEvent(exited).type, kMouseMove);
  exited.exit_to_child = false;
  EXPECT_EQ(MakeMouseEvent(exited).type, kMouseMove);  // leave events are off by default

  // An event with its window message is built from the message, positioned by the event.
  PlatformMouseEvent native = pressed;
  // The copy still says click count 2 and location (5, 6), while the message says (1, 2), so each
  // field shows its source. The count is 1 because the message is counted afresh, x is 5 from the
  // event, and screen x is 101, the message's 1 plus the window's 100.
  native.native_message = NativeMouseMessage{window_, platform::kWindowMessageLeftButtonDown, 0,
                                             platform::PackWindowMessageWords(1, 2)};
  out = MakeMouseEvent(native);
  EXPECT_EQ(out.click_count, 1);
  EXPECT_EQ(out.pointer.position_x, 5.0f);
  EXPECT_EQ(out.pointer.screen_x, 101.0f);
}

TEST_F(MouseEventConversionTest, WheelsAndBlocking) {
  PlatformWheelEvent wheel;
  // One wheel tick is 120 units, so -240 is -2 ticks; the sign is kept in both fields.
  wheel.y_offset = -240;
  wheel.flags = 1u << 1;
  WheelInputEvent out = MakeWheelEvent(wheel);
  EXPECT_EQ(out.type, kMouseWheel);
  EXPECT_EQ(out.modifiers, kShiftKey);
  EXPECT_EQ(out.pointer.button, kNoButton);
  EXPECT_EQ(out.delta_y, -240.0f);
  EXPECT_EQ(out.wheel_ticks_y, -2.0f);
  EXPECT_EQ(out.delta_unit_code, kPixels);
  // With both unit flags set, precise deltas win over pages.
  wheel.flags = kPlatformFlagPreciseDeltas | kPlatformFlagPageDeltas;
  EXPECT_EQ(MakeWheelEvent(wheel).delta_unit_code, kPrecisePixels);
  wheel.flags = kPlatformFlagPageDeltas;
  EXPECT_EQ(MakeWheelEvent(wheel).delta_unit_code, kPages);

  // The wheel delta travels in the upper 16 bits of the key state, hence the shift: 120 is one
  // tick.
  WheelInputEvent message = BuildWheelEventFromMessage(window_, platform::kWindowMessageMouseWheel,
                                                       uint64_t{120} << 16, platform::PackWindowMessageWords(3, 4),
                                                       At(0), kPointerTypeMouse);
  EXPECT_EQ(message.delta_y, 120.0f);
  EXPECT_EQ(message.wheel_ticks_y, 1.0f);

  // `out` is still the first wheel event. Level 0 blocks and level 1 does not, for wheels here and
  // for touches below; a key event does not block even as built.
  EXPECT_TRUE(EventBlocksStream(out));
  out.dispatch_level = 1;
  EXPECT_FALSE(EventBlocksStream(out));
  EXPECT_TRUE(EventBlocksStream(MouseInputEvent(kMouseDown, 0, At(0))));
  EXPECT_FALSE(EventBlocksStream(KeyboardInputEvent(kKeyDown, 0, At(0))));
  render_common::TouchInputEvent touch(render_common::kTouchStart, 0, At(0));
  EXPECT_TRUE(EventBlocksStream(touch));
  touch.level = 1;
  EXPECT_FALSE(EventBlocksStream(touch));
  EXPECT_TRUE(EventBlocksStream(render_common::PointerInputEvent(render_common::kPointerDown, 0, At(0))));
}

// The deltas are written just for scroll updates, since the data differs by event type. Device 1
// matches the device the tests pass to StartFling.
render_common::GestureInputEvent Gesture(int32_t type, int64_t ms, float dx = 0, float dy = 0, int32_t device = 1) {
  render_common::GestureInputEvent event(type, 0, At(ms));
  event.source_device = device;
  if (type == render_common::kGestureScrollUpdate) {
    event.data.scroll_update.delta_x = dx;
    event.data.scroll_update.delta_y = dy;
  }
  return event;
}

TEST(FlingBoostTrackerTest, WindowOpensExtendsAndEnds) {
  FlingBoostTracker tracker;
  tracker.ObserveGestureEvent(Gesture(render_common::kGestureScrollEnd, 0));
  EXPECT_TRUE(tracker.state().cutoff.is_null());  // no fling: nothing watched

  tracker.StartFling(0, 1000, 1);
  tracker.ObserveGestureEvent(Gesture(render_common::kGestureFlingStart, 0));
  // Each accepted event moves the cutoff to 50 ms after itself: 0 gives 50, 40 gives 90, 60 gives
  // 110.
  EXPECT_EQ(tracker.state().cutoff, At(50));
  tracker.ObserveGestureEvent(Gesture(render_common::kGestureScrollUpdate, 40, 0, 10));
  EXPECT_EQ(tracker.state().cutoff, At(90));
  // The time of the last update is the base for the next speed: distance over the time since then.
  EXPECT_EQ(tracker.state().previous_update, At(40));
  // 10 px in 20 ms is 500 px/s: fast enough.
  tracker.ObserveGestureEvent(Gesture(render_common::kGestureScrollUpdate, 60, 0, 10));
  EXPECT_EQ(tracker.state().cutoff, At(110));
  // 1 px in 20 ms is too slow.
  tracker.ObserveGestureEvent(Gesture(render_common::kGestureScrollUpdate, 80, 0, 1));
  // 1 px in 20 ms is 50 px/s; the fling's 1000 is cleared, so the boost is over.
  EXPECT_EQ(tracker.state().velocity_y, 0);
}

TEST(FlingBoostTrackerTest, ResetsOnLateOppositeOrForeignEvents) {
  // The fling runs along positive y at 1000 and its window closes at 50 ms. So 51 is late by one,
  // (0, -5) points the other way, and (5, 0) has no part along the fling at all.
  struct Case {
    const char* name;
    render_common::GestureInputEvent event;
  } cases[] = {
      {"past the cutoff", Gesture(render_common::kGestureFlingStart, 51)},
      {"against the fling", Gesture(render_common::kGestureScrollUpdate, 10, 0, -5)},
      {"across the fling", Gesture(render_common::kGestureScrollUpdate, 10, 5, 0)},
      {"another device", Gesture(render_common::kGestureScrollUpdate, 10, 0, 5, 2)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own tracker, because the event under test ends the fling.
    FlingBoostTracker tracker;
    tracker.StartFling(0, 1000, 1);
    tracker.ObserveGestureEvent(Gesture(render_common::kGestureFlingStart, 0));
    tracker.ObserveGestureEvent(c.event);
    EXPECT_TRUE(tracker.state().cutoff.is_null());
    EXPECT_EQ(tracker.state().velocity_y, 0);
  }
  // A cancel that asks for no boost ends the window; another one extends it.
  FlingBoostTracker tracker;
  tracker.StartFling(0, 1000, 1);
  render_common::GestureInputEvent cancel = Gesture(render_common::kGestureFlingCancel, 5);
  tracker.ObserveGestureEvent(cancel);
  EXPECT_EQ(tracker.state().cutoff, At(55));
  // The time stays at 5 ms, well inside the window that now ends at 55, so the flag alone accounts
  // for the reset.
  cancel.data.fling_cancel.flag_a = 1;
  tracker.ObserveGestureEvent(cancel);
  EXPECT_TRUE(tracker.state().cutoff.is_null());
}

TEST(FlingBoostTrackerTest, CutoffSaturatesAtTheLargestTime) {
  FlingBoostTracker tracker;
  tracker.StartFling(1, 0, 1);
  // Built by hand because At counts from its own base. The end lies 10 µs below the largest value,
  // so adding 50'000 µs would overflow a signed integer; the cutoff must stop at the maximum
  // instead of wrapping into the past.
  render_common::GestureInputEvent end(render_common::kGestureScrollEnd, 0,
                                       base::TimeTicks::FromInternalValue(std::numeric_limits<int64_t>::max() - 10));
  end.source_device = 1;
  tracker.ObserveGestureEvent(end);
  EXPECT_EQ(tracker.state().cutoff.ToInternalValue(), std::numeric_limits<int64_t>::max());
}

}  // namespace
}  // namespace engine
