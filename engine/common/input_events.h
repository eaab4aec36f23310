// Input events as pages receive them: the common library's records with the engine's names for
// their key values, buttons and wheel units, the device-emulation parameters of a page, and the
// translation of modifier bits to keyboard-layout flags.
#ifndef BRONTILE_ENGINE_COMMON_INPUT_EVENTS_H_
#define BRONTILE_ENGINE_COMMON_INPUT_EVENTS_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "base/time/time.h"
#include "render_common/input/input_event.h"

namespace engine {

// Event types -1 to 38 and the modifier bits are the common library's; 39 is the engine's own.
using enum render_common::InputEventType;
using enum render_common::InputModifiers;
inline constexpr int32_t kPointerCausedUaAction = 39;
inline constexpr int32_t kInputEventTypeLast = kPointerCausedUaAction;

// The records are the common library's; the engine names which of a keyboard record's key values
// and which mouse buttons it uses.
using render_common::InputEventBase;
using render_common::KeyboardInputEvent;
using render_common::MouseInputEvent;
using render_common::PointerFields;
using render_common::WheelInputEvent;

// Pointer buttons (PointerFields::button).
enum MouseButton : int32_t { kNoButton = -1, kLeftButton = 0, kMiddleButton = 1, kRightButton = 2 };

// How the deltas of a wheel event are measured (WheelInputEvent::delta_unit_code).
enum WheelDeltaUnits : uint8_t { kPrecisePixels = 0, kPixels = 1, kPages = 3 };

using render_common::IsKeyboardEventType;
using render_common::IsMouseEventType;
using render_common::kKeyboardTextLength;

// A keyboard record's key values: A the Windows key code (KeyboardCode), B the platform's own
// key code, C the DOM code, D the DOM key.
inline int32_t KeyCodeOf(const KeyboardInputEvent& event) { return event.key_value_a; }
inline int32_t NativeKeyCodeOf(const KeyboardInputEvent& event) { return event.key_value_b; }
inline int32_t DomCodeOf(const KeyboardInputEvent& event) { return event.key_value_c; }
inline int32_t DomKeyOf(const KeyboardInputEvent& event) { return event.key_value_d; }
inline void SetKeyCode(KeyboardInputEvent* event, int32_t key_code) { event->key_value_a = key_code; }
inline void SetNativeKeyCode(KeyboardInputEvent* event, int32_t code) { event->key_value_b = code; }
inline void SetDomCode(KeyboardInputEvent* event, int32_t dom_code) { event->key_value_c = dom_code; }
inline void SetDomKey(KeyboardInputEvent* event, int32_t dom_key) { event->key_value_d = dom_key; }

// A keyboard event as the page's host receives it from the window: the record and whether the
// window may drop it when the page does not handle it.
class NativeKeyboardEvent : public KeyboardInputEvent {
 public:
  NativeKeyboardEvent() = default;
  NativeKeyboardEvent(int32_t type, int32_t modifiers, base::TimeTicks time_stamp)
      : KeyboardInputEvent(type, modifiers, time_stamp) {}
  std::unique_ptr<InputEventBase> CloneEvent() const override {
    return std::make_unique<NativeKeyboardEvent>(*this);
  }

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
