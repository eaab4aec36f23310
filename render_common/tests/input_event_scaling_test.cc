/*
 * Covers the steps that bring events from the windowing layer into another coordinate space:
 * remapping flag bits, building gestures from platform records, and offsetting and scaling
 * finished events. ScaleInputEvent leaves its input alone and returns a new event, or null when
 * there is nothing to do, so callers must be ready for both. Lengths are scaled, while counts,
 * ratios and page-based amounts pass through. A final test checks names, default values and
 * copying of the synthetic gesture types, including a name provider that stays installed between
 * calls.
 */
#include "render_common/input/input_event_scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render_common/input/synthetic_gesture.h"

namespace render_common {
namespace {

// Bits are mapped one by one and the results are ORed, so the last row, flags 0x80a, gives 0x45.
// The rows with result 0 are flags without a modifier; they are dropped instead of passed through
// under their old value.
TEST(InputEventScalingTest, FlagBitsToModifiers) {
  struct Case {
    uint32_t flags;
    uint32_t modifiers;
  } cases[] = {
      {0x2, 0x1},           {0x4, 0x2},         {0x8, 0x4},         {0x10, 0x8},       {0x40, 0x8000},
      {0x100, 0x400},       {0x200, 0x200},     {0x400, 0x40000},   {0x800, 0x40},     {0x1000, 0x80},
      {0x2000, 0x100},      {0x4000, 0x100000}, {0x8000, 0x200000}, {0x20000, 0x20},   {0x100000, 0x2000},
      {0x1, 0},             {0x20, 0},          {0x80, 0},          {0x10000, 0},      {0x80000000, 0},
      {0x2 | 0x8 | 0x800, 0x1 | 0x4 | 0x40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(RemapFlagBits(c.flags), c.modifiers);
  }
}

TEST(InputEventScalingTest, ModifiersBackToFlagsLoseOnlyTheTouchAccessibilityBit) {
  EXPECT_EQ(RemapModifierBitsToFlags(0x2000), 0u);
  // Walks through all 32 single bits and skips those without a modifier, so a newly mapped flag is
  // tested here without being listed. Flag 0x2, for example, becomes modifier 0x1 and must come
  // back as 0x2. Bit 20 maps to 0x2000, which has no way back.
  for (uint32_t bit = 0; bit < 32; ++bit) {
    const uint32_t flag = 1u << bit;
    const uint32_t modifiers = RemapFlagBits(flag);
    if (modifiers == 0) continue;
    SCOPED_TRACE(bit);
    EXPECT_EQ(RemapModifierBitsToFlags(modifiers), bit == 20 ? 0u : flag);
  }
}

TEST(InputEventScalingTest, NoChangeGivesNothing) {
  MouseInputEvent mouse(kMouseMove, 0, base::TimeTicks());
  WheelInputEvent wheel(kMouseWheel, 0, base::TimeTicks());
  GestureInputEvent gesture(kGestureTap, 0, base::TimeTicks());
  TouchInputEvent touch(kTouchStart, 0, base::TimeTicks());
  for (const InputEventBase* event : {static_cast<const InputEventBase*>(&mouse), static_cast<const InputEventBase*>(&wheel),
                                      static_cast<const InputEventBase*>(&gesture), static_cast<const InputEventBase*>(&touch)}) {
    EXPECT_EQ(ScaleInputEvent(*event, 1.0f, {}), nullptr);
    // An offset alone is enough to get a new event, even at scale 1.
    EXPECT_NE(ScaleInputEvent(*event, {1, 0}, 1.0f, {}), nullptr);
  }
  // Null also means that an event cannot be scaled, so a caller cannot tell from the result
  // whether the event was unsuitable or already fitted.
  KeyboardInputEvent key(kKeyDown, 0, base::TimeTicks());
  EXPECT_EQ(ScaleInputEvent(key, 2.0f, {}), nullptr);
  MouseInputEvent undefined;
  EXPECT_EQ(ScaleInputEvent(undefined, 2.0f, {}), nullptr);
  // A record whose class does not fit its type is not read as another class.
  KeyboardInputEvent mislabelled(kMouseWheel, 0, base::TimeTicks());
  EXPECT_EQ(ScaleInputEvent(mislabelled, 2.0f, {}), nullptr);
}

TEST(InputEventScalingTest, MouseMovementTruncatesTowardZero) {
  MouseInputEvent mouse(kMouseMove, 0, base::TimeTicks());
  mouse.pointer.position_x = 10;
  mouse.pointer.position_y = 20;
  mouse.pointer.movement_x = 3;
  mouse.pointer.movement_y = -3;
  // The offset is added before the scale is applied: (10 + 2) * 1.5 = 18, where the other order
  // would give 17. Movement is a difference between positions, so it takes the scale but not the
  // offset: 3 * 1.5 = 4.5, cut to 4.
  auto scaled = ScaleInputEvent(mouse, {2, 0}, 1.5f, {});
  ASSERT_NE(scaled, nullptr);
  // The cast throws if scaling returned another class. The reference points into the object that
  // scaled owns and dangles once scaled is assigned again below.
  const auto& out = dynamic_cast<const MouseInputEvent&>(*scaled);
  EXPECT_EQ(out.pointer.position_x, 18.0f);
  EXPECT_EQ(out.pointer.position_y, 30.0f);
  EXPECT_EQ(out.pointer.movement_x, 4);
  EXPECT_EQ(out.pointer.movement_y, -4);
  // Raw movement stays as it is.
  mouse.pointer.movement_flag = 1;
  scaled = ScaleInputEvent(mouse, 1.5f, {});
  EXPECT_EQ(dynamic_cast<const MouseInputEvent&>(*scaled).pointer.movement_x, 3);
  // A movement that would pass the 32-bit range is held at its end.
  mouse.pointer.movement_flag = 0;
  mouse.pointer.movement_x = std::numeric_limits<int32_t>::max();
  scaled = ScaleInputEvent(mouse, 4.0f, {});
  EXPECT_EQ(dynamic_cast<const MouseInputEvent&>(*scaled).pointer.movement_x, std::numeric_limits<int32_t>::max());
}

TEST(InputEventScalingTest, WheelInPagesKeepsItsDeltas) {
  WheelInputEvent wheel(kMouseWheel, 0, base::TimeTicks());
  wheel.pointer.position_x = 4;
  wheel.delta_x = 10;
  wheel.delta_y = -20;
  wheel.wheel_ticks_y = -1;
  wheel.acceleration_ratio_x = 3;
  // Unit 1 scales with the factor and unit 3 does not. The position scales in both cases, because
  // it is a place on screen whatever the deltas count in.
  for (uint8_t unit : {uint8_t{1}, uint8_t{3}}) {
    SCOPED_TRACE(unit);
    wheel.delta_unit_code = unit;
    auto scaled = ScaleInputEvent(wheel, 2.0f, {});
    const auto& out = dynamic_cast<const WheelInputEvent&>(*scaled);
    const float factor = unit == 3 ? 1.0f : 2.0f;
    EXPECT_EQ(out.pointer.position_x, 8.0f);
    EXPECT_EQ(out.delta_x, 10 * factor);
    EXPECT_EQ(out.delta_y, -20 * factor);
    EXPECT_EQ(out.wheel_ticks_y, -1 * factor);
    // The ratio has no unit, so it is the same at any scale.
    EXPECT_EQ(out.acceleration_ratio_x, 3.0f);
  }
}

TEST(InputEventScalingTest, GestureAmountsAndTouchPoints) {
  GestureInputEvent update(kGestureScrollUpdate, 0, base::TimeTicks());
  update.data.scroll_update.delta_x = 2;
  update.data.scroll_update.delta_y = 3;
  update.data.scroll_update.unit_code = 1;
  auto scaled = ScaleInputEvent(update, 2.0f, {7, true});
  EXPECT_EQ(dynamic_cast<const GestureInputEvent&>(*scaled).data.scroll_update.delta_y, 6.0f);
  // Page units are no pixels.
  update.data.scroll_update.unit_code = 2;
  scaled = ScaleInputEvent(update, 2.0f, {});
  EXPECT_EQ(dynamic_cast<const GestureInputEvent&>(*scaled).data.scroll_update.delta_y, 3.0f);

  GestureInputEvent tap = MakeGestureInputEvent(kGestureTap, 1, 0);
  scaled = ScaleInputEvent(tap, 2.0f, {});
  const auto& scaled_tap = dynamic_cast<const GestureInputEvent&>(*scaled);
  EXPECT_EQ(scaled_tap.data.tap.count, 1);
  // The factory gives a tap a size of 10, which doubles to 20, while the tap count is no length
  // and stays 1.
  EXPECT_EQ(scaled_tap.data.tap.size_first, 20.0f);

  TouchInputEvent touch(kTouchMove, 0, base::TimeTicks());
  touch.touches[0].position_x = 1;
  touch.touches[0].radius_x = 5;
  scaled = ScaleInputEvent(touch, 3.0f, {});
  EXPECT_EQ(dynamic_cast<const TouchInputEvent&>(*scaled).touches[0].position_x, 1.0f);  // count 0
  // Only slots below touch_count are scaled. Once the count is 1, the same slot changes: position
  // 1 * 3 = 3 and radius 5 * 3 = 15.
  touch.touch_count = 1;
  scaled = ScaleInputEvent(touch, 3.0f, {});
  EXPECT_EQ(dynamic_cast<const TouchInputEvent&>(*scaled).touches[0].position_x, 3.0f);
  EXPECT_EQ(dynamic_cast<const TouchInputEvent&>(*scaled).touches[0].radius_x, 15.0f);
}

TEST(InputEventScalingTest, GesturesFromPlatformRecords) {
  PlatformGestureRecord record;
  record.type = kPlatformGestureScrollUpdate;
  record.first_amount = 1.5f;
  record.second_amount = std::numeric_limits<float>::quiet_NaN();
  record.unit = 1;
  record.source_device_kind = 1;
  record.mapped_value = 2;
  GestureInputEvent gesture;
  // The first point becomes the gesture's position, and the flags go through the same bit mapping
  // as above: 0x2 gives 0x1 and 0x800 gives 0x40.
  MakeGestureFromPlatformGesture(&gesture, record, base::TimeTicks::FromInternalValue(5), {1, 2}, {3, 4}, 0x2 | 0x800,
                                 9);
  EXPECT_EQ(gesture.type, kGestureScrollUpdate);
  EXPECT_EQ(gesture.modifiers, 0x1 | 0x40);
  EXPECT_EQ(gesture.source_device, 1);
  EXPECT_EQ(gesture.value_1, 3);
  EXPECT_EQ(gesture.value_3, 9);
  EXPECT_EQ(gesture.data.scroll_update.delta_x, 1.5f);
  EXPECT_EQ(gesture.data.scroll_update.delta_y, 0.0f);  // NaN amounts become 0
  EXPECT_EQ(gesture.data.scroll_update.phase, 1);
  EXPECT_EQ(gesture.position_y, 2.0f);

  GestureInputEvent begin;
  // The begin event is derived from the update: its hint is the update's delta, and unit, phase
  // and modifiers carry over, so the two describe one scroll.
  MakeType11GestureFromGesture(&begin, gesture);
  EXPECT_EQ(begin.type, kGestureScrollBegin);
  EXPECT_EQ(begin.data.scroll_begin.hint_x, 1.5f);
  EXPECT_EQ(begin.data.scroll_begin.unit_code, 1);
  EXPECT_EQ(begin.data.scroll_begin.phase, 1);
  EXPECT_EQ(begin.data.scroll_begin.count, 0);
  EXPECT_EQ(begin.modifiers, gesture.modifiers);

  record.type = 15;  // outside the windowing layer's gesture types
  // The gesture still holds the scroll update from above, so this also shows that an unknown type
  // overwrites the old one instead of leaving it standing.
  MakeGestureFromPlatformGesture(&gesture, record, {}, {}, {}, 0, 0);
  EXPECT_EQ(gesture.type, kInputEventUndefined);
}

TEST(SyntheticGestureTest, NamesAndRecords) {
  // Names run from -1 to 39; one step beyond either end gives an empty string, not a failure.
  EXPECT_EQ(InputEventTypeName(-1), "Undefined");
  EXPECT_EQ(InputEventTypeName(kMouseWheel), "MouseWheel");
  EXPECT_EQ(InputEventTypeName(39), "PointerCausedUaAction");
  EXPECT_EQ(InputEventTypeName(40), "");
  EXPECT_EQ(InputEventTypeName(-2), "");

  SetEventCodeNameProvider([](int32_t code) { return "embedder " + std::to_string(code); });
  std::string name;
  for (int32_t code : {0, 6, 12, -1}) {
    EventCodeName(&name, code);
    EXPECT_EQ(name, "embedder " + std::to_string(code));
  }
  // Code 9 keeps its built-in name of three characters although a provider is installed.
  EventCodeName(&name, 9);
  EXPECT_EQ(name.size(), 3u);
  // The provider outlives the call that sets it, so it is removed before other tests can meet it.
  // Code 12 then has no name, and the text left in the string is cleared.
  SetEventCodeNameProvider(nullptr);
  EventCodeName(&name, 12);
  EXPECT_EQ(name, "");

  ScrollGestureParams scroll;
  scroll.distances.push_back({1, 2});
  ScrollGestureParams copy = scroll;
  copy.distances.push_back({3, 4});
  EXPECT_EQ(scroll.distances.size(), 1u);
  EXPECT_EQ(scroll.rate, 800.0f);

  const TouchEventHolder holder;
  EXPECT_EQ(holder.event.type, 0);
  // Slot 15 is the last one, so this shows that the defaults reach the end of the array. NaN has
  // to be tested with isnan, as it never compares equal.
  EXPECT_TRUE(std::isnan(holder.event.touches[15].pressure));
  EXPECT_EQ(holder.event.touches[15].pointer_id, -1);
  EXPECT_FALSE(holder.switch_present);
  EXPECT_EQ(TimedFlagRecord().value, 180000);
}

}  // namespace
}  // namespace render_common
