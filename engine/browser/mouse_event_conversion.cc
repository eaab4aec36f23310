/*
 * Turns native window messages and platform events into the engine's mouse and wheel events.
 * MakeMouseEvent and MakeWheelEvent choose between the native message an event carries and the
 * event's own fields, and then let ApplyPlatformPosition set the final position. Mouse events
 * built from messages get their click count from one shared ClickState, so they must be built in
 * the order they happened; the others take the platform's count. EventBlocksStream stands apart
 * and only looks at a finished event's type and level.
 */
#include "engine/browser/mouse_event_conversion.h"

#include <cstdlib>

#include "base/logging.h"
#include "platform/window/system_metrics.h"
#include "render_common/input/input_event_scaling.h"

namespace engine {

namespace {

// The series of clicks under way: the place of its first press, the time and button of its latest,
// and how many there were. A count of 0 means no series.
struct ClickState {
  int32_t last_x = 0;
  int32_t last_y = 0;
  int32_t last_button = kNoButton;
  int32_t count = 0;
  base::TimeTicks last_time;
};

// UI thread only, as every builder here.
ClickState& Clicks() {
  static ClickState state;
  return state;
}

// The first answer is kept for the life of the process, so a later change of the feature has no
// effect. The cache has no lock and relies on the UI thread.
bool ReadFeatureOnce(const base::Feature& feature, std::optional<bool>* cache) {
  if (!cache->has_value()) *cache = base::FeatureList::IsEnabled(feature);
  return **cache;
}

bool MouseLeaveEventsEnabled() {
  static std::optional<bool> cache;
  return ReadFeatureOnce(kMouseLeaveEventsFeature, &cache);
}

bool PercentWheelScrollingEnabled() {
  static std::optional<bool> cache;
  return ReadFeatureOnce(kPercentWheelScrollingFeature, &cache);
}

int32_t ModifiersOfKeyState(uint64_t key_state) {
  int32_t modifiers = 0;
  if (key_state & platform::kMouseKeyShift) modifiers |= kShiftKey;
  if (key_state & platform::kMouseKeyControl) modifiers |= kControlKey;
  if (key_state & platform::kMouseKeyLeftButton) modifiers |= kLeftButtonDown;
  if (key_state & platform::kMouseKeyMiddleButton) modifiers |= kMiddleButtonDown;
  if (key_state & platform::kMouseKeyRightButton) modifiers |= kRightButtonDown;
  if (key_state & platform::kMouseKeyFirstExtraButton) modifiers |= kBackButtonDown;
  if (key_state & platform::kMouseKeySecondExtraButton) modifiers |= kForwardButtonDown;
  // Alt and the other keys come from the keyboard's state.
  modifiers |= static_cast<int32_t>(render_common::RemapFlagBits(platform::WindowModel::Get().GetKeyboardFlags()));
  return modifiers;
}

// The cast to int16_t keeps the sign, as a point left of or above the client area is negative:
// 0xFFF6 becomes -10, not 65526.
int32_t LowWord(int64_t value) { return static_cast<int16_t>(value & 0xFFFF); }
int32_t HighWord(int64_t value) { return static_cast<int16_t>((value >> 16) & 0xFFFF); }

// The screen point of a client point, in the display layer's units (device-independent, at the
// model's scale of 1).
render_common::PointF ClientToScreen(platform::WindowHandle window, int32_t x, int32_t y) {
  const platform::ScreenPoint screen = platform::WindowModel::Get().ClientToScreen(window, {x, y});
  return {static_cast<float>(screen.x), static_cast<float>(screen.y)};
}

// Runs for every mouse event built from a message, not only for presses, because moves can end a
// series.
void CountClicks(MouseInputEvent* event) {
  ClickState& clicks = Clicks();
  const int32_t x = static_cast<int32_t>(event->pointer.position_x);
  const int32_t y = static_cast<int32_t>(event->pointer.position_y);
  // The metric is the full size of an area centred on the first press, so half of it counts on
  // either side: a width of 4 allows 2 to the left and 2 to the right.
  const int32_t half_width = platform::GetSystemMetric(platform::kMetricDoubleClickWidth) / 2;
  const int32_t half_height = platform::GetSystemMetric(platform::kMetricDoubleClickHeight) / 2;
  const bool outside = std::llabs(int64_t{clicks.last_x} - x) > half_width ||
                       std::llabs(int64_t{clicks.last_y} - y) > half_height;
  bool too_late = false;
  if (!outside) {
    const int64_t elapsed_ms = (event->time_stamp - clicks.last_time).InMilliseconds();
    too_late = elapsed_ms > int64_t{platform::GetDoubleClickTime()};
  }
  const bool continues = !outside && !too_late;
  if (event->type == kMouseMove) {
    // Moving out of the area, or moving after the time is up, ends the series, so coming back and
    // pressing starts again at 1. With the count at 0 the next press gives 1 whether or not it
    // seems to continue.
    if (!continues) {
      clicks.last_x = 0;
      clicks.last_y = 0;
      clicks.count = 0;
      clicks.last_time = base::TimeTicks();
    }
  } else if (event->type == kMouseDown) {
    // A continuing press leaves the place alone, so drift is measured from the first press, while
    // the time is renewed with each one. With a limit of 500 ms, presses at 0, 400 and 800 ms
    // count 1, 2 and 3. Another button starts over at 1.
    if (continues && event->pointer.button == clicks.last_button) {
      ++clicks.count;
    } else {
      clicks.last_x = x;
      clicks.last_y = y;
      clicks.count = 1;
    }
    clicks.last_time = event->time_stamp;
    clicks.last_button = event->pointer.button;
  }
  // A release changes nothing above and so carries the count of the press before it.
  event->click_count = clicks.count;
}

// The order decides when several flags are set: right wins over middle, and middle over left. A
// caller that wants the button that changed must pass that button's flag alone.
int32_t ButtonOfFlags(uint32_t flags) {
  if (flags & render_common::kNativeFlagRightButton) return kRightButton;
  if (flags & render_common::kNativeFlagMiddleButton) return kMiddleButton;
  if (flags & render_common::kNativeFlagLeftButton) return kLeftButton;
  if (flags & render_common::kNativeFlagForwardButton) return kForwardButton;
  if (flags & render_common::kNativeFlagBackButton) return kBackButton;
  return kNoButton;
}

void SetPointerDetails(const PlatformPointerDetails& details, PointerFields* pointer) {
  pointer->pointer_id = details.pointer_id;
  pointer->pressure = details.force;
  pointer->tilt_x = details.tilt_x;
  pointer->tilt_y = details.tilt_y;
  pointer->tangential_pressure = details.tangential_pressure;
  pointer->twist = static_cast<int32_t>(details.twist);
  pointer->pointer_type = details.pointer_type;
}

// What MakeMouseEvent and MakeWheelEvent do after building: the widget position from the event,
// raw movement, and the screen position of an event that no message placed.
void ApplyPlatformPosition(const PlatformMouseEvent& event, bool from_message, MouseInputEvent* out) {
  // The event's own location replaces the point taken from the message; the screen position worked
  // out from the message stays.
  out->pointer.position_x = event.location.x;
  out->pointer.position_y = event.location.y;
  if (event.flags & kPlatformFlagRawMovement) {
    out->pointer.movement_x = static_cast<int32_t>(event.movement.x);
    out->pointer.movement_y = static_cast<int32_t>(event.movement.y);
    out->pointer.movement_flag = 1;
  }
  if (!from_message) {
    // The provider, when there is one, goes before the stored location and is asked only when no
    // message gave a screen position.
    const render_common::PointF screen =
        event.root_location_provider ? event.root_location_provider() : event.root_location;
    out->pointer.screen_x = screen.x;
    out->pointer.screen_y = screen.y;
  }
}

bool IsWheelMessage(uint32_t message) {
  return message == platform::kWindowMessageMouseWheel || message == platform::kWindowMessageMouseHorizontalWheel;
}

}  // namespace

MouseInputEvent BuildMouseEventFromMessage(platform::WindowHandle window, uint32_t message, uint64_t key_state,
                                           int64_t position, base::TimeTicks time_stamp, int32_t pointer_type) {
  int32_t type = kInputEventUndefined;
  int32_t button = kNoButton;
  int32_t x = LowWord(position);
  int32_t y = HighWord(position);
  namespace pw = platform;
  switch (message) {
    case pw::kWindowMessageMouseMove:
      type = kMouseMove;
      // A move names one held button, the left before the middle before the right; the modifiers
      // still tell all of them.
      if (key_state & pw::kMouseKeyLeftButton) {
        button = kLeftButton;
      } else if (key_state & pw::kMouseKeyMiddleButton) {
        button = kMiddleButton;
      } else if (key_state & pw::kMouseKeyRightButton) {
        button = kRightButton;
      }
      break;
    case pw::kWindowMessageLeftButtonDown:
    // A double-click message is an ordinary press here; CountClicks works out that it is the
    // second.
    case pw::kWindowMessageLeftButtonDoubleClick:
      type = kMouseDown;
      button = kLeftButton;
      break;
    case pw::kWindowMessageMiddleButtonDown:
    case pw::kWindowMessageMiddleButtonDoubleClick:
      type = kMouseDown;
      button = kMiddleButton;
      break;
    case pw::kWindowMessageRightButtonDown:
    case pw::kWindowMessageRightButtonDoubleClick:
      type = kMouseDown;
      button = kRightButton;
      break;
    case pw::kWindowMessageLeftButtonUp:
      type = kMouseUp;
      button = kLeftButton;
      break;
    case pw::kWindowMessageMiddleButtonUp:
      type = kMouseUp;
      button = kMiddleButton;
      break;
    case pw::kWindowMessageRightButtonUp:
      type = kMouseUp;
      button = kRightButton;
      break;
    case pw::kWindowMessageExtraButtonDown:
    case pw::kWindowMessageExtraButtonDoubleClick:
    case pw::kWindowMessageExtraButtonUp:
      type = message == pw::kWindowMessageExtraButtonUp ? kMouseUp : kMouseDown;
      // The same messages serve both extra buttons, and a bit in key_state tells which one. With
      // neither bit the button stays kNoButton.
      if (key_state & pw::kMouseFirstExtraButtonWord) {
        button = kBackButton;
      } else if (key_state & pw::kMouseSecondExtraButtonWord) {
        button = kForwardButton;
      }
      break;
    case pw::kWindowMessageMouseLeave:
    case pw::kWindowMessageNonClientMouseLeave: {
      // A leave carries no point: the pointer is wherever the cursor now is.
      type = kMouseMove;
      const pw::ScreenPoint client =
          pw::WindowModel::Get().ScreenToClient(window, pw::WindowModel::Get().GetCursorPosition());
      // Replacing x and y here makes both the widget and the screen position below follow the
      // cursor.
      x = client.x;
      y = client.y;
      break;
    }
    default:
      base::ReportNotReached();
      break;
  }

  MouseInputEvent event;
  event.frame_scale = 1.0f;
  event.time_stamp = time_stamp;
  event.type = type;
  event.modifiers = ModifiersOfKeyState(key_state);
  event.pointer.pointer_id = MouseInputEvent::kMousePointerId;
  // The message gives no pressure, and NaN says so where 0 would read as a real value.
  event.pointer.pressure = std::numeric_limits<float>::quiet_NaN();
  event.pointer.button = button;
  event.pointer.pointer_type = pointer_type;
  event.pointer.position_x = static_cast<float>(x);
  event.pointer.position_y = static_cast<float>(y);
  const render_common::PointF screen = ClientToScreen(window, x, y);
  event.pointer.screen_x = screen.x;
  event.pointer.screen_y = screen.y;
  // This has to come after the fields above: it reads the type, button, position and time stamp.
  CountClicks(&event);
  return event;
}

// Leaves the position unset; MakeMouseEvent fills it in through ApplyPlatformPosition. Only
// presses and releases take over the platform's click count.
MouseInputEvent MakeMouseEventFromPlatformEvent(const PlatformMouseEvent& event) {
  MouseInputEvent out;
  out.time_stamp = event.time_stamp;
  int32_t type = kInputEventUndefined;
  switch (event.kind) {
    case kPlatformMousePressed:
      type = kMouseDown;
      out.click_count = event.click_count;
      break;
    case kPlatformMouseReleased:
      type = kMouseUp;
      out.click_count = event.click_count;
      break;
    case kPlatformMouseDragged:
    case kPlatformMouseMoved:
    case kPlatformMouseEntered:
      type = kMouseMove;
      break;
    case kPlatformMouseExited:
      // Going into a child window is reported as a move. Any other exit is a leave only with the
      // feature on, and otherwise a move as well.
      if (event.exit_to_child) {
        type = kMouseMove;
      } else {
        type = MouseLeaveEventsEnabled() ? kMouseLeave : kMouseMove;
      }
      break;
    default:
      break;
  }
  out.type = type;
  out.modifiers = static_cast<int32_t>(render_common::RemapFlagBits(event.flags));
  const bool press_or_release = event.kind == kPlatformMousePressed || event.kind == kPlatformMouseReleased;
  // The event's flags name every button held, so they cannot tell which one was pressed. For a
  // left press while the right is held, flags alone would give the right button;
  // changed_button_flags gives the left.
  const uint32_t button_flags =
      press_or_release && event.changed_button_flags != 0 ? event.changed_button_flags : event.flags;
  out.pointer.button = ButtonOfFlags(button_flags);
  SetPointerDetails(event.pointer_details, &out.pointer);
  return out;
}

MouseInputEvent MakeMouseEvent(const PlatformMouseEvent& event) {
  // An exit is built from the platform event even when it has a message, since the message path
  // turns every leave into a move and knows nothing of exit_to_child.
  const bool from_message = event.native_message.has_value() && event.kind != kPlatformMouseExited;
  MouseInputEvent out;
  if (from_message) {
    const NativeMouseMessage& native = *event.native_message;
    out = BuildMouseEventFromMessage(native.window, native.message, native.w_param, native.l_param, event.time_stamp,
                                     event.pointer_details.pointer_type);
  } else {
    out = MakeMouseEventFromPlatformEvent(event);
  }
  ApplyPlatformPosition(event, from_message, &out);
  return out;
}

// Here key_state carries two things: key flags in its low word and the signed wheel distance in
// its high word, where 0xFF88 means -120.
WheelInputEvent BuildWheelEventFromMessage(platform::WindowHandle window, uint32_t message, uint64_t key_state,
                                           int64_t position, base::TimeTicks time_stamp, int32_t pointer_type) {
  WheelInputEvent event;
  event.time_stamp = time_stamp;
  event.type = kMouseWheel;
  event.modifiers = ModifiersOfKeyState(key_state);
  event.pointer.button = kNoButton;
  event.pointer.pointer_type = pointer_type;
  event.pointer.position_x = static_cast<float>(LowWord(position));
  event.pointer.position_y = static_cast<float>(HighWord(position));
  const render_common::PointF screen = ClientToScreen(window, LowWord(position), HighWord(position));
  event.pointer.screen_x = screen.x;
  event.pointer.screen_y = screen.y;
  // Positive deltas scroll up (vertical) or right (horizontal); web deltas grow the other way
  // vertically.
  const float delta = static_cast<float>(static_cast<int16_t>((key_state >> 16) & 0xFFFF));
  if (message == platform::kWindowMessageMouseHorizontalWheel) {
    event.delta_x = -delta;
  } else {
    event.delta_y = delta;
  }
  // Ticks may be fractions: a distance of half kWheelDelta is 0.5.
  event.wheel_ticks_x = event.delta_x / kWheelDelta;
  event.wheel_ticks_y = event.delta_y / kWheelDelta;
  event.delta_unit_code = kPixels;
  return event;
}

WheelInputEvent MakeWheelEvent(const PlatformWheelEvent& event) {
  // A native message of another kind is passed over, and the event is built from its own offsets
  // below.
  if (event.native_message && IsWheelMessage(event.native_message->message)) {
    const NativeMouseMessage& native = *event.native_message;
    WheelInputEvent out = BuildWheelEventFromMessage(native.window, native.message, native.w_param, native.l_param,
                                                     event.time_stamp, event.pointer_details.pointer_type);
    // Passing true keeps the screen position that was worked out from the message.
    ApplyPlatformPosition(event, true, &out);
    return out;
  }
  WheelInputEvent out;
  out.time_stamp = event.time_stamp;
  out.type = kMouseWheel;
  out.modifiers = static_cast<int32_t>(render_common::RemapFlagBits(event.flags));
  out.pointer.button = kNoButton;
  out.delta_x = static_cast<float>(event.x_offset);
  out.delta_y = static_cast<float>(event.y_offset);
  // Precise deltas win over page deltas when both flags are set.
  if (event.flags & kPlatformFlagPreciseDeltas) {
    out.delta_unit_code = kPrecisePixels;
  } else if (event.flags & kPlatformFlagPageDeltas) {
    out.delta_unit_code = kPages;
  } else {
    out.delta_unit_code = kPixels;
  }
  // The ticks must be taken before the deltas may be turned into percentages below, or they would
  // no longer count wheel steps.
  out.wheel_ticks_x = out.delta_x / kWheelDelta;
  out.wheel_ticks_y = out.delta_y / kWheelDelta;
  // Synthesized wheels (scripts, tests) keep their pixels.
  if (PercentWheelScrollingEnabled() && !(event.flags & kPlatformFlagSynthesized) && out.delta_unit_code == kPixels) {
    out.delta_unit_code = kPercentage;
    // One full step, a delta of kWheelDelta, becomes kPercentPerWheelTick. Wheels built from a
    // native message have returned by now and keep their pixels.
    out.delta_x *= kPercentPerWheelTick / kWheelDelta;
    out.delta_y *= kPercentPerWheelTick / kWheelDelta;
  }
  out.pointer.tilt_x = event.pointer_details.tilt_x;
  out.pointer.tilt_y = event.pointer_details.tilt_y;
  out.pointer.pressure = event.pointer_details.force;
  out.pointer.pointer_type = event.pointer_details.pointer_type;
  ApplyPlatformPosition(event, false, &out);
  return out;
}

bool EventBlocksStream(const InputEventBase& event) {
  // This relies on the numeric order of the event types: any type outside the range from
  // kContextMenu to kTouchScrollStarted blocks. Inside it only wheel and touch events can, and
  // only at level 0.
  if (event.type < kContextMenu || event.type > kTouchScrollStarted) return true;
  if (event.type == kMouseWheel) {
    const auto* wheel = dynamic_cast<const WheelInputEvent*>(&event);
    // An event whose type says wheel but whose class is another gives a null cast and does not
    // block.
    return wheel && wheel->dispatch_level == 0;
  }
  if (render_common::IsTouchEventType(event.type)) {
    const auto* touch = dynamic_cast<const render_common::TouchInputEvent*>(&event);
    return touch && touch->level == 0;
  }
  return false;
}

// The click state outlives a single test, so without this a press could continue a series begun in
// the test before.
void ResetClickStateForTesting() { Clicks() = ClickState(); }

}  // namespace engine
