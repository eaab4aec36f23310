// Input events of the page's widget in the frame's document: each record becomes the DOM event of
// its kind (key, char, mouse, context menu, wheel) with the record's fields, aimed at the focused
// element or else the body, and bubbles through the element's ancestors to the document and the
// window. A press and release of the main button at one element clicks it; the context-menu key
// asks for the context menu (a secondary press does through its view). A press, release or move
// of the mouse is a pointer event first (the mouse is pointer 1), at the element that has the
// pointer's capture when one has it, which is the element the pointer is over (its boundary
// events when that changes, and when the pointer comes into the view or leaves it). A char nobody
// prevented types its text into the
// focused text control; the editing keys are text_control_keys.cc's.
//
// The page's frames share the records: the mouse's reach the top frame, and one over an iframe's
// content box goes on to its frame at the point in that frame's viewport (the iframe is what the
// pointer is over in the frame around it); a press there keeps the mouse's records in that frame
// until its buttons are up. The keys' go to the frame that has the focus (FocusedFrame).
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "absl/strings/ascii.h"
#include "base/strings/utf.h"
#include "engine/common/context_menu_params.h"
#include "engine/common/frame_messages.h"
#include "engine/common/input_events.h"
#include "engine/common/keyboard_layout.h"
#include "engine/renderer/page_hit_test.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

// The mouse's pointer id (pages have no other pointer).
constexpr int32_t kMousePointerId = 1;

void Set(v8::Local<v8::Context> context, v8::Local<v8::Object> object, std::string_view name,
         v8::Local<v8::Value> value) {
  object->Set(context, PageText(context->GetIsolate(), name), value).Check();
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

// A char of the Return key: a carriage return, or a char that names the key rather than its text
// (a script's char of "Enter").
bool IsReturnChar(const KeyboardInputEvent& event) {
  return event.type == kChar && (event.text[0] == u'\r' || DomKeyToText(DomKeyOf(event)) == "Enter");
}

// What a char types: its text without control characters; nothing for a char of a named key.
std::string TypedText(const KeyboardInputEvent& event) {
  if (DomKeyOf(event) && !DomKeyIsCharacter(DomKeyOf(event))) return std::string();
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
  SetBool(context, object, "modifierAltGraph", m & kAltGrKey);
  SetBool(context, object, "modifierCapsLock", m & kCapsLockOn);
  SetBool(context, object, "modifierNumLock", m & kNumLockOn);
  SetNumber(context, object, "timeStamp", static_cast<double>(event.time_stamp.ToInternalValue()) / 1000.0);
}

void FillKey(v8::Local<v8::Context> context, v8::Local<v8::Object> object, const KeyboardInputEvent& event) {
  v8::Isolate* isolate = context->GetIsolate();
  const std::u16string text = KeyText(event.text);
  const bool return_char = IsReturnChar(event);
  // The key's DOM name when the record has one, else its text.
  const std::string key = return_char        ? std::string("Enter")
                          : DomKeyOf(event) ? DomKeyToText(DomKeyOf(event))
                                            : base::Utf16ToUtf8(text);
  Set(context, object, "key", PageText(isolate, key));
  Set(context, object, "code", PageText(isolate, DomCodeOf(event) ? DomCodeToText(DomCodeOf(event)) : ""));
  const int32_t char_code = return_char ? '\r' : event.type == kChar && !text.empty() ? text[0] : 0;
  SetNumber(context, object, "keyCode", event.type == kChar ? char_code : KeyCodeOf(event));
  SetNumber(context, object, "which", event.type == kChar ? char_code : KeyCodeOf(event));
  SetNumber(context, object, "charCode", char_code);
  const int32_t m = event.modifiers;
  SetNumber(context, object, "location", (m & kIsKeyPad) ? 3 : (m & kIsLeft) ? 1 : (m & kIsRight) ? 2 : 0);
  SetBool(context, object, "repeat", m & kIsAutoRepeat);
  SetBool(context, object, "isComposing", m & kIsComposing);
}

// The DOM's buttons down after a mouse record (the DOM's button numbers 0 to 4 are the bits 1,
// 4, 2, 8 and 16 of `buttons`): a press's own button among them, a release's not.
int32_t ButtonsAfter(const MouseInputEvent& event) {
  const int32_t m = event.modifiers;
  int32_t buttons = ((m & kLeftButtonDown) ? 1 : 0) | ((m & kRightButtonDown) ? 2 : 0) |
                    ((m & kMiddleButtonDown) ? 4 : 0) | ((m & kBackButtonDown) ? 8 : 0) |
                    ((m & kForwardButtonDown) ? 16 : 0);
  static constexpr int32_t kButtonBits[] = {1, 4, 2, 8, 16};
  const int32_t button = event.pointer.button;
  const int32_t bit = button >= 0 && button < 5 ? kButtonBits[button] : 0;
  if (event.type == kMouseDown) buttons |= bit;
  if (event.type == kMouseUp) buttons &= ~bit;
  return buttons;
}

// The fields of the mouse as a pointer: the one pointer of its kind, always the primary one.
void FillPointer(v8::Local<v8::Context> context, v8::Local<v8::Object> object, int32_t buttons) {
  SetNumber(context, object, "pointerId", kMousePointerId);
  Set(context, object, "pointerType", PageText(context->GetIsolate(), "mouse"));
  SetBool(context, object, "isPrimary", true);
  SetNumber(context, object, "width", 1);
  SetNumber(context, object, "height", 1);
  // A mouse has no pressure of its own: half while a button is down.
  SetNumber(context, object, "pressure", buttons ? 0.5 : 0);
}

// Where a mouse record is in the page: the viewport's scroll offset (the page's coordinates are
// the view's plus it), and the top left of the target's padding box in the view (the offsets'
// origin).
struct MousePlace {
  float scroll_x = 0, scroll_y = 0;
  float origin_x = 0, origin_y = 0;
};

void FillMouse(v8::Local<v8::Context> context, v8::Local<v8::Object> object, const MouseInputEvent& event,
               const MousePlace& place = {}) {
  const PointerFields& p = event.pointer;
  for (const char* name : {"clientX", "x"}) SetNumber(context, object, name, p.position_x);
  for (const char* name : {"clientY", "y"}) SetNumber(context, object, name, p.position_y);
  SetNumber(context, object, "pageX", p.position_x + place.scroll_x);
  SetNumber(context, object, "pageY", p.position_y + place.scroll_y);
  SetNumber(context, object, "offsetX", p.position_x - place.origin_x);
  SetNumber(context, object, "offsetY", p.position_y - place.origin_y);
  SetNumber(context, object, "screenX", p.screen_x);
  SetNumber(context, object, "screenY", p.screen_y);
  SetNumber(context, object, "movementX", p.movement_x);
  SetNumber(context, object, "movementY", p.movement_y);
  // The DOM's button numbers are the record's; no button reads as the main one.
  SetNumber(context, object, "button", p.button < 0 ? 0 : p.button);
  // A release's buttons are those still down after it.
  SetNumber(context, object, "buttons", ButtonsAfter(event));
  SetNumber(context, object, "detail", event.click_count);
}

// The place of a mouse record whose target is `target` in `frame`'s page.
MousePlace MousePlaceAt(RenderFrame* frame, const DomNode* target) {
  MousePlace place;
  place.scroll_x = frame->scroll_x();
  place.scroll_y = frame->scroll_y();
  const layout::PageGeometry* geometry = target && frame->ViewportWidth() > 0 ? frame->CurrentGeometry() : nullptr;
  if (!geometry) return place;
  if (const layout::LaidOutBox* box = geometry->BoxOf(target)) {
    place.origin_x = box->x + box->border[3] - place.scroll_x;
    place.origin_y = box->y + box->border[0] - place.scroll_y;
  } else if (std::optional<layout::GeometryRect> rect = geometry->BoundingBox(target)) {
    place.origin_x = rect->x - place.scroll_x;
    place.origin_y = rect->y - place.scroll_y;
  }
  return place;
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

// The event class of a DOM event name.
const char* EventKind(const std::string& type) {
  if (type == "keydown" || type == "keyup" || type == "keypress") return "KeyboardEvent";
  if (type == "wheel") return "WheelEvent";
  if (type == "input" || type == "beforeinput") return "InputEvent";
  if (type.rfind("composition", 0) == 0) return "CompositionEvent";
  if (type == "copy" || type == "cut" || type == "paste") return "ClipboardEvent";
  if (type == "focus" || type == "blur" || type == "focusin" || type == "focusout") return "FocusEvent";
  if (type.rfind("pointer", 0) == 0 || type == "gotpointercapture" || type == "lostpointercapture") return "PointerEvent";
  if (type.rfind("mouse", 0) == 0 || type == "click" || type == "contextmenu" || type == "dblclick") return "MouseEvent";
  if (type == "submit") return "SubmitEvent";
  if (type == "toggle") return "ToggleEvent";
  return "Event";
}

bool Bubbles(const std::string& type) {
  return type != "mouseenter" && type != "mouseleave" && type != "pointerenter" && type != "pointerleave" &&
         type != "focus" && type != "blur" && type != "toggle";
}

// The elements the pointer is over with `node`: it and those around it (past a shadow root to its
// host), innermost first.
std::vector<const DomNode*> HoverChain(const DomNode* node) {
  std::vector<const DomNode*> chain;
  for (const DomNode* at = node; at; at = at->parent() ? at->parent() : at->host())
    if (at->is_element()) chain.push_back(at);
  return chain;
}

}  // namespace

bool RenderFrame::DispatchDomEvent(const std::string& type, const DomNode* target, bool cancelable,
                                   const DomEventFill& fill, const DomEventFill& after) {
  bool prevented = false;
  const bool alive = InEachWorld([&](int world_id, v8::Local<v8::Context> context) {
    if (!document_) return false;
    v8::Local<v8::Object> init = v8::Object::New(isolate_);
    SetBool(context, init, "bubbles", Bubbles(type));
    SetBool(context, init, "cancelable", cancelable);
    SetBool(context, init, "composed", true);
    Set(context, init, "view", context->Global());
    if (fill) fill(context, init);
    const DomNode* node = target ? target : document_->root();
    v8::Local<v8::Object> event;
    if (PagePlatform::Fire(context, WrapNode(context, world_id, node), type, EventKind(type), init).ToLocal(&event)) {
      v8::Local<v8::Value> flag;
      if (cancelable && event->Get(context, PageText(isolate_, "defaultPrevented")).ToLocal(&flag) && flag->IsTrue())
        prevented = true;
      if (after) after(context, init);
    }
    return true;
  });
  return alive && prevented;
}

// The user's submission: each world checks the form's constraints first (its invalid controls get
// `invalid`, and then no submit follows), then hears submit with the submitter.
void RenderFrame::SubmitForm(const DomNode* form, const DomNode* submitter) {
  DispatchDomEvent("submit", form, /*cancelable=*/true,
                   [this, submitter](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
                     SetBool(context, init, "userSubmission", true);
                     if (submitter)
                       Set(context, init, "submitter", WrapNode(context, WorldIdOf(context), submitter));
                   });
}

RenderFrame::ViewPoint RenderFrame::KeyboardMenuPoint() {
  const ViewGeometry& view = view_geometry();
  return {view.width / 2, view.height / 2};
}

bool RenderFrame::SetPointerCapture(const DomNode* element) {
  if (!pointer_buttons_) return false;
  pending_pointer_capture_ = element;
  return true;
}

void RenderFrame::ReleasePointerCapture(const DomNode* element) {
  if (HasPointerCapture(element)) pending_pointer_capture_ = nullptr;
}

void RenderFrame::ProcessPendingPointerCapture() {
  const DomNode* root = document_ ? document_->root() : nullptr;
  auto connected = [root](const DomNode* node) { return node && root && node->ComposedRoot() == root; };
  // An element that left the document has no capture, nor will it get one.
  if (pending_pointer_capture_ && !connected(pending_pointer_capture_)) pending_pointer_capture_ = nullptr;
  if (pointer_capture_ == pending_pointer_capture_) return;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const DomNode* lost = pointer_capture_;
  pointer_capture_ = pending_pointer_capture_;
  const int32_t buttons = pointer_buttons_;
  auto fill = [buttons](v8::Local<v8::Context> context, v8::Local<v8::Object> object) {
    FillPointer(context, object, buttons);
    SetNumber(context, object, "buttons", buttons);
  };
  if (lost) {
    DispatchDomEvent("lostpointercapture", connected(lost) ? lost : nullptr, /*cancelable=*/false, fill);
    if (!weak) return;
  }
  if (pointer_capture_ && pointer_capture_ == pending_pointer_capture_)
    DispatchDomEvent("gotpointercapture", pointer_capture_, /*cancelable=*/false, fill);
}

void RenderFrame::MovePointerOver(const DomNode* target, const MouseInputEvent& event) {
  const DomNode* root = document_ ? document_->root() : nullptr;
  auto connected = [root](const DomNode* node) { return node && root && node->ComposedRoot() == root; };
  if (!connected(target)) target = nullptr;
  // An element that left the document hears nothing of the pointer leaving it.
  const DomNode* old = connected(hovered_) ? hovered_ : nullptr;
  // What :hover matches changed.
  if (hovered_ != target) SchedulePaint();
  hovered_ = target;
  // A listener's own work that moves the pointer again only moves it.
  if (old == target || in_pointer_boundary_) return;
  in_pointer_boundary_ = true;
  // Kept where ForgetNode can clear what a listener's removal frees.
  boundary_left_ = HoverChain(old);
  boundary_entered_ = HoverChain(target);
  // The elements both chains end in stay under the pointer: no leave or enter for them.
  size_t shared = 0;
  while (shared < boundary_left_.size() && shared < boundary_entered_.size() &&
         boundary_left_[boundary_left_.size() - 1 - shared] == boundary_entered_[boundary_entered_.size() - 1 - shared])
    ++shared;
  const size_t leaving = boundary_left_.size() - shared, entering = boundary_entered_.size() - shared;
  // Where the pointer comes from and goes to (each chain's first), null once a listener's removal
  // freed it.
  auto from = [this] { return boundary_left_.empty() ? nullptr : boundary_left_.front(); };
  auto to = [this] { return boundary_entered_.empty() ? nullptr : boundary_entered_.front(); };
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  const int32_t buttons = pointer_buttons_;
  const std::string prefixes[] = {"pointer", "mouse"};
  for (const std::string& prefix : prefixes) {
    const bool pointer = prefix == "pointer";
    // `related` is where the pointer went for its leaving, where it came from for its coming.
    auto fire = [&](const char* what, const DomNode* at, const DomNode* related, bool cancelable) {
      if (!at) return true;
      const bool live = related && connected(related);
      const MousePlace place = MousePlaceAt(this, at);
      DispatchDomEvent(prefix + what, at, cancelable, [&](v8::Local<v8::Context> context, v8::Local<v8::Object> object) {
        FillModifiers(context, object, event);
        FillMouse(context, object, event, place);
        SetNumber(context, object, "buttons", buttons);
        SetNumber(context, object, "detail", 0);
        if (pointer) {
          FillPointer(context, object, buttons);
          SetNumber(context, object, "button", -1);
        }
        Set(context, object, "relatedTarget",
            live ? WrapNode(context, WorldIdOf(context), related).As<v8::Value>() : v8::Null(isolate_).As<v8::Value>());
      });
      return static_cast<bool>(weak);
    };
    if (old) {
      if (!fire("out", from(), to(), true)) return;
      for (size_t i = 0; i < leaving; ++i)
        if (!fire("leave", boundary_left_[i], to(), false)) return;
    }
    if (target) {
      if (!fire("over", to(), from(), true)) return;
      for (size_t i = entering; i-- > 0;)
        if (!fire("enter", boundary_entered_[i], from(), false)) return;
    }
  }
  boundary_left_.clear();
  boundary_entered_.clear();
  in_pointer_boundary_ = false;
}

void RenderFrame::DispatchPointerEvent(const render_common::InputEventBase& event, const DomNode* target) {
  const auto& mouse = static_cast<const MouseInputEvent&>(event);
  const int32_t buttons = ButtonsAfter(mouse);
  // The first button down is the pointer's down, the last one up its up; a button pressed or
  // released beside another is a move with that button.
  const char* type = event.type == kMouseDown && !pointer_buttons_ ? "pointerdown"
                     : event.type == kMouseUp && !buttons      ? "pointerup"
                                                               : "pointermove";
  pointer_buttons_ = buttons;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  ProcessPendingPointerCapture();
  if (!weak) return;
  // The element the pointer is over (the one that has its capture while one has it) first hears
  // that it came.
  MovePointerOver(pointer_capture_ ? pointer_capture_ : target, mouse);
  if (!weak) return;
  const MousePlace place = MousePlaceAt(this, pointer_capture_ ? pointer_capture_ : target);
  const bool prevented = DispatchDomEvent(
      type, pointer_capture_ ? pointer_capture_ : target, /*cancelable=*/true,
      [&](v8::Local<v8::Context> context, v8::Local<v8::Object> object) {
        FillModifiers(context, object, event);
        FillMouse(context, object, mouse, place);
        FillPointer(context, object, buttons);
        // A move changes no button; pointer events count no clicks.
        if (event.type == kMouseMove) SetNumber(context, object, "button", -1);
        SetNumber(context, object, "detail", 0);
      });
  if (!weak) return;
  if (std::string_view(type) == "pointerdown") mouse_events_held_ = prevented;
  // A capture a listener asked for holds from the mouse event of this very press on.
  ProcessPendingPointerCapture();
}

bool RenderFrame::RouteInputEvent(const render_common::InputEventBase& event) {
  RenderFrame* root = top();
  ++root->page_input_events_received_;
  if (!IsKeyboardEventType(event.type)) {
    // Over a view with a size the pointer's records find their frame from the top, by what lies
    // under them; with none (nothing is laid out) they stay where the browser sent them.
    if (root->view_geometry().width > 0 && root->view_geometry().height > 0) return root->HandleInputEvent(event);
    return HandleInputEvent(event);
  }
  // The frame the browser holds focused, or the one its focused iframe shows (a script's focus()
  // on the iframe), while that frame's channel is open.
  RenderFrame* frame = this;
  for (size_t depth = 0; depth <= kMaxFramesPerPage && frame->focused_ && frame->focused_->tag() == "iframe"; ++depth) {
    RenderFrame* child = frame->ChildFrameOwnedBy(frame->focused_);
    if (!child || !child->document_ || !child->host_.is_connected()) break;
    frame = child;
  }
  return frame->HandleInputEvent(event);
}

void RenderFrame::PointerLeftFrame(const MouseInputEvent& event) {
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  if (RenderFrame* child = pointer_child_.get()) {
    pointer_child_ = {};
    child->PointerLeftFrame(event);
    if (!weak) return;
  }
  MovePointerOver(nullptr, event);
}

bool RenderFrame::HandleInputEvent(const render_common::InputEventBase& event) {
  ++input_events_received_;
  // What the input changes (a caret, a check box) shows at the next paint; what moves boxes (a
  // tree change, a control's text, the focus) lays the page out again of itself.
  SchedulePaint(/*relayout=*/false);
  const char* name = DomEventName(event.type);
  if (!name || !document()) return false;
  const DomNode* target = focused_ ? focused_ : document()->body();
  // Once the page is laid out over its view, the mouse's records go to the element under the
  // pointer (the scroll bar's presses and drags are the bar's alone).
  const bool mouse_record = event.type == kMouseDown || event.type == kMouseUp || event.type == kMouseMove ||
                            event.type == kMouseEnter || event.type == kContextMenu || event.type == kMouseWheel;
  // The popup over the page (a select's open list, a validation message) sees the record first.
  if (popup_.kind != PagePopup::Kind::kNone) {
    float view_x = 0, view_y = 0;
    if (mouse_record) {
      const auto& mouse = static_cast<const MouseInputEvent&>(event);
      view_x = mouse.pointer.position_x;
      view_y = mouse.pointer.position_y;
    }
    const std::string typed = event.type == kChar ? TypedText(static_cast<const KeyboardInputEvent&>(event)) : "";
    base::WeakReference<RenderFrame> alive = weak_factory_.GetWeakReference();
    if (HandlePopupInput(event, view_x, view_y, typed)) return true;
    if (!alive || !document()) return false;
  }
  bool laid_out = false;
  base::WeakReference<RenderFrame> alive = weak_factory_.GetWeakReference();
  // The pointer leaving the view leaves the frame it was in too.
  if (event.type == kMouseLeave) {
    if (RenderFrame* child = pointer_child_.get()) {
      pointer_child_ = {};
      child->PointerLeftFrame(static_cast<const MouseInputEvent&>(event));
      if (!alive || !document()) return false;
    }
  }
  if (mouse_record) {
    const auto& mouse = static_cast<const MouseInputEvent&>(event);
    // A record for a child frame: its point in that frame's viewport, the frame the pointer was in
    // before told that it left.
    auto forward = [&](RenderFrame* child, float left, float top) {
      if (RenderFrame* was = pointer_child_.get(); was && was != child) {
        pointer_child_ = {};
        was->PointerLeftFrame(mouse);
        if (!alive) return false;
      }
      base::WeakReference<RenderFrame> held = child->weak_factory_.GetWeakReference();
      if (!held) return false;
      pointer_child_ = held;
      if (event.type == kMouseDown) pressed_child_ = held;
      if (event.type == kMouseUp && !ButtonsAfter(mouse)) pressed_child_ = {};
      if (event.type == kMouseWheel) {
        WheelInputEvent moved = static_cast<const WheelInputEvent&>(event);
        moved.pointer.position_x -= left;
        moved.pointer.position_y -= top;
        return held->HandleInputEvent(moved);
      }
      MouseInputEvent moved = mouse;
      moved.pointer.position_x -= left;
      moved.pointer.position_y -= top;
      return held->HandleInputEvent(moved);
    };
    // A press in a child frame's document keeps the mouse's records there until its buttons are up.
    if (RenderFrame* pressed = pressed_child_.get(); pressed && (event.type == kMouseMove || event.type == kMouseUp)) {
      float left = 0, top = 0;
      if (const layout::LaidOutFrame* box = pressed->FrameBoxInParent()) {
        left = box->x - scroll_x_;
        top = box->y - scroll_y_;
      }
      return forward(pressed, left, top);
    }
    pressed_child_ = {};
    if (HandleScrollBarMouse(mouse)) {
      UpdateCursor(nullptr, false, std::string(), /*over_bar=*/true);
      return true;
    }
    bool over_text = false;
    std::string cursor;
    const float x = mouse.pointer.position_x, y = mouse.pointer.position_y;
    if (const DomNode* under = ElementAtViewPoint(x, y, &over_text, &cursor)) {
      float child_x = 0, child_y = 0;
      if (RenderFrame* child = ChildFrameAtViewPoint(under, x, y, &child_x, &child_y)) {
        // Here the pointer is over the iframe; in its frame, over what lies under the point there.
        if (event.type == kMouseMove || event.type == kMouseEnter || event.type == kMouseWheel) {
          MovePointerOver(under, mouse);
          if (!alive || !document()) return false;
        }
        return forward(child, x - child_x, y - child_y);
      }
      if (RenderFrame* was = pointer_child_.get()) {
        pointer_child_ = {};
        was->PointerLeftFrame(mouse);
        if (!alive || !document()) return false;
      }
      target = under;
      laid_out = true;
      if (event.type == kMouseMove || event.type == kMouseEnter) {
        const bool over_bar = (scroll_bar_shown_ && x >= ViewportWidth() - kScrollBarWidth) ||
                              (scroll_bar_x_shown_ && y >= ViewportHeight() - kScrollBarWidth);
        UpdateCursor(under, over_text, cursor, over_bar);
      }
    }
    if (!alive || !document()) return false;
  }
  const bool key_down = event.type == kRawKeyDown || event.type == kKeyDown;
  // The char of a key down that a listener prevented goes with it, unseen.
  if (event.type == kChar && suppress_next_char_) {
    suppress_next_char_ = false;
    return true;
  }
  if (IsKeyboardEventType(event.type)) suppress_next_char_ = false;
  // The char of the key that ended a compose sequence is the composition's result, typed in its
  // place (no keypress: the key was the composition's).
  const bool commits_composition = event.type == kChar && composition_commit_pending_;
  if (IsKeyboardEventType(event.type)) composition_commit_pending_ = false;
  if (commits_composition && composition_.control && composition_.control == focused_) {
    NoteUserActivation();
    CommitComposition(KeyText(static_cast<const KeyboardInputEvent&>(event).text));
    return true;
  }
  // Key events between a composition's start and its end say so.
  const bool composing = composition_.control != nullptr;
  // Return's action waits for its keypress only until the next key event.
  const bool return_char =
      event.type == kChar && IsReturnChar(static_cast<const KeyboardInputEvent&>(event)) && return_char_pending_;
  const DomNode* return_target = return_down_target_;
  if (IsKeyboardEventType(event.type)) {
    return_char_pending_ = false;
    return_down_target_ = nullptr;
  }
  // What the browser counts as the user's activation of the page, before listeners run.
  if (key_down || event.type == kChar || event.type == kMouseDown) NoteUserActivation();
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  // The pointer coming into the page's view is over the element the mouse's events go to; going
  // out of it, over nothing: their boundary events are all these records are.
  if (event.type == kMouseEnter || event.type == kMouseLeave) {
    MovePointerOver(event.type == kMouseEnter ? target : nullptr, static_cast<const MouseInputEvent&>(event));
    return false;
  }
  if (event.type == kMouseWheel) {
    MovePointerOver(target, static_cast<const MouseInputEvent&>(event));
    if (!weak) return false;
  }
  // A press, release or move is the pointer's event first; the mouse's follows, at the element
  // that has the pointer's capture, unless the pointer's down was prevented (then the mouse
  // events of that press stay away until its buttons are up).
  const bool pointer = event.type == kMouseDown || event.type == kMouseUp || event.type == kMouseMove;
  bool held = false;
  if (pointer) {
    DispatchPointerEvent(event, target);
    if (!weak) return false;
    if (pointer_capture_) target = pointer_capture_;
    held = mouse_events_held_;
  }
  const MousePlace place = IsKeyboardEventType(event.type) ? MousePlace() : MousePlaceAt(this, target);
  const bool prevented =
      !held &&
      DispatchDomEvent(name, target, /*cancelable=*/true, [&](v8::Local<v8::Context> context, v8::Local<v8::Object> object) {
        FillModifiers(context, object, event);
        if (IsKeyboardEventType(event.type)) {
          FillKey(context, object, static_cast<const KeyboardInputEvent&>(event));
          SetBool(context, object, "isComposing", composing);
        } else {
          FillMouse(context, object, static_cast<const MouseInputEvent&>(event), place);
          if (event.type == kMouseWheel) FillWheel(context, object, static_cast<const WheelInputEvent&>(event));
        }
      });
  if (!weak) return prevented;
  // A wheel nobody prevented scrolls the boxes under it and the viewport; while a modal dialog holds
  // the page, only what the dialog shows (ScrollChained).
  if (event.type == kMouseWheel && !prevented) {
    ScrollByWheel(static_cast<const WheelInputEvent&>(event));
    if (!weak) return prevented;
  }
  // A drag with the main button from a press in a text control selects from where it was pressed.
  if (event.type == kMouseMove && laid_out && !held && select_drag_control_ && select_drag_control_ == focused_ &&
      (pointer_buttons_ & 1)) {
    const auto& move = static_cast<const MouseInputEvent&>(event);
    PlaceCaretAtPoint(*select_drag_control_, move.pointer.position_x, move.pointer.position_y, /*extend=*/true);
  }
  if (event.type == kMouseUp && select_drag_control_ && !(pointer_buttons_ & 1)) {
    const DomNode* control = select_drag_control_;
    select_drag_control_ = nullptr;
    const TextSelection selection = SelectionOf(*control);
    if (selection.start != selection.end && control == focused_) OfferSelection(*control, selection);
  }
  // Once the buttons are up the capture goes (lostpointercapture), and the mouse events come again.
  if (event.type == kMouseUp && !pointer_buttons_) {
    mouse_events_held_ = false;
    pending_pointer_capture_ = nullptr;
    ProcessPendingPointerCapture();
    if (!weak) return prevented;
  }
  if (key_down && prevented) suppress_next_char_ = true;
  // A Return key down that carries its carriage return (the desktop's keys do) has its char to
  // follow: as in a browser, the line break, the form's submission or the click is the keypress's
  // to make (a listener that prevents the keypress stops it). A key down without it (a script's
  // key event alone) acts at once.
  const bool return_waits = key_down && !prevented &&
                            KeyCodeOf(static_cast<const KeyboardInputEvent&>(event)) == kVkeyReturn &&
                            static_cast<const KeyboardInputEvent&>(event).text[0] == u'\r';
  if (return_waits) {
    return_char_pending_ = true;
    return_down_target_ = focused_;
  }
  if (return_char && !prevented && focused_ == return_target && focused_) {
    // What Return does, now that its keypress went unprevented.
    KeyboardInputEvent down = static_cast<const KeyboardInputEvent&>(event);
    down.type = kRawKeyDown;
    SetKeyCode(&down, kVkeyReturn);
    if (IsEditable(*focused_)) {
      HandleEditingKey(down);
    } else {
      HandleControlKey(down, /*key_down=*/true);
    }
    return false;
  }
  // A context menu nobody prevented is the page's to show: the browser hears where and of what.
  auto show_context_menu = [&](const MouseInputEvent* mouse) {
    // The focused text control's selected text (never a password's), cut to what the message holds
    // at a character's start.
    std::string selected;
    if (focused_ && IsTextControl(*focused_) &&
        !(focused_->tag() == "input" && focused_->GetAttribute("type") &&
          absl::AsciiStrToLower(*focused_->GetAttribute("type")) == "password")) {
      const TextSelection selection = SelectionOf(*focused_);
      const std::u16string text = base::Utf8ToUtf16(EditableText(*focused_));
      const auto start = static_cast<size_t>(std::clamp<int32_t>(selection.start, 0, static_cast<int32_t>(text.size())));
      const auto end = static_cast<size_t>(std::clamp<int32_t>(selection.end, 0, static_cast<int32_t>(text.size())));
      if (end > start) selected = base::Utf16ToUtf8(text.substr(start, end - start));
    } else if (!focused_ || !IsTextControl(*focused_)) {
      // Outside a text control, the document's selection.
      if (!DocumentSelectionData(&selected, nullptr)) selected.clear();
    }
    if (!selected.empty()) {
      if (selected.size() > kMaxScriptDialogText) {
        size_t cut = kMaxScriptDialogText;
        while (cut > 0 && (static_cast<unsigned char>(selected[cut]) & 0xC0) == 0x80) --cut;
        selected.resize(cut);
      }
    }
    // The spelling of the word at the caret, where the control's text is checked: the word and
    // what the dictionaries offer for it.
    const bool spell_checked = focused_ && IsEditable(*focused_) && text_check_client_ && IsSpellCheckable(*focused_);
    std::string misspelled;
    std::vector<std::string> suggestions;
    if (spell_checked) {
      if (std::optional<TextCheckResult> mark = MisspellingAtCaret(*focused_)) {
        const std::u16string text = base::Utf8ToUtf16(EditableText(*focused_));
        misspelled = base::Utf16ToUtf8(text.substr(static_cast<size_t>(mark->location), static_cast<size_t>(mark->length)));
        for (const std::u16string& suggestion : mark->suggestions) {
          if (suggestions.size() == kMaxContextMenuSuggestions) break;
          std::string word = base::Utf16ToUtf8(suggestion);
          if (!word.empty() && word.size() <= kMaxContextMenuWordBytes) suggestions.push_back(std::move(word));
        }
        if (misspelled.size() > kMaxContextMenuWordBytes) {
          misspelled.clear();
          suggestions.clear();
        }
      }
    }
    // The keyboard's menu is at the keyboard's point (below), the mouse's where it was pressed.
    ViewPoint point = mouse ? ViewPoint{static_cast<int32_t>(mouse->pointer.position_x),
                                        static_cast<int32_t>(mouse->pointer.position_y)}
                            : KeyboardMenuPoint();
    // A child frame's point is in its viewport; the menu's in the view.
    if (float left = 0, top = 0; mouse && parent_ && ViewportOrigin(&left, &top)) {
      point.x += static_cast<int32_t>(left);
      point.y += static_cast<int32_t>(top);
    }
    PayloadWriter request;
    request.I32(point.x)
        .I32(point.y)
        .I32(mouse ? kMenuSourceMouse : kMenuSourceKeyboard)
        .Bool(focused_ && IsEditable(*focused_))
        .String(selected)
        .Bool(spell_checked)
        .String(misspelled)
        .U32(static_cast<uint32_t>(suggestions.size()));
    for (const std::string& suggestion : suggestions) request.String(suggestion);
    // A read-only text control selects all and copies; the focused editable control's undo list
    // says whether undo and redo have a step to take.
    const bool text_control = focused_ && IsTextControl(*focused_);
    auto state = focused_ && IsEditable(*focused_) ? edit_states_.find(focused_) : edit_states_.end();
    request.Bool(text_control)
        .Bool(state != edit_states_.end() && !state->second.undo.empty())
        .Bool(state != edit_states_.end() && !state->second.redo.empty());
    // The link and the image the menu is over (the mouse's menu is over the element under the
    // pointer; the keyboard's over the focused one).
    std::string link_url, image_url;
    std::optional<PageUrl> base = PageUrl::Parse(BaseUrl());
    auto resolved = [&](const std::string& reference) {
      std::optional<PageUrl> url = base ? base->Resolve(reference) : PageUrl::Parse(reference);
      std::string spec = url ? url->SpecWithFragment() : std::string();
      return spec.size() > kMaxContextMenuUrlBytes ? std::string() : spec;
    };
    for (const DomNode* at = target; at; at = at->parent()) {
      if (at->is_element() && (at->tag() == "a" || at->tag() == "area") && at->GetAttribute("href")) {
        link_url = resolved(*at->GetAttribute("href"));
        break;
      }
    }
    if (target && target->is_element() && target->tag() == "img" && target->GetAttribute("src"))
      image_url = resolved(*target->GetAttribute("src"));
    request.String(link_url).String(image_url);
    host_.Send(kContextMenuMethod, std::move(request));
  };
  if (event.type == kContextMenu && !prevented) show_context_menu(&static_cast<const MouseInputEvent&>(event));
  // The context-menu key (or Shift+F10) not prevented asks for the context menu: "contextmenu"
  // comes first, at the focused element (else the body), and may cancel it.
  const bool menu_key = key_down && !prevented &&
                        (KeyCodeOf(static_cast<const KeyboardInputEvent&>(event)) == kVkeyApps ||
                         (KeyCodeOf(static_cast<const KeyboardInputEvent&>(event)) == kVkeyF1 + 9 &&
                          (event.modifiers & (kShiftKey | kControlKey | kAltKey | kMetaKey)) == kShiftKey));
  if (menu_key) {
    const ViewPoint point = KeyboardMenuPoint();
    const bool menu_prevented = DispatchDomEvent(
        "contextmenu", target, /*cancelable=*/true, [&](v8::Local<v8::Context> context, v8::Local<v8::Object> object) {
          FillModifiers(context, object, event);
          SetNumber(context, object, "button", 0);
          for (const char* name : {"clientX", "x", "pageX", "offsetX"}) SetNumber(context, object, name, point.x);
          for (const char* name : {"clientY", "y", "pageY", "offsetY"}) SetNumber(context, object, name, point.y);
        });
    if (!weak) return prevented;
    if (!menu_prevented) show_context_menu(nullptr);
    return true;
  }
  // F10 alone not prevented is the window's: its menu bar opens (the browser hears of it; the key
  // goes no further in the page).
  if (key_down && !prevented && KeyCodeOf(static_cast<const KeyboardInputEvent&>(event)) == kVkeyF1 + 9 &&
      (event.modifiers & (kShiftKey | kControlKey | kAltKey | kMetaKey)) == 0) {
    host_.Send(kMenuBarKeyMethod, PayloadWriter());
    return true;
  }
  // A key of a compose sequence in the focused editable control is its composition's.
  if (key_down && (event.modifiers & kIsComposing) &&
      HandleCompositionKey(static_cast<const KeyboardInputEvent&>(event), prevented))
    return true;
  if (!weak) return prevented;
  if (key_down && focused_ && IsTextControl(*focused_)) {
    const DomNode* field = focused_;
    const int32_t key_code = KeyCodeOf(static_cast<const KeyboardInputEvent&>(event));
    NotifyObservers([&](RenderFrameObserver* observer) { observer->OnTextFieldKeyDown(*field, key_code); });
    if (!weak) return prevented;
    if (return_waits) return false;
    // What the key does in the control nobody prevented it in.
    if (!prevented && focused_ == field && HandleEditingKey(static_cast<const KeyboardInputEvent&>(event)))
      return true;
    if (!weak) return prevented;
  }
  if (return_waits) return false;
  // The clipboard keys anywhere else are the page's copy, cut and paste (its events; no text to
  // act on by default).
  if (key_down && !prevented && (!focused_ || !IsTextControl(*focused_))) {
    const auto& key = static_cast<const KeyboardInputEvent&>(event);
    if ((key.modifiers & kControlKey) && !(key.modifiers & (kShiftKey | kAltKey | kMetaKey))) {
      // Whoever else acts on the keys (an application's menu) still hears of them.
      const int32_t code = KeyCodeOf(key);
      if (code == 0x43 || code == 0x58) CopyFromPage(/*cut=*/code == 0x58);
      if (code == 0x56) PasteIntoPage();
      if (code == 0x41) SelectAllInDocument(/*by_user=*/true);
      if (!weak) return prevented;
    }
  }
  // The keys of the other controls, and Tab (also from a text control).
  if (IsKeyboardEventType(event.type) && event.type != kChar) {
    if (prevented) {
      if (key_down && KeyCodeOf(static_cast<const KeyboardInputEvent&>(event)) == kVkeySpace)
        space_down_target_ = nullptr;
    } else if (HandleControlKey(static_cast<const KeyboardInputEvent&>(event), key_down)) {
      return true;
    }
    if (!weak) return prevented;
    // Outside a text control or an editable element, the keys that scroll move the viewport.
    if (key_down && !prevented && !(focused_ && (IsTextControl(*focused_) || IsEditable(*focused_))) &&
        !(focused_ && focused_->tag() == "select") && ScrollByKey(static_cast<const KeyboardInputEvent&>(event)))
      return true;
  }
  if (event.type == kMouseDown) {
    NotifyObservers([&](RenderFrameObserver* observer) { observer->OnPointerDownInNode(target); });
    if (!weak) return prevented;
    const auto& press = static_cast<const MouseInputEvent&>(event);
    // Over a laid-out page a press nobody prevented moves the focus to the focusable element it
    // pressed (or the nearest around it), else takes it away (to the body), though a secondary
    // press outside anything focusable keeps it (its menu is of what has the focus); in a text
    // control the caret goes to the character under the pointer, from where a drag selects. A
    // press on what a modal dialog makes inert (on its backdrop, the dialog's) leaves the focus in
    // the dialog.
    if (laid_out && !prevented && !held && !IsDisabledControl(*target) && !IsInert(*target) &&
        target != TopModalDialog()) {
      const DomNode* focusable = target;
      while (focusable && !(focusable->is_element() && IsFocusable(*focusable))) focusable = focusable->parent();
      if (focusable != focused_ && (focusable || press.pointer.button != kRightButton)) FocusElement(focusable);
      if (!weak) return prevented;
      // A press on nothing focusable leaves Tab to go on from what it pressed.
      if (!focusable && press.pointer.button != kRightButton && !focused_) focus_start_ = target;
      // A press in a frame's document gives that frame the page's focus.
      if ((parent_ || !children_.empty()) && (focusable || press.pointer.button != kRightButton) && !TakeFrameFocus())
        return prevented;
      // What the pointer pressed is in view already: the focus it gave scrolls nothing.
      top()->reveal_focused_ = false;
      // With Shift, the main button extends the selection from its anchor to the press, in a
      // text control and in the page's text alike.
      const bool extend = press.pointer.button <= 0 &&
                          (press.modifiers & (kShiftKey | kControlKey | kAltKey | kMetaKey)) == kShiftKey;
      if (target == focused_ && IsTextControl(*target) &&
          (press.pointer.button <= 0 || press.pointer.button == kMiddleButton)) {
        if (extend) {
          const TextSelection selection = SelectionOf(*target);
          select_drag_control_ = target;
          select_drag_anchor_ = selection.backward ? selection.end : selection.start;
        }
        PlaceCaretAtPoint(*target, press.pointer.position_x, press.pointer.position_y, extend);
      } else if (press.pointer.button <= 0 && press.click_count <= 1 && !IsTextControl(*target)) {
        PlaceDocumentCaretAtPoint(press.pointer.position_x, press.pointer.position_y, extend);
        if (!weak) return prevented;
      } else if (press.pointer.button <= 0 && press.click_count >= 2 && !extend && !IsTextControl(*target)) {
        SelectDocumentTextAtPoint(press.pointer.position_x, press.pointer.position_y, press.click_count);
        if (!weak) return prevented;
      }
      if (press.pointer.button > 0) select_drag_control_ = nullptr;
      // The main button on a select opens its options, or chooses the list box's row under it.
      if (target == focused_ && target->tag() == "select" && press.pointer.button <= 0) {
        PressSelect(*target, press.pointer.position_x, press.pointer.position_y, press.modifiers);
        if (!weak) return prevented;
      }
    }
    // A middle press nobody prevented pastes the desktop's selection: into the field under the
    // pointer over a laid-out page, else into the focused control.
    if (!prevented && press.pointer.button == kMiddleButton &&
        (!laid_out || (focused_ && target == focused_ && IsEditable(*target)))) {
      PasteDesktopSelection();
      if (!weak) return prevented;
    }
    // A second or third press of the main button in the focused text control selects by words or
    // lines, as on any desktop.
    if (!prevented && press.pointer.button <= 0 && press.click_count >= 2 && focused_ && target == focused_ &&
        IsTextControl(*focused_))
      SelectByClicks(*focused_, press.click_count);
  }
  // A press and release of the main button on one element clicks it.
  if (event.type == kMouseDown) {
    mouse_down_target_ = target;
    // The keys scroll the box pressed last while nothing has the focus.
    if (laid_out) scroll_key_element_ = target;
  }
  if (event.type == kMouseUp) {
    const auto& mouse = static_cast<const MouseInputEvent&>(event);
    // A disabled control takes no clicks.
    const bool click = target && mouse_down_target_ == target && mouse.pointer.button <= 0 && !IsDisabledControl(*target);
    mouse_down_target_ = nullptr;
    if (click) {
      const uint64_t commit = commit_count_;
      const MousePlace click_place = MousePlaceAt(this, target);
      auto fill = [&](v8::Local<v8::Context> context, v8::Local<v8::Object> object) {
        FillModifiers(context, object, event);
        FillMouse(context, object, mouse, click_place);
      };
      DispatchClick(*target, fill);
      if (!weak || commit_count_ != commit) return prevented;
      // The second click of a series is also a double click.
      if (mouse.click_count == 2 && commit_count_ == commit) {
        DispatchDomEvent("dblclick", target, /*cancelable=*/true, fill);
        if (!weak) return prevented;
      }
    }
  }
  if (prevented || event.type != kChar) return prevented;
  // The char's text takes the place of the focused text control's selection, between
  // "beforeinput" and "input".
  const DomNode* control = focused_;
  const std::string typed = TypedText(static_cast<const KeyboardInputEvent&>(event));
  if (control && !typed.empty() && control->tag() == "select") {
    TypeAheadSelect(*control, typed);
    return false;
  }
  if (!control || !IsEditable(*control) || typed.empty()) return false;
  const std::u16string text = base::Utf8ToUtf16(typed);
  EditAsUser(*control, SelectionOf(*control), text, "insertText", text);
  return false;
}

}  // namespace engine
