// sendInputEvent: a script's mouse, keyboard or wheel event, handed to the page's widget as if the
// page's view had received it.
#include "engine/browser/page_contents.h"
#include "runtime/api/page/page_object.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/common/input_event_converters.h"
#include "runtime/common/script_error_thrower.h"

namespace runtime {
namespace {

constexpr char kInvalidInputEventMessage[] = "Invalid event object";

}  // namespace

void PageObject::SendInputEvent(v8::Local<v8::Value> value) {
  // Without a view (no page, or no document yet) the event has nowhere to go.
  if (!page_ || !page_->main_frame()) return;
  const int32_t type = ReadInputEventType(isolate_, value);
  if (engine::IsMouseEventType(type)) {
    engine::MouseInputEvent mouse;
    if (ScriptToMouseEvent(isolate_, value, &mouse)) {
      if (SendOffscreenInput(mouse)) return;
      return page_->ForwardWidgetInputEvent(mouse);
    }
  } else if (engine::IsKeyboardEventType(type)) {
    engine::NativeKeyboardEvent key(engine::kRawKeyDown, 0, base::TimeTicks::Now());
    if (ScriptToKeyboardEvent(isolate_, value, &key)) {
      // The page's widget knows raw key downs only: the char that a key down types is an event
      // of its own.
      if (key.type == engine::kKeyDown) key.type = engine::kRawKeyDown;
      // Keys go the window's way (its accelerators and menu bar) when the page has one.
      if (NativeWindow* window = owner_window(); window && window->DeliverKeyEvent(key, page_, /*type_chars=*/false))
        return;
      return page_->ForwardWidgetInputEvent(key);
    }
  } else if (type == engine::kMouseWheel) {
    engine::WheelInputEvent wheel;
    if (ScriptToMouseWheelEvent(isolate_, value, &wheel)) {
      // An off-screen page's view routes the event once, as it came.
      if (SendOffscreenInput(wheel)) return;
      // The scroll, then its end: no deltas, dispatched without waiting for the page.
      wheel.phase = engine::WheelInputEvent::kPhaseBegan;
      wheel.dispatch_level = 0;
      page_->ForwardWidgetInputEvent(wheel);
      if (!page_) return;
      wheel.delta_x = wheel.delta_y = 0;
      wheel.phase = engine::WheelInputEvent::kPhaseEnded;
      wheel.dispatch_level = 1;
      return page_->ForwardWidgetInputEvent(wheel);
    }
  }
  ScriptErrorThrower(isolate_).ThrowError(kInvalidInputEventMessage);
}

}  // namespace runtime
