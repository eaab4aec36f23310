/*
 * Builds input events with their defaults, clones them, converts them to root-frame coordinates
 * and derives codes from their fields. The Make functions fill a new event and, for a wheel built
 * from deltas, also compute its default action. The flattening functions divide by the frame scale
 * and then add the translation, so the scale must not be zero. The mouse, wheel and gesture forms
 * then reset the transform to identity, which makes a second flattening harmless.
 */
#include "render_common/input/input_event.h"

#include <cmath>
#include <cstring>

#include "base/logging.h"

namespace render_common {
namespace {

// Platform event codes of the event codes 0-38; the mouse move's depends on the buttons.
constexpr int32_t kPlatformCodes[kLastMappedInputEventType + 1] = {
    1,  3,  4,  5,  6,  7,  8,  9,  9,  11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 22,
    23, 26, 27, 28, 29, 30, 31, 32, 34, 36, 37, 0,  0,  0,  0,  0,  0,  0,  0,
};
constexpr int32_t kMouseDragPlatformCode = 2;

// Keeps only the direction of the delta: 120 gives 1 and -3.5 gives -1. A zero delta gives no
// tick, and NaN falls to the negative entry.
float TickFor(float delta) {
  if (delta == 0) return 0;
  return kWheelTickValues[delta > 0 ? 1 : 0];
}

}  // namespace

std::unique_ptr<InputEventBase> MouseInputEvent::CloneEvent() const {
  return std::make_unique<MouseInputEvent>(*this);
}
// Each class needs its own override; inheriting the mouse version would slice off the wheel
// fields.
std::unique_ptr<InputEventBase> WheelInputEvent::CloneEvent() const {
  return std::make_unique<WheelInputEvent>(*this);
}
std::unique_ptr<InputEventBase> GestureInputEvent::CloneEvent() const {
  return std::make_unique<GestureInputEvent>(*this);
}
std::unique_ptr<InputEventBase> PointerInputEvent::CloneEvent() const {
  return std::make_unique<PointerInputEvent>(*this);
}
std::unique_ptr<InputEventBase> TouchInputEvent::CloneEvent() const {
  return std::make_unique<TouchInputEvent>(*this);
}
std::unique_ptr<InputEventBase> KeyboardInputEvent::CloneEvent() const {
  return std::make_unique<KeyboardInputEvent>(*this);
}

// The union has no initializer of its own, so its bytes are cleared here. Whichever layout is read
// later then starts from zero.
GestureInputEvent::GestureInputEvent() { std::memset(&data, 0, sizeof(data)); }

GestureInputEvent::GestureInputEvent(int32_t type, int32_t modifiers, base::TimeTicks time_stamp)
    : InputEventBase(type, modifiers, time_stamp) {
  std::memset(&data, 0, sizeof(data));
}

TouchInputEvent::TouchInputEvent() {
  for (TouchPoint& point : touches) point.pointer_id = 0;
}

TouchInputEvent::TouchInputEvent(int32_t type, int32_t modifiers, base::TimeTicks time_stamp)
    : InputEventBase(type, modifiers, time_stamp) {
  for (TouchPoint& point : touches) point.pointer_id = 0;
}

WheelInputEvent MakeWheelInputEvent(int32_t type, int32_t modifiers, base::TimeTicks time_stamp) {
  return WheelInputEvent(type, modifiers, time_stamp);
}

WheelInputEvent MakeWheelInputEventFromDeltas(float x, float y, float delta_x, float delta_y, int32_t modifiers,
                                              uint8_t delta_unit_code) {
  WheelInputEvent event = MakeWheelInputEvent(kMouseWheel, modifiers, base::TimeTicks::Now());
  event.pointer.position_x = x;
  event.pointer.position_y = y;
  event.delta_x = delta_x;
  event.delta_y = delta_y;
  event.wheel_ticks_x = TickFor(delta_x);
  event.wheel_ticks_y = TickFor(delta_y);
  event.delta_unit_code = delta_unit_code;
  // Computed last because it reads the deltas, modifiers and unit code set above.
  event.event_action = ComputeWheelEventAction(event);
  return event;
}

GestureInputEvent MakeGestureInputEvent(int32_t type, int32_t source_device, int32_t modifiers) {
  GestureInputEvent event(type, modifiers, base::TimeTicks::Now());
  event.source_device = source_device;
  // These three types share the tap layout, so one block can fill it: a single tap with a 10 by 10
  // size.
  if (type == kGestureTap || type == kGestureTapUnconfirmed || type == kGestureDoubleTap) {
    event.data.tap.count = 1;
    event.data.tap.size_first = 10.0f;
    event.data.tap.size_second = 10.0f;
  }
  // True only for source device 1, and only for the three pinch types, whose codes are
  // consecutive, or a double tap.
  const bool device_one =
      source_device == 1 && ((type >= kGesturePinchBegin && type <= kGesturePinchUpdate) || type == kGestureDoubleTap);
  // The layouts share storage, so each write is guarded by the type that owns the layout. An
  // unguarded write would change the first bytes of some other gesture's data.
  if (type == kGesturePinchBegin || type == kGesturePinchEnd) event.data.pinch_flag.device_one = device_one;
  if (type == kGesturePinchUpdate) event.data.pinch_update.device_one = device_one;
  if (type == kGestureDoubleTap) event.data.tap.device_one = device_one;
  return event;
}

// Takes over the mouse's pointer properties, including its pointer id, and its frame transform.
// Width and height stay NaN, meaning not reported.
PointerInputEvent MakePointerInputEvent(int32_t type, const MouseInputEvent& mouse) {
  PointerInputEvent event(type, mouse.modifiers, mouse.time_stamp);
  event.pointer = mouse.pointer;
  event.hovering = 1;
  event.frame_scale = mouse.frame_scale;
  event.frame_translation_x = mouse.frame_translation_x;
  event.frame_translation_y = mouse.frame_translation_y;
  return event;
}

TouchInputEvent MakeDefaultTouchInputEvent() { return TouchInputEvent(); }

// Undoes the scale before adding the translation: position 100 at scale 2 with translation 5 gives
// 100 * 0.5 + 5 = 55.
PointF MousePositionInRootFrame(const MouseInputEvent& event) {
  const float inverse = 1.0f / event.frame_scale;
  return {event.pointer.position_x * inverse + event.frame_translation_x,
          event.pointer.position_y * inverse + event.frame_translation_y};
}

void FlattenInputEventTransform(MouseInputEvent* event) {
  // Both coordinates are computed before the transform is reset, since they depend on it.
  const PointF root = MousePositionInRootFrame(*event);
  event->pointer.position_x = root.x;
  event->pointer.position_y = root.y;
  event->frame_scale = 1.0f;
  event->frame_translation_x = event->frame_translation_y = 0;
}

void FlattenInputEventTransform(GestureInputEvent* event) {
  const float inverse = 1.0f / event->frame_scale;
  event->position_x = event->position_x * inverse + event->frame_translation_x;
  event->position_y = event->position_y * inverse + event->frame_translation_y;
  event->frame_scale = 1.0f;
  event->frame_translation_x = event->frame_translation_y = 0;
}

void FlattenedMouseInputEventCopy(const MouseInputEvent& event, MouseInputEvent* out) {
  *out = event;
  FlattenInputEventTransform(out);
}

// A delta is a difference between positions, so only the scale applies and the translation does
// not: 40 at scale 2 gives 20.
float WheelDeltaXInRootFrame(const WheelInputEvent& event) { return event.delta_x / event.frame_scale; }
float WheelDeltaYInRootFrame(const WheelInputEvent& event) { return event.delta_y / event.frame_scale; }

void FlattenedWheelInputEventCopy(const WheelInputEvent& event, WheelInputEvent* out) {
  *out = event;
  // Deltas are converted before the call below, which sets the copy's scale to 1 and handles only
  // the position. Ticks and acceleration ratios are left as they were.
  out->delta_x = WheelDeltaXInRootFrame(event);
  out->delta_y = WheelDeltaYInRootFrame(event);
  FlattenInputEventTransform(out);
}

void FlattenedPointerInputEventCopy(const PointerInputEvent& event, PointerInputEvent* out) {
  *out = event;
  // NaN marks a size that was not reported and is left alone.
  if (!std::isnan(out->width)) out->width /= event.frame_scale;
  if (!std::isnan(out->height)) out->height /= event.frame_scale;
  const float inverse = 1.0f / event.frame_scale;
  // The copy still carries its scale and translation, so passing it through here again would apply
  // them a second time.
  out->pointer.position_x = event.pointer.position_x * inverse + event.frame_translation_x;
  out->pointer.position_y = event.pointer.position_y * inverse + event.frame_translation_y;
}

// The order of the tests decides the result. Control comes first, then shift without horizontal
// movement, then the horizontal lock. Movement on x alone is tested before the vertical lock, so
// deltas (5, 0) give horizontal even under that lock.
int32_t ComputeWheelEventAction(const WheelInputEvent& event) {
  // A NaN delta is not equal to 0, so it counts as a moving axis.
  const bool x_still = event.delta_x == 0;
  const bool y_still = event.delta_y == 0;
  if (event.delta_unit_code != 0 && (event.modifiers & kControlKey)) return kWheelActionModifier;
  if (x_still && (event.modifiers & kShiftKey)) return kWheelActionScrollHorizontal;
  if (event.axis_lock == WheelInputEvent::kAxisHorizontal) return kWheelActionScrollHorizontal;
  if (!x_still && y_still) return kWheelActionScrollHorizontal;
  if (event.axis_lock == WheelInputEvent::kAxisVertical) return kWheelActionScrollVertical;
  if (x_still && !y_still) return kWheelActionScrollVertical;
  // Reached without an axis lock when both axes move or both are still, so deltas (0, 0) with no
  // shift also end here.
  return kWheelActionScrollBoth;
}

int32_t GestureScrollInputKind(const GestureInputEvent& event) {
  switch (event.source_device) {
    case 2:
      return 0;
    case 1:
      return 1;
    case 3:
      return 2;
    case 4:
      return 3;
    default:
      // The fallback value equals the one for device 2, so callers cannot tell the two apart by
      // the result.
      base::ReportNotReached();
      return 0;
  }
}

// The phase sits at a different offset in each scroll layout, so the type selects the member to
// read. Any type other than update or begin is read as a scroll end; the result is meaningful only
// for the three scroll types.
int32_t GestureInertialPhase(const GestureInputEvent& event) {
  if (event.type == kGestureScrollUpdate) return event.data.scroll_update.phase;
  if (event.type == kGestureScrollBegin) return event.data.scroll_begin.phase;
  return event.data.scroll_end.phase;
}

int32_t InputEventPlatformCode(const InputEventBase& event) {
  // The unsigned cast turns the undefined type -1 into a huge value, so one comparison rejects
  // codes on both sides of the table.
  if (static_cast<uint32_t>(event.type) > kLastMappedInputEventType) return 0;
  // Handled ahead of the table because the code depends on the modifiers: any of the five button
  // bits turns the move into a drag.
  if (event.type == kMouseMove) return (event.modifiers & kAnyButtonDownMask) ? kMouseDragPlatformCode : 4;
  return kPlatformCodes[event.type];
}

}  // namespace render_common
