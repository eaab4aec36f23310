// Page events that carry engine records (keyboard and input events, context menus, images, message
// ports), the page-side emitters that raise events with values on a page object, and the lazy frame
// accessor of event details.
//
//   CreatedEvent event = CreateEmittedEvent(isolate);
//   CallEmitWithEventRectImage(isolate, wrapper, "painted", event.wrapper, dirty, image);
//   if (EmitPageEventWithSize(object, "content-size-changed", size)) ...;   // default prevented
#ifndef BRONTILE_RUNTIME_API_PAGE_PAGE_EVENT_EMITTERS_H_
#define BRONTILE_RUNTIME_API_PAGE_PAGE_EVENT_EMITTERS_H_

#include <v8.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/browser/page_contents.h"
#include "engine/common/context_menu_params.h"
#include "engine/common/input_events.h"
#include "engine/common/message_port_endpoint.h"
#include "engine/common/url_request.h"
#include "runtime/api/page/page_event_args.h"
#include "runtime/api/page/page_object.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/geometry_converters.h"
#include "runtime/common/native_image.h"

namespace runtime {

// The page events of this family.
inline constexpr char kMainFrameReadyEvent[] = "main-frame-ready";
inline constexpr char kPaintedEvent[] = "painted";

// The members, each (receiver, name, event object, values...) -> what the emit method returned (false
// when a listener threw). The values are converted in the order of the parameters.
v8::Local<v8::Value> CallEmitWithEventKeyboardEvent(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                    std::string_view name, v8::Local<v8::Object> event,
                                                    const engine::NativeKeyboardEvent& key);
v8::Local<v8::Value> CallEmitWithEventContextMenu(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                  std::string_view name, v8::Local<v8::Object> event,
                                                  const engine::ContextMenuParams& params);
// A port message's event: (internal, channel, value, the ports as port objects of the receiver's
// isolate, in order).
v8::Local<v8::Value> CallEmitWithEventBoolStringValuePorts(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                           std::string_view name, v8::Local<v8::Object> event,
                                                           bool internal, std::string_view channel,
                                                           v8::Local<v8::Value> value,
                                                           std::vector<engine::MessagePortEndpoint> ports);
// Images arrive as new native images holding a copy.
v8::Local<v8::Value> CallEmitWithEventRectImage(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                std::string_view name, v8::Local<v8::Object> event, const Rect& rect,
                                                const ImageValue& image);
v8::Local<v8::Value> CallEmitWithEventStringImageFloatSizePoint(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                                std::string_view name, v8::Local<v8::Object> event,
                                                                std::string_view text, const ImageValue& image,
                                                                float scale, const Size& size, const Point& point);
v8::Local<v8::Value> CallEmitWithEventInputEvent(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                 std::string_view name, v8::Local<v8::Object> event,
                                                 const engine::InputEventBase& input);

// Calls `emit` (isolate, wrapper, event object) in the wrapper's context with a new event object;
// the event's default-prevented flag afterwards, false without a wrapper.
template <typename Emit>
bool EmitOnPageObject(PageObject* object, Emit&& emit) {
  v8::Isolate* isolate = object->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapperHandle().ToLocal(&wrapper)) return false;
  v8::Local<v8::Context> context;
  if (!wrapper->GetCreationContext().ToLocal(&context)) return false;
  v8::Context::Scope scope(context);
  CreatedEvent event = CreateEmittedEvent(isolate);
  if (!event.event) return false;
  emit(isolate, wrapper, event.wrapper);
  return event.event->default_prevented();
}

// The page-side emitters: each emits `name` with a new event object and its values on the page
// object's wrapper and answers whether a listener prevented the default; false, with nothing
// emitted, when the object has no wrapper.
bool EmitPageEventWithUrlSet(PageObject* object, std::string_view name, const std::set<std::string>& urls);
bool EmitPageEventWithUrlBoolBool(PageObject* object, std::string_view name, const PageUrl& url, bool first,
                                  bool second);
bool EmitPageEventWithIntStringStringBool(PageObject* object, std::string_view name, int32_t code,
                                          std::string_view text, std::string_view url, bool flag);
// A cursor change: (type name) alone for every type but the custom one, which adds its image, scale,
// size and hotspot.
bool EmitPageEventWithCursor(PageObject* object, std::string_view name, std::string_view type_name,
                             const ImageValue& image, float scale, const Size& size, const Point& hotspot);
bool EmitPageEventWithName(PageObject* object, std::string_view name, std::string_view value);
bool EmitPageEventWithRectImage(PageObject* object, std::string_view name, const Rect& rect,
                                const ImageValue& image);
bool EmitPageEventWithInputEvent(PageObject* object, std::string_view name, const engine::InputEventBase& input);
bool EmitPageEventWithSize(PageObject* object, std::string_view name, const Size& size);

// `main-frame-ready` when `frame` is the page's main frame (the browser's per-frame interface
// reports its first meaningful layout); nothing for other frames.
void EmitMainFrameEvent(PageObject* object, engine::FrameHost* frame);

// The paint callback of an offscreen page's view: `painted` with the dirty rectangle and the image.
void OnOffscreenPaint(PageObject* object, const Rect& dirty, const ImageValue& image);

// The accessor behind SetDictionaryGetter: its data is a frame id handle. The frame's script object,
// null once the frame is gone; nothing is returned for data that is no frame id handle.
void FrameIdGetter(v8::Local<v8::Name> property, const v8::PropertyCallbackInfo<v8::Value>& info);
// A small object holding a frame's global id in two internal fields, and back. False for any other
// value.
v8::Local<v8::Object> FrameToScriptIdHandle(v8::Isolate* isolate, int32_t process_id, uint32_t routing_id);
bool ScriptIdHandleToFrame(v8::Local<v8::Value> value, int32_t* process_id, uint32_t* routing_id);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PAGE_EVENT_EMITTERS_H_
