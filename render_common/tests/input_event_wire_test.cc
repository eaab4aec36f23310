/*
 * Sends input events through the wire format and back, and checks what the reader refuses. Full
 * builds an event of a given type, Merged wraps it in the container that the serializer takes, and
 * WrittenEvent, Valid and ReadBack form the path from container to message to new container. The
 * edge tests change the wire record between writing and reading, or damage the encoded bytes
 * directly. A refused read must leave the caller's container in place, which the last tests check
 * by comparing its address.
 */
#include "render_common/input/input_event_wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "ipc/bindings/render/validators.h"
#include "render_common/tests/wire_test_util.h"

namespace render_common {
namespace {

using namespace render_common::testing;
namespace wire = ipc::bindings;

base::TimeTicks At(int64_t us) { return base::TimeTicks::FromInternalValue(us); }

// The seed shifts several values so that two pointers differ from each other, and the fields
// within one pointer mostly differ too. A field that is swapped or taken from the wrong pointer
// then shows up.
void FillPointer(PointerFields* p, int seed) {
  p->pointer_id = seed;
  p->pressure = 0.5f + seed;
  p->tilt_x = 1.5 + seed;
  p->tilt_y = -2.5;
  p->tangential_pressure = 0.25f;
  p->twist = 30 + seed;
  p->button = 2;
  p->pointer_type = 1;
  p->movement_x = -4;
  p->movement_y = 5;
  p->movement_flag = 1;
  p->source_id = 6;
  p->position_x = 7.5f + seed;
  p->position_y = 8.5f;
  p->screen_x = 9.5f;
  p->screen_y = 10.5f;
}

// An event of `type` with every carried field set.
std::unique_ptr<InputEventBase> Full(int32_t type) {
  // The branches are tried in order and what is left over becomes a touch event, so a type above
  // the touch range would silently get the wrong class. Callers keep to 0 through
  // kTouchScrollStarted, or change the type later in the wire record.
  std::unique_ptr<InputEventBase> event;
  if (type <= kContextMenu) {
    auto mouse = std::make_unique<MouseInputEvent>(type, kShiftKey, At(1000 + type));
    FillPointer(&mouse->pointer, type);
    mouse->click_count = 2;
    event = std::move(mouse);
  } else if (type == kMouseWheel) {
    auto wheel = std::make_unique<WheelInputEvent>(MakeWheelInputEvent(type, kAltKey, At(77)));
    FillPointer(&wheel->pointer, 3);
    wheel->click_count = 1;
    wheel->delta_x = 1.5f;
    wheel->delta_y = -2.5f;
    wheel->wheel_ticks_x = 1;
    wheel->wheel_ticks_y = -1;
    wheel->acceleration_ratio_x = 2;
    wheel->acceleration_ratio_y = 3;
    wheel->phase = 1;
    wheel->second_phase = 2;
    wheel->dispatch_level = -3;
    wheel->event_action = 3;
    // Unit 0 differs from the factory's 1, so a reader that dropped the field would be noticed.
    wheel->delta_unit_code = 0;
    event = std::move(wheel);
  } else if (IsKeyboardEventType(type)) {
    auto key = std::make_unique<KeyboardInputEvent>(type, kControlKey, At(5));
    key->key_value_a = 65;
    key->key_value_b = 66;
    key->key_value_c = 67;
    key->key_value_d = 68;
    key->key_flag_a = 1;
    key->key_flag_b = 1;
    // Two units are set and the array's remaining zeros end the text, which is why it can be read
    // back as a plain string.
    key->text[0] = u'a';
    key->text[1] = u'b';
    key->unmodified_text[0] = u'A';
    event = std::move(key);
  } else if (IsGestureEventType(type)) {
    auto g = std::make_unique<GestureInputEvent>(MakeGestureInputEvent(type, 1, kMetaKey));
    g->time_stamp = At(9);
    g->flag = 1;
    g->value_1 = 11;
    g->value_2 = -12;
    g->value_3 = 13;
    g->position_x = 1.5f;
    g->position_y = 2.5f;
    g->screen_x = 3.5f;
    g->screen_y = 4.5f;
    GestureTypeData& d = g->data;
    switch (type) {
      case kGestureScrollBegin:
        // These lists fill the members by position. Reordering members in one of the structures
        // changes what is set here, often without a compile error.
        d.scroll_begin = {0, 1.5f, 2.5f, 3, 1, 4, 1, 1, 1};
        break;
      case kGestureScrollEnd:
        d.scroll_end = {2, 5, 1};
        break;
      case kGestureScrollUpdate:
        d.scroll_update = {1.5f, -2.5f, 3.5f, 4.5f, 6, 1};
        break;
      case kGestureFlingStart:
        d.fling_start = {7.5f, 8.5f, 1};
        break;
      case kGestureFlingCancel:
        d.fling_cancel = {1, 1};
        break;
      case kGesturePinchUpdate:
        d.pinch_update = {1, 1, 2.5f};
        break;
      case kGestureTapDown:
        d.tap_down = {4, 20, 30};
        break;
      case kGestureTap:
      case kGestureTapUnconfirmed:
      case kGestureDoubleTap:
        // The second size and the device field keep what the factory chose, so a test can check
        // that those values cross the wire as well.
        d.tap.count = 3;
        d.tap.size_first = 40;
        break;
      default:
        // Types without a leading size keep the factory's data, and the writer must not produce a
        // size for them.
        if (GestureHasLeadingSize(type)) d.size = {50, 60};
    }
    event = std::move(g);
  } else {
    auto touch = std::make_unique<TouchInputEvent>(type, 0, At(11));
    touch->touch_count = 2;
    for (int i = 0; i < 2; ++i) {
      FillPointer(&touch->touches[i], i);
      touch->touches[i].state = i + 1;
      touch->touches[i].radius_x = 2.5f;
      touch->touches[i].radius_y = 3.5f;
      touch->touches[i].rotation = 45;
    }
    touch->level = 2;
    touch->flag_a = 1;
    touch->flag_c = 1;
    touch->sequence_id = 99;
    event = std::move(touch);
  }
  // Slot 1 stays unset between two filled ones, so a reader that closed the gap would move the
  // third value.
  event->timing_block[0] = At(1);
  event->timing_block[2] = At(3);
  return event;
}

// Takes over the event. The container makes its first merged copy by itself, so a count of 1 is
// the starting state.
MergedInputEvent Merged(std::unique_ptr<InputEventBase> event, int64_t trace_id = 42) {
  LatencyRecord latency;
  latency.trace_id = trace_id;
  latency.source_kind = 2;
  return MergedInputEvent(std::move(event), latency);
}

Message WrittenEvent(const MergedInputEvent& event) {
  return Written([&](PayloadFragment* f) { SerializeInputEventWire(event, f); });
}

bool Valid(const Message& message) {
  wire::ValidationContext context(message.data(), message.size(), message.handle_count());
  // Claims start right behind the header, so the first record in the payload can be claimed but
  // the header cannot.
  context.claimed_end = kMessageHeaderSize;
  // Both conditions are needed: the validator must accept the record and the context must have no
  // error noted.
  return wire::ValidateInputEvent(message.payload(), &context) && context.error() == 0;
}

// Returns null when the reader refuses, so callers check the result before they use it. The offset
// passed to the reader counts from the start of the message, header included.
std::unique_ptr<MergedInputEvent> ReadBack(Message* message) {
  std::unique_ptr<MergedInputEvent> out;
  PayloadReader reader(message);
  if (!ReadInputEventWire(reader, kMessageHeaderSize, &out)) return nullptr;
  return out;
}

TEST(InputEventWireTest, EveryTypeRoundTripsItsCarriedFields) {
  for (int32_t type = 0; type <= kTouchScrollStarted; ++type) {
    SCOPED_TRACE(type);
    const MergedInputEvent event = Merged(Full(type));
    Message written = WrittenEvent(event);
    ASSERT_TRUE(Valid(written));
    std::unique_ptr<MergedInputEvent> back = ReadBack(&written);
    ASSERT_TRUE(back);
    // The comparison of wire records at the end cannot notice a field that the writer leaves out,
    // since it would be missing on both sides. These fields are therefore compared with the
    // original event.
    EXPECT_EQ(back->event().type, type);
    EXPECT_EQ(back->event().modifiers, event.event().modifiers);
    EXPECT_EQ(back->event().time_stamp, event.event().time_stamp);
    EXPECT_EQ(back->event().timing_block[2], At(3));
    EXPECT_EQ(back->latency(), event.latency());
    // The new container starts with a single copy of the event it has read, just as a freshly
    // built one does.
    ASSERT_EQ(back->MergedCopyCount(), 1u);
    EXPECT_EQ(back->MergedCopyAt(0).type, type);
    // The record read back writes the same wire record again.
    EXPECT_TRUE(InputEventToWire(*back) == InputEventToWire(event));
  }
}

TEST(InputEventWireTest, ReadRecordsHoldTheirKindsFields) {
  Message wheel = WrittenEvent(Merged(Full(kMouseWheel)));
  auto back = ReadBack(&wheel);
  ASSERT_TRUE(back);
  const auto* w = dynamic_cast<const WheelInputEvent*>(&back->event());
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->delta_y, -2.5f);
  EXPECT_EQ(w->dispatch_level, -3);
  // The wheel's pointer was filled with seed 3, so tilt_x is 1.5 + 3.
  EXPECT_EQ(w->pointer.tilt_x, 4.5);
  EXPECT_EQ(w->click_count, 1);
  EXPECT_EQ(w->axis_lock, 0);

  Message key = WrittenEvent(Merged(Full(kKeyDown)));
  // Assigning to back destroys the wheel event, so w must not be used from here on. The same
  // happens to k when the gesture is read.
  back = ReadBack(&key);
  const auto* k = dynamic_cast<const KeyboardInputEvent*>(&back->event());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->key_value_a, 65);
  EXPECT_EQ(k->key_value_d, 68);
  EXPECT_EQ(std::u16string(k->text), u"ab");

  Message tap = WrittenEvent(Merged(Full(kGestureDoubleTap)));
  back = ReadBack(&tap);
  const auto* g = dynamic_cast<const GestureInputEvent*>(&back->event());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->data.tap.count, 3);
  EXPECT_EQ(g->data.tap.size_first, 40);
  // Full did not set these two; 10 and 1 are the factory's values for a double tap from device 1.
  EXPECT_EQ(g->data.tap.size_second, 10);
  EXPECT_EQ(g->data.tap.device_one, 1);
  EXPECT_EQ(g->value_2, -12);
}

TEST(InputEventWireTest, WriterEdges) {
  // A size of (-3.7, 12.9) is written as (0, 12).
  auto show = Full(kGestureShortPress);
  static_cast<GestureInputEvent&>(*show).data.size = {-3.7f, 12.9f};
  const auto gesture = GestureDataOf(Merged(std::move(show)));
  ASSERT_TRUE(gesture && gesture->size);
  EXPECT_EQ(gesture->size->width, 0);
  EXPECT_EQ(gesture->size->height, 12);
  // Besides negative values, NaN and values beyond the 32-bit range become 0. 3e9 is above
  // 2147483647 and is not held at that limit, unlike the mouse movement in ScaleInputEvent.
  for (float v : {NAN, 3e9f, -0.5f}) EXPECT_EQ(GestureSizeToWire(v), 0);
  EXPECT_FALSE(GestureDataOf(Merged(Full(kGestureTapCancel)))->size);  // 22 has none

  // A wheel phase of 260 is written as its low byte and reads back as 4.
  auto wheel = Full(kMouseWheel);
  static_cast<WheelInputEvent&>(*wheel).phase = 260;
  Message written = WrittenEvent(Merged(std::move(wheel)));
  auto back = ReadBack(&written);
  ASSERT_TRUE(back);
  EXPECT_EQ(static_cast<const WheelInputEvent&>(back->event()).phase, 4);

  // Each getter only for its kind.
  const MergedInputEvent touch = Merged(Full(kTouchMove));
  // The getters return nothing for a foreign kind, so the record written for a touch event has its
  // touch part and none of the others.
  EXPECT_TRUE(TouchDataOf(touch));
  EXPECT_FALSE(KeyDataOf(touch));
  EXPECT_FALSE(PointerDataOf(touch));
  EXPECT_FALSE(GestureDataOf(touch));
}

TEST(InputEventWireTest, ReaderEdges) {
  // A wheel event without mouse data reads with the wheel defaults.
  wire::InputEventWire in = InputEventToWire(Merged(Full(kMouseWheel)));
  // Just the nested mouse part is removed. The pointer data around it must stay, because a wheel
  // or mouse event without it is refused.
  in.pointer->mouse.reset();
  std::unique_ptr<MergedInputEvent> out;
  ASSERT_TRUE(ReadInputEventWire(in, &out));
  const auto& w = static_cast<const WheelInputEvent&>(out->event());
  EXPECT_EQ(w.acceleration_ratio_x, 1.0f);
  EXPECT_EQ(w.delta_unit_code, 1);
  EXPECT_EQ(w.click_count, 0);

  // Twenty touch points read as sixteen.
  in = InputEventToWire(Merged(Full(kTouchStart)));
  while (in.touch->points.size() < 20) in.touch->points.push_back(in.touch->points[0]);
  // Full supplies two points and the loop pads them to twenty. An event has sixteen slots, so the
  // last four points are dropped and the event is still accepted.
  ASSERT_TRUE(ReadInputEventWire(in, &out));
  EXPECT_EQ(static_cast<const TouchInputEvent&>(out->event()).touch_count, 16u);

  // A key text of four or more units is cut to three, so its NUL is kept.
  in = InputEventToWire(Merged(Full(kChar)));
  // Five units are too many for the array of the event: "wxyz!" becomes "wxy".
  in.key->text = u"wxyz!";
  ASSERT_TRUE(ReadInputEventWire(in, &out));
  EXPECT_EQ(std::u16string(static_cast<const KeyboardInputEvent&>(out->event()).text), u"wxy");
  // Writing the event again gives the shortened text, so the cut is made once and the result is
  // stable from then on.
  EXPECT_EQ(KeyDataOf(*out)->text, u"wxy");

  // No latency record gives a fresh one; no time gives time 0.
  in = InputEventToWire(Merged(Full(kMouseDown)));
  in.latency.reset();
  in.time_stamp.reset();
  ASSERT_TRUE(ReadInputEventWire(in, &out));
  // Merged had stored 42, so -1 shows that the value comes from a new LatencyRecord and not from
  // the previous event in the container.
  EXPECT_EQ(out->latency().trace_id, -1);
  EXPECT_TRUE(out->event().time_stamp.is_null());
}

TEST(InputEventWireTest, RefusedEventsLeaveTheContainer) {
  std::unique_ptr<MergedInputEvent> out = std::make_unique<MergedInputEvent>(Merged(Full(kMouseUp), 7));
  // The address identifies the container. It would differ if a failed read had replaced or cleared
  // it, even by one with equal contents.
  MergedInputEvent* before = out.get();
  struct Case {
    const char* name;
    std::function<void(wire::InputEventWire*)> edit;
  } cases[] = {
      {"type 34", [](wire::InputEventWire* in) { in->type = kPointerDown; }},
      {"type -1", [](wire::InputEventWire* in) { in->type = -1; }},
      {"type 39", [](wire::InputEventWire* in) { in->type = 39; }},
      {"the lowest type", [](wire::InputEventWire* in) { in->type = INT32_MIN; }},
      {"no pointer data", [](wire::InputEventWire* in) { in->pointer.reset(); }},
      {"key type without key data", [](wire::InputEventWire* in) { in->type = kKeyUp; }},
      {"gesture type without gesture data", [](wire::InputEventWire* in) { in->type = kGestureTap; }},
      {"touch type without touch data", [](wire::InputEventWire* in) { in->type = kTouchEnd; }},
  };
  // The starting record is a mouse event with pointer data alone, so changing its type is enough
  // to leave the new type without its own data. It is built anew for each case so that edits do
  // not add up. INT32_MIN matters for range checks that subtract, since taking a positive number
  // from it overflows a signed int.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::InputEventWire in = InputEventToWire(Merged(Full(kMouseDown)));
    c.edit(&in);
    EXPECT_FALSE(ReadInputEventWire(in, &out));
    EXPECT_EQ(out.get(), before);
  }
  // A failed nested read on the wire.
  Message written = WrittenEvent(Merged(Full(kMouseDown)));
  // Follows the pointer stored in the field at 48 and overwrites the start of the record it leads
  // to, where the claimed size is. The outer record stays intact, so the failure has to come up
  // from the nested read.
  Put<uint32_t>(&written, Target(written, Field(48)), 16);  // the pointer data claims too little
  PayloadReader reader(&written);
  // The validator is not run first, so the reader has to notice the short record by itself.
  EXPECT_FALSE(ReadInputEventWire(reader, kMessageHeaderSize, &out));
  EXPECT_EQ(out.get(), before);
}

// The bytes a plain channel carries: what the writer made reads back; bytes that do not validate
// (cut short, a pointer past the end, a sub-record claiming too little) or do not read (a type
// the reader refuses) leave the container as it was.
TEST(InputEventWireTest, WireBytesRoundTripAndRefuseBadBytes) {
  const MergedInputEvent key = Merged(Full(kChar));
  const std::string bytes = InputEventToWireBytes(key);
  std::unique_ptr<MergedInputEvent> out;
  ASSERT_TRUE(InputEventFromWireBytes(bytes, &out));
  EXPECT_TRUE(InputEventToWire(*out) == InputEventToWire(key));
  // The container now holds an event that was read successfully, and none of the damaged inputs
  // may replace it.
  MergedInputEvent* before = out.get();
  // Works on a new copy, so each damaged string differs from the good one in a single place. The
  // offset must leave room for the four bytes written, since memcpy does not check it.
  auto edited = [&](size_t at, uint32_t value) {
    std::string copy = bytes;
    std::memcpy(copy.data() + at, &value, sizeof(value));
    return copy;
  };
  Message written = WrittenEvent(key);
  // The message serves just to find the key data. The plain bytes have no message header, so its
  // size is subtracted; this relies on both writers laying out the record in the same way.
  const uint64_t key_data = Target(written, Field(40)) - kMessageHeaderSize;
  // The cut at 40 ends right before the pointer to the key data, and the other cut removes the
  // last 8 bytes. The edits then damage that pointer, the size of the key data and the type at
  // offset 8. The last one keeps the layout valid, so the refusal comes from the reader.
  for (const std::string& bad : {std::string(), bytes.substr(0, 40), bytes.substr(0, bytes.size() - 8),
                                 edited(40, 0x7fffff00), edited(key_data, 8), edited(8, kPointerDown)}) {
    EXPECT_FALSE(InputEventFromWireBytes(bad, &out)) << bad.size();
    EXPECT_EQ(out.get(), before);
  }
}

}  // namespace
}  // namespace render_common
