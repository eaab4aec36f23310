// Input events of the page's widget in the frame's document: each record becomes the DOM event of
// its kind (key, char, mouse, context menu, wheel) with the record's fields, aimed at the focused
// element or else the body, and bubbles through the element's ancestors to the document and the
// window. A char nobody prevented types its text into the focused text control.
#include <string>
#include <vector>

#include "base/strings/utf.h"
#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

v8::Local<v8::String> Text(v8::Isolate* isolate, std::string_view text) {
  return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal, static_cast<int>(text.size()))
      .ToLocalChecked();
}

void Set(v8::Local<v8::Context> context, v8::Local<v8::Object> object, std::string_view name,
         v8::Local<v8::Value> value) {
  object->Set(context, Text(context->GetIsolate(), name), value).Check();
}

void SetNumber(v8::Local<v8::Context> context, v8::Local<v8::Object> object, std::string_view name, double value) {
  Set(context, object, name, v8::Number::New(context->GetIsolate(), value));
}

void SetBool(v8::Local<v8::Context> context, v8::Local<v8::Object> object, std::string_view name, bool value) {
  Set(context, object, name, v8::Boolean::New(context->GetIsolate(), value));
}

// The DOM event name of a record's type; null for the types no DOM event stands for.
const char* DomEventName(int32_t type) {
  switch (type) {
    case kRawKeyDown:
    case kKeyDown:
      return "keydown";
    case kKeyUp:
      return "keyup";
    case kChar:
      return "keypress";
    case kMouseDown:
      return "mousedown";
    case kMouseUp:
      return "mouseup";
    case kMouseMove:
      return "mousemove";
    case kMouseEnter:
      return "mouseenter";
    case kMouseLeave:
      return "mouseleave";
    case kContextMenu:
      return "contextmenu";
    case kMouseWheel:
      return "wheel";
  }
  return nullptr;
}

// The units of a key text before its NUL.
std::u16string KeyText(const char16_t (&text)[kKeyboardTextLength]) {
  std::u16string out;
  for (char16_t unit : text) {
    if (!unit) break;
    out.push_back(unit);
  }
  return out;
}

// What a char types: its text without control characters.
std::string TypedText(const KeyboardInputEvent& event) {
  std::u16string typed;
  for (char16_t unit : KeyText(event.text)) {
    if (unit >= 0x20 && unit != 0x7f) typed.push_back(unit);
  }
  return base::Utf16ToUtf8(typed);
}

void FillModifiers(v8::Local<v8::Context> context, v8::Local<v8::Object> object, const InputEventBase& event) {
  const int32_t m = event.modifiers;
  SetBool(context, object, "shiftKey", m & kShiftKey);
  SetBool(context, object, "ctrlKey", m & kControlKey);
  SetBool(context, object, "altKey", m & kAltKey);
  SetBool(context, object, "metaKey", m & kMetaKey);
  SetNumber(context, object, "timeStamp", static_cast<double>(event.time_stamp.ToInternalValue()) / 1000.0);
}

void FillKey(v8::Local<v8::Context> context, v8::Local<v8::Object> object, const KeyboardInputEvent& event) {
  v8::Isolate* isolate = context->GetIsolate();
  const std::u16string text = KeyText(event.text);
  // The key's DOM name when the record has one, else its text.
  const std::string key = DomKeyOf(event) ? DomKeyToText(DomKeyOf(event)) : base::Utf16ToUtf8(text);
  Set(context, object, "key", Text(isolate, key));
  Set(context, object, "code", Text(isolate, DomCodeOf(event) ? DomCodeToText(DomCodeOf(event)) : ""));
  const int32_t char_code = event.type == kChar && !text.empty() ? text[0] : 0;
  SetNumber(context, object, "keyCode", event.type == kChar ? char_code : KeyCodeOf(event));
  SetNumber(context, object, "which", event.type == kChar ? char_code : KeyCodeOf(event));
  SetNumber(context, object, "charCode", char_code);
  const int32_t m = event.modifiers;
  SetNumber(context, object, "location", (m & kIsKeyPad) ? 3 : (m & kIsLeft) ? 1 : (m & kIsRight) ? 2 : 0);
  SetBool(context, object, "repeat", m & kIsAutoRepeat);
  SetBool(context, object, "isComposing", m & kIsComposing);
}

void FillMouse(v8::Local<v8::Context> context, v8::Local<v8::Object> object, const MouseInputEvent& event) {
  const PointerFields& p = event.pointer;
  for (const char* name : {"clientX", "x", "pageX", "offsetX"}) SetNumber(context, object, name, p.position_x);
  for (const char* name : {"clientY", "y", "pageY", "offsetY"}) SetNumber(context, object, name, p.position_y);
  SetNumber(context, object, "screenX", p.screen_x);
  SetNumber(context, object, "screenY", p.screen_y);
  SetNumber(context, object, "movementX", p.movement_x);
  SetNumber(context, object, "movementY", p.movement_y);
  // The DOM's button numbers are the record's; no button reads as the main one.
  SetNumber(context, object, "button", p.button < 0 ? 0 : p.button);
  const int32_t m = event.modifiers;
  const int32_t buttons = ((m & kLeftButtonDown) ? 1 : 0) | ((m & kRightButtonDown) ? 2 : 0) |
                          ((m & kMiddleButtonDown) ? 4 : 0) | ((m & kBackButtonDown) ? 8 : 0) |
                          ((m & kForwardButtonDown) ? 16 : 0);
  SetNumber(context, object, "buttons", buttons);
  SetNumber(context, object, "detail", event.click_count);
}

// The record's deltas say how far the content moves (positive: towards the bottom and right);
// the DOM's how far the view scrolls, the other way.
double DomDelta(float delta) { return delta == 0 ? 0.0 : -static_cast<double>(delta); }

void FillWheel(v8::Local<v8::Context> context, v8::Local<v8::Object> object, const WheelInputEvent& event) {
  SetNumber(context, object, "deltaX", DomDelta(event.delta_x));
  SetNumber(context, object, "deltaY", DomDelta(event.delta_y));
  SetNumber(context, object, "deltaZ", 0);
  // Pixels (precise or not) 0, pages 2.
  SetNumber(context, object, "deltaMode", event.delta_unit_code == kPages ? 2 : 0);
  SetNumber(context, object, "wheelDeltaX", event.wheel_ticks_x * 120);
  SetNumber(context, object, "wheelDeltaY", event.wheel_ticks_y * 120);
}

v8::Local<v8::Private> StoppedKey(v8::Isolate* isolate) {
  return v8::Private::ForApi(isolate, Text(isolate, "brontile.eventStopped"));
}

// stopPropagation() on the event in Data(): no further target of the path hears it.
void StopPropagation(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> event = info.Data().As<v8::Object>();
  event->SetPrivate(context, StoppedKey(isolate), v8::True(isolate)).Check();
  event->Set(context, Text(isolate, "cancelBubble"), v8::True(isolate)).Check();
}

bool IsStopped(v8::Local<v8::Context> context, v8::Local<v8::Object> event) {
  v8::Local<v8::Value> stopped;
  return event->GetPrivate(context, StoppedKey(context->GetIsolate())).ToLocal(&stopped) && stopped->IsTrue();
}

}  // namespace

bool RenderFrame::DispatchDomEvent(const std::string& type, const DomNode* target, bool cancelable,
                                   const DomEventFill& fill) {
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  // The element and its element ancestors, nearest first.
  std::vector<const DomNode*> path;
  for (const DomNode* node = target; node && node->is_element(); node = node->parent()) path.push_back(node);
  std::vector<int> world_ids;
  for (const auto& [id, world] : worlds_) world_ids.push_back(id);
  bool prevented = false;
  for (int world_id : world_ids) {
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = ScriptContextOf(world_id);
    if (context.IsEmpty()) continue;
    v8::Context::Scope scope(context);
    v8::Local<v8::Object> event = NewCancelableEvent(context, type);
    SetBool(context, event, "bubbles", true);
    SetBool(context, event, "cancelable", cancelable);
    SetBool(context, event, "isTrusted", true);
    SetBool(context, event, "cancelBubble", false);
    Set(context, event, "stopPropagation", v8::Function::New(context, StopPropagation, event).ToLocalChecked());
    v8::Local<v8::Object> global = context->Global();
    v8::Local<v8::Value> document;
    if (!global->Get(context, Text(isolate_, "document")).ToLocal(&document)) document = v8::Undefined(isolate_);
    Set(context, event, "target", path.empty() ? document : v8::Local<v8::Value>(WrapNode(context, world_id, path[0])));
    fill(context, event);
    // The targets in path order: the elements, the document, the window.
    const size_t steps = path.size() + 2;
    for (size_t step = 0; step < steps && !IsStopped(context, event); ++step) {
      const DomNode* node = step < path.size() ? path[step] : nullptr;
      const bool at_document = step == path.size();
      v8::Local<v8::Value> current = node ? v8::Local<v8::Value>(WrapNode(context, world_id, node))
                                          : at_document ? document : v8::Local<v8::Value>(global);
      // Listeners added while the event runs are not called for this step.
      std::vector<v8::Local<v8::Function>> functions;
      for (const Listener& listener : listeners_) {
        if (listener.world_id != world_id || listener.type != type || listener.node != node) continue;
        if (!node && listener.on_document != at_document) continue;
        functions.push_back(listener.function.Get(isolate_));
      }
      Set(context, event, "currentTarget", current);
      for (v8::Local<v8::Function> function : functions) {
        v8::TryCatch try_catch(isolate_);
        v8::Local<v8::Value> argv[] = {event};
        if (function->Call(context, current, 1, argv).IsEmpty() && try_catch.HasCaught())
          ReportException(context, try_catch);
        if (!weak) return false;
      }
    }
    v8::Local<v8::Value> flag;
    if (cancelable && event->Get(context, Text(isolate_, "defaultPrevented")).ToLocal(&flag) && flag->IsTrue())
      prevented = true;
    isolate_->PerformMicrotaskCheckpoint();
    if (!weak) return false;
  }
  return prevented;
}

bool RenderFrame::HandleInputEvent(const render_common::InputEventBase& event) {
  const char* name = DomEventName(event.type);
  if (!name || !document()) return false;
  const DomNode* target = focused_ ? focused_ : document()->body();
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const bool prevented =
      DispatchDomEvent(name, target, /*cancelable=*/true, [&](v8::Local<v8::Context> context, v8::Local<v8::Object> object) {
        FillModifiers(context, object, event);
        if (IsKeyboardEventType(event.type)) {
          FillKey(context, object, static_cast<const KeyboardInputEvent&>(event));
        } else {
          FillMouse(context, object, static_cast<const MouseInputEvent&>(event));
          if (event.type == kMouseWheel) FillWheel(context, object, static_cast<const WheelInputEvent&>(event));
        }
      });
  if (!weak || prevented || event.type != kChar) return prevented;
  // The char's text goes into the focused text control, which then hears "input".
  const DomNode* control = focused_;
  const std::string typed = TypedText(static_cast<const KeyboardInputEvent&>(event));
  if (!control || !IsEditable(*control) || typed.empty()) return false;
  CommitText(typed);
  DispatchDomEvent("input", control, /*cancelable=*/false, [&](v8::Local<v8::Context> context, v8::Local<v8::Object> object) {
    Set(context, object, "data", Text(isolate_, typed));
    Set(context, object, "inputType", Text(isolate_, "insertText"));
  });
  return false;
}

}  // namespace engine
