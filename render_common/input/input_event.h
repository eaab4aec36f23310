// Input event records as the browser process and the renderers exchange them: mouse, wheel,
// keyboard, gesture, touch and pointer events on one polymorphic base, their type codes and
// defaults, cloning, flattening into root-frame coordinates, the wheel's default action and the
// platform event code. Merging queued events and the merged container are in input_coalescing.h,
// the wire form in input_event_wire.h.
#ifndef BRONTILE_RENDER_COMMON_INPUT_INPUT_EVENT_H_
#define BRONTILE_RENDER_COMMON_INPUT_INPUT_EVENT_H_

#include <cstdint>
#include <limits>
#include <memory>

#include "base/time/time.h"

namespace render_common {

// Event type codes. Mouse codes are exactly 0-5, gestures 11-28, touches 29-33; 34-38 are
// further codes that the platform mapping covers and the wire refuses.
enum InputEventType : int32_t {
  kInputEventUndefined = -1,
  kMouseDown = 0,
  kMouseUp = 1,
  kMouseMove = 2,
  kMouseEnter = 3,
  kMouseLeave = 4,
  kContextMenu = 5,
  kMouseWheel = 6,
  kRawKeyDown = 7,
  kKeyDown = 8,
  kKeyUp = 9,
  kChar = 10,
  kGestureScrollBegin = 11,
  kGestureScrollEnd = 12,
  kGestureScrollUpdate = 13,
  kGestureFlingStart = 14,
  kGestureFlingCancel = 15,
  kGesturePinchBegin = 16,
  kGesturePinchEnd = 17,
  kGesturePinchUpdate = 18,
  kGestureTapDown = 19,
  kGestureShowPress = 20,
  kGestureTap = 21,
  kGestureTapCancel = 22,
  kGestureShortPress = 23,
  kGestureLongPress = 24,
  kGestureLongTap = 25,
  kGestureTwoFingerTap = 26,
  kGestureTapUnconfirmed = 27,
  kGestureDoubleTap = 28,
  kTouchStart = 29,
  kTouchMove = 30,
  kTouchEnd = 31,
  kTouchCancel = 32,
  kTouchScrollStarted = 33,
  kPointerDown = 34,
  kPointerUp = 35,
  kPointerMove = 36,
  kPointerRawUpdate = 37,
  kPointerCancel = 38,
  kLastMappedInputEventType = kPointerCancel,
};

inline bool IsMouseEventType(int32_t type) { return static_cast<uint32_t>(type) <= kContextMenu; }
inline bool IsKeyboardEventType(int32_t type) { return type >= kRawKeyDown && type <= kChar; }
inline bool IsGestureEventType(int32_t type) {
  return static_cast<uint32_t>(type) - uint32_t{kGestureScrollBegin} <= uint32_t{kGestureDoubleTap - kGestureScrollBegin};
}
inline bool IsTouchEventType(int32_t type) { return type >= kTouchStart && type <= kTouchScrollStarted; }

// Modifier bits of an event.
enum InputModifiers : int32_t {
  kShiftKey = 1 << 0,
  kControlKey = 1 << 1,
  kAltKey = 1 << 2,
  kMetaKey = 1 << 3,
  kIsKeyPad = 1 << 4,
  kIsAutoRepeat = 1 << 5,
  kLeftButtonDown = 1 << 6,
  kMiddleButtonDown = 1 << 7,
  kRightButtonDown = 1 << 8,
  kCapsLockOn = 1 << 9,
  kNumLockOn = 1 << 10,
  kIsLeft = 1 << 11,
  kIsRight = 1 << 12,
  kIsTouchAccessibility = 1 << 13,
  kIsComposing = 1 << 14,
  kAltGrKey = 1 << 15,
  kFnKey = 1 << 16,
  kSymbolKey = 1 << 17,
  kScrollLockOn = 1 << 18,
  kIsCompatibilityEventForTouch = 1 << 19,
  kBackButtonDown = 1 << 20,
  kForwardButtonDown = 1 << 21,
};
// The buttons whose state makes a mouse move a drag for the platform.
inline constexpr int32_t kAnyButtonDownMask =
    kLeftButtonDown | kMiddleButtonDown | kRightButtonDown | kBackButtonDown | kForwardButtonDown;
static_assert(kAnyButtonDownMask == 0x3001c0);

inline constexpr float kNotReportedFloat = std::numeric_limits<float>::quiet_NaN();

// Pointer properties: a mouse event's and each touch point's.
struct PointerFields {
  int32_t pointer_id = 0;
  float pressure = kNotReportedFloat;
  double tilt_x = 0;
  double tilt_y = 0;
  float tangential_pressure = 0;
  int32_t twist = 0;
  int32_t button = -1;
  int32_t pointer_type = 0;
  int32_t movement_x = 0;
  int32_t movement_y = 0;
  uint8_t movement_flag = 0;
  int32_t source_id = -1;
  float position_x = 0;  // view position
  float position_y = 0;
  float screen_x = 0;
  float screen_y = 0;
};

class InputEventBase {
 public:
  virtual ~InputEventBase() = default;
  // A newly allocated copy of the most-derived record.
  virtual std::unique_ptr<InputEventBase> CloneEvent() const = 0;
  // Whether `newer` may be merged into this older event.
  virtual bool CanCoalesce(const InputEventBase& newer) const { return false; }
  // Merges `newer` in; only after CanCoalesce said yes.
  virtual void Coalesce(const InputEventBase& newer) {}

  float frame_scale = 1.0f;
  float frame_translation_x = 0;
  float frame_translation_y = 0;
  base::TimeTicks time_stamp;
  int32_t type = kInputEventUndefined;
  int32_t modifiers = 0;
  // Three further times carried on the wire; null = not set.
  base::TimeTicks timing_block[3];

 protected:
  InputEventBase() = default;
  InputEventBase(int32_t type, int32_t modifiers, base::TimeTicks time_stamp)
      : time_stamp(time_stamp), type(type), modifiers(modifiers) {}
  InputEventBase(const InputEventBase&) = default;
  InputEventBase& operator=(const InputEventBase&) = default;
};

class MouseInputEvent : public InputEventBase {
 public:
  MouseInputEvent() { pointer.pointer_id = kMousePointerId; }
  MouseInputEvent(int32_t type, int32_t modifiers, base::TimeTicks time_stamp)
      : InputEventBase(type, modifiers, time_stamp) {
    pointer.pointer_id = kMousePointerId;
  }
  std::unique_ptr<InputEventBase> CloneEvent() const override;
  bool CanCoalesce(const InputEventBase& newer) const override;
  void Coalesce(const InputEventBase& newer) override;

  static constexpr int32_t kMousePointerId = 0x7fffffff;

  PointerFields pointer;
  int32_t click_count = 0;
};

class WheelInputEvent : public MouseInputEvent {
 public:
  WheelInputEvent() = default;
  WheelInputEvent(int32_t type, int32_t modifiers, base::TimeTicks time_stamp)
      : MouseInputEvent(type, modifiers, time_stamp) {}
  std::unique_ptr<InputEventBase> CloneEvent() const override;
  bool CanCoalesce(const InputEventBase& newer) const override;
  void Coalesce(const InputEventBase& newer) override;

  // Phases the merging rules name: the one that opens a sequence and its continuation.
  static constexpr int32_t kPhaseBegan = 1;
  static constexpr int32_t kPhaseChanged = 4;
  static constexpr int32_t kPhaseEnded = 8;
  // Axis locks.
  static constexpr int32_t kAxisFree = 0;
  static constexpr int32_t kAxisHorizontal = 1;
  static constexpr int32_t kAxisVertical = 2;

  float delta_x = 0;
  float delta_y = 0;
  float wheel_ticks_x = 0;
  float wheel_ticks_y = 0;
  float acceleration_ratio_x = 1.0f;
  float acceleration_ratio_y = 1.0f;
  int32_t phase = 0;
  int32_t second_phase = 0;
  int32_t axis_lock = kAxisFree;
  int32_t dispatch_level = 0;
  int32_t event_action = 0;
  uint8_t phase_merge = 0;
  uint8_t delta_unit_code = 1;
};

// The per-type layouts of a gesture's data, members in order at natural alignment.
struct GestureScrollBeginData {  // 11
  uint64_t reserved;             // not carried on the wire
  float hint_x;
  float hint_y;
  int32_t count;
  uint8_t unit_code;
  int32_t phase;
  uint8_t flag_a;
  uint8_t flag_b;
  uint8_t flag_c;
};
struct GestureScrollEndData {  // 12
  uint8_t unit_code;
  int32_t phase;
  uint8_t flag;
};
struct GestureScrollUpdateData {  // 13
  float delta_x;
  float delta_y;
  float second_x;
  float second_y;
  int32_t phase;
  uint8_t unit_code;
};
struct GestureFlingStartData {  // 14
  float pair_x;
  float pair_y;
  uint8_t flag;
};
struct GestureFlingCancelData {  // 15
  uint8_t flag_a;
  uint8_t flag_b;
};
struct GesturePinchFlagData {  // 16, 17
  uint8_t device_one;
};
struct GesturePinchUpdateData {  // 18
  uint8_t device_one;
  uint8_t flag;
  float scale;
};
struct GestureTapDownData {  // 19
  int32_t count;
  float size_first;
  float size_second;
};
struct GestureTapData {  // 21, 27, 28
  int32_t count;
  float size_first;
  float size_second;
  uint8_t device_one;  // type 28 only
};
struct GestureSizeData {  // 20, 23-26
  float size_first;
  float size_second;
};
union GestureTypeData {
  GestureScrollBeginData scroll_begin;
  GestureScrollEndData scroll_end;
  GestureScrollUpdateData scroll_update;
  GestureFlingStartData fling_start;
  GestureFlingCancelData fling_cancel;
  GesturePinchFlagData pinch_flag;
  GesturePinchUpdateData pinch_update;
  GestureTapDownData tap_down;
  GestureTapData tap;
  GestureSizeData size;
};

// Whether a gesture type's layout holds a size pair at its start (20, 23-26).
inline bool GestureHasLeadingSize(int32_t type) {
  return type == kGestureShowPress || (type >= kGestureShortPress && type <= kGestureTwoFingerTap);
}

class GestureInputEvent : public InputEventBase {
 public:
  GestureInputEvent();
  GestureInputEvent(int32_t type, int32_t modifiers, base::TimeTicks time_stamp);
  std::unique_ptr<InputEventBase> CloneEvent() const override;
  bool CanCoalesce(const InputEventBase& newer) const override;
  void Coalesce(const InputEventBase& newer) override;

  uint8_t flag = 0;
  int32_t value_1 = 0;
  int32_t value_2 = 0;
  int32_t value_3 = 0;
  GestureTypeData data;
  float position_x = 0;  // view position
  float position_y = 0;
  float screen_x = 0;
  float screen_y = 0;
  int32_t source_device = 0;  // 0 not set, 1 to 4 the source devices
};

class PointerInputEvent : public InputEventBase {
 public:
  PointerInputEvent() = default;
  PointerInputEvent(int32_t type, int32_t modifiers, base::TimeTicks time_stamp)
      : InputEventBase(type, modifiers, time_stamp) {}
  std::unique_ptr<InputEventBase> CloneEvent() const override;

  PointerFields pointer;
  // Set by pointer sources other than a mouse; zero for one made from a mouse event.
  int32_t id_on_device = 0;
  uint8_t predicted = 0;
  uint8_t hovering = 0;
  float width = kNotReportedFloat;
  float height = kNotReportedFloat;
};

struct TouchPoint : PointerFields {
  int32_t state = 0;
  float radius_x = 0;
  float radius_y = 0;
  float rotation = 0;
};

inline constexpr uint32_t kTouchPointLimit = 16;

class TouchInputEvent : public InputEventBase {
 public:
  TouchInputEvent();
  TouchInputEvent(int32_t type, int32_t modifiers, base::TimeTicks time_stamp);
  std::unique_ptr<InputEventBase> CloneEvent() const override;

  uint32_t touch_count = 0;  // at most 16; slots beyond it are ignored
  TouchPoint touches[kTouchPointLimit];
  int32_t level = 0;
  uint8_t flag_a = 0;
  uint8_t flag_b = 0;
  uint8_t flag_c = 0;
  uint32_t sequence_id = 0;
};

inline constexpr int kKeyboardTextLength = 4;

class KeyboardInputEvent : public InputEventBase {
 public:
  KeyboardInputEvent() = default;
  KeyboardInputEvent(int32_t type, int32_t modifiers, base::TimeTicks time_stamp)
      : InputEventBase(type, modifiers, time_stamp) {}
  std::unique_ptr<InputEventBase> CloneEvent() const override;

  int32_t key_value_a = 0;
  int32_t key_value_b = 0;
  int32_t key_value_c = 0;
  int32_t key_value_d = 0;
  uint8_t key_flag_a = 0;
  uint8_t key_flag_b = 0;
  // At most three units, then a NUL.
  char16_t text[kKeyboardTextLength] = {};
  char16_t unmodified_text[kKeyboardTextLength] = {};
};

// The wheel-tick table: entry 1 for a positive delta, entry 0 otherwise.
inline constexpr float kWheelTickValues[2] = {-1.0f, 1.0f};

// Wheel default actions.
enum WheelEventAction : int32_t {
  kWheelActionModifier = 0,
  kWheelActionScrollBoth = 1,
  kWheelActionScrollHorizontal = 2,
  kWheelActionScrollVertical = 3,
};

WheelInputEvent MakeWheelInputEvent(int32_t type, int32_t modifiers, base::TimeTicks time_stamp);
WheelInputEvent MakeWheelInputEventFromDeltas(float x, float y, float delta_x, float delta_y, int32_t modifiers,
                                              uint8_t delta_unit_code);
GestureInputEvent MakeGestureInputEvent(int32_t type, int32_t source_device, int32_t modifiers);
PointerInputEvent MakePointerInputEvent(int32_t type, const MouseInputEvent& mouse);
TouchInputEvent MakeDefaultTouchInputEvent();

struct PointF {
  float x = 0;
  float y = 0;
  bool operator==(const PointF&) const = default;
};

PointF MousePositionInRootFrame(const MouseInputEvent& event);
// Positions into root-frame coordinates; the frame scale becomes 1 and the translation 0.
void FlattenInputEventTransform(MouseInputEvent* event);
void FlattenInputEventTransform(GestureInputEvent* event);
void FlattenedMouseInputEventCopy(const MouseInputEvent& event, MouseInputEvent* out);
float WheelDeltaXInRootFrame(const WheelInputEvent& event);
float WheelDeltaYInRootFrame(const WheelInputEvent& event);
void FlattenedWheelInputEventCopy(const WheelInputEvent& event, WheelInputEvent* out);
// The copy keeps its frame scale and translation.
void FlattenedPointerInputEventCopy(const PointerInputEvent& event, PointerInputEvent* out);

int32_t ComputeWheelEventAction(const WheelInputEvent& event);
// By source device: 2 -> 0, 1 -> 1, 3 -> 2, 4 -> 3; any other is reported and gives 0.
int32_t GestureScrollInputKind(const GestureInputEvent& event);
int32_t GestureInertialPhase(const GestureInputEvent& event);
int32_t InputEventPlatformCode(const InputEventBase& event);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_INPUT_INPUT_EVENT_H_
