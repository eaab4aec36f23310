/*
 * Turns the engine's keyboard and mouse records into toolkit events and maps modifier bits in both
 * directions. Both FromInputEvent functions take their flags from the shared table and leave
 * record types they don't handle as kEventUnknown. Mouse events keep the default click count and
 * wheel offset, which have setters of their own.
 */
#include "engine/views/event.h"

#include <utility>

namespace views {
namespace {

// Read in both directions, so a new row extends both conversions. Bits without a row are dropped:
// kEventFlagIsSynthesized, for one, does not survive a round trip.
constexpr std::pair<int32_t, int32_t> kModifierFlags[] = {
    {engine::kShiftKey, kEventFlagShiftDown},
    {engine::kControlKey, kEventFlagControlDown},
    {engine::kAltKey, kEventFlagAltDown},
    {engine::kMetaKey, kEventFlagCommandDown},
    {engine::kAltGrKey, kEventFlagAltGrDown},
    {engine::kCapsLockOn, kEventFlagCapsLockOn},
    {engine::kNumLockOn, kEventFlagNumLockOn},
    {engine::kIsAutoRepeat, kEventFlagIsRepeat},
    {engine::kLeftButtonDown, kEventFlagLeftMouseButton},
    {engine::kMiddleButtonDown, kEventFlagMiddleMouseButton},
    {engine::kRightButtonDown, kEventFlagRightMouseButton},
    {engine::kBackButtonDown, kEventFlagBackMouseButton},
    {engine::kForwardButtonDown, kEventFlagForwardMouseButton},
};

}  // namespace

// Shift with the left button held gives 2 | 2048 = 2050.
int32_t EventFlagsFromInputModifiers(int32_t modifiers) {
  int32_t flags = 0;
  for (const auto& [bit, flag] : kModifierFlags) {
    if (modifiers & bit) flags |= flag;
  }
  return flags;
}

int32_t InputModifiersFromEventFlags(int32_t flags) {
  int32_t modifiers = 0;
  for (const auto& [bit, flag] : kModifierFlags) {
    if (flags & flag) modifiers |= bit;
  }
  return modifiers;
}

// A character record keeps its key code and flags, but its unknown type makes IsKeyEvent false.
KeyEvent KeyEvent::FromInputEvent(const engine::KeyboardInputEvent& event) {
  EventType type = kEventUnknown;
  if (event.type == engine::kRawKeyDown || event.type == engine::kKeyDown) type = kEventKeyPressed;
  if (event.type == engine::kKeyUp) type = kEventKeyReleased;
  return KeyEvent(type, engine::KeyCodeOf(event), EventFlagsFromInputModifiers(event.modifiers));
}

MouseEvent MouseEvent::FromInputEvent(const engine::MouseInputEvent& event) {
  EventType type = kEventUnknown;
  int32_t flags = EventFlagsFromInputModifiers(event.modifiers);
  int32_t changed = 0;
  switch (event.pointer.button) {
    case engine::kLeftButton:
      changed = kEventFlagLeftMouseButton;
      break;
    case engine::kMiddleButton:
      changed = kEventFlagMiddleMouseButton;
      break;
    case engine::kRightButton:
      changed = kEventFlagRightMouseButton;
      break;
    // Other buttons leave `changed` at 0, though their held bits can still arrive through the
    // modifiers.
    default:
      break;
  }
  switch (event.type) {
    case engine::kMouseDown:
      type = kEventMousePressed;
      // Puts the button into the flags whether or not the record's modifiers include it, so
      // IsLeftButton also holds on a left release.
      flags |= changed;
      break;
    case engine::kMouseUp:
      type = kEventMouseReleased;
      flags |= changed;
      break;
    case engine::kMouseMove:
    case engine::kMouseEnter:
      // The mask covers bits 11 to 15, so any held button makes a drag. Entering is reported as a
      // move or drag, not as kEventMouseEntered.
      type = (flags & kMouseButtonFlagsMask) ? kEventMouseDragged : kEventMouseMoved;
      break;
    case engine::kMouseLeave:
      type = kEventMouseExited;
      break;
    case engine::kMouseWheel:
      type = kEventMouseWheel;
      break;
    default:
      break;
  }
  PointF p(event.pointer.position_x, event.pointer.position_y);
  // Both locations start equal; set_location later changes only the first, leaving the root
  // location as it was.
  return MouseEvent(type, p, p, flags, changed);
}

}  // namespace views
