// Input events as the views toolkit delivers them: a type, flags (modifier keys and mouse buttons)
// and, for keys, the Windows key code; for the mouse, a location in the coordinates of the view that
// receives the event. Converted from the engine's input-event records at the widget.
#ifndef BRONTILE_ENGINE_VIEWS_EVENT_H_
#define BRONTILE_ENGINE_VIEWS_EVENT_H_

#include <cstdint>

#include "engine/common/input_events.h"
#include "engine/views/geometry.h"

namespace views {

// The toolkit's event types.
enum EventType : int32_t {
  kEventUnknown = 0,
  kEventMousePressed = 1,
  kEventMouseDragged = 2,
  kEventMouseReleased = 3,
  kEventMouseMoved = 4,
  kEventMouseEntered = 5,
  kEventMouseExited = 6,
  kEventKeyPressed = 7,
  kEventKeyReleased = 8,
  kEventMouseWheel = 9,
};

// The toolkit's event flags.
enum EventFlags : int32_t {
  kEventFlagNone = 0,
  kEventFlagIsSynthesized = 1 << 0,
  kEventFlagShiftDown = 1 << 1,
  kEventFlagControlDown = 1 << 2,
  kEventFlagAltDown = 1 << 3,
  kEventFlagCommandDown = 1 << 4,
  kEventFlagAltGrDown = 1 << 5,
  kEventFlagNumLockOn = 1 << 7,
  kEventFlagCapsLockOn = 1 << 8,
  kEventFlagIsRepeat = 1 << 10,
  kEventFlagLeftMouseButton = 1 << 11,
  kEventFlagMiddleMouseButton = 1 << 12,
  kEventFlagRightMouseButton = 1 << 13,
  kEventFlagBackMouseButton = 1 << 14,
  kEventFlagForwardMouseButton = 1 << 15,
};
inline constexpr int32_t kModifierFlagsMask =
    kEventFlagShiftDown | kEventFlagControlDown | kEventFlagAltDown | kEventFlagCommandDown | kEventFlagAltGrDown;
inline constexpr int32_t kMouseButtonFlagsMask = 0xF800;

// Where an input came from (menus record it).
enum class MenuSourceType : int32_t { kNone = 0, kMouse = 1, kKeyboard = 2, kTouch = 3 };

class Event {
 public:
  Event(EventType type, int32_t flags) : type_(type), flags_(flags) {}
  virtual ~Event() = default;
  EventType type() const { return type_; }
  int32_t flags() const { return flags_; }
  bool IsKeyEvent() const { return type_ == kEventKeyPressed || type_ == kEventKeyReleased; }
  bool IsMouseEvent() const { return !IsKeyEvent() && type_ != kEventUnknown; }
  bool IsShiftDown() const { return flags_ & kEventFlagShiftDown; }
  bool IsControlDown() const { return flags_ & kEventFlagControlDown; }
  bool IsAltDown() const { return flags_ & kEventFlagAltDown; }
  bool handled() const { return handled_; }
  void SetHandled() { handled_ = true; }

 private:
  EventType type_;
  int32_t flags_;
  bool handled_ = false;
};

class KeyEvent : public Event {
 public:
  // `key_code` is a Windows key code (engine::KeyboardCode values).
  KeyEvent(EventType type, int32_t key_code, int32_t flags) : Event(type, flags), key_code_(key_code) {}
  // From the engine's record: raw key-down and key-down are presses, key-up a release; other types
  // (characters) are unknown events.
  static KeyEvent FromInputEvent(const engine::KeyboardInputEvent& event);
  int32_t key_code() const { return key_code_; }

 private:
  int32_t key_code_;
};

class MouseEvent : public Event {
 public:
  MouseEvent(EventType type, const PointF& location, const PointF& root_location, int32_t flags,
             int32_t changed_button_flags = 0)
      : Event(type, flags),
        location_(location),
        root_location_(root_location),
        changed_button_flags_(changed_button_flags) {}
  // From the engine's record at widget coordinates (`position_x/y`); wheel events become
  // kEventMouseWheel, enter and leave moves and exits. Others are unknown events.
  static MouseEvent FromInputEvent(const engine::MouseInputEvent& event);

  const PointF& location() const { return location_; }
  Point location_point() const {
    return {static_cast<int32_t>(std::floor(location_.x)), static_cast<int32_t>(std::floor(location_.y))};
  }
  void set_location(const PointF& p) { location_ = p; }
  // Where the event is in the widget's root view.
  const PointF& root_location() const { return root_location_; }
  // The button that went down or up with this event (one kEventFlag*MouseButton bit).
  int32_t changed_button_flags() const { return changed_button_flags_; }
  bool IsLeftButton() const { return (flags() & kEventFlagLeftMouseButton) != 0; }
  bool IsOnlyLeftButton() const { return (flags() & kMouseButtonFlagsMask) == kEventFlagLeftMouseButton; }
  bool IsRightButton() const { return (flags() & kEventFlagRightMouseButton) != 0; }
  // The presses of a quick series at one place this press is (1: a single press).
  int32_t click_count() const { return click_count_; }
  void set_click_count(int32_t count) { click_count_ = count; }
  // How far a wheel event scrolls: 120 a notch, positive up and left.
  const PointF& wheel_offset() const { return wheel_offset_; }
  void set_wheel_offset(const PointF& offset) { wheel_offset_ = offset; }

 private:
  PointF location_;
  PointF root_location_;
  int32_t changed_button_flags_;
  int32_t click_count_ = 1;
  PointF wheel_offset_;
};

// The toolkit's flags of the engine's modifier bits (shift, control, alt, meta, AltGr, caps lock,
// num lock, auto-repeat, mouse buttons).
int32_t EventFlagsFromInputModifiers(int32_t modifiers);
// The engine's modifier bits of the toolkit's flags (the same set the other way).
int32_t InputModifiersFromEventFlags(int32_t flags);

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_EVENT_H_
