#include "runtime/api/page/page_event_emitters.h"

#include <initializer_list>
#include <utility>

#include "base/logging.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/common/event_emission.h"
#include "runtime/common/input_event_converters.h"
#include "runtime/common/isolate_data.h"
#include "runtime/common/menu_converters.h"
#include "runtime/common/net_converters.h"
#include "runtime/common/script_converter.h"

namespace runtime {
namespace {

// (name, event, values): a braced list converts its values in order.
v8::Local<v8::Value> CallEmitWithConverted(v8::Isolate* isolate, v8::Local<v8::Object> receiver, std::string_view name,
                                           v8::Local<v8::Object> event,
                                           std::initializer_list<v8::Local<v8::Value>> values) {
  std::vector<v8::Local<v8::Value>> args;
  args.reserve(2 + values.size());
  args.push_back(StringToScript(isolate, name));
  args.push_back(event);
  args.insert(args.end(), values.begin(), values.end());
  return internal::CallEmit(isolate, receiver, std::move(args));
}

// The template of frame id handles, one per isolate.
const char kFrameIdHandleKey = 0;

v8::Local<v8::FunctionTemplate> FrameIdHandleTemplate(v8::Isolate* isolate) {
  IsolateBindingData* data = IsolateBindingData::For(isolate);
  v8::Local<v8::FunctionTemplate> tmpl = data->GetFunctionTemplate(&kFrameIdHandleKey);
  if (tmpl.IsEmpty()) {
    tmpl = v8::FunctionTemplate::New(isolate);
    tmpl->InstanceTemplate()->SetInternalFieldCount(2);
    data->SetFunctionTemplate(&kFrameIdHandleKey, tmpl);
  }
  return tmpl;
}

}  // namespace

v8::Local<v8::Value> CallEmitWithEventKeyboardEvent(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                    std::string_view name, v8::Local<v8::Object> event,
                                                    const engine::NativeKeyboardEvent& key) {
  return CallEmitWithConverted(isolate, receiver, name, event, {KeyboardEventToScript(isolate, key)});
}

v8::Local<v8::Value> CallEmitWithEventContextMenu(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                  std::string_view name, v8::Local<v8::Object> event,
                                                  const engine::ContextMenuParams& params) {
  v8::Local<v8::Object> details = ContextMenuParamsToScript(isolate, params);
  // The frame that asked, read through its ids (null once it went); not enumerated.
  if (params.frame && params.frame->renderer())
    SetDictionaryGetter(isolate, details, "frame", params.frame->renderer()->id(), params.frame->routing_id(),
                        v8::DontEnum);
  return CallEmitWithConverted(isolate, receiver, name, event, {details});
}

v8::Local<v8::Value> CallEmitWithEventBoolStringValuePorts(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                           std::string_view name, v8::Local<v8::Object> event,
                                                           bool internal, std::string_view channel,
                                                           v8::Local<v8::Value> value,
                                                           std::vector<engine::MessagePortEndpoint> ports) {
  return CallEmitWithConverted(isolate, receiver, name, event,
                               {v8::Boolean::New(isolate, internal), StringToScript(isolate, channel), value,
                                PortsToScript(isolate, std::move(ports))});
}

v8::Local<v8::Value> CallEmitWithEventRectImage(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                std::string_view name, v8::Local<v8::Object> event, const Rect& rect,
                                                const ImageValue& image) {
  return CallEmitWithConverted(isolate, receiver, name, event,
                               {RectToScript(isolate, rect), ImageToScript(isolate, image)});
}

v8::Local<v8::Value> CallEmitWithEventStringImageFloatSizePoint(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                                std::string_view name, v8::Local<v8::Object> event,
                                                                std::string_view text, const ImageValue& image,
                                                                float scale, const Size& size, const Point& point) {
  return CallEmitWithConverted(isolate, receiver, name, event,
                               {StringToScript(isolate, text), ImageToScript(isolate, image),
                                v8::Number::New(isolate, scale), SizeToScript(isolate, size),
                                PointToScript(isolate, point)});
}

v8::Local<v8::Value> CallEmitWithEventInputEvent(v8::Isolate* isolate, v8::Local<v8::Object> receiver,
                                                 std::string_view name, v8::Local<v8::Object> event,
                                                 const engine::InputEventBase& input) {
  return CallEmitWithConverted(isolate, receiver, name, event, {InputEventToScript(isolate, input)});
}

bool EmitPageEventWithUrlSet(PageObject* object, std::string_view name, const std::set<std::string>& urls) {
  return EmitOnPageObject(object, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventUrlSet(isolate, wrapper, name, event, urls);
  });
}

bool EmitPageEventWithUrlBoolBool(PageObject* object, std::string_view name, const PageUrl& url, bool first,
                                  bool second) {
  return EmitOnPageObject(object, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventUrlBoolBool(isolate, wrapper, name, event, url, first, second);
  });
}

bool EmitPageEventWithIntStringStringBool(PageObject* object, std::string_view name, int32_t code,
                                          std::string_view text, std::string_view url, bool flag) {
  return EmitOnPageObject(object, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventIntStringStringBool(isolate, wrapper, name, event, code, text, url, flag);
  });
}

bool EmitPageEventWithCursor(PageObject* object, std::string_view name, std::string_view type_name,
                             const ImageValue& image, float scale, const Size& size, const Point& hotspot) {
  return EmitOnPageObject(object, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventStringImageFloatSizePoint(isolate, wrapper, name, event, type_name, image, scale, size, hotspot);
  });
}

bool EmitPageEventWithName(PageObject* object, std::string_view name, std::string_view value) {
  return EmitOnPageObject(object, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventStringView(isolate, wrapper, name, event, value);
  });
}

bool EmitPageEventWithRectImage(PageObject* object, std::string_view name, const Rect& rect,
                                const ImageValue& image) {
  return EmitOnPageObject(object, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventRectImage(isolate, wrapper, name, event, rect, image);
  });
}

bool EmitPageEventWithInputEvent(PageObject* object, std::string_view name, const engine::InputEventBase& input) {
  return EmitOnPageObject(object, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventInputEvent(isolate, wrapper, name, event, input);
  });
}

bool EmitPageEventWithSize(PageObject* object, std::string_view name, const Size& size) {
  return EmitOnPageObject(object, [&](v8::Isolate* isolate, v8::Local<v8::Object> wrapper, v8::Local<v8::Object> event) {
    CallEmitWithEventSize(isolate, wrapper, name, event, size);
  });
}

void EmitMainFrameEvent(PageObject* object, engine::FrameHost* frame) {
  if (!object || !frame || !object->page() || object->page()->main_frame() != frame) return;
  EmitPageEvent(object, kMainFrameReadyEvent);
}

void OnOffscreenPaint(PageObject* object, const Rect& dirty, const ImageValue& image) {
  EmitPageEventWithRectImage(object, kPaintedEvent, dirty, image);
}

v8::Local<v8::Object> FrameToScriptIdHandle(v8::Isolate* isolate, int32_t process_id, uint32_t routing_id) {
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> handle =
      FrameIdHandleTemplate(isolate)->InstanceTemplate()->NewInstance(context).ToLocalChecked();
  handle->SetInternalField(0, v8::Integer::New(isolate, process_id));
  handle->SetInternalField(1, v8::Integer::NewFromUnsigned(isolate, routing_id));
  return handles.Escape(handle);
}

bool ScriptIdHandleToFrame(v8::Local<v8::Value> value, int32_t* process_id, uint32_t* routing_id) {
  if (value.IsEmpty() || !value->IsObject()) return false;
  v8::Local<v8::Object> object = value.As<v8::Object>();
  v8::Isolate* isolate = object->GetIsolate();
  if (!FrameIdHandleTemplate(isolate)->HasInstance(object) || object->InternalFieldCount() != 2) return false;
  v8::Local<v8::Data> process = object->GetInternalField(0);
  v8::Local<v8::Data> routing = object->GetInternalField(1);
  if (!process->IsValue() || !routing->IsValue()) return false;
  v8::Local<v8::Value> process_value = process.As<v8::Value>(), routing_value = routing.As<v8::Value>();
  if (!process_value->IsInt32() || !routing_value->IsUint32()) return false;
  *process_id = process_value.As<v8::Int32>()->Value();
  *routing_id = routing_value.As<v8::Uint32>()->Value();
  return true;
}

void FrameIdGetter(v8::Local<v8::Name> property, const v8::PropertyCallbackInfo<v8::Value>& info) {
  int32_t process_id = 0;
  uint32_t routing_id = 0;
  if (!ScriptIdHandleToFrame(info.Data(), &process_id, &routing_id)) return;
  info.GetReturnValue().Set(FrameToScript(info.GetIsolate(), engine::FrameHost::FromId(process_id, routing_id)));
}

void SetDictionaryGetter(v8::Isolate* isolate, v8::Local<v8::Object> object, const char* key, int32_t process_id,
                         uint32_t routing_id, v8::PropertyAttribute attributes) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  CHECK(object
            ->SetAccessor(context, StringToScript(isolate, key), &FrameIdGetter, nullptr,
                          FrameToScriptIdHandle(isolate, process_id, routing_id), v8::AccessControl::DEFAULT,
                          attributes)
            .FromMaybe(false))
      << "cannot define the getter " << key;
}

}  // namespace runtime
