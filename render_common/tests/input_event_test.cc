/*
 * Pins down the event records themselves: the values the factories fill in, the rules that
 * classify wheel and gesture events, flattening into root frame coordinates, cloning and the
 * mapping to platform codes. Events are built by a factory or constructor, adjusted field by field
 * and passed to free functions that compute a result or fill a separate output event. Several
 * cases use NaN on purpose, because it stands for an unset value in some fields and counts as
 * movement in wheel deltas.
 */
#include "render_common/input/input_event.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <set>
#include <string_view>

#include "base/logging.h"
#include "render_common/input/input_coalescing.h"

namespace render_common {
namespace {

TEST(InputEventTest, WheelDefaults) {
  const WheelInputEvent wheel = MakeWheelInputEvent(kMouseWheel, 0, base::TimeTicks());
  EXPECT_EQ(wheel.frame_scale, 1.0f);
  EXPECT_EQ(wheel.pointer.pointer_id, 0x7fffffff);
  // The bit pattern is compared because a NaN would fail EXPECT_EQ against itself.
  EXPECT_EQ(std::bit_cast<uint32_t>(wheel.pointer.pressure), 0x7fc00000u);
  EXPECT_EQ(wheel.pointer.button, -1);
  EXPECT_EQ(wheel.pointer.source_id, -1);
  EXPECT_EQ(wheel.acceleration_ratio_x, 1.0f);
  EXPECT_EQ(wheel.acceleration_ratio_y, 1.0f);
  EXPECT_EQ(wheel.delta_unit_code, 1);
  EXPECT_EQ(wheel.phase, 0);
}

TEST(InputEventTest, WheelTicksFollowTheSignOfEachMovingAxis) {
  // An axis without movement gets no tick. For the others the sign picks the entry of
  // kWheelTickValues: index 1 for a positive delta, index 0 otherwise.
  WheelInputEvent up = MakeWheelInputEventFromDeltas(3, 4, 0, 5, 0, 1);
  EXPECT_EQ(up.type, kMouseWheel);
  EXPECT_EQ(up.pointer.position_x, 3);
  EXPECT_EQ(up.pointer.screen_x, 0);
  EXPECT_EQ(up.wheel_ticks_x, 0);
  EXPECT_EQ(up.wheel_ticks_y, kWheelTickValues[1]);
  EXPECT_EQ(up.event_action, kWheelActionScrollVertical);
  WheelInputEvent down = MakeWheelInputEventFromDeltas(0, 0, 0, -5, 0, 1);
  EXPECT_EQ(down.wheel_ticks_y, kWheelTickValues[0]);
  // NaN differs from 0, so the axis counts as moving, but it is not greater than 0 either and
  // therefore lands on index 0.
  WheelInputEvent nan = MakeWheelInputEventFromDeltas(0, 0, NAN, 0, 0, 1);
  EXPECT_EQ(nan.wheel_ticks_x, kWheelTickValues[0]);
}

TEST(InputEventTest, WheelActionRules) {
  struct Case {
    float dx, dy;
    int32_t modifiers;
    uint8_t unit;
    int32_t lock;
    int32_t action;
  } cases[] = {
      {0, 5, kControlKey, 1, 0, kWheelActionModifier},
      {0, 5, kControlKey, 0, 0, kWheelActionScrollVertical},  // unit 0 keeps scrolling
      {0, 5, kShiftKey, 1, 0, kWheelActionScrollHorizontal},
      {3, 5, 0, 1, WheelInputEvent::kAxisHorizontal, kWheelActionScrollHorizontal},
      {3, 0, 0, 1, 0, kWheelActionScrollHorizontal},
      {NAN, 0, 0, 1, 0, kWheelActionScrollHorizontal},
      {3, 5, 0, 1, WheelInputEvent::kAxisVertical, kWheelActionScrollVertical},
      {0, NAN, 0, 1, 0, kWheelActionScrollVertical},
      {3, 5, 0, 1, 0, kWheelActionScrollBoth},
      {0, 0, 0, 1, 0, kWheelActionScrollBoth},
  };
  // The rules have an order. Control wins unless the unit is 0, shift turns a purely vertical
  // delta into a horizontal scroll, and an axis lock decides even when both deltas are set.
  // Without any of these the axes that differ from 0 decide, so NaN counts as movement, and no
  // movement at all gives the same action as movement on both.
  for (const Case& c : cases) {
    WheelInputEvent wheel = MakeWheelInputEvent(kMouseWheel, c.modifiers, base::TimeTicks());
    wheel.delta_x = c.dx;
    wheel.delta_y = c.dy;
    wheel.delta_unit_code = c.unit;
    wheel.axis_lock = c.lock;
    EXPECT_EQ(ComputeWheelEventAction(wheel), c.action) << c.dx << " " << c.dy << " " << c.modifiers;
  }
}

TEST(InputEventTest, GestureDefaultsByType) {
  const GestureInputEvent tap = MakeGestureInputEvent(kGestureDoubleTap, 1, 0);
  EXPECT_EQ(tap.data.tap.count, 1);
  EXPECT_EQ(tap.data.tap.size_first, 10.0f);
  EXPECT_EQ(tap.data.tap.size_second, 10.0f);
  EXPECT_EQ(tap.data.tap.device_one, 1);
  // The field depends on type and device together: a double tap has it set for device 1 but not
  // for device 2, and a plain tap not even for device 1.
  EXPECT_EQ(MakeGestureInputEvent(kGestureDoubleTap, 2, 0).data.tap.device_one, 0);
  EXPECT_EQ(MakeGestureInputEvent(kGestureTap, 1, 0).data.tap.device_one, 0);
  EXPECT_EQ(MakeGestureInputEvent(kGesturePinchBegin, 1, 0).data.pinch_flag.device_one, 1);
  EXPECT_EQ(MakeGestureInputEvent(kGesturePinchUpdate, 1, 0).data.pinch_update.device_one, 1);
  EXPECT_EQ(MakeGestureInputEvent(kGestureScrollUpdate, 1, 0).data.scroll_update.delta_x, 0);
}

TEST(InputEventTest, GestureClassifiers) {
  GestureInputEvent gesture = MakeGestureInputEvent(kGestureScrollUpdate, 0, 0);
  int reports = 0;
  // The handler counts reports instead of letting the log end up unnoticed. It refers to the local
  // counter, so it has to be removed before this test returns.
  base::SetLogMessageHandler([&](base::LogSeverity, const char*, int, std::string_view message) {
    if (message.find("NOTREACHED") != std::string_view::npos) ++reports;
    return true;
  });
  // Device 0 is not expected by the classifier: it reports that and still returns 0.
  EXPECT_EQ(GestureScrollInputKind(gesture), 0);
  base::SetLogMessageHandler(nullptr);
  EXPECT_EQ(reports, 1);
  // Indexed by device number. Entry 0 just fills the place of device 0, which was checked above,
  // so the loop starts at 1.
  const int32_t kinds[] = {0, 1, 0, 2, 3};
  for (int32_t device = 1; device <= 4; ++device) {
    gesture.source_device = device;
    EXPECT_EQ(GestureScrollInputKind(gesture), kinds[device]);
  }
  gesture.data.scroll_update.phase = 7;
  EXPECT_EQ(GestureInertialPhase(gesture), 7);
  GestureInputEvent begin = MakeGestureInputEvent(kGestureScrollBegin, 1, 0);
  begin.data.scroll_begin.phase = 5;
  EXPECT_EQ(GestureInertialPhase(begin), 5);
  GestureInputEvent fling = MakeGestureInputEvent(kGestureFlingStart, 1, 0);
  // A fling start has its phase read through scroll_end, not through a member of its own, so the
  // value has to be stored there.
  fling.data.scroll_end.phase = 3;
  EXPECT_EQ(GestureInertialPhase(fling), 3);
}

TEST(InputEventTest, FlatteningIntoTheRootFrame) {
  MouseInputEvent mouse(kMouseDown, 0, base::TimeTicks());
  mouse.frame_scale = 2.0f;
  mouse.frame_translation_x = 10;
  mouse.frame_translation_y = 20;
  mouse.pointer.position_x = 100;
  mouse.pointer.position_y = 50;
  // The position is divided by the scale, then the translation is added: 100 / 2 + 10 = 60 and 50
  // / 2 + 20 = 45.
  EXPECT_EQ(MousePositionInRootFrame(mouse), (PointF{60, 45}));
  MouseInputEvent flat;
  FlattenedMouseInputEventCopy(mouse, &flat);
  EXPECT_EQ(flat.pointer.position_x, 60);
  EXPECT_EQ(flat.pointer.position_y, 45);
  // The transform is reset along with the position, so flattening the result once more changes
  // nothing.
  EXPECT_EQ(flat.frame_scale, 1.0f);
  EXPECT_EQ(flat.frame_translation_x, 0);
  EXPECT_EQ(mouse.pointer.position_x, 100);  // the source is unchanged

  WheelInputEvent wheel = MakeWheelInputEvent(kMouseWheel, 0, base::TimeTicks());
  wheel.frame_scale = 2.0f;
  wheel.delta_x = 8;
  wheel.delta_y = -4;
  wheel.wheel_ticks_x = 1;
  WheelInputEvent flat_wheel;
  FlattenedWheelInputEventCopy(wheel, &flat_wheel);
  // Deltas are lengths and get divided by the scale, 8 / 2 = 4, but a tick is a count and stays 1.
  // The translation has no part in either.
  EXPECT_EQ(flat_wheel.delta_x, 4);
  EXPECT_EQ(flat_wheel.delta_y, -2);
  EXPECT_EQ(flat_wheel.wheel_ticks_x, 1);
  EXPECT_EQ(flat_wheel.frame_scale, 1.0f);

  PointerInputEvent pointer = MakePointerInputEvent(kPointerMove, mouse);
  EXPECT_EQ(pointer.hovering, 1);
  EXPECT_EQ(pointer.frame_scale, 2.0f);
  EXPECT_EQ(pointer.pointer.position_x, 100);
  pointer.height = 30;
  PointerInputEvent flat_pointer;
  FlattenedPointerInputEventCopy(pointer, &flat_pointer);
  // The width was never set, and NaN divided by the scale is still NaN, so an unset size stays
  // recognizable.
  EXPECT_TRUE(std::isnan(flat_pointer.width));
  EXPECT_EQ(flat_pointer.height, 15);
  EXPECT_EQ(flat_pointer.pointer.position_x, 60);
  // Since position 60 now sits beside a scale of 2, this copy must not be flattened a second time.
  EXPECT_EQ(flat_pointer.frame_scale, 2.0f);  // the pointer copy keeps its transform
}

TEST(InputEventTest, CloneKeepsTheMostDerivedRecord) {
  WheelInputEvent wheel = MakeWheelInputEvent(kMouseWheel, 3, base::TimeTicks::FromInternalValue(9));
  wheel.delta_y = 12;
  wheel.timing_block[2] = base::TimeTicks::FromInternalValue(4);
  std::unique_ptr<InputEventBase> clone = wheel.CloneEvent();
  // The cast succeeds only if the clone was made as a wheel event; a clone cut down to the base
  // class would lose the delta.
  auto* back = dynamic_cast<WheelInputEvent*>(clone.get());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->delta_y, 12);
  EXPECT_EQ(back->modifiers, 3);
  EXPECT_EQ(back->timing_block[2].ToInternalValue(), 4);
  // These defaults differ from those of the touch event in TouchEventHolder, which starts with
  // type 0 and pointer id -1.
  TouchInputEvent touch = MakeDefaultTouchInputEvent();
  EXPECT_EQ(touch.type, -1);
  EXPECT_EQ(touch.touches[15].pointer_id, 0);
  EXPECT_EQ(touch.touches[15].button, -1);
  EXPECT_TRUE(std::isnan(touch.touches[0].pressure));
  touch.touch_count = 2;
  touch.touches[1].radius_x = 3;
  auto touch_clone = touch.CloneEvent();
  EXPECT_EQ(static_cast<TouchInputEvent&>(*touch_clone).touches[1].radius_x, 3);
}

TEST(InputEventTest, PlatformCodes) {
  MouseInputEvent move(kMouseMove, 0, base::TimeTicks());
  EXPECT_EQ(InputEventPlatformCode(move), 4);
  // One held button is enough to turn a move from code 4 into code 2. Shift, tested afterwards, is
  // a modifier but no button and leaves the code at 4.
  for (int32_t bit : {kLeftButtonDown, kMiddleButtonDown, kRightButtonDown, kBackButtonDown, kForwardButtonDown}) {
    move.modifiers = bit;
    EXPECT_EQ(InputEventPlatformCode(move), 2);
  }
  move.modifiers = kShiftKey;
  EXPECT_EQ(InputEventPlatformCode(move), 4);
  std::set<int32_t> produced;
  // The range goes past both ends, where the code must be 0. A keyboard record can carry any type
  // here because the mapping looks at the type and the modifiers, not at the class.
  for (int32_t type = -1; type <= 40; ++type) {
    KeyboardInputEvent event(type, 0, base::TimeTicks());
    produced.insert(InputEventPlatformCode(event));
    if (type < 0 || type > kLastMappedInputEventType) { EXPECT_EQ(InputEventPlatformCode(event), 0); }
  }
  // The events in the loop have no modifiers, so a move never gives the code for a held button; it
  // was checked above and is added by hand.
  produced.insert(2);
  const std::set<int32_t> expected = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  11, 12, 13, 14, 16, 17,
                                      18, 19, 20, 21, 22, 23, 26, 27, 28, 29, 30, 31, 32, 34, 36, 37};
  // A set shows which codes can appear, not which type gives which. The gaps, such as 10, 15 and
  // 33, are codes that no type may produce.
  EXPECT_EQ(produced, expected);
}

}  // namespace
}  // namespace render_common
