/*
 * Checks how a newer input event is folded into an older one: CanCoalesce decides whether the pair
 * may merge, and Coalesce then changes the older event in place. The builders give mouse, wheel
 * and pinch events that differ in few fields, so a refusal can be traced to one of them. Some
 * tests fold without asking first, where just the arithmetic matters. The last test moves up to
 * MergedInputEvent, which owns an event together with copies of what was merged into it.
 */
#include "render_common/input/input_coalescing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace render_common {
namespace {

base::TimeTicks At(int64_t us) { return base::TimeTicks::FromInternalValue(us); }

// The vertical movement is the negative of the horizontal one, so a merge that mixed up the axes
// or summed just one of them gives a wrong sign or amount.
MouseInputEvent Move(int64_t time, float x, int32_t movement) {
  MouseInputEvent event(kMouseMove, kShiftKey, At(time));
  event.pointer.position_x = x;
  event.pointer.movement_x = movement;
  event.pointer.movement_y = -movement;
  return event;
}

// Movement goes on the x axis alone. The y axis keeps the factory's values, which lets a test see
// that a merge leaves an axis without movement at ratio 1.
WheelInputEvent Wheel(float delta, float ratio, int32_t phase = 0, uint8_t merge = 0) {
  WheelInputEvent event = MakeWheelInputEvent(kMouseWheel, 0, base::TimeTicks());
  event.delta_x = delta;
  event.acceleration_ratio_x = ratio;
  event.phase = phase;
  event.phase_merge = merge;
  return event;
}

GestureInputEvent Pinch(float x, float scale) {
  GestureInputEvent event = MakeGestureInputEvent(kGesturePinchUpdate, 1, 0);
  event.position_x = x;
  event.data.pinch_update.scale = scale;
  return event;
}

TEST(InputCoalescingTest, MouseMovesMergeWithSummedMovement) {
  MouseInputEvent older = Move(1, 10, 3);
  const MouseInputEvent newer = Move(2, 20, 4);
  ASSERT_TRUE(older.CanCoalesce(newer));
  older.Coalesce(newer);
  EXPECT_EQ(older.pointer.position_x, 20);
  EXPECT_EQ(older.time_stamp, At(2));
  EXPECT_EQ(older.pointer.movement_x, 7);
  EXPECT_EQ(older.pointer.movement_y, -7);

  // Different types are refused whichever of the two is the older event, so a button press is not
  // swallowed by a move on either side of it.
  MouseInputEvent down(kMouseDown, kShiftKey, At(3));
  EXPECT_FALSE(older.CanCoalesce(down));
  EXPECT_FALSE(down.CanCoalesce(older));
  MouseInputEvent other_pointer = Move(3, 0, 0);
  other_pointer.pointer.pointer_type = 2;
  EXPECT_FALSE(older.CanCoalesce(other_pointer));
  MouseInputEvent other_modifiers = Move(3, 0, 0);
  other_modifiers.modifiers = 0;
  EXPECT_FALSE(older.CanCoalesce(other_modifiers));
  // A record of another kind carrying a mouse code is not merged.
  KeyboardInputEvent key(kMouseMove, kShiftKey, At(3));
  EXPECT_FALSE(older.CanCoalesce(key));
}

TEST(InputCoalescingTest, WheelDeltasAndRatios) {
  struct Case {
    float a, ratio_a, b, ratio_b, delta, ratio;
  } cases[] = {
      {3, 1.0f, 5, 2.0f, 8, 1.625f},
      {3, 1.0f, -3, 1.0f, 0, 1.0f},
      {2, 0.0f, 2, 0.0f, 4, 1.0f},  // no unaccelerated movement
  };
  // The merged ratio is the mean of both ratios weighted by delta: (3 * 1 + 5 * 2) / 8 = 1.625.
  // When the deltas cancel, or the weighted sum is 0, that quotient gives no usable ratio and 1 is
  // stored instead.
  for (const Case& c : cases) {
    WheelInputEvent older = Wheel(c.a, c.ratio_a);
    const WheelInputEvent newer = Wheel(c.b, c.ratio_b);
    ASSERT_TRUE(older.CanCoalesce(newer));
    older.Coalesce(newer);
    EXPECT_EQ(older.delta_x, c.delta);
    EXPECT_EQ(older.acceleration_ratio_x, c.ratio);
    EXPECT_EQ(older.acceleration_ratio_y, 1.0f);
  }
}

TEST(InputCoalescingTest, WheelSumsTicksMovementAndKeepsTheLowerLevel) {
  WheelInputEvent older = Wheel(1, 1);
  older.wheel_ticks_y = 1;
  older.pointer.movement_x = 5;
  older.dispatch_level = -2;
  WheelInputEvent newer = Wheel(1, 1);
  newer.wheel_ticks_y = 2;
  newer.pointer.movement_x = -7;
  newer.dispatch_level = 4;
  older.Coalesce(newer);
  EXPECT_EQ(older.wheel_ticks_y, 3);
  EXPECT_EQ(older.pointer.movement_x, -2);
  EXPECT_EQ(older.dispatch_level, -2);
}

TEST(InputCoalescingTest, WheelPhases) {
  WheelInputEvent began = Wheel(1, 1, WheelInputEvent::kPhaseBegan, 1);
  const WheelInputEvent changed = Wheel(1, 1, WheelInputEvent::kPhaseChanged, 1);
  ASSERT_TRUE(began.CanCoalesce(changed));
  began.Coalesce(changed);
  // The merged event keeps the older phase; with the newer one, a reader of the result would no
  // longer see that the scroll began here.
  EXPECT_EQ(began.phase, WheelInputEvent::kPhaseBegan);

  EXPECT_FALSE(Wheel(1, 1, 1).CanCoalesce(Wheel(1, 1, 4)));  // no merge flag
  // The flag is set on both, yet an older phase 4 does not take in a newer phase 1: the order of
  // phases counts too.
  EXPECT_FALSE(Wheel(1, 1, 4, 1).CanCoalesce(Wheel(1, 1, 1, 1)));
  EXPECT_FALSE(Wheel(1, 1, 1, 1).CanCoalesce(Wheel(1, 1, 4, 0)));  // flags differ
  WheelInputEvent other_second = Wheel(1, 1);
  other_second.second_phase = 2;
  EXPECT_FALSE(Wheel(1, 1).CanCoalesce(other_second));
  WheelInputEvent other_unit = Wheel(1, 1);
  other_unit.delta_unit_code = 0;
  EXPECT_FALSE(Wheel(1, 1).CanCoalesce(other_unit));
}

TEST(InputCoalescingTest, Gestures) {
  GestureInputEvent scroll = MakeGestureInputEvent(kGestureScrollUpdate, 1, 0);
  scroll.data.scroll_update.delta_x = 2;
  GestureInputEvent more = MakeGestureInputEvent(kGestureScrollUpdate, 1, 0);
  more.data.scroll_update.delta_x = 3;
  more.data.scroll_update.delta_y = -1;
  more.position_x = 50;
  ASSERT_TRUE(scroll.CanCoalesce(more));
  scroll.Coalesce(more);
  EXPECT_EQ(scroll.data.scroll_update.delta_x, 5);
  EXPECT_EQ(scroll.data.scroll_update.delta_y, -1);
  EXPECT_EQ(scroll.position_x, 0);  // the older event keeps its other fields
  EXPECT_FALSE(scroll.CanCoalesce(MakeGestureInputEvent(kGestureScrollUpdate, 2, 0)));
  EXPECT_FALSE(MakeGestureInputEvent(kGestureTap, 1, 0).CanCoalesce(MakeGestureInputEvent(kGestureTap, 1, 0)));

  GestureInputEvent pinch = Pinch(10, 2);
  EXPECT_TRUE(pinch.CanCoalesce(Pinch(10.5f, 3)));
  // Positions half a unit apart still merge, while a whole unit is too far.
  EXPECT_FALSE(pinch.CanCoalesce(Pinch(11, 3)));
  // Scales multiply where scroll deltas add: 2 * 3 = 6.
  pinch.Coalesce(Pinch(10.5f, 3));
  EXPECT_EQ(pinch.data.pinch_update.scale, 6);

  struct Scale {
    float a, b;
    uint32_t bits;
  } scales[] = {
      {1e-30f, 1e-30f, 0x00800000u},   // below the smallest normal
      {3e38f, 10.0f, 0x7f7fffffu},     // above the largest finite
      {NAN, 2.0f, 0x7fc00000u},        // NaN stays
  };
  for (const Scale& s : scales) {
    GestureInputEvent older = Pinch(0, s.a);
    older.Coalesce(Pinch(0, s.b));
    // Comparing bits lets the NaN row match, since NaN is unequal even to itself, and the mask
    // ignores its sign bit. As floats, the product 1e-60 would become 0 and 3e39 infinity; both
    // are held at the nearest positive normal, finite value.
    EXPECT_EQ(std::bit_cast<uint32_t>(older.data.pinch_update.scale) & 0x7fffffffu, s.bits) << s.a << " " << s.b;
  }
}

TEST(InputCoalescingTest, MergedContainer) {
  LatencyRecord latency;
  EXPECT_EQ(latency.trace_id, -1);
  latency.trace_id = 11;
  MergedInputEvent merged(std::make_unique<MouseInputEvent>(Move(1, 10, 1)), latency);
  ASSERT_EQ(merged.MergedCopyCount(), 1u);
  EXPECT_EQ(static_cast<const MouseInputEvent&>(merged.MergedCopyAt(0)).pointer.position_x, 10);
  // The container holds a separate copy from the start, so merging into event() does not alter the
  // record of what first came in.
  EXPECT_NE(&merged.MergedCopyAt(0), &merged.event());

  LatencyRecord newer_latency;
  newer_latency.trace_id = 12;
  MergedInputEvent newer(std::make_unique<MouseInputEvent>(Move(5, 30, 2)), newer_latency);
  ASSERT_TRUE(merged.CanMergeNewer(newer));
  merged.MergeNewer(newer);
  EXPECT_EQ(merged.MergedCopyCount(), 2u);
  EXPECT_EQ(merged.event().time_stamp, At(5));
  EXPECT_EQ(static_cast<const MouseInputEvent&>(merged.event()).pointer.movement_x, 3);
  EXPECT_EQ(static_cast<const MouseInputEvent&>(merged.MergedCopyAt(1)).pointer.position_x, 30);
  EXPECT_EQ(merged.latency().trace_id, 11);

  merged.AppendAttachedCopy(newer.event());
  // Attached copies form a list of their own, so the merged count stays 2. Copying the container
  // clones them, which leaves the two containers with separate objects.
  const MergedInputEvent copy(merged);
  EXPECT_EQ(copy.MergedCopyCount(), 2u);
  EXPECT_EQ(copy.AttachedCopies().size(), 1u);
  EXPECT_NE(copy.AttachedCopies()[0].get(), merged.AttachedCopies()[0].get());
  EXPECT_EQ(copy.latency(), merged.latency());
  // Two copies are held, so index 2 is one past the end; the process stops there instead of
  // handing out a bad reference.
  EXPECT_DEATH(merged.MergedCopyAt(2), "");
}

}  // namespace
}  // namespace render_common
