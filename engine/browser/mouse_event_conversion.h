// The page's mouse and wheel input: web mouse events built from a window's numbered mouse messages
// (platform/window/window_model.h) or from the windowing layer's platform-neutral mouse events,
// with multiple clicks counted across events, and web wheel events. The windowing layer's flags
// become web modifiers through render_common::RemapFlagBits.
//
// Click counting is process-wide and belongs to the UI thread: a down continues a click sequence
// when it is within half the double-click rectangle of the sequence's first down, within the
// double-click time of the previous down, and of the same button; a move out of the rectangle or
// past the time ends the sequence.
#ifndef BRONTILE_ENGINE_BROWSER_MOUSE_EVENT_CONVERSION_H_
#define BRONTILE_ENGINE_BROWSER_MOUSE_EVENT_CONVERSION_H_

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>

#include "base/feature_list.h"
#include "base/time/time.h"
#include "engine/common/input_events.h"
#include "platform/window/window_model.h"

namespace engine {

// Web pointer types (PointerFields::pointer_type).
enum WebPointerType : int32_t {
  kPointerTypeUnknown = 0,
  kPointerTypeMouse = 1,
  kPointerTypePen = 2,
  kPointerTypeEraser = 3,
  kPointerTypeTouch = 4,
};
// The extra buttons of web mouse events.
inline constexpr int32_t kBackButton = 3;
inline constexpr int32_t kForwardButton = 4;

// One numbered message of a window.
struct NativeMouseMessage {
  platform::WindowHandle window = 0;
  uint32_t message = 0;
  uint64_t w_param = 0;
  int64_t l_param = 0;
};

// The windowing layer's mouse event kinds.
enum PlatformMouseEventKind : int32_t {
  kPlatformMousePressed = 1,
  kPlatformMouseDragged = 2,
  kPlatformMouseReleased = 3,
  kPlatformMouseMoved = 4,
  kPlatformMouseEntered = 5,
  kPlatformMouseExited = 6,
};

// Flags of a platform event besides the modifier and button bits that RemapFlagBits reads.
inline constexpr uint32_t kPlatformFlagSynthesized = 1u << 0;
inline constexpr uint32_t kPlatformFlagPreciseDeltas = 1u << 22;
inline constexpr uint32_t kPlatformFlagPageDeltas = 1u << 23;
inline constexpr uint32_t kPlatformFlagRawMovement = 1u << 24;

struct PlatformPointerDetails {
  int32_t pointer_type = kPointerTypeMouse;
  int32_t pointer_id = MouseInputEvent::kMousePointerId;
  float force = std::numeric_limits<float>::quiet_NaN();
  double tilt_x = 0;
  double tilt_y = 0;
  float tangential_pressure = 0;
  float twist = 0;
};

struct PlatformMouseEvent {
  int32_t kind = kPlatformMouseMoved;
  uint32_t flags = 0;
  // The buttons that went down or up with a press or release (flag bits 11 to 15).
  uint32_t changed_button_flags = 0;
  render_common::PointF location;
  render_common::PointF root_location;
  // When set, asked for the screen position instead of `root_location`.
  std::function<render_common::PointF()> root_location_provider;
  render_common::PointF movement;
  int32_t click_count = 0;
  base::TimeTicks time_stamp;
  PlatformPointerDetails pointer_details;
  std::optional<NativeMouseMessage> native_message;
  // An exit that only means the pointer went over a child window: it stays a move.
  bool exit_to_child = false;
};

struct PlatformWheelEvent : PlatformMouseEvent {
  int32_t x_offset = 0;
  int32_t y_offset = 0;
};

// Exits become leave events (otherwise moves) while this is on; read once a process.
inline constexpr base::Feature kMouseLeaveEventsFeature{"MouseLeaveEvents", base::FEATURE_DISABLED_BY_DEFAULT};
// Wheel deltas in pixels become percentages of the scroller while this is on; read once a process.
inline constexpr base::Feature kPercentWheelScrollingFeature{"PercentWheelScrolling",
                                                             base::FEATURE_DISABLED_BY_DEFAULT};
// One wheel notch.
inline constexpr float kWheelDelta = 120.0f;
// The share of the scroller one notch scrolls in percentage mode.
inline constexpr float kPercentPerWheelTick = 0.05f;

// The web delta units of WheelInputEvent::delta_unit_code beside kPrecisePixels, kPixels, kPages.
inline constexpr uint8_t kPercentage = 5;

MouseInputEvent BuildMouseEventFromMessage(platform::WindowHandle window, uint32_t message, uint64_t key_state,
                                           int64_t position, base::TimeTicks time_stamp, int32_t pointer_type);
MouseInputEvent MakeMouseEvent(const PlatformMouseEvent& event);
MouseInputEvent MakeMouseEventFromPlatformEvent(const PlatformMouseEvent& event);
// A wheel message (vertical or horizontal; the delta in the first parameter's high word).
WheelInputEvent BuildWheelEventFromMessage(platform::WindowHandle window, uint32_t message, uint64_t key_state,
                                           int64_t position, base::TimeTicks time_stamp, int32_t pointer_type);
WheelInputEvent MakeWheelEvent(const PlatformWheelEvent& event);
// Whether the renderer must answer the event before later ones of its stream go on.
bool EventBlocksStream(const InputEventBase& event);

// Forgets the click sequence (tests).
void ResetClickStateForTesting();

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_MOUSE_EVENT_CONVERSION_H_
