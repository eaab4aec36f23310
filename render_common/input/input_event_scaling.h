// Conversions between the windowing layer's input records and the engine's input events: the
// windowing layer's event-flag word and the engine's modifier word, scaled copies of events (an
// offset added, then a scale factor applied to positions and the kind's other pixel amounts), and
// gestures built from the windowing layer's gesture records. Pure functions.
#ifndef BRONTILE_RENDER_COMMON_INPUT_INPUT_EVENT_SCALING_H_
#define BRONTILE_RENDER_COMMON_INPUT_INPUT_EVENT_SCALING_H_

#include <cstdint>
#include <memory>

#include "base/time/time.h"
#include "render_common/input/input_event.h"

namespace render_common {

// The windowing layer's event-flag bits that the conversions carry: bits 1 to 4 shift, control,
// alt and command; 6 AltGr, 8 num lock, 9 caps lock, 10 scroll lock; 11 to 15 the left, middle,
// right, back and forward buttons down; 17 a repeated key; 20 a touch-accessibility event.
inline constexpr uint32_t kNativeFlagLeftButton = 1u << 11;
inline constexpr uint32_t kNativeFlagMiddleButton = 1u << 12;
inline constexpr uint32_t kNativeFlagRightButton = 1u << 13;
inline constexpr uint32_t kNativeFlagBackButton = 1u << 14;
inline constexpr uint32_t kNativeFlagForwardButton = 1u << 15;

// Windowing-layer flags to engine modifiers; every bit outside the table is dropped.
uint32_t RemapFlagBits(uint32_t native_flags);
// Engine modifiers to windowing-layer flags; the touch-accessibility bit (0x2000) has no flag and
// is dropped.
uint32_t RemapModifierBitsToFlags(uint32_t modifiers);

struct ScaleOffset {
  float x = 0;
  float y = 0;
};
struct InputTraceReference {
  uint64_t trace_id = 0;
  bool present = false;
};

// A copy of `event` with positions moved by `offset` and then multiplied by `scale`; mouse
// movement (unless raw), wheel deltas and ticks (unless in pages), gesture amounts and touch radii
// scaled too. Nothing when the scale is 1 and the offset zero, and for keyboard, undefined and
// unknown types (or a record whose class does not fit its type).
std::unique_ptr<InputEventBase> ScaleInputEvent(const InputEventBase& event, ScaleOffset offset, float scale,
                                                InputTraceReference trace);
std::unique_ptr<InputEventBase> ScaleInputEvent(const InputEventBase& event, float scale, InputTraceReference trace);

// The windowing layer's gesture record, as far as the builder reads it. Types 16 to 37 are the
// windowing layer's gesture types (kPlatformGesture*).
struct PlatformGestureRecord {
  int32_t type = 0;
  float first_amount = 0;
  float second_amount = 0;
  uint8_t unit = 0;
  int32_t source_device_kind = 0;  // 0 unknown, 1 touchscreen, 2 touchpad
  uint8_t copied_byte = 0;
  int32_t mapped_value = 0;  // 0 to 4
  int32_t copied_value = 0;
  int32_t scroll_begin_value = 0;
  float third_amount = 0;
  float fourth_amount = 0;
  base::TimeTicks timing_block[3];
};

enum PlatformGestureType : int32_t {
  kPlatformGestureTap = 16,
  kPlatformGestureTapDown = 17,
  kPlatformGestureTapCancel = 18,
  kPlatformGestureTapUnconfirmed = 19,
  kPlatformGestureDoubleTap = 20,
  kPlatformGestureScrollBegin = 21,
  kPlatformGestureScrollEnd = 22,
  kPlatformGestureScrollUpdate = 23,
  kPlatformGestureFlingStart = 24,
  kPlatformGestureFlingCancel = 25,
  kPlatformGesturePinchBegin = 26,
  kPlatformGesturePinchEnd = 27,
  kPlatformGesturePinchUpdate = 28,
  kPlatformGestureShowPress = 29,
  kPlatformGestureShortPress = 30,
  kPlatformGestureLongPress = 31,
  kPlatformGestureLongTap = 32,
  kPlatformGestureTwoFingerTap = 33,
  kPlatformGestureBegin = 34,
  kPlatformGestureEnd = 35,
  kPlatformGestureSwipe = 36,
  kPlatformGestureShow = 37,
};

// Builds the engine's gesture of a windowing-layer gesture; a type outside 16 to 37 is reported as
// not reached and leaves the undefined type. NaN amounts become 0.
GestureInputEvent* MakeGestureFromPlatformGesture(GestureInputEvent* out, const PlatformGestureRecord& gesture,
                                                  base::TimeTicks time_stamp, PointF position, PointF screen_position,
                                                  uint32_t native_flags, int32_t caller_value);
// A scroll begin (type 11) carrying a scroll update's (type 13) amounts, unit and phase.
GestureInputEvent* MakeType11GestureFromGesture(GestureInputEvent* out, const GestureInputEvent& update);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_INPUT_INPUT_EVENT_SCALING_H_
