// Input events as pages receive them: the common header, mouse, wheel and keyboard records, the
// event types and modifier bits, the device-emulation parameters of a page, and the translation of
// modifier bits to keyboard-layout flags.
#ifndef BRONTILE_ENGINE_COMMON_INPUT_EVENTS_H_
#define BRONTILE_ENGINE_COMMON_INPUT_EVENTS_H_

#include <cstdint>
#include <optional>

#include "base/time/time.h"
#include "render_common/input/input_event.h"

namespace engine {

// Event types -1 to 38 and the modifier bits are the common library's; 39 is the engine's own.
using enum render_common::InputEventType;
using enum render_common::InputModifiers;
inline constexpr int32_t kPointerCausedUaAction = 39;
inline constexpr int32_t kInputEventTypeLast = kPointerCausedUaAction;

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
