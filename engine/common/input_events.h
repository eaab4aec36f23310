// Input events as pages receive them: the common header, mouse, wheel and keyboard records, the
// event types and modifier bits, the device-emulation parameters of a page, and the translation of
// modifier bits to keyboard-layout flags.
#ifndef BRONTILE_ENGINE_COMMON_INPUT_EVENTS_H_
#define BRONTILE_ENGINE_COMMON_INPUT_EVENTS_H_

#include <cstdint>
#include <optional>

#include "base/time/time.h"

namespace engine {

// Event types, -1 to 39.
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
  kPointerCausedUaAction = 39,
  kInputEventTypeLast = kPointerCausedUaAction,
};

// Modifier bits of an event.
enum InputModifier : int32_t {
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

struct InputEventBase {
  base::TimeTicks time_stamp;
  int32_t type = kInputEventUndefined;
  int32_t modifiers = 0;
};

// Pointer buttons.
enum MouseButton : int32_t { kNoButton = -1, kLeftButton = 0, kMiddleButton = 1, kRightButton = 2 };

struct MouseInputEvent : InputEventBase {
  int32_t button = kNoButton;
  float position_x = 0;
  float position_y = 0;
  float screen_x = 0;
  float screen_y = 0;
  int32_t movement_x = 0;
  int32_t movement_y = 0;
  int32_t click_count = 0;
};

// How the deltas of a wheel event are measured.
enum WheelDeltaUnits : uint8_t { kPrecisePixels = 0, kPixels = 1, kPages = 3 };

struct WheelInputEvent : MouseInputEvent {
  float delta_x = 0;
  float delta_y = 0;
  float wheel_ticks_x = 0;
  float wheel_ticks_y = 0;
  float acceleration_ratio_x = 1;
  float acceleration_ratio_y = 1;
  uint8_t delta_units = kPixels;
};

inline constexpr int kKeyboardTextLength = 4;

struct KeyboardInputEvent : InputEventBase {
  int32_t key_code = 0;
  int32_t dom_code = 0;
  int32_t dom_key = 0;
  char16_t text[kKeyboardTextLength] = {};
  char16_t unmodified_text[kKeyboardTextLength] = {};
};

// A keyboard event as the page's host receives it from the window: the engine's record and
// whether the window may drop it when the page does not handle it.
struct NativeKeyboardEvent : KeyboardInputEvent {
  bool skip_if_unhandled = false;
};

// How a page emulates another device.
struct DeviceEmulationParams {
  enum ScreenType : int32_t { kDesktop = 0, kMobile = 1 };
  struct Extent {
    int32_t width = 0;
    int32_t height = 0;
    friend bool operator==(const Extent&, const Extent&) = default;
  };
  struct Position {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const Position&, const Position&) = default;
  };

  int32_t screen_type = kDesktop;
  Extent screen_size;
  std::optional<Position> view_position;
  Extent view_size;
  float device_scale_factor = 0;
  float scale = 1;
};

// The keyboard-layout flags (keyboard_layout.h) of an event's modifier bits.
int32_t InputModifiersToLayoutFlags(int32_t modifiers);

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_INPUT_EVENTS_H_
